#pragma once

// 线程池管理器: the worker threads on which CPU-heavy functions run off the
// GUI thread; their results come back to the awaiting coroutine on it.

#include "src/core/logger_manager.h"
#include "src/infrastructure/async_core/jobs.h"

#include <QThreadPool>

#include <memory>
#include <stdexcept>

class ThreadPoolManager {
public:
    explicit ThreadPoolManager(int max_workers = 4);
    ~ThreadPoolManager();
    ThreadPoolManager(const ThreadPoolManager&) = delete;
    ThreadPoolManager& operator=(const ThreadPoolManager&) = delete;

    int max_workers() const { return max_workers_; }
    bool running() const { return executor_ != nullptr; }

    // Creates the pool unless one exists; throws std::invalid_argument for max_workers < 1.
    void start();
    // Blocks until every job handed over has finished when `wait` is true.
    void shutdown(bool wait = true);

    // Runs `fn()` on a worker thread and resumes the caller on the event loop
    // with its result; a failure is logged once and raised unchanged.
    template <class F>
    async_core::Task<std::invoke_result_t<F&>> run(F fn);

private:
    static void log_job_failure(const std::exception& e);

    int max_workers_;
    std::unique_ptr<QThreadPool> pool_;
    std::unique_ptr<async_core::ThreadPoolExecutor> executor_;
};

template <class F>
async_core::Task<std::invoke_result_t<F&>> ThreadPoolManager::run(F fn) {
    if (!executor_) start();
    try {
        co_return co_await async_core::run_on(*executor_, std::move(fn));
    } catch (const std::exception& e) {
        log_job_failure(e);
        throw;
    }
}
