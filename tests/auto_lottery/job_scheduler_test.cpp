// The job scheduler on a fake wall clock: merged fire times, lateness
// tolerance, runs that never overlap, replacement and removal by id; and one
// job on the real clock, to see the timers fire.

#include "src/application/auto_lottery/job_scheduler.h"
#include "src/application/auto_lottery/cron_trigger.h"
#include "src/application/auto_lottery/interval_trigger.h"
#include "src/infrastructure/async_core/sync.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Drives the job scheduler on a clock that moves only when a test says so. The usual round is
// add_job, start, advance, wakeup and settle: advance changes the time, wakeup makes the scheduler
// compare its jobs with it, and settle turns the Qt event loop so that due runs can begin and end.
// Most jobs simply count into `runs`; jobs that wait on an event keep a run open to test overlap.
// Times in the comments below are seconds after 12:00:00.
class JobSchedulerTest : public ::testing::Test {
protected:
    // Declared before the scheduler, whose clock reads it: members are built in this order and
    // destroyed in reverse, so the scheduler does not outlive its time source.
    QDateTime now = QDateTime(QDate(2025, 1, 5), QTime(12, 0, 0));
    JobScheduler scheduler{[this] { return now; }};
    int runs = 0;

    // The coroutine reaches the fixture through the closure's captured `this`, so the stored
    // function has to outlive any run it started.
    JobScheduler::JobFunction counting() {
        return [this]() -> async_core::Task<> {
            ++runs;
            co_return;
        };
    }
    // Anchored at the current `now`, so the first fire time is `seconds` after this call, not
    // after start().
    std::shared_ptr<const Trigger> every(double seconds) {
        return std::make_shared<const IntervalTrigger>(seconds, now);
    }
    void advance(qint64 ms) { now = now.addMSecs(ms); }
    // Lets due timers fire and started runs begin and end (each takes a turn of the loop).
    void settle() {
        // A fixed number of turns also ends when nothing is due, which the tests expecting no run
        // rely on.
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }
};

TEST_F(JobSchedulerTest, MissedFireTimesAreMergedIntoOneRun) {
    // At 35 s the latest missed time, 30 s, is 5 s old and within the tolerance of 10. Measured
    // from the first missed time the lateness would be 25 s and the run would be lost.
    scheduler.add_job("job", counting(), every(10), false, /*misfire_grace_seconds=*/10);
    scheduler.start();
    advance(35'000);  // fire times at +10, +20 and +30 were missed
    scheduler.wakeup();
    settle();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(scheduler.get_job("job")->next_run_time, now.addMSecs(5'000)) << "the next fire time follows now";
}

// The clock set right while jobs wait (the draw source's clock learnt): back
// 24 minutes, an interval job fires an interval on and a cron job at its next
// time, not 24 minutes later; forward, a fire time passed is still run.
TEST_F(JobSchedulerTest, AClockSetRightKeepsEveryJobToItsSpacing) {
    scheduler.add_job("interval", counting(), every(3));
    scheduler.add_job("cron", counting(),
                      std::make_shared<const CronTrigger>(CronTrigger::from_fields("0", "*", "*", "*", "*", "*")),
                      false, 30);
    scheduler.start();
    // The clock is now 11:36:00. The interval job must move to 11:36:03 and the cron job to
    // 11:37:00; left alone they would wait for 12:00:03 and 12:01:00.
    advance(-24 * 60'000);
    scheduler.clock_moved();
    EXPECT_EQ(scheduler.get_job("interval")->next_run_time, now.addSecs(3));
    EXPECT_EQ(scheduler.get_job("cron")->next_run_time, now.addSecs(60)) << "the next whole minute";
    advance(3'000);
    scheduler.wakeup();
    settle();
    EXPECT_EQ(runs, 1);
    // The run at 11:36:03 set the next one for 11:36:06 and the clock now shows 11:36:06.5. Half a
    // second late is within the default tolerance, so clock_moved() must not push that fire time
    // into the future.
    advance(3'500);  // forward just past the interval job's next fire time
    scheduler.clock_moved();
    scheduler.wakeup();
    settle();
    EXPECT_EQ(runs, 2) << "the fire time passed is still run";
}

TEST_F(JobSchedulerTest, ARunLaterThanTheToleranceIsSkipped) {
    test::LogCapture log;
    scheduler.add_job("late", counting(), every(10));  // the default tolerance: 1 s
    scheduler.start();
    // The fire time was 10 s, so the run is 1.5 s late and is dropped. The job itself stays, with
    // 20 s as its next time.
    advance(11'500);
    scheduler.wakeup();
    settle();
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(log.contains("任务 late 错过运行时间", LogLevel::WARNING));
    advance(9'000);  // 20.5 s: half a second late, within the tolerance
    scheduler.wakeup();
    settle();
    EXPECT_EQ(runs, 1);
    advance(10'500);  // 31 s: exactly as late as the tolerance allows
    scheduler.wakeup();
    settle();
    EXPECT_EQ(runs, 2);
}

TEST_F(JobSchedulerTest, RunsOfOneJobNeverOverlap) {
    test::LogCapture log;
    async_core::AsyncEvent release;
    int started = 0;
    // The run stays open until `release` is set. Its closure refers to locals of this test, so the
    // run has to end before the test does.
    scheduler.add_job(
        "slow",
        [&]() -> async_core::Task<> {
            ++started;
            co_await release.wait();
        },
        every(10));
    scheduler.start();
    advance(10'000);
    scheduler.wakeup();
    settle();
    ASSERT_EQ(started, 1);
    EXPECT_EQ(scheduler.running_instances("slow"), 1);

    advance(10'000);
    scheduler.wakeup();
    settle();
    EXPECT_EQ(started, 1) << "a fire time during a run is skipped";
    EXPECT_TRUE(log.contains("任务 slow 的上一次运行尚未结束", LogLevel::WARNING));

    release.set();
    // The first run must be over before the clock reaches 30 s, or that fire time would be skipped
    // like the one at 20 s.
    ASSERT_TRUE(test::spin_until([&] { return scheduler.running_instances("slow") == 0; }));
    advance(10'000);
    scheduler.wakeup();
    settle();
    // Two and not three: the fire time at 20 s was dropped, not queued behind the open run.
    EXPECT_EQ(started, 2);
}

TEST_F(JobSchedulerTest, ReplacingKeepsOneJobWithTheLaterTrigger) {
    scheduler.add_job("g", counting(), std::make_shared<const CronTrigger>(CronTrigger::parse("0 * * * * *")), false,
                      30);
    EXPECT_EQ(scheduler.get_job("g")->next_run_time, QDateTime(QDate(2025, 1, 5), QTime(12, 1, 0)));
    // Without replace_existing a known id is refused, and the cron job stays as it was.
    EXPECT_THROW(scheduler.add_job("g", counting(), every(5)), ConflictingIdError);

    scheduler.add_job("g", counting(), every(5), /*replace_existing=*/true);
    ASSERT_EQ(scheduler.get_jobs().size(), 1u);
    EXPECT_EQ(scheduler.get_job("g")->trigger, QStringLiteral("interval[5s]"));
    EXPECT_EQ(scheduler.get_job("g")->next_run_time, now.addSecs(5));
    // The replacement does not inherit the old job's 30 s; it gets the default tolerance of its
    // own add_job call.
    EXPECT_EQ(scheduler.get_job("g")->misfire_grace_seconds, 1.0);
}

TEST_F(JobSchedulerTest, AReplacedJobStillWaitsForTheRunOfItsPredecessor) {
    async_core::AsyncEvent release;
    int old_runs = 0;
    scheduler.add_job(
        "g",
        [&]() -> async_core::Task<> {
            ++old_runs;
            co_await release.wait();
        },
        every(10));
    scheduler.start();
    advance(10'000);
    scheduler.wakeup();
    settle();
    ASSERT_EQ(old_runs, 1);

    // The new job is anchored at 10 s and first due at 11 s, while the old run still holds the id.
    // Open runs are therefore counted by id and survive the replacement; after the release, the
    // fire time at 12 s runs normally.
    scheduler.add_job("g", counting(), every(1), true);
    advance(1'000);
    scheduler.wakeup();
    settle();
    EXPECT_EQ(runs, 0) << "the same id never runs twice at once";
    release.set();
    ASSERT_TRUE(test::spin_until([&] { return scheduler.running_instances("g") == 0; }));
    advance(1'000);
    scheduler.wakeup();
    settle();
    EXPECT_EQ(runs, 1);
}

TEST_F(JobSchedulerTest, RemovalLookupAndLifecycleErrors) {
    EXPECT_THROW(scheduler.remove_job("missing"), JobLookupError);
    EXPECT_FALSE(scheduler.get_job("missing"));
    // Shutting down before the start is an error here, as is a second start below. The lottery
    // scheduler built on top tolerates both a stop before the start and a repeated start.
    EXPECT_THROW(scheduler.shutdown(), SchedulerNotRunningError);

    scheduler.add_job("g", counting(), every(10));
    scheduler.start();
    EXPECT_TRUE(scheduler.running());
    EXPECT_THROW(scheduler.start(), SchedulerAlreadyRunningError);
    scheduler.remove_job("g");
    EXPECT_FALSE(scheduler.get_job("g"));
    // This reaches the fire time the removed job would have had, so a leftover timer or entry
    // would show up in `runs`.
    advance(10'000);
    scheduler.wakeup();
    settle();
    EXPECT_EQ(runs, 0);
    scheduler.shutdown();
    EXPECT_FALSE(scheduler.running());
}

TEST_F(JobSchedulerTest, AJobAddedBeforeStartFiresOnlyOnceStarted) {
    scheduler.add_job("g", counting(), every(10));
    ASSERT_TRUE(scheduler.get_job("g")->next_run_time) << "its first fire time is known before the start";
    advance(10'000);
    // A wakeup before the start must neither run the due job nor use up its fire time.
    scheduler.wakeup();
    settle();
    EXPECT_EQ(runs, 0);
    // Now 10.5 s, half a second late. start() has to look for due jobs itself, as no wakeup
    // follows.
    advance(500);
    scheduler.start();
    settle();
    EXPECT_EQ(runs, 1) << "a due job runs as soon as the scheduler starts, within its tolerance";
}

TEST(JobSchedulerOnTheRealClock, PreciseTimersFireTheJobAgainAndAgain) {
    JobScheduler scheduler;
    int runs = 0;
    scheduler.add_job(
        "fast",
        [&]() -> async_core::Task<> {
            ++runs;
            co_return;
        },
        std::make_shared<const IntervalTrigger>(0.02, scheduler.now()));
    scheduler.start();
    // At 20 ms apart, five runs need about 100 ms. The test asks for at least five because more
    // may fire before the condition is checked.
    EXPECT_TRUE(test::spin_until([&] { return runs >= 5; }));
    // `runs` is declared after the scheduler and so is destroyed first; stopping here keeps a
    // later fire from touching it.
    scheduler.shutdown();
}

}  // namespace
