// Pages and counts over pending and stored items, upkeep, the start-up load.

#include "src/application/notification/notification_history_db.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/async_core/task.h"
#include "tests/notification/notification_fixture.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace notify_test;

// The seeded rows, the fake clock and the 24-hour expiry limit are all reckoned from this moment.
const QDateTime kNow(QDate(2024, 5, 1), QTime(12, 0), Qt::LocalTime);

// The other fields keep their defaults; these tests tell rows apart by message and filter them by
// game.
NotificationHistoryItem stored(const QString& game, const QDateTime& at, const QString& message) {
    NotificationHistoryItem i;
    i.game_code = game;
    i.message = message;
    i.timestamp = format_history_time(at);
    return i;
}

std::vector<std::string> messages(const std::vector<NotificationHistoryItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.message.toStdString());
    return out;
}

class ReadsTest : public NotificationFixture {
protected:
    // Ten stored rows s0 (oldest) … s9 a minute apart before now, alternating
    // games, then a service whose three alerts p0 … p2 stay pending.
    void SetUp() override {
        // The clock comes first and the rows are written before any service exists, because a
        // service loads and expires history while it is being constructed. Tests therefore call
        // make() themselves, after adding whatever rows or clock changes they need.
        clock = std::make_unique<app_clock::FakeClock>(kNow);
        history_db = std::make_unique<NotificationHistoryDb>(wd.file("data/notification_history.sqlite3"));
        history_db->ensure_schema();
        seed_rows();
    }
    void seed_rows() {
        std::vector<NotificationHistoryItem> seed;
        // s0 lies 600 seconds before now and s9 lies 60. Even numbers belong to Ethereum1 and odd
        // ones to TRON1, five rows each.
        for (int i = 0; i < 10; ++i)
            seed.push_back(stored(i % 2 ? "TRON1" : "Ethereum1", kNow.addSecs(-600 + 60 * i), QString("s%1").arg(i)));
        history_db->insert(seed);
    }
    void add_pending() {
        // Needs a service made beforehand. The template puts the omission count into the message,
        // so alerts with the counts 0, 1 and 2 can be recognised as p0, p1 and p2.
        service->update_settings([] {
            ConfigValue m = ConfigValue::map();
            m.set("message_template", "p{当前遗漏}");
            return m;
        }());
        for (int i = 0; i < 3; ++i) {
            // One second between alerts gives them distinct times, all later than the newest
            // stored row.
            clock->advance_ms(1000);
            service->_on_omission_alert(alert(i == 1 ? "TRON1" : "Ethereum1", i));
        }
    }
    std::unique_ptr<app_clock::FakeClock> clock;
    std::unique_ptr<NotificationHistoryDb> history_db;
};

TEST_F(ReadsTest, PendingItemsComeFirstThenStoredRowsWithoutGapsOrRepeats) {
    // A flush delay of an hour keeps the timer from storing the alerts while the test looks at
    // them.
    make(1h);
    add_pending();
    struct Case {
        int offset;
        std::vector<std::string> expected;
    };
    // Offsets run over the pending and stored items as one list of 13. Offset 3 skips exactly the
    // pending ones; offset 5 skips two stored rows more and starts at s7; 13 is just past the end;
    // -4 acts as 0.
    const std::vector<Case> cases = {
        {0, {"p2", "p1", "p0", "s9", "s8"}},  {3, {"s9", "s8", "s7", "s6", "s5"}},
        {5, {"s7", "s6", "s5", "s4", "s3"}},  {13, {}},
        {-4, {"p2", "p1", "p0", "s9", "s8"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messages(service->get_notification_history(5, c.offset, {}, true)), c.expected) << c.offset;
    // The order flag does not change which items are picked: it is still the newest five, handed
    // back oldest first.
    EXPECT_EQ(messages(service->get_notification_history(5, 0, {}, false)),
              (std::vector<std::string>{"s8", "s9", "p0", "p1", "p2"}));
    EXPECT_EQ(service->count_notification_history(), 13);
    EXPECT_TRUE(service->get_notification_history(0).empty());
    EXPECT_TRUE(service->get_notification_history(-1).empty());
}

// The batch the writer is storing is read as pending until its COMMIT is
// recorded: a page or count taken meanwhile neither misses nor repeats it.
TEST_F(ReadsTest, TheBatchBeingStoredIsReadOnceBeforeDuringAndAfterTheWrite) {
    make(1h);
    add_pending();
    const std::vector<std::string> page{"p2", "p1", "p0", "s9", "s8"};
    EXPECT_EQ(service->count_notification_history(), 13);
    // The gate is closed before the flush, so the writer is certain to stop with the batch in hand
    // and nothing yet written.
    gate.hold();
    service->flush_notification_history(false);
    ASSERT_TRUE(test::spin_until([&] { return gate.entered() == 1; }));
    EXPECT_EQ(service->count_notification_history(), 13) << "during the write";
    // Five stored TRON1 rows plus p1, which is in the writer's hands at this moment.
    EXPECT_EQ(service->count_notification_history("TRON1"), 6);
    EXPECT_EQ(messages(service->get_notification_history(5, 0, {}, true)), page);
    gate.release();
    ASSERT_TRUE(wait_rows(13));
    EXPECT_EQ(service->count_notification_history(), 13) << "after the write";
    EXPECT_EQ(messages(service->get_notification_history(5, 0, {}, true)), page);
}

TEST_F(ReadsTest, CountsFollowTheRecordingsWhileBatchesAreStored) {
    // A busy machine may hold a batch behind the check-pointing of a closing
    // reader longer than the fixture's short busy time-out.
    auto o = options(1h);
    o.timings.busy_timeout_ms = 10000;
    make(std::move(o));
    // Starts at the ten seeded rows. The counts are checked after each alert while the writer runs
    // unhindered, so they fall before, during and after its commits; a batch lost or counted twice
    // for a moment would break the equality.
    std::int64_t recorded = 10;
    for (int i = 0; i < 150; ++i) {
        service->_on_omission_alert(alert());  // 50 pending start the writer at once
        ++recorded;
        ASSERT_EQ(service->count_notification_history(), recorded) << "after " << i + 1 << " alerts";
        // The limit of 200 lies above the final 160, so the page always holds the whole history.
        ASSERT_EQ(service->get_notification_history(200, 0, {}, true).size(), static_cast<std::size_t>(recorded));
    }
    service->flush_notification_history(false);  // what the last batches left behind
    ASSERT_TRUE(wait_rows(recorded, 20000));
    EXPECT_EQ(service->count_notification_history(), recorded);
}

TEST_F(ReadsTest, AnAlertRecordedDuringKeepLatestStaysInMemory) {
    make(1h);
    // The trim must have done its flush before the next alert arrives, or that alert would be
    // among the four newest rows and the totals below would be 4.
    auto keeping = async_core::create_task([this] { return service->keep_latest_notification_history(4); });
    service->_on_omission_alert(alert("during"));
    ASSERT_TRUE(test::spin_until([&] { return keeping.done(); }));
    const auto memory = service->memory_history();
    // The four rows kept and reloaded, plus the alert. Replacing the memory outright after the
    // trim would lose the alert, which is still pending and not on disk.
    ASSERT_EQ(memory.size(), 5u);
    EXPECT_EQ(memory.back().game_code, "during");
    EXPECT_EQ(service->count_notification_history(), 5);
}

TEST_F(ReadsTest, AGameFilterAppliesToBothParts) {
    make(1h);
    add_pending();
    // p1 is the one pending TRON1 alert, and the odd rows follow it. The limit applies after
    // filtering, so the page is full despite the skipped Ethereum1 items.
    EXPECT_EQ(messages(service->get_notification_history(4, 0, "TRON1", true)),
              (std::vector<std::string>{"p1", "s9", "s7", "s5"}));
    EXPECT_EQ(service->count_notification_history("TRON1"), 6);
    EXPECT_EQ(service->count_notification_history("Binance1"), 0);
}

TEST_F(ReadsTest, APageReadOffTheGuiThreadEqualsTheDirectReads) {
    make(1h);
    add_pending();
    for (const QString& game : {QString(), QStringLiteral("TRON1")})
        for (int offset : {0, 3, 13}) {
            // The offsets cover a page that starts in the pending items, one beyond them and one
            // past the end. The total describes the whole filtered history, not the page, so it
            // stays the same for the three offsets.
            const auto page = test::run(service->read_notification_history_page(4, offset, game));
            EXPECT_EQ(messages(page.items), messages(service->get_notification_history(4, offset, game, true)))
                << game.toStdString() << offset;
            EXPECT_EQ(page.total, service->count_notification_history(game));
        }
}

TEST_F(ReadsTest, APendingItemOlderThanEveryRowStillComesFirst) {
    // Moves the clock to 13:00 on the day before, well ahead of s0 in time. It is set before
    // make(), so expiry at start-up is judged from that earlier time and removes none of the rows.
    clock->set(kNow.addDays(-1).addSecs(3600));
    make(1h);
    service->_on_omission_alert(alert());
    EXPECT_EQ(service->get_notification_history(2, 0, {}, true).front().timestamp,
              format_history_time(kNow.addDays(-1).addSecs(3600)));
}

TEST_F(ReadsTest, StartUpLoadsRecentRowsAndDeletesExpiredOnes) {
    // One second either side of the 24-hour limit. Inserted before make(), as the expired row is
    // deleted during construction.
    history_db->insert({stored("Ethereum1", kNow.addSecs(-24 * 3600 - 1), "expired"),
                        stored("Ethereum1", kNow.addSecs(-24 * 3600 + 1), "kept")});
    test::LogCapture logs;
    make(1h);
    EXPECT_EQ(rows("message = 'expired'"), 0);
    const auto memory = service->memory_history();
    // Ten seeded rows and the one just inside the limit.
    ASSERT_EQ(memory.size(), 11u);
    EXPECT_EQ(memory.front().message, "kept") << "oldest first";
    EXPECT_EQ(memory.back().message, "s9");
    EXPECT_TRUE(logs.contains("Loaded notification history: 11 records", LogLevel::INFO));
}

TEST_F(ReadsTest, StartUpMemoryHoldsTheNewestThousand) {
    std::vector<NotificationHistoryItem> many;
    // These run from 3000 to 1501 seconds before now, and the seeded rows begin at 600. The newest
    // thousand are thus the ten seeded rows and the last 990 of these, from number 1500 - 990 =
    // 510 on.
    for (int i = 0; i < 1500; ++i) many.push_back(stored("Ethereum1", kNow.addSecs(-3000 + i), QString::number(i)));
    history_db->insert(many);
    test::LogCapture logs;
    make(1h);
    const auto memory = service->memory_history();
    ASSERT_EQ(memory.size(), 1000u);
    EXPECT_EQ(memory.front().message, "510") << "the ten seeded rows are newer than these 1500";
    EXPECT_EQ(memory.back().message, "s9");
    EXPECT_TRUE(logs.contains("Loaded notification history: 1000 records"));
}

TEST_F(ReadsTest, CountFallsBackToPendingWhenTheDatabaseCannotBeRead) {
    make(1h);
    add_pending();
    // Removing the file would not be enough, since SQLite may create a missing one; a folder of
    // the same name cannot be opened as a database.
    QFile::remove(service->history_db_path());
    QDir().mkpath(service->history_db_path());  // a folder where the file was
    test::LogCapture logs;
    // The count falls back to the three pending alerts and logs the error, whereas a page throws,
    // so a caller cannot take a partial page for the full history.
    EXPECT_EQ(service->count_notification_history(), 3);
    EXPECT_TRUE(logs.contains("统计通知历史失败: ", LogLevel::ERROR));
    EXPECT_THROW(service->get_notification_history(10, 0, {}, true), std::exception);
    // The folder goes before TearDown destroys the service, which still holds the three alerts.
    QDir().rmdir(service->history_db_path());
}

TEST_F(ReadsTest, KeepLatestTrimsAllGamesTogetherAndReloadsMemory) {
    make(1h);
    add_pending();
    test::run(service->keep_latest_notification_history(4));
    EXPECT_EQ(rows(), 4);
    // Of 13 items, the four newest over both games remain. A trim per game would have left more
    // than four rows, since each game has at least four.
    EXPECT_EQ(messages(service->get_notification_history(10, 0, {}, true)),
              (std::vector<std::string>{"p2", "p1", "p0", "s9"}))
        << "the pending items were flushed first and take part in the trim";
    EXPECT_EQ(service->memory_history().size(), 4u);
}

TEST_F(ReadsTest, KeepLatestZeroOrLessEmptiesEverything) {
    make(1h);
    for (int keep : {0, -5}) {
        add_pending();
        // The second round starts from the table the first one emptied, so it has just its three
        // new alerts.
        ASSERT_EQ(service->count_notification_history(), keep == 0 ? 13 : 3);
        test::run(service->keep_latest_notification_history(keep));
        EXPECT_EQ(rows(), 0) << keep;
        EXPECT_EQ(service->count_notification_history(), 0);
        EXPECT_TRUE(service->memory_history().empty());
    }
}

TEST_F(ReadsTest, PruneDeletesRowsBeforeTheCutoffAndEmptyTimestamps) {
    history_db->insert({stored("Ethereum1", kNow.addSecs(-3600), "hour-old")});
    {
        // Built with a valid time and then cleared, as the helper formats whatever time it is
        // given.
        NotificationHistoryItem blank = stored("Ethereum1", kNow, "blank");
        blank.timestamp.clear();
        history_db->insert({blank});
    }
    make(1h);
    EXPECT_EQ(rows("message = 'blank'"), 0) << "an empty time stamp sorts before every cutoff";
    // Advances 23 hours and one second. The hour-old row is then one second past the 24-hour
    // limit, while s0, ten minutes old at the start, stays well inside it.
    clock->advance_ms(24LL * 3600 * 1000 - 3600 * 1000 + 1000);
    test::run(service->prune_expired_notification_history());
    EXPECT_EQ(rows("message = 'hour-old'"), 0);
    EXPECT_EQ(rows(), 10);
}

TEST_F(ReadsTest, ClearDuringABatchLeavesNoRowOfThatBatch) {
    make(1h);
    gate.hold();
    // Fifty alerts set off the writer at once in spite of the hour's delay, and the held gate
    // stops it before the write.
    for (int i = 0; i < 50; ++i) service->_on_omission_alert(alert());
    ASSERT_TRUE(test::spin_until([&] { return gate.entered() == 1; }));
    auto clearing = async_core::create_task([this] { return service->clear_notification_history(); });
    // The event loop runs during this time, so a clear that did not wait for the batch would get
    // the chance to finish and be caught below.
    test::spin_for(30);
    EXPECT_FALSE(clearing.done()) << "the clear waits for the writer without blocking";
    // Recorded after the clear was requested but before it is done. It must survive, which means
    // the clear may drop what was present at its start and not whatever is pending at its end.
    service->_on_omission_alert(alert("after-clear"));
    gate.release();
    ASSERT_TRUE(test::spin_until([&] { return clearing.done(); }));
    ASSERT_TRUE(test::spin_until([&] { return service->pending_count() == 0 && rows() == 1; }));
    EXPECT_EQ(stored_column(service->history_db_path(), "game_code"), (std::vector<std::string>{"after-clear"}))
        << "only what was recorded after the clear remains";
}

TEST_F(ReadsTest, AFailedBatchTakenBeforeAClearIsNotPutBack) {
    make(1h);
    gate.hold();
    // Armed before the batch arrives and takes effect once the gate opens, so the failure comes
    // after the clear has been requested.
    gate.fail_next(1);
    for (int i = 0; i < 50; ++i) service->_on_omission_alert(alert());
    ASSERT_TRUE(test::spin_until([&] { return gate.entered() == 1; }));
    auto clearing = async_core::create_task([this] { return service->clear_notification_history(); });
    gate.release();
    ASSERT_TRUE(test::spin_until([&] { return clearing.done(); }));
    // A failed batch would otherwise return to the pending items for another try; here that would
    // bring back alerts the user had cleared.
    EXPECT_EQ(service->pending_count(), 0u);
    EXPECT_EQ(rows(), 0);
}

TEST_F(ReadsTest, UpkeepAwaitsABusyDatabaseWithoutBlockingTheLoop) {
    make(1h);
    add_pending();
    // Another process holds the write lock longer than the busy time-out.
    auto other = SqliteDb::open(service->history_db_path().toStdString(), 100);
    // Takes the write lock at once, not at the first write. In WAL mode others can still read, so
    // what fails is the delete.
    other->exec("BEGIN IMMEDIATE");
    test::LogCapture logs;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // With a tick every 5 ms and a busy time-out of 200 ms, about 40 ticks fit into the wait.
    // Asking for five leaves room for a slow machine, yet a blocked loop would not reach it.
    ticker.start(5);
    test::run(service->clear_notification_history());
    EXPECT_GE(ticks, 5) << "the loop ran while the writer waited on the lock";
    EXPECT_TRUE(logs.contains("清空通知历史失败: ", LogLevel::ERROR));
    // Pending alerts and memory are emptied even though the delete failed, and the three alerts do
    // not reach the table: the ten rows below are the seeded ones.
    EXPECT_EQ(service->pending_count(), 0u);
    EXPECT_TRUE(service->memory_history().empty());
    other->rollback();
    EXPECT_EQ(rows(), 10) << "the stored rows stay when the delete fails";
}

TEST_F(ReadsTest, AFailedTrimKeepsTheRowsAndStillReloadsMemory) {
    make(1h);
    auto other = SqliteDb::open(service->history_db_path().toStdString(), 100);
    other->exec("BEGIN IMMEDIATE");
    test::LogCapture logs;
    test::run(service->keep_latest_notification_history(3));
    other->rollback();
    EXPECT_TRUE(logs.contains("保留最新通知历史失败: ", LogLevel::ERROR));
    EXPECT_EQ(rows(), 10);
    // Memory follows what is really on disk: all ten rows, not the three that were asked for.
    EXPECT_EQ(service->memory_history().size(), 10u);
}

}  // namespace
