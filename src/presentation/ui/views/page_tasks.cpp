#include "src/presentation/ui/views/page_tasks.h"

namespace {
int g_running_total = 0;
}  // namespace

int PageTasks::running_total() { return g_running_total; }

PageTasks::PageTasks(Logger log) : log_(std::move(log)) {}

async_core::TaskHandle PageTasks::start(std::function<async_core::Task<>()> body, const QString& name) {
    ++*running_;
    ++g_running_total;
    auto run = [body = std::move(body)]() { return body(); };
    async_core::TaskHandle task = async_core::start_soon(std::move(run), name);
    task.add_done_callback([running = running_, task, name, log = log_] {
        if (task.failed())
            log.error("页面任务异常: " + name.toStdString() + ", " + describe_exception(task.exception()));
        --*running;
        --g_running_total;
    });
    return task;
}
