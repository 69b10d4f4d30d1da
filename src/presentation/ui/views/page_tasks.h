#pragma once

// The coroutines a page starts from its slots: each runs as a task on the GUI
// thread's event loop; a failure that escapes one is logged under the task's
// name, and the page can tell how many are still running (tests wait for 0).
// A page's coroutine checks a QPointer to its page after every await: the
// page may be gone by then.

#include "src/core/logger_manager.h"
#include "src/infrastructure/async_core/task.h"

#include <QString>

#include <functional>
#include <memory>

class PageTasks {
public:
    explicit PageTasks(Logger log) : log_(std::move(log)) {}

    // Starts the task now (up to its first await) or, with `soon`, at the next turn of the event loop.
    async_core::TaskHandle start(std::function<async_core::Task<>()> body, const QString& name, bool soon = false);
    int running() const { return *running_; }

private:
    Logger log_;
    std::shared_ptr<int> running_ = std::make_shared<int>(0);
};
