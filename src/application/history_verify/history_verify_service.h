#pragma once

// 历史验证服务: how a set of bet numbers would have fared in a game's past
// draws for one position group: draw by draw (newest first) whether the
// position's digits were one of the bets, with the running hit and miss
// streaks and the totals. The history is streamed in batches verified on the
// coordinator's pool, the streaks carried from batch to batch; on request
// every row goes to a temporary CSV file and only the first page stays in
// memory.
//
// The parser and the digit extraction are pure functions, callable from any
// thread. Resolving a position name reads the position service and belongs to
// the GUI thread.

#include "src/application/history_verify/verify_results_index.h"
#include "src/core/records/lottery_models.h"
#include "src/infrastructure/database/repositories/i_lottery_repository.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include "src/infrastructure/async_core/coro.h"

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class AsyncCoordinator;
class LotteryDataHub;
class PositionService;

// One verified draw; every field is given when a record is made.
struct VerifyResult {
    VerifyResult(QString period, QString numbers, bool is_hit, QStringList hit_numbers, int consecutive_miss,
                 int consecutive_hit)
        : period(std::move(period)),
          numbers(std::move(numbers)),
          is_hit(is_hit),
          hit_numbers(std::move(hit_numbers)),
          consecutive_miss(consecutive_miss),
          consecutive_hit(consecutive_hit) {}

    QString period;
    QString numbers;  // the draw's numbers text as stored
    bool is_hit;
    QStringList hit_numbers;  // the bet the draw hit; empty on a miss
    int consecutive_miss;     // misses in a row ending at this draw, newest first; 0 on a hit
    int consecutive_hit;      // hits in a row ending at this draw; 0 on a miss

    bool operator==(const VerifyResult&) const = default;
};

// The outcome of a run.
struct VerifyRunResult {
    bool success = false;
    int total_periods = 0;
    int win_periods = 0;
    double win_rate = 0.0;  // percent, not rounded
    int max_consecutive_miss = 0;
    int max_consecutive_hit = 0;
    // Newest draw first: every row, or only the first page when a results file was written.
    std::vector<VerifyResult> results;
    QString results_file;  // full path; empty when none was written
    bool results_stored_in_file = false;
    // Where the rows of the results file start, for reading any page without reading the rows before it.
    VerifyResultsIndex results_index;
    std::optional<QString> error;  // set only on failure
    // The digit indexes the run verified (empty when no draw was verified).
    std::vector<int> position_indexes;
};

// A progress handler taking (current, total, message), (percent, message) or (percent).
class VerifyProgressCallback {
public:
    VerifyProgressCallback() = default;
    VerifyProgressCallback(std::nullptr_t) {}
    template <class F>
    requires std::is_invocable_v<F&, int, int, const QString&> || std::is_invocable_v<F&, int, const QString&> ||
        std::is_invocable_v<F&, int>
        VerifyProgressCallback(F fn) {
        if constexpr (std::is_invocable_v<F&, int, int, const QString&>)
            fn_ = std::function<void(int, int, const QString&)>(std::move(fn));
        else if constexpr (std::is_invocable_v<F&, int, const QString&>)
            fn_ = std::function<void(int, const QString&)>(std::move(fn));
        else
            fn_ = std::function<void(int)>(std::move(fn));
    }

    explicit operator bool() const { return fn_.index() != 0; }
    // The shorter forms receive the integer percentage of current / total.
    void operator()(int current, int total, const QString& message) const;

private:
    std::variant<std::monostate, std::function<void(int, int, const QString&)>,
                 std::function<void(int, const QString&)>, std::function<void(int)>>
        fn_;
};

struct VerifyOptions {
    VerifyProgressCallback progress_callback;  // called after each batch on the GUI thread
    // False: every row goes to the results file and only `result_page_size` rows stay in memory.
    bool keep_all_results = true;
    int result_page_size = 50;
    int batch_size = 1000;
};

class HistoryVerifyService {
public:
    // Digit indexes of a name that neither the position service nor the built-in table knows.
    static const std::vector<int> FALLBACK_POSITION_INDEXES;

    // Without a coordinator the batches are verified on the calling thread.
    // Without a position service only the built-in positions are known.
    explicit HistoryVerifyService(std::shared_ptr<LotteryDataHub> lottery_hub,
                                  std::shared_ptr<AsyncCoordinator> async_coordinator = nullptr,
                                  std::shared_ptr<PositionService> position_service = nullptr);

    // Every stretch without white space and commas (either width) gives one
    // bet of its digit characters; decimal digits of any script are read as
    // ASCII. Input order, repeats kept.
    static QStringList parse_verify_numbers(QStringView text);

    // Verifies the newest `period_count` draws (all when none). Never raises
    // but for a cancel; a failure, or no draw at all ("未获取到历史数据"),
    // gives `success` false, and no results file is left behind then.
    async_core::Task<VerifyRunResult> verify_numbers(QString game_code, QString position, QStringList bet_numbers,
                                                     std::optional<int> period_count = 100, VerifyOptions options = {});

    // The digit indexes of a position: the position service's (built-in or
    // custom), else the built-in table's, else FALLBACK_POSITION_INDEXES.
    std::vector<int> position_indexes(const QString& position) const;
    // The parts of the draw text (split at ",", kept as they are) at the
    // indexes, joined; indexes beyond the parts give nothing.
    static QString _extract_position_numbers(QStringView numbers, const std::vector<int>& indexes);
    QString _extract_position_numbers(const QString& numbers, const QString& position) const;

    // The run; failures other than "no draw verified" raise.
    async_core::Task<VerifyRunResult> _verify_numbers_streaming(QString game_code, QString position,
                                                                QStringList bet_numbers,
                                                                std::optional<int> period_count, VerifyOptions options);
    static void _emit_progress(const VerifyProgressCallback& callback, int current, int total, const QString& message);
    static VerifyRunResult _empty_result(std::optional<QString> error = std::nullopt);

    const std::shared_ptr<LotteryDataHub> lottery_hub;
    const std::shared_ptr<AsyncCoordinator> async_coordinator;
    const std::shared_ptr<PositionService> position_service;
};
