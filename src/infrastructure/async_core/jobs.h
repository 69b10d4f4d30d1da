#pragma once

// Handing blocking work to other threads and awaiting it on the event loop.
// The job owns what it works on (moved in, result moved back), so a job left
// running by a cancelled awaiter touches nothing of the awaiter's.
//
//   auto job = [data = std::move(data)]() mutable { ...; return result; };
//   auto result = co_await run_on(executor, std::move(job));
//
// Name the callable first: GCC 12 destroys a capturing lambda written inside
// the co_await expression twice.

#include "src/infrastructure/async_core/task.h"

#include <QThreadPool>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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

// What a cancel of the awaiting task does to a job.
enum class OnCancel {
    // The job is withdrawn if it has not started, asked to stop if it has
    // (current_job_withdrawn()), and the awaiter is resumed with TaskCancelled
    // at once; a job that cannot stop runs on and its result is dropped.
    Withdraw,
    // The job runs and the awaiter gets its real outcome (a commit that
    // happened is reported as such); the cancel is raised at its next wait.
    RunToEnd,
};

// Awaitable: runs `fn()` on `executor` when awaited; resumes with its result or error.
template <class F>
auto run_on(Executor& executor, F fn, OnCancel on_cancel = OnCancel::Withdraw);

// Hands `fn()` to `executor` now; co_await the returned future later for its
// result. A cancel interrupts that wait as with OnCancel::Withdraw.
template <class F>
auto submit(Executor& executor, F fn);

namespace detail {
template <class R>
class JobFuture;
}
// A job handed over by submit(), awaited later with `co_await std::move(future)`.
template <class R>
using JobFuture = detail::JobFuture<R>;

// True inside a job whose awaiter withdrew it (a long job may poll it and stop early).
inline bool current_job_withdrawn() noexcept;

}  // namespace async_core

#include "src/infrastructure/async_core/detail/job_awaiter.h"
