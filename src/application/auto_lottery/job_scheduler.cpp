/*
 * Runs jobs at the times their triggers name, using one single-shot timer per job. add_job() works
 * out the next run and arm() sets the timer; a timeout leads to process(), which starts a due job
 * through run(), finds the following time and arms again. Jobs may be added before start(), but
 * their timers stay idle until then. The count of unfinished runs is kept by job id outside the
 * jobs, so that removing or replacing a job does not lose it. The timers need a running Qt event
 * loop.
 */
#include "src/application/auto_lottery/job_scheduler.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/clock.h"
#include "src/infrastructure/async_core/task.h"

#include <QTimer>

#include <algorithm>

namespace {
const Logger kLog = get_logger("src.application.auto_lottery.job_scheduler");

// A timer never sleeps longer than this before it reads the clock again, so a
// wall clock set forward is noticed in time.
constexpr qint64 kMaxWaitMs = 10'000;

QString shown(const QDateTime& t) { return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")); }
}  // namespace

// Jobs are held through unique_ptr, so the pointer captured by the timer's handler stays valid
// when the list grows.
struct JobScheduler::Job {
    QString id;
    JobFunction function;
    std::shared_ptr<const Trigger> trigger;
    double misfire_grace_seconds = kDefaultMisfireGrace;
    // Empty when the trigger has no further time; the job then stays listed with its timer
    // stopped.
    std::optional<QDateTime> next_run_time;
    std::unique_ptr<QTimer> timer;
};

JobScheduler::JobScheduler(Clock clock) : clock_(std::move(clock)) {}

JobScheduler::~JobScheduler() { *alive_ = false; }

// A clock passed to the constructor replaces the application clock for every time decision here.
QDateTime JobScheduler::now() const { return clock_ ? clock_() : app_clock::now(); }

JobScheduler::Job* JobScheduler::find(const QString& id) {
    for (auto& job : jobs_)
        if (job->id == id) return job.get();
    return nullptr;
}

const JobScheduler::Job* JobScheduler::find(const QString& id) const {
    for (const auto& job : jobs_)
        if (job->id == id) return job.get();
    return nullptr;
}

void JobScheduler::add_job(const QString& id, JobFunction function, std::shared_ptr<const Trigger> trigger,
                           bool replace_existing, double misfire_grace_seconds) {
    if (!trigger) throw std::invalid_argument("job without a trigger");
    auto job = std::make_unique<Job>();
    job->id = id;
    job->function = std::move(function);
    job->trigger = std::move(trigger);
    job->misfire_grace_seconds = misfire_grace_seconds;
    job->next_run_time = job->trigger->next_fire_time_after(now());
    job->timer = std::make_unique<QTimer>();
    job->timer->setSingleShot(true);
    job->timer->setTimerType(Qt::PreciseTimer);
    Job* raw = job.get();
    // The timer belongs to the job: it can only fire while the job exists.
    QObject::connect(job->timer.get(), &QTimer::timeout, job->timer.get(), [this, raw] { process(*raw, now()); });

    // The search comes before any change to the list, so a refused duplicate leaves the existing
    // job and its timer as they were. A replacement takes over the same position and destroys the
    // old job together with its timer.
    const auto existing = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j->id == id; });
    if (existing != jobs_.end()) {
        if (!replace_existing) throw ConflictingIdError(("任务ID已存在: " + id).toStdString());
        *existing = std::move(job);
    } else {
        jobs_.push_back(std::move(job));
    }
    kLog.debug("添加任务: " + id + ", 触发器: " + raw->trigger->describe() +
               ", 下次运行: " + (raw->next_run_time ? shown(*raw->next_run_time) : QStringLiteral("None")));
    arm(*raw);
}

void JobScheduler::remove_job(const QString& id) {
    const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j->id == id; });
    if (it == jobs_.end()) throw JobLookupError(("没有ID为 " + id + " 的任务").toStdString());
    // Erasing the job destroys its timer, so no further run starts. One in progress continues,
    // because run() gave it its own copy of the function.
    jobs_.erase(it);
    kLog.debug("移除任务: " + id);
}

std::optional<JobScheduler::JobInfo> JobScheduler::get_job(const QString& id) const {
    const Job* job = find(id);
    if (!job) return std::nullopt;
    return JobInfo{job->id, job->trigger->describe(), job->next_run_time, job->misfire_grace_seconds};
}

std::vector<JobScheduler::JobInfo> JobScheduler::get_jobs() const {
    std::vector<JobInfo> out;
    for (const auto& job : jobs_)
        out.push_back(JobInfo{job->id, job->trigger->describe(), job->next_run_time, job->misfire_grace_seconds});
    return out;
}

int JobScheduler::running_instances(const QString& id) const {
    const auto it = instances_.find(id);
    return it == instances_.end() ? 0 : it->second;
}

void JobScheduler::start() {
    if (running_) throw SchedulerAlreadyRunningError("调度器已在运行");
    running_ = true;
    for (auto& job : jobs_) arm(*job);
}

// Stops the timers only: jobs keep their next run times for a later start(), and runs in progress
// are not cancelled.
void JobScheduler::shutdown() {
    if (!running_) throw SchedulerNotRunningError("调度器未运行");
    running_ = false;
    for (auto& job : jobs_) job->timer->stop();
}

// Handles due jobs at once instead of waiting for their timers, and sets the timers of the others
// anew.
void JobScheduler::wakeup() {
    if (!running_) return;
    const QDateTime t = now();
    // A job's run may add or remove jobs only at a later turn (runs start posted), so this walk is stable.
    for (auto& job : jobs_) process(*job, t);
}

// For a job every ten minutes that is next due at 12:00, setting the clock back from 11:55 to
// 11:31 moves the run to 11:40. Setting it forward to 12:03 keeps 12:00, and arm() then uses a
// wait of zero.
void JobScheduler::clock_moved() {
    const QDateTime t = now();
    for (auto& job : jobs_) {
        // A fire time the clock passed is still due; one ahead is found again (a clock set back has an earlier one).
        if (!job->next_run_time || *job->next_run_time > t) job->next_run_time = job->trigger->next_fire_time_after(t);
        arm(*job);
    }
}

void JobScheduler::arm(Job& job) {
    if (!running_ || !job.next_run_time) {
        job.timer->stop();
        return;
    }
    // An overdue job waits 0 ms. One due in 35 seconds wakes after about 10, 20 and 30 seconds,
    // where process() finds it early and only arms it again.
    const qint64 wait = std::clamp<qint64>(now().msecsTo(*job.next_run_time), 0, kMaxWaitMs);
    job.timer->start(static_cast<int>(wait));
}

// The parameter hides the method now(), so the due time, the next run and the lateness are all
// measured against one instant.
void JobScheduler::process(Job& job, const QDateTime& now) {
    if (!running_) return;
    if (!job.next_run_time || *job.next_run_time > now) {
        arm(job);
        return;
    }
    // Every fire time up to now is merged into the latest one.
    const QDateTime due = job.trigger->last_fire_time_until(*job.next_run_time, now);
    // Set before the outcome is decided, so a skipped run moves on as well. With a 60-second
    // interval due at 12:00:00 and handled at 12:03:10, `due` is 12:03:00, the next run is
    // 12:04:00 and the lateness is 10 seconds.
    job.next_run_time = job.trigger->next_fire_time_after(now);

    const double late = static_cast<double>(due.msecsTo(now)) / 1000.0;
    // Lateness equal to the grace period still runs.
    if (late > job.misfire_grace_seconds) {
        kLog.warning("任务 " + job.id + " 错过运行时间 " + shown(due) + "，迟到 " + QString::number(late, 'f', 3) +
                     " 秒，超过容差 " + QString::number(job.misfire_grace_seconds) + " 秒，跳过本次运行");
    } else if (running_instances(job.id) > 0) {
        kLog.warning("任务 " + job.id + " 的上一次运行尚未结束，跳过 " + shown(due) + " 的运行");
    } else {
        kLog.debug("运行任务: " + job.id + ", 计划时间: " + shown(due));
        run(job);
    }
    arm(job);
}

void JobScheduler::run(Job& job) {
    // The id and the function are copied because the job may be removed or replaced before the run
    // ends.
    const QString id = job.id;
    // Counted before the task starts, so another pass through process() already sees this run as
    // unfinished.
    ++instances_[id];
    JobFunction function = job.function;
    auto body = [function]() { return function(); };
    const async_core::TaskHandle task = async_core::start_soon(std::move(body), id);
    // The callback may come after the scheduler is gone. It can still log a failure from its own
    // captures, but must return before it touches instances_.
    std::weak_ptr<bool> alive = alive_;
    task.add_done_callback([this, alive, id, task] {
        if (task.failed())
            kLog.error("任务 " + id + " 运行失败: " + QString::fromStdString(describe_exception(task.exception())));
        if (alive.expired()) return;
        // An id is dropped when its count reaches zero, so the map holds only jobs with unfinished
        // runs.
        if (auto it = instances_.find(id); it != instances_.end() && --it->second <= 0) instances_.erase(it);
    });
}
