#pragma once

// Running a coroutine as a task, awaiting a task by its handle, and waiting
// for any awaitable in a way a cancel interrupts.

#include "src/infrastructure/async_core/coro.h"
#include "src/infrastructure/async_core/detail/task_state.h"

#include <optional>
#include <type_traits>

namespace async_core::detail {

// Waits for a task's end; a cancel of the waiting task is passed on to it.
class TaskAwaiter : public LeafAwaiter {
public:
    explicit TaskAwaiter(TaskStatePtr awaited) : awaited_(std::move(awaited)) {}
    bool await_ready() const noexcept { return awaited_->done(); }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume();

private:
    TaskStatePtr awaited_;
};

template <class T>
struct task_value;
template <class T>
struct task_value<BasicTask<T>> {
    using type = T;
};

template <class F>
Task<> run_task(TaskStatePtr st, F fn) {
    using T = typename task_value<std::invoke_result_t<F&>>::type;
    std::exception_ptr error;
    std::any result;
    bool cancelled = false;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await fn();
        } else {
            result = co_await fn();
        }
    } catch (const TaskCancelled&) {
        cancelled = true;
    } catch (...) {
        error = std::current_exception();
    }
    // A body that returned has finished, even with a cancel still pending: its
    // work is done and is reported as done.
    if (error)
        st->finish(TaskState::Status::Failed, error);
    else if (cancelled)
        st->finish(TaskState::Status::Cancelled);
    else
        st->finish(TaskState::Status::Finished, nullptr, std::move(result));
}

template <class F>
void start(const TaskStatePtr& st, F fn) {
    if (st->cancel_requested()) {
        st->finish(TaskState::Status::Cancelled);
        return;
    }
    st->mark_running();
    CurrentTaskScope scope(st);
    run_task(st, std::move(fn));  // detached: the coroutine frees itself when done
}

template <class A>
using await_result_t = decltype(get_awaiter(std::declval<A>()).await_resume());

// What cancellable() can own: the wait it leaves behind on a cancel goes on by
// itself, so the awaitable must not refer to anything of the waiting frame
// (a stream's step refers to the stream, a task's awaiter to the task object)
// nor be a wait of ours, which a cancel interrupts already.
template <class A>
concept OwnableAwaitable =
    std::is_object_v<A> && std::move_constructible<A> && !std::is_base_of_v<BorrowsItsSource, A> &&
    !std::is_base_of_v<LeafAwaiter, A>;

// Waits for an awaitable so that a cancel of the current task interrupts the
// wait; the awaited work goes on outside the task and its result is dropped.
template <OwnableAwaitable A>
class CancellableAwaiter : public LeafAwaiter {
public:
    using T = std::remove_cvref_t<await_result_t<A>>;

    explicit CancellableAwaiter(A inner) : inner_(std::move(inner)) {}

    bool await_ready() const noexcept {
        if constexpr (requires { inner_.isReady(); })
            return inner_.isReady();
        else
            return false;
    }
    void await_suspend(std::coroutine_handle<> h) {
        suspend(h, nullptr);
        suspended_ = true;
        CurrentTaskScope outside(nullptr);
        helper(std::move(inner_), box_, waiter_);  // may resume h before it returns
    }
    T await_resume() {
        if (!suspended_) return get_awaiter(std::move(inner_)).await_resume();  // ready before the wait
        if (cancelled_on_resume()) throw_cancelled();
        if (box_->error) std::rethrow_exception(box_->error);
        if constexpr (!std::is_void_v<T>) return std::move(*box_->value);
    }

private:
    struct Box {
        std::exception_ptr error;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    };
    static Task<> helper(A inner, std::shared_ptr<Box> box, std::shared_ptr<Waiter> w) {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(inner);
            else
                box->value.emplace(co_await std::move(inner));
        } catch (...) {
            box->error = std::current_exception();  // handed to the waiter below
        }
        w->resume();
    }

    A inner_;
    std::shared_ptr<Box> box_ = std::make_shared<Box>();
    bool suspended_ = false;
};

}  // namespace async_core::detail
