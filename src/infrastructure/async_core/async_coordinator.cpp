/*
 * Brings the worker pool up and, at shutdown, ends the tasks before the pool.
 */
#include "src/infrastructure/async_core/async_coordinator.h"

namespace {
const Logger kLog = get_logger("src.infrastructure.async_core.async_coordinator");
}

AsyncCoordinator::AsyncCoordinator(int max_workers) : thread_pool(max_workers) { kLog.info("异步协调器初始化完成"); }

void AsyncCoordinator::start() {
    thread_pool.start();
    kLog.info("异步协调器已启动");
}

async_core::Task<> AsyncCoordinator::shutdown() {
    kLog.info("正在关闭异步协调器...");
    // Awaited before the pool stops: the next call blocks this thread, so no coroutine on it could
    // advance meanwhile.
    co_await task_manager.cancel_all();
    thread_pool.shutdown(true);  // blocks until every job handed over has finished
    kLog.info("异步协调器已关闭");
}
