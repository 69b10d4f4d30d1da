/*
 * Checks the writing side of the draw repository: saving, replacing, refusing and deleting draws,
 * and what it tells others about those changes. Tests build records with draws or draw_record,
 * save them through the repository, and then look at the table with plain SQL so that the result
 * does not depend on the repository's own reads. Triggers that abort inserts stand in for a
 * failing disk. The later tests follow the knowledge kept beside the table: recent saves, the form
 * of a game's periods, the signal for stored draws and the recount marks.
 */
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/utils/clock.h"
#include "tests/support/draw_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using test::draw_record;
using test::error_of;
using test::period_of;
using test::run;

// Each test gets its own database, repository and log. The log collects over the whole test, so
// tests clear it before checking that a message is absent or new.
class LotteryRepositoryTest : public ::testing::Test {
protected:
    test::TempDatabase tdb;
    LotteryRepository repo{test::shared_engine(tdb)};
    test::LogCapture log;

    // Counts the rows of all games together.
    std::int64_t rows() { return tdb.scalar("SELECT COUNT(*) FROM lottery_data"); }
    // MAX over an empty table is NULL, which COALESCE turns into 0.
    std::int64_t max_id() { return tdb.scalar("SELECT COALESCE(MAX(id), 0) FROM lottery_data"); }
    // Empty when the draw is not stored. Tests that dereference the result directly rely on the
    // draw being there.
    std::optional<Row> stored(const QString& game, const QString& period) {
        return run(tdb.db().fetch_one("SELECT * FROM lottery_data WHERE game_code = ? AND period = ?", {game, period}));
    }
    // Makes `count` draws starting at number `first`, with the number itself as the minute: draw 3
    // opens at 00:03:00. This differs from insert_draws, where draw 3 opens at 00:02:00.
    static QList<LotteryData> draws(const QString& game, int first, int count, const QString& numbers = "1,2,3,4,5") {
        QList<LotteryData> out;
        for (int i = first; i < first + count; ++i)
            out << draw_record(game, test::period_of(i), numbers,
                               QStringLiteral("2025-01-05 00:%1:00").arg(i, 2, 10, QLatin1Char('0')));
        return out;
    }
    // Any insert into lottery_data fails from now on.
    void refuse_writes() {
        // Only inserts are refused; reads, updates and deletes go on working. It lasts until the
        // trigger named refuse is dropped.
        run(
            tdb.db().execute("CREATE TRIGGER refuse BEFORE INSERT ON lottery_data "
                             "BEGIN SELECT RAISE(ABORT, 'disk refused the draw'); END"));
    }
};

TEST_F(LotteryRepositoryTest, SaveBatchCountsEveryWrittenRowAndReplacesStoredDraws) {
    EXPECT_EQ(run(repo.save_batch(draws("TRON1", 1, 5))), 5);
    EXPECT_EQ(rows(), 5);
    EXPECT_TRUE(log.contains("批量保存开奖数据: 5条", LogLevel::INFO));
    const std::int64_t old_max = max_id();
    const QString old_created = (*stored("TRON1", test::period_of(3)))["created_at"].to_qstring();
    // Puts an old time on all rows, so that a rewritten created_at can be told apart even when
    // both saves happen within the same second.
    run(tdb.db().execute("UPDATE lottery_data SET created_at = '2000-01-01 00:00:00'"));

    // Periods 3-5 are stored already: all five count, two rows are new.
    EXPECT_EQ(run(repo.save_batch(draws("TRON1", 3, 5, "9,9,9,9,9"))), 5);
    // Five rows plus the new periods 6 and 7; the three replaced ones add nothing.
    EXPECT_EQ(rows(), 7);
    for (int p : {3, 4, 5}) {
        const Row row = *stored("TRON1", test::period_of(p));
        // The new id shows that the row was inserted anew and not updated in place, so an id is no
        // lasting handle on a draw.
        EXPECT_GT(row["id"].to_int(), old_max) << "a replaced draw gets a new id";
        EXPECT_EQ(row["numbers"].to_qstring(), "9,9,9,9,9");
        EXPECT_NE(row["created_at"].to_qstring(), "2000-01-01 00:00:00") << old_created.toStdString();
    }
    // Period 1 was not in the second batch and keeps its numbers.
    EXPECT_EQ((*stored("TRON1", test::period_of(1)))["numbers"].to_qstring(), "1,2,3,4,5");
}

TEST_F(LotteryRepositoryTest, TheLaterOfTwoEqualDrawsInOneBatchWins) {
    QList<LotteryData> batch{draw_record("TRON1", "20250105001", "1,1,1,1,1", "2025-01-05 00:01:00"),
                             draw_record("TRON1", "20250105001", "2,2,2,2,2", "2025-01-05 00:02:00")};
    // Returns the number of draws written, not of rows left: both writes count although the second
    // replaced the first.
    EXPECT_EQ(run(repo.save_batch(batch)), 2);
    EXPECT_EQ(rows(), 1);
    const Row row = *stored("TRON1", "20250105001");
    EXPECT_EQ(row["numbers"].to_qstring(), "2,2,2,2,2");
    EXPECT_EQ(row["open_time"].to_qstring(), "2025-01-05 00:02:00");
}

TEST_F(LotteryRepositoryTest, FieldsAreStoredAsTheirTextAndTheTableGivesIdAndTime) {
    LotteryData draw = draw_record("TRON1", "20250105001", "", "");  // a source's missing field stays empty text
    // An id and a time set by the caller are ignored; the checks below expect the table's own
    // values.
    draw.id = 4242;
    draw.created_at = "2000-01-01 00:00:00";
    EXPECT_EQ(run(repo.save_batch({draw})), 1);
    const Row row = *stored("TRON1", "20250105001");
    EXPECT_EQ(row["period"], DbValue("20250105001"));
    EXPECT_EQ(row["numbers"], DbValue(""));
    EXPECT_NE(row["id"].to_int(), 4242);
    EXPECT_NE(row["created_at"].to_qstring(), "2000-01-01 00:00:00");
    // Four parameters are bound, all as text. The missing numbers and open time arrive as empty
    // strings and not as null.
    EXPECT_TRUE(log.contains("第一条参数类型: ['text', 'text', 'text', 'text']", LogLevel::DEBUG));
    EXPECT_TRUE(log.contains("第一条参数值: ('TRON1', '20250105001', '', '')", LogLevel::DEBUG));
}

TEST_F(LotteryRepositoryTest, EmptyBatchSavesNothingAndSaysSo) {
    EXPECT_EQ(run(repo.save_batch({})), 0);
    EXPECT_TRUE(log.contains("批量保存开奖数据: 0条", LogLevel::INFO));
    // There is no first draw to describe, so the parameter lines are left out.
    EXPECT_FALSE(log.contains("第一条参数类型"));
}

// A failed save is reported as a failure, never as a save of 0 rows, and
// leaves the table as it was.
TEST_F(LotteryRepositoryTest, FailedBatchStoresNothingAndThrows) {
    run(repo.save_batch(draws("TRON1", 1, 2)));

    // Refuses only draw 11, the middle one of 10, 11 and 12, so draw 10 has already been inserted
    // when the batch fails. The period is joined into the text because a trigger cannot take bound
    // parameters.
    run(tdb.db().execute("CREATE TRIGGER refuse_one BEFORE INSERT ON lottery_data WHEN NEW.period = '" +
                         test::period_of(11).toStdString() +
                         "' BEGIN SELECT RAISE(ABORT, 'disk refused the draw'); END"));
    EXPECT_NE(error_of(repo.save_batch(draws("TRON1", 10, 3))).find("disk refused the draw"), std::string::npos);
    EXPECT_TRUE(log.contains("批量保存开奖数据失败: ", LogLevel::ERROR));
    // The log names the first draw of the batch, here draw 10, and not the one that was refused.
    EXPECT_TRUE(
        log.contains("第一条数据: {game_code: TRON1, numbers: 1,2,3,4,5, open_time: 2025-01-05 00:10:00, "
                     "period: 202501050010}",
                     LogLevel::ERROR));
    // Only the two draws saved at the start remain: the insert of draw 10 was rolled back with the
    // rest.
    EXPECT_EQ(rows(), 2) << "not even the valid draws before the bad one";
    run(tdb.db().execute("DROP TRIGGER refuse_one"));

    // Now every insert fails, so the batch breaks at its first draw; the outcome has to be the
    // same.
    refuse_writes();
    log.clear();
    EXPECT_NE(error_of(repo.save_batch(draws("TRON1", 20, 3))).find("disk refused the draw"), std::string::npos);
    EXPECT_TRUE(log.contains("批量保存开奖数据失败: ", LogLevel::ERROR));
    EXPECT_EQ(rows(), 2);
}

TEST_F(LotteryRepositoryTest, SaveWritesOneDrawOrReportsFalse) {
    EXPECT_TRUE(run(repo.save(draw_record("TRON1", "20250105001", "1,2,3,4,5", "2025-01-05 00:01:00"))));
    EXPECT_EQ(run(repo.get_count("TRON1")), 1);
    EXPECT_TRUE(log.contains("保存开奖数据: TRON1 - 20250105001", LogLevel::DEBUG));

    refuse_writes();
    // A single save reports its failure through the return value and the log, where save_batch
    // throws. A caller of save has to look at the result.
    EXPECT_FALSE(run(repo.save(draw_record("TRON1", "20250105002", "1,2,3,4,5", "2025-01-05 00:02:00"))));
    EXPECT_TRUE(log.contains("保存开奖数据失败: ", LogLevel::ERROR));
    EXPECT_TRUE(log.contains("数据内容: {game_code: TRON1", LogLevel::ERROR));
    EXPECT_EQ(rows(), 1);
}

TEST_F(LotteryRepositoryTest, CountsAndExistenceCompareCodesExactly) {
    EXPECT_EQ(run(repo.count_all()), 0);
    EXPECT_EQ(run(repo.get_count("TRON1")), 0);
    test::insert_draws(tdb, "TRON1", 7);
    // Differs from TRON1 only in case and has to be counted as a separate game.
    test::insert_draws(tdb, "tron1", 2);
    EXPECT_EQ(run(repo.get_count("TRON1")), 7);
    EXPECT_EQ(run(repo.count("TRON1")), 7);
    // Matches neither spelling, so it finds nothing.
    EXPECT_EQ(run(repo.get_count("Tron1")), 0);
    EXPECT_EQ(run(repo.count_all()), 9);
    EXPECT_TRUE(run(repo.exists("TRON1", test::period_of(7))));
    EXPECT_FALSE(run(repo.exists("TRON1", test::period_of(8))));
    EXPECT_FALSE(run(repo.exists("Tron1", test::period_of(1))));
}

TEST_F(LotteryRepositoryTest, GameCodesComeOnceInByteOrder) {
    EXPECT_TRUE(run(repo.get_all_game_codes()).isEmpty());
    for (const char* code : {"ethereum1", "TRON1", "Ethereum1", "Binance1"}) test::insert_draws(tdb, code, 3);
    // In byte order capitals come before small letters, so ethereum1 stands last and apart from
    // Ethereum1. Each code has three draws but is listed once.
    EXPECT_EQ(run(repo.get_all_game_codes()), (QStringList{"Binance1", "Ethereum1", "TRON1", "ethereum1"}));
}

TEST_F(LotteryRepositoryTest, DeleteAllDataClearsOneGameOrEvery) {
    struct Case {
        std::optional<QString> game;
        std::int64_t deleted;
        std::int64_t left;
        const char* target;
    };
    // An absent game and an empty one both clear everything, 4 + 3 = 7 rows, and both are logged
    // as ALL. Callers must not pass an empty code when they mean no game.
    const Case cases[] = {{QString("TRON1"), 4, 3, "TRON1"}, {std::nullopt, 7, 0, "ALL"}, {QString(""), 7, 0, "ALL"}};
    for (const Case& c : cases) {
        // The first case leaves Binance1's draws behind, so each round starts from an emptied
        // table.
        run(tdb.db().execute("DELETE FROM lottery_data"));
        test::insert_draws(tdb, "TRON1", 4);
        test::insert_draws(tdb, "Binance1", 3);
        log.clear();
        EXPECT_EQ(run(repo.delete_all_data(c.game)), c.deleted) << c.target;
        EXPECT_EQ(rows(), c.left) << c.target;
        EXPECT_TRUE(log.contains(std::string("清空开奖数据: ") + c.target + ", 删除" + std::to_string(c.deleted) + "条",
                                 LogLevel::WARNING));
    }
    log.clear();
    // The table is already empty after the last case; the clear is still logged, with 0 rows.
    EXPECT_EQ(run(repo.delete_all_data()), 0);
    EXPECT_TRUE(log.contains("清空开奖数据: ALL, 删除0条", LogLevel::WARNING));
}

// In SQLite an ordinary row id would start at 1 again once the table is empty. Here the id after
// the clear has to be above each earlier one, so an old id never comes to mean another draw.
TEST_F(LotteryRepositoryTest, IdsKeepGrowingAfterAClear) {
    test::insert_draws(tdb, "TRON1", 5);
    const std::int64_t before = max_id();
    run(repo.delete_all_data());
    run(repo.save_batch(draws("TRON1", 1, 1)));
    EXPECT_GT(max_id(), before);
}

TEST_F(LotteryRepositoryTest, DeleteOldDataKeepsTheNewestPeriods) {
    test::insert_draws(tdb, "TRON1", 1200);
    test::insert_draws(tdb, "Binance1", 10);
    // Without a count the newest 1000 draws are kept, so 200 of 1200 go.
    EXPECT_EQ(run(repo.delete_old_data("TRON1")), 200);
    EXPECT_TRUE(log.contains("删除旧数据: TRON1, 删除200条", LogLevel::INFO));
    // Periods 1 to 200 are gone. The text comparison works because these periods have the same
    // length.
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM lottery_data WHERE game_code = 'TRON1' AND period < '202501050201'"), 0);
    log.clear();
    // A second run finds exactly 1000 draws, deletes nothing and writes no line.
    EXPECT_EQ(run(repo.delete_old_data("TRON1")), 0);
    EXPECT_FALSE(log.contains("删除旧数据"));

    EXPECT_EQ(run(repo.delete_old_data("TRON1", -1)), 0) << "a negative count keeps everything";
    // Zero keeps nothing, unlike a negative count, which deletes nothing.
    EXPECT_EQ(run(repo.delete_old_data("TRON1", 0)), 1000);
    EXPECT_EQ(rows(), 10) << "other games keep their draws";
}

TEST_F(LotteryRepositoryTest, QueryFailuresReachTheCallerAfterTheEnginesLine) {
    // With the table gone each query fails, which shows that callers get the error and not a 0 or
    // an empty list.
    run(tdb.db().execute("DROP TABLE lottery_data"));
    EXPECT_NE(error_of(repo.count_all()).find("no such table"), std::string::npos);
    EXPECT_TRUE(log.contains("查询单条记录失败: ", LogLevel::ERROR));
    EXPECT_NE(error_of(repo.get_all_game_codes()).find("no such table"), std::string::npos);
    EXPECT_NE(error_of(repo.delete_all_data("TRON1")).find("no such table"), std::string::npos);
}

// What the repository saved since a mark, as a reader that read the store
// after taking it learns it: every save listed, anything else unknown.
TEST_F(LotteryRepositoryTest, RecentSavesListWhatWasSavedSinceAMark) {
    const RecentDrawSaves& saves = *repo.recent_saves();
    // Writes each saved draw as "period=numbers". An empty optional means that the changes are
    // unknown and the reader has to read the store again; an empty list means that nothing was
    // saved since the mark.
    auto periods = [&](const QString& game, quint64 mark) -> std::optional<QStringList> {
        const auto draws = saves.since(game, mark);
        if (!draws) return std::nullopt;
        QStringList out;
        for (const RecentDrawSaves::Draw& d : *draws) out << d.period + "=" + d.numbers;
        return out;
    };
    EXPECT_EQ(periods("TRON1", 0), std::nullopt) << "a mark of 0 stands for nothing read";

    const quint64 start = saves.mark();
    EXPECT_EQ(periods("TRON1", start), QStringList{});
    // One batch with two games: each game's list must hold only its own draws.
    QList<LotteryData> both = draws("TRON1", 1, 2);
    both << draws("EOS1", 1, 1, "7,7,7,7,7");
    run(repo.save_batch(both));
    // Taken between the two saves, so a reader with this mark must see only the second one.
    const quint64 after_first = saves.mark();
    run(repo.save_batch(draws("TRON1", 2, 2, "9,9,9,9,9")));
    const QString p1 = test::period_of(1), p2 = test::period_of(2), p3 = test::period_of(3);
    // Period 2 appears twice, once for each save and in save order, so a reader applying the list
    // from front to back ends with the latest numbers.
    EXPECT_EQ(periods("TRON1", start),
              (QStringList{p1 + "=1,2,3,4,5", p2 + "=1,2,3,4,5", p2 + "=9,9,9,9,9", p3 + "=9,9,9,9,9"}));
    EXPECT_EQ(periods("TRON1", after_first), (QStringList{p2 + "=9,9,9,9,9", p3 + "=9,9,9,9,9"}));
    EXPECT_EQ(periods("EOS1", start), QStringList{p1 + "=7,7,7,7,7"});
    EXPECT_EQ(periods("EOS1", after_first), QStringList{});

    // A failed save, a delete of old draws or of a game: unknown from before them, for that game only.
    refuse_writes();
    EXPECT_FALSE(error_of(repo.save_batch(draws("TRON1", 5, 1))).empty());
    EXPECT_EQ(periods("TRON1", after_first), std::nullopt);
    // EOS1 took no part in the failed save, so its older mark can still be answered.
    EXPECT_EQ(periods("EOS1", start), QStringList{p1 + "=7,7,7,7,7"});
    run(tdb.db().execute("DROP TRIGGER refuse"));
    // A mark taken after the failure starts afresh: nothing has been saved since, and that is
    // known.
    const quint64 after_failure = saves.mark();
    EXPECT_EQ(periods("TRON1", after_failure), QStringList{});
    run(repo.delete_old_data("EOS1", 5));  // nothing deleted: nothing changes
    EXPECT_EQ(periods("EOS1", start), QStringList{p1 + "=7,7,7,7,7"});
    // Keeps one of TRON1's three draws, so two are really deleted and the earlier mark becomes
    // useless.
    run(repo.delete_old_data("TRON1", 1));
    EXPECT_EQ(periods("TRON1", after_failure), std::nullopt);
    const quint64 before_clear = saves.mark();
    run(repo.delete_all_data());
    // Clearing without a game affects all of them, so both older marks of EOS1 become unknown
    // while a new one works at once.
    EXPECT_EQ(periods("EOS1", start), std::nullopt);
    EXPECT_EQ(periods("EOS1", before_clear), std::nullopt);
    EXPECT_EQ(periods("EOS1", saves.mark()), QStringList{});

    // Only the latest saves are kept, and only small ones.
    const quint64 mark = saves.mark();
    // Exactly kMaxSaves saves of one draw each, so the list still reaches back to the mark and has
    // that many entries.
    for (int i = 0; i < static_cast<int>(RecentDrawSaves::kMaxSaves); ++i) run(repo.save_batch(draws("TRON1", i, 1)));
    EXPECT_EQ(periods("TRON1", mark)->size(), static_cast<qsizetype>(RecentDrawSaves::kMaxSaves));
    // One save more pushes out the oldest, and a list with a gap must not be given as complete.
    run(repo.save_batch(draws("TRON1", 40, 1)));
    EXPECT_EQ(periods("TRON1", mark), std::nullopt);
    const quint64 later = saves.mark();
    // One draw above the size limit: such a save is not listed, so marks before it become unknown.
    run(repo.save_batch(draws("TRON1", 100, static_cast<int>(RecentDrawSaves::kMaxDraws) + 1)));
    EXPECT_EQ(periods("TRON1", later), std::nullopt);
}

// ------------------------------------------------------------------ the form of a game's periods

// Text order is the period order only among periods of one length: a period
// that breaks the game's form (another length, a date after tomorrow, a
// sequence far ahead) would stand above or below every real draw for good.
TEST_F(LotteryRepositoryTest, PeriodsThatBreakTheGamesFormAreRefusedAtTheDoor) {
    // 20:00 on 2025-01-05 in Beijing.
    const app_clock::FakeClock clock(QDateTime(QDate(2025, 1, 5), QTime(12, 0), QTimeZone::utc()));
    // `game` and `period` form the draw to save; `stored` tells whether it must be in the table
    // afterwards.
    struct Case {
        const char* game;
        const char* period;
        bool stored;
    };
    // The order of the cases matters, because each accepted draw may become the newest. After
    // 100000006 is stored, 100100007 lies 100,001 ahead and is refused, while 100100006 lies
    // exactly 100,000 ahead and is accepted. The last SEQ period has ten digits where the game has
    // nine.
    const Case cases[] = {
        {"TRON1", "202501050006", true},
        {"TRON1", "202501069999", true},  // tomorrow
        {"TRON1", "202501070001", false},
        {"TRON1", "209912310001", false},
        {"TRON1", "99999999999999999999", false},
        {"TRON1", "999999999", false},
        {"TRON1", "2025010500061", false},
        {"TRON1", "123456789012", false},  // no date where the game's periods have one
        {"SEQ", "100000006", true},
        {"SEQ", "100100007", false},  // more than 100,000 ahead of the newest
        {"SEQ", "100100006", true},
        {"SEQ", "1000000006", false},
    };
    // These draws set TRON1's form, 12 digits with a date in front, before the cases test it.
    run(repo.save_batch(draws("TRON1", 1, 5)));
    QList<LotteryData> sequences;
    // Stores 100000001 to 100000005: nine digits that do not start with a date, so this game is
    // held to its length and its sequence.
    for (int i = 1; i <= 5; ++i)
        sequences << draw_record("SEQ", QString::number(100000000 + i), "1,2,3,4,5", "2025-01-05 00:00:00");
    run(repo.save_batch(sequences));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        // A refused draw does not make the batch fail; it is left out, and the table shows the
        // result.
        run(repo.save_batch({draw_record(c.game, c.period, "1,2,3,4,5", "2025-01-05 12:00:00")}));
        EXPECT_EQ(stored(c.game, c.period).has_value(), c.stored);
    }
    EXPECT_TRUE(log.contains("拒绝期号异常的开奖数据: TRON1, 1条 (如 '99999999999999999999'), 该游戏期号应为12位数字",
                             LogLevel::WARNING));
    // The single save applies the same check and reports the refusal as false.
    EXPECT_FALSE(run(repo.save(draw_record("TRON1", "999999999", "1,2,3,4,5", "2025-01-05 12:00:00"))));
}

TEST_F(LotteryRepositoryTest, AFirstBatchSetsTheFormMostOfItsDrawsShare) {
    QList<LotteryData> batch = draws("TRON1", 1, 4);
    // Placed first on purpose: the form comes from the four draws that agree and not from the draw
    // at the front.
    batch.prepend(draw_record("TRON1", "99999999999999999999", "1,2,3,4,5", "2025-01-05 00:00:00"));
    // Only the four stored draws count, not the five handed in.
    EXPECT_EQ(run(repo.save_batch(batch)), 4);
    EXPECT_FALSE(stored("TRON1", "99999999999999999999").has_value());
    EXPECT_EQ(run(repo.period_form("TRON1")), (PeriodForm{12, true}));
    // A cleared game takes the form of whatever is stored next.
    run(repo.delete_all_data("TRON1"));
    // Nine digits would have been refused before the clear. With no draws left there is no form to
    // break, so this draw sets a new one without a date.
    run(repo.save_batch({draw_record("TRON1", "100000001", "1,2,3,4,5", "2025-01-05 00:00:00")}));
    EXPECT_EQ(run(repo.period_form("TRON1")), (PeriodForm{9, false}));
}

// What the store takes in that it did not hold: the periods whose statistics may change.
TEST_F(LotteryRepositoryTest, OnlyNewDrawsAndChangedNumbersAreAnnouncedAsStored) {
    std::vector<std::pair<QString, QStringList>> stored_signals;
    // The connection ends with this object. It is declared after the vector and so destroyed
    // before it, which keeps the lambda from being called with a dead reference.
    QObject receiver;
    QObject::connect(
        &signalBus(), &SignalBus::lottery_draws_stored, &receiver,
        [&](const QString& game, const QStringList& periods) { stored_signals.emplace_back(game, periods); });
    run(repo.save_batch(draws("TRON1", 1, 3)));
    QList<LotteryData> again = draws("TRON1", 1, 4);
    // Index 1 is period 2. In this batch 1 and 3 are unchanged, 2 has other numbers and 4 is new,
    // so only 2 and 4 may be announced.
    again[1].numbers = QStringLiteral("9,9,9,9,9");
    again << draws("Binance1", 1, 1);
    run(repo.save_batch(again));
    run(repo.save_batch(draws("TRON1", 3, 2)));  // nothing new: no announcement
    // One signal for the first batch and one for each of the two games in the second; the third
    // batch repeats known draws and sends none.
    ASSERT_EQ(stored_signals.size(), 3u);
    EXPECT_EQ(stored_signals[0], std::pair(QString("TRON1"), QStringList{period_of(1), period_of(2), period_of(3)}));
    // The order of the games within one batch is not part of the rule, so the last two signals are
    // sorted by game before they are compared.
    std::sort(stored_signals.begin() + 1, stored_signals.end());
    EXPECT_EQ(stored_signals[1], std::pair(QString("Binance1"), QStringList{period_of(1)}));
    EXPECT_EQ(stored_signals[2], std::pair(QString("TRON1"), QStringList{period_of(2), period_of(4)}));
}

// A save at or before the game's newest stored draw leaves a recount mark
// (the oldest such period, the number it is given) in the batch's own
// transaction; a save above it, or of the same numbers, leaves none. The
// road's write ends marks up to a number; a reopened store reads them back.
TEST_F(LotteryRepositoryTest, OlderDrawsLeaveARecountMarkWrittenWithThem) {
    struct Case {
        const char* what;
        QList<LotteryData> batch;
        std::optional<QString> oldest;  // the mark afterwards (none: no mark)
    };
    QList<LotteryData> renumbered = draws("TRON1", 20, 1, "9,9,9,9,9");
    // The cases build on each other in one database: draws 10 to 20 come first, then 21 to 25 on
    // top, and the later cases change or precede that history. They cannot be reordered or run
    // alone.
    const std::vector<Case> cases = {
        {"the first draws of a game", draws("TRON1", 10, 11), std::nullopt},
        {"newer draws on top", draws("TRON1", 21, 5), std::nullopt},
        {"stored draws with the same numbers", draws("TRON1", 15, 5), std::nullopt},
        {"the newest stored draw with other numbers", draws("TRON1", 25, 1, "9,9,9,9,9"), period_of(25)},
        {"a draw inside the history with other numbers", renumbered, period_of(20)},
        {"older history", draws("TRON1", 1, 5), period_of(1)},
        {"a later one inside the history keeps the oldest", draws("TRON1", 12, 1, "0,0,0,0,0"), period_of(1)},
    };
    std::optional<RecountMark> mark;
    // The number for the next mark. It moves on only when a mark was written, so the four marked
    // cases get 1 to 4 and it ends at 5.
    quint64 next = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawSaveOptions options;
        options.next_mark = next;
        // Hands back the oldest period marked so far. In the last case draw 12 changes, but the
        // mark has to stay at period 1, because the recount must still start there.
        if (mark) options.marked_oldest = mark->oldest_period;
        const SavedDraws saved = run(repo.save_draws(c.batch, options));
        ASSERT_EQ(saved.mark.has_value(), c.oldest.has_value());
        // No new mark was written, so the earlier one is kept for the next case.
        if (!saved.mark) continue;
        mark = saved.mark;
        EXPECT_EQ(mark->oldest_period, *c.oldest);
        EXPECT_EQ(mark->mark, next);
        EXPECT_EQ(tdb.scalar("SELECT mark FROM draw_recounts WHERE game_code = 'TRON1'"),
                  static_cast<std::int64_t>(next));
        ++next;
    }
    // Ended up to an older mark: the newer one stays; up to it: gone.
    run(repo.write_judging(JudgingWrite{{}, {{"TRON1", {}, next - 2}}}));
    // The number was 3 while the stored mark is 4: draws changed after that recount began, so the
    // mark must survive. The single row also shows that a game's new mark replaces its old one.
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM draw_recounts"), 1);
    // Now the number is 4, equal to the stored mark, so it is ended.
    run(repo.write_judging(JudgingWrite{{}, {{"TRON1", {}, next - 1}}}));
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM draw_recounts"), 0);

    // A mark that cannot be written keeps its draws out too.
    run(
        tdb.db().execute("CREATE TRIGGER refuse_mark BEFORE INSERT ON draw_recounts "
                         "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    QList<LotteryData> older = draws("Binance1", 10, 3);
    run(repo.save_batch(older));
    // Draws 1 to 3 lie before the stored 10 to 12 and therefore need a mark. The trigger refuses
    // it, and the whole save has to fail with it.
    EXPECT_FALSE(error_of(repo.save_draws(draws("Binance1", 1, 3), DrawSaveOptions{.next_mark = next})).empty());
    // Still only draws 10 to 12: history must not change without the mark that asks for its
    // recount.
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM lottery_data WHERE game_code = 'Binance1'"), 3);
    run(tdb.db().execute("DROP TRIGGER refuse_mark"));

    // A reopened store reads the marks back; clearing a game's draws drops its mark and gaps.
    LotteryRepository reopened{test::shared_engine(tdb)};
    // Gives draw 2 other numbers, which writes a mark through the first repository; the second one
    // can only learn of it from the database.
    run(repo.save_draws(draws("TRON1", 2, 1, "8,8,8,8,8"), DrawSaveOptions{.next_mark = next}));
    const StoredRoad road = run(reopened.load_road(QString()));
    ASSERT_EQ(road.marks.size(), 1u);
    EXPECT_EQ(road.marks.front().oldest_period, period_of(2));
    EXPECT_EQ(road.marks.front().mark, next);
    run(repo.delete_all_data(QStringLiteral("TRON1")));
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM draw_recounts"), 0);
}

}  // namespace
