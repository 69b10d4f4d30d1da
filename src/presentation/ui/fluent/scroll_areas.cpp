/*
 * Ties a directional area to one axis: the constructor hides the other axis's scroll bar, and the
 * wheel handler feeds the larger of the two wheel movements to the bar that remains.
 */
#include "src/presentation/ui/fluent/scroll_areas.h"

#include <QScrollBar>
#include <QWheelEvent>

ScrollArea::ScrollArea(QWidget* parent) : QScrollArea(parent) {}

SingleDirectionScrollArea::SingleDirectionScrollArea(QWidget* parent, Qt::Orientation orientation)
    : ScrollArea(parent), orientation_(orientation) {
    if (orientation_ == Qt::Vertical)
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    else
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void SingleDirectionScrollArea::enableTransparentBackground() {
    setStyleSheet(QStringLiteral("QScrollArea{border: none; background: transparent}"));
    // Reaches only the widget already set, so call this after setWidget().
    if (QWidget* w = widget()) w->setStyleSheet(QStringLiteral("QWidget{background: transparent}"));
}

void SingleDirectionScrollArea::wheelEvent(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    const QPoint pixel = event->pixelDelta();
    // Whatever direction the wheel turns, it moves the one scrolling direction.
    const int delta = std::abs(angle.y()) >= std::abs(angle.x()) ? angle.y() : angle.x();
    const int pixelDelta = std::abs(pixel.y()) >= std::abs(pixel.x()) ? pixel.y() : pixel.x();
    QScrollBar* bar = orientation_ == Qt::Vertical ? verticalScrollBar() : horizontalScrollBar();
    // Pixel deltas move the content one to one; otherwise a notch of 120 at a single step of 20
    // moves it 60. Multiplying before dividing keeps small deltas from rounding to zero early.
    if (!pixel.isNull())
        bar->setValue(bar->value() - pixelDelta);
    else
        bar->setValue(bar->value() - delta * bar->singleStep() * 3 / 120);
    // Accepted even at the end of the range, so an enclosing scroll area does not take over.
    event->accept();
}
