#include "src/application/auto_lottery/interval_trigger.h"

#include <cmath>
#include <string>

IntervalTrigger::IntervalTrigger(double seconds, QDateTime anchor) : seconds_(seconds), anchor_(std::move(anchor)) {
    if (!std::isfinite(seconds) || seconds * 1000.0 < 1.0 || seconds > 10.0 * 365 * 86400)
        throw std::invalid_argument("调度间隔必须是大于0的秒数: " + QString::number(seconds).toStdString());
    interval_ms_ = std::llround(seconds * 1000.0);
}

std::optional<QDateTime> IntervalTrigger::next_fire_time_after(const QDateTime& after) const {
    const qint64 elapsed = anchor_.msecsTo(after);
    // Fire times are anchor + k * interval for k >= 1.
    const qint64 k = elapsed < interval_ms_ ? 1 : elapsed / interval_ms_ + 1;
    return anchor_.addMSecs(k * interval_ms_);
}

QDateTime IntervalTrigger::last_fire_time_until(const QDateTime& first, const QDateTime& now) const {
    const qint64 elapsed = anchor_.msecsTo(now);
    const QDateTime last = anchor_.addMSecs((elapsed / interval_ms_) * interval_ms_);
    return last < first ? first : last;
}

QString IntervalTrigger::describe() const { return QStringLiteral("interval[%1s]").arg(seconds_); }
