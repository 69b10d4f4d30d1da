/*
 * Creates the bar through InfoBar with the orientation and closable flag fixed for every page.
 */
#include "src/presentation/ui/views/page_bar.h"

InfoBar* show_bar(QWidget* page, InfoBar::Kind kind, const QString& title, const QString& text, int duration,
                  InfoBarPosition position) {
    return InfoBar::create(kind, title, text, Qt::Horizontal, true, position, duration, page);
}
