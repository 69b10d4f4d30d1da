/*
 * Checks a set of bets against a game's past draws and gathers hits, misses, streaks and totals.
 * verify_numbers logs the run and turns exceptions into a failed result; _verify_numbers_streaming
 * resolves the digit indexes, opens the batch stream and passes each non-empty batch to
 * verify_batch, on the pool or inline. A batch starts with the streaks the previous one ended
 * with, so batches are verified strictly in order, though the next may be read meanwhile. Rows
 * collect in the result or go to a VerifyResultsFile, which is kept only after all batches have
 * succeeded.
 */
#include "src/application/history_verify/history_verify_service.h"

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/history_verify/verify_results_file.h"
#include "src/application/position/position_service.h"
#include "src/core/logger_manager.h"
#include "src/core/utils/py_compat.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/async_core/task.h"

#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <exception>

namespace {
const Logger kLog = get_logger("src.application.history_verify.history_verify_service");

// Appends the parts of `numbers` (split at ",") at `indexes` to `out`.
void append_position_digits(QString& out, QStringView numbers, const std::vector<int>& indexes) {
    // This return also protects the dereference below: max_element of an empty range yields end().
    if (indexes.empty()) return;
    // Splitting stops once the highest index is covered. For indexes {0, 2} and "3,5,7,9,1" wanted
    // is 2, so the loop ends after the parts 3, 5 and 7 and the result is "37".
    const int wanted = *std::max_element(indexes.begin(), indexes.end());
    if (wanted < 0) return;
    // The parts are views into `numbers`, so splitting copies no text.
    QVarLengthArray<QStringView, 8> parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < numbers.size() && parts.size() <= wanted; ++i) {
        if (numbers[i] == u',') {
            parts.append(numbers.mid(start, i - start));
            start = i + 1;
        }
    }
    // The last part has no comma after it. For "3,5,7" and wanted 2 the loop finds 3 and 5, and
    // the 7 is added here; when the loop already found enough parts, the rest is left unread.
    if (parts.size() <= wanted) parts.append(numbers.mid(start));
    // The order of the indexes decides the order of the output: {2, 0} on "3,5,7" gives "73". Bets
    // must be written in that same order to match.
    for (int index : indexes)
        if (index >= 0 && index < parts.size()) out.append(parts[index]);
}

using BetNumberSet = QSet<QString>;

// The verification of one batch of draws.
struct VerifyBatchSummary {
    std::vector<VerifyResult> results;
    int total_periods = 0;
    int win_periods = 0;
    int consecutive_miss = 0;  // streaks after the batch's last draw
    int consecutive_hit = 0;
    int max_consecutive_miss = 0;  // largest streaks seen, the handed-in ones included
    int max_consecutive_hit = 0;
};

// What a job hands back. Summary and lines travel together by value, so the pool thread shares
// neither with the coroutine.
struct BatchWork {
    VerifyBatchSummary summary;
    VerifyResultsFile::EncodedRows lines;  // the batch's lines of the results file, when one is written
};

// One batch with the streaks carried in. Keeps the first `keep_rows` rows and,
// with `lines`, appends the results-file line of every row (numbered from
// `first_row` over the whole file, for its index): a run that
// writes its rows to the file builds no record for rows it does not keep.
VerifyBatchSummary verify_batch(const DrawBatch& history_data, const std::vector<int>& indexes,
                                const BetNumberSet& verify_number_set, int consecutive_miss, int consecutive_hit,
                                size_t keep_rows, VerifyResultsFile::EncodedRows* lines, qint64 first_row) {
    VerifyBatchSummary summary;
    summary.results.reserve(std::min(keep_rows, history_data.size()));
    // Starting from the carried streaks keeps the maxima right for a streak that ends with the
    // previous batch: with 4 misses carried in and a hit first, the largest miss streak is still
    // at least 4.
    summary.max_consecutive_miss = consecutive_miss;
    summary.max_consecutive_hit = consecutive_hit;
    QString digits;  // reused: one extraction per draw without a new text each time
    for (const LotteryData& draw : history_data) {
        // truncate empties the text but keeps its buffer, which clear() would give up.
        digits.truncate(0);
        append_position_digits(digits, draw.numbers, indexes);
        // Whole texts: a leading zero counts and a bet of another length never hits.
        const bool is_hit = verify_number_set.contains(digits);
        // A hit ends the miss streak and the other way round, so one of the two is zero after
        // every draw. With 3 misses carried in, the draws miss, hit, miss give the miss/hit pairs
        // 4/0, 0/1 and 1/0.
        if (is_hit) {
            ++summary.win_periods;
            ++consecutive_hit;
            consecutive_miss = 0;
            summary.max_consecutive_hit = std::max(summary.max_consecutive_hit, consecutive_hit);
        } else {
            ++consecutive_miss;
            consecutive_hit = 0;
            summary.max_consecutive_miss = std::max(summary.max_consecutive_miss, consecutive_miss);
        }
        // Has to come before the count goes up and before the line is appended, so the row is
        // noted under its number counted from 0: with first_row 1000, the batch's first draw is
        // row 1000.
        if (lines) lines->begin_row(first_row + summary.total_periods);
        ++summary.total_periods;
        if (lines)
            VerifyResultsFile::append_line(lines->lines, draw.period, draw.numbers, is_hit,
                                           is_hit ? QStringView(digits) : QStringView(), consecutive_miss,
                                           consecutive_hit);
        // Draws come newest first, so the rows kept are the newest ones. The digits are copied
        // because the buffer is overwritten by the next draw.
        if (summary.results.size() < keep_rows)
            summary.results.emplace_back(draw.period, draw.numbers, is_hit,
                                         is_hit ? QStringList{QString(digits)} : QStringList{}, consecutive_miss,
                                         consecutive_hit);
    }
    // The caller passes these two into the next batch; without them every batch would start its
    // streaks at zero.
    summary.consecutive_miss = consecutive_miss;
    summary.consecutive_hit = consecutive_hit;
    return summary;
}
}  // namespace

// ------------------------------------------------------------------ progress

void VerifyProgressCallback::operator()(int current, int total, const QString& message) const {
    // A total below 1 counts as 1, which avoids a division by zero. The cast cuts off the
    // fraction: 2 of 3 gives 66. Working in double also keeps the multiplication by 100 from
    // overflowing int.
    const auto percent = [&] { return static_cast<int>(static_cast<double>(current) / std::max(total, 1) * 100); };
    // The case numbers are the positions of the alternatives in the declaration of fn_ and must
    // change together with it. Index 0 is the empty callback, for which the call does nothing.
    switch (fn_.index()) {
        case 1:
            std::get<1>(fn_)(current, total, message);
            break;
        case 2:
            std::get<2>(fn_)(percent(), message);
            break;
        case 3:
            std::get<3>(fn_)(percent());
            break;
        default:
            break;
    }
}

// ------------------------------------------------------------------ service

const std::vector<int> HistoryVerifyService::FALLBACK_POSITION_INDEXES = {0, 1, 2};

// Inside the constructor the names mean the parameters, which are moved from once the members are
// set; code added to the body has to use this-> to reach the services.
HistoryVerifyService::HistoryVerifyService(std::shared_ptr<LotteryDataHub> lottery_hub,
                                           std::shared_ptr<AsyncCoordinator> async_coordinator,
                                           std::shared_ptr<PositionService> position_service)
    : lottery_hub(std::move(lottery_hub)),
      async_coordinator(std::move(async_coordinator)),
      position_service(std::move(position_service)) {
    kLog.info("历史验证服务初始化");
}

// Collects digits in `current` and closes a bet at each separator. "12 3,，4a5" gives "12", "3" and
// "45": the letter vanishes without splitting the bet.
QStringList HistoryVerifyService::parse_verify_numbers(QStringView text) {
    if (py_strip(text).isEmpty()) return {};
    QStringList bets;
    QString current;
    const auto finish = [&] {
        // Skipping an empty text lets separators follow each other without producing empty bets.
        if (!current.isEmpty()) bets << current;
        current.clear();
    };
    // The loop has no step of its own: next_code_point moves `i` on, since a character may take
    // two UTF-16 units.
    for (qsizetype i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        if (c == U',' || c == U'，' || py_isspace(c)) {
            finish();
        } else if (const int d = py_decimal_digit(c); d >= 0) {
            // Full-width and other decimal digits stand for the ASCII digits of the draws.
            current.append(QChar(u'0' + d));
        } else if (py_isdigit(c)) {
            // A digit character without a decimal value is kept as it is, so the bet keeps its
            // length but only matches a draw holding the same character.
            current.append(QStringView(QChar::fromUcs4(c)));
        }
        // Anything else is dropped without separating.
    }
    // The last bet usually has no separator behind it and is closed here.
    finish();
    kLog.info("解析验证号码: " + QString::number(bets.size()) + "注");
    return bets;
}

// The first source that knows the name wins, even if its list of indexes is empty; the fallback
// covers unknown names only. The caller gets its own copy, so later changes to a position do not
// reach a run in progress.
std::vector<int> HistoryVerifyService::position_indexes(const QString& position) const {
    if (position_service)
        if (std::optional<PositionConfig> config = position_service->get_position(position)) return config->positions;
    if (const PositionConfig* preset = PositionService::PRESET_POSITIONS.find(position)) return preset->positions;
    return FALLBACK_POSITION_INDEXES;
}

// An exception is logged and becomes an empty text, which a caller cannot tell apart from indexes
// that lie beyond the parts.
QString HistoryVerifyService::_extract_position_numbers(QStringView numbers, const std::vector<int>& indexes) {
    try {
        QString out;
        append_position_digits(out, numbers, indexes);
        return out;
    } catch (const std::exception& e) {
        kLog.error("提取位置号码失败: " + std::string(e.what()));
    }
    return {};
}

// Looks the position up again on every call; for many draws, resolve the indexes once and use the
// other overload.
QString HistoryVerifyService::_extract_position_numbers(const QString& numbers, const QString& position) const {
    return _extract_position_numbers(QStringView(numbers), position_indexes(position));
}

void HistoryVerifyService::_emit_progress(const VerifyProgressCallback& callback, int current, int total,
                                          const QString& message) {
    callback(current, total, message);
}

// A missing or empty error text counts as success, so a caller reporting a failure whose text may
// be empty has to set `success` itself.
VerifyRunResult HistoryVerifyService::_empty_result(std::optional<QString> error) {
    VerifyRunResult result;
    result.success = !error || error->isEmpty();
    if (error && !error->isEmpty()) result.error = std::move(error);
    return result;
}

// The parameters are taken by value because the coroutine outlives the call expression: references
// to the caller's temporaries could dangle after the first suspension.
async_core::Task<VerifyRunResult> HistoryVerifyService::verify_numbers(QString game_code, QString position,
                                                                       QStringList bet_numbers,
                                                                       std::optional<int> period_count,
                                                                       VerifyOptions options) {
    try {
        const QString label =
            period_count ? QString::number(*period_count) + QStringLiteral("期") : QStringLiteral("最大期数");
        kLog.info("开始验证: " + game_code + ", 位置: " + position +
                  ", 号码数: " + QString::number(bet_numbers.size()) + ", 期数: " + label);
        VerifyRunResult result = co_await _verify_numbers_streaming(game_code, position, std::move(bet_numbers),
                                                                    period_count, std::move(options));
        kLog.info("验证完成: 总期数=" + QString::number(result.total_periods) + ", 中奖=" +
                  QString::number(result.win_periods) + ", 中奖率=" + QString::number(result.win_rate, 'f', 2) + "%");
        co_return result;
    } catch (const std::exception& e) {
        kLog.exception("验证失败: " + std::string(e.what()));
        VerifyRunResult failed = _empty_result(QString::fromStdString(e.what()));
        // what() may be an empty text, for which _empty_result reports success.
        failed.success = false;
        co_return failed;
    }
}

async_core::Task<VerifyRunResult> HistoryVerifyService::_verify_numbers_streaming(QString game_code, QString position,
                                                                                  QStringList bet_numbers,
                                                                                  std::optional<int> period_count,
                                                                                  VerifyOptions options) {
    // Resolved once, here on the GUI thread: the batches never read the position service.
    const std::vector<int> indexes = position_indexes(position);

    // A requested count is used as the total even when the history is shorter: with 100 asked for
    // and 60 draws stored, progress ends at 60 of 100.
    std::optional<int> progress_total = period_count;
    if (!period_count) {
        // The count serves the progress display only, so failing to get it does not fail the run.
        try {
            progress_total = co_await lottery_hub->get_count(game_code);
        } catch (const std::exception&) {
            progress_total.reset();  // progress then counts against the draws verified so far
        }
    }

    // Newest first, and only the two columns a verification looks at.
    DrawBatchStream source = lottery_hub->iter_calculation_batches(game_code, CalculationScan{
                                                                                  .limit = period_count,
                                                                                  .batch_size = options.batch_size,
                                                                                  .period_and_numbers_only = true,
                                                                                  .newest_first = true,
                                                                              });

    // Removed again unless the run succeeds and hands it over.
    std::optional<VerifyResultsFile> file;
    // Made before the first batch is awaited, so a temporary folder that cannot be written to ends
    // the run early.
    if (!options.keep_all_results) {
        file.emplace();
        file->create();
    }
    const bool write_file = file.has_value();

    VerifyRunResult result;
    int miss = 0, hit = 0;
    // As a set the bets lose their repeats: a draw is one hit however often its digits were bet,
    // and a lookup does not slow down with the number of bets.
    const BetNumberSet bets(bet_numbers.cbegin(), bet_numbers.cend());

    auto it = co_await source.begin();
    while (it != source.end()) {
        // Taken out of the iterator first, because the iterator may be advanced while this batch
        // is still being verified.
        DrawBatch batch = std::move(*it);
        if (!batch.empty()) {
            // With a results file only the rows still missing from the first page are kept.
            const size_t keep_rows =
                write_file
                    ? static_cast<size_t>(std::max<qsizetype>(0, static_cast<qsizetype>(options.result_page_size) -
                                                                     static_cast<qsizetype>(result.results.size())))
                    : batch.size();
            // The job owns what it reads: a cancelled run leaves it finishing on its own.
            auto job = [batch = std::move(batch), indexes, bets, miss, hit, write_file, keep_rows,
                        rows_before = static_cast<qint64>(result.total_periods)]() {
                BatchWork work;
                // 48 bytes a row is only an estimate to save regrowth; longer lines still fit, as
                // the array grows when needed.
                if (write_file) work.lines.lines.reserve(static_cast<qsizetype>(batch.size()) * 48);
                work.summary = verify_batch(batch, indexes, bets, miss, hit, keep_rows,
                                            write_file ? &work.lines : nullptr, rows_before);
                return work;
            };
            BatchWork work;
            // Remembers that the iterator has already moved in this pass. A second step at the end
            // of the loop would skip a batch unseen.
            bool advanced = false;
            if (async_coordinator) {
                // The next batch is read and unpacked while this one is verified:
                // the streaks only need this batch's summary, and one job at a
                // time runs on the pool.
                // Awaited through cancellable() below.
                std::optional<async_core::Task<BatchWork>> verifying;
                // The job is started before the next read is awaited, which is what lets the two
                // overlap. `verifying` has to be filled here, as it is dereferenced below.
                async_core::start_outside_task(
                    [&] { verifying.emplace(async_coordinator->run_in_thread(std::move(job))); });
                // If this read throws, the run ends and the batch under verification is not
                // counted. The iterator may now be at the end; the loop condition checks that only
                // after this batch's results are added.
                co_await ++it;
                advanced = true;
                work = co_await async_core::cancellable(std::move(*verifying));
            } else {
                work = job();
            }
            VerifyBatchSummary& s = work.summary;

            result.total_periods += s.total_periods;
            result.win_periods += s.win_periods;
            // Assigned, not added: the summary's streaks already include the ones carried in. The
            // totals above cover this batch alone and are therefore summed.
            miss = s.consecutive_miss;
            hit = s.consecutive_hit;
            result.max_consecutive_miss = std::max(result.max_consecutive_miss, s.max_consecutive_miss);
            result.max_consecutive_hit = std::max(result.max_consecutive_hit, s.max_consecutive_hit);

            // Written here and not in the job, so the file is used by the coroutine alone and its
            // rows keep the order of the batches.
            if (write_file) file->write(work.lines);
            // Filling the results lowers keep_rows for the next batch. With a results file and a
            // page of 50, a first batch of 30 draws brings 30 rows, the next at most 20, and later
            // ones none.
            std::move(s.results.begin(), s.results.end(), std::back_inserter(result.results));

            if (options.progress_callback) {
                // Without a usable total the draws verified so far stand in for it, so a
                // percentage handler then gets 100 after each batch.
                const int total = progress_total.value_or(0) > 0 ? *progress_total : result.total_periods;
                _emit_progress(
                    options.progress_callback, result.total_periods, total,
                    QStringLiteral("已验证 ") + QString::number(result.total_periods) + QStringLiteral(" 期"));
            }
            // Gives other work on this thread a turn between batches, which matters most when the
            // batches are verified inline.
            co_await async_core::yield_now();
            if (advanced) continue;
        }
        co_await ++it;
    }

    // Leaves before keep(), so a results file holding only its header is removed along with
    // `file`.
    if (result.total_periods <= 0) co_return _empty_result(QStringLiteral("未获取到历史数据"));

    result.success = true;
    // The total is above zero here, so the division is defined: 3 hits in 8 draws give 37.5.
    result.win_rate = static_cast<double>(result.win_periods) / result.total_periods * 100.0;
    result.position_indexes = indexes;
    if (file) {
        // keep() can throw, so the path and the flag are set only once the file is known to be
        // complete.
        result.results_file = file->keep();
        result.results_stored_in_file = true;
        result.results_index = file->index();
    }
    co_return result;
}
