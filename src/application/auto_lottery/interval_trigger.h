#pragma once

// Fires every `seconds` seconds, the first time one interval after its anchor
// (the moment the job was added).

#include "src/application/auto_lottery/trigger.h"

#include <stdexcept>

class IntervalTrigger : public Trigger {
public:
    // Throws std::invalid_argument for an interval that is not a positive
    // number of at least one millisecond.
    IntervalTrigger(double seconds, QDateTime anchor);

    std::optional<QDateTime> next_fire_time_after(const QDateTime& after) const override;
    QDateTime last_fire_time_until(const QDateTime& first, const QDateTime& now) const override;
    QString describe() const override;

    double seconds() const { return seconds_; }
    const QDateTime& anchor() const { return anchor_; }

private:
    double seconds_;
    qint64 interval_ms_;
    QDateTime anchor_;
};
