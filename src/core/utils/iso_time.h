#pragma once

#include <QDateTime>
#include <QString>

// A local time as ISO text without zone: date, "T", time and, unless zero,
// six digits of fraction (the form stored and shown everywhere).
inline QString iso_local_text(const QDateTime& t) {
    QString text = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (const int ms = t.time().msec(); ms != 0) text += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QChar(u'0'));
    return text;
}
