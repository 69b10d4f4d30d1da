#pragma once

// The kit's named icons: our own line artwork, bundled as SVG resources and
// drawn sharp at any size.

#include <QIcon>
#include <QString>

#ifdef DELETE
#undef DELETE  // winnt.h
#endif

enum class FluentIcon {
    HOME,
    APPLICATION,
    CLOSE,
    MINIMIZE,
    SYNC,
    PLAY,
    DOWNLOAD,
    DOCUMENT,
    FOLDER,
    SETTING,
    TILES,
    ALBUM,
    CUT,
    HISTORY,
    RINGER,
    VOLUME,
    CHAT,
    SAVE,
    UPDATE,
    DELETE
};

// A new icon drawn from the bundled artwork; a disabled icon is greyed.
QIcon fluentIcon(FluentIcon icon);
// The resource path of an icon's artwork (":/fluent/icons/home.svg").
QString fluentIconPath(FluentIcon icon);
