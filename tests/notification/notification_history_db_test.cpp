/*
 * Exercises the history table's storage class directly on a temporary file, without the service or
 * its threads. Items go in through batch inserts and come back through paged queries, where they
 * are told apart by their message text. Where the class's own view is not enough, a second raw
 * connection inspects the schema, plants a trigger or reads a column. The schema has to be ensured
 * before rows are inserted or read, and the tests do that themselves because one of them checks
 * that no file exists beforehand.
 */
#include "src/application/notification/notification_history_db.h"
#include "src/infrastructure/database/sqlite_handle.h"
#include "tests/notification/notification_fixture.h"

#include <gtest/gtest.h>

namespace {

using notify_test::stored_column;
using notify_test::stored_rows;

NotificationHistoryItem item(const QString& game, const QString& timestamp, const QString& message = "m") {
    NotificationHistoryItem i;
    i.game_code = game;
    i.position = "万位";
    i.pattern_type = "大小";
    i.pattern_value = "大";
    i.omission = 5;
    i.message = message;
    i.timestamp = timestamp;
    return i;
}

std::vector<std::string> messages(const std::vector<NotificationHistoryItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.message.toStdString());
    return out;
}

TEST(HistoryDbPath, DerivedFromTheConfiguredPath) {
    // The last suffix is replaced unless it already names a database, in any letter case: h.tar.gz
    // becomes h.tar.sqlite3 while h.DB stays. A leading dot, as in .history, or a trailing one, as
    // in "h.", does not start a suffix, so the extension is appended. Dots in folder names, as in
    // dir.v2, play no part.
    const std::vector<std::pair<QString, QString>> cases = {
        {"data/notification_history.json", "data/notification_history.sqlite3"},
        {"data/history", "data/history.sqlite3"},
        {"data/.history", "data/.history.sqlite3"},
        {"data/h.DB", "data/h.DB"},
        {"data/h.Sqlite3", "data/h.Sqlite3"},
        {"data/h.sqlite", "data/h.sqlite"},
        {"data/h.tar.gz", "data/h.tar.sqlite3"},
        {"data/h.", "data/h..sqlite3"},
        {"/abs/dir.v2/history.json", "/abs/dir.v2/history.sqlite3"},
    };
    for (const auto& [configured, expected] : cases)
        EXPECT_EQ(NotificationHistoryDb::derive_path(configured), expected) << configured.toStdString();
    // Neither text contains a file name to derive from, so the result is an exception instead of a
    // path such as ".sqlite3".
    EXPECT_THROW(NotificationHistoryDb::derive_path("."), std::invalid_argument);
    EXPECT_THROW(NotificationHistoryDb::derive_path(""), std::invalid_argument);
}

class HistoryDbTest : public ::testing::Test {
protected:
    test::ScopedWorkdir wd;
    // The folders a/b/c do not exist yet, and constructing the object creates neither them nor the
    // file.
    NotificationHistoryDb db{wd.file("a/b/c/history.sqlite3")};
};

TEST_F(HistoryDbTest, FirstStartCreatesFoldersTableAndIndexes) {
    db.ensure_schema();
    auto raw = SqliteDb::open(db.path().toStdString(), 1000);
    SqliteStatement stmt(raw->get(),
                         "SELECT name FROM sqlite_master WHERE tbl_name = 'notification_history' ORDER BY name");
    std::vector<std::string> names;
    while (stmt.step()) names.emplace_back(stmt.row().text(0));
    // The list is exact: a UNIQUE constraint or a trigger added to the table would show up here as
    // one more name.
    EXPECT_EQ(names, (std::vector<std::string>{"idx_notification_history_game_time", "idx_notification_history_time",
                                               "notification_history"}));
    SqliteStatement mode(raw->get(), "PRAGMA journal_mode");
    mode.step();
    // WAL mode is stored in the database file, which is why a connection that did not set it can
    // see it.
    EXPECT_EQ(mode.row().text(0), "wal");

    db.insert({item("A", "2024-05-01T08:00:00")});
    db.ensure_schema();
    EXPECT_EQ(db.count(), 1) << "a later start keeps the rows";
}

TEST_F(HistoryDbTest, PagesComeNewestFirstWithTheLaterInsertFirstOnEqualTimes) {
    db.ensure_schema();
    // Inserted out of time order, and with two rows sharing 08:00:02, so neither insertion order
    // nor time alone yields the expected page.
    db.insert({item("A", "2024-05-01T08:00:01", "a1"), item("B", "2024-05-01T08:00:03", "b3"),
               item("A", "2024-05-01T08:00:02", "a2"), item("A", "2024-05-01T08:00:02", "a2-later")});
    EXPECT_EQ(messages(db.query(10, 0, "")), (std::vector<std::string>{"b3", "a2-later", "a2", "a1"}));
    EXPECT_EQ(messages(db.query(2, 1, "")), (std::vector<std::string>{"a2-later", "a2"}));
    EXPECT_EQ(messages(db.query(10, 0, "A")), (std::vector<std::string>{"a2-later", "a2", "a1"}));
    EXPECT_TRUE(db.query(10, 0, "a").empty()) << "game codes match exactly";
    EXPECT_TRUE(db.query(0, 0, "").empty());
    // SQLite itself reads a negative LIMIT as no limit at all, so without clamping this query
    // would return all four rows.
    EXPECT_EQ(db.query(-3, -2, "").size(), 0u) << "a negative limit acts as 0";
    EXPECT_EQ(messages(db.query(1, -2, "")), (std::vector<std::string>{"b3"})) << "a negative offset acts as 0";
    EXPECT_TRUE(db.query(10, 4, "").empty());
    EXPECT_EQ(db.count(), 4);
    EXPECT_EQ(db.count("A"), 3);
}

TEST_F(HistoryDbTest, AnEmptyBatchOpensNothingAndAFailingRowStoresNoneOfItsBatch) {
    db.insert({});
    EXPECT_FALSE(QFileInfo::exists(db.path())) << "no connection for an empty batch";

    db.ensure_schema();
    {
        auto raw = SqliteDb::open(db.path().toStdString(), 1000);
        // The trigger is part of the database file, so it also fires for inserts made over the
        // history object's own connection.
        raw->exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON notification_history WHEN NEW.game_code = 'BAD' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // The first row passes and the second aborts; a count of 0 afterwards shows that the first was
    // rolled back and the third not stored.
    EXPECT_THROW(db.insert({item("A", "t1"), item("BAD", "t2"), item("A", "t3")}), SqliteError);
    EXPECT_EQ(db.count(), 0);
    db.insert({item("A", "")});
    EXPECT_EQ(stored_column(db.path(), "timestamp"), (std::vector<std::string>{""}));
}

TEST_F(HistoryDbTest, KeepLatestDeleteBeforeAndDeleteAll) {
    db.ensure_schema();
    std::vector<NotificationHistoryItem> items;
    // Odd numbers go to game A and even ones to B, so keeping 4 leaves 6 to 9 across both games.
    // Seconds are padded to two digits to keep text order equal to time order.
    for (int i = 0; i < 10; ++i)
        items.push_back(
            item(i % 2 ? "A" : "B", QString("2024-05-01T08:00:%1").arg(i, 2, 10, QChar('0')), QString::number(i)));
    db.insert(items);
    db.keep_latest(4);
    EXPECT_EQ(messages(db.query(10, 0, "")), (std::vector<std::string>{"9", "8", "7", "6"}));
    // Of the remaining 6 to 9, the rows at :06 and :07 lie before the cutoff, while :08 equals it
    // and survives.
    db.delete_before("2024-05-01T08:00:08");
    EXPECT_EQ(messages(db.query(10, 0, "")), (std::vector<std::string>{"9", "8"})) << "a row at the cutoff stays";
    db.delete_all();
    EXPECT_EQ(db.count(), 0);
}

}  // namespace
