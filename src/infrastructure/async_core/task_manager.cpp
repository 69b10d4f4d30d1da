/*
 * Keeps handles on started tasks in two groups: named ones in a map, unnamed ones in a list that
 * they leave through a done callback. A background task that ends with frames still running moves
 * to left_running_, where a later cancel can reach that work. cancel_all() cancels all three
 * groups, waits for the tasks in the map and the list to end, then empties both.
 */
#include "src/infrastructure/async_core/task_manager.h"

#include <algorithm>

namespace {
const Logger kLog = get_logger("src.infrastructure.async_core.task_manager");
}

TaskManager::TaskManager() { kLog.info("任务管理器初始化"); }

void TaskManager::track(const async_core::TaskHandle& task, const std::optional<QString>& name) {
    if (name && !name->isEmpty()) {
        tasks_.insert_or_assign(*name, task);
        kLog.debug("创建命名任务: " + *name);
        return;
    }
    background_tasks_.push_back(task);
    std::erase_if(left_running_, [](const async_core::TaskHandle& t) { return t.state()->running_frames() == 0; });
    // Held weakly because the callback is stored in the task's own state: a strong pointer there
    // would let an unfinished state keep itself alive.
    std::weak_ptr<async_core::TaskState> weak = task.state();
    std::weak_ptr<TaskManager*> manager = alive_;
    task.add_done_callback([manager, weak] {
        const auto self = manager.lock();
        if (!self) return;
        auto st = weak.lock();
        std::erase_if((*self)->background_tasks_, [&](const async_core::TaskHandle& t) { return t.state() == st; });
        if (st && st->running_frames() > 0) (*self)->left_running_.push_back(async_core::TaskHandle(st));
    });
    kLog.debug("创建后台任务");
}

std::optional<async_core::TaskHandle> TaskManager::get_task(const QString& name) const {
    if (const auto* t = tasks_.find(name)) return *t;
    return std::nullopt;
}

bool TaskManager::cancel_task(const QString& name) {
    const auto* t = tasks_.find(name);
    if (!t || t->done()) return false;
    // This only requests the cancel; the task may still be running when true is returned.
    t->cancel();
    kLog.info("取消任务: " + name);
    return true;
}

// Must not be awaited by a task tracked here, which would then wait for its own end.
async_core::Task<> TaskManager::cancel_all() {
    auto named = tasks_;
    for (const auto& [name, task] : named) {
        if (!task.done()) {
            task.cancel();
            kLog.debug("取消命名任务: " + name);
        }
    }
    auto background = background_tasks_;
    for (const auto& task : background)
        if (!task.done()) task.cancel();
    // Work that done tasks left running is cancelled too; it is not awaited.
    for (const auto& [name, task] : named)
        if (task.done()) task.cancel();
    for (const auto& task : std::exchange(left_running_, {})) task.cancel();

    std::vector<async_core::TaskHandle> all;
    for (const auto& [name, task] : named) all.push_back(task);
    for (const auto& task : background_tasks_) all.push_back(task);
    if (!all.empty()) co_await async_core::when_all_settled(all);  // outcomes dropped

    tasks_.clear();
    background_tasks_.clear();
    kLog.info("所有任务已取消");
}

OrderedMap<QString, async_core::TaskHandle> TaskManager::get_running_tasks() const {
    OrderedMap<QString, async_core::TaskHandle> running;
    for (const auto& [name, task] : tasks_)
        if (!task.done()) running.insert_or_assign(name, task);
    return running;
}

// Named tasks that are done still count until cancel_all() clears them or their name is reused.
int TaskManager::get_task_count() const { return static_cast<int>(tasks_.size() + background_tasks_.size()); }
