/*
 * Runs jobs one at a time, in the order submitted, on a single thread that sleeps on a condition
 * variable while the queue is empty.
 */
#include "src/infrastructure/async_core/jobs.h"

#include <pthread.h>

namespace async_core {

// loop() may run at once, so thread_ must stay the last member declared, after the state it uses.
SerialExecutor::SerialExecutor(std::string name) : thread_([this] { loop(); }) {
    pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialExecutor::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void SerialExecutor::loop() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // An empty queue here means stopping_ is set; jobs still queued at destruction run
            // first.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The lock is released by now, so a job can itself call submit().
        job();
    }
}

}  // namespace async_core
