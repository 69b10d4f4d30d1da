// The application schema: exactly fifteen tables and twenty indexes with their
// columns, defaults, keys and DESC flags; idempotent; foreign keys enforced.

#include "tests/database/db_test_helpers.h"

#include <gtest/gtest.h>

#include <map>

using test::TempDatabase;

namespace {

// Brace lists fill this aggregate by position: name, type, NOT NULL, default, key. The two bools
// can trade places without a compile error, so keep the member order in step with the table lists
// below.
struct Column {
    std::string name;
    std::string type;
    bool not_null = false;
    // Holds the SQL source of the default, not its value. A text default keeps its quotes, as in
    // 'api', an empty text is two quote characters, and nullopt means the column has no DEFAULT
    // clause.
    std::optional<std::string> default_sql;  // as SQLite reports it
    bool primary_key = false;

    // Compares the five members, so a list of columns is equal only when names, types, flags,
    // defaults and the order of the columns agree.
    bool operator==(const Column&) const = default;
};

// GoogleTest finds this through the argument's namespace and uses it to print columns that differ.
// Without it a mismatch would show up as raw bytes.
std::ostream& operator<<(std::ostream& os, const Column& c) {
    return os << c.name << " " << c.type << (c.not_null ? " NOT NULL" : "")
              << (c.default_sql ? " DEFAULT " + *c.default_sql : "") << (c.primary_key ? " PK" : "");
}

// The NOT NULL flag is false on purpose: for a column declared INTEGER PRIMARY KEY without NOT
// NULL, SQLite reports notnull as 0, although a row id is never NULL.
Column pk() { return {"id", "INTEGER", false, std::nullopt, true}; }
// A required text column. The members left out take their initialisers, so it has no default and
// is no key.
Column text(std::string n) { return {std::move(n), "TEXT", true}; }
// A nullable text column. The default is passed as SQL source, so the caller supplies the inner
// quotes: "'preset'" stands for the text preset.
Column opt_text(std::string n, std::optional<std::string> d = std::nullopt) { return {std::move(n), "TEXT", false, d}; }
Column integer(std::string n) { return {std::move(n), "INTEGER", true}; }
// A nullable number that starts at 0. Columns that are NOT NULL as well, such as tries or early,
// don't fit this helper and are spelled out in the table list.
Column counter(std::string n) { return {std::move(n), "INTEGER", false, "0"}; }
// Defaults are compared as text, so "0" and "0.0" are different here even though the numbers are
// equal. pattern_data declares avg_omission with the first, omission_conditions with the second.
Column real(std::string n, std::string d = "0") { return {std::move(n), "REAL", false, std::move(d)}; }
// CURRENT_TIMESTAMP is a keyword, so it comes back without quotes. With quotes it would be a fixed
// text, and no time would be filled in.
Column stamp(std::string n) { return {std::move(n), "TIMESTAMP", false, "CURRENT_TIMESTAMP"}; }
Column date(std::string n) { return {std::move(n), "DATE", true}; }

// The map sorts its keys by bytes, the same order that ORDER BY name gives for these names, so the
// tests can compare the two lists directly.
const std::map<std::string, std::vector<Column>>& expected_tables() {
    static const std::map<std::string, std::vector<Column>> tables = {
        {"lottery_data",
         {pk(), text("game_code"), text("period"), text("numbers"), text("open_time"), stamp("created_at")}},
        {"draw_gaps",
         {pk(),
          text("game_code"),
          text("after_period"),
          text("before_period"),
          stamp("created_at"),
          {"source", "TEXT", true, "'api'"},
          opt_text("opened_at"),
          {"tries", "INTEGER", true, "0"},
          opt_text("next_try_at")}},
        {"program_runs",
         {{"started_at", "TEXT", false, std::nullopt, true},
          text("alive_at"),
          {"ended", "INTEGER", true, "0"},
          {"clock_offset_ms", "INTEGER", false, std::nullopt}}},
        {"draw_games",
         {{"game_code", "TEXT", false, std::nullopt, true},
          opt_text("history_missing_since"),
          opt_text("judged_from")}},
        {"draw_recounts", {pk(), text("game_code"), text("oldest_period"), integer("mark")}},
        {"draw_announcements",
         {pk(),
          text("game_code"),
          text("period"),
          text("open_time"),
          {"early", "INTEGER", true, "0"},
          {"judged", "INTEGER", true, "0"}}},
        {"pattern_data",
         {pk(), text("game_code"), text("position"), text("pattern_type"), text("pattern_value"), counter("omission"),
          counter("max_omission"), real("avg_omission"), counter("appear_count"), opt_text("last_period"),
          stamp("updated_at")}},
        {"custom_positions", {pk(), text("name"), text("positions"), integer("star"), stamp("created_at")}},
        {"feature_usage_stats",
         {pk(), text("feature_name"), opt_text("game_code"), opt_text("position"), date("usage_date"),
          counter("usage_count"), counter("success_count"), counter("fail_count"), stamp("created_at"),
          stamp("updated_at")}},
        {"golden_split_records",
         {pk(), text("split_type"), integer("number_count"), integer("group_count"), stamp("created_at")}},
        {"history_verify_records",
         {pk(), text("game_code"), text("position"), text("verify_numbers"), counter("total_periods"),
          counter("win_periods"), real("win_rate"), counter("max_consecutive_miss"), counter("max_consecutive_hit"),
          stamp("created_at")}},
        {"omission_conditions",
         {pk(),
          text("game_code"),
          text("position"),
          text("pattern_type"),
          text("pattern_value"),
          {"threshold", "INTEGER"},
          opt_text("omission_type", "'preset'"),
          counter("is_preset"),
          opt_text("custom_numbers", "''"),
          {"is_active", "INTEGER", false, "1"},
          counter("current_omission"),
          counter("max_omission"),
          real("avg_omission", "0.0"),
          counter("appear_count"),
          opt_text("last_hit_period", "''"),
          opt_text("last_draw_number", "''"),
          opt_text("last_processed_period", "''"),
          counter("omission_total"),
          counter("omission_count"),
          stamp("created_at"),
          stamp("updated_at")}},
        {"omission_alerts",
         {pk(), integer("condition_id"), text("game_code"), text("position"), text("pattern_type"),
          text("pattern_value"), integer("omission"), integer("threshold"), text("period"), stamp("created_at")}},
        {"omission_hit_records",
         {pk(), text("game_code"), text("position"), text("pattern_type"), text("pattern_value"), integer("threshold"),
          integer("current_omission"), text("period"), stamp("hit_time")}},
        {"pattern_analysis_stats",
         {pk(), text("game_code"), text("position"), date("analysis_date"), counter("total_patterns"),
          counter("high_omission_count"), counter("analysis_count"), stamp("created_at"), stamp("updated_at")}},
    };
    return tables;
}

// What an index covers: its table and its key columns, leftmost first. The order matters, because
// SQLite can seek on a later column only when the ones before it are fixed.
struct Index {
    std::string table;
    // True means descending: {"period", true} after {"game_code", false} is an index on game_code,
    // period DESC.
    std::vector<std::pair<std::string, bool>> columns;  // name, DESC
};

// Holds just the indexes made by CREATE INDEX. Those SQLite builds by itself for UNIQUE
// constraints are checked through expected_unique_keys instead.
const std::map<std::string, Index>& expected_indexes() {
    static const std::map<std::string, Index> indexes = {
        {"idx_lottery_game_period", {"lottery_data", {{"game_code", false}, {"period", true}}}},
        {"idx_lottery_game_open_time", {"lottery_data", {{"game_code", false}, {"open_time", true}}}},
        {"idx_pattern_game_position",
         {"pattern_data", {{"game_code", false}, {"position", false}, {"pattern_type", false}}}},
        {"idx_feature_usage_date", {"feature_usage_stats", {{"feature_name", false}, {"usage_date", true}}}},
        {"idx_history_verify_game",
         {"history_verify_records", {{"game_code", false}, {"position", false}, {"created_at", true}}}},
        {"idx_omission_conditions_game_position",
         {"omission_conditions", {{"game_code", false}, {"position", false}, {"is_active", false}}}},
        {"idx_omission_conditions_active", {"omission_conditions", {{"is_active", false}, {"current_omission", true}}}},
        {"idx_omission_conditions_game_created", {"omission_conditions", {{"game_code", false}, {"created_at", true}}}},
        {"idx_omission_conditions_active_created",
         {"omission_conditions", {{"is_active", false}, {"created_at", true}}}},
        {"idx_omission_conditions_game_position_created",
         {"omission_conditions", {{"game_code", false}, {"position", false}, {"created_at", true}}}},
        {"idx_omission_conditions_filter_current",
         {"omission_conditions",
          {{"game_code", false}, {"position", false}, {"current_omission", true}, {"id", true}}}},
        {"idx_omission_conditions_filter_max",
         {"omission_conditions", {{"game_code", false}, {"position", false}, {"max_omission", true}, {"id", true}}}},
        {"idx_omission_conditions_filter_updated",
         {"omission_conditions", {{"game_code", false}, {"position", false}, {"updated_at", true}, {"id", true}}}},
        {"idx_omission_conditions_position_lookup", {"omission_conditions", {{"position", false}}}},
        {"idx_omission_conditions_pattern_type_lookup", {"omission_conditions", {{"pattern_type", false}}}},
        {"idx_omission_conditions_pattern_value_prefix", {"omission_conditions", {{"pattern_value", false}}}},
        {"idx_omission_alerts_condition", {"omission_alerts", {{"condition_id", false}, {"created_at", true}}}},
        {"idx_omission_alerts_game",
         {"omission_alerts", {{"game_code", false}, {"position", false}, {"created_at", true}}}},
        {"idx_omission_hit_time",
         {"omission_hit_records", {{"game_code", false}, {"position", false}, {"hit_time", true}}}},
        {"idx_pattern_analysis_date",
         {"pattern_analysis_stats", {{"game_code", false}, {"position", false}, {"analysis_date", true}}}},
    };
    return indexes;
}

// One inner list for each UNIQUE constraint, with its columns in order. A table without an entry,
// such as golden_split_records, must have no such constraint. The text primary key of draw_games
// doesn't belong here, since SQLite marks its index as coming from the key.
const std::map<std::string, std::vector<std::vector<std::string>>>& expected_unique_keys() {
    static const std::map<std::string, std::vector<std::vector<std::string>>> keys = {
        {"lottery_data", {{"game_code", "period"}}},
        {"draw_gaps", {{"game_code", "after_period"}}},
        {"draw_recounts", {{"game_code"}}},
        {"draw_announcements", {{"game_code", "period"}}},
        {"pattern_data", {{"game_code", "position", "pattern_type", "pattern_value"}}},
        {"custom_positions", {{"name"}}},
        {"feature_usage_stats", {{"feature_name", "game_code", "position", "usage_date"}}},
        {"omission_conditions", {{"game_code", "position", "pattern_type", "pattern_value"}}},
        {"pattern_analysis_stats", {{"game_code", "position", "analysis_date"}}},
    };
    return keys;
}

// GoogleTest builds a new fixture for each test, so each starts with its own database, its tables
// already created while the members were constructed.
class SchemaTest : public ::testing::Test {
protected:
    std::vector<Row> rows(const std::string& sql) { return test::run(tdb.db().fetch_all(sql)); }
    // Lists the schema objects of one kind by name. The type is pasted into the SQL, so pass only
    // fixed words such as table or index.
    std::vector<std::string> names(const std::string& type) {
        std::vector<std::string> out;
        // The filter hides SQLite's own objects: sqlite_sequence, which AUTOINCREMENT brings, and
        // the sqlite_autoindex entries behind UNIQUE constraints. They would otherwise count as
        // extra tables and indexes.
        for (const Row& r : rows("SELECT name FROM sqlite_master WHERE type = '" + type +
                                 "' AND name NOT LIKE 'sqlite_%' ORDER BY name"))
            out.push_back(r["name"].as_text());
        return out;
    }
    // Turns the schema into one text, so that two states can be compared with a single equality.
    // The fixed sort order keeps the text stable.
    std::string dump() {
        std::string out;
        // SQLite's internal objects are kept here, unlike in names(). The automatic indexes among
        // them have NULL in the sql column.
        for (const Row& r : rows("SELECT type, name, sql FROM sqlite_master ORDER BY type, name"))
            out += r["name"].as_text() + ":" + r["sql"].to_qstring().toStdString() + "\n";
        return out;
    }

    // Must stay above the database. Members are constructed in order, and the message that the
    // tables are ready is logged while tdb is being built; a capture created later would miss it.
    test::LogCapture log{LogLevel::INFO};
    TempDatabase tdb;
};

TEST_F(SchemaTest, CreatesExactlyTheFifteenTablesAndTwentyIndexes) {
    std::vector<std::string> tables;
    for (const auto& [name, columns] : expected_tables()) tables.push_back(name);
    std::vector<std::string> indexes;
    for (const auto& [name, index] : expected_indexes()) indexes.push_back(name);
    // Whole lists are compared, so a missing, an extra and a renamed table each fail the test, and
    // the output shows both lists.
    EXPECT_EQ(names("table"), tables);
    EXPECT_EQ(names("index"), indexes);
    // The sizes guard the expectations themselves. A name entered twice in a map's list is
    // silently dropped, which would leave the map one short.
    EXPECT_EQ(tables.size(), 15u);
    EXPECT_EQ(indexes.size(), 20u);
    EXPECT_TRUE(names("trigger").empty());
    EXPECT_TRUE(names("view").empty());
    // The one message comes from the fixture's own setup, as this test never calls init_tables.
    EXPECT_EQ(log.count("数据库表初始化完成", LogLevel::INFO), 1);
}

TEST_F(SchemaTest, TablesHaveTheirColumnsTypesAndDefaults) {
    for (const auto& [table, expected] : expected_tables()) {
        std::vector<Column> actual;
        for (const Row& r : rows("PRAGMA table_info(" + table + ")")) {
            std::optional<std::string> dflt;
            if (!r["dflt_value"].is_null()) dflt = r["dflt_value"].as_text();
            actual.push_back(
                {r["name"].as_text(), r["type"].as_text(), r["notnull"].as_int() == 1, dflt, r["pk"].as_int() == 1});
        }
        // EXPECT rather than ASSERT lets the loop go on, so one run reports the differences of
        // several tables.
        EXPECT_EQ(actual, expected) << table;
        // The road's keyed tables have their key for a primary key; every other table a row id.
        if (table == "program_runs" || table == "draw_games") continue;
        const std::string sql = rows("SELECT sql FROM sqlite_master WHERE name = '" + table + "'")[0]["sql"].as_text();
        EXPECT_NE(sql.find("id INTEGER PRIMARY KEY AUTOINCREMENT"), std::string::npos) << table;
    }
}

TEST_F(SchemaTest, IndexesHaveTheirColumnsInOrderWithDescFlags) {
    for (const auto& [name, expected] : expected_indexes()) {
        // The index is looked up first by name alone, so one created on the wrong table is
        // reported with the table it actually has.
        auto owner = rows("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = '" + name + "'");
        ASSERT_EQ(owner.size(), 1u) << name;
        EXPECT_EQ(owner[0]["tbl_name"].as_text(), expected.table) << name;
        std::vector<std::pair<std::string, bool>> actual;
        // index_xinfo is used because index_info has no DESC flag. It also lists the row id that
        // SQLite appends to an index entry, with key 0, so those rows are skipped:
        // idx_lottery_game_period yields game_code, false and period, true.
        for (const Row& r : rows("PRAGMA index_xinfo(" + name + ")"))
            if (r["key"].as_int() == 1) actual.emplace_back(r["name"].as_text(), r["desc"].as_int() == 1);
        EXPECT_EQ(actual, expected.columns) << name;
        auto unique =
            rows("SELECT \"unique\" FROM pragma_index_list('" + expected.table + "') WHERE name = '" + name + "'");
        ASSERT_EQ(unique.size(), 1u) << name;
        // A unique index would make inserts fail on repeated values, so uniqueness may come only
        // from the constraints tested below.
        EXPECT_EQ(unique[0]["unique"].as_int(), 0) << name << " is a plain index";
    }
}

TEST_F(SchemaTest, UniqueKeysAndTheAlertsForeignKey) {
    for (const auto& [table, _] : expected_tables()) {
        std::vector<std::vector<std::string>> keys;
        // Origin u marks an index made for a UNIQUE constraint. Those from CREATE INDEX have c and
        // those for a primary key pk, and both stay out.
        for (const Row& index : rows("SELECT name FROM pragma_index_list('" + table + "') WHERE origin = 'u'")) {
            std::vector<std::string> columns;
            for (const Row& c : rows("PRAGMA index_info(" + index["name"].as_text() + ")"))
                columns.push_back(c["name"].as_text());
            keys.push_back(columns);
        }
        auto it = expected_unique_keys().find(table);
        // No entry means an empty list is expected, so an added constraint fails as surely as a
        // lost one. The listed tables have one constraint apiece, so the order in which SQLite
        // returns them doesn't matter.
        EXPECT_EQ(keys, it == expected_unique_keys().end() ? std::vector<std::vector<std::string>>{} : it->second)
            << table;
    }
    auto fks = rows("PRAGMA foreign_key_list(omission_alerts)");
    // Stops the test here when the count is wrong, because the next lines index the first row.
    ASSERT_EQ(fks.size(), 1u);
    EXPECT_EQ(fks[0]["table"].as_text(), "omission_conditions");
    EXPECT_EQ(fks[0]["from"].as_text(), "condition_id");
    EXPECT_EQ(fks[0]["to"].as_text(), "id");
    EXPECT_EQ(fks[0]["on_delete"].as_text(), "CASCADE");
    // The other tables must stay free of foreign keys; a new one would change which deletes and
    // inserts are accepted.
    for (const auto& [table, _] : expected_tables()) {
        if (table != "omission_alerts") {
            EXPECT_TRUE(rows("PRAGMA foreign_key_list(" + table + ")").empty()) << table;
        }
    }
}

// Takes the schema text before and after a second init_tables on a database that is already set
// up.
TEST_F(SchemaTest, RunningItAgainChangesNothing) {
    const std::string before = dump();
    test::run(tdb.db().init_tables());
    EXPECT_EQ(dump(), before);
    // The second message shows that the repeated call ran through to its end, rather than leaving
    // early or failing unnoticed.
    EXPECT_EQ(log.count("数据库表初始化完成", LogLevel::INFO), 2);
}

TEST_F(SchemaTest, DeletingAConditionTakesItsAlertsAndOrphansAreRefused) {
    AsyncDB& db = tdb.db();
    // Returns the new row id. The value has to differ between calls, because game, position, type
    // and value together form a unique key and the first three are fixed here.
    auto add_condition = [&](const char* value) {
        return test::run(
                   db.execute("INSERT INTO omission_conditions (game_code, position, pattern_type, pattern_value) "
                              "VALUES (?, ?, ?, ?)",
                              {"G", "万位", "大小", value}))
            .lastrowid;
    };
    // Hands back the pending insert instead of running it, so the caller can either run it or ask
    // for its error, as the last line of the test does.
    auto add_alert = [&](std::int64_t condition_id) {
        return db.execute(
            "INSERT INTO omission_alerts (condition_id, game_code, position, pattern_type, pattern_value, omission, "
            "threshold, period) VALUES (?, 'G', '万位', '大小', '大', 5, 3, 'p1')",
            {condition_id});
    };
    const std::int64_t kept = add_condition("大");
    const std::int64_t removed = add_condition("小");
    test::run(add_alert(kept));
    test::run(add_alert(removed));
    test::run(add_alert(removed));
    // Of the three alerts, two belong to the deleted condition. The cascade must take both and
    // leave one, the alert of the kept condition.
    test::run(db.execute("DELETE FROM omission_conditions WHERE id = ?", {removed}));
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM omission_alerts"), 1);
    EXPECT_EQ(tdb.scalar("SELECT condition_id FROM omission_alerts"), kept);
    // The new table has handed out just two condition ids, so 9999 refers to nothing. SQLite
    // normally leaves foreign keys off until a connection turns them on, so this refusal also
    // shows that enforcement is active.
    EXPECT_EQ(dbtest::error_of(add_alert(9999)), "FOREIGN KEY constraint failed");
}

TEST_F(SchemaTest, AConditionWithOnlyItsIdentityGetsTheDefaults) {
    // Names just the four required columns that have no default. The rest of the row has to come
    // from the schema.
    test::run(
        tdb.db().execute("INSERT INTO omission_conditions (game_code, position, pattern_type, pattern_value) VALUES "
                         "('G', 'p', 't', 'v')"));
    Row row = *test::run(tdb.db().fetch_one("SELECT * FROM omission_conditions"));
    // threshold is nullable and has no default, so it stays NULL and can be told from a threshold
    // of 0.
    EXPECT_TRUE(row["threshold"].is_null());
    EXPECT_EQ(row["omission_type"], DbValue("preset"));
    EXPECT_EQ(row["is_preset"], DbValue(0));
    EXPECT_EQ(row["is_active"], DbValue(1));
    // The default is an empty text, not NULL, so a query has to compare with '' to find it.
    EXPECT_EQ(row["custom_numbers"], DbValue(""));
    EXPECT_EQ(row["last_processed_period"], DbValue(""));
    EXPECT_EQ(row["avg_omission"], DbValue(0.0));
    EXPECT_EQ(row["omission_count"], DbValue(0));
    // CURRENT_TIMESTAMP gives text, and a column typed TIMESTAMP has numeric affinity, which
    // leaves text alone when it isn't a number.
    EXPECT_EQ(row["created_at"].kind(), DbKind::Text);
    // Ten characters of date, a space and eight of time make 19, with no fraction and no zone.
    EXPECT_EQ(row["updated_at"].as_text().size(), 19u) << "YYYY-MM-DD HH:MM:SS";
}

TEST(SchemaOnAnOlderFile, AnExistingTableStaysAndAnIndexOnAMissingColumnUndoesTheStep) {
    TempDatabase tdb({.init_tables = false});
    // Stands for a table of an earlier shape: it has game_code but lacks the period column that an
    // index needs.
    test::run(tdb.db().execute("CREATE TABLE lottery_data (id INTEGER PRIMARY KEY, game_code TEXT)"));
    // Created after the setup, so it hears only the init_tables call under test.
    test::LogCapture log(LogLevel::INFO);
    EXPECT_EQ(dbtest::error_of(tdb.db().init_tables()), "no such column: period");
    EXPECT_FALSE(log.contains("数据库表初始化完成"));
    auto tables = test::run(tdb.db().fetch_all("SELECT name FROM sqlite_master WHERE type = 'table'"));
    // The list isn't filtered, so it would show sqlite_sequence as well if a table with
    // AUTOINCREMENT had survived. One row means the older table is alone again.
    ASSERT_EQ(tables.size(), 1u) << "nothing the step created stays";
    EXPECT_EQ(test::run(tdb.db().fetch_all("PRAGMA table_info(lottery_data)")).size(), 2u);
    // Zero is what SQLite reports for a file whose version was never set, so the failed step left
    // no version behind.
    EXPECT_EQ(tdb.scalar("PRAGMA user_version"), 0);
}

}  // namespace
