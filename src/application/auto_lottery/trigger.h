#pragma once

// When a scheduled job fires: a rule that yields the job's fire times in the
// machine's local time.

#include <QDateTime>
#include <QString>

#include <optional>

class Trigger {
public:
    virtual ~Trigger() = default;

    // The first fire time strictly after `after`; none when the rule never fires again.
    virtual std::optional<QDateTime> next_fire_time_after(const QDateTime& after) const = 0;
    // The last fire time at or before `now`, counting from `first`, a fire time
    // at or before `now` (the scheduler merges the fire times it missed into one run).
    virtual QDateTime last_fire_time_until(const QDateTime& first, const QDateTime& now) const;
    // A short description for log lines.
    virtual QString describe() const = 0;
};
