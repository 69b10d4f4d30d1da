// The runtime's contracts at the edges: streams consumed by another task or
// dropped mid-step, the outcome of awaiting a task handle, and work a task
// left running after it was done.

#include "src/infrastructure/async_core/jobs.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/async_core/task.h"
#include "src/infrastructure/async_core/task_manager.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace async_core;
using namespace std::chrono_literals;

namespace {

bool settle(const TaskHandle& t, int timeout_ms = 5000) {
    return test::spin_until([&] { return t.done(); }, timeout_ms);
}

// Sets its flag when the frame holding it is destroyed.
struct Sentinel {
    std::shared_ptr<bool> gone;
    ~Sentinel() { *gone = true; }
};

AsyncGenerator<int> waits_on(AsyncEvent& event, std::shared_ptr<bool> gone, bool& past_wait) {
    Sentinel sentinel{std::move(gone)};
    co_yield 1;
    co_await event.wait();
    past_wait = true;
    co_yield 2;
    ADD_FAILURE() << "a dropped stream ran past its next suspension";
}

AsyncGenerator<int> sleeps_in_a_step(bool& sleeping) {
    co_yield 1;
    sleeping = true;
    co_await sleep(60s);
    co_yield 2;
}

// ------------------------------------------------------------------ cancellable()

template <class A>
concept Cancellable = requires(A a) {
    cancellable(std::move(a));
};

using Stream = AsyncGenerator<int>;
using Step = decltype(++std::declval<Stream::iterator&>());
using Begin = decltype(std::declval<Stream&>().begin());

// A stream's step refers to the stream (its consumer may drop it while the
// step goes on); our own waits are interrupted by a cancel already.
static_assert(!Cancellable<Step>);
static_assert(!Cancellable<Begin>);
static_assert(!Cancellable<decltype(std::declval<AsyncMutex&>().lock())>);
static_assert(!Cancellable<decltype(std::declval<AsyncEvent&>().wait())>);
static_assert(!Cancellable<decltype(sleep(1ms))>);
static_assert(!Cancellable<decltype(std::declval<const Task<int>&>().operator co_await())>);
static_assert(Cancellable<Task<int>>);
static_assert(Cancellable<TaskHandle>);
static_assert(Cancellable<JobFuture<int>>);

// ------------------------------------------------------------------ streams

// Dropped while a step is inside the stream's own wait (by whoever holds it,
// while another frame awaits the step), the stream ends at its next
// suspension: it is never resumed after it is freed, and resumes nobody.
TEST(StreamDrop, AStreamDroppedInsideItsOwnWaitEndsAtItsNextSuspension) {
    AsyncEvent event;
    auto gone = std::make_shared<bool>(false);
    bool past_wait = false;
    auto stream = std::make_unique<Stream>(waits_on(event, gone, past_wait));
    bool first = false;
    bool second = false;
    auto consumer = create_task([&]() -> Task<> {
        auto it = co_await stream->begin();
        first = *it == 1;
        co_await ++it;  // inside the stream's wait on the event
        second = true;
    });
    ASSERT_TRUE(first);
    ASSERT_FALSE(consumer.done());
    stream.reset();
    EXPECT_FALSE(*gone) << "the frame is inside its own wait: it cannot go yet";
    event.set();
    ASSERT_TRUE(test::spin_until([&] { return *gone; }));
    EXPECT_TRUE(past_wait);
    EXPECT_FALSE(second) << "the step's awaiter of a dropped stream is not resumed";
}

TEST(StreamDrop, AStreamDroppedBetweenStepsIsDestroyedAtOnce) {
    AsyncEvent event;
    auto gone = std::make_shared<bool>(false);
    bool past_wait = false;
    test::run([&]() -> Task<> {
        auto stream = waits_on(event, gone, past_wait);
        auto it = co_await stream.begin();
        EXPECT_EQ(*it, 1);
    }());
    EXPECT_TRUE(*gone);
    EXPECT_FALSE(past_wait);
}

// A stream works for the task consuming it, whichever task created it.
TEST(StreamConsumer, TheConsumingTasksCancelReachesTheStreamsWait) {
    bool sleeping = false;
    for (bool created_in_a_task : {false, true}) {
        SCOPED_TRACE(created_in_a_task ? "created by another task" : "created outside any task");
        sleeping = false;
        std::unique_ptr<Stream> stream;
        AsyncEvent creator_done;
        TaskHandle creator;
        if (created_in_a_task) {
            creator = create_task([&]() -> Task<> {
                stream = std::make_unique<Stream>(sleeps_in_a_step(sleeping));
                co_await creator_done.wait();  // still running while another task consumes
            });
        } else {
            stream = std::make_unique<Stream>(sleeps_in_a_step(sleeping));
        }
        auto consumer = create_task([&]() -> Task<> {
            auto it = co_await stream->begin();
            co_await ++it;
        });
        ASSERT_TRUE(test::spin_until([&] { return sleeping; }));
        consumer.cancel();
        ASSERT_TRUE(settle(consumer)) << "the consumer's cancel did not reach the stream's sleep";
        EXPECT_TRUE(consumer.cancelled());
        if (creator.valid()) {
            EXPECT_FALSE(creator.done()) << "the creator is not cancelled in its place";
            creator_done.set();
            ASSERT_TRUE(settle(creator));
            EXPECT_FALSE(creator.cancelled());
        }
        stream.reset();
    }
}

// ------------------------------------------------------------------ awaiting a task handle

// The awaited task finishes although the waiting task's cancel reached it
// (its last step runs to its end, like a commit): the wait reports that it
// finished, and the cancel is raised at the waiting task's next wait.
TEST(TaskHandleAwait, AnAwaitedTaskThatFinishedIsReportedSoDespiteTheCancel) {
    QThreadPool pool;
    ThreadPoolExecutor exec(&pool);
    std::atomic<bool> job_started{false};
    std::atomic<bool> release{false};
    auto committing = create_task([&]() -> Task<int> {
        auto commit = [&] {
            job_started = true;
            while (!release.load()) std::this_thread::sleep_for(1ms);
            return 7;
        };
        co_return co_await run_on(exec, std::move(commit), OnCancel::RunToEnd);
    });
    bool awaited_returned = false;
    bool next_wait_reached = false;
    auto waiting = create_task([&]() -> Task<> {
        co_await committing;
        awaited_returned = true;
        next_wait_reached = true;
        co_await sleep(60s);
    });
    ASSERT_TRUE(test::spin_until([&] { return job_started.load(); }));
    waiting.cancel();  // passed on to the committing task, whose job runs to its end
    release = true;
    ASSERT_TRUE(settle(committing));
    ASSERT_TRUE(settle(waiting));
    EXPECT_EQ(committing.state()->status(), TaskState::Status::Finished);
    EXPECT_EQ(committing.result<int>(), 7);
    EXPECT_TRUE(awaited_returned) << "the wait reported Cancelled for a task that finished";
    EXPECT_TRUE(next_wait_reached);
    EXPECT_TRUE(waiting.cancelled()) << "the cancel is raised at the next wait";
}

TEST(TaskHandleAwait, AnAwaitedTaskCancelledWithTheWaiterRaisesTheCancelOnce) {
    bool after = false;
    auto sleeper = create_task([&]() -> Task<> { co_await sleep(60s); });
    auto waiting = create_task([&]() -> Task<> {
        try {
            co_await sleeper;
        } catch (const TaskCancelled&) {
            after = true;  // spent: the next wait is not interrupted
        }
        co_await yield_now();
    });
    waiting.cancel();
    ASSERT_TRUE(settle(waiting));
    EXPECT_TRUE(sleeper.cancelled());
    EXPECT_TRUE(after);
    EXPECT_EQ(waiting.state()->status(), TaskState::Status::Finished);
}

// ------------------------------------------------------------------ work left running

Task<> left_running(std::shared_ptr<bool> gone, bool& sleeping) {
    Sentinel sentinel{std::move(gone)};
    sleeping = true;
    co_await sleep(60s);
}

TEST(LeftRunning, ACancelOfADoneTaskReachesTheWorkItLeftRunning) {
    auto gone = std::make_shared<bool>(false);
    bool sleeping = false;
    auto t = create_task([&]() -> Task<> {
        auto dropped = left_running(gone, sleeping);  // started, never awaited
        co_return;
    });
    ASSERT_TRUE(settle(t));
    ASSERT_TRUE(sleeping);
    EXPECT_EQ(t.state()->status(), TaskState::Status::Finished);
    EXPECT_TRUE(t.cancel()) << "work is still running for the task";
    ASSERT_TRUE(test::spin_until([&] { return *gone; }));
    EXPECT_EQ(t.state()->status(), TaskState::Status::Finished) << "the task's own outcome stays";
    EXPECT_FALSE(t.cancel()) << "nothing left to cancel";
}

TEST(LeftRunning, CancelAllReachesWorkThatDoneTasksLeftRunning) {
    TaskManager manager;
    auto named_gone = std::make_shared<bool>(false);
    auto background_gone = std::make_shared<bool>(false);
    bool named_sleeping = false;
    bool background_sleeping = false;
    auto named = manager.create_task(
        [&]() -> Task<> {
            auto dropped = left_running(named_gone, named_sleeping);
            co_return;
        },
        QStringLiteral("named"));
    auto background = manager.create_task([&]() -> Task<> {
        auto dropped = left_running(background_gone, background_sleeping);
        co_return;
    });
    ASSERT_TRUE(settle(named));
    ASSERT_TRUE(settle(background));
    ASSERT_TRUE(test::spin_until([&] { return manager.get_task_count() == 1; })) << "the background task left";
    ASSERT_TRUE(named_sleeping && background_sleeping);
    test::run(manager.cancel_all());
    ASSERT_TRUE(test::spin_until([&] { return *named_gone && *background_gone; }));
    EXPECT_EQ(manager.get_task_count(), 0);
}

}  // namespace
