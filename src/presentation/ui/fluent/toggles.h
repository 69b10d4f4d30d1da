#pragma once

// Check box, radio button, slider and the switch. Each emits its change
// signal on a click and on a programmatic change, but only when the value
// actually changes (Qt's own rule, kept by deriving from the Qt classes).

#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QSlider>

class QVariantAnimation;

class CheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CheckBox(QWidget* parent = nullptr);
    CheckBox(const QString& text, QWidget* parent = nullptr);
};

class RadioButton : public QRadioButton {
    Q_OBJECT
public:
    explicit RadioButton(QWidget* parent = nullptr);
    RadioButton(const QString& text, QWidget* parent = nullptr);
};

// The wheel moves the slider only while it has the focus; otherwise it scrolls the page.
class Slider : public QSlider {
    Q_OBJECT
public:
    explicit Slider(QWidget* parent = nullptr);
    explicit Slider(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// An on/off switch with its state text beside it; starts off.
class SwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchButton(QWidget* parent = nullptr);

    QString onText() const { return onText_; }
    QString offText() const { return offText_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // Emitted on every change of the checked state, clicked or set in code;
    // never when the state stays as it was.
    void checkedChanged(bool checked);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void animateKnob(bool checked);

    QString onText_;
    QString offText_;
    qreal knob_ = 0.0;  // 0 = off position, 1 = on position
    bool hover_ = false;
    QVariantAnimation* anim_ = nullptr;
};
