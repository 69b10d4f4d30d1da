#pragma once

// The shared state of one job and the awaiters behind run_on and submit.

#include "src/infrastructure/async_core/jobs.h"

#include <atomic>
#include <optional>
#include <type_traits>

namespace async_core::detail {

// The withdrawn flag of the job running on this thread (nullptr outside a job).
inline thread_local const std::atomic<bool>* tl_job_withdrawn = nullptr;

template <class R>
struct JobState {
    using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
    std::atomic<bool> withdrawn{false};
    std::optional<Value> value;
    std::exception_ptr error;
    // Touched on the event loop only.
    bool finished = false;
    std::shared_ptr<Waiter> waiter;
};

// Queues the job; its end is reported back on the event loop.
template <class R, class F>
void start_job(Executor& executor, const std::shared_ptr<JobState<R>>& st, F fn) {
    // std::function needs a copyable callable: move-only state stays behind a shared pointer,
    // which dies with the job on its thread.
    auto holder = std::make_shared<F>(std::move(fn));
    executor.submit([st, holder = std::move(holder)]() mutable {
        if (!st->withdrawn.load()) {
            const std::atomic<bool>* previous = std::exchange(tl_job_withdrawn, &st->withdrawn);
            try {
                if constexpr (std::is_void_v<R>) {
                    (*holder)();
                    st->value = true;
                } else {
                    st->value.emplace((*holder)());
                }
            } catch (...) {
                st->error = std::current_exception();  // re-raised on the event loop
            }
            tl_job_withdrawn = previous;
        }
        holder.reset();  // what the job owned goes here, on its own thread
        post([st] {
            st->finished = true;
            if (st->waiter) st->waiter->resume();
        });
    });
}

template <class R>
class JobAwaiterBase : public LeafAwaiter {
protected:
    void wait_for(std::coroutine_handle<> h, OnCancel on_cancel) {
        on_cancel_ = on_cancel;
        auto st = state_;
        if (on_cancel == OnCancel::Withdraw)
            suspend(h, [st] { st->withdrawn = true; });
        else
            suspend(h, nullptr, /*resume_on_cancel=*/false);
        state_->waiter = waiter_;
    }
    R result() {
        if (on_cancel_ == OnCancel::RunToEnd)
            this->finish_uncancelled();
        else if (this->cancelled_on_resume())
            this->throw_cancelled();
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<R>) return std::move(*state_->value);
    }

    std::shared_ptr<JobState<R>> state_ = std::make_shared<JobState<R>>();
    OnCancel on_cancel_ = OnCancel::Withdraw;
};

template <class R, class F>
class JobAwaiter : public JobAwaiterBase<R> {
public:
    JobAwaiter(Executor& executor, F fn, OnCancel on_cancel)
        : executor_(executor), fn_(std::move(fn)), on_cancel_choice_(on_cancel) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        // Registered first: a cancel already pending withdraws the job before it is queued.
        this->wait_for(h, on_cancel_choice_);
        start_job<R>(executor_, this->state_, std::move(fn_));
    }
    R await_resume() { return this->result(); }

private:
    Executor& executor_;
    F fn_;
    OnCancel on_cancel_choice_;
};

// A job already handed over; awaiting it waits for (or takes) its result.
template <class R>
class JobFuture {
public:
    explicit JobFuture(std::shared_ptr<JobState<R>> st) : state_(std::move(st)) {}
    JobFuture(JobFuture&&) noexcept = default;
    JobFuture& operator=(JobFuture&&) noexcept = default;
    // Dropped unawaited: the job is withdrawn if it has not started.
    ~JobFuture() {
        if (state_ && !state_->finished) state_->withdrawn = true;
    }

    class Awaiter : public JobAwaiterBase<R> {
    public:
        explicit Awaiter(std::shared_ptr<JobState<R>> st) { this->state_ = std::move(st); }
        bool await_ready() const noexcept { return this->state_->finished; }
        void await_suspend(std::coroutine_handle<> h) { this->wait_for(h, OnCancel::Withdraw); }
        // Finished before the wait, it was never registered: result() takes it as is.
        R await_resume() { return this->result(); }
    };
    Awaiter operator co_await() && { return Awaiter(std::exchange(state_, nullptr)); }

private:
    std::shared_ptr<JobState<R>> state_;
};

}  // namespace async_core::detail

namespace async_core {

template <class F>
auto run_on(Executor& executor, F fn, OnCancel on_cancel) {
    using R = std::invoke_result_t<F&>;
    return detail::JobAwaiter<R, F>(executor, std::move(fn), on_cancel);
}

template <class F>
auto submit(Executor& executor, F fn) {
    using R = std::invoke_result_t<F&>;
    auto st = std::make_shared<detail::JobState<R>>();
    detail::start_job<R>(executor, st, std::move(fn));
    return detail::JobFuture<R>(st);
}

inline bool current_job_withdrawn() noexcept {
    return detail::tl_job_withdrawn && detail::tl_job_withdrawn->load(std::memory_order_relaxed);
}

}  // namespace async_core
