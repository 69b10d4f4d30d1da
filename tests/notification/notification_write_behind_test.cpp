// Recording, the memory history and the background writer.

#include "src/infrastructure/async_core/task.h"
#include "tests/notification/notification_fixture.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace notify_test;

// The cases feed alerts straight into the service's slot and judge the result from both ends:
// pending_count() shows what is queued, gate shows each batch that reaches the store, and rows()
// shows what is stored.
class WriteBehindTest : public NotificationFixture {};

TEST_F(WriteBehindTest, AlertsWithinTheDelayAreWrittenAsOneBatch) {
    make(150ms);
    test::LogCapture logs;
    for (int i = 0; i < 10; ++i) service->_on_omission_alert(alert("Ethereum1", i));
    EXPECT_EQ(rows(), 0) << "nothing is written before the delay";
    EXPECT_EQ(service->pending_count(), 10u);
    ASSERT_TRUE(wait_rows(10));
    // One write of ten, not ten writes of one. The row count alone could not tell these apart.
    EXPECT_EQ(gate.sizes(), (std::vector<std::size_t>{10}));
    // The writer logs the batch after its commit: the rows can be seen first.
    EXPECT_TRUE(test::spin_until([&] { return logs.contains("批量写入通知历史: 10条", LogLevel::DEBUG); }));
    // Each alert carries its loop index as omission, so this column also proves that a batch keeps
    // the order of recording.
    EXPECT_EQ(stored_column(service->history_db_path(), "omission"),
              (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST_F(WriteBehindTest, TheFiftiethPendingItemStartsTheWriterAtOnce) {
    // With a one-hour delay, only the item count can start the writer while the test runs.
    make(1h);
    for (int i = 0; i < 49; ++i) service->_on_omission_alert(alert());
    test::spin_for(50);
    EXPECT_EQ(gate.entered(), 0) << "49 items wait for the (long) delay";
    service->_on_omission_alert(alert());
    ASSERT_TRUE(wait_rows(50));
    EXPECT_EQ(gate.sizes(), (std::vector<std::size_t>{50}));
}

TEST_F(WriteBehindTest, ItemsRecordedDuringABatchFollowWithoutANewDelay) {
    make(1h);
    gate.hold();
    for (int i = 0; i < 50; ++i) service->_on_omission_alert(alert());
    // The first 50 must already be on the writer before more are recorded. Otherwise the next
    // three could join that batch and the sizes would read 53 instead of 50 and 3.
    ASSERT_TRUE(test::spin_until([&] { return gate.entered() == 1; }));
    for (int i = 0; i < 3; ++i) service->_on_omission_alert(alert("TRON1"));
    gate.release();
    ASSERT_TRUE(wait_rows(53, 3000)) << "the successor must not wait for the one-hour delay";
    EXPECT_EQ(gate.sizes(), (std::vector<std::size_t>{50, 3}));
}

TEST_F(WriteBehindTest, AFailedBatchStaysAheadOfNewerItemsAndIsRetriedAfterTheDelay) {
    make(100ms);
    test::LogCapture logs;
    gate.hold();
    gate.fail_next(1);
    for (int i = 0; i < 3; ++i) service->_on_omission_alert(alert("A", i));
    // Waiting until the doomed batch is inside the gate fixes its content at items 0 to 2, so
    // items 3 and 4 are certainly newer.
    ASSERT_TRUE(test::spin_until([&] { return gate.entered() == 1; }));
    for (int i = 3; i < 5; ++i) service->_on_omission_alert(alert("B", i));
    gate.release();
    ASSERT_TRUE(wait_rows(5));
    EXPECT_TRUE(logs.contains("批量写入通知历史失败: disk full", LogLevel::ERROR));
    EXPECT_EQ(stored_column(service->history_db_path(), "omission"),
              (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    // The gate counts attempts, failed ones included. The three failed items go back in front of
    // the two newer ones, so the second attempt carries 3 + 2 = 5.
    EXPECT_EQ(gate.sizes(), (std::vector<std::size_t>{3, 5}));
}

TEST_F(WriteBehindTest, AStoreThatKeepsFailingIsNotRetriedInATightLoop) {
    make(200ms);
    gate.fail_next(1000);
    service->_on_omission_alert(alert());
    test::spin_for(700);
    // With a 200 ms delay about three attempts fit into 700 ms. The limit of 5 leaves room for
    // timing, while a loop without delay would pass it at once.
    EXPECT_LE(gate.entered(), 5) << "retries go through the delay";
    EXPECT_EQ(service->pending_count(), 1u);
    // Clears the failures still outstanding, so the flush below meets a working store.
    gate.fail_next(0);
    service->flush_notification_history(true);
    EXPECT_EQ(rows(), 1) << "a flush tries at once";
}

TEST_F(WriteBehindTest, FlushWithoutWaitingReturnsAtOnce) {
    make(1h);
    service->flush_notification_history(false);
    EXPECT_EQ(gate.entered(), 0) << "nothing pending: no writer";
    // A held gate keeps the writer from finishing, so a flush that waited for it would show up in
    // the elapsed time.
    gate.hold();
    service->_on_omission_alert(alert());
    QElapsedTimer t;
    t.start();
    service->flush_notification_history(false);
    EXPECT_LT(t.elapsed(), 500);
    ASSERT_TRUE(test::spin_until([&] { return gate.entered() == 1; }));
    gate.release();
    ASSERT_TRUE(wait_rows(1));
}

TEST_F(WriteBehindTest, FlushGivesUpWaitingAfterTheFlushWaitAndTheWriterGoesOn) {
    auto o = options(1h);
    // Limits how long a waiting flush may block. The lower bound of 180 below allows for timer
    // inaccuracy and still proves that it did wait.
    o.timings.flush_wait = 200ms;
    make(std::move(o));
    gate.hold();
    service->_on_omission_alert(alert());
    QElapsedTimer t;
    t.start();
    service->flush_notification_history(true);
    EXPECT_GE(t.elapsed(), 180);
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(rows(), 0);
    // Giving up the wait does not cancel the batch: once the gate opens, the same writer stores
    // the row.
    gate.release();
    ASSERT_TRUE(wait_rows(1));
}

TEST_F(WriteBehindTest, MemoryHistoryKeepsTheNewestThousandWithinTheRetention) {
    app_clock::FakeClock clock(QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::LocalTime));
    make(1h);
    service->_on_omission_alert(alert("old"));
    // One second more than 24 hours, which puts the first item just outside the retention.
    clock.advance_ms(24LL * 3600 * 1000 + 1000);
    service->_on_omission_alert(alert("new"));
    auto memory = service->memory_history();
    ASSERT_EQ(memory.size(), 1u) << "an item older than a day leaves at the next record";
    EXPECT_EQ(memory[0].game_code, "new");
    EXPECT_EQ(service->pending_count(), 2u) << "the pending queue keeps every unwritten item";

    // "new" and 1000 burst items make 1001, one above the limit. The burst takes only one second
    // of clock time, so it is the count and not the age that drops "new".
    for (int i = 0; i < 1000; ++i) {
        clock.advance_ms(1);
        service->_on_omission_alert(alert("burst", i));
    }
    memory = service->memory_history();
    ASSERT_EQ(memory.size(), 1000u);
    EXPECT_EQ(memory.front().omission, 0) << "the 1001st item pushed out the oldest";
    EXPECT_EQ(memory.back().omission, 999);
}

TEST_F(WriteBehindTest, AfterShutdownItemsAreRecordedButWrittenOnlyByAnExplicitFlush) {
    make(30ms);
    test::run(service->shutdown());
    service->_on_omission_alert(alert());
    // Five times the 30 ms delay, enough for a writer to show itself if recording still started
    // one.
    test::spin_for(150);
    EXPECT_EQ(service->pending_count(), 1u);
    EXPECT_EQ(gate.entered(), 0);
    service->flush_notification_history(true);
    EXPECT_EQ(rows(), 1);
}

TEST_F(WriteBehindTest, ShutdownStoresEveryRecordedItem) {
    make(1h);
    gate.hold();
    for (int i = 0; i < 120; ++i) service->_on_omission_alert(alert("E", i));
    // The first batch is held on the writer while more arrive.
    ASSERT_TRUE(test::spin_until([&] { return gate.entered() == 1; }));
    for (int i = 120; i < 130; ++i) service->_on_omission_alert(alert("E", i));
    // The release has to come from a timer, because the next line does not return until shutdown
    // has finished, and shutdown waits for the held batch.
    QTimer::singleShot(100, [&] { gate.release(); });
    test::run(service->shutdown());
    EXPECT_EQ(rows(), 130);
    EXPECT_EQ(service->pending_count(), 0u);
    test::run(service->shutdown());  // a second call finds nothing to do
    EXPECT_EQ(rows(), 130);
}

TEST_F(WriteBehindTest, ItemsLeftAtDestructionAreStillStored) {
    make(1h);
    // Taken now because the service no longer exists when the rows are counted.
    const QString path = service->history_db_path();
    // After shutdown, recording starts no writer, so the seven items can reach the store only
    // through the destructor.
    test::run(service->shutdown());
    for (int i = 0; i < 7; ++i) service->_on_omission_alert(alert());
    service.reset();
    EXPECT_EQ(stored_rows(path), 7);
}

TEST_F(WriteBehindTest, ShutdownDoesNotBlockTheEventLoop) {
    make(1h);
    gate.hold();
    service->_on_omission_alert(alert());
    service->flush_notification_history(false);
    ASSERT_TRUE(test::spin_until([&] { return gate.entered() == 1; }));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // The gate opens on the fifth tick only. If shutdown blocked the event loop, no tick would
        // arrive and the writer would stay held.
        if (++ticks == 5) gate.release();
    });
    ticker.start(10);
    test::run(service->shutdown());
    EXPECT_GE(ticks, 5) << "the loop ran while shutdown waited for the writer";
    EXPECT_EQ(rows(), 1);
}

}  // namespace
