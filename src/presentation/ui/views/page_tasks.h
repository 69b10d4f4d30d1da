#pragma once

// The coroutines a page starts from its slots: each runs as a task on the GUI
// thread's event loop; a failure that escapes one is logged under the task's
// name, and the page can tell how many are still running (tests wait for 0).
// PageTasks is a member of its page: when the page goes, every task it started
// and that has not ended is cancelled (one not started yet never runs). A task
// already running still resumes once to end, so a page's coroutine awaits
// through alive(): a page gone meanwhile ends the coroutine there, as
// cancelled, before it touches the page. Cleanup that may run after the page
// went (a catch, a scope guard) asks an alive() token taken before the wait.

#include "src/core/logger_manager.h"
#include "src/infrastructure/async_core/task.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class PageTasks {
public:
    // Whether the page owning the tasks is still there; copies may outlive it.
    class Alive {
    public:
        explicit operator bool() const { return !*gone_; }

    private:
        friend class PageTasks;
        explicit Alive(std::shared_ptr<const bool> gone) : gone_(std::move(gone)) {}
        std::shared_ptr<const bool> gone_;
    };

    explicit PageTasks(Logger log) : log_(std::move(log)) {}
    ~PageTasks();
    PageTasks(const PageTasks&) = delete;
    PageTasks& operator=(const PageTasks&) = delete;

    // Starts the task now (up to its first await) or, with `soon`, at the next turn of the event loop.
    async_core::TaskHandle start(std::function<async_core::Task<>()> body, const QString& name, bool soon = false);
    int running() const { return *running_; }

    // Awaits `task`; when the page is gone by the time it answers, the awaiting
    // coroutine is cancelled there instead of touching the page.
    template <class T>
    async_core::Task<T> alive(async_core::Task<T> task) const;
    Alive alive() const { return Alive(gone_); }

    // Page tasks of every page not finished yet, also of pages already gone (tests).
    static int running_total();

private:
    Logger log_;
    std::shared_ptr<int> running_ = std::make_shared<int>(0);
    // Set when the page goes; read by awaits that resume later.
    std::shared_ptr<bool> gone_ = std::make_shared<bool>(false);
    // Tasks not known to have ended; pruned as new ones start.
    std::vector<async_core::TaskHandle> tasks_;
};

namespace page_tasks_detail {
// Holds only the page's alive token: nothing of the page (nor of its
// PageTasks) is read after the wait.
template <class T>
async_core::Task<T> unless_gone(PageTasks::Alive page, async_core::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        co_await task;
        if (!page) throw async_core::TaskCancelled{};
    } else {
        T value = co_await task;
        if (!page) throw async_core::TaskCancelled{};
        co_return value;
    }
}
}  // namespace page_tasks_detail

template <class T>
async_core::Task<T> PageTasks::alive(async_core::Task<T> task) const {
    return page_tasks_detail::unless_gone<T>(alive(), std::move(task));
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
