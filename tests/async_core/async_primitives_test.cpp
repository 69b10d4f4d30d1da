/*
 * Pins down the coroutine layer: tasks and their cancellation, sleeps, the mutex, event and
 * semaphore, and jobs run on other threads. create_task runs a body at once up to its first
 * suspension, and the event loop of the test thread carries it on, so many checks rely on what has
 * already happened before the loop turns. A cancel arrives as a TaskCancelled exception at the
 * await where the body is waiting; guards release their lock as it unwinds. Jobs share only
 * atomics with the loop thread, and their outcome comes back to the awaiter on that thread.
 */
#include "src/infrastructure/async_core/jobs.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/async_core/task.h"
#include "tests/support/test_support.h"

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace async_core;
using namespace std::chrono_literals;

namespace {

// Turns the event loop until the task is done or the time is up, and tells which. Callers assert
// on it before they read a result or an error, which exist only on a finished task.
bool settle(const TaskHandle& t, int timeout_ms = test::kEventWaitMs) {
    return test::spin_until([&] { return t.done(); }, timeout_ms);
}

}  // namespace

TEST(Task, RunsToItsResultAndReportsDone) {
    auto t = create_task([]() -> async_core::Task<int> {
        co_await sleep(1ms);
        co_return 42;
    });
    // The sleep has suspended the body, and without a loop turn it cannot have gone on.
    EXPECT_FALSE(t.done());
    ASSERT_TRUE(settle(t));
    EXPECT_EQ(t.result<int>(), 42);
    EXPECT_FALSE(t.cancelled());
}

TEST(Task, FailureIsKeptOnTheTask) {
    auto t = create_task([]() -> async_core::Task<> {
        // Suspending first makes the throw happen in a later loop turn, when there is no caller
        // left to catch it; it has to be kept on the task.
        co_await yield_now();
        throw std::runtime_error("boom");
    });
    ASSERT_TRUE(settle(t));
    EXPECT_TRUE(t.failed());
    try {
        std::rethrow_exception(t.exception());
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
}

TEST(Task, CancelDuringSleepEndsAtOnce) {
    bool after_sleep = false;
    bool saw_cancel = false;
    auto t = create_task([&]() -> async_core::Task<> {
        try {
            // Long enough that the task can only settle in time if the cancel itself ends the
            // sleep.
            co_await sleep(60s);
            after_sleep = true;
        } catch (const TaskCancelled&) {
            saw_cancel = true;
            // Passing the exception on is what lets the task end as cancelled.
            throw;
        }
    });
    EXPECT_TRUE(t.cancel());
    ASSERT_TRUE(settle(t));
    EXPECT_TRUE(t.cancelled());
    EXPECT_TRUE(saw_cancel);
    EXPECT_FALSE(after_sleep);
    EXPECT_FALSE(t.cancel()) << "a done task cannot be cancelled";
}

TEST(Task, CancelledExceptionPassesStdExceptionHandlers) {
    bool caught_as_std = false;
    auto t = create_task([&]() -> async_core::Task<> {
        try {
            co_await sleep(60s);
        } catch (const std::exception&) {
            caught_as_std = true;
        }
    });
    t.cancel();
    ASSERT_TRUE(settle(t));
    EXPECT_FALSE(caught_as_std);
    EXPECT_TRUE(t.cancelled());
}

TEST(Task, CleanupMayAwaitAfterCancel) {
    bool cleaned = false;
    auto t = create_task([&]() -> async_core::Task<> {
        // C++ forbids co_await inside a catch block. The exception is therefore saved, the
        // clean-up awaits after the block, and the rethrow at the end still marks the task as
        // cancelled.
        std::exception_ptr pending;
        try {
            co_await sleep(60s);
        } catch (const TaskCancelled&) {
            pending = std::current_exception();
        }
        co_await sleep(1ms);  // the cancel was delivered once; clean-up can wait
        cleaned = true;
        std::rethrow_exception(pending);
    });
    t.cancel();
    ASSERT_TRUE(settle(t));
    EXPECT_TRUE(cleaned);
    EXPECT_TRUE(t.cancelled());
}

TEST(Task, ReturningAMemberCopiesIt) {
    struct Holder {
        std::string kept = "kept";
        // co_return of a member has to copy it: moving would leave the holder's string empty after
        // the first call.
        async_core::Task<std::string> get() { co_return kept; }
    } holder;
    EXPECT_EQ(test::run(holder.get()), "kept");
    EXPECT_EQ(holder.kept, "kept");
}

TEST(Task, StartSoonWaitsForTheNextLoopTurnAndCanBeCancelledBeforeIt) {
    bool ran = false;
    // This body has no wait of its own, so create_task would have run it to the end at once;
    // start_soon defers even its first statement.
    auto t = start_soon([&]() -> async_core::Task<> {
        ran = true;
        co_return;
    });
    EXPECT_FALSE(ran);
    ASSERT_TRUE(settle(t));
    EXPECT_TRUE(ran);

    bool ran2 = false;
    auto t2 = start_soon([&]() -> async_core::Task<> {
        ran2 = true;
        co_return;
    });
    // The cancel comes before the first loop turn, so the body is not entered at all.
    t2.cancel();
    ASSERT_TRUE(settle(t2));
    EXPECT_FALSE(ran2);
    EXPECT_TRUE(t2.cancelled());
}

TEST(Task, DoneCallbacksRunAfterTheEnd) {
    int calls = 0;
    auto t = create_task([]() -> async_core::Task<> { co_await yield_now(); });
    t.add_done_callback([&] { ++calls; });
    ASSERT_TRUE(settle(t));
    test::spin_until([&] { return calls == 1; });
    EXPECT_EQ(calls, 1);
    t.add_done_callback([&] { ++calls; });  // already done: still called, on the loop
    // The count is still 1 because even for a finished task the callback is not called from inside
    // add_done_callback.
    EXPECT_EQ(calls, 1);
    test::spin_until([&] { return calls == 2; });
    EXPECT_EQ(calls, 2);
}

TEST(Task, AwaitingATaskPassesOnItsErrorAndCancellation) {
    auto failing = create_task([]() -> async_core::Task<> {
        co_await yield_now();
        throw std::logic_error("inner");
    });
    std::string seen;
    auto outer = create_task([&]() -> async_core::Task<> {
        try {
            co_await failing;
        } catch (const std::logic_error& e) {
            seen = e.what();
        }
    });
    ASSERT_TRUE(settle(outer));
    EXPECT_EQ(seen, "inner");

    auto slow = create_task([]() -> async_core::Task<> { co_await sleep(60s); });
    // The lambda holds a copy of the handle. Copies refer to the same task, which is why the outer
    // handle shows the cancellation below.
    auto waiter = create_task([slow]() -> async_core::Task<> { co_await slow; });
    waiter.cancel();
    ASSERT_TRUE(settle(waiter));
    EXPECT_TRUE(waiter.cancelled());
    EXPECT_TRUE(slow.cancelled()) << "cancelling the waiter cancels the awaited task";
}

TEST(Task, WhenAllSettledCollectsEveryOutcome) {
    auto ok = create_task([]() -> async_core::Task<int> {
        co_await sleep(2ms);
        co_return 1;
    });
    auto bad = create_task([]() -> async_core::Task<> {
        co_await yield_now();
        throw std::runtime_error("x");
    });
    auto gone = create_task([]() -> async_core::Task<> { co_await sleep(60s); });
    gone.cancel();
    // Failure and cancellation are reported as outcomes and not thrown. The order is that of the
    // arguments, not of finishing: ok sleeps for 2 ms and still comes first.
    auto outcomes = test::run(when_all_settled({ok, bad, gone}));
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].status, TaskState::Status::Finished);
    EXPECT_EQ(outcomes[1].status, TaskState::Status::Failed);
    EXPECT_TRUE(outcomes[1].error);
    EXPECT_EQ(outcomes[2].status, TaskState::Status::Cancelled);
}

TEST(Sleep, ASleepLongerThanTheTimerTakesDoesNotWakeAtOnce) {
    // 2^32 + 1 = 4294967297 ms, which cut down to 32 bits would be a 1 ms sleep.
    const std::chrono::milliseconds too_long_for_an_int((1LL << 32) + 1);
    auto long_sleep = create_task([&]() -> async_core::Task<> { co_await sleep(too_long_for_an_int); });
    // 1e300 seconds fits no integer count of milliseconds, so the value has to be limited before
    // it is converted.
    auto huge_seconds = create_task([&]() -> async_core::Task<> { co_await sleep_seconds(1e300); });
    // Leaves ample time for a wrongly shortened sleep of 1 ms to end and be noticed.
    test::run([]() -> async_core::Task<> { co_await sleep(50ms); }());  // shorter sleeps end first
    EXPECT_FALSE(long_sleep.done());
    EXPECT_FALSE(huge_seconds.done());
    long_sleep.cancel();
    huge_seconds.cancel();
    ASSERT_TRUE(settle(long_sleep));
    ASSERT_TRUE(settle(huge_seconds));

    // Nothing to wait for: a negative or undefined duration sleeps for one loop turn.
    test::run([]() -> async_core::Task<> {
        co_await sleep(-5ms);
        co_await sleep_seconds(-1.0);
        // NaN compares false with everything, so a plain test for a negative value would not catch
        // it.
        co_await sleep_seconds(std::nan(""));
    }());
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
    AsyncMutex m;
    std::vector<int> order;
    std::vector<TaskHandle> tasks;
    for (int i = 0; i < 5; ++i) {
        tasks.push_back(create_task([&m, &order, i]() -> async_core::Task<> {
            // Task 0 gets the lock while it is being created and keeps it through its sleep, so
            // tasks 1 to 4 queue up in the order of the loop.
            auto guard = co_await m.lock();
            order.push_back(i);
            co_await sleep(1ms);
        }));
    }
    test::run(when_all_settled(tasks));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(m.locked());
}

TEST(AsyncMutex, ReleasedWhenTheHolderFailsOrIsCancelled) {
    AsyncMutex m;
    auto failing = create_task([&]() -> async_core::Task<> {
        auto guard = co_await m.lock();
        co_await yield_now();
        throw std::runtime_error("fail while holding");
    });
    // The guard is a local of the coroutine, so unwinding the body releases the mutex; no handler
    // is needed, either here or for the cancelled holder below.
    ASSERT_TRUE(settle(failing));
    EXPECT_FALSE(m.locked());

    auto holder = create_task([&]() -> async_core::Task<> {
        auto guard = co_await m.lock();
        co_await sleep(60s);
    });
    // True without a loop turn, since creating the task already ran it up to its sleep.
    EXPECT_TRUE(m.locked());
    holder.cancel();
    ASSERT_TRUE(settle(holder));
    EXPECT_FALSE(m.locked());
}

TEST(AsyncMutex, CancelledWaiterLeavesTheQueue) {
    AsyncMutex m;
    std::vector<std::string> got;
    auto holder = create_task([&]() -> async_core::Task<> {
        auto guard = co_await m.lock();
        // Keeps the lock held while both waiters are queued and one of them is cancelled.
        co_await sleep(20ms);
        got.push_back("holder");
    });
    auto cancelled = create_task([&]() -> async_core::Task<> {
        auto guard = co_await m.lock();
        got.push_back("cancelled");
    });
    auto third = create_task([&]() -> async_core::Task<> {
        auto guard = co_await m.lock();
        got.push_back("third");
    });
    EXPECT_EQ(m.waiting(), 2u);
    cancelled.cancel();
    // Could hang if the cancelled waiter kept its place, as the lock would be handed to a task
    // that no longer runs.
    test::run(when_all_settled({holder, cancelled, third}));
    EXPECT_TRUE(cancelled.cancelled());
    EXPECT_EQ(got, (std::vector<std::string>{"holder", "third"}));
    EXPECT_FALSE(m.locked());
}

TEST(AsyncMutex, LockGrantedThenCancelledIsHandedOn) {
    AsyncMutex m;
    bool second_ran = false;
    auto holder = create_task([&]() -> async_core::Task<> {
        auto guard = co_await m.lock();
        co_await yield_now();
    });
    auto first_waiter = create_task([&]() -> async_core::Task<> { auto guard = co_await m.lock(); });
    auto second_waiter = create_task([&]() -> async_core::Task<> {
        auto guard = co_await m.lock();
        second_ran = true;
    });
    // Let the holder release: the lock is granted to first_waiter, whose resumption is still pending.
    test::spin_until([&] { return holder.done(); });
    // At this point first_waiter owns the lock but has not run yet, so it has no guard that could
    // release it. The cancel must pass the lock on, or second_waiter would wait for ever.
    first_waiter.cancel();
    test::run(when_all_settled({first_waiter, second_waiter}));
    EXPECT_TRUE(second_ran);
    EXPECT_FALSE(m.locked());
}

TEST(AsyncEvent, SetWakesEveryWaiterAndStaysSet) {
    AsyncEvent e;
    int woken = 0;
    std::vector<TaskHandle> tasks;
    for (int i = 0; i < 3; ++i)
        tasks.push_back(create_task([&]() -> async_core::Task<> {
            co_await e.wait();
            ++woken;
        }));
    // Gives the waiters a chance to run on wrongly before the event is set.
    test::spin_for(5);
    EXPECT_EQ(woken, 0);
    e.set();
    e.set();  // setting again changes nothing
    test::run(when_all_settled(tasks));
    EXPECT_EQ(woken, 3);
    EXPECT_TRUE(e.is_set());
    auto late = create_task([&]() -> async_core::Task<> { co_await e.wait(); });
    // Done without a loop turn: the event stays set, and the wait returns at once.
    EXPECT_TRUE(late.done()) << "waiting on a set event does not suspend";
}

TEST(AsyncSemaphore, LimitsHoldersAndIsReleasedOnCancel) {
    AsyncSemaphore sem(2);
    int inside = 0;
    int peak = 0;
    std::vector<TaskHandle> tasks;
    for (int i = 0; i < 6; ++i)
        tasks.push_back(create_task([&]() -> async_core::Task<> {
            auto guard = co_await sem.acquire();
            // A plain int is enough, because the bodies all run on the loop thread and switch only
            // at an await.
            peak = std::max(peak, ++inside);
            co_await sleep(2ms);
            --inside;
        }));
    // Tasks 0 and 1 hold the two places, so this one is cancelled while queueing. The final value
    // of 2 shows that it neither took a place nor gave back one it did not have.
    tasks[5].cancel();
    test::run(when_all_settled(tasks));
    EXPECT_EQ(peak, 2);
    EXPECT_EQ(sem.value(), 2);
}

TEST(Jobs, PoolJobRunsOffTheLoopThread) {
    QThreadPool pool;
    ThreadPoolExecutor exec(&pool);
    auto gui = std::this_thread::get_id();
    auto t = create_task([&]() -> async_core::Task<bool> {
        // The id is taken inside the job and again after the await: the first must differ from the
        // loop thread, the second must equal it.
        auto job_thread = co_await run_on(exec, [] { return std::this_thread::get_id(); });
        co_return job_thread != gui&& std::this_thread::get_id() == gui;
    });
    ASSERT_TRUE(settle(t));
    EXPECT_TRUE(t.result<bool>());
}

TEST(Jobs, JobFinishesAfterItsAwaiterWasCancelled) {
    QThreadPool pool;
    ThreadPoolExecutor exec(&pool);
    // These flags are touched by both the pool thread and the loop thread and have to be atomic.
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto t = create_task([&]() -> async_core::Task<int> {
        co_return co_await run_on(exec, [&] {
            started = true;
            while (!release.load()) std::this_thread::sleep_for(1ms);
            finished = true;
            return 7;
        });
    });
    // Cancelled once the job runs (a job still queued would be withdrawn instead).
    ASSERT_TRUE(test::spin_until([&] { return started.load(); }));
    t.cancel();
    ASSERT_TRUE(settle(t)) << "the awaiter does not wait for the job";
    EXPECT_TRUE(t.cancelled());
    EXPECT_FALSE(finished.load());
    release = true;
    // The job holds references to locals of this test, so it must have ended before they go out of
    // scope. release has to be set first, or this wait would not return.
    pool.waitForDone();
    EXPECT_TRUE(finished.load());
    test::spin_for(5);  // the late completion is dropped quietly
}

TEST(Jobs, QueuedJobOfACancelledAwaiterIsSkipped) {
    SerialExecutor exec("test-serial");
    std::atomic<bool> release{false};
    std::atomic<bool> second_ran{false};
    // Occupies the executor, which runs one job at a time, so that the next job is still queued
    // when its awaiter is cancelled.
    auto blocker = create_task([&]() -> async_core::Task<> {
        co_await run_on(exec, [&] {
            while (!release.load()) std::this_thread::sleep_for(1ms);
        });
    });
    auto queued = create_task([&]() -> async_core::Task<> { co_await run_on(exec, [&] { second_ran = true; }); });
    queued.cancel();
    ASSERT_TRUE(settle(queued));
    release = true;
    ASSERT_TRUE(settle(blocker));
    // Jobs run in order, so once this empty one is through, the earlier one has either run or been
    // skipped and the flag can be checked.
    test::run([&]() -> async_core::Task<> { co_await run_on(exec, [] {}); }());  // runs after the skipped job
    EXPECT_FALSE(second_ran.load());
}

TEST(Jobs, AJobThatRunsToItsEndDeliversItsOutcomeAndTheCancelComesAtTheNextWait) {
    SerialExecutor exec("test-serial");
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::optional<int> got;
    bool after_next_wait = false;
    auto t = create_task([&]() -> async_core::Task<> {
        auto job = [&] {
            started = true;
            while (!release.load()) std::this_thread::sleep_for(1ms);
            return 7;
        };
        // With RunToEnd the awaiter stays until the job is over and receives its value even though
        // a cancel is pending. The cancel is then thrown at the next suspension, the 60 s sleep.
        got = co_await run_on(exec, std::move(job), OnCancel::RunToEnd);
        co_await sleep(60s);
        after_next_wait = true;
    });
    ASSERT_TRUE(test::spin_until([&] { return started.load(); }));
    t.cancel();
    // Loop turns pass while the job runs: the cancel does not end the wait.
    test::run([&]() -> async_core::Task<> { co_await sleep(5ms); }());
    EXPECT_FALSE(t.done()) << "the awaiter waits for the job";
    release = true;
    ASSERT_TRUE(settle(t));
    EXPECT_EQ(got, 7);
    EXPECT_TRUE(t.cancelled());
    EXPECT_FALSE(after_next_wait);

    // A body that returns right after such a job has finished: its work is done.
    auto last = create_task([&]() -> async_core::Task<int> {
        co_return co_await run_on(
            exec, [] { return 8; }, OnCancel::RunToEnd);
    });
    // The body has no further await where the cancel could be delivered, so the task finishes
    // normally with 8.
    last.cancel();
    ASSERT_TRUE(settle(last));
    EXPECT_FALSE(last.cancelled());
    EXPECT_EQ(last.result<int>(), 8);
}

TEST(Jobs, AWithdrawnJobCanStopEarly) {
    SerialExecutor exec("test-serial");
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    auto t = create_task([&]() -> async_core::Task<> {
        co_await run_on(exec, [&] {
            started = true;
            while (!current_job_withdrawn()) std::this_thread::sleep_for(1ms);
            stopped = true;
        });
    });
    ASSERT_TRUE(test::spin_until([&] { return started.load(); }));
    EXPECT_FALSE(current_job_withdrawn()) << "outside a job";
    t.cancel();
    ASSERT_TRUE(settle(t));
    EXPECT_TRUE(t.cancelled());
    // The task settles without waiting for the job, so the test waits here until the job has left
    // its loop and set the flag it refers to.
    ASSERT_TRUE(test::spin_until([&] { return stopped.load(); }));
}

TEST(Jobs, ASubmittedJobRunsAtOnceAndIsAwaitedLater) {
    SerialExecutor exec("test-serial");
    std::atomic<bool> release{false};
    std::atomic<bool> ran{false};
    auto blocker = create_task([&]() -> async_core::Task<> {
        co_await run_on(exec, [&] {
            while (!release.load()) std::this_thread::sleep_for(1ms);
        });
    });
    {
        // The future is destroyed at the end of this block while the blocker still holds the
        // executor, so its job has not started.
        auto dropped = submit(exec, [&] { ran = true; });  // never awaited: withdrawn while queued
    }
    auto future = submit(exec, [] { return 5; });
    release = true;
    ASSERT_TRUE(settle(blocker));
    // The job was queued behind the dropped one. Its result therefore shows that the executor has
    // passed the dropped job's turn, and the check of ran below is final.
    EXPECT_EQ(test::run([&]() -> async_core::Task<int> { co_return co_await std::move(future); }()), 5);
    EXPECT_FALSE(ran.load());
}

TEST(Jobs, ErrorOfAJobReachesTheAwaiter) {
    SerialExecutor exec;
    auto t = create_task(
        [&]() -> async_core::Task<> { co_await run_on(exec, []() -> int { throw std::out_of_range("range"); }); });
    ASSERT_TRUE(settle(t));
    ASSERT_TRUE(t.failed());
    EXPECT_THROW(std::rethrow_exception(t.exception()), std::out_of_range);
}

TEST(Cancellable, InterruptsAWaitOnAQCoroTask) {
    auto slow = []() -> async_core::Task<int> {
        // The QCoro sleep knows nothing of this layer's cancellation; cancellable() is what lets
        // the outer task end without waiting out the 30 seconds.
        co_await QCoro::sleepFor(std::chrono::seconds(30));
        co_return 1;
    };
    auto t = create_task([&]() -> async_core::Task<int> { co_return co_await cancellable(slow()); });
    t.cancel();
    ASSERT_TRUE(settle(t));
    EXPECT_TRUE(t.cancelled());

    auto quick = []() -> async_core::Task<int> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return 5;
    };
    // Without a cancel the wrapper passes the inner result through unchanged.
    auto t2 = create_task([&]() -> async_core::Task<int> { co_return co_await cancellable(quick()); });
    ASSERT_TRUE(settle(t2));
    EXPECT_EQ(t2.result<int>(), 5);
}

TEST(TestSupport, RunRethrowsTheTasksError) {
    auto failing = []() -> async_core::Task<int> {
        co_await yield_now();
        throw std::runtime_error("from the task");
    };
    EXPECT_THROW(test::run(failing()), std::runtime_error);
    auto cancelled = []() -> async_core::Task<> {
        throw TaskCancelled{};
        // Not reached, but the keyword makes the lambda a coroutine. Without it the body would be
        // an ordinary function that throws straight from the call, before run() got a task.
        co_return;
    };
    EXPECT_THROW(test::run(cancelled()), TaskCancelled);
}
