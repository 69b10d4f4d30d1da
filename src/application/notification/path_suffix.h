#pragma once

#include <QString>

#include <algorithm>

// The suffix of a path's last component: from its last dot, provided that dot
// is neither the component's first nor its last character; "" otherwise.
// Both separators count, since a configured path may come from Windows.
inline QString path_suffix(const QString& path) {
    const qsizetype separator = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString name = path.mid(separator + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1) return {};
    return name.mid(dot);
}
