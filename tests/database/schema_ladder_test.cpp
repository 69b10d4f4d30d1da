// The schema's ladder: a store of the last release before versions (kept as
// an SQL dump) and the shapes older releases left climb to the newest
// version, shaped as a new store and with every row kept; a failing step is
// undone with its version; a store of a newer release is refused.

#include "src/infrastructure/database/schema.h"
#include "tests/database/db_test_helpers.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

using test::TempDatabase;

namespace {

const QString kStoreBeforeVersions = QStringLiteral(VK_SOURCE_DIR "/tests/database/fixtures/store_before_versions.sql");

// Runs `sql` (several statements) on the file with a connection of its own,
// as the sqlite3 tool does.
void run_script(const QString& file, const QByteArray& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error);
    const std::string why = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << why;
}

QByteArray file_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

std::vector<Row> rows(AsyncDB& db, const std::string& sql) { return test::run(db.execute(sql)).rows; }

// Tables, their columns and references, and indexes with their columns: what
// two stores must share to be read and written alike.
std::string shape(AsyncDB& db) {
    std::string out;
    for (const Row& item : rows(
             db, "SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name")) {
        const std::string name = item["name"].as_text();
        out += item["type"].as_text() + " " + name + " on " + item["tbl_name"].as_text() + "\n";
        if (item["type"].as_text() == "table") {
            for (const Row& c : rows(db, "PRAGMA table_info(" + name + ")"))
                out += "  " + c["name"].as_text() + " " + c["type"].as_text() +
                       (c["notnull"].as_int() ? " NOT NULL" : "") +
                       (c["dflt_value"].is_null() ? "" : " DEFAULT " + c["dflt_value"].as_text()) +
                       (c["pk"].as_int() ? " PK" : "") + "\n";
            for (const Row& fk : rows(db, "PRAGMA foreign_key_list(" + name + ")"))
                out += "  references " + fk["table"].as_text() + "(" + fk["to"].as_text() + ") on delete " +
                       fk["on_delete"].as_text() + "\n";
        } else if (item["type"].as_text() == "index") {
            for (const Row& c : rows(db, "PRAGMA index_xinfo(" + name + ")"))
                if (c["key"].as_int() == 1)
                    out += "  " + c["name"].as_text() + (c["desc"].as_int() ? " DESC" : "") + "\n";
        }
    }
    return out;
}

std::vector<std::string> tables(AsyncDB& db) {
    std::vector<std::string> out;
    for (const Row& r : rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))
        out.push_back(r["name"].as_text());
    return out;
}

// Every row of every table, in id order.
std::map<std::string, std::vector<Row>> contents(AsyncDB& db) {
    std::map<std::string, std::vector<Row>> out;
    for (const std::string& table : tables(db)) out[table] = rows(db, "SELECT * FROM " + table + " ORDER BY id");
    return out;
}

// The same rows read again, through the columns they had.
std::map<std::string, std::vector<Row>> contents_as_before(AsyncDB& db,
                                                           const std::map<std::string, std::vector<Row>>& before) {
    std::map<std::string, std::vector<Row>> out;
    for (const auto& [table, was] : before) {
        std::string columns;
        for (const Row& c : rows(db, "PRAGMA table_info(" + table + ")")) {
            const std::string name = c["name"].as_text();
            if (!was.empty() && !was.front().contains(name)) continue;
            columns += (columns.empty() ? "" : ", ") + name;
        }
        if (was.empty()) columns = "*";
        out[table] = rows(db, "SELECT " + columns + " FROM " + table + " ORDER BY id");
    }
    return out;
}

int version(AsyncDB& db) { return test::run(schema_version(db)); }

// The store the last release before versions left, and the shapes of the
// releases before it (each as that release's code made it).
struct OldShape {
    const char* name;
    const char* from_last_release;  // run on the loaded store
};

void PrintTo(const OldShape& shape, std::ostream* os) { *os << shape.name; }

class OldStoreClimbs : public ::testing::TestWithParam<OldShape> {};

TEST_P(OldStoreClimbs, ToTheNewestVersionShapedAsANewStoreWithEveryRowKept) {
    TempDatabase fresh;
    TempDatabase old({.connect = false, .init_tables = false});
    run_script(old.file(), file_text(kStoreBeforeVersions));
    run_script(old.file(), GetParam().from_last_release);
    AsyncDB& db = old.db();
    test::run(db.connect());
    ASSERT_EQ(version(db), 0);
    auto before = contents(db);
    for (const auto& [table, was] : before) EXPECT_FALSE(was.empty()) << table << " keeps a row to be kept";
    // Version 2 drops the judged announcements: under the older rule they only said how far announcing had come.
    if (auto it = before.find("draw_announcements"); it != before.end())
        std::erase_if(it->second, [](const Row& r) { return r["judged"].as_int() != 0; });

    test::LogCapture log(LogLevel::INFO);
    test::run(db.init_tables());
    EXPECT_EQ(version(db), newest_schema_version());
    EXPECT_EQ(shape(db), shape(fresh.db()));
    EXPECT_EQ(contents_as_before(db, before), before);
    EXPECT_EQ(log.count("数据库结构已升级到版本 ", LogLevel::INFO), newest_schema_version());
    EXPECT_EQ(test::run(db.execute("PRAGMA foreign_keys")).rows.front().value(0).as_int(), 1);

    // The next start finds the store as it left it and runs no step.
    const std::string climbed = shape(db);
    test::run(db.init_tables());
    EXPECT_EQ(log.count("数据库结构已升级到版本 ", LogLevel::INFO), newest_schema_version());
    EXPECT_EQ(shape(db), climbed);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, OldStoreClimbs,
    ::testing::Values(
        OldShape{"LastRelease", ""},
        // Before each gap said who can fill it, and before announced draws were kept.
        OldShape{"GapsWithoutSource", "ALTER TABLE draw_gaps DROP COLUMN source; DROP TABLE draw_announcements;"},
        // Before the store kept its gaps and recount marks.
        OldShape{"NoDrawRoadTables", "DROP TABLE draw_gaps; DROP TABLE draw_recounts; DROP TABLE draw_announcements;"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OldStoreClimbsGaps, EveryGapFoundBeforeTheySaidWhoFillsThemIsTheApis) {
    TempDatabase old({.connect = false, .init_tables = false});
    run_script(old.file(), file_text(kStoreBeforeVersions));
    run_script(old.file(), "ALTER TABLE draw_gaps DROP COLUMN source");
    test::run(old.db().connect());
    test::run(old.db().init_tables());
    EXPECT_EQ(old.scalar("SELECT COUNT(*) FROM draw_gaps WHERE source = 'api'"), 2);
}

// Steps for a ladder longer than the program's.
async_core::Task<> add_later_table(Transaction& tx) {
    co_await tx.execute("CREATE TABLE later_table (id INTEGER PRIMARY KEY, note TEXT)");
}

async_core::Task<> change_then_fail(Transaction& tx) {
    co_await tx.execute("CREATE TABLE half_done (id INTEGER PRIMARY KEY)");
    co_await tx.execute("ALTER TABLE lottery_data ADD COLUMN half_done TEXT");
    co_await tx.execute(
        "INSERT INTO lottery_data (game_code, period, numbers, open_time) VALUES ('TRON1', '1', '1,2,3,4,5', 't')");
    throw std::runtime_error("step failed half-way");
}

async_core::Task<> add_later_column(Transaction& tx) {
    co_await tx.execute("ALTER TABLE later_table ADD COLUMN later_column TEXT");
}

TEST(SchemaLadder, AFailingStepIsUndoneAndLeavesTheVersionOfTheStepBefore) {
    TempDatabase tdb;
    AsyncDB& db = tdb.db();
    const int newest = newest_schema_version();
    std::vector<SchemaStep> steps(schema_steps().begin(), schema_steps().end());
    steps.push_back({"later table", &add_later_table});
    steps.push_back({"half done", &change_then_fail});
    test::LogCapture log(LogLevel::INFO);

    EXPECT_EQ(dbtest::error_of(climb_schema(db, steps)), "step failed half-way");
    EXPECT_EQ(version(db), newest + 1) << "the step before it stays";
    EXPECT_TRUE(log.contains("数据库结构已升级到版本 " + std::to_string(newest + 1), LogLevel::INFO));
    EXPECT_TRUE(log.contains(
        "数据库结构升级到版本 " + std::to_string(newest + 2) + " 失败，仍为版本 " + std::to_string(newest + 1),
        LogLevel::ERROR));
    const std::vector<std::string> now = tables(db);
    EXPECT_NE(std::find(now.begin(), now.end(), "later_table"), now.end());
    EXPECT_EQ(std::find(now.begin(), now.end(), "half_done"), now.end());
    for (const Row& c : rows(db, "PRAGMA table_info(lottery_data)")) EXPECT_NE(c["name"].as_text(), "half_done");
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM lottery_data"), 0);
    EXPECT_EQ(rows(db, "PRAGMA foreign_keys").front().value(0).as_int(), 1) << "foreign keys are on again";

    // Started again, the ladder climbs from where the store stands.
    steps.back() = {"later column", &add_later_column};
    test::run(climb_schema(db, steps));
    EXPECT_EQ(version(db), newest + 2);
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM pragma_table_info('later_table') WHERE name = 'later_column'"), 1);
}

TEST(SchemaLadder, AStoreOfANewerReleaseIsRefusedUntouched) {
    TempDatabase tdb;
    AsyncDB& db = tdb.db();
    const int newer = newest_schema_version() + 1;
    test::run(db.execute("PRAGMA user_version = " + std::to_string(newer)));
    const std::string before = shape(db);
    const std::string why = dbtest::error_of(db.init_tables());
    EXPECT_NE(why.find("数据库版本为 " + std::to_string(newer) + "，高于本程序所知的版本 " +
                       std::to_string(newest_schema_version())),
              std::string::npos)
        << why;
    EXPECT_EQ(version(db), newer);
    EXPECT_EQ(shape(db), before);
}

}  // namespace
