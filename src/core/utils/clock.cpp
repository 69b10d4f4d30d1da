#include "src/core/utils/clock.h"

#include <QElapsedTimer>

#include <mutex>

namespace app_clock {
namespace {
std::mutex g_mutex;
std::function<QDateTime()> g_source;
qint64 g_asleep_ms = 0;  // the replaced clock's sleeps
}  // namespace

QDateTime now() {
    {
        std::lock_guard lock(g_mutex);
        if (g_source) return g_source();
    }
    return QDateTime::currentDateTime();
}

double time() { return static_cast<double>(now().toMSecsSinceEpoch()) / 1000.0; }

qint64 awake_ms() {
    {
        std::lock_guard lock(g_mutex);
        if (g_source) return g_source().toMSecsSinceEpoch() - g_asleep_ms;
    }
    // The monotonic clock, which does not count a suspend.
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

Override::Override(std::function<QDateTime()> source) {
    std::lock_guard lock(g_mutex);
    previous_ = std::move(g_source);
    g_source = std::move(source);
    g_asleep_ms = 0;
}

Override::~Override() {
    std::lock_guard lock(g_mutex);
    g_source = std::move(previous_);
    g_asleep_ms = 0;
}

FakeClock::FakeClock(QDateTime start) : now_(std::move(start)), override_([this] { return now_; }) {}

void FakeClock::sleep_ms(qint64 ms) {
    now_ = now_.addMSecs(ms);
    std::lock_guard lock(g_mutex);
    g_asleep_ms += ms;
}

}  // namespace app_clock
