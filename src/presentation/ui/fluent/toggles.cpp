/*
 * Holds check boxes and radio buttons that keep Qt's behaviour, a slider that heeds the wheel only
 * while focused, and a switch that paints itself. A change of the switch's checked state arrives
 * through toggled, which sends the knob on its way and then emits checkedChanged. knob_, from 0
 * for off to 1 for on, is written by the animation and read by paintEvent; colours and text follow
 * isChecked() at once.
 */
#include "src/presentation/ui/fluent/toggles.h"

#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QPainter>
#include <QVariantAnimation>
#include <QWheelEvent>

namespace {
constexpr int kTrackWidth = 40;
constexpr int kTrackHeight = 20;
constexpr int kTextGap = 10;
}  // namespace

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent) {}
CheckBox::CheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

RadioButton::RadioButton(QWidget* parent) : QRadioButton(parent) {}
RadioButton::RadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {}

Slider::Slider(QWidget* parent) : Slider(Qt::Horizontal, parent) {}
Slider::Slider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
    // StrongFocus takes focus by Tab or click but not by the wheel, which would otherwise focus
    // the slider itself and defeat the check in wheelEvent.
    setFocusPolicy(Qt::StrongFocus);
}

void Slider::wheelEvent(QWheelEvent* event) {
    // An ignored event goes on to the parent, so a page keeps scrolling when the pointer passes
    // over the slider, and the value stays.
    if (hasFocus())
        QSlider::wheelEvent(event);
    else
        event->ignore();
}

SwitchButton::SwitchButton(QWidget* parent)
    : QAbstractButton(parent), onText_(QStringLiteral("开")), offText_(QStringLiteral("关")) {
    setCheckable(true);
    setChecked(false);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    anim_ = new QVariantAnimation(this);
    anim_->setDuration(120);
    anim_->setEasingCurve(QEasingCurve::OutCubic);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        knob_ = v.toReal();
        update();
    });
    // The switch itself emits, so blockSignals on it silences the change too.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        animateKnob(on);
        Q_EMIT checkedChanged(on);
    });
}

void SwitchButton::animateKnob(bool checked) {
    const qreal target = checked ? 1.0 : 0.0;
    // A slide still running must end first, since start() does nothing on a running animation.
    anim_->stop();
    if (!fluentAnimationsEnabled() || !isVisible()) {
        knob_ = target;
        update();
        return;
    }
    // Starts where the knob now stands: switched off again at 0.4, it slides from 0.4 to 0 without
    // a jump.
    anim_->setStartValue(knob_);
    anim_->setEndValue(target);
    anim_->start();
}

QSize SwitchButton::sizeHint() const {
    const QFontMetrics fm(font());
    // Room for the wider of both texts keeps the width the same in either state; texts up to 14
    // wide give 40 + 10 + 14 + 2 = 66.
    const int text = std::max(fm.horizontalAdvance(onText_), fm.horizontalAdvance(offText_));
    return {kTrackWidth + kTextGap + text + 2, std::max(kTrackHeight + 4, fm.height() + 4)};
}

bool SwitchButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void SwitchButton::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SwitchButton::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SwitchButton::paintEvent(QPaintEvent*) {
    // A programmatic change while hidden leaves no animation running.
    if (anim_->state() != QAbstractAnimation::Running) knob_ = isChecked() ? 1.0 : 0.0;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal top = (height() - kTrackHeight) / 2.0;
    // The half-pixel inset puts the one-pixel outline on whole pixels and keeps it from blurring.
    const QRectF track(1.5, top + 0.5, kTrackWidth - 1, kTrackHeight - 1);
    const qreal r = track.height() / 2.0;
    const bool enabled = isEnabled();

    if (isChecked()) {
        QColor fill = fluent::kAccent;
        if (isDown())
            fill = fluent::kAccentPressed;
        else if (hover_)
            fill = fluent::kAccentHover;
        // Comes after the pressed and hover choices so that the disabled colour overrides them.
        if (!enabled) fill = themedColor(QColor(0, 0, 0, 56));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
    } else {
        p.setPen(QPen(themedColor(enabled ? QColor(0, 0, 0, 156) : QColor(0, 0, 0, 56), ColorRole::Text), 1));
        p.setBrush(themedColor(hover_ && enabled ? QColor(0, 0, 0, 15) : QColor(0, 0, 0, 6)));
    }
    p.drawRoundedRect(track, r, r);

    const qreal knobR = (isDown() ? 7.0 : (hover_ ? 6.5 : 6.0));
    const qreal cxOff = track.left() + r;
    const qreal cxOn = track.right() - r;
    // The track spans 1.5 to 40.5 with end radius 9.5, so the centre travels from x 11 to 31 and
    // stands at 21 when knob_ is 0.5.
    const QPointF centre(cxOff + (cxOn - cxOff) * knob_, track.center().y());
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? QColor(Qt::white)
                           : themedColor(enabled ? QColor(0, 0, 0, 156) : QColor(0, 0, 0, 92), ColorRole::Text));
    p.drawEllipse(centre, knobR, knobR);

    p.setPen(enabled ? palette().color(QPalette::WindowText) : themedColor(QColor(0, 0, 0, 92), ColorRole::Text));
    p.setFont(font());
    const QRect textRect(kTrackWidth + kTextGap, 0, width() - kTrackWidth - kTextGap, height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, isChecked() ? onText_ : offText_);
}
