// Verification bets as a user types them: the bet parse, then a run of the
// bets over two stored draws, one of them with the same input as its text (the
// first byte chooses the position's digits).

#include "fuzz/fuzz_support.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/application/history_verify/history_verify_service.h"
#include "src/application/position/position_service.h"
#include "src/core/utils/py_compat.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {
const QString kGame = QStringLiteral("TRON1");

// Verifies through the draw hub and the position service, as the page does;
// the batches run inline (no coordinator).
HistoryVerifyService& service() {
    static HistoryVerifyService instance(
        std::make_shared<LotteryDataHub>(std::make_shared<LotteryRepository>(fuzz::database()), nullptr, nullptr),
        nullptr, std::make_shared<PositionService>());
    return instance;
}

// A coroutine of its own: GCC cannot name a coroutine lambda inside an extern "C" function.
async_core::Task<> check_run(QString text, std::vector<int> indexes, QStringList bets) {
    const std::string game = kGame.toStdString();
    co_await fuzz::database()->execute(std::string("DELETE FROM lottery_data"));
    DbParams draws{game, std::string("202501050001"), text.toStdString(),       std::string("2025-01-05 10:00:00"),
                   game, std::string("202501050002"), std::string("1,2,3,4,5"), std::string("2025-01-05 10:01:00")};
    co_await fuzz::database()->execute(
        std::string(
            "INSERT INTO lottery_data (game_code, period, numbers, open_time) VALUES (?, ?, ?, ?), (?, ?, ?, ?)"),
        std::move(draws));
    // No digit chosen: a name no position has (the run falls back to its default digits).
    QString position = QStringLiteral("未知位置");
    if (!indexes.empty()) {
        position = QStringLiteral("位置");
        for (int index : indexes) position += QString::number(index);
        if (!co_await service().position_service->add_custom_position(position, indexes,
                                                                      static_cast<int>(indexes.size())))
            __builtin_trap();
    }
    const VerifyRunResult result = co_await service().verify_numbers(kGame, position, bets, std::nullopt);
    // Two stored draws: the run never fails, whatever their text and the bets.
    if (!result.success || result.total_periods != 2) __builtin_trap();
    if (result.win_periods > result.total_periods) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_logging();
    fuzz::app();
    if (size == 0) return 0;
    std::vector<int> indexes;
    for (int bit = 0; bit < 5; ++bit)
        if (data[0] & (1 << bit)) indexes.push_back(bit);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QStringList bets = HistoryVerifyService::parse_verify_numbers(text);
    // Bets hold digits only: decimal ones as ASCII, other digits (superscripts, as
    // Python's isdigit takes them) as written; they simply never match a draw.
    for (const QString& bet : bets) {
        if (bet.isEmpty()) __builtin_trap();
        for (qsizetype i = 0; i < bet.size();)
            if (!py_isdigit(next_code_point(bet, i))) __builtin_trap();
    }
    (void)HistoryVerifyService::_extract_position_numbers(text, indexes);
    fuzz::run(check_run(text, indexes, bets));
    return 0;
}
