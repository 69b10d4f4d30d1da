#pragma once

// The state of one task and the registration of its waits: what a cancel
// reaches. Used by our awaitables and the task runner; services use task.h.

#include "src/infrastructure/async_core/detail/frame_identity.h"

#include <QString>

#include <any>
#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace async_core {

// Raised into a cancelled task at its next suspension point. Deliberately not a
// std::exception, so `catch (const std::exception&)` lets it pass.
struct TaskCancelled {};

class TaskState;
using TaskStatePtr = std::shared_ptr<TaskState>;

namespace detail {

// One suspension of a coroutine on a leaf operation.
class Waiter : public std::enable_shared_from_this<Waiter> {
public:
    std::coroutine_handle<> handle;
    TaskStatePtr task;
    // Withdraws the pending operation (leave a queue, stop a timer ...).
    std::function<void()> on_cancel;
    // When false, a cancel only calls on_cancel; the operation resumes later by itself.
    bool resume_on_cancel = true;
    // A cancel of the task reached this wait.
    bool cancelled = false;

    bool resumed() const { return resumed_; }
    // Resumes the coroutine now (once), inside its task's context.
    void resume();
    // Resumes it at the next turn of the event loop.
    void resume_later();
    // Passes a cancel of the task to this wait.
    void deliver_cancel();

private:
    bool resumed_ = false;
};

// Base of our awaitables: registers the suspension with the current task and
// turns a cancel that reached it into TaskCancelled on resumption.
class LeafAwaiter {
protected:
    std::shared_ptr<Waiter> waiter_;

    // Call from await_suspend; the operation later calls waiter_->resume().
    void suspend(std::coroutine_handle<> h, std::function<void()> on_cancel, bool resume_on_cancel = true);
    // Call first in await_resume: true when a cancel reached this wait (the
    // caller undoes what it got, then calls throw_cancelled()); the cancel is
    // then spent.
    bool cancelled_on_resume();
    // For a wait that delivers its real outcome whatever happens: unregisters
    // it and leaves a cancel pending for the next wait.
    void finish_uncancelled();
    [[noreturn]] static void throw_cancelled();
};

// Makes `task` (or no task) current for the scope.
class CurrentTaskScope {
public:
    explicit CurrentTaskScope(TaskStatePtr task);
    ~CurrentTaskScope();
    CurrentTaskScope(const CurrentTaskScope&) = delete;
    CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;

private:
    TaskStatePtr task_;
    TaskState* previous_;
};

}  // namespace detail

class TaskState : public std::enable_shared_from_this<TaskState> {
public:
    enum class Status { Pending, Running, Finished, Failed, Cancelled };

    explicit TaskState(QString name) : name_(std::move(name)) {}

    const QString& name() const { return name_; }
    Status status() const { return status_; }
    bool done() const {
        return status_ == Status::Finished || status_ == Status::Failed || status_ == Status::Cancelled;
    }
    // A cancel was asked for and has not yet been raised in the task.
    bool cancel_requested() const { return cancel_requested_; }

    bool request_cancel();
    void add_done_callback(std::function<void()> fn);

    std::exception_ptr error() const { return error_; }
    const std::any& result() const { return result_; }

    // Frames working for the task (see coro.h), alive or suspended.
    int running_frames() const { return frames_.load(std::memory_order_relaxed); }

    // For awaitables and the runner.
    void add_waiting(const std::shared_ptr<detail::Waiter>& w);
    void remove_waiting(const detail::Waiter* w);
    void clear_cancel() { cancel_requested_ = false; }
    void mark_running() { status_ = Status::Running; }
    void finish(Status status, std::exception_ptr error = nullptr, std::any result = {});

private:
    QString name_;
    Status status_ = Status::Pending;
    bool cancel_requested_ = false;
    // Usually one; more when the task awaits several operations at once.
    std::vector<std::weak_ptr<detail::Waiter>> waiting_;
    std::exception_ptr error_;
    std::any result_;
    std::vector<std::function<void()>> callbacks_;
    std::atomic<int> frames_{0};

    friend void detail::frame_started(TaskState&) noexcept;
    friend void detail::frame_ended(TaskState&) noexcept;
};

// The task whose coroutine is running on this thread right now, if any.
TaskState* current_task() noexcept;
TaskStatePtr current_task_ptr() noexcept;

// Runs `fn` on the GUI thread's event loop at its next turn; callable from any thread.
void post(std::function<void()> fn);

}  // namespace async_core
