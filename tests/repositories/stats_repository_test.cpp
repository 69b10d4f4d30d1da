/*
 * Tests the usage statistics store in two halves: recordings that write a detail row and count a
 * use, and summaries that read totals, groups and daily rows back over a time window. A fake clock
 * fixes the present, and both the repository and the helpers that plant old rows work from it, so
 * window edges can be placed exactly. Two kinds of time are in play: usage and analysis rows carry
 * a local date, while the other records carry a UTC stamp. Omission hits differ again, since their
 * days are those of the draws in Beijing time.
 */
#include "src/infrastructure/database/repositories/stats_repository.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "tests/support/draw_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace {

using test::run;

// Noon leaves twelve hours to midnight on either side, so 11 hours ago is still today and 13 hours
// ago is yesterday.
const QDateTime kNoon(QDate(2025, 3, 7), QTime(12, 0, 0));

// The order of the members matters. log must exist before repo, because the constructor of repo
// writes a line that a test looks for, and tdb must exist because repo is built from it.
class StatsRepositoryTest : public ::testing::Test {
protected:
    app_clock::FakeClock clock{kNoon};
    test::TempDatabase tdb;
    test::LogCapture log;
    StatsRepository repo{test::shared_engine(tdb)};

    // Filters by feature alone, without regard to day, game or position. It suits tests in which a
    // feature has a single row.
    std::optional<Row> usage_row(const QString& feature) {
        return run(tdb.db().fetch_one("SELECT * FROM feature_usage_stats WHERE feature_name = ?", {feature}));
    }
    // A table name cannot be a bound parameter, so it is joined into the text.
    std::int64_t count(const std::string& table) { return tdb.scalar("SELECT COUNT(*) FROM " + table); }
    // A UTC stamp `hours` before the (fake) present, as the database writes them.
    QString stamp_hours_ago(int hours) {
        // Converted to UTC before formatting, since the stamp text carries no zone. The largest
        // use here, 48000 hours, is 172800000 seconds and fits an int.
        return app_clock::now().toUTC().addSecs(-hours * 3600).toString("yyyy-MM-dd HH:mm:ss");
    }
    // A local date without UTC conversion, matching how usage_date and analysis_date are written.
    QString date_days_ago(int days) { return app_clock::now().date().addDays(-days).toString(Qt::ISODate); }
};

// ------------------------------------------------------------------ recording

TEST_F(StatsRepositoryTest, FeatureUsesOfOneDayCountIntoOneRow) {
    // Written while the fixture was being built, before the test body ran.
    EXPECT_TRUE(log.contains("统计数据仓储初始化", LogLevel::INFO));
    EXPECT_TRUE(run(repo.record_feature_usage("pattern_analysis", QString("TRON1"), QString("万位"))));
    Row first = *usage_row("pattern_analysis");
    EXPECT_EQ(first["usage_date"], DbValue("2025-03-07"));
    EXPECT_EQ(first["usage_count"], DbValue(1));
    EXPECT_EQ(first["success_count"], DbValue(1));
    EXPECT_EQ(first["fail_count"], DbValue(0));

    // Both stamps are moved far back so that the next use can show which one is kept and which one
    // is renewed.
    run(
        tdb.db().execute("UPDATE feature_usage_stats SET created_at = '2000-01-01 00:00:00', "
                         "updated_at = '2000-01-01 00:00:00'"));
    EXPECT_TRUE(run(repo.record_feature_usage("pattern_analysis", QString("TRON1"), QString("万位"))));
    // The last argument marks the use as failed: it still adds to usage_count, which becomes 3,
    // made up of 2 successes and 1 failure.
    EXPECT_TRUE(run(repo.record_feature_usage("pattern_analysis", QString("TRON1"), QString("万位"), false)));
    Row later = *usage_row("pattern_analysis");
    EXPECT_EQ(later["usage_count"], DbValue(3));
    EXPECT_EQ(later["success_count"], DbValue(2));
    EXPECT_EQ(later["fail_count"], DbValue(1));
    EXPECT_EQ(later["created_at"], DbValue("2000-01-01 00:00:00")) << "the first use's time stays";
    EXPECT_NE(later["updated_at"], DbValue("2000-01-01 00:00:00"));
    EXPECT_EQ(count("feature_usage_stats"), 1);
}

// Unset and empty must give the same stored key. SQL treats NULLs as distinct in a unique index,
// so a NULL game would open a new row at each use instead of adding to the count.
TEST_F(StatsRepositoryTest, NoGameAndEmptyGameAreOneKey) {
    run(repo.record_feature_usage("history_verify"));
    run(repo.record_feature_usage("history_verify", QString(""), QString("")));
    EXPECT_EQ(count("feature_usage_stats"), 1);
    EXPECT_EQ((*usage_row("history_verify"))["usage_count"], DbValue(2));
    EXPECT_EQ((*usage_row("history_verify"))["game_code"], DbValue(""));
    EXPECT_EQ(StatsRepository::_normalize_usage_key(std::nullopt), "");
    // Only an unset value is changed; spaces stay part of the key.
    EXPECT_EQ(StatsRepository::_normalize_usage_key(QString(" X ")), " X ");
}

TEST_F(StatsRepositoryTest, UsesAroundLocalMidnightGoToTwoDays) {
    // The two uses are two seconds apart but have different local dates, and the date is part of
    // the row's key.
    clock.set(QDateTime(QDate(2025, 3, 7), QTime(23, 59, 59)));
    run(repo.record_feature_usage("omission_monitor", QString("TRON1"), QString("万位")));
    clock.set(QDateTime(QDate(2025, 3, 8), QTime(0, 0, 1)));
    run(repo.record_feature_usage("omission_monitor", QString("TRON1"), QString("万位")));
    const auto dates = run(tdb.db().fetch_all("SELECT usage_date FROM feature_usage_stats ORDER BY usage_date"));
    ASSERT_EQ(dates.size(), 2u);
    EXPECT_EQ(dates[0]["usage_date"], DbValue("2025-03-07"));
    EXPECT_EQ(dates[1]["usage_date"], DbValue("2025-03-08"));
}

TEST_F(StatsRepositoryTest, EachRecordingStoresItsRowAndCountsOneUse) {
    // One call writes a detail row and also counts a use of the feature, so two calls leave two
    // detail rows but a single usage row with count 2.
    EXPECT_TRUE(run(repo.record_golden_split("3中2", 120, 8)));
    EXPECT_TRUE(run(repo.record_golden_split("4中3", 60, 5)));
    EXPECT_EQ(count("golden_split_records"), 2);
    const Row split_use = *usage_row("golden_split");
    EXPECT_EQ(split_use["usage_count"], DbValue(2));
    // A split belongs to no game or position, so both key parts are empty text.
    EXPECT_EQ(split_use["game_code"], DbValue(""));
    EXPECT_EQ(split_use["position"], DbValue(""));

    EXPECT_TRUE(run(repo.record_history_verify("TRON1", "后三", "123,456", 100, 12, 0.12, 20, 2)));
    EXPECT_EQ(tdb.scalar("SELECT win_periods FROM history_verify_records"), 12);
    EXPECT_EQ((*usage_row("history_verify"))["position"], DbValue("后三"));

    EXPECT_TRUE(run(repo.record_omission_hit("TRON1", "万位", "大小", "大", 9, 9, "")));
    // An empty period is stored as empty text, not as NULL.
    EXPECT_EQ(run(tdb.db().fetch_one("SELECT period FROM omission_hit_records"))->value(0), DbValue(""));
    EXPECT_EQ((*usage_row("omission_monitor"))["game_code"], DbValue("TRON1"));

    // The second analysis of the same game, position and day updates the row: the count rises to
    // 2, while the figures become 42 and 3 instead of adding up to 82 and 9.
    EXPECT_TRUE(run(repo.record_pattern_analysis("TRON1", "万位", 40, 6)));
    EXPECT_TRUE(run(repo.record_pattern_analysis("TRON1", "万位", 42, 3)));
    const Row analysis = *run(tdb.db().fetch_one("SELECT * FROM pattern_analysis_stats"));
    EXPECT_EQ(analysis["analysis_count"], DbValue(2));
    EXPECT_EQ(analysis["total_patterns"], DbValue(42)) << "the day's latest analysis replaces the figures";
    EXPECT_EQ(analysis["high_omission_count"], DbValue(3));
    EXPECT_EQ(analysis["analysis_date"], DbValue("2025-03-07"));
    EXPECT_EQ((*usage_row("pattern_analysis"))["usage_count"], DbValue(2));
    // Each recording above counts as a success, so no feature has a failure.
    EXPECT_EQ(tdb.scalar("SELECT SUM(fail_count) FROM feature_usage_stats"), 0);
}

TEST_F(StatsRepositoryTest, RecordingFailuresReturnFalseWithTheirLine) {
    // With the tables gone both the detail write and the usage count fail, and the callers must
    // get false, not an exception.
    for (const char* table : {"feature_usage_stats", "golden_split_records", "history_verify_records",
                              "omission_hit_records", "pattern_analysis_stats"})
        run(tdb.db().execute(std::string("DROP TABLE ") + table));
    EXPECT_FALSE(run(repo.record_feature_usage("x")));
    EXPECT_FALSE(run(repo.record_golden_split("3中2", 1, 1)));
    EXPECT_FALSE(run(repo.record_history_verify("TRON1", "万位", "1", 1, 1, 1.0, 1, 1)));
    EXPECT_FALSE(run(repo.record_omission_hit("TRON1", "万位", "大小", "大", 1, 1, "1")));
    EXPECT_FALSE(run(repo.record_pattern_analysis("TRON1", "万位", 1, 1)));
    for (const char* line : {"记录功能使用失败: ", "记录黄金分割使用失败: ", "记录历史验证失败: ", "记录监听命中失败: ",
                             "记录形态分析失败: "})
        EXPECT_TRUE(log.contains(line, LogLevel::ERROR)) << line;
    EXPECT_TRUE(log.contains("执行SQL失败: ", LogLevel::ERROR)) << "the engine's own line comes first";
}

// The main row stays when only the usage count fails afterwards.
TEST_F(StatsRepositoryTest, AFailedUsageCountDoesNotUndoTheRecording) {
    // Only the usage table goes, so the hit itself can be stored. The result speaks for the hit,
    // and the failed count shows up in the log alone.
    run(tdb.db().execute("DROP TABLE feature_usage_stats"));
    EXPECT_TRUE(run(repo.record_omission_hit("TRON1", "万位", "大小", "大", 9, 9, "20250307001")));
    EXPECT_EQ(count("omission_hit_records"), 1);
    EXPECT_TRUE(log.contains("记录功能使用失败: ", LogLevel::ERROR));
}

// A hit is its draw's: stamped with the draw's time (Beijing time, stored in
// UTC) whenever it is recorded; without a readable draw time, with the clock's.
TEST_F(StatsRepositoryTest, AHitIsStampedWithItsDrawsTime) {
    // 00:00:40 in Beijing is 16:00:40 UTC on the previous day; this is the stamp expected when the
    // draw time is of no use.
    clock.set(beijing_time::parse("2025-03-08 00:00:40"));
    EXPECT_TRUE(
        run(repo.record_omission_hit("TRON1", "万位", "大小", "大", 9, 9, "202503071440", "2025-03-07 23:59:00")));
    EXPECT_TRUE(
        run(repo.record_omission_hit("TRON1", "万位", "大小", "大", 9, 10, "202503080001", "2025-03-08 00:00:00")));
    // "soon" cannot be parsed as a time, so the clock's stamp is used and the hit is still stored.
    EXPECT_TRUE(run(repo.record_omission_hit("TRON1", "万位", "大小", "大", 9, 11, "p", "soon")));
    const std::vector<Row> stamps = run(tdb.db().fetch_all("SELECT hit_time FROM omission_hit_records ORDER BY id"));
    ASSERT_EQ(stamps.size(), 3u);
    // Beijing is eight hours ahead of UTC, so 23:59:00 becomes 15:59:00 on the same date.
    EXPECT_EQ(stamps[0].value(0), DbValue("2025-03-07 15:59:00"));
    EXPECT_EQ(stamps[1].value(0), DbValue("2025-03-07 16:00:00"));
    EXPECT_EQ(stamps[2].value(0), DbValue("2025-03-07 16:00:40"));
    // All three stamps have the UTC date 2025-03-07. Grouping by the Beijing date puts the two
    // from 16:00 UTC onwards on the 8th.
    EXPECT_EQ(run(repo.get_omission_hit_stats(std::nullopt, UsageWindow::all())).daily,
              (std::vector<DailyCount>{{"2025-03-08", 2}, {"2025-03-07", 1}}));
}

// A hit whose earlier write may have reached the store is not written twice.
TEST_F(StatsRepositoryTest, AHitTriedAgainIsStoredOnce) {
    // The first round stores the hit unconditionally. The next two find it present, write nothing
    // and still return true, so a caller may take true as "the hit is in the store".
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(run(repo.record_omission_hit("TRON1", "万位", "大小", "大", 9, 9, "202503071440",
                                                 "2025-03-07 23:59:00", /*unless_stored=*/i > 0)));
    // The flag blocks only a hit that is already there; this one has another period, so it is
    // stored and counted.
    EXPECT_TRUE(
        run(repo.record_omission_hit("TRON1", "万位", "大小", "大", 9, 10, "202503080001", "2025-03-08 00:00:00",
                                     /*unless_stored=*/true)));
    EXPECT_EQ(count("omission_hit_records"), 2);
    EXPECT_EQ((*usage_row("omission_monitor"))["usage_count"], DbValue(2)) << "a hit stored before counts no use";
}

// ------------------------------------------------------------------ queries

TEST_F(StatsRepositoryTest, EmptyTablesGiveZeroTotalsAndUnsetAverages) {
    // Totals over no rows are 0, but an average over no rows is NULL in SQL and stays unset, which
    // lets a caller tell "no data" from a true average of 0.
    EXPECT_EQ(run(repo.get_feature_usage_stats("golden_split")), FeatureUsageStats{});
    EXPECT_EQ(run(repo.get_golden_split_stats()), GoldenSplitStats{});
    const HistoryVerifyStats history = run(repo.get_history_verify_stats());
    EXPECT_EQ(history.total_count, 0);
    EXPECT_FALSE(history.avg_win_rate.has_value());
    const PatternAnalysisStats analysis = run(repo.get_pattern_analysis_stats());
    EXPECT_EQ(analysis.total_count, 0);
    EXPECT_FALSE(analysis.avg_patterns.has_value());
    EXPECT_FALSE(analysis.avg_high_omission.has_value());
    EXPECT_EQ(run(repo.get_omission_hit_stats()), OmissionHitStats{});
}

TEST_F(StatsRepositoryTest, DateWindowsIncludeTheCutOffDay) {
    // Takes successes as uses minus fails. The game code is built from the age, as in G3, so the
    // rows have different keys.
    auto add = [&](int days_ago, int uses, int fails) {
        run(
            tdb.db().execute("INSERT INTO feature_usage_stats (feature_name, game_code, position, usage_date, "
                             "usage_count, success_count, fail_count) VALUES ('pattern_analysis', ?, '', ?, ?, ?, ?)",
                             {QString("G%1").arg(days_ago), date_days_ago(days_ago), uses, uses - fails, fails}));
    };
    add(0, 4, 1);
    add(3, 2, 0);
    add(4, 7, 0);

    struct Case {
        int days;
        int total;
        std::vector<FeatureUsageDay> daily;
    };
    // With a window of 3 days the cut-off is 2025-03-04 and that day counts: 4 + 2 = 6. A window
    // of 0 leaves today's 4, and 30 takes in all three rows, 13. Daily rows come newest first.
    const Case cases[] = {
        {3, 6, {{"2025-03-07", 4, 3, 1}, {"2025-03-04", 2, 2, 0}}},
        {0, 4, {{"2025-03-07", 4, 3, 1}}},
        {30, 13, {{"2025-03-07", 4, 3, 1}, {"2025-03-04", 2, 2, 0}, {"2025-03-03", 7, 7, 0}}},
    };
    for (const Case& c : cases) {
        const FeatureUsageStats stats = run(repo.get_feature_usage_stats("pattern_analysis", c.days));
        EXPECT_EQ(stats.total_count, c.total) << c.days;
        // The single failure lies on today's row, which is inside each window, so successes are
        // the total minus 1: 5, 3 and 12.
        EXPECT_EQ(stats.total_fail, 1) << c.days;
        EXPECT_EQ(stats.total_success, c.total - 1) << c.days;
        EXPECT_EQ(stats.daily, c.daily) << c.days;
    }
}

TEST_F(StatsRepositoryTest, StampWindowsCoverTheLastDaysTimes24Hours) {
    // Inserts directly because the tests need chosen stamps; the recording method would also count
    // a use.
    auto hit = [&](const char* game, const char* type, int hours_ago) {
        run(
            tdb.db().execute("INSERT INTO omission_hit_records (game_code, position, pattern_type, pattern_value, "
                             "threshold, current_omission, period, hit_time) VALUES (?, '万位', ?, 'x', 1, 1, '1', ?)",
                             {QString(game), QString(type), stamp_hours_ago(hours_ago)}));
    };
    hit("TRON1", "大小", 23);
    hit("TRON1", "大小", 1);
    hit("TRON1", "单双", 2);
    hit("Binance1", "大小", 3);
    hit("TRON1", "大小", 25);

    // One day means the last 24 hours here, not a calendar day, so the hits at 1, 2, 3 and 23
    // hours count and the one at 25 does not.
    const OmissionHitStats day = run(repo.get_omission_hit_stats(std::nullopt, 1));
    EXPECT_EQ(day.total_count, 4) << "23 hours ago is inside, 25 hours ago is not";
    // Groups come with the largest count first: 大小 has the hits at 1, 3 and 23 hours, 单双 the one
    // at 2.
    EXPECT_EQ(day.by_type, (std::vector<PatternTypeCount>{{"大小", 3}, {"单双", 1}}));
    EXPECT_EQ(day.by_game, (std::vector<GamePositionCount>{{"TRON1", "万位", 3}, {"Binance1", "万位", 1}}));
    EXPECT_EQ(run(repo.get_omission_hit_stats(QString(""), 1)), day) << "empty game code means every game";

    // 48 hours let the 25-hour hit in, while the game filter drops the other game's hit, so the
    // total is 4 again with different members.
    const OmissionHitStats tron = run(repo.get_omission_hit_stats(QString("TRON1"), 2));
    EXPECT_EQ(tron.total_count, 4);
    EXPECT_EQ(tron.daily.size(), 2u) << "stamps of two UTC dates";
    EXPECT_GT(tron.daily[0].date, tron.daily[1].date) << "newest date first";

    const OmissionHitStats nobody = run(repo.get_omission_hit_stats(QString("ETH1"), 30));
    EXPECT_EQ(nobody, OmissionHitStats{});
}

// Hits belong to draws: their "today" starts at the draws' midnight (Beijing
// time) and their daily rows are Beijing dates, whatever the machine's zone.
TEST_F(StatsRepositoryTest, HitsCountOnTheDrawsDayInAnyZone) {
    // toLocalTime runs at the call, so the result follows whichever machine zone is in force at
    // that moment.
    const auto beijing = [](const char* text) { return beijing_time::parse(QString::fromLatin1(text)).toLocalTime(); };
    for (const char* zone : test::kMachineZones) {
        SCOPED_TRACE(zone);
        // Lives for one round of the loop, so the zone is set before any time is converted or
        // recorded in that round.
        const test::ScopedTimeZone machine_zone(zone);
        // The database is shared by the rounds, and rows from the previous zone would raise the
        // counts.
        run(tdb.db().execute("DELETE FROM omission_hit_records"));
        // In UTC these are 15:50, 16:05 and 23:59, all on 2025-03-06. Only the Beijing date can
        // split them into one hit and two.
        for (const char* at : {"2025-03-06 23:50:00", "2025-03-07 00:05:00", "2025-03-07 07:59:00"}) {
            clock.set(beijing(at));
            // No draw time is passed, so the clock supplies the stamp.
            EXPECT_TRUE(run(repo.record_omission_hit("TRON1", "万位", "大小", "大", 9, 9, "p")));
        }
        EXPECT_EQ(run(tdb.db().fetch_one("SELECT hit_time FROM omission_hit_records ORDER BY id LIMIT 1"))->value(0),
                  DbValue("2025-03-06 15:50:00"))
            << "stamped in UTC";
        // Early and late on the same Beijing day must give the same answer. At 00:30 the hit of
        // 07:59 lies ahead of the clock and still counts, so today has a start but no upper bound.
        for (const char* now : {"2025-03-07 00:30:00", "2025-03-07 23:30:00"}) {
            SCOPED_TRACE(now);
            clock.set(beijing(now));
            EXPECT_EQ(run(repo.get_omission_hit_stats(std::nullopt, UsageWindow::today())).total_count, 2);
            EXPECT_EQ(run(repo.get_omission_hit_stats(std::nullopt, UsageWindow::all())).daily,
                      (std::vector<DailyCount>{{"2025-03-07", 2}, {"2025-03-06", 1}}));
        }
    }
}

TEST_F(StatsRepositoryTest, TodayStartsAtLocalMidnightAndAllHasNoLowerBound) {
    // Local noon: 11 hours ago is today, 13 hours ago is yesterday evening.
    for (int hours_ago : {11, 13, 24 * 2000}) {
        run(tdb.db().execute(
            "INSERT INTO omission_hit_records (game_code, position, pattern_type, pattern_value, "
            "threshold, current_omission, period, hit_time) VALUES ('TRON1', '万位', '大小', 'x', 1, 1, "
            "'1', ?)",
            {stamp_hours_ago(hours_ago)}));
        run(
            tdb.db().execute("INSERT INTO golden_split_records (split_type, number_count, group_count, created_at) "
                             "VALUES ('3中2', 1, 1, ?)",
                             {stamp_hours_ago(hours_ago)}));
        run(
            tdb.db().execute("INSERT INTO history_verify_records (game_code, position, verify_numbers, total_periods, "
                             "win_periods, win_rate, max_consecutive_miss, max_consecutive_hit, created_at) VALUES "
                             "('TRON1', '万位', '1', 1, 1, 0.5, 0, 1, ?)",
                             {stamp_hours_ago(hours_ago)}));
    }
    // The tables keyed by date get matching ages: today, yesterday and long ago, so the same three
    // expectations hold for both kinds of table.
    for (int days_ago : {0, 1, 1000}) {
        run(
            tdb.db().execute("INSERT INTO feature_usage_stats (feature_name, game_code, position, usage_date, "
                             "usage_count, success_count, fail_count) VALUES ('pattern_analysis', '', '', ?, 1, 1, 0)",
                             {date_days_ago(days_ago)}));
        run(
            tdb.db().execute("INSERT INTO pattern_analysis_stats (game_code, position, analysis_date, total_patterns, "
                             "high_omission_count, analysis_count) VALUES ('TRON1', '万位', ?, 10, 1, 1)",
                             {date_days_ago(days_ago)}));
    }

    struct Case {
        UsageWindow window;
        int expected;
    };
    // Today takes the newest row only. One day back takes two: by stamp those at 11 and 13 hours,
    // by date today and yesterday. Without a bound all three count.
    for (const Case& c :
         {Case{UsageWindow::today(), 1}, Case{UsageWindow::all(), 3}, Case{UsageWindow::last_days(1), 2}}) {
        // As a number the kind can be printed, which tells the failing window apart.
        const auto kind = static_cast<int>(c.window.kind);
        EXPECT_EQ(run(repo.get_omission_hit_stats(std::nullopt, c.window)).total_count, c.expected) << kind;
        EXPECT_EQ(run(repo.get_golden_split_stats(c.window)).total_count, c.expected) << kind;
        EXPECT_EQ(run(repo.get_history_verify_stats(QString("TRON1"), c.window)).total_count, c.expected) << kind;
        EXPECT_EQ(run(repo.get_feature_usage_stats("pattern_analysis", c.window)).total_count, c.expected) << kind;
        EXPECT_EQ(run(repo.get_pattern_analysis_stats(QString("TRON1"), c.window)).total_count, c.expected) << kind;
    }
    EXPECT_EQ(run(repo.get_pattern_analysis_stats(QString("Binance1"), UsageWindow::all())).total_count, 0)
        << "the game filter holds without a date bound";
}

TEST_F(StatsRepositoryTest, SplitTypesAndVerificationsAreSummarised) {
    // Spreads the n records over the last n hours, so all of them fall within seven days.
    auto split = [&](const char* type, int n) {
        for (int i = 0; i < n; ++i)
            run(
                tdb.db().execute("INSERT INTO golden_split_records (split_type, number_count, group_count, created_at) "
                                 "VALUES (?, 10, 2, ?)",
                                 {QString(type), stamp_hours_ago(i)}));
    };
    split("3中2", 3);
    split("4中3", 5);
    const GoldenSplitStats splits = run(repo.get_golden_split_stats(7));
    EXPECT_EQ(splits.total_count, 8);
    // Sorted by count and not by insertion or name: 5 comes before 3.
    EXPECT_EQ(splits.by_type, (std::vector<SplitTypeCount>{{"4中3", 5}, {"3中2", 3}}));

    // Sets only the columns that the summary checks need; the others are left to the table.
    auto verify = [&](const char* game, double rate, int hours_ago) {
        run(
            tdb.db().execute("INSERT INTO history_verify_records (game_code, position, verify_numbers, win_rate, "
                             "created_at) VALUES (?, '后三', '1', ?, ?)",
                             {QString(game), rate, stamp_hours_ago(hours_ago)}));
    };
    verify("TRON1", 0.2, 1);
    verify("TRON1", 0.4, 2);
    verify("Binance1", 0.9, 3);
    // The mean of 0.2 and 0.4 is 0.3. The other game's 0.9 would lift it to 0.5 if the filter
    // failed.
    const HistoryVerifyStats tron = run(repo.get_history_verify_stats(QString("TRON1"), 1));
    EXPECT_EQ(tron.total_count, 2);
    EXPECT_DOUBLE_EQ(tron.avg_win_rate.value(), 0.3);
    ASSERT_EQ(tron.by_game.size(), 1u);
    EXPECT_DOUBLE_EQ(tron.by_game[0].avg_win_rate, 0.3);
    EXPECT_EQ(run(repo.get_history_verify_stats(std::nullopt, 1)).total_count, 3);
}

// Stamps one and ten hours back fall on two UTC dates (noon in Beijing is 04:00 UTC).
TEST_F(StatsRepositoryTest, SplitAndVerificationSummariesPerDayAndPerGame) {
    // From noon in Beijing, 1 and 2 hours back are 03:00 and 02:00 UTC on the 7th; 10, 11 and 12
    // hours back are 18:00, 17:00 and 16:00 UTC on the 6th. Unlike omission hits, splits are
    // grouped by UTC date, which gives 2 and 3.
    for (auto [type, hours] : {std::pair{"3中2", 1}, {"4中3", 2}, {"3中2", 10}, {"3中2", 11}, {"5中4", 12}}) {
        run(tdb.db().execute(
            "INSERT INTO golden_split_records (split_type, number_count, group_count, created_at) VALUES (?, 10, 2, ?)",
            {QString(type), stamp_hours_ago(hours)}));
    }
    const GoldenSplitStats splits = run(repo.get_golden_split_stats(7));
    EXPECT_EQ(splits.total_count, 5);
    EXPECT_EQ(splits.daily, (std::vector<DailyCount>{{"2025-03-07", 2}, {"2025-03-06", 3}}));
    ASSERT_FALSE(splits.by_type.empty());
    // Only the first type is checked, because the other two tie at one record each.
    EXPECT_EQ(splits.by_type.front(), (SplitTypeCount{"3中2", 3}));

    struct Verification {
        const char* game;
        const char* position;
        double rate;
        int hours_ago;
    };
    // The groups have 3, 2 and 1 entries, so sorting by count leaves no ties. Ages of 1 to 3 hours
    // fall on the later UTC date, 10 to 12 on the earlier one.
    for (const Verification& v : {Verification{"TRON1", "后三", 0.2, 1},
                                  {"TRON1", "后三", 0.4, 10},
                                  {"Binance1", "后三", 0.9, 2},
                                  {"Binance1", "后三", 0.7, 11},
                                  {"Binance1", "后三", 0.8, 12},
                                  {"TRON1", "前三", 0.6, 3}}) {
        run(tdb.db().execute(
            "INSERT INTO history_verify_records (game_code, position, verify_numbers, win_rate, created_at) "
            "VALUES (?, ?, '1', ?, ?)",
            {QString(v.game), QString(v.position), v.rate, stamp_hours_ago(v.hours_ago)}));
    }
    const HistoryVerifyStats all = run(repo.get_history_verify_stats(std::nullopt, 7));
    EXPECT_EQ(all.total_count, 6);
    ASSERT_EQ(all.by_game.size(), 3u);
    // A group is a game together with a position, so the first game appears twice. Here the mean
    // is (0.9 + 0.7 + 0.8) / 3 = 0.8.
    EXPECT_EQ(all.by_game[0].game_code, "Binance1");
    EXPECT_EQ(all.by_game[0].count, 3);
    // Means of decimal fractions carry rounding errors, hence a tolerance instead of equality.
    EXPECT_NEAR(all.by_game[0].avg_win_rate, 0.8, 1e-9);
    EXPECT_EQ(all.by_game[1].position, "后三");
    EXPECT_NEAR(all.by_game[1].avg_win_rate, 0.3, 1e-9);
    EXPECT_EQ(all.by_game[2].position, "前三");
    EXPECT_EQ(all.by_game[2].count, 1);
    ASSERT_EQ(all.daily.size(), 2u);
    EXPECT_EQ(all.daily[0].date, "2025-03-07");
    EXPECT_EQ(all.daily[0].count, 3);
    EXPECT_NEAR(all.daily[0].avg_win_rate, (0.2 + 0.9 + 0.6) / 3, 1e-9);
    EXPECT_EQ(all.daily[1].date, "2025-03-06");
    EXPECT_NEAR(all.daily[1].avg_win_rate, (0.4 + 0.7 + 0.8) / 3, 1e-9);

    const HistoryVerifyStats tron = run(repo.get_history_verify_stats(QString("TRON1"), 7));
    EXPECT_EQ(tron.total_count, 3);
    EXPECT_EQ(tron.by_game.size(), 2u) << "one entry per position of the game";
    ASSERT_EQ(tron.daily.size(), 2u);
    EXPECT_EQ(tron.daily[0].count, 2);
    // The filter applies to the daily rows too: 0.2 and 0.6 remain on the 7th, with a mean of 0.4,
    // and only the 0.4 on the 6th.
    EXPECT_NEAR(tron.daily[0].avg_win_rate, 0.4, 1e-9);
    EXPECT_EQ(tron.daily[1].count, 1);
}

TEST_F(StatsRepositoryTest, PatternAnalysesAreSummedPerGameAndDay) {
    // The second call replaces 40 and 6 by 20 and 2 and raises the row's analysis count to 2.
    run(repo.record_pattern_analysis("TRON1", "万位", 40, 6));
    run(repo.record_pattern_analysis("TRON1", "万位", 20, 2));
    run(repo.record_pattern_analysis("TRON1", "千位", 30, 4));
    run(repo.record_pattern_analysis("Binance1", "万位", 10, 0));
    const PatternAnalysisStats tron = run(repo.get_pattern_analysis_stats(QString("TRON1")));
    // The total sums the analysis counts, 2 + 1 = 3, rather than the two rows.
    EXPECT_EQ(tron.total_count, 3);
    // Averages run over rows without weighting by analysis count: (20 + 30) / 2 = 25 and (2 + 4) /
    // 2 = 3. Weighted, the first would be about 23.3.
    EXPECT_DOUBLE_EQ(tron.avg_patterns.value(), 25.0);
    EXPECT_DOUBLE_EQ(tron.avg_high_omission.value(), 3.0);
    ASSERT_EQ(tron.by_game.size(), 2u);
    EXPECT_EQ(tron.by_game[0], (PatternAnalysisGame{"TRON1", "万位", 2, 20.0}));
    EXPECT_EQ(tron.daily, (std::vector<PatternAnalysisDay>{{"2025-03-07", 3, 25.0, 3.0}}));
    EXPECT_EQ(run(repo.get_pattern_analysis_stats()).total_count, 4);
}

TEST_F(StatsRepositoryTest, QueryFailuresGiveTheDefaultWithZeroAverages) {
    // Missing tables make each query fail, as opposed to finding nothing.
    for (const char* table : {"feature_usage_stats", "golden_split_records", "history_verify_records",
                              "omission_hit_records", "pattern_analysis_stats"})
        run(tdb.db().execute(std::string("DROP TABLE ") + table));
    EXPECT_EQ(run(repo.get_feature_usage_stats("x")), FeatureUsageStats{});
    EXPECT_EQ(run(repo.get_golden_split_stats()), GoldenSplitStats{});
    HistoryVerifyStats history = run(repo.get_history_verify_stats());
    // The comparison holds only for a set value, so an unset average would fail here. Callers can
    // thus tell a failed query from an empty window.
    EXPECT_EQ(history.avg_win_rate, 0.0) << "0 on failure, unset for an empty window";
    const PatternAnalysisStats analysis = run(repo.get_pattern_analysis_stats());
    EXPECT_EQ(analysis.avg_patterns, 0.0);
    EXPECT_EQ(analysis.avg_high_omission, 0.0);
    EXPECT_EQ(run(repo.get_omission_hit_stats()), OmissionHitStats{});
    for (const char* line : {"获取功能使用统计失败: ", "获取黄金分割统计失败: ", "获取历史验证统计失败: ",
                             "获取监听命中统计失败: ", "获取形态分析统计失败: "})
        EXPECT_TRUE(log.contains(line, LogLevel::ERROR)) << line;
}

}  // namespace
