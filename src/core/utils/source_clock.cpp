#include "src/core/utils/source_clock.h"

#include "src/core/utils/clock.h"
#include "src/core/utils/period_order.h"

#include <algorithm>

namespace {
constexpr qint64 ms(std::chrono::milliseconds d) { return d.count(); }
}  // namespace

qint64 SourceClock::anchor_locked_() const {
    // Taken once: until something is known, a step of the machine's clock moves nothing either.
    if (!anchor_) {
        auto* self = const_cast<SourceClock*>(this);
        self->anchor_ = app_clock::now().toMSecsSinceEpoch() - app_clock::boot_ms();
    }
    return *anchor_;
}

QDateTime SourceClock::now() const { return at_own(app_clock::boot_ms()); }

QDateTime SourceClock::at_own(qint64 own_ms) const {
    std::lock_guard lock(mutex_);
    return QDateTime::fromMSecsSinceEpoch(own_ms + anchor_locked_());
}

qint64 SourceClock::offset_ms() const {
    const qint64 own = app_clock::boot_ms();
    const qint64 wall = app_clock::now().toMSecsSinceEpoch();
    std::lock_guard lock(mutex_);
    return own + anchor_locked_() - wall;
}

SourceClock::Known SourceClock::known() const {
    std::lock_guard lock(mutex_);
    return known_;
}

bool SourceClock::placed() const {
    std::lock_guard lock(mutex_);
    return placed_;
}

void SourceClock::restore(qint64 offset_ms) {
    const qint64 own = app_clock::boot_ms();
    const qint64 wall = app_clock::now().toMSecsSinceEpoch();
    std::lock_guard lock(mutex_);
    if (known_ != Known::Assumed) return;
    anchor_ = wall + offset_ms - own;
    known_ = Known::Restored;
}

void SourceClock::run_started(qint64 own_ms) {
    std::lock_guard lock(mutex_);
    if (!run_started_own_) run_started_own_ = own_ms;
}

qint64 SourceClock::observe(const Sample& sample) {
    if (!sample.drawn.isValid() || sample.step_ms <= 0) return 0;
    const qint64 own = app_clock::boot_ms();
    const qint64 drawn = sample.drawn.toMSecsSinceEpoch();
    // The anchor that puts the draw at now.
    const qint64 at_now = drawn - own;
    std::lock_guard lock(mutex_);
    Seen& seen = seen_[sample.game];
    const bool fresh =
        !seen.period.isEmpty() && is_period_newer(sample.period, seen.period) && own - seen.own_ms <= ms(kFreshWithin);
    if (seen.period.isEmpty() || !is_period_newer(seen.period, sample.period)) seen = {sample.period, own};

    const qint64 before = anchor_locked_();
    const qint64 ahead = at_now - before;  // how far the draw lies ahead of the estimated now
    qint64 after = before;
    if (!placed_) {
        if (fresh) {
            // The run's first fresh draw: its time is now, unless it agrees already.
            if (ahead > 0 || ahead < -ms(kAgree)) after = at_now;
            placed_ = true;
        } else if (ahead > sample.step_ms + ms(kRise)) {
            // Ahead by more than a draw: the run of draws is the source's time
            // (a draw ahead by less may be the next one listed early).
            after = at_now;
            provisional_ = true;
        } else if (-ahead > sample.step_ms + ms(kLateSlack)) {
            // Far older than the estimate: drawn before the run began when
            // met within a step of its start, else just now.
            after = at_now;
            if (run_started_own_ && own - *run_started_own_ < sample.step_ms) after = drawn - *run_started_own_ + 1000;
            provisional_ = true;
        } else if (!provisional_) {
            // Agrees with what was assumed or kept: nothing to learn but that.
            placed_ = true;
        }
        known_ = Known::Measured;
        candidate_.reset();
    } else if (fresh) {
        if (ahead > 0 && ahead <= ms(kRise)) {
            after = at_now;
            candidate_.reset();
        } else if (ahead <= 0 && ahead >= -ms(kAgree)) {
            candidate_.reset();
        } else if (candidate_ && !(candidate_->game == sample.game && candidate_->period == sample.period) &&
                   own - candidate_->own_ms <= ms(kPairWithin) && std::abs(candidate_->anchor - at_now) <= ms(kAgree) &&
                   (candidate_->anchor > before) == (ahead > 0)) {
            // Two draws agree the estimate is off: the one nearer to it.
            after = ahead > 0 ? std::min(at_now, candidate_->anchor) : std::max(at_now, candidate_->anchor);
            known_ = Known::Measured;
            candidate_.reset();
        } else {
            candidate_ = Candidate{sample.game, sample.period, at_now, own};
        }
    }
    anchor_ = after;
    return after - before;
}

void SourceClock::reset() {
    std::lock_guard lock(mutex_);
    anchor_.reset();
    known_ = Known::Assumed;
    placed_ = false;
    seen_.clear();
    candidate_.reset();
    run_started_own_.reset();
    provisional_ = false;
}

SourceClock& source_clock() {
    static SourceClock clock;
    return clock;
}
