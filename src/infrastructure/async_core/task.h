#pragma once

// Tasks on the GUI thread's event loop: labelled coroutines with a done test,
// cooperative cancellation and completion callbacks.
//
// Cancellation is delivered at our own awaitables (sleep, mutex, event,
// semaphore, pool jobs, awaiting another task, `cancellable`): each registers
// the suspension with the task it runs in, and a cancel resumes it with
// `TaskCancelled`. The running task is tracked per thread while its coroutine
// runs, the way asyncio's current task is.
//
// Pitfall: a coroutine lambda handed to create_task must not capture by
// reference anything that dies before the task ends; capture by value.

#include <QCoreApplication>
#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <any>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace async_core {

// Raised into a cancelled task at its next suspension point. Deliberately not a
// std::exception, so `catch (const std::exception&)` lets it pass.
struct TaskCancelled {};

// Runs `fn` on the GUI thread's event loop at its next turn; callable from any thread.
void post(std::function<void()> fn);

class TaskState;
using TaskStatePtr = std::shared_ptr<TaskState>;

// The task whose coroutine is running on this thread right now, if any.
TaskState* current_task() noexcept;
TaskStatePtr current_task_ptr() noexcept;

// One suspension of a coroutine on a leaf operation.
class Waiter : public std::enable_shared_from_this<Waiter> {
public:
    std::coroutine_handle<> handle;
    TaskStatePtr task;
    // Withdraws the pending operation (leave a queue, stop a timer ...).
    std::function<void()> on_cancel;
    // When false, a cancel only calls on_cancel; the operation resumes later by itself.
    bool resume_on_cancel = true;

    bool resumed() const { return resumed_; }
    // Resumes the coroutine now (once), inside its task's context.
    void resume();
    // Resumes it at the next turn of the event loop.
    void resume_later();

private:
    bool resumed_ = false;
};

// Base of our awaitables: registers the suspension with the current task and
// turns a pending cancel into TaskCancelled on resumption.
class LeafAwaiter {
protected:
    std::shared_ptr<Waiter> waiter_;

    // Call from await_suspend; the operation later calls waiter_->resume().
    void suspend(std::coroutine_handle<> h, std::function<void()> on_cancel, bool resume_on_cancel = true);
    // Call first in await_resume: true when the task was cancelled meanwhile
    // (the caller undoes what it got, then calls throw_cancelled()).
    bool cancelled_on_resume();
    [[noreturn]] static void throw_cancelled();
};

class TaskState : public std::enable_shared_from_this<TaskState> {
public:
    enum class Status { Pending, Running, Finished, Failed, Cancelled };

    explicit TaskState(QString name) : name_(std::move(name)) {}

    const QString& name() const { return name_; }
    Status status() const { return status_; }
    bool done() const { return status_ == Status::Finished || status_ == Status::Failed || status_ == Status::Cancelled; }
    bool cancel_requested() const { return cancel_requested_; }

    bool request_cancel();
    void add_done_callback(std::function<void()> fn);

    // Internal, for awaitables and the runner.
    void set_waiting(std::weak_ptr<Waiter> w) { waiting_ = std::move(w); }
    bool consume_cancel();
    void mark_running() { status_ = Status::Running; }
    void finish(Status status, std::exception_ptr error = nullptr, std::any result = {});

    std::exception_ptr error() const { return error_; }
    const std::any& result() const { return result_; }

private:
    QString name_;
    Status status_ = Status::Pending;
    bool cancel_requested_ = false;
    std::weak_ptr<Waiter> waiting_;
    std::exception_ptr error_;
    std::any result_;
    std::vector<std::function<void()>> callbacks_;
};

// Sets the thread's current task for the scope (the runner and Waiter use it).
class CurrentTaskScope {
public:
    explicit CurrentTaskScope(TaskStatePtr task);
    ~CurrentTaskScope();
    CurrentTaskScope(const CurrentTaskScope&) = delete;
    CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;

private:
    TaskStatePtr previous_;
};

// A shared handle on a task; copies refer to the same task.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(TaskStatePtr state) : state_(std::move(state)) {}

    bool valid() const { return state_ != nullptr; }
    QString name() const { return state_ ? state_->name() : QString(); }
    bool done() const { return state_ && state_->done(); }
    bool cancelled() const { return state_ && state_->status() == TaskState::Status::Cancelled; }
    bool failed() const { return state_ && state_->status() == TaskState::Status::Failed; }
    std::exception_ptr exception() const { return state_ ? state_->error() : nullptr; }
    template <class T>
    T result() const {
        return std::any_cast<T>(state_->result());
    }

    // Asks the task to cancel; false when it is already done.
    bool cancel() const { return state_ && state_->request_cancel(); }
    // Called on the event loop after the task is done (at once-posted when it already is).
    void add_done_callback(std::function<void()> fn) const { state_->add_done_callback(std::move(fn)); }

    const TaskStatePtr& state() const { return state_; }
    bool operator==(const TaskHandle& other) const { return state_ == other.state_; }

    // Awaiting a task waits for its end and raises its error or TaskCancelled.
    // Cancelling the awaiting task cancels the awaited one too (as asyncio does).
    auto operator co_await() const;

private:
    TaskStatePtr state_;
};

class TaskAwaiter : public LeafAwaiter {
public:
    explicit TaskAwaiter(TaskStatePtr awaited) : awaited_(std::move(awaited)) {}
    bool await_ready() const noexcept { return awaited_->done(); }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume();

private:
    TaskStatePtr awaited_;
};

inline auto TaskHandle::operator co_await() const { return TaskAwaiter(state_); }

namespace detail {

template <class T>
struct task_value;
template <class T>
struct task_value<async_core::Task<T>> {
    using type = T;
};

template <class F>
async_core::Task<> run_task(TaskStatePtr st, F fn) {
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
    if (error) st->finish(TaskState::Status::Failed, error);
    else if (cancelled || st->consume_cancel()) st->finish(TaskState::Status::Cancelled);
    else st->finish(TaskState::Status::Finished, nullptr, std::move(result));
}

template <class F>
void start(const TaskStatePtr& st, F fn) {
    if (st->consume_cancel()) {
        st->finish(TaskState::Status::Cancelled);
        return;
    }
    st->mark_running();
    CurrentTaskScope scope(st);
    run_task(st, std::move(fn));  // detached: the coroutine frees itself when done
}

}  // namespace detail

// Starts `fn()` (a callable returning async_core::Task<T>) as a task now: it runs
// until its first suspension before create_task returns.
template <class F>
TaskHandle create_task(F fn, QString name = {}) {
    auto st = std::make_shared<TaskState>(std::move(name));
    detail::start(st, std::move(fn));
    return TaskHandle(st);
}

// Like create_task, but the task starts at the next turn of the event loop
// (asyncio's create_task); a cancel before that means it never runs.
template <class F>
TaskHandle start_soon(F fn, QString name = {}) {
    auto st = std::make_shared<TaskState>(std::move(name));
    post([st, fn = std::move(fn)]() mutable { detail::start(st, std::move(fn)); });
    return TaskHandle(st);
}

struct Outcome {
    TaskHandle task;
    TaskState::Status status = TaskState::Status::Pending;
    std::exception_ptr error;
    bool ok() const { return status == TaskState::Status::Finished; }
};

// Waits for every task; each outcome is collected instead of raised (gather
// with return_exceptions). Cancelling the waiter cancels the tasks not yet done.
async_core::Task<std::vector<Outcome>> when_all_settled(std::vector<TaskHandle> tasks);

// Waits for an already started QCoro task so that a cancel of the current
// task interrupts the wait (the inner work goes on; its result is dropped).
template <class T>
class CancellableAwaiter : public LeafAwaiter {
public:
    explicit CancellableAwaiter(async_core::Task<T> inner) : inner_(std::move(inner)) {}
    bool await_ready() const noexcept { return inner_.isReady(); }
    void await_suspend(std::coroutine_handle<> h) {
        suspend(h, nullptr);
        suspended_ = true;
        helper(std::move(inner_), box_, waiter_);
    }
    T await_resume() {
        if (!suspended_) return inner_.operator co_await().await_resume();  // finished before the wait
        if (cancelled_on_resume()) throw_cancelled();
        if (box_->error) std::rethrow_exception(box_->error);
        if constexpr (!std::is_void_v<T>) return std::move(*box_->value);
    }

private:
    struct Box {
        std::exception_ptr error;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    };
    static async_core::Task<> helper(async_core::Task<T> inner, std::shared_ptr<Box> box, std::shared_ptr<Waiter> w) {
        try {
            if constexpr (std::is_void_v<T>) co_await inner;
            else box->value = co_await inner;
        } catch (...) {
            box->error = std::current_exception();  // handed to the waiter below
        }
        w->resume();
    }
    async_core::Task<T> inner_;
    std::shared_ptr<Box> box_ = std::make_shared<Box>();
    bool suspended_ = false;
};

template <class T>
CancellableAwaiter<T> cancellable(async_core::Task<T> inner) {
    return CancellableAwaiter<T>(std::move(inner));
}

}  // namespace async_core
