#pragma once

// 任务管理器: keeps the tasks started through it, so they can be found and
// cancelled by name and all cancelled together at shut-down.

#include "src/core/logger_manager.h"
#include "src/core/utils/ordered_map.h"
#include "src/infrastructure/async_core/task.h"

#include <memory>
#include <optional>

class TaskManager {
public:
    TaskManager();
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    // A task without a name (or with an empty one) is a background task.
    // As with asyncio, the task starts at the next turn of the event loop.
    template <class F>
    async_core::TaskHandle create_task(F fn, std::optional<QString> name = std::nullopt);

    std::optional<async_core::TaskHandle> get_task(const QString& name) const;
    bool cancel_task(const QString& name);
    async_core::Task<> cancel_all();
    OrderedMap<QString, async_core::TaskHandle> get_running_tasks() const;
    int get_task_count() const;

private:
    void track(const async_core::TaskHandle& task, const std::optional<QString>& name);

    OrderedMap<QString, async_core::TaskHandle> tasks_;
    std::vector<async_core::TaskHandle> background_tasks_;
    // Background tasks that are done but left work running for them (a Task
    // started and not awaited): cancel_all still cancels that work.
    std::vector<async_core::TaskHandle> left_running_;
    // Done callbacks run later on the loop: they reach the manager only while this lives.
    std::shared_ptr<TaskManager*> alive_ = std::make_shared<TaskManager*>(this);
};

template <class F>
async_core::TaskHandle TaskManager::create_task(F fn, std::optional<QString> name) {
    auto task = async_core::start_soon(std::move(fn), name.value_or(QString()));
    track(task, name);
    return task;
}
