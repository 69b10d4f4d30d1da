#pragma once

// Dialogs with the kit's look: a white panel (`widget`) holding the caller's
// content (`viewLayout`), above a button bar with the confirm and cancel
// buttons. exec() answers Accepted only for the confirm button; Esc, close()
// and cancel all go through closeEvent/cancel hooks. The box draws its own
// frame: a window manager's title bar would offer minimise and maximise.
// Each time it is shown it opens centred over its parent's window, inside it
// where it fits and always on the screen; the user moves it by dragging any
// part of it that is not a control, never so far that its top strip leaves
// the screen's available area (as a window manager keeps a title bar there),
// so that it can always be dragged back.

#include <QDialog>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

class MessageBoxBase : public QDialog {
    Q_OBJECT
public:
    explicit MessageBoxBase(QWidget* parent = nullptr);

    QFrame* widget() const { return widget_; }
    QVBoxLayout* viewLayout() const { return viewLayout_; }
    QPushButton* yesButton() const { return yesButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    // Test seam: while set, exec() returns the hook's answer instead of
    // running a modal loop (the hook may click buttons on the box).
    static void setExecHookForTests(std::function<int(MessageBoxBase*)> hook);
    int exec() override;

    // Where a box of `size` opens over `window` (its client area, global
    // coordinates): centred on it, inside it where it fits, and inside `screen`.
    static QPoint placement(const QRect& window, const QSize& size, const QRect& screen);

    // What a drag leaves of a box inside the available area: a strip along its
    // top this wide and this high (all of the box where it is smaller), which
    // the panel's margin and the title make a grip.
    static constexpr QSize kReachable{120, 48};
    // The top-left corner nearest `box`'s own at which that strip is inside `area`.
    static QPoint withinReach(const QRect& box, const QRect& area);

protected:
    // The buttons' actions: accept() and reject(); override to replace them.
    virtual void onYesClicked();
    virtual void onCancelClicked();
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place_();
    // The available area of the screen the box's top is on.
    QRect availableArea_() const;

    // Where the box opened; asked for once more when the window system first
    // shows it, so that Qt learns where the box really is.
    std::optional<QPoint> opened_at_;

    // Where the pointer holds the box while it is dragged by hand (platforms
    // whose window system cannot move it).
    std::optional<QPoint> grip_;
    QFrame* widget_ = nullptr;
    QVBoxLayout* viewLayout_ = nullptr;
    QFrame* buttonGroup_ = nullptr;
    QPushButton* yesButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

// A confirmation: title and content (wrapped, line breaks kept), "确定" and
// "取消"; modal, also when only shown.
class MessageBox : public MessageBoxBase {
    Q_OBJECT
public:
    MessageBox(const QString& title, const QString& content, QWidget* parent = nullptr);

    QVBoxLayout* textLayout() const { return textLayout_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* contentLabel() const { return contentLabel_; }

private:
    QVBoxLayout* textLayout_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* contentLabel_ = nullptr;
};

// Asks for a whole number, as QInputDialog::getInt does, in the kit's look:
// title and label as a confirmation has them, a number field below them
// (its whole range, the value selected), "确定" and "取消"; Enter confirms.
class IntegerInputBox : public MessageBox {
    Q_OBJECT
public:
    IntegerInputBox(const QString& title, const QString& label, int value, int minValue, int maxValue, int step = 1,
                    QWidget* parent = nullptr);

    QSpinBox* spinBox() const { return spinBox_; }
    int value() const;

    // The number entered; *ok is false (and `value` returned) when the user refused.
    static int getInt(QWidget* parent, const QString& title, const QString& label, int value, int minValue,
                      int maxValue, int step = 1, bool* ok = nullptr);

private:
    QSpinBox* spinBox_ = nullptr;
};
