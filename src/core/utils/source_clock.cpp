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

bool SourceClock::paired_(Kind kind, const Candidate& seen) {
    std::optional<Candidate>& other = candidates_[kind];
    const bool paired = other && !(other->game == seen.game && other->period == seen.period) &&
                        seen.own_ms - other->own_ms <= ms(kPairWithin) &&
                        std::abs(other->anchor - seen.anchor) <= ms(kAgree);
    if (!paired) {
        other = seen;
        return false;
    }
    return true;
}

qint64 SourceClock::observe(const Sample& sample) {
    if (!sample.drawn.isValid() || sample.step_ms <= 0) return 0;
    const qint64 own = app_clock::boot_ms();
    const qint64 drawn = sample.drawn.toMSecsSinceEpoch();
    // The anchor that puts the draw at now: the source's now is no earlier
    // (unless the draw is listed early), nor a step later (unless the source
    // is late): the next draw would be out.
    const qint64 at_now = drawn - own;
    const qint64 step_on = at_now + sample.step_ms;
    std::lock_guard lock(mutex_);
    Seen& seen = seen_[sample.game];
    const bool fresh =
        !seen.period.isEmpty() && is_period_newer(sample.period, seen.period) && own - seen.own_ms <= ms(kFreshWithin);
    if (seen.period.isEmpty() || !is_period_newer(seen.period, sample.period)) seen = {sample.period, own};

    const qint64 before = anchor_locked_();
    const qint64 ahead = at_now - before;  // how far the draw lies ahead of the estimated now
    const bool far_ahead = ahead > sample.step_ms + ms(kRise);
    const bool far_behind = -ahead > sample.step_ms + ms(kAgree);
    qint64 after = before;
    if (fresh) {
        if (!placed_) {
            // The run's first fresh draw: its time is now, unless it agrees already.
            if (ahead > 0 || ahead < -ms(kAgree)) after = at_now;
            placed_ = true;
            known_ = Known::Measured;
            for (auto& c : candidates_) c.reset();
        } else if (ahead > 0 && ahead <= ms(kRise)) {
            // To the least delayed draw.
            after = at_now;
            candidates_[kFresh].reset();
        } else if (ahead <= 0 && ahead >= -ms(kAgree)) {
            candidates_[kFresh].reset();
        } else {
            const Candidate c{sample.game, sample.period, at_now, own};
            std::optional<Candidate>& other = candidates_[kFresh];
            if (other && (other->anchor > before) == (ahead > 0) && paired_(kFresh, c)) {
                // Two draws agree the estimate is off: the one nearer to it.
                after = ahead > 0 ? std::min(at_now, other->anchor) : std::max(at_now, other->anchor);
                known_ = Known::Measured;
                other.reset();
            } else {
                other = c;
            }
        }
    } else if (!placed_ && (far_ahead || far_behind)) {
        // More than a draw off (a draw ahead by less may be the next one
        // listed early): the run of draws is the source's time. Met once, the
        // draw was drawn up to a step ago: half a step it is, so the first
        // poll comes at most half a step off and meets the next draw fresh.
        after = at_now + sample.step_ms / 2;
        provisional_ = true;
        known_ = Known::Measured;
    } else if (!placed_ && ahead > ms(kRise)) {
        // Ahead by less than a draw: the source's now is at least its time.
        // Met soon after the run began, it was drawn before it.
        after = at_now;
        if (run_started_own_ && own - *run_started_own_ < sample.step_ms)
            after = std::max(after, drawn - *run_started_own_ + 1000);
        provisional_ = true;
        known_ = Known::Measured;
    } else if (ahead > ms(kRise)) {
        // Placed, and two draws ahead of it: the source's now is at least theirs.
        const Candidate c{sample.game, sample.period, at_now, own};
        if (paired_(kAhead, c)) {
            after = std::min(at_now, candidates_[kAhead]->anchor);
            candidates_[kAhead].reset();
        }
    } else if (step_on < before - ms(kAgree)) {
        // Two draws each older than a step: the source is later than estimated.
        const Candidate c{sample.game, sample.period, step_on, own};
        if (paired_(kBehind, c)) {
            after = std::max(step_on, candidates_[kBehind]->anchor);
            candidates_[kBehind].reset();
        }
    } else {
        // Agrees: a draw off the other way before it was its source's alone.
        candidates_[kAhead].reset();
        candidates_[kBehind].reset();
        // Agrees with what was assumed or kept: nothing to learn but that.
        if (!placed_ && !provisional_) placed_ = true;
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
    for (auto& c : candidates_) c.reset();
    run_started_own_.reset();
    provisional_ = false;
}

SourceClock& source_clock() {
    static SourceClock clock;
    return clock;
}
