#pragma once

// What the benchmark programs share: timing, peak memory and generated draws.

#include "src/infrastructure/database/repositories/lottery_repository.h"

#include <QDate>
#include <QList>
#include <QVariantMap>

#include <sys/resource.h>
#include "src/infrastructure/async_core/coro.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Minute draws from 2024-01-01 (1440 a day, twelve-digit periods, random
// digits), written in chunks so the generator never holds many.
inline async_core::Task<> generate(LotteryRepository& repository, const QString& game, long long count, unsigned seed) {
    std::mt19937 rng(seed);
    const QDate first(2024, 1, 1);
    constexpr long long kChunk = 20000;
    for (long long done = 0; done < count;) {
        QList<QVariantMap> chunk;
        const long long n = std::min(kChunk, count - done);
        chunk.reserve(static_cast<qsizetype>(n));
        for (long long k = 0; k < n; ++k, ++done) {
            const QDate day = first.addDays(done / 1440);
            const int minute = static_cast<int>(done % 1440);
            int d[5];
            for (int& x : d) x = static_cast<int>(rng() % 10);
            chunk.append(QVariantMap{
                {QStringLiteral("game_code"), game},
                {QStringLiteral("period"),
                 day.toString(QStringLiteral("yyyyMMdd")) + QString::asprintf("%04d", minute + 1)},
                {QStringLiteral("numbers"), QString::asprintf("%d,%d,%d,%d,%d", d[0], d[1], d[2], d[3], d[4])},
                {QStringLiteral("open_time"), day.toString(QStringLiteral("yyyy-MM-dd")) +
                                                  QString::asprintf(" %02d:%02d:00", minute / 60, minute % 60)},
            });
        }
        co_await repository.save_batch(std::move(chunk));
    }
}

}  // namespace bench
