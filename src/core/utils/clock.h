#pragma once

// Every reading of the wall clock goes through here, so tests can run at any
// date and at any speed.

#include <QDateTime>

#include <functional>

namespace app_clock {

// Local date and time now.
QDateTime now();
// Seconds since the Unix epoch, wall clock.
double time();
// Milliseconds the machine has been awake, from an arbitrary start: it stands
// still while the machine sleeps (the wall clock does not). Under a
// replaced clock, that clock's time less the sleeps and steps of a FakeClock.
qint64 awake_ms();
// Milliseconds since an arbitrary start that count a sleep but not a step of
// the wall clock (the machine's clock set forward or back). Under a replaced
// clock, that clock's time less the steps of a FakeClock.
qint64 boot_ms();

// Replaces the clock until the returned guard goes out of scope (tests).
class Override {
public:
    explicit Override(std::function<QDateTime()> source);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

private:
    std::function<QDateTime()> previous_;
};

// The machine's clock set off the true time by a number of milliseconds while
// it lives (a benchmark's child program): now() reads that much later, the
// own and awake clocks do not move, as when a user sets the clock.
class WallSkew {
public:
    WallSkew();
    ~WallSkew();
    WallSkew(const WallSkew&) = delete;
    WallSkew& operator=(const WallSkew&) = delete;
    void set_ms(qint64 ms);
};

// A clock that stands still until moved (tests).
class FakeClock {
public:
    explicit FakeClock(QDateTime start);
    void advance_ms(qint64 ms) { now_ = now_.addMSecs(ms); }
    void set(QDateTime t) { now_ = std::move(t); }
    // The machine sleeps for `ms`: the wall clock moves on, awake_ms() does not.
    void sleep_ms(qint64 ms);
    // The machine's clock is set forward (or back, negative): only the wall clock moves.
    void step_ms(qint64 ms);
    QDateTime now() const { return now_; }

private:
    QDateTime now_;
    Override override_;
};

}  // namespace app_clock
