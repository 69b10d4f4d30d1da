// Golden-split pools as a user types or pastes them: the parse, then a split
// of the parsed pool (the first byte chooses the split type).

#include "fuzz/fuzz_support.h"
#include "src/application/golden_split/golden_split_service.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_logging();
    if (size == 0) return 0;
    const QString split_type =
        GoldenSplitService::SPLIT_TYPES.value(static_cast<qsizetype>(data[0] % GoldenSplitService::SPLIT_TYPES.size()));
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const ParsedNumbers parsed = GoldenSplitService::parse_numbers(text);
    // What is shown of a bad pool stays short, however long the pasted pieces:
    // five pieces of at most 20 characters, each escaped to at most six.
    if (parsed.error.size() > 1000) __builtin_trap();
    for (size_t i = 0; i < parsed.numbers.size(); ++i) {
        if (parsed.numbers[i] < 0 || parsed.numbers[i] > 999) __builtin_trap();
        if (i > 0 && parsed.numbers[i - 1] >= parsed.numbers[i]) __builtin_trap();  // ascending, each once
    }
    if (!parsed.numbers.empty()) {
        size_t placed = 0;
        for (const auto& group : GoldenSplitService::split_numbers(parsed.numbers, split_type)) placed += group.size();
        if (placed < parsed.numbers.size()) __builtin_trap();  // every number lands in some group
    }
    return 0;
}
