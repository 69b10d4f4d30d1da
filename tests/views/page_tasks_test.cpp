// The tasks a page starts end with the page: one not started yet never runs,
// one waiting is cancelled, and nothing reads the page after it is gone.

#include "src/presentation/ui/views/page_tasks.h"
#include "src/infrastructure/async_core/jobs.h"
#include "src/infrastructure/async_core/sync.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// A page in miniature: its task reads a member after every wait.
struct FakePage {
    PageTasks tasks{Logger("page_tasks_test")};
    int reads = 0;
    async_core::AsyncEvent* gate = nullptr;

    async_core::TaskHandle start_reader(bool soon) {
        return tasks.start(
            [this]() -> async_core::Task<> {
                ++reads;
                if (gate) co_await gate->wait();
                ++reads;
            },
            QStringLiteral("reader"), soon);
    }
};

TEST(PageTasks, ATaskStartedSoonNeverRunsWhenItsPageIsGoneFirst) {
    auto page = std::make_unique<FakePage>();
    const async_core::TaskHandle task = page->start_reader(/*soon=*/true);
    page.reset();  // ASan reports any read of the freed page below
    ASSERT_TRUE(test::spin_until([&] { return task.done() && PageTasks::running_total() == 0; }));
    EXPECT_TRUE(task.cancelled());
}

TEST(PageTasks, AWaitingTaskIsCancelledWithItsPageAndTheRestGoOn) {
    async_core::AsyncEvent gate;
    auto page = std::make_unique<FakePage>();
    page->gate = &gate;
    const async_core::TaskHandle waiting = page->start_reader(/*soon=*/false);
    EXPECT_EQ(page->reads, 1);
    EXPECT_EQ(page->tasks.running(), 1);

    FakePage other;
    other.gate = &gate;
    const async_core::TaskHandle survivor = other.start_reader(/*soon=*/false);

    page.reset();
    ASSERT_TRUE(test::spin_until([&] { return waiting.done(); }));
    EXPECT_TRUE(waiting.cancelled());
    EXPECT_FALSE(survivor.done()) << "another page's task is not touched";

    gate.set();
    ASSERT_TRUE(test::spin_until([&] { return survivor.done(); }));
    EXPECT_FALSE(survivor.cancelled());
    EXPECT_EQ(other.reads, 2);
    EXPECT_EQ(other.tasks.running(), 0);
}

TEST(PageTasks, FinishedTasksAreNotCancelledAgain) {
    FakePage page;
    const async_core::TaskHandle done = page.start_reader(/*soon=*/false);
    ASSERT_TRUE(test::spin_until([&] { return done.done(); }));
    EXPECT_FALSE(done.cancelled());
    EXPECT_EQ(page.reads, 2);
}

// A wait that runs to its end although the page's cancel reached it (a
// commit): the answer arrives after the page went, and alive() ends the
// coroutine there instead of letting it read the freed page.
TEST(PageTasks, AnAnswerArrivingAfterThePageWentEndsItsTaskThroughAlive) {
    QThreadPool pool;
    async_core::ThreadPoolExecutor exec(&pool);
    std::atomic<bool> job_started{false};
    std::atomic<bool> release{false};
    auto page = std::make_unique<FakePage>();
    const PageTasks::Alive alive = page->tasks.alive();
    auto commit = [&]() -> async_core::Task<int> {
        auto job = [&] {
            job_started = true;
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 7;
        };
        co_return co_await async_core::run_on(exec, std::move(job), async_core::OnCancel::RunToEnd);
    };
    FakePage* raw = page.get();
    const async_core::TaskHandle task = raw->tasks.start(
        [raw, &commit]() -> async_core::Task<> {
            const int got = co_await raw->tasks.alive(commit());
            raw->reads += got;  // ASan reports this read when the guard lets it through
        },
        QStringLiteral("committing"));
    ASSERT_TRUE(test::spin_until([&] { return job_started.load(); }));
    EXPECT_TRUE(alive);
    page.reset();
    EXPECT_FALSE(alive);
    release = true;
    ASSERT_TRUE(test::spin_until([&] { return task.done() && PageTasks::running_total() == 0; }));
    EXPECT_TRUE(task.cancelled());
}

}  // namespace
