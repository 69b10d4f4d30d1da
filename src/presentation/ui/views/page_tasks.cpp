#include "src/presentation/ui/views/page_tasks.h"

namespace {
int g_running_total = 0;
}  // namespace

int PageTasks::running_total() { return g_running_total; }

async_core::TaskHandle PageTasks::start(std::function<async_core::Task<>()> body, const QString& name, bool soon) {
    ++*running_;
    ++g_running_total;
    auto run = [body = std::move(body)]() { return body(); };
    async_core::TaskHandle task =
        soon ? async_core::start_soon(std::move(run), name) : async_core::create_task(std::move(run), name);
    // The counter outlives the page: the callback may run after it is gone.
    task.add_done_callback([running = running_, task, log = log_, name] {
        if (task.failed())
            log.error("页面任务异常: " + name + ", " + QString::fromStdString(describe_exception(task.exception())));
        --*running;
        --g_running_total;
    });
    std::erase_if(tasks_, [](const async_core::TaskHandle& t) { return t.done(); });
    tasks_.push_back(task);
    return task;
}

PageTasks::~PageTasks() {
    *gone_ = true;
    // A cancel is delivered at the task's next turn, never from here: nothing
    // resumes inside the page's destructor.
    for (const async_core::TaskHandle& task : tasks_) task.cancel();
}
