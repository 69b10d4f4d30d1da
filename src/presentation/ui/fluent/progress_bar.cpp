/*
 * Paints a thin rounded track holding either a filled part or, for the range 0..0, a moving
 * segment. A looping animation carries busyPos_ from 0 to 1 and asks for a repaint at each step.
 * updateBusyAnimation() starts or stops that loop to match the range, the visibility and the
 * animation setting; showing, value changes and painting call it, while hiding stops the loop
 * directly.
 */
#include "src/presentation/ui/fluent/progress_bar.h"

#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QPainter>
#include <QVariantAnimation>

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    busy_ = new QVariantAnimation(this);
    busy_->setStartValue(0.0);
    busy_->setEndValue(1.0);
    busy_->setDuration(1400);
    busy_->setLoopCount(-1);
    connect(busy_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        busyPos_ = v.toReal();
        update();
    });
    // setRange is not virtual: follow the range through valueChanged and the
    // range-changing paint instead.
    connect(this, &QProgressBar::valueChanged, this, [this] { updateBusyAnimation(); });
}

QSize ProgressBar::sizeHint() const { return {160, 8}; }
QSize ProgressBar::minimumSizeHint() const { return {16, 4}; }

void ProgressBar::showEvent(QShowEvent* event) {
    QProgressBar::showEvent(event);
    updateBusyAnimation();
}

void ProgressBar::hideEvent(QHideEvent* event) {
    QProgressBar::hideEvent(event);
    busy_->stop();
}

void ProgressBar::updateBusyAnimation() {
    const bool run = isBusy() && isVisible() && fluentAnimationsEnabled();
    if (run && busy_->state() != QAbstractAnimation::Running) busy_->start();
    if (!run && busy_->state() == QAbstractAnimation::Running) busy_->stop();
}

void ProgressBar::paintEvent(QPaintEvent*) {
    // A range change repaints the bar but need not change its value, so the loop is matched to the
    // range here as well.
    updateBusyAnimation();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal h = std::min<qreal>(4.0, height());
    const QRectF track(0, (height() - h) / 2.0, width(), h);
    const qreal r = h / 2.0;

    p.setPen(Qt::NoPen);
    p.setBrush(themedColor(QColor(0, 0, 0, 28)));
    p.drawRoundedRect(track, r, r);

    const QColor fill = isEnabled() ? fluent::kAccent : themedColor(QColor(0, 0, 0, 70));
    p.setBrush(fill);
    if (isBusy()) {
        // A segment a third of the track long, entering on the left and leaving on the right.
        const qreal seg = track.width() / 3.0;
        // The segment lies wholly outside the track at both ends, so the loop's jump back is
        // unseen: on a track 150 wide it is 50 long and x runs from -50 through 50 to 150.
        const qreal x = -seg + (track.width() + seg) * busyPos_;
        QRectF chunk(x, track.top(), seg, h);
        chunk = chunk.intersected(track);
        if (!chunk.isEmpty()) p.drawRoundedRect(chunk, r, r);
        return;
    }
    const int span = maximum() - minimum();
    // A range such as 5..5 would divide by zero, and a reset bar holds a value below its minimum;
    // both show the bare track.
    if (span <= 0 || value() < minimum()) return;
    // With the range 20..70 the value 45 gives 25 / 50, half the track.
    const qreal ratio = std::clamp(qreal(value() - minimum()) / span, 0.0, 1.0);
    if (ratio <= 0.0) return;
    p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * ratio, h), r, r);
}
