#pragma once

// 开奖源时间: the draw source's clock, as the program estimates it. Draw times
// are the source's; the machine's clock may stand minutes or hours off it, or
// be set forward or back while the program runs. The estimate is the
// program's own clock (app_clock::boot_ms: it counts a sleep, not a step of
// the machine's clock) plus an offset learnt from the newest draws of the
// source's answers, so a fast machine clock and a late source are the same
// thing to the program and a step of the machine's clock moves nothing.
//
// A sample is the newest draw of an answer that continues the game's run of
// draws below it. It is fresh when the same game's answer of a few seconds
// before had an older newest draw: its time is the source's now, less the
// source's publishing delay. Until the run's first fresh sample (or one that
// agrees with the estimate) the estimate is not placed: any sample more than
// a draw's spacing off sets it. Once placed, a fresh sample at most kRise
// ahead raises it (to the least delayed draw), one within kAgree behind
// leaves it, and one further off moves it only when a second draw (another
// game's, or the same game's next) agrees with it within kAgree: one draw
// listed early or late moves nothing.
//
// One per program (source_clock()); its own lock, so any thread may read it.
// Replacing app_clock's clock (tests) starts it afresh.

#include <QDateTime>
#include <QHashFunctions>  // std::hash<QString>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>

class SourceClock {
public:
    static constexpr std::chrono::milliseconds kRise{1000};
    static constexpr std::chrono::milliseconds kAgree{5000};
    // A sample is fresh when the game's answer before it came at most this much earlier.
    static constexpr std::chrono::milliseconds kFreshWithin{10'000};
    // A non-fresh newest draw this much older than its step still agrees.
    static constexpr std::chrono::milliseconds kLateSlack{30'000};
    // Two draws that disagree with the estimate move it only within this of each other.
    static constexpr std::chrono::minutes kPairWithin{10};

    enum class Known {
        Assumed,   // nothing known: the machine's clock is taken as right
        Restored,  // as the store kept it at the last run
        Measured,  // from this run's answers
    };

    struct Sample {
        QString game;
        QString period;
        QDateTime drawn;     // the newest draw's time (an instant)
        qint64 step_ms = 0;  // the game's spacing of draws, as the answer shows it
    };

    // The source's now (an instant).
    QDateTime now() const;
    // The source's time at a reading of the program's own clock (app_clock::boot_ms).
    QDateTime at_own(qint64 own_ms) const;
    // Source minus machine clock now, in milliseconds (positive: the machine is behind).
    qint64 offset_ms() const;
    Known known() const;
    // Whether this run's first sample placed the estimate (until then it may still jump).
    bool placed() const;

    // The offset the store kept (source minus machine clock), taken while nothing is measured.
    void restore(qint64 offset_ms);
    // The run began at this reading of the own clock: the newest draw of an
    // answer met within a draw's spacing of it was drawn before it.
    void run_started(qint64 own_ms);
    // An answer's newest draw. Returns how far the estimate moved (0: not at all).
    qint64 observe(const Sample& sample);

    // Forgets everything (a new run; tests).
    void reset();

private:
    qint64 anchor_locked_() const;  // source minus own clock
    struct Seen {
        QString period;
        qint64 own_ms = 0;
    };
    struct Candidate {
        QString game;
        QString period;
        qint64 anchor = 0;
        qint64 own_ms = 0;
    };

    mutable std::mutex mutex_;
    std::optional<qint64> anchor_;  // unset: the machine's clock
    Known known_ = Known::Assumed;
    bool placed_ = false;
    std::unordered_map<QString, Seen> seen_;
    // Two draws that disagree with the estimate the same way: fresh ones, or
    // the bounds of others (one ahead of it, one a step behind it).
    enum Kind { kFresh, kAhead, kBehind, kKinds };
    bool paired_(Kind kind, const Candidate& seen);
    std::optional<Candidate> candidates_[kKinds];
    std::optional<qint64> run_started_own_;
    // Set from a draw not met fresh: only a fresh one places it.
    bool provisional_ = false;
};

SourceClock& source_clock();
