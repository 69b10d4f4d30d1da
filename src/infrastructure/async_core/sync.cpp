/*
 * Parks coroutines on the event loop until an event is set, a semaphore unit comes free or a timer
 * ends. An await_suspend() calls suspend() first, since that creates waiter_ and may deliver a
 * pending cancel on the spot, then leaves the waiter where set(), release() or the timeout finds
 * it. Events and semaphores post the resume to a later loop turn, while a timeout resumes
 * directly.
 */
#include "src/infrastructure/async_core/sync.h"

#include <QTimer>

#include <cmath>
#include <limits>

namespace async_core {

// ------------------------------------------------------------------ event

void AsyncEvent::set() {
    if (set_) return;
    set_ = true;
    // Takes the list out before posting; a clear() right after set() does not take back resumes
    // already posted.
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& w : waiters)
        if (auto waiter = w.lock()) waiter->resume_later();
}

// ------------------------------------------------------------------ semaphore

bool AsyncSemaphore::try_acquire() {
    // A free unit is refused while others queue, so a newcomer cannot overtake them.
    if (value_ <= 0 || !queue_.empty()) return false;
    --value_;
    return true;
}

void AsyncSemaphore::release() {
    while (!queue_.empty()) {
        Entry e = std::move(queue_.front());
        queue_.pop_front();
        if (e.waiter->resumed()) continue;
        *e.granted = true;  // the unit goes straight to the waiter
        e.waiter->resume_later();
        return;
    }
    // Reached only when no waiter took the unit: with value_ 0 and one live waiter, release()
    // leaves value_ at 0.
    ++value_;
}

// ------------------------------------------------------------------ sleep

detail::SleepAwaiter sleep_seconds(double seconds) {
    // Clamped before the conversion: a double past the range of the count is undefined.
    constexpr double longest = static_cast<double>(std::numeric_limits<int>::max());
    // NaN would pass through clamp, so it becomes 0 first; 0.25 gives 250 ms and -1 gives 0.
    const double ms = std::isnan(seconds) ? 0.0 : std::clamp(seconds * 1000.0, 0.0, longest);
    return detail::SleepAwaiter(std::chrono::milliseconds(static_cast<long long>(ms)));
}

namespace detail {

void EventAwaiter::await_suspend(std::coroutine_handle<> h) {
    suspend(h, nullptr);
    e_->waiters_.push_back(waiter_);
}

void SemaphoreAwaiter::await_suspend(std::coroutine_handle<> h) {
    granted_ = std::make_shared<bool>(false);
    AsyncSemaphore* s = s_;
    auto granted = granted_;
    suspend(h, [s, granted] {
        // A granted entry has already left the queue; await_resume() gives its unit back instead.
        if (*granted) return;
        for (auto it = s->queue_.begin(); it != s->queue_.end(); ++it) {
            if (it->granted == granted) {
                s->queue_.erase(it);
                break;
            }
        }
    });
    s_->queue_.push_back({waiter_, granted_});
}

AsyncSemaphore::Guard SemaphoreAwaiter::await_resume() {
    if (granted_ && cancelled_on_resume()) {
        if (*granted_) s_->release();
        throw_cancelled();
    }
    return AsyncSemaphore::Guard(s_);
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> h) {
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    suspend(h, [timer] {
        timer->stop();
        timer->deleteLater();
    });
    if (waiter_->cancelled) return;  // a pending cancel already ended this sleep
    // Held weakly, so a timeout after the waiter is gone resumes nothing.
    std::weak_ptr<Waiter> w = waiter_;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, w] {
        timer->deleteLater();
        if (auto waiter = w.lock()) waiter->resume();
    });
    // QTimer takes an int of milliseconds: a longer sleep is cut to the longest it can wait.
    const auto ms = std::clamp<long long>(duration_.count(), 0, std::numeric_limits<int>::max());
    timer->start(static_cast<int>(ms));
}

}  // namespace detail
}  // namespace async_core
