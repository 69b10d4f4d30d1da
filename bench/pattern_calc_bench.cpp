// Draws per second of the omission statistics over in-memory draws, for the
// 13 built-in positions: the batch step alone, and a whole pass over 200,000
// draws (begin, batches of 2000, finalise).
//
//   build/bench/pattern_calc_bench [--benchmark_filter=...]

#include "src/core/pattern_hub/omission_calculator.h"

#include <benchmark/benchmark.h>

#include <QDate>

#include <random>
#include <vector>

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

PositionConfigs builtin_positions() {
    PositionConfigs c;
    c.insert_or_assign(q("万位"), {{0}, 1});
    c.insert_or_assign(q("千位"), {{1}, 1});
    c.insert_or_assign(q("百位"), {{2}, 1});
    c.insert_or_assign(q("十位"), {{3}, 1});
    c.insert_or_assign(q("个位"), {{4}, 1});
    c.insert_or_assign(q("前二"), {{0, 1}, 2});
    c.insert_or_assign(q("后二"), {{3, 4}, 2});
    c.insert_or_assign(q("前三"), {{0, 1, 2}, 3});
    c.insert_or_assign(q("中三"), {{1, 2, 3}, 3});
    c.insert_or_assign(q("后三"), {{2, 3, 4}, 3});
    c.insert_or_assign(q("前四"), {{0, 1, 2, 3}, 4});
    c.insert_or_assign(q("后四"), {{1, 2, 3, 4}, 4});
    c.insert_or_assign(q("五星"), {{0, 1, 2, 3, 4}, 5});
    return c;
}

// Minute draws, 1440 a day, twelve-digit periods, random digits, seeded.
std::vector<LotteryData> history(int n) {
    std::mt19937 rng(20240101);
    std::vector<LotteryData> out;
    out.reserve(static_cast<size_t>(n));
    const QDate first(2024, 1, 1);
    for (int i = 0; i < n; ++i) {
        const QString period =
            first.addDays(i / 1440).toString(QStringLiteral("yyyyMMdd")) + QString::asprintf("%04d", i % 1440 + 1);
        int d[5];
        for (int& x : d) x = static_cast<int>(rng() % 10);
        const QString numbers = QString::asprintf("%d,%d,%d,%d,%d", d[0], d[1], d[2], d[3], d[4]);
        out.push_back(LotteryData{q("BENCH1"), period, numbers, q("2024-01-01 00:00:00"), i + 1, std::nullopt});
    }
    return out;
}

const std::vector<LotteryData>& draws() {
    static const std::vector<LotteryData> d = history(200000);
    return d;
}

void BM_BatchStep(benchmark::State& bs) {
    // Consecutive batches of 2000, as a calculation run feeds them; the
    // history starts over (one period break) every 100 batches.
    const auto& all = draws();
    auto state = OmissionCalculator::begin(builtin_positions());
    size_t at = 0;
    for (auto _ : bs) {
        OmissionCalculator::process_batch(state, std::span(all).subspan(at, 2000));
        at = (at + 2000) % all.size();
    }
    bs.SetItemsProcessed(bs.iterations() * 2000);
}
BENCHMARK(BM_BatchStep);

void BM_WholePass(benchmark::State& bs) {
    const auto& all = draws();
    const auto configs = builtin_positions();
    for (auto _ : bs) {
        auto state = OmissionCalculator::begin(configs);
        for (size_t i = 0; i < all.size(); i += 2000)
            OmissionCalculator::process_batch(state, std::span(all).subspan(i, std::min<size_t>(2000, all.size() - i)));
        benchmark::DoNotOptimize(OmissionCalculator::finalise(std::move(state)));
    }
    bs.SetItemsProcessed(bs.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_WholePass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
