/*
 * Owns a thread pool and the executor that feeds it, both created by start() and dropped by
 * shutdown(), after which start() can build a new pair.
 */
#include "src/infrastructure/async_core/thread_pool_manager.h"

#include <thread>

namespace {
const Logger kLog = get_logger("src.infrastructure.async_core.thread_pool_manager");
}

ThreadPoolManager::ThreadPoolManager(int max_workers) : max_workers_(max_workers) {
    kLog.info("线程池管理器初始化，最大工作线程数: " + std::to_string(max_workers));
}

ThreadPoolManager::~ThreadPoolManager() {
    // Jobs still own their data: let them finish before the pool goes.
    executor_.reset();
    if (pool_) pool_->waitForDone();
}

void ThreadPoolManager::start() {
    if (pool_) return;
    // Checked before pool_ is set, so a refused start leaves the manager stopped; the constructor
    // accepts any value.
    if (max_workers_ < 1) throw std::invalid_argument("max_workers must be greater than 0");
    pool_ = std::make_unique<QThreadPool>();
    pool_->setMaxThreadCount(max_workers_);
    pool_->setObjectName("ThreadPoolManager");
    executor_ = std::make_unique<async_core::ThreadPoolExecutor>(pool_.get());
    kLog.info("线程池已启动");
}

void ThreadPoolManager::shutdown(bool wait) {
    if (!pool_) return;
    // The executor keeps a raw pointer to the pool, so it goes first; running() is false from here
    // on.
    executor_.reset();
    if (wait) {
        pool_->waitForDone();
        pool_.reset();
    } else {
        // The old pool's threads end by themselves once its queue is empty.
        std::thread([pool = pool_.release()] { delete pool; }).detach();
    }
    kLog.info("线程池已关闭");
}

void ThreadPoolManager::log_job_failure(const std::exception& e) {
    kLog.error("线程池执行任务失败: " + std::string(e.what()), true);
}
