#include "src/core/utils/clock.h"

#include <QElapsedTimer>

#include <mutex>

namespace app_clock {
namespace {
std::mutex g_mutex;
std::function<QDateTime()> g_source;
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
        if (g_source) return g_source().toMSecsSinceEpoch();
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
}

Override::~Override() {
    std::lock_guard lock(g_mutex);
    g_source = std::move(previous_);
}

FakeClock::FakeClock(QDateTime start) : now_(std::move(start)), override_([this] { return now_; }) {}

}  // namespace app_clock
