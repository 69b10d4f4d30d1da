// Cron expressions as a configuration file may hold them: the parse, then the
// next fire times and the day rule of an accepted rule.

#include "fuzz/fuzz_support.h"
#include "src/application/auto_lottery/cron_trigger.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_logging();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const CronTrigger trigger = CronTrigger::parse(text);
        (void)trigger.describe();
        QDateTime after(QDate(2025, 1, 5), QTime(12, 0, 17, 250), QTimeZone(QByteArray("Asia/Shanghai")));
        for (int i = 0; i < 3; ++i) {
            const std::optional<QDateTime> next = trigger.next_fire_time_after(after);
            if (!next) break;
            if (*next <= after) __builtin_trap();  // always strictly later
            if (!trigger.matches_date(next->toLocalTime().date())) __builtin_trap();
            after = *next;
        }
    } catch (const CronError&) {
        // A refused expression: the scheduler logs it and skips the game.
    }
    return 0;
}
