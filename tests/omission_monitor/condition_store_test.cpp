// The condition store: start-up migrations, rows, paging and filters,
// statistics writes and alert rows, on a real database file.

#include "tests/omission_monitor/omission_fixture.h"

#include <gtest/gtest.h>

#include <iostream>

using otest::q;
using otest::row;
using otest::run;

namespace {

// ------------------------------------------------------------------ migrations

class MigrationTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the capture comes first so that it
    // also sees what is logged while the database opens, and repo comes last because it needs db.
    test::LogCapture log;
    // The file starts without tables, so each test can lay down the exact old shape that the start
    // has to cope with.
    test::TempDatabase tdb{{.init_tables = false}};
    std::shared_ptr<AsyncDB> db = test::shared_engine(tdb);
    OmissionConditionRepository repo{db};

    void exec(const std::string& sql) { run(db->execute(sql)); }
    std::vector<Row> rows(const std::string& sql) { return run(db->execute(sql)).rows; }
    std::int64_t scalar(const std::string& sql) { return tdb.scalar(sql); }
    std::vector<std::string> columns(const std::string& table) {
        std::vector<std::string> out;
        for (const Row& r : rows("PRAGMA table_info(" + table + ")")) out.push_back(r.value(1).as_text());
        return out;
    }
    // Only indexes named idx... are counted. The automatic ones that SQLite creates for UNIQUE
    // constraints are called sqlite_autoindex_... and stay out of the 13 that the tests expect.
    std::int64_t index_count() {
        return scalar(
            "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx%' "
            "AND tbl_name IN ('omission_conditions', 'omission_alerts')");
    }
    std::string alert_reference() {
        auto fk = rows("PRAGMA foreign_key_list(omission_alerts)");
        return fk.empty() ? "" : fk.front().value(2).as_text() + " " + fk.front().value(6).as_text();
    }
    // A store of the releases before schema versions: version 0, so the
    // next start climbs the ladder from the shape it finds.
    void unversioned() { exec("PRAGMA user_version = 0"); }
    // The reference is pasted in right after the last column, so it is either empty or a whole
    // table constraint that starts with its own comma.
    void create_alerts(const std::string& reference) {
        exec(
            "CREATE TABLE omission_alerts (id INTEGER PRIMARY KEY AUTOINCREMENT, condition_id INTEGER NOT NULL, "
            "game_code TEXT NOT NULL, position TEXT NOT NULL, pattern_type TEXT NOT NULL, pattern_value TEXT NOT "
            "NULL, omission INTEGER NOT NULL, threshold INTEGER NOT NULL, period TEXT NOT NULL, created_at TIMESTAMP "
            "DEFAULT CURRENT_TIMESTAMP" +
            reference + ")");
    }
};

TEST_F(MigrationTest, ACurrentDatabaseIsOnlyConfirmed) {
    run(db->init_tables());
    // The row is there to be counted at the end: a start that rebuilt the table by mistake could
    // lose it.
    exec(
        "INSERT INTO omission_conditions (game_code, position, pattern_type, pattern_value) VALUES "
        "('A','万位','大小','大')");
    // Drops what init_tables logged, so the count of 2 below belongs to the two initialize calls
    // alone. The second call shows that a start can be repeated without effect.
    log.clear();
    run(repo.initialize());
    run(repo.initialize());
    EXPECT_EQ(log.count("遗漏监听条件表结构已是最新版本", LogLevel::INFO), 2);
    // These two words occur in the messages of the full migration and of the alert table rebuild,
    // so their absence rules out both.
    EXPECT_FALSE(log.contains("迁移"));
    EXPECT_FALSE(log.contains("重建"));
    EXPECT_EQ(index_count(), 13);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_conditions"), 1);
}

TEST_F(MigrationTest, AMissingTableIsCreatedThroughTheSchema) {
    // No init_tables comes before this call, so the repository finds an empty file and has to ask
    // the engine for the schema itself.
    run(repo.initialize());
    EXPECT_TRUE(log.contains("omission_conditions 表不存在，尝试通过 async_db.init_tables() 创建", LogLevel::INFO));
    EXPECT_EQ(index_count(), 13);
    EXPECT_EQ(alert_reference(), "omission_conditions CASCADE");
}

// An older release kept the activity in is_enabled but already had the kinds:
// every condition of all three kinds and its alert rows survive intact, with
// the repository alone and after the start's schema climb (the composition
// root runs that first, and the indexes on is_active are created there).
class OlderLayout : public MigrationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OlderLayout, KeepsEveryConditionAndAlertIntact) {
    // The activity column is called is_enabled here, and the average, the last hit, the draw
    // number and the processed period do not exist yet. The UNIQUE constraint on the identity is
    // already present.
    exec(
        "CREATE TABLE omission_conditions (id INTEGER PRIMARY KEY AUTOINCREMENT, game_code TEXT NOT NULL, "
        "position TEXT NOT NULL, pattern_type TEXT NOT NULL, pattern_value TEXT NOT NULL, threshold INTEGER, "
        "omission_type TEXT DEFAULT 'preset', is_preset INTEGER DEFAULT 0, custom_numbers TEXT DEFAULT '', "
        "is_enabled INTEGER DEFAULT 1, current_omission INTEGER DEFAULT 0, max_omission INTEGER DEFAULT 0, "
        "created_at TIMESTAMP, updated_at TIMESTAMP, UNIQUE(game_code, position, pattern_type, pattern_value))");
    create_alerts(", FOREIGN KEY (condition_id) REFERENCES omission_conditions(id) ON DELETE CASCADE");
    // Without a column list the values follow the table above: NULL threshold, kind, is_preset 1,
    // empty numbers, is_enabled 1, then current 3 and maximum 9. The ids 5, 9 and 12 leave gaps,
    // so a copy that numbered the rows afresh would be noticed.
    exec(
        "INSERT INTO omission_conditions VALUES (5, 'TRON1', '万位', '大小', '大', NULL, 'preset', 1, '', 1, 3, 9, "
        "'2024-01-01 00:00:00', '2024-01-02 00:00:00')");
    exec(
        "INSERT INTO omission_conditions VALUES (9, 'TRON1', '前三', '历史验证', '123,456', 7, 'history', 0, "
        "'123,456', 0, 4, 4, '2024-01-03 00:00:00', '2024-01-04 00:00:00')");
    exec(
        "INSERT INTO omission_conditions VALUES (12, 'TRON1', '后三', '黄金分割', '3中2', 5, 'golden', 0, "
        "'[[1, 2], [3]]', 1, 0, 2, '2024-01-05 00:00:00', '2024-01-06 00:00:00')");
    // This row is the sensitive part of the migration. Dropping a table in SQLite with foreign
    // keys on first deletes its rows, and the cascade would then take this alert along.
    exec(
        "INSERT INTO omission_alerts (condition_id, game_code, position, pattern_type, pattern_value, omission, "
        "threshold, period) VALUES (9, 'TRON1', '前三', '历史验证', '123,456', 7, 7, '202501050007')");

    // Both starts must end in the same state, so every check below holds for either value of the
    // parameter.
    if (GetParam()) run(db->init_tables());
    run(repo.initialize());
    // The message names just these two fields although avg_omission and last_hit_period are
    // missing from the old table too; those are filled with defaults during the copy, as the
    // checks on condition 12 show.
    EXPECT_TRUE(
        log.contains("检测到旧版本表结构，缺少字段: ['is_active', 'last_draw_number']，开始迁移...", LogLevel::INFO));
    EXPECT_TRUE(log.contains("表结构迁移完成，已保留原有数据", LogLevel::INFO));
    EXPECT_FALSE(log.contains("检测到 omission_alerts 外键引用需要修复")) << "the alert table never lost its reference";

    const auto all = run(repo.get_all()).value();
    ASSERT_EQ(all.size(), 3u);
    // get_all returns the newest creation first, so the rows are looked up by id instead of by
    // place.
    std::map<qint64, OmissionConditionRow> by_id;
    for (const auto& r : all) by_id[*r.id] = r;
    EXPECT_EQ(by_id[5].omission_type, "preset");
    EXPECT_TRUE(by_id[5].is_preset);
    EXPECT_EQ(by_id[5].figures.current_omission, 3);
    EXPECT_EQ(by_id[5].figures.max_omission, 9);
    // Both times are carried over from the old row; the defaults of the new table must not replace
    // them with the time of the migration.
    EXPECT_EQ(by_id[5].created_at, "2024-01-01 00:00:00");
    EXPECT_EQ(by_id[5].updated_at, "2024-01-02 00:00:00");
    EXPECT_EQ(by_id[9].omission_type, "history");
    EXPECT_EQ(by_id[9].custom_numbers, "123,456");
    EXPECT_FALSE(by_id[9].is_active) << "is_enabled 0 carries over";
    EXPECT_EQ(by_id[9].threshold, 7);
    EXPECT_EQ(by_id[12].omission_type, "golden");
    EXPECT_EQ(by_id[12].custom_numbers, "[[1, 2], [3]]");
    EXPECT_EQ(by_id[12].figures.avg_omission, 0.0);
    EXPECT_TRUE(by_id[12].figures.last_hit_period.isEmpty());

    EXPECT_EQ(alert_reference(), "omission_conditions CASCADE");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_alerts"), 1) << "the alert row survives the migration";
    EXPECT_EQ(index_count(), 13);
    // Condition 9 owns the one alert, so deleting it proves that the reference works after the
    // migration and is not merely declared.
    EXPECT_TRUE(run(repo.delete_(9)));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_alerts"), 0);
    // Foreign keys are a setting of the connection in SQLite. It has to be on when the start is
    // over, or later deletes would leave their alerts behind without any error.
    EXPECT_EQ(run(db->execute("PRAGMA foreign_keys")).rows.front().value(0).as_int(), 1);
}

// The last argument names the two runs. GoogleTest accepts only letters, digits and underscores in
// such a name, and each name has to be unique.
INSTANTIATE_TEST_SUITE_P(Starts, OlderLayout, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "AfterTheSchemaClimb" : "RepositoryAlone");
});

TEST_F(MigrationTest, TheOldestLayoutTakesTheDefaults) {
    // This layout has neither kinds, flags nor figures, and no alert table beside it.
    exec(
        "CREATE TABLE omission_conditions (id INTEGER PRIMARY KEY AUTOINCREMENT, game_code TEXT NOT NULL, "
        "position TEXT NOT NULL, pattern_type TEXT NOT NULL, pattern_value TEXT NOT NULL, threshold INTEGER, "
        "created_at TIMESTAMP, updated_at TIMESTAMP)");
    exec("INSERT INTO omission_conditions VALUES (3, 'A', '万位', '大小', '小', 8, '2024-01-01 00:00:00', NULL)");
    run(repo.initialize());
    const auto r = run(repo.get_by_id(3)).value();
    EXPECT_EQ(r.omission_type, "preset");
    EXPECT_FALSE(r.is_preset);
    EXPECT_TRUE(r.is_active) << "neither is_enabled nor is_active: active";
    EXPECT_EQ(r.threshold, 8);
    EXPECT_EQ(r.figures.current_omission, 0);
    EXPECT_TRUE(r.figures.last_processed_period.isEmpty());
    // 21 columns are the 22 keys of a condition's mapping less latest_period, which is never
    // stored.
    EXPECT_EQ(columns("omission_conditions").size(), 21u);
    EXPECT_EQ(alert_reference(), "omission_conditions CASCADE") << "a missing alert table is created";
}

TEST_F(MigrationTest, AFailedMigrationLeavesTheOldTableAsItWas) {
    // No identity constraint in this old table: the copy into the new one breaks on the duplicate.
    exec(
        "CREATE TABLE omission_conditions (id INTEGER PRIMARY KEY AUTOINCREMENT, game_code TEXT NOT NULL, "
        "position TEXT NOT NULL, pattern_type TEXT NOT NULL, pattern_value TEXT NOT NULL, threshold INTEGER, "
        "created_at TIMESTAMP, updated_at TIMESTAMP)");
    // The two rows differ in their id only, so the second one violates the UNIQUE identity of the
    // new table when the first has already been copied. The failure therefore strikes in the
    // middle of the work.
    exec("INSERT INTO omission_conditions VALUES (1, 'A', '万位', '大小', '大', NULL, NULL, NULL)");
    exec("INSERT INTO omission_conditions VALUES (2, 'A', '万位', '大小', '大', NULL, NULL, NULL)");
    const auto before = columns("omission_conditions");
    // A failed start is passed on to the caller after it is logged, unlike the row methods below,
    // which turn a failure into an empty or negative result.
    EXPECT_THROW(run(repo.initialize()), std::exception);
    EXPECT_TRUE(log.contains("初始化遗漏监听条件数据库表失败: ", LogLevel::ERROR));
    EXPECT_EQ(columns("omission_conditions"), before);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_conditions"), 2);
    // The half-filled copy has to vanish with the rollback; a leftover table of this name would
    // stand in the way of the next attempt.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'omission_conditions_new'"), 0);
    // The failing path has to leave foreign keys on as well, not just the successful one.
    EXPECT_EQ(run(db->execute("PRAGMA foreign_keys")).rows.front().value(0).as_int(), 1);
}

TEST_F(MigrationTest, OnlyTheMissingIncrementalColumnIsAdded) {
    run(db->init_tables());
    // SQLite drops a column only if no index or constraint uses it, which holds for
    // omission_count.
    exec("ALTER TABLE omission_conditions DROP COLUMN omission_count");
    unversioned();
    // The x marks the row, so the last check can tell that this very row was kept and got its new
    // column.
    exec(
        "INSERT INTO omission_conditions (game_code, position, pattern_type, pattern_value, custom_numbers) "
        "VALUES ('A','万位','大小','大','x')");
    run(repo.initialize());
    // One message with one field: a lacking incremental column is added in place, while the full
    // copy is left to tables that miss the older fields.
    EXPECT_EQ(log.count("遗漏监听条件表已补充字段: ", LogLevel::INFO), 1);
    EXPECT_TRUE(log.contains("遗漏监听条件表已补充字段: omission_count"));
    EXPECT_FALSE(log.contains("开始迁移"));
    // The added column reads 0 in rows that existed before it, not NULL.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_conditions WHERE custom_numbers = 'x' AND omission_count = 0"), 1);
}

TEST_F(MigrationTest, ABrokenAlertReferenceIsRebuiltWithItsRows) {
    struct Case {
        std::string reference;
        bool rebuilt;
    };
    // In turn: no reference at all, a reference to a table that is gone, the right table with the
    // wrong delete action, and a sound reference with its action in lower case. The last must be
    // left alone, since SQL keywords do not depend on letter case.
    const Case cases[] = {
        {"", true},
        {", FOREIGN KEY (condition_id) REFERENCES omission_conditions_old(id) ON DELETE CASCADE", true},
        {", FOREIGN KEY (condition_id) REFERENCES omission_conditions(id) ON DELETE SET NULL", true},
        {", FOREIGN KEY (condition_id) REFERENCES omission_conditions(id) on delete cascade", false},
    };
    for (const Case& c : cases) {
        // All cases share one database file, so each round clears the last one's tables, the
        // alerts first because they refer to the conditions.
        exec("DROP TABLE IF EXISTS omission_alerts");
        exec("DROP TABLE IF EXISTS omission_conditions");
        // The version goes back to 0 along with the tables, so that init_tables builds them again
        // in this round.
        unversioned();
        run(db->init_tables());
        exec("DROP TABLE omission_alerts");
        create_alerts(c.reference);
        // Reset once more, so the start examines the alert table that was just put in by hand.
        unversioned();
        exec(
            "INSERT INTO omission_conditions (id, game_code, position, pattern_type, pattern_value) "
            "VALUES (4, 'A','万位','大小','大')");
        exec("PRAGMA foreign_keys = OFF");  // a reference to a table that is gone refuses every insert
        exec(
            "INSERT INTO omission_alerts (id, condition_id, game_code, position, pattern_type, pattern_value, "
            "omission, threshold, period, created_at) VALUES (7, 4, 'A','万位','大小','大', 9, 8, 'p', "
            "'2024-02-02 00:00:00')");
        // On again before the start, so the rebuild runs under the setting the program works with.
        exec("PRAGMA foreign_keys = ON");
        log.clear();
        run(repo.initialize());
        // The first message announces the repair and the second confirms it; they have to appear
        // together or not at all.
        EXPECT_EQ(log.contains("检测到 omission_alerts 外键引用需要修复"), c.rebuilt) << c.reference;
        EXPECT_EQ(log.contains("omission_alerts 表重建完成，外键已修复"), c.rebuilt) << c.reference;
        // Id and creation time are copied, not generated: a rebuild that left created_at to its
        // default would store the current time here.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_alerts WHERE id = 7 AND created_at = '2024-02-02 00:00:00'"),
                  1);
        // The first 20 characters include the space after the table name. That space matters,
        // because omission_conditions_old agrees in the first 19.
        EXPECT_EQ(alert_reference().substr(0, 20), "omission_conditions ") << c.reference;
        // Indexes disappear with the table they belong to, so a rebuild has to create those of the
        // alert table again.
        EXPECT_EQ(index_count(), 13);
    }
}

TEST_F(MigrationTest, AnAlertTableWithoutCreationTimesGetsTheTimeOfTheCopy) {
    run(db->init_tables());
    exec("DROP TABLE omission_alerts");
    // Neither created_at nor a foreign key is in this table, so the rebuild is due and has no time
    // to copy.
    exec(
        "CREATE TABLE omission_alerts (id INTEGER PRIMARY KEY AUTOINCREMENT, condition_id INTEGER NOT NULL, "
        "game_code TEXT NOT NULL, position TEXT NOT NULL, pattern_type TEXT NOT NULL, pattern_value TEXT NOT NULL, "
        "omission INTEGER NOT NULL, threshold INTEGER NOT NULL, period TEXT NOT NULL)");
    unversioned();
    // No condition with id 1 exists. The table has no foreign key to refuse the row, and the row
    // still has to come through the rebuild.
    exec(
        "INSERT INTO omission_alerts (condition_id, game_code, position, pattern_type, pattern_value, omission, "
        "threshold, period) VALUES (1, 'A','万位','大小','大', 9, 8, 'p')");
    run(repo.initialize());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_alerts WHERE created_at IS NOT NULL"), 1);
}

// ------------------------------------------------------------------ rows

using ConditionStoreTest = otest::StoreTest;

TEST_F(ConditionStoreTest, AddStoresTheDefaultsAndRefusesADuplicate) {
    const qint64 id = add(row("TRON1", "万位", "大小", "大"));
    const OmissionConditionRow stored = run(repo->get_by_id(id)).value();
    EXPECT_EQ(stored.threshold, std::nullopt);
    EXPECT_EQ(stored.omission_type, "preset");
    EXPECT_FALSE(stored.is_preset);
    EXPECT_TRUE(stored.is_active);
    EXPECT_EQ(stored.figures.avg_omission, 0.0);
    // The record passed in had no times, so both were filled in by the store.
    EXPECT_TRUE(stored.created_at && stored.updated_at);

    // Identity and settings are taken from the record, but id and creation time belong to the
    // store: neither 999 nor the year 2000 may reach the row.
    OmissionConditionRow with_id = row("TRON1", "万位", "大小", "小");
    with_id.id = 999;
    with_id.created_at = "2000-01-01 00:00:00";
    const qint64 second = add(with_id);
    EXPECT_EQ(second, id + 1) << "an id in the record is ignored";
    EXPECT_NE(run(repo->get_by_id(second))->created_at, "2000-01-01 00:00:00");

    log.clear();
    // The four identity columns are unique together. A duplicate gives nullopt and a logged error,
    // no exception, so callers have to check the result.
    EXPECT_EQ(run(repo->add(row("TRON1", "万位", "大小", "大"))), std::nullopt);
    EXPECT_TRUE(log.contains("添加遗漏监听条件失败: ", LogLevel::ERROR));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_conditions"), 2);
    EXPECT_EQ(run(repo->get_by_id(12345)), std::nullopt);
}

TEST_F(ConditionStoreTest, AddBatchIsAllOrNothingWithConsecutiveIds) {
    // An earlier row keeps the ids of the batch from coinciding with their places in it.
    add(row("X", "万位", "大小", "大"));
    // Nothing to add is no failure, yet its result looks the same as that of a failed batch
    // further down; only the log tells them apart.
    EXPECT_TRUE(run(repo->add_batch({})).empty());
    const auto ids = run(repo->add_batch(
        {row("A", "万位", "大小", "大"), row("A", "万位", "大小", "小"), row("A", "千位", "大小", "大")}));
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[1], ids[0] + 1);
    EXPECT_EQ(ids[2], ids[1] + 1);
    // Ties the list to the real rows: the last id has to be the highest one stored. A list that
    // was consecutive but shifted would pass the two checks above and fail here.
    EXPECT_EQ(ids[2], scalar("SELECT MAX(id) FROM omission_conditions"));
    EXPECT_EQ(run(repo->get_by_id(ids[2]))->position, q("千位"));
    EXPECT_TRUE(log.contains("批量添加遗漏监听条件: 3条", LogLevel::INFO));

    // The duplicate sits in the middle. The B row before it has already been inserted and must be
    // rolled back, and the one after it must not be stored either, so game B ends with no rows.
    EXPECT_TRUE(run(repo->add_batch({row("B", "万位", "大小", "大"), row("A", "万位", "大小", "大"),
                                     row("B", "千位", "大小", "大")}))
                    .empty());
    EXPECT_TRUE(log.contains("批量添加遗漏监听条件失败: ", LogLevel::ERROR));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_conditions WHERE game_code = 'B'"), 0);
}

TEST_F(ConditionStoreTest, UpdateSetsNamedColumnsAndReportsMissingRows) {
    const qint64 id = add(row("A", "万位", "大小", "大"));
    // Plants an old time, because stored times have whole seconds and an update within the same
    // second as the insert would show no change. The threshold of 5 makes the later write of NULL
    // visible.
    exec("UPDATE omission_conditions SET updated_at = '2000-01-01 00:00:00', threshold = 5");
    ConditionColumnUpdates nothing;
    // id and created_at are passed over silently. Nothing is left to set after that, so the result
    // is false, the same as for an empty update.
    nothing.insert_or_assign("id", 3);
    nothing.insert_or_assign("created_at", "x");
    EXPECT_FALSE(run(repo->update(id, nothing)));
    EXPECT_FALSE(run(repo->update(id, {})));

    ConditionColumnUpdates updates;
    updates.insert_or_assign("is_active", false);
    // A null value is a real update that clears the column; a column that should stay as it is has
    // to be left out of the map.
    updates.insert_or_assign("threshold", QVariant());
    updates.insert_or_assign("updated_at", "1999-01-01 00:00:00");
    EXPECT_TRUE(run(repo->update(id, updates)));
    const auto stored = run(repo->get_by_id(id)).value();
    EXPECT_FALSE(stored.is_active);
    EXPECT_EQ(stored.threshold, std::nullopt);
    EXPECT_NE(stored.updated_at, "2000-01-01 00:00:00");
    EXPECT_NE(stored.updated_at, "1999-01-01 00:00:00") << "updated_at always takes the current time";

    EXPECT_FALSE(run(repo->update(id + 100, updates))) << "no row has that id";
    ConditionColumnUpdates bad;
    // latest_period exists on the condition but not in the table. Column names cannot be bound as
    // parameters, so a name has to be a known column, and an unknown one fails the whole update
    // with a logged error.
    bad.insert_or_assign("latest_period", "x");
    EXPECT_FALSE(run(repo->update(id, bad)));
    EXPECT_TRUE(log.contains("更新遗漏监听条件失败: 不是遗漏监听条件表的字段: latest_period", LogLevel::ERROR));
}

TEST_F(ConditionStoreTest, DeleteTakesTheAlertsAlongAndReportsMissingRows) {
    const qint64 id = add(row("A", "万位", "大小", "大"));
    const qint64 other = add(row("A", "万位", "大小", "小"));
    // Two alerts go to the condition that will be deleted and one to its neighbour, so the single
    // row left shows that the delete took neither too few nor too many.
    for (qint64 c : {id, id, other})
        ASSERT_TRUE(run(repo->add_alert({std::nullopt, c, "A", q("万位"), q("大小"), q("大"), 3, 3, "p"})));
    EXPECT_TRUE(run(repo->delete_(id)));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_alerts"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_conditions"), 1);
    EXPECT_FALSE(run(repo->delete_(id))) << "no row has that id any more";
}

TEST_F(ConditionStoreTest, GetAllFiltersAndReportsAFailedRead) {
    const qint64 a = add(row("A", "万位", "大小", "大"));
    add(row("A", "千位", "大小", "大"));
    add(row("B", "万位", "大小", "大"));
    // Rows added in quick succession can share a creation second, so each gets a day of its own:
    // id 2 becomes 2024-01-02. The pattern relies on ids of one digit, which a fresh store with
    // three rows has.
    exec("UPDATE omission_conditions SET created_at = '2024-01-0' || id || ' 00:00:00'");
    ConditionColumnUpdates off;
    off.insert_or_assign("is_active", false);
    run(repo->update(a, off));
    auto ids = [](const std::vector<OmissionConditionRow>& rows) {
        std::vector<qint64> out;
        for (const auto& r : rows) out.push_back(*r.id);
        return out;
    };
    // The latest creation comes first, here the highest id.
    EXPECT_EQ(ids(run(repo->get_all()).value()), (std::vector<qint64>{3, 2, 1}));
    EXPECT_EQ(ids(run(repo->get_all(QString(""))).value()).size(), 3u) << "an empty game filters nothing";
    EXPECT_EQ(ids(run(repo->get_all(QString("A"), q("千位"))).value()), (std::vector<qint64>{2}));
    // The third argument has three states: true, false, and unset for conditions of either
    // activity.
    EXPECT_EQ(ids(run(repo->get_all(std::nullopt, std::nullopt, false)).value()), (std::vector<qint64>{1}));
    EXPECT_EQ(ids(run(repo->get_active_conditions()).value()), (std::vector<qint64>{3, 2}));

    // With the table renamed the next read has to fail. The caller gets nullopt then, while an
    // empty store would give an empty vector.
    exec("ALTER TABLE omission_conditions RENAME TO gone");
    EXPECT_EQ(run(repo->get_all()), std::nullopt) << "a failed read is not an empty store";
    EXPECT_TRUE(log.contains("获取遗漏监听条件列表失败: ", LogLevel::ERROR));
}

TEST_F(ConditionStoreTest, ClearAllCountsAndNeverReusesIds) {
    EXPECT_EQ(run(repo->clear_all()), 0);
    const qint64 first = add(row("A", "万位", "大小", "大"));
    add(row("A", "万位", "大小", "小"));
    run(repo->add_alert({std::nullopt, first, "A", q("万位"), q("大小"), q("大"), 1, 1, "p"}));
    // The count covers the conditions only; the alert that was deleted with them is not added to
    // it.
    EXPECT_EQ(run(repo->clear_all()), 2);
    EXPECT_TRUE(log.contains("清空所有遗漏监听条件及提醒历史: 2条", LogLevel::INFO));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_alerts"), 0);
    // first + 1 was the highest id before the clearing. AUTOINCREMENT remembers it even in an
    // empty table, so an id that someone still holds cannot come to mean a new condition.
    EXPECT_GT(add(row("A", "万位", "大小", "大")), first + 1);

    refuse("DELETE");
    // -1 stands for a failure and 0 for a store that had nothing to clear.
    EXPECT_EQ(run(repo->clear_all()), -1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_conditions"), 1) << "a failed clear leaves the rows";
}

// The rebuild's write: every condition and alert row replaced at once, or
// nothing changed and the cause named.
TEST_F(ConditionStoreTest, ReplaceAllWritesTheNewConditionsOrNothing) {
    const qint64 first = add(row("A", "万位", "大小", "大"));
    add(row("A", "万位", "大小", "小"));
    run(repo->add_alert({std::nullopt, first, "A", q("万位"), q("大小"), q("大"), 1, 1, "p"}));
    const ConditionReplacement done =
        run(repo->replace_all({row("B", "千位", "单双", "单"), row("B", "千位", "单双", "双")}));
    ASSERT_TRUE(done.written()) << done.error.toStdString();
    // Only the two old conditions are counted here, not the alert that went with them.
    EXPECT_EQ(done.deleted, 2);
    ASSERT_EQ(done.ids.size(), 2u);
    // The replacement deletes and inserts but does not restart the numbering, so ids from before
    // stay unused.
    EXPECT_GT(done.ids[0], first + 1);
    EXPECT_EQ(done.ids[1], done.ids[0] + 1);
    EXPECT_EQ(run(repo->get_by_id(done.ids[1]))->pattern_value, q("双")) << "ids in input order";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_alerts"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_conditions"), 2);

    // From here inserts fail while deletes still work. The two B rows are deleted before the new
    // row is refused, so they can be present at the end only if both steps share one transaction.
    refuse("INSERT");
    const ConditionReplacement refused = run(repo->replace_all({row("C", "百位", "大小", "大")}));
    EXPECT_FALSE(refused.written());
    EXPECT_TRUE(refused.error.contains("refused")) << refused.error.toStdString();
    EXPECT_TRUE(refused.ids.empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_conditions WHERE game_code = 'B'"), 2) << "the delete is undone";
}

// ------------------------------------------------------------------ paging

class PagingTest : public otest::StoreTest {
protected:
    void SetUp() override {
        // Two games, the second of them with an inactive condition; creation times one second apart.
        std::vector<OmissionConditionRow> rows = {
            row("TRON1", "万位", "大小", "大"),          row("TRON1", "万位", "大小", "小"),
            row("TRON1", "千位", "单双", "单"),          row("TRON1", "五星", "组选", "组选120"),
            row("Binance1", "万位", "大小", "大"),       row("Binance1", "前三", "历史验证", "12%_3"),
            row("Binance1", "前三", "历史验证", "1203"), row("Binance1", "后三", "黄金分割", "3中2"),
        };
        // Index 7 is the row that gets id 8; the tests below refer to the conditions by these ids,
        // 1 to 8 in the order above.
        rows[7].is_active = false;
        run(repo->add_batch(rows));
        // Sets times and omissions by id, so the expected orders can be worked out by hand:
        // current_omission runs 1, 2, 0, 1, 2, 0, 1, 2 for the ids 1 to 8.
        exec(
            "UPDATE omission_conditions SET created_at = datetime('2025-01-01', '+' || id || ' seconds'), "
            "current_omission = id % 3");
    }
    std::vector<qint64> page(ConditionPageRequest request) {
        std::vector<qint64> out;
        for (const auto& r : run(repo->get_page(request))) out.push_back(*r.id);
        return out;
    }
    // Uses the default limit, order and offset, so a test can pass a bare filter.
    std::vector<qint64> page(ConditionFilter filter) { return page(ConditionPageRequest{.filter = filter}); }
    int count(ConditionFilter filter) { return run(repo->get_count(filter)); }
};

TEST_F(PagingTest, FiltersPageAndCountTheSameConditions) {
    // The ids are listed in page order, newest first. An empty game or position filters nothing,
    // but a list of enabled games that is set and holds no usable code matches nothing; only an
    // unset list lets every game through. All filters have to hold at once, so TRON1 with just
    // Binance1 enabled is empty.
    struct Case {
        ConditionFilter filter;
        std::vector<qint64> ids;
    };
    // The search text is trimmed and keeps its letter case, so tron1 finds nothing. 大 finds 5 and
    // 1 by their value but not 2, whose type 大小 merely starts with it: a type has to match as a
    // whole. The start of a value is enough, as 12% finds 12%_3. The signs % and _ stand for
    // themselves, so 12% misses 1203 and 12_ finds nothing.
    const Case cases[] = {
        {{}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {{.game_code = QString(""), .position = QString("")}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {{.game_code = QString("TRON1"), .position = q("万位")}, {2, 1}},
        {{.is_active = false}, {8}},
        {{.is_active = true, .enabled_game_codes = QStringList{"Binance1", ""}}, {7, 6, 5}},
        {{.enabled_game_codes = QStringList{}}, {}},
        {{.enabled_game_codes = QStringList{""}}, {}},
        {{.game_code = QString("TRON1"), .enabled_game_codes = QStringList{"Binance1"}}, {}},
        {{.search_text = "   "}, {8, 7, 6, 5, 4, 3, 2, 1}},
        {{.search_text = q(" 万位 ")}, {5, 2, 1}},
        {{.search_text = q("大")}, {5, 1}},
        {{.search_text = q("大小")}, {5, 2, 1}},
        {{.search_text = q("组选")}, {4}},
        {{.search_text = "12%"}, {6}},
        {{.search_text = "12%_"}, {6}},
        {{.search_text = "12_"}, {}},
        {{.search_text = "1%"}, {}},
        {{.search_text = "tron1"}, {}},
        {{.search_text = "TRON1"}, {4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page(c.filter), c.ids) << c.filter.search_text.toStdString();
        // The count has to agree with the page for each filter, or a list would offer pages that
        // do not exist. With eight rows no page is cut short by its limit.
        EXPECT_EQ(count(c.filter), static_cast<int>(c.ids.size())) << c.filter.search_text.toStdString();
    }
}

TEST_F(PagingTest, LimitsOffsetsAndSortKeys) {
    // Limits below 1 are raised to 1 and a negative offset to 0; an offset past the end gives an
    // empty page.
    EXPECT_EQ(page({.limit = 0}), (std::vector<qint64>{8}));
    EXPECT_EQ(page({.limit = -5}), (std::vector<qint64>{8}));
    EXPECT_EQ(page({.limit = 3, .offset = -2}), (std::vector<qint64>{8, 7, 6}));
    EXPECT_EQ(page({.limit = 3, .offset = 6}), (std::vector<qint64>{2, 1}));
    EXPECT_TRUE(page({.limit = 3, .offset = 60}).empty());
    // current_omission is id % 3: the ties come newest id first in both directions.
    EXPECT_EQ(page({.sort_key = "current_omission"}), (std::vector<qint64>{8, 5, 2, 7, 4, 1, 6, 3}));
    // The remainders ascend: 0 for 6 and 3, 1 for 7, 4 and 1, 2 for 8, 5 and 2. Only the main key
    // turns round. A fixed order among ties is what keeps a row from showing up on two pages or on
    // none.
    EXPECT_EQ(page({.sort_key = "current_omission", .descending = false}),
              (std::vector<qint64>{6, 3, 7, 4, 1, 8, 5, 2}));
    EXPECT_EQ(page({.sort_key = "pattern_value"}), page(ConditionPageRequest{})) << "an unknown key sorts by creation";
    // ORDER BY takes no bound parameter, so text that is no known key must be replaced by the
    // default order and must not reach the statement.
    EXPECT_EQ(page({.sort_key = "game_code; DROP TABLE omission_conditions"}), page(ConditionPageRequest{}));

    // The running number makes each identity unique, as the store refuses duplicates. Together
    // with the eight rows of the set-up there are 608, enough to show the cap of 500 on a page.
    for (int i = 0; i < 600; ++i) run(repo->add(row("Many", "万位", "大小", std::to_string(i).c_str())));
    EXPECT_EQ(page({.limit = 1000}).size(), 500u);
}

// The monitoring list over 10,000 conditions: every filtered page and count
// is answered from an index (no full scan of the table).
TEST_F(PagingTest, TenThousandConditionsArePagedFromIndexes) {
    // 15 games with 667 conditions each make 10,005 rows, plus the eight from the set-up. The
    // value 值i is different for each i, so no identity repeats within a game.
    std::vector<OmissionConditionRow> rows;
    const QStringList positions = PresetConditionManager::get_all_positions();
    for (int g = 0; g < 15; ++g)
        for (int i = 0; i < 667; ++i) {
            OmissionConditionRow r = row("", "", "", "");
            r.game_code = QString("G%1").arg(g);
            r.position = positions[i % positions.size()];
            r.pattern_type = QString("t%1").arg(i % 7);
            r.pattern_value = q("值%1").arg(i);
            r.is_active = i % 5 != 0;
            r.figures.current_omission = i % 40;
            rows.push_back(r);
        }
    run(repo->add_batch(rows));
    // Gives the SQLite planner statistics about the real spread of the data; otherwise it would
    // choose its indexes by built-in guesses.
    exec("ANALYZE");
    ASSERT_GE(scalar("SELECT COUNT(*) FROM omission_conditions"), 10000);

    struct Query {
        const char* name;
        ConditionPageRequest request;
    };
    const Query queries[] = {
        {"game", {.filter = {.game_code = QString("G3")}}},
        {"game+position", {.filter = {.game_code = QString("G3"), .position = q("万位")}}},
        {"game+position by current omission",
         {.filter = {.game_code = QString("G3"), .position = q("万位")}, .sort_key = "current_omission"}},
        {"game+position by max omission",
         {.filter = {.game_code = QString("G3"), .position = q("万位")}, .sort_key = "max_omission"}},
        {"game+position by update time",
         {.filter = {.game_code = QString("G3"), .position = q("万位")}, .sort_key = "updated_at"}},
        {"active", {.filter = {.is_active = true}}},
        {"enabled games", {.filter = {.enabled_game_codes = QStringList{"G1", "G2"}}}},
        {"search", {.filter = {.search_text = q("值12")}}},
        {"game+search", {.filter = {.game_code = QString("G3"), .search_text = q("万位")}}},
    };
    for (const Query& query : queries) {
        // The statements are taken from the repository's own builders, so the plans follow any
        // change made there.
        const WhereFragment page_sql = OmissionConditionRepository::_page_statement(query.request);
        const WhereFragment where = OmissionConditionRepository::_build_condition_where(query.request.filter);
        // Both tuples have to deduce to the same type, since a braced list in a range loop has a
        // single element type.
        for (const auto& [kind, sql, params] :
             {std::tuple{"page", page_sql.clause, page_sql.params},
              std::tuple{"count", "SELECT COUNT(*) AS count FROM omission_conditions WHERE " + where.clause,
                         where.params}}) {
            std::string plan;
            // EXPLAIN QUERY PLAN runs nothing and returns one row for each step, with the text in
            // the detail column; the steps are joined, so the search below covers the whole plan.
            for (const Row& r : run(db->execute("EXPLAIN QUERY PLAN " + sql, params)).rows)
                plan += r["detail"].to_qstring().toStdString() + "; ";
            std::cout << "[plan] " << query.name << " (" << kind << "): " << plan << "\n";
            // SQLite writes SEARCH when an index narrows the rows and SCAN when it walks through
            // all of them. The text also matches a SCAN that goes over an entire index, so that is
            // refused too.
            EXPECT_EQ(plan.find("SCAN omission_conditions"), std::string::npos) << query.name << ": " << plan;
        }
        // Guards the data rather than the plan: a filter that matched nothing would say little
        // about how the real list is read.
        EXPECT_FALSE(run(repo->get_page(query.request)).empty()) << query.name;
    }
}

// ------------------------------------------------------------------ statistics and alerts

TEST_F(ConditionStoreTest, BatchStatisticsKeepStoredPeriodsAndTotalsForUnsetValues) {
    const qint64 a = add(row("A", "万位", "大小", "大"));
    const qint64 b = add(row("A", "万位", "大小", "小"));
    // Known old values in both rows, so a column that was kept can be told from one that was
    // overwritten with an empty text or 0.
    exec(
        "UPDATE omission_conditions SET last_processed_period = 'P0', omission_total = 40, omission_count = 8, "
        "updated_at = '2000-01-01 00:00:00'");
    EXPECT_EQ(run(repo->batch_update_statistics({})), 0);

    // The three flags at the end mark the processed period, the total and the count as unset. The
    // empty text and the zeros in the figures are then ignored, and P0, 40 and 8 stay.
    ConditionStatisticsUpdate partial{a, {3, 9, 2.5, 4, "H1", "1,2,3,4,5", "", 0, 0}, true, true, true};
    // The flags are left out and default to false, so these figures are written as they are, the
    // empty processed period included.
    ConditionStatisticsUpdate full{b, {1, 2, 1.0, 5, "H2", "", QString(""), 7, 3}};
    ConditionStatisticsUpdate unknown{b + 50, {1, 1, 1.0, 1, "", "", QString("P9"), 1, 1}};
    // The result is the number of updates handed in, not of rows changed: the third one matches no
    // condition and is still counted.
    EXPECT_EQ(run(repo->batch_update_statistics({partial, full, unknown})), 3);
    const auto ra = run(repo->get_by_id(a)).value();
    EXPECT_EQ(ra.figures.current_omission, 3);
    EXPECT_EQ(ra.figures.max_omission, 9);
    EXPECT_EQ(ra.figures.last_draw_number, "1,2,3,4,5");
    EXPECT_EQ(ra.figures.last_processed_period, "P0");
    EXPECT_EQ(ra.figures.omission_total, 40);
    EXPECT_EQ(ra.figures.omission_count, 8);
    EXPECT_NE(ra.updated_at, "2000-01-01 00:00:00");
    const auto rb = run(repo->get_by_id(b)).value();
    EXPECT_EQ(rb.figures.last_processed_period, "") << "an empty text is a value";
    EXPECT_EQ(rb.figures.omission_total, 7);

    // A failing row leaves every row of the batch as it was.
    exec("CREATE TRIGGER refuse_b BEFORE UPDATE ON omission_conditions WHEN NEW.id = " + std::to_string(b) +
         " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The update for a comes first in the batch and succeeds, then the trigger refuses the one for
    // b. The stored 3 must survive the 30, which shows that the batch is one transaction.
    partial.figures.current_omission = 30;
    // 0 is also the result for an empty batch, so a caller has to look at the log to recognise a
    // failure.
    EXPECT_EQ(run(repo->batch_update_statistics({partial, full})), 0);
    EXPECT_TRUE(log.contains("批量更新遗漏统计失败: ", LogLevel::ERROR));
    EXPECT_EQ(run(repo->get_by_id(a))->figures.current_omission, 3);
}

TEST_F(ConditionStoreTest, UpdateStatisticsWritesEveryValueAsGiven) {
    const qint64 a = add(row("A", "万位", "大小", "大"));
    exec("UPDATE omission_conditions SET last_processed_period = 'P0', omission_total = 40, omission_count = 8");
    // The call leaves out processed period, total and count, and their defaults are written over
    // P0, 40 and 8. Only the batch form can leave these columns alone.
    EXPECT_TRUE(run(repo->update_statistics(a, 1, 2, 0.5, 3, "H")));
    const auto r = run(repo->get_by_id(a)).value();
    EXPECT_EQ(r.figures.last_processed_period, "");
    EXPECT_EQ(r.figures.omission_total, 0);
    EXPECT_FALSE(run(repo->update_statistics(a + 9, 1, 2, 0.5, 3, "H"))) << "no row has that id";
}

TEST_F(ConditionStoreTest, AlertRowsNewestFirstAndTiedToTheirCondition) {
    const qint64 a = add(row("A", "万位", "大小", "大"));
    const qint64 b = add(row("B", "万位", "大小", "大"));
    // Omission and threshold are unset here, and both columns are NOT NULL, so they are stored as
    // 0; the last checks on the oldest alert read them back.
    const auto first = run(repo->add_alert(
        {std::nullopt, a, "A", q("万位"), q("大小"), q("大"), std::nullopt, std::nullopt, "202501050001"}));
    ASSERT_TRUE(first);
    EXPECT_TRUE(log.contains("记录遗漏提醒: A 万位 大小=大 期号:202501050001", LogLevel::INFO));
    // Gives condition a 13 alerts in all, with omissions 0 to 11 in the order of writing; one for
    // b brings the total to 14.
    for (int i = 0; i < 12; ++i) run(repo->add_alert({std::nullopt, a, "A", q("万位"), q("大小"), q("大"), i, 5, "p"}));
    run(repo->add_alert({std::nullopt, b, "B", q("万位"), q("大小"), q("大"), 1, 1, "p"}));

    EXPECT_EQ(run(repo->get_alerts()).size(), 14u);
    const auto ten = run(repo->get_alerts(a, std::nullopt, 10));
    ASSERT_EQ(ten.size(), 10u);
    // Alerts written within one second share their creation time, so newest first has to hold
    // among them as well: 11 was the last one written.
    EXPECT_EQ(ten.front().omission, 11) << "newest first";
    EXPECT_EQ(run(repo->get_alerts(0)).size(), 14u) << "condition 0 filters nothing";
    EXPECT_EQ(run(repo->get_alerts(std::nullopt, QString("B"))).size(), 1u);
    // A limit of -1 lifts the limit here, whereas get_page raises a negative limit to 1.
    EXPECT_EQ(run(repo->get_alerts(std::nullopt, std::nullopt, -1)).size(), 14u);
    const auto oldest = run(repo->get_alerts(a, std::nullopt, 100)).back();
    EXPECT_EQ(oldest.id, first);
    EXPECT_EQ(oldest.omission, 0);
    EXPECT_EQ(oldest.threshold, 0);

    // The foreign key refuses an alert without its condition; the caller sees nullopt and the log
    // holds the cause.
    EXPECT_EQ(run(repo->add_alert({std::nullopt, 999, "A", q("万位"), q("大小"), q("大"), 1, 1, "p"})), std::nullopt)
        << "no condition 999";
    EXPECT_TRUE(log.contains("添加遗漏提醒记录失败: ", LogLevel::ERROR));
}

// A write tried again adds the row only where the condition lacks that alert.
TEST_F(ConditionStoreTest, AnAlertTriedAgainIsStoredOnce) {
    const qint64 a = add(row("A", "万位", "大小", "大"));
    const OmissionAlertRow alert{std::nullopt, a, "A", q("万位"), q("大小"), q("大"), 7, 7, "202501050007"};
    ASSERT_TRUE(run(repo->add_alert(alert)));
    // True says that the alert is in the store, not that a row was added, so trying again after an
    // uncertain write is harmless to the count.
    EXPECT_EQ(run(repo->add_alert_unless_stored(alert)), true);
    OmissionAlertRow next = alert;
    // A later period with its own figures is a different alert: the first call below adds it and
    // the second finds it, which makes two rows in all.
    next.period = "202501050008";
    next.omission = next.threshold = 8;
    EXPECT_EQ(run(repo->add_alert_unless_stored(next)), true);
    EXPECT_EQ(run(repo->add_alert_unless_stored(next)), true);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM omission_alerts"), 2);
    // Nothing is stored for condition 999 yet, so an insert is tried and the foreign key refuses
    // it. That failure is nullopt, apart from the true of an alert that is already there.
    next.condition_id = 999;
    EXPECT_EQ(run(repo->add_alert_unless_stored(next)), std::nullopt) << "no condition 999";
}

}  // namespace
