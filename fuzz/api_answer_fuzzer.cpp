// Answers of the draw-data API: the body is decoded as the client decodes it
// and turned into draws; the first byte chooses how many draws are asked for.

#include "fuzz/fuzz_support.h"
#include "src/core/utils/log_escape.h"
#include "src/infrastructure/api/api_adapter.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_logging();
    if (size == 0) return 0;
    const int count = data[0] % 32;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]");
    if (!doc.isArray() || doc.array().size() != 1) return 0;
    try {
        const QList<LotteryData> draws = draws_from_answer(doc.array().at(0), QStringLiteral("TRON1"), count);
        if (draws.size() > count) __builtin_trap();  // never more than asked for
        for (const LotteryData& d : draws) {
            // What is stored is text without control characters.
            if (has_control_chars(d.period)) __builtin_trap();
            (void)utc_to_beijing_time(d.open_time);
        }
    } catch (const std::runtime_error&) {
        // A refused answer: logged by the client.
    }
    return 0;
}
