// The schema's ladder: a failing step is undone with its version; a store of
// a newer release is refused.

#include "src/infrastructure/database/schema.h"
#include "tests/database/db_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

using test::TempDatabase;

namespace {

std::vector<Row> rows(AsyncDB& db, const std::string& sql) { return test::run(db.execute(sql)).rows; }

// Tables, their columns and references, and indexes with their columns: what
// two stores must share to be read and written alike.
std::string shape(AsyncDB& db) {
    std::string out;
    for (const Row& item : rows(db,
                                "SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                                "ORDER BY type, name")) {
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

int version(AsyncDB& db) { return test::run(schema_version(db)); }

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
