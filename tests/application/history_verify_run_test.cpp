/*
 * Runs history verification end to end on a temporary database and compares the outcome with a
 * simple one-pass calculation. Draws are stored oldest first, read back newest first and checked
 * in batches, with hit and miss streaks carried from one batch to the next. Depending on the
 * options, rows stay in memory or go to a CSV file with only the first page kept in the result.
 * Failures come back inside the result, cancellation ends the task, and neither leaves a results
 * file. Tests whose run succeeds with a file remove it themselves.
 */
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/history_verify/history_verify_service.h"
#include "src/application/history_verify/verify_results_file.h"
#include "src/application/position/position_service.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/async_core/task.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "tests/support/draw_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace {

using test::run;

QString q(const char* s) { return QString::fromUtf8(s); }

const QString kGame = QStringLiteral("TRON1");

// What one plain pass over the draws (newest first) gives, for comparison.
struct Expected {
    // One row per draw, in the same newest-first order as the service's results, so both vectors
    // can be compared directly.
    std::vector<VerifyResult> rows;
    int wins = 0, max_miss = 0, max_hit = 0;
};
// The reference calculation, without batches, threads or files. Streak counters are updated before
// the row is added, so a row includes its own draw: miss, miss, hit, miss gives misses 1, 2, 0, 1
// and hits 0, 0, 1, 0. A hit names its digits once even when the bet is listed twice.
Expected verify_by_hand(const std::vector<LotteryData>& newest_first, const std::vector<int>& indexes,
                        const QStringList& bets) {
    Expected e;
    int miss = 0, hit = 0;
    for (const LotteryData& d : newest_first) {
        const QStringList parts = d.numbers.split(',');
        QString digits;
        // Draws with too few parts contribute only the indexes they have, so "1,2" on indexes 2 to
        // 4 gives an empty text.
        for (int i : indexes)
            if (i < parts.size()) digits += parts[i];
        const bool is_hit = bets.contains(digits);
        if (is_hit) {
            ++e.wins;
            miss = 0;
            e.max_hit = std::max(e.max_hit, ++hit);
        } else {
            hit = 0;
            e.max_miss = std::max(e.max_miss, ++miss);
        }
        e.rows.emplace_back(d.period, d.numbers, is_hit, is_hit ? QStringList{digits} : QStringList{}, miss, hit);
    }
    return e;
}

// Wires the real services together for each test. Members are built in the order of their
// declaration and destroyed in reverse, so the repository must precede the hub, and hub,
// coordinator and positions must precede the service made from them.
class HistoryVerifyRunTest : public ::testing::Test {
protected:
    HistoryVerifyRunTest() { run(positions->initialize()); }
    // The shutdown is run to its end here, while the coordinator and the other members still
    // exist.
    ~HistoryVerifyRunTest() override { run(coordinator->shutdown()); }

    // Stores draws with these numbers texts, oldest first; returns them newest first.
    std::vector<LotteryData> store(const QStringList& numbers_oldest_first) {
        QList<LotteryData> rows;
        std::vector<LotteryData> newest_first;
        for (int i = 0; i < numbers_oldest_first.size(); ++i) {
            // Periods count from 1 and times advance by one minute per draw, so later entries in
            // the list are newer by both measures.
            const QString period = test::period_of(i + 1);
            const QString time =
                QDateTime(QDate(2025, 1, 5), QTime(0, 0)).addSecs(60 * i).toString(Qt::ISODate).replace('T', ' ');
            rows << test::draw_record(kGame, period, numbers_oldest_first[i], time);
            // Inserting at the front reverses the order, which gives callers the newest-first list
            // that the results are compared with.
            newest_first.insert(newest_first.begin(),
                                LotteryData{kGame, period, numbers_oldest_first[i], time, {}, {}});
        }
        run(repository->save_batch(rows));
        return newest_first;
    }
    // The seed is fixed, so the data is the same for each run on a given build. The last three
    // digits are limited to 0, 1 and 2, which leaves 27 combinations for 后三; a bet such as 012
    // then hits about one draw in 27, and streaks can be tested on modest amounts of data.
    std::vector<LotteryData> store_random(int count, unsigned seed = 11) {
        std::mt19937 rng(seed);
        QStringList numbers;
        for (int i = 0; i < count; ++i)
            numbers << QStringLiteral("%1,%2,%3,%4,%5")
                           .arg(rng() % 10)
                           .arg(rng() % 10)
                           .arg(rng() % 3)
                           .arg(rng() % 3)
                           .arg(rng() % 3);
        return store(numbers);
    }

    // Drives the coroutine to completion and returns its result, so the tests can read as plain
    // sequential code. Passing std::nullopt as periods asks for all stored draws.
    VerifyRunResult verify(const QString& position, const QStringList& bets, std::optional<int> periods,
                           VerifyOptions options = {}) {
        return run(service.verify_numbers(kGame, position, bets, periods, std::move(options)));
    }

    // The results files of these tests appear in this folder; it is declared before the services
    // so that it outlives them.
    test::ScopedTempFolder temp;
    test::LogCapture log;
    test::TempDatabase tdb;
    std::shared_ptr<LotteryRepository> repository = std::make_shared<LotteryRepository>(test::shared_engine(tdb));
    std::shared_ptr<LotteryDataHub> hub = std::make_shared<LotteryDataHub>(repository, nullptr, nullptr);
    std::shared_ptr<AsyncCoordinator> coordinator = std::make_shared<AsyncCoordinator>(2);
    std::shared_ptr<PositionService> positions = std::make_shared<PositionService>();
    HistoryVerifyService service{hub, coordinator, positions};
};

TEST_F(HistoryVerifyRunTest, StreaksRunFromTheNewestDraw) {
    // Newest first: miss, miss, hit, miss.
    store({"0,0,9,9,9", "0,0,3,4,5", "0,0,1,1,1", "0,0,2,2,2"});
    const VerifyRunResult r = verify(q("后三"), {q("345")}, std::nullopt);
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.total_periods, 4);
    EXPECT_EQ(r.win_periods, 1);
    // The rate is a percentage, not a fraction: 1 hit in 4 draws is 25.
    EXPECT_DOUBLE_EQ(r.win_rate, 25.0);
    EXPECT_EQ(r.max_consecutive_miss, 2);
    EXPECT_EQ(r.max_consecutive_hit, 1);
    std::vector<int> misses, hits;
    for (const VerifyResult& row : r.results) {
        misses.push_back(row.consecutive_miss);
        hits.push_back(row.consecutive_hit);
    }
    EXPECT_EQ(misses, (std::vector<int>{1, 2, 0, 1}));
    EXPECT_EQ(hits, (std::vector<int>{0, 0, 1, 0}));
    EXPECT_EQ(r.results[2].hit_numbers, QStringList{q("345")});
    EXPECT_EQ(r.results[2].period, test::period_of(2));
    EXPECT_EQ(r.results_file, QString());
    EXPECT_FALSE(r.results_stored_in_file);
    EXPECT_EQ(r.position_indexes, (std::vector<int>{2, 3, 4}));
    // Under the default options all rows stay in memory and no file is created.
    EXPECT_TRUE(temp.files().isEmpty());
    EXPECT_TRUE(log.contains("开始验证: TRON1, 位置: 后三, 号码数: 1, 期数: 最大期数", LogLevel::INFO));
    EXPECT_TRUE(log.contains("验证完成: 总期数=4, 中奖=1, 中奖率=25.00%", LogLevel::INFO));
}

TEST_F(HistoryVerifyRunTest, BatchSizesDoNotChangeTheOutcome) {
    // With batches of 7, 523 draws end in a partial batch of 5; batches of 1 put a boundary at
    // each row, and 1000 takes everything at once.
    const auto draws = store_random(523);
    const QStringList bets = {q("012"), q("000"), q("111"), q("222"), q("120"), q("201"), q("000")};
    const Expected expected = verify_by_hand(draws, {2, 3, 4}, bets);
    // Guards the test data itself. With too few hits or no hit streak, the comparisons below could
    // pass without exercising the streak logic.
    ASSERT_GT(expected.wins, 20);
    ASSERT_GT(expected.max_hit, 1) << "the data should hold hit streaks";
    for (int batch : {1, 7, 1000}) {
        const VerifyRunResult r = verify(q("后三"), bets, std::nullopt, {.batch_size = batch});
        ASSERT_TRUE(r.success) << batch;
        EXPECT_EQ(r.results, expected.rows) << batch;
        EXPECT_EQ(r.total_periods, 523) << batch;
        EXPECT_EQ(r.win_periods, expected.wins) << batch;
        EXPECT_EQ(r.max_consecutive_miss, expected.max_miss) << batch;
        EXPECT_EQ(r.max_consecutive_hit, expected.max_hit) << batch;
    }
}

TEST_F(HistoryVerifyRunTest, AStreakContinuesAcrossABatchBoundary) {
    // Newest first: four misses, then a hit; batches of three.
    store({"0,0,1,2,3", "0,0,0,0,0", "0,0,0,0,0", "0,0,0,0,0", "0,0,0,0,0"});
    // The batches hold rows 0 to 2 and rows 3 to 4. If the miss counter restarted with each batch,
    // row 3 would show 1 instead of 4.
    const VerifyRunResult r = verify(q("后三"), {q("123")}, std::nullopt, {.batch_size = 3});
    ASSERT_EQ(r.results.size(), 5u);
    EXPECT_EQ(r.results[2].consecutive_miss, 3) << "the last row of the first batch";
    EXPECT_EQ(r.results[3].consecutive_miss, 4) << "the first row of the second batch";
    EXPECT_TRUE(r.results[4].is_hit);
    EXPECT_EQ(r.max_consecutive_miss, 4);
}

TEST_F(HistoryVerifyRunTest, WithoutACoordinatorTheBatchesRunInline) {
    const auto draws = store_random(60);
    // Neither coordinator nor position service is given. The position 后三 is built in, so its
    // indexes are known without one.
    HistoryVerifyService inline_service(hub);
    const QStringList bets = {q("012"), q("111")};
    const VerifyRunResult r =
        run(inline_service.verify_numbers(kGame, q("后三"), bets, std::nullopt, {.batch_size = 7}));
    EXPECT_EQ(r.results, verify_by_hand(draws, {2, 3, 4}, bets).rows);
}

TEST_F(HistoryVerifyRunTest, TheResultsFileHoldsEveryRowAndMemoryOnlyThePage) {
    const auto draws = store_random(1500);
    const QStringList bets = {q("012"), q("000")};
    // 1500 draws in batches of 1000 make two batches, and the page of 50 is filled from the first.
    // The result must hold those 50 rows although the file receives all 1500.
    const VerifyRunResult r =
        verify(q("后三"), bets, std::nullopt, {.keep_all_results = false, .result_page_size = 50, .batch_size = 1000});
    ASSERT_TRUE(r.success);
    EXPECT_TRUE(r.results_stored_in_file);
    const Expected expected = verify_by_hand(draws, {2, 3, 4}, bets);
    EXPECT_EQ(r.results, std::vector<VerifyResult>(expected.rows.begin(), expected.rows.begin() + 50));

    const QFileInfo info(r.results_file);
    EXPECT_TRUE(info.isAbsolute());
    EXPECT_EQ(info.absolutePath(), QFileInfo(temp.path()).absoluteFilePath());
    EXPECT_TRUE(info.fileName().startsWith("history_verify_"));
    EXPECT_TRUE(info.fileName().endsWith(".csv"));
    // The finished file is the only one in the folder, so no partial or helper file is left beside
    // it.
    EXPECT_EQ(temp.files(), QStringList{info.fileName()});

    const QByteArray content = test::read_file(r.results_file);
    EXPECT_TRUE(content.startsWith("period,numbers,is_hit,hit_numbers,consecutive_miss,consecutive_hit\r\n"))
        << "no byte-order mark, CR LF";
    EXPECT_TRUE(content.endsWith("\r\n"));
    // Dropping the final line feed avoids an empty last entry after the split, and each line keeps
    // its carriage return for the check below. The 1501 lines are the header and 1500 rows.
    const QList<QByteArray> lines = content.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 1501);
    for (const QByteArray& line : lines) ASSERT_TRUE(line.endsWith('\r'));
    for (size_t i = 0; i < expected.rows.size(); i += 97) {
        const VerifyResult& row = expected.rows[i];
        // The draw's numbers contain commas and are therefore quoted, while a single hit needs no
        // quotes. A miss leaves the hit field empty but keeps its comma.
        const QByteArray want =
            row.period.toUtf8() + ",\"" + row.numbers.toUtf8() + "\"," + (row.is_hit ? "1," : "0,") +
            (row.is_hit ? row.hit_numbers.front().toUtf8() : QByteArray()) + "," +
            QByteArray::number(row.consecutive_miss) + "," + QByteArray::number(row.consecutive_hit) + "\r";
        // The offset of 1 skips the header line.
        EXPECT_EQ(lines[static_cast<qsizetype>(i) + 1], want) << i;
    }
    QFile::remove(r.results_file);
}

TEST_F(HistoryVerifyRunTest, TheFirstPageIsCollectedAcrossBatches) {
    const auto draws = store_random(40);
    const QStringList bets = {q("012"), q("111")};
    // A page of 10 with batches of 7 needs all of the first batch and 3 rows of the second, so
    // this fails if the page is cut from the first batch alone.
    const VerifyRunResult r =
        verify(q("后三"), bets, std::nullopt, {.keep_all_results = false, .result_page_size = 10, .batch_size = 7});
    const Expected expected = verify_by_hand(draws, {2, 3, 4}, bets);
    EXPECT_EQ(r.results, std::vector<VerifyResult>(expected.rows.begin(), expected.rows.begin() + 10));
    // Header and lines are put together in one pass with the same formatting functions. Byte
    // equality shows that batch boundaries neither lose, repeat nor reorder rows in the file.
    QByteArray lines = VerifyResultsFile::HEADER;
    for (const VerifyResult& row : expected.rows) VerifyResultsFile::append_line(lines, row);
    EXPECT_EQ(test::read_file(r.results_file), lines);
    QFile::remove(r.results_file);
}

TEST_F(HistoryVerifyRunTest, TheIndexPointsAtEveryKeptRowWhateverTheBatches) {
    const auto draws = store_random(1300);
    // The index holds one offset for each 256 rows. Batches of 1000 and 7 do not line up with that
    // step and 256 does, so the offsets must depend on the row count over the whole run and not on
    // the position within a batch.
    for (int batch_size : {1000, 7, 256}) {
        const VerifyRunResult r = verify(q("后三"), {q("012")}, std::nullopt,
                                         {.keep_all_results = false, .result_page_size = 10, .batch_size = batch_size});
        ASSERT_TRUE(r.success);
        const QByteArray content = test::read_file(r.results_file);
        EXPECT_EQ(r.results_index.rows, 1300);
        // The recorded size must match the bytes on disk, header included.
        EXPECT_EQ(r.results_index.file_size, content.size());
        // 1300 rows need six offsets, since 5 * 256 = 1280 is still a valid row.
        ASSERT_EQ(r.results_index.offsets.size(), 6u) << "rows 0, 256, … 1280";
        for (size_t k = 0; k < r.results_index.offsets.size(); ++k) {
            const qint64 at = r.results_index.offsets[k];
            // Reading one byte before the offset works for the first row too, because the header
            // line stands in front of it.
            EXPECT_EQ(content[at - 1], '\n') << "a row starts there";
            EXPECT_TRUE(content.mid(at).startsWith(draws[k * 256].period.toUtf8() + ",")) << batch_size << " " << k;
        }
        QFile::remove(r.results_file);
    }
}

TEST_F(HistoryVerifyRunTest, APageOfNoRowsKeepsEverythingInTheFile) {
    store_random(30);
    const VerifyRunResult r =
        verify(q("后三"), {q("012")}, std::nullopt, {.keep_all_results = false, .result_page_size = 0});
    ASSERT_TRUE(r.success);
    EXPECT_TRUE(r.results.empty());
    // 30 rows and the header make 31 line ends; a page size of 0 empties only the list in memory.
    EXPECT_EQ(test::read_file(r.results_file).count('\n'), 31);
    QFile::remove(r.results_file);
}

// A field is quoted when it holds a comma, a quote or a line break, and inner quotes are doubled.
// Several hit numbers are joined with commas into one field, which then needs quotes as well. The
// streak counts come last, misses before hits.
TEST_F(HistoryVerifyRunTest, ResultLinesAreQuotedWhereTheyMustBe) {
    QByteArray out;
    VerifyResultsFile::append_line(out, VerifyResult(q("期\"1"), q("1,2,3,4,5"), true, {q("345")}, 0, 12));
    VerifyResultsFile::append_line(out, VerifyResult(q("2"), q("12345"), false, {}, 3, 0));
    VerifyResultsFile::append_line(out, VerifyResult(q("3"), q("a\nb"), true, {q("1"), q("2")}, 0, 1));
    EXPECT_EQ(out, QByteArray("\"期\"\"1\",\"1,2,3,4,5\",1,345,0,12\r\n"
                              "2,12345,0,,3,0\r\n"
                              "3,\"a\nb\",1,\"1,2\",0,1\r\n"));
}

TEST_F(HistoryVerifyRunTest, NoDrawsIsNoSuccessAndLeavesNoFile) {
    // The database is still empty, so no limit, a limit of 100 and a limit of 0 must all end in
    // the same way.
    for (std::optional<int> periods : {std::optional<int>(), std::optional<int>(100), std::optional<int>(0)}) {
        const VerifyRunResult r = verify(q("后三"), {q("123")}, periods, {.keep_all_results = false});
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, q("未获取到历史数据"));
        EXPECT_EQ(r.total_periods, 0);
        EXPECT_TRUE(r.results.empty());
        EXPECT_EQ(r.results_file, QString());
        EXPECT_TRUE(temp.files().isEmpty()) << "the results file is removed";
    }
    EXPECT_TRUE(log.contains("期数: 0期", LogLevel::INFO));
    // Each of the three runs still logs its completion line, with a rate of 0.00% although there
    // are no draws to divide by.
    EXPECT_EQ(log.count("验证完成: 总期数=0, 中奖=0, 中奖率=0.00%", LogLevel::INFO), 3);

    store({"1,2,3,4,5"});
    // Here a draw exists, but a count of 0 requests none of them. Zero is taken literally and does
    // not mean all draws.
    EXPECT_FALSE(verify(q("后三"), {q("345")}, 0, {.keep_all_results = false}).success) << "a period count of 0";
    EXPECT_TRUE(temp.files().isEmpty());
}

TEST_F(HistoryVerifyRunTest, AFailedRunReportsItsErrorAndLeavesNoFile) {
    store_random(50);
    // A batch size of 0 is reported through the result's error and the log rather than as an
    // exception from verify_numbers.
    const VerifyRunResult bad_batch =
        verify(q("后三"), {q("1")}, std::nullopt, {.keep_all_results = false, .batch_size = 0});
    EXPECT_FALSE(bad_batch.success);
    EXPECT_EQ(bad_batch.error, q("batch_size must be greater than 0"));
    EXPECT_TRUE(log.contains("验证失败: batch_size must be greater than 0", LogLevel::ERROR));
    EXPECT_TRUE(temp.files().isEmpty());

    // Removing the table makes the read itself fail. The error must carry the database's text,
    // which is recognised by the table name, and the results file must be gone again.
    run(tdb.db().execute("DROP TABLE lottery_data"));
    const VerifyRunResult gone = verify(q("后三"), {q("1")}, std::nullopt, {.keep_all_results = false});
    EXPECT_FALSE(gone.success);
    ASSERT_TRUE(gone.error.has_value());
    EXPECT_NE(gone.error->indexOf("lottery_data"), -1);
    EXPECT_TRUE(temp.files().isEmpty());
}

TEST_F(HistoryVerifyRunTest, AProgressHandlerThatFailsEndsTheRun) {
    store_random(100);
    int calls = 0;
    const VerifyRunResult r = verify(q("后三"), {q("1")}, std::nullopt,
                                     {.progress_callback =
                                          [&](int, int, const QString&) {
                                              // The handler is called once per batch of 10 and
                                              // throws on the second call. The exception's text
                                              // becomes the run's error, and the count of 2 shows
                                              // that no further batch is reported after it.
                                              if (++calls == 2) throw std::runtime_error("progress bar gone");
                                          },
                                      .keep_all_results = false,
                                      .batch_size = 10});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, q("progress bar gone"));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(log.contains("验证失败: progress bar gone", LogLevel::ERROR));
    EXPECT_TRUE(temp.files().isEmpty());
}

TEST_F(HistoryVerifyRunTest, ACancelledRunLeavesNoFile) {
    store_random(100);
    // Declared before the options because the progress handler captures it by reference. It is
    // empty at that point and receives its task from create_task below.
    async_core::TaskHandle handle;
    int calls = 0;
    VerifyOptions options{.progress_callback =
                              [&](int, int, const QString&) {
                                  // Cancels the task from inside its own first progress report, so
                                  // the request arrives while the run is under way, with the
                                  // results file in use.
                                  if (++calls == 1) handle.cancel();
                              },
                          .keep_all_results = false,
                          .batch_size = 10};
    handle = async_core::create_task([this, options]() -> async_core::Task<> {
        // A named local keeps the bets alive in the coroutine frame for as long as the awaited
        // call may be suspended.
        const QStringList bets{q("1")};
        co_await service.verify_numbers(kGame, q("后三"), bets, std::nullopt, options);
    });
    // The task is driven by hand instead of through verify, because the test needs its handle and
    // must see it end as cancelled. The loop has to finish before the checks, as cleanup is part
    // of the task.
    ASSERT_TRUE(test::spin_until([&] { return handle.done(); }));
    EXPECT_TRUE(handle.cancelled());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(temp.files().isEmpty());
    // Cancellation is not treated as a failure: it ends the task and is not turned into an error
    // result or a failure message.
    EXPECT_FALSE(log.contains("验证失败"));
}

TEST_F(HistoryVerifyRunTest, PeriodCountsAndProgress) {
    store_random(80);
    std::vector<std::tuple<int, int, QString>> calls;
    VerifyOptions options{
        .progress_callback = [&](int current, int total,
                                 const QString& message) { calls.emplace_back(current, total, message); },
        .batch_size = 30};
    const VerifyRunResult r = verify(q("后三"), {q("012")}, 100, options);
    EXPECT_EQ(r.total_periods, 80);
    // With three parameters the handler receives rows done, the total and a message. The total is
    // the requested 100 even though only 80 draws exist, so the last report stays at 80 of 100.
    // The batches are 30, 30 and 20 rows.
    EXPECT_EQ(calls, (std::vector<std::tuple<int, int, QString>>{
                         {30, 100, q("已验证 30 期")}, {60, 100, q("已验证 60 期")}, {80, 100, q("已验证 80 期")}}));
    EXPECT_TRUE(log.contains("期数: 100期", LogLevel::INFO));

    // The same options, and with them the same handler, are used again, so earlier reports must be
    // cleared before looking at the last one.
    calls.clear();
    EXPECT_EQ(verify(q("后三"), {}, std::nullopt, options).total_periods, 80);
    EXPECT_EQ(std::get<1>(calls.back()), 80) << "every stored draw is the total";
    const VerifyRunResult newest = verify(q("后三"), {}, 50, options);
    // A limit below the stored count takes the newest draws: 50 out of 80 are periods 80 down to
    // 31.
    EXPECT_EQ(newest.total_periods, 50);
    EXPECT_EQ(newest.results.front().period, test::period_of(80));
    EXPECT_EQ(newest.results.back().period, test::period_of(31));
}

TEST_F(HistoryVerifyRunTest, ShorterProgressHandlersReceiveThePercentage) {
    store_random(120);
    std::vector<int> one;
    verify(q("后三"), {}, std::nullopt,
           {.progress_callback = [&](int percent) { one.push_back(percent); }, .batch_size = 30});
    // A handler with one parameter gets a whole percentage instead of a row count: 30 of 120 rows
    // is 25.
    EXPECT_EQ(one, (std::vector<int>{25, 50, 75, 100}));
    std::vector<std::pair<int, QString>> two;
    verify(
        q("后三"), {}, std::nullopt,
        {.progress_callback = [&](int percent, const QString& m) { two.emplace_back(percent, m); }, .batch_size = 90});
    // With two parameters the handler gets the percentage and the message. The first batch of 90
    // out of 120 gives 75, and the remaining 30 rows bring it to 100.
    EXPECT_EQ(two, (std::vector<std::pair<int, QString>>{{75, q("已验证 90 期")}, {100, q("已验证 120 期")}}));
}

TEST_F(HistoryVerifyRunTest, BetsAndDrawsOfUnusualShapes) {
    // Newest first: too few digits, empty numbers, a hit.
    store({"1,2,3,4,5", "", "1,2"});
    // Both spellings become the bet 345, so the list holds it twice; the hit must still name it
    // once.
    const QStringList bets = HistoryVerifyService::parse_verify_numbers(q("３４５ 345"));
    const VerifyRunResult r = verify(q("后三"), bets, std::nullopt);
    ASSERT_EQ(r.results.size(), 3u);
    EXPECT_FALSE(r.results[0].is_hit);
    EXPECT_FALSE(r.results[1].is_hit);
    EXPECT_TRUE(r.results[2].is_hit) << "a full-width bet hits the ASCII draw";
    EXPECT_EQ(r.results[2].hit_numbers, QStringList{q("345")}) << "a repeated bet is named once";

    const VerifyRunResult none = verify(q("后三"), {}, std::nullopt);
    // An empty bet list is a valid run: nothing can hit, and all three draws form one miss streak,
    // including the draw without numbers.
    EXPECT_EQ(none.win_periods, 0);
    EXPECT_DOUBLE_EQ(none.win_rate, 0.0);
    EXPECT_EQ(none.max_consecutive_miss, 3);
    EXPECT_EQ(none.max_consecutive_hit, 0);
}

TEST_F(HistoryVerifyRunTest, APositionIsVerifiedOnItsOwnDigits) {
    store({"1,2,3,4,5", "9,8,7,6,5"});
    ASSERT_TRUE(run(positions->add_custom_position(q("万千个"), {0, 1, 4}, 3)));
    // Indexes 0, 1 and 4 read the newer draw as 985 and the older as 125. The bet 123 would match
    // the older draw only if the first three digits were used, so a single win proves that the
    // custom indexes apply.
    const VerifyRunResult custom = verify(q("万千个"), {q("985"), q("123")}, std::nullopt);
    EXPECT_EQ(custom.win_periods, 1);
    EXPECT_TRUE(custom.results[0].is_hit);
    EXPECT_EQ(custom.results[0].hit_numbers, QStringList{q("985")});
    EXPECT_EQ(custom.position_indexes, (std::vector<int>{0, 1, 4}));

    // The fallback reads the newer draw as 987 and the older as 123, so only the second row hits.
    const VerifyRunResult unknown = verify(q("七星"), {q("123")}, std::nullopt);
    EXPECT_EQ(unknown.win_periods, 1) << "an unknown name is verified on the first three digits";
    EXPECT_TRUE(unknown.results[1].is_hit);
}

TEST(HistoryVerifyEmptyResult, SuccessFollowsTheErrorText) {
    EXPECT_TRUE(HistoryVerifyService::_empty_result().success);
    // Empty error text counts as no error, just like leaving the argument out; only actual text
    // turns the result into a failure.
    EXPECT_TRUE(HistoryVerifyService::_empty_result(QString()).success);
    const VerifyRunResult failed = HistoryVerifyService::_empty_result(q("x"));
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.error, q("x"));
    EXPECT_EQ(failed.results_file, QString());
}

}  // namespace
