// Upkeep of the database file: the online backup (a consistent copy that
// opens on its own), the optimisation with its sizes, and the reset of what
// was derived from cleared draws.

#include "src/infrastructure/database/db_maintenance.h"
#include "src/infrastructure/database/draw_derived_data.h"
#include "tests/database/db_test_helpers.h"
#include "tests/support/draw_store.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

using test::run;

// The stamp in the backup file names asserted below is built from this value: 14:05:07 on 9 March
// 2025 gives 20250309_140507, with each part padded to two digits. Changing it means changing both
// expected names.
const QDateTime kNow(QDate(2025, 3, 9), QTime(14, 5, 7));

// Row counts of a database file opened by a connection of its own.
std::int64_t count_in(const QString& file, const std::string& table) {
    AsyncDB copy(file);
    // No table can hold -1 rows, so a read that never assigned n shows up as a mismatch and not as
    // an empty table.
    std::int64_t n = -1;
    run(copy.run_scoped([&](AsyncDB& db) -> async_core::Task<> {
        const auto row = co_await db.fetch_one("SELECT COUNT(*) AS n FROM " + table);
        n = (*row)["n"].to_int();
    }));
    return n;
}

class MaintenanceTest : public ::testing::Test {
protected:
    test::TempDatabase tdb;
    test::LogCapture log;
    // This only names the folder and does not create it. The backup tests rely on backup_database
    // making it, and the failure test puts a plain file at the same path.
    QString backup_dir() const { return QDir(tdb.folder()).filePath("backup"); }
};

TEST_F(MaintenanceTest, ABackupIsAStampedCopyWithTheSameRows) {
    test::insert_draws(tdb, "TRON1", 1200);
    test::insert_draws(tdb, "Binance1", 30);
    // One row outside the draws table shows that the copy covers other tables too.
    run(tdb.db().execute("INSERT INTO custom_positions (name, positions, star) VALUES ('万个', '[0,4]', 2)"));

    const DatabaseBackupResult result = run(backup_database(tdb.db(), backup_dir(), kNow));
    EXPECT_EQ(QFileInfo(result.path).fileName(), QStringLiteral("test_backup_20250309_140507.db"));
    EXPECT_EQ(QFileInfo(result.path).absolutePath(), QFileInfo(backup_dir()).absoluteFilePath());
    EXPECT_GT(result.bytes, 0);
    EXPECT_EQ(count_in(result.path, "lottery_data"), 1230);
    EXPECT_EQ(count_in(result.path, "custom_positions"), 1);
    // In WAL mode, recent commits can sit in a -wal file beside the database. A copy that still
    // needed one would lose rows when moved by itself.
    EXPECT_FALSE(QFile::exists(result.path + "-wal")) << "the copy is one self-contained file";
    EXPECT_TRUE(QDir(backup_dir()).entryList({"*.part"}, QDir::Files).isEmpty());

    // A second backup in the same second keeps the first.
    const DatabaseBackupResult second = run(backup_database(tdb.db(), backup_dir(), kNow));
    // The same kNow gives the same stamp, so the plain name is already taken and the second file
    // gets the suffix _2.
    EXPECT_EQ(QFileInfo(second.path).fileName(), QStringLiteral("test_backup_20250309_140507_2.db"));
    EXPECT_TRUE(QFile::exists(result.path));
}

// Draws written while the copy is taken are either wholly in it or not at all.
TEST_F(MaintenanceTest, ABackupTakenDuringWritesIsConsistent) {
    // These rows are in place before the backup is created, so every correct copy holds at least
    // 20000 draws whatever the timing.
    test::insert_draws(tdb, "TRON1", 20000);
    // 20 batches of 100 draws, each one statement, while the backup runs.
    const std::string batch =
        "WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i + 1 < 100) "
        "INSERT INTO lottery_data (game_code, period, numbers, open_time) "
        "SELECT 'Binance1', ? || printf('%04d', i), '1,2,3,4,5', '2025-01-05 00:00:00' FROM seq";
    // The lambda is kept in a named variable because a coroutine reads its captures from the
    // closure object, which must live until the last batch has been written.
    auto writer = [this, batch]() -> async_core::Task<> {
        for (int i = 0; i < 20; ++i) {
            // The parameter is the date part of the period and printf adds four digits. Batch i =
            // 3 writes 202501130000 to 202501130099, so no two batches share a period.
            const DbParams params = PositionalParams{QString::number(20250110 + i)};
            co_await tdb.db().execute(batch, params);
        }
    };
    DatabaseBackupResult result;
    run([&]() -> async_core::Task<> {
        auto backup = backup_database(tdb.db(), backup_dir(), kNow);
        co_await writer();
        result = co_await backup;
    }());
    const std::int64_t copied = count_in(result.path, "lottery_data");
    EXPECT_GE(copied, 20000);
    // How many batches reach the copy depends on timing, so only the remainder is fixed: 20700
    // rows would pass, while 20750 would mean that half a batch was copied.
    EXPECT_EQ((copied - 20000) % 100, 0) << "no half-written batch";
}

TEST_F(MaintenanceTest, ABackupFolderThatCannotBeMadeFailsWithoutAFile) {
    // A plain file that already has the folder's name makes creating the directory fail.
    test::write_file(backup_dir(), "a file where the folder should be");
    const std::string error = dbtest::error_of(backup_database(tdb.db(), backup_dir(), kNow));
    EXPECT_NE(error.find("无法创建备份目录"), std::string::npos) << error;
}

TEST_F(MaintenanceTest, OptimisingShrinksTheFileAndReportsBothSizes) {
    test::insert_draws(tdb, "TRON1", 30000);
    // SQLite keeps the pages freed by a DELETE inside the file, so the file stays large and the
    // optimisation has space to give back.
    run(tdb.db().execute("DELETE FROM lottery_data WHERE game_code = 'TRON1'"));
    // Moves everything from the write-ahead log into the main file and empties the log. Without
    // this step, pages still waiting in the log could make the size measured below differ from the
    // one the optimisation starts with.
    run(tdb.db().execute("PRAGMA wal_checkpoint(TRUNCATE)"));
    const std::filesystem::path file = tdb.file().toStdString();
    const std::int64_t before = database_size_on_disk(file);
    const DatabaseOptimizeResult result = run(optimize_database(tdb.db()));
    EXPECT_EQ(result.size_before, before);
    EXPECT_GT(result.size_before, result.size_after);
    EXPECT_EQ(result.size_after, database_size_on_disk(file));
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM lottery_data"), 0);
}

// Clearing draws resets the pattern statistics and the running statistics of
// the conditions of the cleared games; the conditions and other games stay.
TEST_F(MaintenanceTest, ResettingDerivedDataKeepsConditionsAndOtherGames) {
    // Both games get identical rows, so after the first reset Binance1 serves as the control for
    // TRON1.
    for (const char* game : {"TRON1", "Binance1"}) {
        run(tdb.db().execute(
            "INSERT INTO pattern_data (game_code, position, pattern_type, pattern_value, omission, max_omission) "
            "VALUES (?, '万位', '大小', '大', 7, 12)",
            {game}));
        // All the running statistics start away from zero, so a zero found later can only come
        // from the reset. The threshold of 9 belongs to the condition itself and has to survive.
        run(tdb.db().execute(
            "INSERT INTO omission_conditions (game_code, position, pattern_type, pattern_value, threshold, "
            "current_omission, max_omission, avg_omission, appear_count, last_processed_period, omission_total, "
            "omission_count, last_draw_number) VALUES (?, '万位', '大小', '大', 9, 7, 12, 3.5, 40, '202501050100', "
            "140, 40, '1,2,3,4,5')",
            {game}));
    }
    auto db = test::shared_engine(tdb);
    run(reset_draw_derived_data(db, QStringLiteral("TRON1")));
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM pattern_data WHERE game_code = 'TRON1'"), 0);
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM pattern_data WHERE game_code = 'Binance1'"), 1);
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM omission_conditions"), 2);
    // The five integer counters start at 7 + 12 + 40 + 140 + 40 = 239, and as none is negative
    // their sum is 0 only when each one is 0. The WHERE clause checks the remaining fields: both
    // texts emptied, the average at zero and the threshold still 9.
    EXPECT_EQ(tdb.scalar("SELECT current_omission + max_omission + appear_count + omission_total + omission_count "
                         "FROM omission_conditions WHERE game_code = 'TRON1' AND last_processed_period = '' "
                         "AND last_draw_number = '' AND avg_omission = 0 AND threshold = 9"),
              0);
    EXPECT_EQ(tdb.scalar("SELECT max_omission FROM omission_conditions WHERE game_code = 'Binance1'"), 12);

    // Without a game code the reset covers all games. TRON1 is already at zero here, so the sum
    // below drops to 0 only if Binance1 loses its 12 as well.
    run(reset_draw_derived_data(db, std::nullopt));
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM pattern_data"), 0);
    EXPECT_EQ(tdb.scalar("SELECT SUM(max_omission) FROM omission_conditions"), 0);
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM omission_conditions"), 2);
}

}  // namespace
