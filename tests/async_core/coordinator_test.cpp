/*
 * Drives the task manager and the coordinator through a real event loop and checks task counts,
 * outcomes and log lines. A cancel or a clean-up takes effect on a later loop turn, so the tests
 * spin until a state is reached before they read it. Pool jobs run on other threads and share
 * atomics with the test, while plain flags serve the coroutines on the loop. Task bodies capture
 * locals by reference, so tasks have to be settled before those locals go.
 */
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/async_core/sync.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using async_core::TaskHandle;

namespace {
// Sleeps far longer than a test runs, so in practice only a cancel ends it.
async_core::Task<> forever() { co_await async_core::sleep(60s); }
bool settle(const TaskHandle& t) {
    return test::spin_until([&] { return t.done(); });
}
}  // namespace

TEST(TaskManager, NamedAndBackgroundTasksAreTracked) {
    TaskManager tm;
    auto bg1 = tm.create_task([] { return forever(); });
    // A null name counts as no name: the task joins the background ones, and looking up the null
    // name finds nothing.
    auto bg2 = tm.create_task([] { return forever(); }, QString());
    EXPECT_EQ(tm.get_task_count(), 2);
    EXPECT_FALSE(tm.get_task(QString()));

    auto first = tm.create_task([] { return forever(); }, QString("job"));
    // The second "job" takes over the name, so the count is two background tasks plus one name, 3,
    // and the lookup gives the newer handle.
    auto second = tm.create_task([] { return forever(); }, QString("job"));
    EXPECT_EQ(tm.get_task_count(), 3) << "a name counts once";
    EXPECT_TRUE(*tm.get_task("job") == second);

    bg1.cancel();
    ASSERT_TRUE(settle(bg1));
    // The task leaves the set by a clean-up that may run after done() turns true, hence the second
    // spin; bg2 and "job" remain.
    test::spin_until([&] { return tm.get_task_count() == 2; });
    EXPECT_EQ(tm.get_task_count(), 2) << "a finished background task leaves the set";

    test::run(tm.cancel_all());
    EXPECT_EQ(tm.get_task_count(), 0);
    EXPECT_TRUE(second.cancelled());
    EXPECT_FALSE(first.done()) << "the replaced task runs on untracked";
    // cancel_all() no longer knows this task, so it is ended by hand instead of sleeping on past
    // the test.
    first.cancel();
    settle(first);
    (void)bg2;
}

TEST(TaskManager, AManagerGoneBeforeItsTaskFinishedIsNotTouched) {
    auto tm = std::make_unique<TaskManager>();
    // The manager goes while its task runs; the task's end then queues the manager's clean-up.
    TaskHandle task = tm->create_task([&tm]() -> async_core::Task<> {
        // The task body starts on a later loop turn, so create_task() has already returned when
        // this destroys the manager.
        tm.reset();
        co_return;
    });
    ASSERT_TRUE(settle(task));
    // Gives the queued clean-up time to run while the manager is gone.
    test::spin_for(5);
    EXPECT_EQ(tm, nullptr);
}

// A named task keeps its entry after it ends: get_task() and the count still see it, while
// get_running_tasks() leaves it out.
TEST(TaskManager, CancelTaskByName) {
    test::LogCapture capture;
    TaskManager tm;
    EXPECT_FALSE(tm.cancel_task("nothing"));
    auto quick = tm.create_task([]() -> async_core::Task<> { co_return; }, QString("quick"));
    ASSERT_TRUE(settle(quick));
    EXPECT_FALSE(tm.cancel_task("quick")) << "a finished task cannot be cancelled";
    EXPECT_EQ(tm.get_task_count(), 1);
    EXPECT_TRUE(tm.get_task("quick").has_value());
    EXPECT_TRUE(tm.get_running_tasks().empty());

    auto slow = tm.create_task([] { return forever(); }, QString("slow"));
    test::spin_for(2);
    // True means the cancel was requested, not that the task has ended; the handle turns done on a
    // later turn.
    EXPECT_TRUE(tm.cancel_task("slow"));
    EXPECT_EQ(tm.get_running_tasks().size(), 1u) << "listed until the cancel takes effect";
    ASSERT_TRUE(settle(slow));
    EXPECT_TRUE(tm.get_running_tasks().empty());
    EXPECT_TRUE(tm.get_task("slow").has_value());
    EXPECT_EQ(capture.count("取消任务: slow"), 1);
    EXPECT_EQ(capture.count("取消任务: quick"), 0);
}

TEST(TaskManager, CancelAllCollectsFailuresAndWaitsForStubbornTasks) {
    test::LogCapture capture;
    TaskManager tm;
    auto failed = tm.create_task(
        []() -> async_core::Task<> {
            // Suspends first, so the exception is thrown on a resumed step and stored in the task.
            co_await async_core::yield_now();
            throw std::runtime_error("failed earlier");
        },
        QString("failing"));
    ASSERT_TRUE(settle(failed));
    bool stubborn_started = false;
    bool stubborn_finished = false;
    tm.create_task(
        [&]() -> async_core::Task<> {
            stubborn_started = true;
            try {
                // The cancel is raised here as TaskCancelled and caught, which uses it up, so the
                // 20ms sleep below runs its full time.
                co_await async_core::sleep(60s);
            } catch (const async_core::TaskCancelled&) {
            }
            co_await async_core::sleep(20ms);  // ignores the cancel for a while
            stubborn_finished = true;
        },
        QString("stubborn"));
    // Started at the next loop turn; a cancel before that would mean it never runs.
    ASSERT_TRUE(test::spin_until([&] { return stubborn_started; }));
    // Has to wait for the stubborn task and drop the failed one without rethrowing its stored
    // exception.
    test::run(tm.cancel_all());
    EXPECT_TRUE(stubborn_finished);
    EXPECT_EQ(tm.get_task_count(), 0);
    EXPECT_TRUE(capture.contains("取消命名任务: stubborn", LogLevel::DEBUG));
    // The failing task was already done, so no cancel is logged for it.
    EXPECT_FALSE(capture.contains("取消命名任务: failing"));
    EXPECT_EQ(capture.messages(LogLevel::ERROR).size(), 0u);
    EXPECT_TRUE(capture.contains("所有任务已取消"));
}

TEST(TaskManager, ADoneCallbackRunAfterTheManagerIsGoneDoesNothing) {
    auto tm = std::make_unique<TaskManager>();
    auto task = tm->create_task([&]() -> async_core::Task<> {
        co_await async_core::yield_now();
        tm.reset();  // the manager goes while its task still runs; the task's end queues its done callback
    });
    ASSERT_TRUE(settle(task));
    EXPECT_FALSE(tm);
    // Posted after the done callback, so it runs after it: the callback must not touch the manager.
    bool flushed = false;
    async_core::post([&] { flushed = true; });
    ASSERT_TRUE(test::spin_until([&] { return flushed; }));
}

TEST(Coordinator, FifthJobWaitsForAFreeWorker) {
    AsyncCoordinator c;  // four workers by default
    c.start();
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<bool> release{false};
    std::vector<TaskHandle> tasks;
    for (int i = 0; i < 6; ++i) {
        tasks.push_back(async_core::create_task([&]() -> async_core::Task<> {
            co_await c.run_in_thread([&] {
                int now = ++running;
                int p = peak.load();
                // Raises the peak without losing a higher value from another worker. With now = 3
                // and p = 2, if another worker stores 4 first, the exchange fails, p becomes 4 and
                // the loop ends.
                while (now > p && !peak.compare_exchange_weak(p, now)) {
                }
                while (!release.load()) std::this_thread::sleep_for(1ms);
                --running;
            });
        }));
    }
    test::spin_until([&] { return running.load() == 4; });
    // Leaves time for a fifth job to start if the limit did not hold.
    test::spin_for(20);
    EXPECT_EQ(running.load(), 4) << "the fifth and sixth job wait";
    // Every running job blocks its worker until this is set, so it must come before the wait for
    // all tasks.
    release = true;
    test::run(async_core::when_all_settled(tasks));
    EXPECT_EQ(peak.load(), 4);
    test::run(c.shutdown());
}

TEST(Coordinator, ErrorsAreLoggedOnceAndReachTheCaller) {
    test::LogCapture capture;
    AsyncCoordinator c;
    std::string caught;
    auto t = async_core::create_task([&]() -> async_core::Task<> {
        try {
            // The exception crosses from the worker thread to the awaiting coroutine with its type
            // kept. The braces in its text must reach the log unchanged, not be read as a format
            // field.
            co_await c.run_in_thread([]() -> int { throw std::invalid_argument("bad {arg}"); });
        } catch (const std::invalid_argument& e) {
            caught = e.what();
        }
    });
    ASSERT_TRUE(settle(t));
    EXPECT_EQ(caught, "bad {arg}");
    auto errors = capture.messages(LogLevel::ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "线程池执行任务失败: bad {arg}");
    EXPECT_EQ(capture.count("线程池已启动"), 1) << "run before start starts the pool";
    test::run(c.shutdown());
}

TEST(Coordinator, StartAndShutdownLogInOrder) {
    test::LogCapture capture;
    {
        AsyncCoordinator c(2);
        c.start();
        // A second start leaves the running pool alone but logs the coordinator's own line again,
        // hence the counts 1 and 2.
        c.start();
        EXPECT_EQ(capture.count("线程池已启动"), 1);
        EXPECT_EQ(capture.count("异步协调器已启动"), 2);

        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
        auto job = async_core::create_task([&]() -> async_core::Task<> {
            co_await c.run_in_thread([&] {
                started = true;
                std::this_thread::sleep_for(30ms);
                finished = true;
            });
        });
        // A job still queued when the pool closes is skipped: wait until it runs.
        ASSERT_TRUE(test::spin_until([&] { return started.load(); }));
        capture.clear();
        test::run(c.shutdown());
        EXPECT_TRUE(finished.load()) << "shutdown returns after the running job";
        EXPECT_EQ(capture.messages(), (std::vector<std::string>{"正在关闭异步协调器...", "所有任务已取消",
                                                                "线程池已关闭", "异步协调器已关闭"}));
        capture.clear();
        // The pool is already closed, so its line is missing this time: three messages instead of
        // four.
        test::run(c.shutdown());
        EXPECT_EQ(capture.messages(),
                  (std::vector<std::string>{"正在关闭异步协调器...", "所有任务已取消", "异步协调器已关闭"}));
        // The job's coroutine refers to the coordinator and the flags of this block, so it must
        // end before they do.
        settle(job);
    }
    ThreadPoolManager zero(0);
    // A pool size of zero is accepted by the constructor and rejected only on start.
    EXPECT_THROW(zero.start(), std::invalid_argument);
}
