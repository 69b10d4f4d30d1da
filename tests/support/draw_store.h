#pragma once

// Draw rows for repository and hub tests: bulk inserts straight into
// `lottery_data`, draw records as a source hands them over, and collecting
// the batches of a draw stream.

#include "src/core/records/lottery_models.h"
#include "src/core/utils/beijing_time.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/i_lottery_repository.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace test {

// The engine of a TempDatabase for services that share it (the TempDatabase keeps owning it).
inline std::shared_ptr<AsyncDB> shared_engine(TempDatabase& tdb) {
    return std::shared_ptr<AsyncDB>(&tdb.db(), [](AsyncDB*) {});
}

// `count` draws of one game: periods `date` + 0001, 0002 ... (oldest first),
// draw times one minute apart from `first_time`.
inline void insert_draws(TempDatabase& tdb, const QString& game, int count, const QString& date = "20250105",
                         const QString& first_time = "2025-01-05 00:00:00", int first_sequence = 1) {
    if (count <= 0) return;
    run(tdb.db().execute(
        "WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i + 1 < :count) "
        "INSERT INTO lottery_data (game_code, period, numbers, open_time) "
        "SELECT :game, :date || printf('%04d', i + :first), "
        "printf('%d,%d,%d,%d,%d', i % 10, (i / 10) % 10, (i / 100) % 10, (i * 7) % 10, (i * 3) % 10), "
        "strftime('%Y-%m-%d %H:%M:%S', :start, '+' || i || ' minutes') FROM seq",
        NamedParams{
            {"count", count}, {"game", game}, {"date", date}, {"first", first_sequence}, {"start", first_time}}));
}

// One row written straight into the table, as an older version of the
// program or another program may have left it (no check at the door).
inline void insert_raw(TempDatabase& tdb, const QString& game, const QString& period, const QString& numbers,
                       const QString& open_time) {
    run(tdb.db().execute(
        "INSERT OR REPLACE INTO lottery_data (game_code, period, numbers, open_time) VALUES (?, ?, ?, ?)",
        PositionalParams{game, period, numbers, open_time}));
}

inline QString period_of(int sequence, const QString& date = "20250105") {
    return date + QStringLiteral("%1").arg(sequence, 4, 10, QLatin1Char('0'));
}

// A draw as a source hands it over (no id, no created_at).
inline LotteryData draw_record(const QString& game, const QString& period, const QString& numbers,
                               const QString& open_time) {
    return LotteryData{game, period, numbers, open_time, std::nullopt, std::nullopt};
}

// A simulated draw as the API client hands it over: its time in Beijing time.
inline LotteryData draw_record(const QString& game, const fake_http::SimulatedDraw& draw) {
    return draw_record(game, draw.period, draw.numbers, beijing_time::text(draw.open_time));
}

inline async_core::Task<std::vector<DrawBatch>> drain(DrawBatchStream stream) {
    std::vector<DrawBatch> batches;
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        batches.push_back(std::move(*it));
        co_await ++it;
    }
    co_return batches;
}

inline std::vector<size_t> batch_sizes(const std::vector<DrawBatch>& batches) {
    std::vector<size_t> out;
    for (const auto& b : batches) out.push_back(b.size());
    return out;
}

template <class Draws>
QStringList periods(const Draws& draws) {
    QStringList out;
    for (const LotteryData& d : draws) out << d.period;
    return out;
}

inline QStringList periods(const std::vector<DrawBatch>& batches) {
    QStringList out;
    for (const auto& b : batches) out << periods(b);
    return out;
}

// The message of the std::exception that running `task` raises, or "" when it succeeds.
template <class T>
std::string error_of(async_core::Task<T> task) {
    try {
        run(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace test
