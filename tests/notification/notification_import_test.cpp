// The one-time import of an older JSON history, and construction defaults.

#include "src/application/notification/notification_history_db.h"
#include "tests/notification/notification_fixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace notify_test;

// Every record's age is an offset from this fixed local noon. Timestamps written out in the cases,
// such as "2024-05-08 11:00:00", lie one hour before it, so changing this value can push them out
// of the retention window or into the future.
const QDateTime kNow(QDate(2024, 5, 8), QTime(12, 0), Qt::LocalTime);

// Builds one history record as UTF-8 JSON. The three values go in with a single arg() call, so a
// percent sign inside a message is not taken for a placeholder. Nothing is escaped: a message
// holding a quote or a backslash would break the JSON.
QByteArray record(const char* message, const QDateTime& at, const char* game = "Ethereum1") {
    return QStringLiteral(
               R"({"game_code": "%1", "position": "万位", "omission": 7, "message": "%2", "timestamp": "%3"})")
        .arg(game, message, format_history_time(at))
        .toUtf8();
}

class ImportTest : public NotificationFixture {
protected:
    QString legacy() const { return wd.file("data/notification_history.json"); }
    // The marker takes the database's full name plus a suffix, not the JSON file's name.
    QString marker() const { return wd.file("data/notification_history.sqlite3.migrated"); }
    // Builds the service and waits for its import, which runs on the writer thread.
    NotificationService& start(NotificationService::Options o) {
        make(std::move(o));
        // The memory reload it posts is handled before this wait ends.
        EXPECT_TRUE(test::run(service->await_history_import()));
        return *service;
    }
    // The hour-long flush delay keeps the write-behind timer from firing during a test, so rows
    // come from the import or from an explicit stop.
    NotificationService& start() { return start(options(1h)); }
    app_clock::FakeClock clock{kNow};
};

TEST_F(ImportTest, RecordsOfTheRetentionWindowAreImportedOnceOldestFirst) {
    // The records are out of order on purpose: 600, 3000 and 60 seconds old must come out as 3000,
    // 600, 60. The six- and seven-day-old ones fall outside the window, and the trailing number
    // and string are skipped without failing the file.
    const QByteArray text = "[" + record("recent-b", kNow.addSecs(-600)) + "," + record("old", kNow.addDays(-7)) + "," +
                            record("recent-a", kNow.addSecs(-3000)) + "," + record("older", kNow.addDays(-6)) + "," +
                            record("recent-c", kNow.addSecs(-60)) + ", 5, \"text\"]";
    test::write_file(legacy(), text);
    test::LogCapture logs;
    start();
    EXPECT_EQ(stored_column(service->history_db_path(), "message"),
              (std::vector<std::string>{"recent-a", "recent-b", "recent-c"}));
    EXPECT_TRUE(QFileInfo::exists(marker()));
    EXPECT_TRUE(logs.contains("已迁移通知历史 JSON 到 SQLite: 3条", LogLevel::INFO));
    EXPECT_EQ(test::read_file(legacy()), text) << "the JSON file is left as it was";
    EXPECT_EQ(service->memory_history().size(), 3u);

    // Ends the first run but leaves its files, so the next start meets the same database, marker
    // and JSON. The framework calls TearDown() once more at the end, so it has to bear being
    // called twice.
    TearDown();
    logs.clear();
    start();
    EXPECT_EQ(rows(), 3);
    // This shorter text is part of both the success line and the failure line, so its absence
    // rules out either outcome.
    EXPECT_FALSE(logs.contains("迁移通知历史"));
}

TEST_F(ImportTest, FileShapesAndRecordRules) {
    struct Case {
        const char* name;
        QByteArray text;
        std::vector<std::string> stored;
        std::optional<std::string> info;  // the count line, when one is written
    };
    const QByteArray a = record("a", kNow.addSecs(-60));
    // Three outcomes are told apart. A readable list, even an empty or absent one, writes a count
    // line; a wrong top-level type or a wrong type of items writes none; both leave the marker. A
    // missing timestamp takes the current time, while an unreadable one drops the record.
    const std::vector<Case> cases = {
        {"items object", "{\"items\": [" + a + "], \"version\": 2}", {"a"}, "1条"},
        {"object without items", "{\"version\": 2}", {}, "0条"},
        {"top-level number", "5", {}, std::nullopt},
        {"top-level text", "\"history\"", {}, std::nullopt},
        {"top-level null", "null", {}, std::nullopt},
        {"items not an array", "{\"items\": {\"a\": 1}}", {}, std::nullopt},
        {"duplicates stay", "[" + a + "," + a + "]", {"a", "a"}, "2条"},
        {"no timestamp means now", R"([{"message": "undated"}])", {"undated"}, "1条"},
        {"unreadable timestamp skipped", R"([{"message": "x", "timestamp": "last tuesday"}])", {}, "0条"},
        {"space form reads", R"([{"message": "spaced", "timestamp": "2024-05-08 11:00:00"}])", {"spaced"}, "1条"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's database and marker together; either one left behind would
        // stop this case's import. It must come before the new JSON is written, which lives in the
        // same folder.
        QDir(wd.file("data")).removeRecursively();
        test::write_file(legacy(), c.text);
        test::LogCapture logs;
        start();
        EXPECT_EQ(stored_column(service->history_db_path(), "message"), c.stored);
        EXPECT_TRUE(QFileInfo::exists(marker()));
        if (c.info) {
            // The colon and space before the number make the match exact: "1条" cannot be found in
            // a line that says 11.
            EXPECT_TRUE(logs.contains("已迁移通知历史 JSON 到 SQLite: " + *c.info, LogLevel::INFO));
        } else {
            EXPECT_FALSE(logs.contains("已迁移通知历史 JSON 到 SQLite"));
        }
        // The service must be gone before the next round deletes the folder holding its open
        // database.
        TearDown();
    }
}

// Nesting deeper than the user settings allow is refused while parsing,
// before a deep document exists: one error line, the marker (the file would
// fail the same way at every start), and the file left as it is.
TEST_F(ImportTest, ADeeplyNestedFileIsUnreadableAndMarked) {
    const auto nested = [](const char* open, const char* close, int depth) {
        return QByteArray(open).repeated(depth) + QByteArray(close).repeated(depth);
    };
    const QByteArray lists = nested("[", "]", 100000);
    // The nested objects would end in a key without a value, so the innermost pair is replaced by
    // {} to keep the JSON valid and leave depth as the only fault. In the last case the outer
    // object, the items array and the record make 3 levels, and 62 lists bring it to 65, one over
    // 64.
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"a message of nested lists", R"([{"message": )" + lists + R"(, "timestamp": "2024-05-08T11:00:00"}])"},
        {"nested lists", lists},
        {"nested objects", nested(R"({"a": )", "}", 100000).replace(QByteArray(R"({"a": })"), QByteArray("{}"))},
        {"one level past the bound inside items",
         R"({"items": [{"message": "x", "extra": )" + nested("[", "]", 62) + "}]}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(wd.file("data")).removeRecursively();
        test::write_file(legacy(), c.text);
        test::LogCapture logs;
        start();
        EXPECT_EQ(
            logs.count("迁移通知历史 JSON 失败: " + legacy().toStdString() + ", 错误: 嵌套超过 64 层", LogLevel::ERROR),
            1);
        // An empty search text matches every line, so this counts all errors, not just the
        // expected one.
        EXPECT_EQ(logs.count("", LogLevel::ERROR), 1) << "one error line";
        EXPECT_TRUE(QFileInfo::exists(marker()));
        EXPECT_EQ(rows(), 0);
        EXPECT_EQ(test::read_file(legacy()), c.text);
        TearDown();
        // The table is still empty here, so only the marker can keep the second start from parsing
        // the file again.
        logs.clear();
        start();
        EXPECT_FALSE(logs.contains("迁移通知历史")) << "not parsed again";
        TearDown();
    }
    // The bound itself is readable.
    QDir(wd.file("data")).removeRecursively();
    // Three enclosing levels plus 61 lists give exactly 64, which is still accepted.
    test::write_file(legacy(), R"({"items": [{"message": "x", "extra": )" + nested("[", "]", 61) + "}]}");
    start();
    EXPECT_EQ(stored_column(service->history_db_path(), "message"), (std::vector<std::string>{"x"}));
}

// A large file gives only the newest records the memory history keeps (the
// file is neither held whole as a document nor imported on the GUI thread),
// and a record dated after now is refused: it would never expire.
TEST_F(ImportTest, ALargeFileImportsTheNewestRecordsTheHistoryKeeps) {
    const int total = 5000;
    // Both future records are newer than all the others, so if they were let in they would take
    // places among the thousand kept.
    QByteArray text = "[" + record("far future", QDateTime(QDate(9999, 12, 31), QTime(23, 59), Qt::LocalTime)) + "," +
                      record("an hour ahead", kNow.addSecs(3600));
    // Record i is dated 5000 - i seconds before now: "0" is the oldest and "4999" is one second
    // old. The newest thousand are therefore "4000" to "4999".
    for (int i = 0; i < total; ++i)
        text += "," + record(QByteArray::number(i).constData(), kNow.addSecs(-total + i));  // "4999" is the newest
    text += "]";
    test::write_file(legacy(), text);
    test::LogCapture logs;
    // Calls make() directly, because start() would wait for the import and leave no chance to
    // record an alert while it runs.
    make(1h);
    service->_on_omission_alert(alert("recorded-at-start"));  // before the import has ended, most likely
    ASSERT_TRUE(test::run(service->await_history_import()));
    const auto stored = stored_column(service->history_db_path(), "message");
    ASSERT_EQ(stored.size(), 1000u);
    EXPECT_EQ(stored.front(), "4000") << "oldest first";
    EXPECT_EQ(stored.back(), "4999");
    EXPECT_TRUE(logs.contains("已迁移通知历史 JSON 到 SQLite: 1000条", LogLevel::INFO));
    const auto memory = service->memory_history();
    // The alert takes one of the thousand places, so 999 imported records remain beside it in
    // memory.
    ASSERT_EQ(memory.size(), 1000u) << "the memory history holds its newest thousand";
    EXPECT_EQ(memory.back().game_code, "recorded-at-start") << "an alert recorded during the import stays";
    // The table held only the 1000 imported rows a moment ago; the count also takes in the alert,
    // which the long flush delay was still holding back.
    EXPECT_EQ(service->count_notification_history(), 1001);
}

TEST_F(ImportTest, ARecordWithAHugeMessageIsImportedCutToTheBound) {
    const QByteArray huge(10'000'000, 'x');
    test::write_file(legacy(), "[" + record(huge.constData(), kNow.addSecs(-60)) + "]");
    start();
    const std::vector<std::string> messages = stored_column(service->history_db_path(), "message");
    ASSERT_EQ(messages.size(), 1u);
    // The ellipsis counts towards the bound: one character fewer of the message is kept, so the
    // result is exactly kMaxHistoryMessageChars long.
    EXPECT_EQ(QString::fromStdString(messages.front()), QString(kMaxHistoryMessageChars - 1, u'x') + QChar(0x2026));
    ASSERT_EQ(service->memory_history().size(), 1u);
    EXPECT_EQ(service->memory_history().front().message.size(), kMaxHistoryMessageChars);
}

TEST_F(ImportTest, ARowStoredWholeBeforeTheBoundIsReadCut) {
    // The service comes first because the raw insert below needs its table. No JSON file exists,
    // so the inserted row is the only one.
    make(options(1h));
    // As an import before the bound left it: ten million characters in the table.
    {
        auto db = SqliteDb::open(service->history_db_path().toStdString(), 10000);
        // SQLite makes the long text itself: 5,000,000 zero bytes become 10,000,000 hex digits
        // "0", each replaced by "y". The statement stays short and goes around the cut made on
        // import.
        const std::string insert =
            "INSERT INTO notification_history (game_code, message, timestamp) VALUES ('Ethereum1', "
            "replace(hex(zeroblob(5000000)), '0', 'y'), '" +
            format_history_time(kNow.addSecs(-60)).toStdString() + "')";
        db->exec(insert.c_str());
    }
    const NotificationService::HistoryPage page = test::run(service->read_notification_history_page(20, 0, {}));
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items.front().message.size(), kMaxHistoryMessageChars);
}

TEST_F(ImportTest, InvalidJsonIsLoggedAndTriedAgainNextStart) {
    test::write_file(legacy(), "[{\"message\": ");
    test::LogCapture logs;
    start();
    EXPECT_TRUE(logs.contains("迁移通知历史 JSON 失败: " + legacy().toStdString() + ", 错误: ", LogLevel::ERROR));
    // Unlike a file nested too deeply, one with broken syntax gets no marker, so a later start
    // reads it again.
    EXPECT_FALSE(QFileInfo::exists(marker()));
    EXPECT_EQ(rows(), 0);

    // Alerts recorded during that run: the next start finds rows and only marks.
    service->_on_omission_alert(alert());
    TearDown();
    logs.clear();
    start();
    EXPECT_TRUE(QFileInfo::exists(marker()));
    // The broken file is still on disk, so a missing error line shows that the stored row alone
    // kept it from being read.
    EXPECT_FALSE(logs.contains("迁移通知历史 JSON 失败"));
    EXPECT_EQ(rows(), 1);
}

TEST_F(ImportTest, InvalidUtf8IsAFailure) {
    // The bytes ff and fe never occur in UTF-8. The JSON around them is well formed and the date
    // is in range, so the encoding is the only reason to fail.
    test::write_file(legacy(), QByteArray("[{\"message\": \"\xff\xfe\", \"timestamp\": \"2024-05-08T11:00:00\"}]"));
    test::LogCapture logs;
    start();
    EXPECT_TRUE(logs.contains("迁移通知历史 JSON 失败: ", LogLevel::ERROR));
    EXPECT_FALSE(QFileInfo::exists(marker()));
}

TEST_F(ImportTest, PathsWithoutALegacyFile) {
    test::LogCapture logs;
    start();
    EXPECT_FALSE(QFileInfo::exists(marker())) << "no legacy file: no marker";
    TearDown();

    // A setting naming the database itself has no legacy file, whatever lies beside it.
    test::write_file(wd.file("data/h.json"), "[" + record("a", kNow) + "]");
    auto o = options(1h);
    // The upper-case extension must still be recognised as a database, and the path is used as
    // spelled, with no second extension added.
    o.history_storage_path = wd.file("data/h.SQLITE3");
    start(std::move(o));
    EXPECT_EQ(service->history_db_path(), wd.file("data/h.SQLITE3"));
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(QFileInfo::exists(wd.file("data/h.SQLITE3.migrated")));
    TearDown();

    // Without an extension the file is read; the marker sits by the .sqlite3 file.
    test::write_file(wd.file("data/legacy"), "[" + record("b", kNow) + "]");
    // The options were moved into the service above, so they are built anew before being used
    // again.
    o = options(1h);
    o.history_storage_path = wd.file("data/legacy");
    start(std::move(o));
    EXPECT_EQ(stored_column(service->history_db_path(), "message"), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(QFileInfo::exists(wd.file("data/legacy.sqlite3.migrated")));
}

TEST_F(ImportTest, ATableWithHistoryIsNeverMixedWithTheFile) {
    // Fills the table before any service exists, so the schema has to be made by hand first.
    NotificationHistoryDb db(wd.file("data/notification_history.sqlite3"));
    db.ensure_schema();
    db.insert({normalize_history_item({{"message", "existing"}})});
    test::write_file(legacy(), "not even json");
    test::LogCapture logs;
    start();
    EXPECT_TRUE(QFileInfo::exists(marker()));
    EXPECT_FALSE(logs.contains("迁移通知历史 JSON 失败")) << "the file is not read";
    EXPECT_EQ(stored_column(service->history_db_path(), "message"), (std::vector<std::string>{"existing"}));
}

TEST_F(ImportTest, ConstructionDefaults) {
    // Starts from bare options rather than the fixture's, so the paths stay relative and the zero
    // retention shows its fallback of 24 hours.
    NotificationService::Options o;
    o.history_retention = std::chrono::seconds(0);
    o.timings.flush_delay = 1h;
    start(std::move(o));
    EXPECT_EQ(service->history_storage_path(), "data/notification_history.json");
    EXPECT_EQ(service->history_db_path(), "data/notification_history.sqlite3");
    EXPECT_TRUE(QFileInfo::exists(wd.file("data/notification_history.sqlite3"))) << "relative to the working directory";
    EXPECT_EQ(service->history_retention(), std::chrono::hours(24));
    EXPECT_FALSE(service->is_enabled());
}

TEST_F(ImportTest, AHistoryFolderThatCannotBeMadeFailsTheConstruction) {
    // A regular file cannot contain anything, so creating the history's folder beneath it fails
    // whatever the permissions, even for root.
    test::write_file(wd.file("blocker"), "a file where the folder should be");
    auto o = options(1h);
    o.history_storage_path = wd.file("blocker/history.json");
    EXPECT_THROW(make(std::move(o)), std::exception);
}

}  // namespace
