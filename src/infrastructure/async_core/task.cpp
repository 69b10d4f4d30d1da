#include "src/infrastructure/async_core/task.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace async_core {

void post(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;  // no event loop any more: nothing can run
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

TaskState* current_task() noexcept { return detail::tl_current_task; }

TaskStatePtr current_task_ptr() noexcept {
    return detail::tl_current_task ? detail::tl_current_task->shared_from_this() : nullptr;
}

namespace detail {

std::shared_ptr<TaskState> identity_for_new_frame() {
    if (tl_current_task) return tl_current_task->shared_from_this();
    return std::make_shared<TaskState>(QString());
}

void frame_started(TaskState& task) noexcept { task.frames_.fetch_add(1, std::memory_order_relaxed); }
void frame_ended(TaskState& task) noexcept { task.frames_.fetch_sub(1, std::memory_order_relaxed); }

CurrentTaskScope::CurrentTaskScope(TaskStatePtr task) : task_(std::move(task)), previous_(tl_current_task) {
    tl_current_task = task_.get();
}

CurrentTaskScope::~CurrentTaskScope() { tl_current_task = previous_; }

// ------------------------------------------------------------------ Waiter

void Waiter::resume() {
    if (resumed_) return;
    resumed_ = true;
    on_cancel = nullptr;
    auto self = shared_from_this();  // the frame may drop its reference while running
    CurrentTaskScope scope(task);
    handle.resume();
}

void Waiter::resume_later() {
    post([self = shared_from_this()] { self->resume(); });
}

void Waiter::deliver_cancel() {
    if (resumed_ || cancelled) return;
    cancelled = true;
    if (on_cancel) std::exchange(on_cancel, nullptr)();
    if (resume_on_cancel) resume_later();
}

void LeafAwaiter::suspend(std::coroutine_handle<> h, std::function<void()> on_cancel, bool resume_on_cancel) {
    waiter_ = std::make_shared<Waiter>();
    waiter_->handle = h;
    waiter_->task = current_task_ptr();
    waiter_->on_cancel = std::move(on_cancel);
    waiter_->resume_on_cancel = resume_on_cancel;
    if (waiter_->task) {
        waiter_->task->add_waiting(waiter_);
        // A cancel that arrived while the task was running takes effect at this suspension.
        if (waiter_->task->cancel_requested()) {
            auto w = waiter_;
            w->deliver_cancel();
        }
    }
}

bool LeafAwaiter::cancelled_on_resume() {
    if (!waiter_ || !waiter_->task) return false;
    waiter_->task->remove_waiting(waiter_.get());
    if (!waiter_->cancelled) return false;
    waiter_->task->clear_cancel();  // raised here, once
    return true;
}

void LeafAwaiter::finish_uncancelled() {
    if (waiter_ && waiter_->task) waiter_->task->remove_waiting(waiter_.get());
}

void LeafAwaiter::throw_cancelled() { throw TaskCancelled{}; }

}  // namespace detail

// ------------------------------------------------------------------ TaskState

bool TaskState::request_cancel() {
    // A task that is done may have left frames running for it (a Task started
    // and not awaited): the cancel still reaches their waits.
    if (done() && running_frames() == 0) return false;
    cancel_requested_ = true;
    // Copied first: delivering may resume a coroutine that registers new waits.
    std::vector<std::shared_ptr<detail::Waiter>> waits;
    for (const auto& weak : waiting_)
        if (auto w = weak.lock()) waits.push_back(std::move(w));
    for (const auto& w : waits) w->deliver_cancel();
    return true;
}

void TaskState::add_waiting(const std::shared_ptr<detail::Waiter>& w) {
    std::erase_if(waiting_, [](const std::weak_ptr<detail::Waiter>& weak) {
        auto live = weak.lock();
        return !live || live->resumed();
    });
    waiting_.push_back(w);
}

void TaskState::remove_waiting(const detail::Waiter* w) {
    std::erase_if(waiting_, [w](const std::weak_ptr<detail::Waiter>& weak) {
        auto live = weak.lock();
        return !live || live.get() == w;
    });
}

void TaskState::add_done_callback(std::function<void()> fn) {
    if (done()) {
        post(std::move(fn));
        return;
    }
    callbacks_.push_back(std::move(fn));
}

void TaskState::finish(Status status, std::exception_ptr error, std::any result) {
    status_ = status;
    error_ = std::move(error);
    result_ = std::move(result);
    cancel_requested_ = false;
    // What still waits belongs to frames the body left running: a later cancel reaches them.
    std::erase_if(waiting_, [](const std::weak_ptr<detail::Waiter>& weak) {
        auto live = weak.lock();
        return !live || live->resumed();
    });
    auto callbacks = std::move(callbacks_);
    callbacks_.clear();
    for (auto& cb : callbacks) post(std::move(cb));
}

// ------------------------------------------------------------------ awaiting a task

namespace detail {

void TaskAwaiter::await_suspend(std::coroutine_handle<> h) {
    auto awaited = awaited_;
    // A cancel of the waiting task is passed on; the wait ends when the awaited task does.
    suspend(
        h, [awaited] { awaited->request_cancel(); }, /*resume_on_cancel=*/false);
    std::weak_ptr<Waiter> w = waiter_;
    awaited_->add_done_callback([w] {
        if (auto waiter = w.lock()) waiter->resume();
    });
}

void TaskAwaiter::await_resume() {
    // The awaited task's real end comes first: one that finished (its commit
    // happened) or failed is reported as such, and a cancel of the waiting
    // task that reached it stays pending for the waiting task's next wait.
    if (awaited_->status() == TaskState::Status::Cancelled) {
        cancelled_on_resume();  // the same cancel: spent here
        throw_cancelled();
    }
    finish_uncancelled();
    if (awaited_->status() == TaskState::Status::Failed) std::rethrow_exception(awaited_->error());
}

}  // namespace detail

// ------------------------------------------------------------------ gather

namespace {
// Suspends until every task is done; a cancel of the waiter cancels them and
// still waits for their ends.
class AllDoneAwaiter : public detail::LeafAwaiter {
public:
    explicit AllDoneAwaiter(std::vector<TaskHandle> tasks) : tasks_(std::move(tasks)) {}
    bool await_ready() const noexcept {
        for (const auto& t : tasks_)
            if (!t.done()) return false;
        return true;
    }
    void await_suspend(std::coroutine_handle<> h) {
        auto tasks = tasks_;
        suspend(
            h,
            [tasks] {
                for (const auto& t : tasks) t.cancel();
            },
            /*resume_on_cancel=*/false);
        auto remaining = std::make_shared<size_t>(0);
        for (const auto& t : tasks_)
            if (!t.done()) ++*remaining;
        std::weak_ptr<detail::Waiter> w = waiter_;
        for (const auto& t : tasks_) {
            if (t.done()) continue;
            t.add_done_callback([w, remaining] {
                if (--*remaining == 0)
                    if (auto waiter = w.lock()) waiter->resume();
            });
        }
    }
    void await_resume() {
        if (cancelled_on_resume()) throw_cancelled();
    }

private:
    std::vector<TaskHandle> tasks_;
};
}  // namespace

Task<std::vector<Outcome>> when_all_settled(std::vector<TaskHandle> tasks) {
    co_await AllDoneAwaiter(tasks);
    std::vector<Outcome> outcomes;
    outcomes.reserve(tasks.size());
    for (const auto& t : tasks) outcomes.push_back(Outcome{t, t.state()->status(), t.exception()});
    co_return outcomes;
}

}  // namespace async_core
