#pragma once

// Event-loop synchronisation: semaphore, mutex, event and sleep. All are used
// on the GUI thread only; waiters are served first in, first out, and a
// cancelled waiter leaves its queue (or hands on what it was granted).

#include "src/infrastructure/async_core/task.h"

#include <chrono>
#include <deque>

namespace async_core {

class AsyncEvent {
public:
    AsyncEvent() = default;
    AsyncEvent(const AsyncEvent&) = delete;
    AsyncEvent& operator=(const AsyncEvent&) = delete;

    void set();
    void clear() { set_ = false; }
    bool is_set() const { return set_; }
    auto wait();

private:
    friend class EventAwaiter;
    bool set_ = false;
    std::vector<std::weak_ptr<Waiter>> waiters_;
};

class EventAwaiter : public LeafAwaiter {
public:
    explicit EventAwaiter(AsyncEvent* e) : e_(e) {}
    bool await_ready() const noexcept { return e_->set_; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() {
        if (cancelled_on_resume()) throw_cancelled();
    }

private:
    AsyncEvent* e_;
};

inline auto AsyncEvent::wait() { return EventAwaiter(this); }

class AsyncSemaphore {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncSemaphore* s) : s_(s) {}
        Guard(Guard&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                s_ = std::exchange(o.s_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (s_) std::exchange(s_, nullptr)->release();
        }
        // Keeps the unit held but stops this guard from giving it back.
        void disown() { s_ = nullptr; }

    private:
        AsyncSemaphore* s_ = nullptr;
    };

    explicit AsyncSemaphore(int value = 1) : value_(value) {}
    AsyncSemaphore(const AsyncSemaphore&) = delete;
    AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

    // co_await sem.acquire() -> Guard
    auto acquire();
    bool try_acquire();
    void release();
    bool locked() const { return value_ == 0; }
    int value() const { return value_; }
    size_t waiting() const { return queue_.size(); }

private:
    friend class SemaphoreAwaiter;
    struct Entry {
        std::shared_ptr<Waiter> waiter;
        std::shared_ptr<bool> granted;
    };
    int value_;
    std::deque<Entry> queue_;
};

class SemaphoreAwaiter : public LeafAwaiter {
public:
    explicit SemaphoreAwaiter(AsyncSemaphore* s) : s_(s) {}
    bool await_ready() noexcept { return s_->try_acquire(); }
    void await_suspend(std::coroutine_handle<> h);
    AsyncSemaphore::Guard await_resume();

private:
    AsyncSemaphore* s_;
    std::shared_ptr<bool> granted_;
};

inline auto AsyncSemaphore::acquire() { return SemaphoreAwaiter(this); }

// A FIFO lock: a semaphore of one unit with a guard of its own.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                unlock();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }
        void unlock() {
            if (m_) std::exchange(m_, nullptr)->unlock();
        }
        bool owns_lock() const { return m_ != nullptr; }

    private:
        AsyncMutex* m_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // co_await mutex.lock() -> Guard
    auto lock();
    bool try_lock() { return units_.try_acquire(); }
    void unlock() { units_.release(); }
    bool locked() const { return units_.locked(); }
    size_t waiting() const { return units_.waiting(); }

private:
    friend class MutexAwaiter;
    AsyncSemaphore units_{1};
};

class MutexAwaiter {
public:
    explicit MutexAwaiter(AsyncMutex* m) : m_(m), inner_(&m->units_) {}
    bool await_ready() noexcept { return inner_.await_ready(); }
    void await_suspend(std::coroutine_handle<> h) { inner_.await_suspend(h); }
    AsyncMutex::Guard await_resume() {
        inner_.await_resume().disown();  // the unit now belongs to the mutex guard
        return AsyncMutex::Guard(m_);
    }

private:
    AsyncMutex* m_;
    SemaphoreAwaiter inner_;
};

inline auto AsyncMutex::lock() { return MutexAwaiter(this); }

// Suspends for `duration` (at least one turn of the event loop, even for 0).
class SleepAwaiter : public LeafAwaiter {
public:
    explicit SleepAwaiter(std::chrono::milliseconds d) : duration_(d) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() {
        if (cancelled_on_resume()) throw_cancelled();
    }

private:
    std::chrono::milliseconds duration_;
};

inline SleepAwaiter sleep(std::chrono::milliseconds d) { return SleepAwaiter(d); }
inline SleepAwaiter sleep_seconds(double seconds) {
    return SleepAwaiter(std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0)));
}

// Posts one yield to the event loop (asyncio.sleep(0)).
inline SleepAwaiter yield_now() { return SleepAwaiter(std::chrono::milliseconds(0)); }

}  // namespace async_core
