#pragma once

// The coroutine slots of a page. Invoking one starts its coroutine as a task
// at the next turn of the event loop (so a slot called while a signal is
// still being emitted runs after it) and returns at once. The page counts
// the tasks that have not finished (tests wait for them) and logs a failure
// that escapes one. A coroutine awaiting a service through `while_alive`
// ends quietly at that await when its page has gone meanwhile.

#include "src/core/logger_manager.h"
#include "src/infrastructure/async_core/task.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <functional>
#include <memory>

class PageTasks {
public:
    explicit PageTasks(Logger log);

    async_core::TaskHandle start(std::function<async_core::Task<>()> body, const QString& name);
    int running() const { return *running_; }
    // Page tasks of every page not finished yet, also of pages already gone (tests).
    static int running_total();

private:
    Logger log_;
    std::shared_ptr<int> running_ = std::make_shared<int>(0);
};

// Awaits `task`; when `page` is gone by the time it answers, the awaiting
// coroutine is cancelled there instead of touching the page.
template <class T>
async_core::Task<T> while_alive(QPointer<QObject> page, async_core::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        co_await task;
        if (!page) throw async_core::TaskCancelled{};
    } else {
        T value = co_await task;
        if (!page) throw async_core::TaskCancelled{};
        co_return value;
    }
}

// Runs `fn` when it goes out of scope (the "finally" of a handler).
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F fn) : fn_(std::move(fn)) {}
    ~ScopeExit() { fn_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F fn_;
};
