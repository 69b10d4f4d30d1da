#pragma once

// Handing blocking work to other threads and awaiting it on the event loop.
// The job owns what it works on (moved in, result moved back): a cancelled
// awaiter leaves a started job running to its end and drops its result; a job
// not yet started is skipped.

#include "src/infrastructure/async_core/task.h"

#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>

namespace async_core {

// Somewhere jobs run: a thread pool, or one dedicated thread.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void submit(std::function<void()> job) = 0;
};

class ThreadPoolExecutor final : public Executor {
public:
    explicit ThreadPoolExecutor(QThreadPool* pool) : pool_(pool) {}
    void submit(std::function<void()> job) override { pool_->start(std::move(job)); }

private:
    QThreadPool* pool_;
};

// One worker thread running its jobs in order (a database connection's thread).
class SerialExecutor final : public Executor {
public:
    explicit SerialExecutor(std::string name = "serial");
    ~SerialExecutor() override;  // finishes the queued jobs, then joins
    void submit(std::function<void()> job) override;
    bool on_worker_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void loop();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

template <class R>
class JobAwaiter : public LeafAwaiter {
public:
    using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
    struct State {
        std::atomic<bool> withdrawn{false};
        std::optional<Value> value;
        std::exception_ptr error;
        std::shared_ptr<Waiter> waiter;
    };

    JobAwaiter(Executor& executor, std::function<R()> fn, bool withdrawable)
        : executor_(executor), fn_(std::move(fn)), withdrawable_(withdrawable) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        auto st = state_;
        if (withdrawable_) suspend(h, [st] { st->withdrawn = true; });
        else suspend(h, nullptr);
        st->waiter = waiter_;
        executor_.submit([st, fn = std::move(fn_)]() mutable {
            if (!st->withdrawn.load()) {
                try {
                    if constexpr (std::is_void_v<R>) {
                        fn();
                        st->value = true;
                    } else {
                        st->value.emplace(fn());
                    }
                } catch (...) {
                    st->error = std::current_exception();  // re-raised on the event loop
                }
            }
            post([st] { st->waiter->resume(); });
        });
    }
    R await_resume() {
        if (cancelled_on_resume()) throw_cancelled();
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<R>) return std::move(*state_->value);
    }

private:
    Executor& executor_;
    std::function<R()> fn_;
    bool withdrawable_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// auto job = [data = std::move(data)]() mutable { ...; return result; };
// auto result = co_await run_on(executor, std::move(job));
// Name the callable first: GCC 12 destroys a capturing lambda written inside
// the co_await expression twice.
// A job that must run once handed over (a COMMIT, say) passes withdrawable = false.
template <class F>
auto run_on(Executor& executor, F fn, bool withdrawable = true) {
    using R = std::invoke_result_t<F&>;
    // std::function needs a copyable callable: keep move-only state behind a shared pointer.
    auto holder = std::make_shared<F>(std::move(fn));
    return JobAwaiter<R>(executor, [holder]() -> R { return (*holder)(); }, withdrawable);
}

}  // namespace async_core
