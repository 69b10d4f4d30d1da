/*
 * Lets coroutines wait for events, semaphore units, mutexes and timers. The functions at the end
 * only build an awaiter; nothing is taken or registered until it is awaited. Except for sleeps,
 * await_ready first tries to go on without suspending. Awaiters hold raw pointers, so the
 * primitive must outlive them.
 */
#pragma once

// The awaiters behind sync.h.

#include "src/infrastructure/async_core/sync.h"

namespace async_core::detail {

class EventAwaiter : public LeafAwaiter {
public:
    explicit EventAwaiter(AsyncEvent* e) : e_(e) {}
    bool await_ready() const noexcept { return e_->set_; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() {
        // cancelled_on_resume() spends the cancel, so the throw must follow or the cancel is lost.
        if (cancelled_on_resume()) throw_cancelled();
    }

private:
    AsyncEvent* e_;
};

class SemaphoreAwaiter : public LeafAwaiter {
public:
    explicit SemaphoreAwaiter(AsyncSemaphore* s) : s_(s) {}
    // Has a side effect: success already takes the unit, and await_resume then runs without any
    // suspension.
    bool await_ready() noexcept { return s_->try_acquire(); }
    void await_suspend(std::coroutine_handle<> h);
    AsyncSemaphore::Guard await_resume();

private:
    AsyncSemaphore* s_;
    std::shared_ptr<bool> granted_;
};

// Not a LeafAwaiter itself: inner_ registers the wait and receives the cancel.
class MutexAwaiter : public BorrowsItsSource {  // refers to the mutex
public:
    explicit MutexAwaiter(AsyncMutex* m) : m_(m), inner_(&m->units_) {}
    bool await_ready() noexcept { return inner_.await_ready(); }
    void await_suspend(std::coroutine_handle<> h) { inner_.await_suspend(h); }
    AsyncMutex::Guard await_resume() {
        // If this throws, no mutex guard is built.
        inner_.await_resume().disown();  // the unit now belongs to the mutex guard
        return AsyncMutex::Guard(m_);
    }

private:
    AsyncMutex* m_;
    SemaphoreAwaiter inner_;
};

class SleepAwaiter : public LeafAwaiter {
public:
    explicit SleepAwaiter(std::chrono::milliseconds d) : duration_(d) {}
    // Even a zero duration suspends, which is what makes yield_now() give way.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() {
        if (cancelled_on_resume()) throw_cancelled();
    }

private:
    std::chrono::milliseconds duration_;
};

}  // namespace async_core::detail

namespace async_core {

inline detail::EventAwaiter AsyncEvent::wait() { return detail::EventAwaiter(this); }
inline detail::SemaphoreAwaiter AsyncSemaphore::acquire() { return detail::SemaphoreAwaiter(this); }
inline detail::MutexAwaiter AsyncMutex::lock() { return detail::MutexAwaiter(this); }
inline detail::SleepAwaiter sleep(std::chrono::milliseconds duration) { return detail::SleepAwaiter(duration); }
inline detail::SleepAwaiter yield_now() { return detail::SleepAwaiter(std::chrono::milliseconds(0)); }

}  // namespace async_core
