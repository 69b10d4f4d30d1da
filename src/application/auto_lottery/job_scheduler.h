#pragma once

// The job scheduler of the timed draw synchronisation, on the GUI thread's
// event loop. Each job has an id, a trigger and an asynchronous function; one
// precise single-shot timer per job is armed for its next fire time as the
// injected wall clock reads it, and re-armed from that clock whenever it
// fires (a timer that woke early, or a clock that was set back, just waits
// on). When a job is due:
//  - fire times missed meanwhile are merged into one run (coalescing);
//  - the run is skipped when it would begin later than the job's misfire
//    grace time after its fire time;
//  - the run is skipped while an earlier run of the same id is still in
//    progress, so the runs of one job never overlap (also across a replace);
//  - otherwise the function runs as a task on the event loop, started at the
//    loop's next turn.
// Jobs added before `start` keep their next fire time and fire once started.

#include "src/application/auto_lottery/trigger.h"
#include "src/infrastructure/async_core/coro.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QTimer;

// No job has the id.
struct JobLookupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A job with the id exists and replacing it was not asked for.
struct ConflictingIdError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// `shutdown` of a scheduler that is not running.
struct SchedulerNotRunningError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// `start` of a scheduler that is already running.
struct SchedulerAlreadyRunningError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class JobScheduler {
public:
    using Clock = std::function<QDateTime()>;
    using JobFunction = std::function<async_core::Task<>()>;

    struct JobInfo {
        QString id;
        QString trigger;  // the trigger's description
        std::optional<QDateTime> next_run_time;
        double misfire_grace_seconds = 1.0;
    };

    // Default lateness tolerance of a job, in seconds.
    static constexpr double kDefaultMisfireGrace = 1.0;

    // `clock` gives the local wall time; empty means the program clock.
    explicit JobScheduler(Clock clock = {});
    ~JobScheduler();
    JobScheduler(const JobScheduler&) = delete;
    JobScheduler& operator=(const JobScheduler&) = delete;

    // The job's first fire time is the trigger's first after now.
    void add_job(const QString& id, JobFunction function, std::shared_ptr<const Trigger> trigger,
                 bool replace_existing = false, double misfire_grace_seconds = kDefaultMisfireGrace);
    // Throws JobLookupError when no job has the id. A run in progress goes on.
    void remove_job(const QString& id);
    std::optional<JobInfo> get_job(const QString& id) const;
    std::vector<JobInfo> get_jobs() const;

    bool running() const { return running_; }
    void start();
    // Stops firing without waiting for runs in progress; the jobs stay.
    void shutdown();

    // Handles every job that is due by the clock now (the timers call it; a
    // test calls it after moving a fake clock).
    void wakeup();
    // The clock was set right (not merely moved on): every job's next fire
    // time still ahead is the trigger's first after now again.
    void clock_moved();

    // Runs of the id in progress (0 or 1).
    int running_instances(const QString& id) const;
    QDateTime now() const;

private:
    struct Job;

    void process(Job& job, const QDateTime& now);
    void arm(Job& job);
    void run(Job& job);
    Job* find(const QString& id);
    const Job* find(const QString& id) const;

    Clock clock_;
    bool running_ = false;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::map<QString, int> instances_;
    // Callbacks that outlive the scheduler (task ends) check this first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
