// Verification bets as a user types them: the bet parse, then the bets
// checked against a draw whose text is the same input (the first byte chooses
// the position's digits).

#include "fuzz/fuzz_support.h"
#include "src/application/history_verify/history_verify_service.h"
#include "src/core/utils/py_compat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_logging();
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

    DrawBatch history;
    history.push_back(LotteryData{"TRON1", "202501050001", text, "2025-01-05 10:00:00"});
    history.push_back(LotteryData{"TRON1", "202501050002", QStringLiteral("1,2,3,4,5"), "2025-01-05 10:01:00"});
    const BetNumberSet bet_set(bets.begin(), bets.end());
    const VerifyBatchSummary summary = HistoryVerifyService::_verify_batch_sync(history, indexes, bet_set);
    if (summary.win_periods > summary.total_periods) __builtin_trap();
    return 0;
}
