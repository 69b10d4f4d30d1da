#pragma once

// Tasks on the GUI thread's event loop: labelled coroutines with a done test,
// cooperative cancellation and completion callbacks.
//
// A cancel is raised as TaskCancelled at the wait the task is in, when that
// wait is one of ours: sleep, mutex, event, semaphore, a job that may be
// withdrawn, awaiting another task, when_all_settled, or anything wrapped in
// cancellable(). Every frame carries its task (see coro.h), so this holds
// after any other await too. A wait that is not ours (a QCoro signal, reply,
// timer or future) is not interrupted: the cancel stays pending and is raised
// at the task's next wait of ours. The same holds for a job that runs to its
// end (a commit): its real outcome is delivered first.
//
// A task whose body returns has finished, even if a cancel came too late to
// be raised. Awaiting a task handle likewise gives the awaited task's real
// end: if it finished (or failed) although the waiting task was cancelled
// meanwhile, that outcome is delivered and the cancel is raised at the
// waiting task's next wait. Work the body started and did not await (a
// dropped Task) still belongs to the task once it is done: a cancel of the
// task reaches it. Pitfall: a coroutine lambda handed to create_task must
// not capture by reference anything that dies before the task ends.

#include "src/infrastructure/async_core/coro.h"
#include "src/infrastructure/async_core/detail/task_runner.h"
#include "src/infrastructure/async_core/detail/task_state.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace async_core {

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

    // Asks the task to cancel; false when it is done and left no work running.
    bool cancel() const { return state_ && state_->request_cancel(); }
    // Called on the event loop after the task is done (posted at once when it already is).
    void add_done_callback(std::function<void()> fn) const { state_->add_done_callback(std::move(fn)); }

    const TaskStatePtr& state() const { return state_; }
    bool operator==(const TaskHandle& other) const { return state_ == other.state_; }

    // Awaiting a task waits for its end and raises its error or TaskCancelled.
    // Cancelling the awaiting task cancels the awaited one too (as asyncio does);
    // if that one finishes all the same, its outcome is what the wait gives.
    detail::TaskAwaiter operator co_await() const { return detail::TaskAwaiter(state_); }

private:
    TaskStatePtr state_;
};

// The task the running coroutine works for.
inline TaskHandle current_task_handle() { return TaskHandle(current_task_ptr()); }

// Starts `fn()` (a callable returning Task<T>) as a task now: it runs until
// its first suspension before create_task returns.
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
Task<std::vector<Outcome>> when_all_settled(std::vector<TaskHandle> tasks);

// co_await cancellable(x): waits for any awaitable it can own (a started Task,
// a task handle, a job future, a QCoro task, signal or reply) so that a cancel
// interrupts the wait; the awaited work goes on and its result is dropped.
// Refused at compile time: a stream's step (begin(), ++it), which would go on
// inside a stream its consumer may drop, and our own waits (sleep, locks,
// events, run_on), which a cancel interrupts already.
template <detail::OwnableAwaitable A>
detail::CancellableAwaiter<A> cancellable(A inner) {
    return detail::CancellableAwaiter<A>(std::move(inner));
}

// Calls `fn()` outside the current task: the work it starts neither receives
// this task's cancel nor uses it up. Await its result through cancellable(),
// so that a cancel interrupts the wait while the work runs on.
template <class F>
decltype(auto) start_outside_task(F&& fn) {
    detail::CurrentTaskScope outside(nullptr);
    return std::forward<F>(fn)();
}

}  // namespace async_core
