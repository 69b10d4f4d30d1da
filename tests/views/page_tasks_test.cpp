// The tasks a page starts end with the page: one not started yet never runs,
// one waiting is cancelled, and nothing reads the page after it is gone.

#include "src/presentation/ui/views/page_tasks.h"
#include "src/infrastructure/async_core/sync.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
