#pragma once

// Event-loop synchronisation: event, semaphore, mutex and sleep. All are used
// on the GUI thread only; waiters are served first in, first out, and a
// cancelled waiter leaves its queue (or hands on what it was granted).
//
//   co_await event.wait();
//   auto guard = co_await mutex.lock();      // released when the guard goes
//   auto permit = co_await semaphore.acquire();
//   co_await sleep(250ms);                    // at least one loop turn, even for 0

#include "src/infrastructure/async_core/task.h"

#include <chrono>
#include <deque>
#include <utility>

namespace async_core {

namespace detail {
class EventAwaiter;
class SemaphoreAwaiter;
class MutexAwaiter;
class SleepAwaiter;
}  // namespace detail

class AsyncEvent {
public:
    AsyncEvent() = default;
    AsyncEvent(const AsyncEvent&) = delete;
    AsyncEvent& operator=(const AsyncEvent&) = delete;

    void set();
    void clear() { set_ = false; }
    bool is_set() const { return set_; }
    detail::EventAwaiter wait();

private:
    friend class detail::EventAwaiter;
    bool set_ = false;
    std::vector<std::weak_ptr<detail::Waiter>> waiters_;
};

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
    detail::SemaphoreAwaiter acquire();
    bool try_acquire();
    void release();
    bool locked() const { return value_ == 0; }
    int value() const { return value_; }
    size_t waiting() const { return queue_.size(); }

private:
    friend class detail::SemaphoreAwaiter;
    struct Entry {
        std::shared_ptr<detail::Waiter> waiter;
        std::shared_ptr<bool> granted;
    };
    int value_;
    std::deque<Entry> queue_;
};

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
    detail::MutexAwaiter lock();
    bool try_lock() { return units_.try_acquire(); }
    void unlock() { units_.release(); }
    bool locked() const { return units_.locked(); }
    size_t waiting() const { return units_.waiting(); }

private:
    friend class detail::MutexAwaiter;
    AsyncSemaphore units_{1};
};

// Suspends for `duration` (at least one turn of the event loop, even for 0;
// a negative one counts as 0, one longer than the timer can take as that longest).
detail::SleepAwaiter sleep(std::chrono::milliseconds duration);
detail::SleepAwaiter sleep_seconds(double seconds);
// Posts one yield to the event loop (asyncio.sleep(0)).
detail::SleepAwaiter yield_now();

}  // namespace async_core

#include "src/infrastructure/async_core/detail/sync_awaiters.h"
