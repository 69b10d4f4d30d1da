#include "src/application/auto_lottery/trigger.h"

QDateTime Trigger::last_fire_time_until(const QDateTime& first, const QDateTime& now) const {
    // A bounded walk: a job missed for days at a fire every second still ends here.
    constexpr int kMaxSteps = 1'000'000;
    QDateTime last = first;
    for (int i = 0; i < kMaxSteps; ++i) {
        const std::optional<QDateTime> next = next_fire_time_after(last);
        if (!next || *next > now) break;
        last = *next;
    }
    return last;
}
