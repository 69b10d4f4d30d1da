#pragma once

// What the popup notification service needs of the one omission popup window.
// The window lives with the pages; the program's entry hands the service a
// way to reach it, so this layer never links the presentation layer.

#include "src/core/signals/signal_types.h"

#include <QString>

#include <functional>

class IOmissionPopupWindow {
public:
    virtual ~IOmissionPopupWindow() = default;
    // Appends the message as the newest entry and brings the window before
    // the user; returns at once.
    virtual void add_message(const QString& title, const QString& message, const OmissionAlertPayload& payload) = 0;
};

// Returns the process's one popup window (creating it on first use); may throw.
using OmissionPopupWindowProvider = std::function<IOmissionPopupWindow&()>;
