/*
 * Maps a storage fault's kind to the message bar kind of the same name.
 */
#pragma once

// How a store's notice reads as a message bar.

#include "src/core/signals/signal_types.h"
#include "src/presentation/ui/fluent/info_bar.h"

inline InfoBar::Kind info_bar_kind(StorageFault::Kind kind) {
    switch (kind) {
        case StorageFault::Kind::Info:
            return InfoBar::Kind::Info;
        case StorageFault::Kind::Success:
            return InfoBar::Kind::Success;
        case StorageFault::Kind::Warning:
            return InfoBar::Kind::Warning;
        // Leaves the switch for the final return, which also catches a value outside the
        // enumerators.
        case StorageFault::Kind::Error:
            break;
    }
    return InfoBar::Kind::Error;
}
