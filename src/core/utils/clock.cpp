/*
 * Gives the wall time, the time awake and the time since boot, from the system or from a
 * replacement source. With a source set, all three derive from its wall reading: boot time takes
 * off the steps, awake time the sleeps as well. The mutex guards the source and both counters,
 * while the skew is atomic and touches only the real wall clock.
 */
#include "src/core/utils/clock.h"

#include "src/core/utils/source_clock.h"

#include <QElapsedTimer>

#include <atomic>
#include <mutex>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <time.h>
#endif

namespace app_clock {
namespace {
std::mutex g_mutex;
std::function<QDateTime()> g_source;
qint64 g_asleep_ms = 0;                 // the replaced clock's sleeps
qint64 g_stepped_ms = 0;                // and the steps of its wall clock
std::atomic<qint64> g_wall_skew_ms{0};  // the real clock's, set off by a WallSkew

qint64 boot_clock_ms() {
#if defined(Q_OS_WIN)
    return static_cast<qint64>(GetTickCount64());
#elif defined(CLOCK_BOOTTIME)
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
#else
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
#endif
}
}  // namespace

QDateTime now() {
    {
        std::lock_guard lock(g_mutex);
        // The source runs with the mutex held, so it must not call back into this clock:
        // std::mutex is not recursive.
        if (g_source) return g_source();
    }
    const qint64 skew = g_wall_skew_ms.load();
    return skew == 0 ? QDateTime::currentDateTime() : QDateTime::currentDateTime().addMSecs(skew);
}

double time() { return static_cast<double>(now().toMSecsSinceEpoch()) / 1000.0; }

qint64 awake_ms() {
    {
        std::lock_guard lock(g_mutex);
        // After a sleep of 5000 ms and a step of 2000 ms the wall has moved 7000, boot_ms 5000 and
        // this 0.
        if (g_source) return g_source().toMSecsSinceEpoch() - g_stepped_ms - g_asleep_ms;
    }
    // The monotonic clock, which does not count a suspend.
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Counts from the first call that reaches the timer, so only differences between readings mean
    // something.
    return started.elapsed();
}

qint64 boot_ms() {
    {
        std::lock_guard lock(g_mutex);
        if (g_source) return g_source().toMSecsSinceEpoch() - g_stepped_ms;
    }
    return boot_clock_ms();
}

Override::Override(std::function<QDateTime()> source) {
    {
        std::lock_guard lock(g_mutex);
        // Keeping the replaced source lets overrides nest, provided they end in reverse order. The
        // counters are zeroed, not kept.
        previous_ = std::move(g_source);
        g_source = std::move(source);
        g_asleep_ms = 0;
        g_stepped_ms = 0;
    }
    // The source's clock as estimated on the clock replaced means nothing on this one.
    source_clock().reset();
}

Override::~Override() {
    {
        std::lock_guard lock(g_mutex);
        g_source = std::move(previous_);
        g_asleep_ms = 0;
        g_stepped_ms = 0;
    }
    // Called after the lock is released, so the reset can read this clock without a deadlock.
    source_clock().reset();
}

WallSkew::WallSkew() { g_wall_skew_ms.store(0); }
WallSkew::~WallSkew() { g_wall_skew_ms.store(0); }
void WallSkew::set_ms(qint64 ms) { g_wall_skew_ms.store(ms); }

// The source reads now_ through `this`, so the object must stay at its address while the override
// lasts.
FakeClock::FakeClock(QDateTime start) : now_(std::move(start)), override_([this] { return now_; }) {}

void FakeClock::sleep_ms(qint64 ms) {
    now_ = now_.addMSecs(ms);
    std::lock_guard lock(g_mutex);
    g_asleep_ms += ms;
}

void FakeClock::step_ms(qint64 ms) {
    now_ = now_.addMSecs(ms);
    std::lock_guard lock(g_mutex);
    g_stepped_ms += ms;
}

}  // namespace app_clock
