#pragma once

// The coroutine task type behind async_core::Task<T>: starts at once (like
// QCoro::Task), hands its result or error to the one coroutine awaiting it,
// and, when dropped before its end, runs on and frees itself.

#include "src/infrastructure/async_core/detail/frame_identity.h"

#include <atomic>
#include <cassert>
#include <coroutine>
#include <exception>
#include <utility>
#include <variant>

namespace async_core::detail {

template <class T>
class BasicTask;

// Hands control to the awaiting coroutine; frees the frame when its task is gone.
struct TaskFinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
        P& promise = h.promise();
        promise.leave();
        std::coroutine_handle<> next = promise.continuation ? promise.continuation : std::noop_coroutine();
        if (promise.released.exchange(true, std::memory_order_acq_rel)) h.destroy();
        return next;
    }
    void await_resume() const noexcept {}
};

class TaskPromiseBase : public FrameIdentity {
public:
    // Eager start: the body runs at once, as the current task's work.
    auto initial_suspend() noexcept {
        struct Start {
            TaskPromiseBase& promise;
            bool await_ready() const noexcept { return true; }
            void await_suspend(std::coroutine_handle<>) const noexcept {}
            void await_resume() const noexcept { promise.enter(); }
        };
        return Start{*this};
    }
    TaskFinalAwaiter final_suspend() noexcept { return {}; }

    std::coroutine_handle<> continuation;
    // Set by whichever of the task object and the finished frame goes first;
    // the second one frees the frame.
    std::atomic<bool> released{false};
};

template <class T>
class TaskPromise final : public TaskPromiseBase {
public:
    BasicTask<T> get_return_object() noexcept;
    void unhandled_exception() noexcept { result_.template emplace<2>(std::current_exception()); }
    // By value: a copy of an lvalue, a move of an rvalue, and `co_return {};` all work.
    void return_value(T value) { result_.template emplace<1>(std::move(value)); }

    T take_result() {
        if (result_.index() == 2) std::rethrow_exception(std::get<2>(result_));
        return std::move(std::get<1>(result_));
    }

private:
    std::variant<std::monostate, T, std::exception_ptr> result_;
};

template <>
class TaskPromise<void> final : public TaskPromiseBase {
public:
    BasicTask<void> get_return_object() noexcept;
    void unhandled_exception() noexcept { error_ = std::current_exception(); }
    void return_void() noexcept {}
    void take_result() {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::exception_ptr error_;
};

template <class T>
class BasicTask {
public:
    using promise_type = TaskPromise<T>;
    using value_type = T;

    BasicTask() noexcept = default;
    explicit BasicTask(std::coroutine_handle<promise_type> h) noexcept : h_(h) {}
    BasicTask(BasicTask&& other) noexcept : h_(std::exchange(other.h_, {})) {}
    BasicTask& operator=(BasicTask&& other) noexcept {
        if (this != &other) {
            release();
            h_ = std::exchange(other.h_, {});
        }
        return *this;
    }
    BasicTask(const BasicTask&) = delete;
    BasicTask& operator=(const BasicTask&) = delete;
    ~BasicTask() { release(); }

    // True once the coroutine has finished (or for an empty task).
    bool isReady() const noexcept { return !h_ || h_.done(); }

    auto operator co_await() const noexcept {
        struct Awaiter : BorrowsItsSource {  // the task object owns the frame
            std::coroutine_handle<promise_type> h;
            bool await_ready() const noexcept { return !h || h.done(); }
            void await_suspend(std::coroutine_handle<> awaiting) const noexcept {
                assert(!h.promise().continuation && "a task is awaited by one coroutine");
                h.promise().continuation = awaiting;
            }
            T await_resume() const {
                assert(h && "awaiting an empty task");
                return h.promise().take_result();
            }
        };
        return Awaiter{{}, h_};
    }

private:
    // A finished frame is freed here; an unfinished one runs on and frees itself.
    void release() noexcept {
        if (!h_) return;
        auto h = std::exchange(h_, {});
        if (h.promise().released.exchange(true, std::memory_order_acq_rel)) h.destroy();
    }

    std::coroutine_handle<promise_type> h_;
};

template <class T>
BasicTask<T> TaskPromise<T>::get_return_object() noexcept {
    return BasicTask<T>(std::coroutine_handle<TaskPromise>::from_promise(*this));
}

inline BasicTask<void> TaskPromise<void>::get_return_object() noexcept {
    return BasicTask<void>(std::coroutine_handle<TaskPromise>::from_promise(*this));
}

}  // namespace async_core::detail
