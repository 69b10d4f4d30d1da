/*
 * Cards are plain frames styled by sheets; the separator paints its own line, asking for the
 * current theme's colour at each paint.
 */
#include "src/presentation/ui/fluent/cards.h"

#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QPainter>

CardWidget::CardWidget(QWidget* parent) : QFrame(parent) {}

ElevatedCardWidget::ElevatedCardWidget(QWidget* parent) : CardWidget(parent) { setAttribute(Qt::WA_Hover); }

HorizontalSeparator::HorizontalSeparator(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HorizontalSeparator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(themedColor(QColor(0, 0, 0, 22)), 1));
    // At the hinted height of 3, 3 / 2 gives row 1, the middle.
    const int y = height() / 2;
    p.drawLine(0, y, width(), y);
}
