#pragma once

// The message bar every page shows: closable, laid out horizontally, at the
// page's top (or top right) for `duration` ms (below 0: until closed).

#include "src/presentation/ui/fluent/info_bar.h"

class QWidget;

InfoBar* show_bar(QWidget* page, InfoBar::Kind kind, const QString& title, const QString& text, int duration = 1000,
                  InfoBarPosition position = InfoBarPosition::TOP);
