// Stored custom positions: the text of a `positions` column, read back through
// the repository and checked and applied as the position service does.

#include "fuzz/fuzz_support.h"
#include "src/application/position/position_service.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/position_repository.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {
// A coroutine of its own: GCC cannot name a coroutine lambda inside an extern "C" function.
async_core::Task<> check_stored(PositionRepository& repository) {
    for (const CustomPositionRecord& record : co_await repository.get_all()) {
        if (PositionService::check_custom_position(record.positions, record.star)) continue;
        (void)PositionService::extract_numbers(QStringLiteral("4,0,5,5,2"), {record.positions, record.star});
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_logging();
    fuzz::app();
    auto db = fuzz::database();
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzz::run(db->execute("DELETE FROM custom_positions"));
    fuzz::run(db->execute("INSERT INTO custom_positions (name, positions, star) VALUES (?, ?, ?)",
                          {std::string("fuzzed"), text, static_cast<int>(size % 7)}));
    PositionRepository repository(db);
    fuzz::run(check_stored(repository));
    return 0;
}
