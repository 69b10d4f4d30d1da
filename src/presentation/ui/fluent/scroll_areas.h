#pragma once

// Scroll areas with the kit's thin scroll bars and no frame.

#include <QScrollArea>

class ScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollArea(QWidget* parent = nullptr);
};

// Scrolls in one direction only: a vertical area never shows a horizontal
// scroll bar and the wheel scrolls it vertically (a horizontal one turns the
// wheel into horizontal scrolling).
class SingleDirectionScrollArea : public ScrollArea {
    Q_OBJECT
public:
    explicit SingleDirectionScrollArea(QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Vertical);

    Qt::Orientation orientation() const { return orientation_; }
    // Sets exactly "QScrollArea{border: none; background: transparent}" on the
    // area and "QWidget{background: transparent}" on its widget, replacing any
    // sheet that widget had.
    void enableTransparentBackground();

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    Qt::Orientation orientation_;
};
