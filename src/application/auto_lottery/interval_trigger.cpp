#include "src/application/auto_lottery/interval_trigger.h"

#include <cmath>
#include <string>

IntervalTrigger::IntervalTrigger(double seconds, QDateTime anchor) : seconds_(seconds), anchor_(std::move(anchor)) {
    if (!std::isfinite(seconds) || seconds * 1000.0 < 1.0 || seconds > 10.0 * 365 * 86400)
        throw std::invalid_argument("调度间隔必须是大于0的秒数: " + QString::number(seconds).toStdString());
    interval_ms_ = std::llround(seconds * 1000.0);
}

namespace {
// Whole intervals in `ms`, rounded down (also for a time before the anchor).
qint64 floor_div(qint64 ms, qint64 interval) { return ms >= 0 ? ms / interval : -((-ms + interval - 1) / interval); }
}  // namespace

std::optional<QDateTime> IntervalTrigger::next_fire_time_after(const QDateTime& after) const {
    // Fire times are anchor + k * interval, the first one interval after the
    // anchor; a clock set back before the anchor keeps to the same spacing.
    const qint64 k = floor_div(anchor_.msecsTo(after), interval_ms_) + 1;
    return anchor_.addMSecs(k * interval_ms_);
}

QDateTime IntervalTrigger::last_fire_time_until(const QDateTime& first, const QDateTime& now) const {
    const QDateTime last = anchor_.addMSecs(floor_div(anchor_.msecsTo(now), interval_ms_) * interval_ms_);
    return last < first ? first : last;
}

QString IntervalTrigger::describe() const { return QStringLiteral("interval[%1s]").arg(seconds_); }
