#pragma once

// Flyouts: a frameless popup beside a target widget that holds a view and
// closes on a click outside it. By default it deletes itself and its view
// when it closes.

#include <QWidget>

class QVariantAnimation;

enum class FlyoutAnimationType { SLIDE_LEFT, SLIDE_RIGHT };

// A card-like panel to put into a flyout (or into any layout).
class FlyoutViewBase : public QWidget {
    Q_OBJECT
public:
    explicit FlyoutViewBase(QWidget* parent = nullptr);

    // Closes the Flyout (that exact class) holding this view, else the parent
    // widget (the window the view was put into); true when a Flyout closed.
    bool closeEnclosingFlyout();

protected:
    void paintEvent(QPaintEvent* event) override;
};

class Flyout : public QWidget {
    Q_OBJECT
public:
    // Creates, places and shows a flyout holding `view` (reparented into it).
    // SLIDE_LEFT puts it left of `target`, SLIDE_RIGHT right of it, its
    // vertical centre on the target's; it is kept inside the window of
    // `parent` (below its title bar) where it fits there, else on the screen.
    static Flyout* make(QWidget* view, QWidget* target, QWidget* parent,
                        FlyoutAnimationType aniType = FlyoutAnimationType::SLIDE_LEFT, bool deleteOnClose = true);

    QWidget* view() const { return view_; }
    FlyoutAnimationType animationType() const { return aniType_; }
    // Where a flyout of `size` goes beside `targetRect` (global coordinates) inside `bounds`.
    static QPoint placement(const QRect& targetRect, const QSize& size, FlyoutAnimationType aniType,
                            const QRect& bounds);

    static constexpr int kGap = 8;

protected:
    Flyout(QWidget* view, QWidget* parent, FlyoutAnimationType aniType, bool deleteOnClose);
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void exec(QWidget* target);

    QWidget* view_;
    FlyoutAnimationType aniType_;
    QVariantAnimation* slide_ = nullptr;
};
