#pragma once

// The monitoring page's generated form, with the widgets the page adds to it
// while it is built, reachable like the form's own.

#include "ui_notice_widget_form.h"

class ComboBox;
class PushButton;

struct NoticeForm : Ui_RefactoredNotificationWidget {
    // The button row above the filter row.
    QFrame* btnFrame = nullptr;
    PushButton* startMonitorBtn = nullptr;
    PushButton* rebuildBtn = nullptr;
    ComboBox* positionComboBox = nullptr;
};
