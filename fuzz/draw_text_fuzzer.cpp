// Draw texts as a server or the database may hold them: number parsing, then
// every pattern rule on the digits of every built-in position.

#include "fuzz/fuzz_support.h"
#include "src/core/pattern_hub/calculation_engine.h"
#include "src/core/records/lottery_models.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_logging();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::vector<int> numbers = parse_lottery_numbers(text);
    LotteryData draw{"TRON1", "1", text, "2025-11-06 00:00:00"};
    (void)draw.get_numbers_list();
    // The rules take the digits of a group: every star from 1 to 5, on the leading digits.
    for (int star = 1; star <= 5 && star <= static_cast<int>(numbers.size()); ++star)
        (void)CalculationEngine::calculate_patterns(CalculationEngine::Digits(numbers.data(), star), star);
    return 0;
}
