#pragma once

// Cards and the separator. A card's look comes from the shared sheet only,
// so a page's own card sheet (background, radius, border) shows unchanged.

#include <QFrame>
#include <QWidget>

class CardWidget : public QFrame {
    Q_OBJECT
public:
    explicit CardWidget(QWidget* parent = nullptr);
};

// A card that lifts slightly under the pointer.
class ElevatedCardWidget : public CardWidget {
    Q_OBJECT
public:
    explicit ElevatedCardWidget(QWidget* parent = nullptr);
};

// A one-pixel horizontal rule.
class HorizontalSeparator : public QWidget {
    Q_OBJECT
public:
    explicit HorizontalSeparator(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {20, 3}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
