// A task's identity travels with its coroutines: after any await, ours or
// QCoro's, the next wait of ours belongs to the task, so a cancel reaches it.

#include "src/infrastructure/async_core/jobs.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/async_core/task.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/signal_trigger.h"
#include "tests/support/test_support.h"

#include <QFuture>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace async_core;
using namespace std::chrono_literals;

namespace {

// Fires its signal from the event loop, once the task waits for it.
struct Trigger : test::SignalTrigger {
    // The signal is emitted on a later loop turn, so the coroutine that creates the trigger can
    // reach its wait first.
    Trigger() { fire_later(); }
};

// The wait comes before the first value, so it happens inside the consumer's begin(). The trigger
// lives in the stream's frame and outlasts the wait.
AsyncGenerator<int> numbers_after_a_signal() {
    Trigger trigger;
    co_await qCoro(&trigger, &test::SignalTrigger::fired);
    co_yield 1;
}

// Sets the flag just before the sleep, so a test that sees it knows the stream was resumed by the
// signal and now sits in our own wait.
AsyncGenerator<int> sleeps_after_a_signal(bool& waiting) {
    Trigger trigger;
    co_await qCoro(&trigger, &test::SignalTrigger::fired);
    waiting = true;
    co_await sleep(60s);
    co_yield 1;
}

struct ForeignAwait {
    const char* label;
    // Builds a fresh coroutine on each call. The lambdas stored here capture nothing, so their
    // frames do not depend on the closure.
    std::function<Task<>()> await_it;
};

// Each entry suspends on something other than our own waits and ends by itself within moments,
// leaving the task to be resumed by foreign code.
const ForeignAwait kForeignAwaits[] = {
    {"a QCoro signal",
     []() -> Task<> {
         Trigger trigger;
         co_await qCoro(&trigger, &test::SignalTrigger::fired);
     }},
    {"a QCoro task", []() -> Task<> { co_await QCoro::sleepFor(1ms); }},
    {"a QTimer",
     []() -> Task<> {
         QTimer timer;
         timer.setSingleShot(true);
         timer.start(1);
         co_await &timer;
     }},
    {"a QFuture", []() -> Task<> { co_await QtConcurrent::run([] { return 1; }); }},
    {"a stream that awaits a signal",
     []() -> Task<> {
         auto numbers = numbers_after_a_signal();
         auto it = co_await numbers.begin();
         EXPECT_EQ(*it, 1);
     }},
    {"a task awaiting a QCoro task",
     []() -> Task<> {
         // The closure is a local of the outer frame, which stays alive while the inner coroutine
         // is awaited.
         auto inner = []() -> Task<> { co_await QCoro::sleepFor(1ms); };
         co_await inner();
     }},
};

// Each case awaits the foreign operation, then enters our sleep. The cancel can end that sleep
// only if the resumed coroutine still knew its task when it began to wait.
TEST(TaskIdentity, ACancelReachesTheNextWaitAfterAnyAwait) {
    for (const auto& c : kForeignAwaits) {
        SCOPED_TRACE(c.label);
        bool sleeping = false;
        bool woke = false;
        auto t = create_task([&]() -> Task<> {
            co_await c.await_it();
            sleeping = true;
            co_await sleep(60s);
            woke = true;
        });
        ASSERT_TRUE(test::spin_until([&] { return sleeping; }));
        // Checked from the test's own code while the task sleeps: a task is current only while its
        // code runs, or later frames would be credited to it.
        EXPECT_EQ(current_task(), nullptr) << "the task left the thread when it suspended";
        t.cancel();
        ASSERT_TRUE(test::spin_until([&] { return t.done(); })) << "the cancel did not reach the sleep";
        EXPECT_TRUE(t.cancelled());
        // The cancel is raised out of the sleep, so the line after it is skipped.
        EXPECT_FALSE(woke);
    }
}

TEST(TaskIdentity, ACancelReachesTheNextWaitAfterANetworkReply) {
    fake_http::FakeHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route("/x", fake_http::Response::json(QJsonObject{{"ok", true}}));
    QNetworkAccessManager nam;
    bool sleeping = false;
    auto t = create_task([&]() -> Task<> {
        QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(server.base_url() + "/x")));
        co_await reply;
        // The coroutine may have been resumed from the reply's own signal, so the reply is deleted
        // later from the loop, not on the spot.
        reply->deleteLater();
        sleeping = true;
        co_await sleep(60s);
    });
    ASSERT_TRUE(test::spin_until([&] { return sleeping; }));
    t.cancel();
    ASSERT_TRUE(test::spin_until([&] { return t.done(); }));
    EXPECT_TRUE(t.cancelled());
}

TEST(TaskIdentity, ACancelReachesAWaitInsideAStreamAfterASignal) {
    bool waiting = false;
    auto t = create_task([&]() -> Task<> {
        auto stream = sleeps_after_a_signal(waiting);
        // The stream never reaches its first value: begin() is still pending when the cancel
        // comes, and it must pass through the stream's frame to the sleep.
        co_await stream.begin();
    });
    ASSERT_TRUE(test::spin_until([&] { return waiting; }));
    t.cancel();
    ASSERT_TRUE(test::spin_until([&] { return t.done(); }));
    EXPECT_TRUE(t.cancelled());
}

TEST(TaskIdentity, EveryFrameWorksForTheTaskItWasCreatedIn) {
    TaskState* outer_seen = nullptr;
    TaskState* inner_seen = nullptr;
    TaskState* after_signal = nullptr;
    // Records the current task before and after a foreign wait, to show that the resumed frame
    // gets back the same task.
    auto inner = [&]() -> Task<> {
        inner_seen = current_task();
        Trigger trigger;
        co_await qCoro(&trigger, &test::SignalTrigger::fired);
        after_signal = current_task();
    };
    auto t = create_task([&]() -> Task<> {
        outer_seen = current_task();
        co_await inner();
    });
    // The task is suspended at the signal by now, and create_task() has put back the caller's
    // state, which is no task.
    EXPECT_EQ(current_task(), nullptr);
    ASSERT_TRUE(test::spin_until([&] { return t.done(); }));
    // The handle t keeps the state alive, so the recorded raw pointers can be compared with it.
    EXPECT_EQ(outer_seen, t.state().get());
    EXPECT_EQ(inner_seen, t.state().get());
    EXPECT_EQ(after_signal, t.state().get());
    EXPECT_EQ(current_task(), nullptr);

    // Outside any task, a frame is a task of its own; the frames it creates share it.
    TaskState* top = nullptr;
    TaskState* nested = nullptr;
    TaskState* other_top = nullptr;
    auto nested_frame = [&]() -> Task<> {
        nested = current_task();
        co_return;
    };
    // The coroutine is called here with no current task, so it gets an identity of its own, which
    // nested_frame() then picks up.
    test::run([&]() -> Task<> {
        top = current_task();
        co_await nested_frame();
    }());
    test::run([&]() -> Task<> {
        other_top = current_task();
        co_return;
    }());
    // The state may be gone once the run returns, so the pointers are only compared, never
    // followed.
    EXPECT_NE(top, nullptr);
    EXPECT_EQ(nested, top);
    EXPECT_NE(other_top, nullptr);
    EXPECT_EQ(current_task(), nullptr);
}

TEST(TaskIdentity, WorkStartedOutsideTheTaskKeepsItsCancelForTheTask) {
    // A step started outside the task runs on when the task's wait is cancelled.
    QThreadPool pool;
    ThreadPoolExecutor exec(&pool);
    std::atomic<bool> release{false};
    std::atomic<bool> step_done{false};
    auto step = [&]() -> Task<> {
        co_await run_on(exec, [&] {
            while (!release.load()) std::this_thread::sleep_for(1ms);
        });
        step_done = true;
    };
    auto t = create_task([&]() -> Task<> {
        // Takes a callable instead of a ready coroutine: a frame belongs to the task it is created
        // in, so step() has to be called where no task is current.
        auto running = start_outside_task([&] { return step(); });
        // On a cancel only this wait ends; the step behind it keeps running.
        co_await cancellable(std::move(running));
    });
    t.cancel();
    ASSERT_TRUE(test::spin_until([&] { return t.done(); }));
    EXPECT_TRUE(t.cancelled());
    // Set only after the task is done, which shows that the task did not wait for the blocked job.
    release = true;
    // The step refers to locals of this test, so it must also finish before they are destroyed.
    ASSERT_TRUE(test::spin_until([&] { return step_done.load(); })) << "the step was not cancelled with the task";
}

TEST(Cancellable, InterruptsAWaitOnAQCoroSignal) {
    // Nothing fires this signal, so the wait can end only through the cancel that cancellable()
    // lets in.
    test::SignalTrigger never;
    auto t = create_task([&]() -> Task<> { co_await cancellable(qCoro(&never, &test::SignalTrigger::fired)); });
    t.cancel();
    ASSERT_TRUE(test::spin_until([&] { return t.done(); }));
    EXPECT_TRUE(t.cancelled());
}

}  // namespace
