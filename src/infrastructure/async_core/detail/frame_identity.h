#pragma once

// The identity of the task a coroutine frame works for, carried by the frame
// itself: taken when the frame is created and made current again every time
// the frame resumes, whatever it awaited. Leaf awaitables (sleep, locks, jobs)
// read the current task when they suspend, so they always find their task.
//
// The thread-local "current task" is only a window onto the frame that is
// running: a frame sets it when it resumes and gives the previous value back
// when it suspends, so resumptions nest like calls.

#include <coroutine>
#include <memory>
#include <type_traits>
#include <utility>

namespace QCoro::detail {
template <typename T>
struct awaiter_type;  // QCoro's awaiters of Qt types (QNetworkReply*, QFuture, QTimer ...)
}  // namespace QCoro::detail

namespace async_core {

class TaskState;

namespace detail {

inline thread_local TaskState* tl_current_task = nullptr;

// The current task, or (outside any task) a new task of its own for a frame
// started there, so that every frame has an identity.
std::shared_ptr<TaskState> identity_for_new_frame();
// Counts the frames working for a task: a task that is done may have left some
// running (a Task started and not awaited), and its cancel still reaches them.
void frame_started(TaskState& task) noexcept;
void frame_ended(TaskState& task) noexcept;

// The awaiter that `co_await a` uses, the way the language finds it.
template <class A>
decltype(auto) get_awaiter(A&& a) {
    if constexpr (requires { std::forward<A>(a).operator co_await(); })
        return std::forward<A>(a).operator co_await();
    else if constexpr (requires { operator co_await(std::forward<A>(a)); })
        return operator co_await(std::forward<A>(a));
    else if constexpr (requires { typename QCoro::detail::awaiter_type<std::remove_cvref_t<A>>::type; })
        return typename QCoro::detail::awaiter_type<std::remove_cvref_t<A>>::type{a};
    else
        return std::forward<A>(a);  // an awaiter itself: borrowed for the await
}

class FrameIdentity;

// Base of awaiters that refer to something the awaiting frame owns (a stream,
// a task object, a mutex): cancellable() cannot own them.
struct BorrowsItsSource {};

// Wraps the awaiter of one co_await: the frame's task stays current while the
// awaiter suspends (so it registers with that task), the previous task is
// current again once the frame has suspended, and the frame's task is current
// again when it resumes.
template <class Awaiter>  // an awaiter object (owned) or a reference to one (borrowed)
class BoundAwaiter {
public:
    template <class Make>
    BoundAwaiter(FrameIdentity& frame, Make&& make) : frame_(frame), awaiter_(std::forward<Make>(make)()) {}

    bool await_ready() { return awaiter_.await_ready(); }

    template <class P>
    auto await_suspend(std::coroutine_handle<P> h);

    decltype(auto) await_resume();

private:
    FrameIdentity& frame_;
    Awaiter awaiter_;
    bool left_ = false;
};

// Base of our promise types.
class FrameIdentity {
public:
    FrameIdentity() : task_(identity_for_new_frame()) { frame_started(*task_); }
    ~FrameIdentity() { frame_ended(*task_); }
    FrameIdentity(const FrameIdentity&) = delete;
    FrameIdentity& operator=(const FrameIdentity&) = delete;

    TaskState* task() const noexcept { return task_.get(); }
    // From now on the frame works for the current task (a stream, for the task
    // consuming it); outside any task it keeps its identity.
    void work_for_current_task() {
        if (!tl_current_task || tl_current_task == task_.get()) return;
        frame_ended(*task_);
        task_ = identity_for_new_frame();
        frame_started(*task_);
    }
    // The frame's owner let go of it while it was inside one of its own awaits:
    // it destroys itself at its next suspension instead.
    void abandon() noexcept { abandoned_ = true; }
    bool abandoned() const noexcept { return abandoned_; }
    // On every resumption of the frame.
    void enter() noexcept {
        outer_ = tl_current_task;
        tl_current_task = task_.get();
    }
    // On every suspension of the frame (and at its end).
    void leave() noexcept { tl_current_task = outer_; }
    TaskState* outer() const noexcept { return outer_; }

    template <class A>
    auto await_transform(A&& a) {
        using Awaiter = decltype(get_awaiter(std::forward<A>(a)));
        return BoundAwaiter<Awaiter>(*this, [&]() -> decltype(auto) { return get_awaiter(std::forward<A>(a)); });
    }

private:
    std::shared_ptr<TaskState> task_;
    TaskState* outer_ = nullptr;
    bool abandoned_ = false;
};

template <class Awaiter>
template <class P>
auto BoundAwaiter<Awaiter>::await_suspend(std::coroutine_handle<P> h) {
    // Read before handing over: the awaiter may resume (even end) the frame
    // before it returns, so nothing of the frame is touched afterwards.
    TaskState* const outer = frame_.outer();
    left_ = true;
    using R = decltype(awaiter_.await_suspend(h));
    if (frame_.abandoned()) {
        // Nobody waits for this frame any more: it ends here, before the
        // awaiter learns of it, so nothing can resume it later.
        tl_current_task = outer;
        h.destroy();
        if constexpr (std::is_void_v<R>)
            return;
        else if constexpr (std::is_same_v<R, bool>)
            return true;
        else
            return std::coroutine_handle<>(std::noop_coroutine());
    }
    if constexpr (std::is_void_v<R>) {
        awaiter_.await_suspend(h);
        tl_current_task = outer;
    } else if constexpr (std::is_same_v<R, bool>) {
        const bool suspended = awaiter_.await_suspend(h);
        if (suspended)
            tl_current_task = outer;
        else
            left_ = false;  // resumes at once, never left
        return suspended;
    } else {
        std::coroutine_handle<> next = awaiter_.await_suspend(h);
        tl_current_task = outer;
        return next;
    }
}

template <class Awaiter>
decltype(auto) BoundAwaiter<Awaiter>::await_resume() {
    if (left_) frame_.enter();
    return awaiter_.await_resume();
}

}  // namespace detail
}  // namespace async_core
