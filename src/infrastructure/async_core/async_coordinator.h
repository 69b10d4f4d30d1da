/*
 * Gives callers a single object for launching coroutines and off-loading blocking work. Tasks are
 * started, looked up and cancelled through task_manager, while run_in_thread hands a callable to
 * thread_pool and resumes its awaiter with the result. Call start() to start the pool, and await
 * shutdown() to know that both halves have been wound down.
 */
#pragma once

// 异步协调器: one front over the task manager and the worker-thread pool.
// Blocking, processor-heavy functions go to the pool through run_in_thread.

#include "src/infrastructure/async_core/task_manager.h"
#include "src/infrastructure/async_core/thread_pool_manager.h"

class AsyncCoordinator {
public:
    explicit AsyncCoordinator(int max_workers = 4);

    void start();
    async_core::Task<> shutdown();

    // 在线程池中运行CPU密集型任务
    template <class F>
    async_core::Task<std::invoke_result_t<F&>> run_in_thread(F fn) {
        co_return co_await thread_pool.run(std::move(fn));
    }

    template <class F>
    async_core::TaskHandle create_task(F fn, std::optional<QString> name = std::nullopt) {
        return task_manager.create_task(std::move(fn), std::move(name));
    }
    std::optional<async_core::TaskHandle> get_task(const QString& name) const { return task_manager.get_task(name); }
    bool cancel_task(const QString& name) { return task_manager.cancel_task(name); }
    OrderedMap<QString, async_core::TaskHandle> get_running_tasks() const { return task_manager.get_running_tasks(); }
    int get_task_count() const { return task_manager.get_task_count(); }

    // Members are destroyed in reverse order, so the pool goes before the task manager.
    TaskManager task_manager;
    ThreadPoolManager thread_pool;
};
