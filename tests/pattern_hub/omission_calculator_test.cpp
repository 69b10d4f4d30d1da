/*
 * Checks the streak figures that OmissionCalculator draws from a history: the current and longest
 * run of misses, the hits, and the total, number and mean of the runs. The tests configure
 * positions, push draws through begin, process_batch and finalise, and look figures up by
 * position, type and value. Short histories have figures worked by hand; random ones are compared
 * across batch sizes, between records and stored texts, with a plain second calculation and with a
 * pass over worker threads. Finalising consumes the state, so its counters are read before that
 * call.
 */
#include "src/core/pattern_hub/omission_calculator.h"
#include "src/core/records/lottery_models.h"

#include "src/core/pattern_hub/calculation_engine.h"
#include "src/core/pattern_hub/draw_reading.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "tests/pattern_hub/pattern_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using namespace pattern_test;
using Calc = OmissionCalculator;

// A batch size of 0 means the whole history in one batch. With no draws the loop does not run, and
// the result is what finalise makes of a fresh state.
PatternsByPosition run_all(const PositionConfigs& configs, const std::vector<LotteryData>& draws,
                           size_t batch_size = 0) {
    auto state = Calc::begin(configs);
    if (batch_size == 0) batch_size = std::max<size_t>(draws.size(), 1);
    // subspan must stay within the span, so the last batch is cut to what is left: 5 draws in twos
    // give 2, 2 and 1.
    for (size_t i = 0; i < draws.size(); i += batch_size)
        Calc::process_batch(state, std::span(draws).subspan(i, std::min(batch_size, draws.size() - i)));
    return Calc::finalise(std::move(state));
}

PositionConfigs one(const char* name, std::vector<int> positions, int star) {
    PositionConfigs c;
    c.insert_or_assign(q(name), PositionConfig{std::move(positions), star});
    return c;
}

// A missing name throws with the name in the message, so a wrong key fails the test instead of
// following a null pointer. The reference returned points into `r`, which must therefore be a
// named object that outlives it.
const PatternValueStats& stats(const PatternsByPosition& r, const char* position, const char* type, const char* value) {
    const PositionPatternStats* p = r.find(q(position));
    if (!p) throw std::runtime_error(std::string("no position ") + position);
    const PatternTypeStats* t = p->find(q(type));
    if (!t) throw std::runtime_error(std::string("no type ") + type);
    const PatternValueStats* v = t->find(q(value));
    if (!v) throw std::runtime_error(std::string("no value ") + value);
    return *v;
}

// Draws for "万位" from a script of hits (H: a big digit) and misses (M: a
// small one) of the value "大", hits the rules must answer (R: 12, beyond 0-9)
// and draws without numbers (U); "|" puts a gap in the periods before the next draw.
std::vector<LotteryData> scripted(const std::string& script) {
    std::vector<LotteryData> out;
    int n = 0;
    for (char c : script) {
        if (c == '|') {
            // Added on top of the step already taken after the previous draw: "HHM|MHM" puts its
            // draws at minutes 0, 1, 2 and then 8, 9, 10.
            n += 5;
            continue;
        }
        // Only the first number varies, because the tests that use a script read index 0 alone.
        // Any letter other than H, R and U falls through to the miss.
        const char* numbers = c == 'H' ? "7,1,1,1,1" : c == 'R' ? "12,1,1,1,1" : c == 'U' ? "" : "2,1,1,1,1";
        out.push_back(draw(minute_period(n++), q(numbers)));
    }
    return out;
}

// A streak is a run of misses, closed by a hit or by a gap in the periods. The one still open at
// the end also enters the maximum, total and count, yet stays in `omission`. In "MM|HMMM" the gap
// closes 2, the hit closes nothing and 3 stay open: total 5, count 2, mean 2.5.
TEST(OmissionCalculator, StreaksOfOneValue) {
    struct Row {
        const char* script;
        int omission, max_omission, appear;
        qint64 total;
        int count;
        double avg;
    };
    const Row rows[] = {
        {"HHMMHM", 1, 2, 3, 3, 2, 1.5},   // the leading hits record nothing; 2 closed, 1 open
        {"HHM|MHM", 1, 1, 3, 3, 3, 1.0},  // the break closes a streak of 1
        {"HHHH", 0, 0, 4, 0, 0, 0.0},
        {"MMM", 3, 3, 0, 3, 1, 3.0},
        {"M|M", 1, 1, 0, 2, 2, 1.0},
        {"H|H", 0, 0, 2, 0, 0, 0.0},
        {"MM|HMMM", 3, 3, 1, 5, 2, 2.5},
        {"", 0, 0, 0, 0, 0, 0.0},
        // The streak a gap closes keeps its length, whatever follows the gap.
        {"MMM|R", 0, 3, 1, 3, 1, 3.0},
        {"MMM|U", 0, 3, 0, 3, 1, 3.0},
        {"MMM|UU", 0, 3, 0, 3, 1, 3.0},
        {"MMM|RM", 1, 3, 1, 4, 2, 2.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.script);
        // A fresh state for each row, so no streak or period carries over from one script to the
        // next.
        const auto result = run_all(one("万位", {0}, 1), scripted(r.script));
        const PatternValueStats& s = stats(result, "万位", "大小", "大");
        EXPECT_EQ(s.omission, r.omission);
        EXPECT_EQ(s.max_omission, r.max_omission);
        EXPECT_EQ(s.appear_count, r.appear);
        EXPECT_EQ(s.omission_total, r.total);
        EXPECT_EQ(s.omission_count, r.count);
        EXPECT_DOUBLE_EQ(s.avg_omission, r.avg);
        // Holds because the open streak is taken into the maximum as well, even when no hit or gap
        // has closed it.
        EXPECT_GE(s.max_omission, s.omission);
    }
}

TEST(OmissionCalculator, WorkedExampleComplementValue) {
    // "小" misses where "大" hits: M M H H M H.
    const auto result = run_all(one("万位", {0}, 1), scripted("HHMMHM"));
    // The hit on the third draw closes a streak of 2 and the hit on the sixth closes a streak of
    // 1, so nothing is open at the end: omission 0, total 3, mean 1.5.
    const PatternValueStats& s = stats(result, "万位", "大小", "小");
    EXPECT_EQ(s.omission, 0);
    EXPECT_EQ(s.max_omission, 2);
    EXPECT_EQ(s.appear_count, 3);
    EXPECT_EQ(s.omission_total, 3);
    EXPECT_EQ(s.omission_count, 2);
    EXPECT_DOUBLE_EQ(s.avg_omission, 1.5);
}

// The `last_` fields belong to the newest draw that hit the value, the `latest_` fields to the
// newest draw evaluated at all. Of 7, 3 and 4 only the 7 is big, so "大" keeps the first period as
// last and the third as latest.
TEST(OmissionCalculator, PeriodsAndNumbersOfLastAndLatestDraws) {
    const std::vector<LotteryData> draws{draw(q("202401010001"), q("7,0,0,0,0")),
                                         draw(q("202401010002"), q("3,0,0,0,0")),
                                         draw(q("202401010003"), q("4,0,0,0,0"))};
    const auto result = run_all(one("万位", {0}, 1), draws);
    const auto& big = stats(result, "万位", "大小", "大");
    EXPECT_EQ(big.last_period, q("202401010001"));
    EXPECT_EQ(big.last_draw_number, q("7,0,0,0,0"));
    EXPECT_EQ(big.latest_period, q("202401010003"));
    EXPECT_EQ(big.latest_draw_number, q("4,0,0,0,0"));
    const auto& composite = stats(result, "万位", "质合", "合");
    EXPECT_EQ(composite.last_period, q("202401010003"));
    // 7 and 3 are prime and 4 is composite, so this value is not hit. Its `last_` fields stay
    // empty, and the single open streak of 3 supplies count and mean.
    const auto& never = stats(result, "万位", "质合", "非质非合");
    EXPECT_EQ(never.last_period, QString());
    EXPECT_EQ(never.last_draw_number, QString());
    EXPECT_EQ(never.appear_count, 0);
    EXPECT_EQ(never.omission, 3);
    EXPECT_EQ(never.omission_count, 1);
    EXPECT_DOUBLE_EQ(never.avg_omission, 3.0);
}

// One draw can hit several values of one type. 4,0,5,5,2 contains the four digits 0, 2, 4 and 5,
// has one pair (5), and with three singles beside the pair belongs to 组选60.
TEST(OmissionCalculator, ListResultsOfFiveStars) {
    const auto result = run_all(one("五星", {0, 1, 2, 3, 4}, 5), {draw(q("202401010001"), q("4,0,5,5,2"))});
    for (const char* d : {"0", "2", "4", "5"}) {
        EXPECT_EQ(stats(result, "五星", "一帆风顺", d).appear_count, 1) << d;
        EXPECT_EQ(stats(result, "五星", "一帆风顺", d).omission, 0) << d;
    }
    for (const char* d : {"1", "3", "6", "7", "8", "9"}) {
        EXPECT_EQ(stats(result, "五星", "一帆风顺", d).appear_count, 0) << d;
        EXPECT_EQ(stats(result, "五星", "一帆风顺", d).omission, 1) << d;
    }
    EXPECT_EQ(stats(result, "五星", "好事成双", "5").appear_count, 1);
    EXPECT_EQ(stats(result, "五星", "好事成双", "4").omission, 1);
    EXPECT_EQ(stats(result, "五星", "组选", "组选60").appear_count, 1);
    EXPECT_EQ(stats(result, "五星", "组选", "组选120").omission, 1);
    // Five equal digits hit no group class: every class counts a miss.
    const auto same = run_all(one("五星", {0, 1, 2, 3, 4}, 5), {draw(q("202401010001"), q("5,5,5,5,5"))});
    // `same` has to be a named object, since the loop walks a map inside it.
    for (const auto& [value, s] : *same.find(q("五星"))->find(q("组选"))) EXPECT_EQ(s.omission, 1);
}

// The 132 values are 5 one-star positions of 10, 2 two-star of 12, 3 three-star of 8, 2 four-star
// of 4 and the five-star one of 26: 50 + 24 + 24 + 8 + 26.
TEST(OmissionCalculator, BuiltInPositionsGive132Values) {
    const auto configs = builtin_positions();
    const auto result = run_all(configs, {draw(q("202401010001"), q("4,0,5,5,2"))});
    // Stops the test on a difference, because the loop below dereferences what it finds in
    // `configs` by these names.
    ASSERT_EQ(result.keys(), configs.keys());
    int total = 0;
    for (const auto& [position, types] : result) {
        const int star = configs.find(position)->star;
        EXPECT_EQ(types.keys(), CalculationEngine::get_all_pattern_values(star).keys());
        for (const auto& [type, values] : types) {
            const auto keys = values.keys();
            // Compared as lists, so the order of the values must match the vocabulary, not merely
            // their set.
            EXPECT_EQ(QStringList(keys.begin(), keys.end()),
                      *CalculationEngine::get_all_pattern_values(star).find(type));
            total += static_cast<int>(values.size());
        }
    }
    EXPECT_EQ(total, 132);
}

// The vocabulary comes from the configurations and not from the draws, so an empty history still
// lists each value, with a default record and no division by a count of zero.
TEST(OmissionCalculator, NoDrawsGivesEveryValueWithZeroFigures) {
    const auto result = run_all(builtin_positions(), {});
    EXPECT_EQ(result.size(), 13u);
    for (const auto& [position, types] : result)
        for (const auto& [type, values] : types)
            for (const auto& [value, s] : values) EXPECT_EQ(s, PatternValueStats{}) << value.toStdString();
}

TEST(OmissionCalculator, ShortDrawsEvaluateOnlyThePositionsTheySupply) {
    const auto configs = builtin_positions();
    // Four numbers fill the indices 0 to 3. A position that needs index 4 is left alone entirely:
    // no miss is counted and even its latest period stays empty.
    const auto result = run_all(configs, {draw(q("202401010001"), q("4,0,5,5"))});
    for (const char* unchanged : {"个位", "后二", "后三", "后四", "五星"})
        for (const auto& [type, values] : *result.find(q(unchanged)))
            for (const auto& [value, s] : values) EXPECT_EQ(s, PatternValueStats{}) << unchanged;
    for (const char* updated : {"万位", "千位", "百位", "十位", "前二", "前三", "中三", "前四"}) {
        // One value is enough to look at, since an evaluated draw sets the latest period of hit
        // and missed values alike.
        const auto& first_type = result.find(q(updated))->begin()->second;
        EXPECT_EQ(first_type.begin()->second.latest_period, q("202401010001")) << updated;
    }
    // The first four numbers 4,0,5,5 are one pair and two singles, which is 组选12.
    EXPECT_EQ(stats(result, "前四", "组选", "组选12").appear_count, 1);
}

TEST(OmissionCalculator, UnreadableNumbersEvaluateNothingButTheirPeriodCounts) {
    const std::vector<LotteryData> draws{
        draw(q("202401010001"), q("1,2,3,4,5")),
        draw(q("202401010003"), q("")),     // a break before it, still counted
        draw(q("202401010004"), q("abc")),  // follows the empty draw: no break
        draw(q("202401010005"), q("1,2,3,4,5")),
    };
    test::LogCapture logs;
    auto state = Calc::begin(one("万位", {0}, 1));
    Calc::process_batch(state, draws);
    // The break lies between periods 1 and 3 and is found on the draw without numbers. Both
    // counters are read here, before the state is moved away, and the draw count includes the two
    // unreadable draws.
    EXPECT_EQ(state.break_count(), 1);
    EXPECT_EQ(state.draw_count(), 4);
    const auto result = Calc::finalise(std::move(state));
    const auto& small = stats(result, "万位", "大小", "小");
    EXPECT_EQ(small.appear_count, 2);
    EXPECT_EQ(small.omission, 0);
    const auto& big = stats(result, "万位", "大小", "大");
    // One miss, then the break closes it, then one more miss.
    EXPECT_EQ(big.omission, 1);
    EXPECT_EQ(big.omission_total, 2);
    EXPECT_EQ(big.omission_count, 2);
    EXPECT_EQ(big.latest_period, q("202401010005"));
    EXPECT_TRUE(logs.contains("万位 检测到 1 次期号断档，已重置连续计数", LogLevel::DEBUG));
}

TEST(OmissionCalculator, DigitsOutsideZeroToNineFromCommaTexts) {
    PositionConfigs configs = one("五星", {0, 1, 2, 3, 4}, 5);
    configs.insert_or_assign(q("万位"), {{0}, 1});
    configs.insert_or_assign(q("后二"), {{3, 4}, 2});
    const std::vector<LotteryData> draws{
        draw(q("202401010001"), q("1,2,3,4,5")),
        draw(q("202401010002"), q("10,12,3,12,-1")),
        draw(q("202401010003"), q("1,2,3,4,5")),
    };
    const auto result = run_all(configs, draws);
    // New values join their type after the vocabulary, counted from the draw that brought them.
    const PatternTypeStats& yifan = *result.find(q("五星"))->find(q("一帆风顺"));
    const auto keys = yifan.keys();
    // Ten digits of the vocabulary and three new values; 12 occurs twice in its draw but makes one
    // entry. The new ones stand as -1, 10, 12, not in the order in which the draw has them.
    ASSERT_EQ(keys.size(), 13u);
    EXPECT_EQ(QStringList(keys.end() - 3, keys.end()), QStringList({q("-1"), q("10"), q("12")}));
    // The draw before its first appearance is not charged to it as a miss, so only the third draw
    // counts: omission 1, not 2.
    const auto& ten = stats(result, "五星", "一帆风顺", "10");
    EXPECT_EQ(ten.appear_count, 1);
    EXPECT_EQ(ten.omission, 1);
    EXPECT_EQ(ten.max_omission, 1);
    EXPECT_EQ(ten.last_period, q("202401010002"));
    EXPECT_EQ(ten.latest_period, q("202401010003"));
    EXPECT_EQ(stats(result, "五星", "好事成双", "12").appear_count, 1);
    EXPECT_EQ(stats(result, "五星", "组选", "组选30").appear_count, 0);
    EXPECT_EQ(stats(result, "五星", "组选", "组选60").appear_count, 1);  // 12 twice, three singles
    // 10 is big, even, neither prime nor composite, on route 1.
    EXPECT_EQ(stats(result, "万位", "大小", "大").last_period, q("202401010002"));
    EXPECT_EQ(stats(result, "万位", "质合", "非质非合").appear_count, 3);
    EXPECT_EQ(stats(result, "万位", "012路", "1路").appear_count, 3);
    // 12, -1: big then small, even then odd (4, 5 is also even then odd).
    EXPECT_EQ(stats(result, "后二", "大小组合", "大小").appear_count, 1);
    EXPECT_EQ(stats(result, "后二", "大小组合", "小大").appear_count, 2);
    // In C++ -1 % 2 is -1, so a check for odd digits that compares the remainder with 1 would not
    // see this one. The expected 3 needs -1 to count as odd.
    EXPECT_EQ(stats(result, "后二", "单双组合", "双单").appear_count, 3);
}

TEST(OmissionCalculator, ManyNewValuesMidBatchKeepCounting) {
    // Ten new 一帆风顺 values in two draws, then ordinary draws in the same batch.
    std::vector<LotteryData> draws{draw(minute_period(0), q("1,2,3,4,5")), draw(minute_period(1), q("10,11,12,13,14")),
                                   draw(minute_period(2), q("15,16,17,18,19"))};
    for (int i = 3; i < 200; ++i) draws.push_back(draw(minute_period(i), q("1,2,3,4,5")));
    // Runs as a single batch, so the table of values grows from 10 to 20 entries while that batch
    // is being counted.
    const auto result = run_all(one("五星", {0, 1, 2, 3, 4}, 5), draws);
    EXPECT_EQ(result.find(q("五星"))->find(q("一帆风顺"))->size(), 20u);
    for (const char* v : {"10", "14", "15", "19"}) EXPECT_EQ(stats(result, "五星", "一帆风顺", v).appear_count, 1) << v;
    // "10" arrives with draw 1 and misses draws 2 to 199, which is 198. "19" arrives one draw
    // later and misses 197. "1" is absent from draws 1 and 2 only, hence 198 hits and a longest
    // streak of 2.
    EXPECT_EQ(stats(result, "五星", "一帆风顺", "10").omission, 198);
    EXPECT_EQ(stats(result, "五星", "一帆风顺", "19").omission, 197);
    EXPECT_EQ(stats(result, "五星", "一帆风顺", "19").omission_total, 197);
    EXPECT_EQ(stats(result, "五星", "一帆风顺", "1").appear_count, 198);
    EXPECT_EQ(stats(result, "五星", "一帆风顺", "1").max_omission, 2);
    EXPECT_EQ(stats(result, "五星", "组选", "组选120").appear_count, 200);
}

// An empty period is not compared with the one before it, but it does become the previous period
// for the next draw. That pair cannot be read, which warns once for all 13 positions and counts as
// no break, so the jump from 1 to 9 goes unnoticed.
TEST(OmissionCalculator, EmptyPeriodIsNotTestedAndTheNextPairWarns) {
    const std::vector<LotteryData> draws{
        draw(q("202401010001"), q("1,1,1,1,1")),
        draw(q(""), q("2,1,1,1,1")),
        draw(q("202401010009"), q("3,1,1,1,1")),
    };
    test::LogCapture logs;
    auto state = Calc::begin(builtin_positions());
    Calc::process_batch(state, draws);
    EXPECT_EQ(state.break_count(), 0);
    const auto result = Calc::finalise(std::move(state));
    EXPECT_EQ(logs.count("无法解析期号进行连贯性检查: , 202401010009", LogLevel::WARNING), 1);
    EXPECT_FALSE(logs.contains("次期号断档"));
    const auto& small = stats(result, "万位", "大小", "小");
    EXPECT_EQ(small.appear_count, 3);
    const auto& two = stats(result, "万位", "012路", "2路");
    // An empty `last_period` therefore does not prove that a value was missed throughout;
    // `appear_count` tells.
    EXPECT_EQ(two.last_period, QString());  // the hit fell on the draw without a period
    EXPECT_EQ(two.last_draw_number, q("2,1,1,1,1"));
    EXPECT_EQ(two.appear_count, 1);
}

TEST(OmissionCalculator, WhichPositionConfigurationsTakePart) {
    PositionConfigs configs;
    configs.insert_or_assign(q("零星"), {{0}, 0});
    configs.insert_or_assign(q("负星"), {{0}, -1});
    configs.insert_or_assign(q("无位"), {{}, 2});
    configs.insert_or_assign(q("三位二星"), {{0, 1, 2}, 2});
    configs.insert_or_assign(q("越界二星"), {{0, 1, 7}, 2});  // 7 is left out of a five-number draw
    configs.insert_or_assign(q("负索引"), {{-1}, 1});
    configs.insert_or_assign(q("六星"), {{0, 1, 2, 3, 4, 0}, 6});
    configs.insert_or_assign(q("万千个"), {{0, 1, 4}, 3});
    auto state = Calc::begin(configs);
    // Configurations with a star of zero or less, or without indices, are dropped at the start;
    // the rest keep their order of insertion, even those that no draw can satisfy.
    EXPECT_EQ(state.position_names(), QStringList({q("三位二星"), q("越界二星"), q("负索引"), q("六星"), q("万千个")}));
    const std::vector<LotteryData> draws{draw(q("202401010001"), q("1,2,3,4,1"))};
    Calc::process_batch(state, draws);
    const auto result = Calc::finalise(std::move(state));

    // Three digits are read for a star of two. The numbers must match exactly, so this position is
    // not evaluated and its figures stay at their defaults. The negative index below ends the same
    // way with no digit for a star of one.
    for (const auto& [type, values] : *result.find(q("三位二星")))
        for (const auto& [value, s] : values) EXPECT_EQ(s, PatternValueStats{});
    for (const auto& [type, values] : *result.find(q("负索引")))
        for (const auto& [value, s] : values) EXPECT_EQ(s, PatternValueStats{});
    // Index 7 is skipped, which leaves 1 and 2: exactly two digits, both small.
    EXPECT_EQ(stats(result, "越界二星", "大小组合", "小小").appear_count, 1);
    // Six digits do match the star of six, but that star has no vocabulary, so the position
    // appears with no types.
    EXPECT_TRUE(result.find(q("六星"))->empty());
    EXPECT_EQ(stats(result, "万千个", "组三", "组三").appear_count, 1);
}

TEST(OmissionCalculator, EmptyConfigurationGivesEmptyState) {
    auto state = Calc::begin({});
    EXPECT_TRUE(state.empty());
    EXPECT_TRUE(Calc::finalise(std::move(state)).empty());
}

// ---- whole passes over random histories -------------------------------------

// A history with the oddities a stored table can hold: gaps, repeats, short and
// long draws, numbers beyond 0-9, unreadable texts, missing periods.
std::vector<LotteryData> random_history(int n, unsigned seed) {
    // A fixed seed repeats the same history on each run of a build, so a failing seed can be run
    // again.
    std::mt19937 rng(seed);
    auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
    std::vector<LotteryData> out;
    int period = 0;
    for (int i = 0; i < n; ++i) {
        // Out of 1000, 0 to 29 make a gap, 30 to 39 repeat the previous period and the rest step
        // on by one. A gap advances 2 to 4, so one to three periods are missing.
        const int r = pick(1000);
        if (r < 30) {
            period += 2 + pick(3);  // a gap
        } else if (r >= 40) {
            ++period;  // otherwise the period repeats
        }
        QString p = minute_period(period);
        // The values 50 and 60 lie in the range that steps on normally, so `period` has advanced
        // and only the text is spoilt. Each strikes about once in a thousand draws.
        if (r == 50) p.clear();
        if (r == 60) p = q("第") + p;  // unreadable
        QString numbers;
        // Of 100 draws about 85 are five numbers with commas. The others are four numbers, five
        // without separators, six with spaces, none at all, numbers from -1 to 11, or five with
        // full-width commas.
        const int kind = pick(100);
        auto digits = [&](int count, const char* sep) {
            QStringList d;
            for (int k = 0; k < count; ++k) d.append(QString::number(pick(10)));
            return d.join(q(sep));
        };
        if (kind < 85)
            numbers = digits(5, ",");
        else if (kind < 88)
            numbers = digits(4, ",");
        else if (kind < 90)
            numbers = digits(5, "");
        else if (kind < 92)
            numbers = digits(6, " ");
        else if (kind < 94)
            numbers = q("");
        else if (kind < 96)
            numbers = QString::asprintf("%d,%d,%d,%d,%d", pick(13) - 1, pick(13) - 1, pick(10), pick(13) - 1, pick(10));
        else
            numbers = digits(5, "，");
        out.push_back(draw(p, numbers));
    }
    return out;
}

// The additions cover indices that are not adjacent, run backwards or lie outside the draw. Order
// matters for the two-star combinations: 个万 on 7,0,0,0,2 reads small then big, not big then small.
PositionConfigs mixed_positions() {
    PositionConfigs c = builtin_positions();
    c.insert_or_assign(q("万千个"), {{0, 1, 4}, 3});
    c.insert_or_assign(q("个万"), {{4, 0}, 2});
    c.insert_or_assign(q("越界二星"), {{0, 1, 7}, 2});
    c.insert_or_assign(q("五星倒序"), {{4, 3, 2, 1, 0}, 5});
    return c;
}

TEST(OmissionCalculator, BatchSizesDoNotChangeTheResult) {
    const auto draws = random_history(5000, 7);
    const auto configs = mixed_positions();
    const auto whole = run_all(configs, draws);
    // Size 1 puts a border between every two draws, while 2000 leaves a last batch of 1000. Open
    // streaks and the previous period must cross each border unchanged.
    for (size_t size : {size_t(1), size_t(7), size_t(2000)}) {
        SCOPED_TRACE(size);
        expect_same_stats(run_all(configs, draws, size), whole);
    }
}

// The stored texts of draws, as the database hands them to the statistics.
std::vector<DrawText> stored_texts(const std::vector<LotteryData>& draws) {
    std::vector<DrawText> out;
    for (const LotteryData& d : draws) out.push_back({d.period.toStdString(), d.numbers.toStdString()});
    return out;
}

// Full-width digits in place of ASCII ones: a text the plain readings refuse,
// longer in UTF-8 than in UTF-16.
QString full_width(QString text) {
    // `text` is a copy, so the caller's string keeps its digits. '7' becomes U+FF17, one unit in
    // UTF-16 and three bytes in UTF-8.
    for (QChar& c : text)
        if (c >= u'0' && c <= u'9') c = QChar(c.unicode() - u'0' + 0xFF10);
    return text;
}

TEST(OmissionCalculator, StoredTextsGiveTheFiguresOfTheirRecords) {
    auto draws = random_history(5000, 5);
    // The changes are made to the records before the texts are copied from them, so both inputs
    // say the same thing. The different strides spread odd periods and odd numbers over different
    // draws.
    for (size_t i = 0; i < draws.size(); i += 97) draws[i].period = full_width(draws[i].period);
    for (size_t i = 40; i < draws.size(); i += 89) draws[i].numbers = full_width(draws[i].numbers);
    const std::vector<DrawText> texts = stored_texts(draws);
    const auto configs = mixed_positions();

    test::LogCapture record_logs;
    auto records = Calc::begin(configs);
    for (size_t i = 0; i < draws.size(); i += 2000)
        Calc::process_batch(records, std::span(draws).subspan(i, std::min<size_t>(2000, draws.size() - i)));
    const qint64 breaks = records.break_count();
    const auto expected = Calc::finalise(std::move(records));
    const int warnings = record_logs.count("无法解析期号进行连贯性检查", LogLevel::WARNING);
    // With no warning in the history, the comparison of warning counts below would match zero with
    // zero and show nothing.
    ASSERT_GT(warnings, 0);

    struct Case {
        size_t batch;
        bool alternate;  // every other batch as records
    };
    // The alternating case feeds texts and records in turn to one state, so a streak or a period
    // begun in one form must go on in the other.
    for (const Case c : {Case{1, false}, Case{7, false}, Case{2000, false}, Case{5000, false}, Case{300, true}}) {
        SCOPED_TRACE(testing::Message() << c.batch << (c.alternate ? " alternating" : ""));
        test::LogCapture logs;
        auto state = Calc::begin(configs);
        for (size_t i = 0, k = 0; i < draws.size(); i += c.batch, ++k) {
            const size_t n = std::min(c.batch, draws.size() - i);
            if (c.alternate && k % 2)
                Calc::process_batch(state, std::span(draws).subspan(i, n));
            else
                Calc::process_batch(state, std::span(texts).subspan(i, n));
        }
        EXPECT_EQ(state.break_count(), breaks);
        expect_same_stats(Calc::finalise(std::move(state)), expected);
        EXPECT_EQ(logs.count("无法解析期号进行连贯性检查", LogLevel::WARNING), warnings);
    }
}

// The calculation as plainly stated, value by value with a list of streaks,
// to check the fast form against.
PatternsByPosition plain_calculation(const PositionConfigs& configs, const std::vector<LotteryData>& draws) {
    struct Value {
        PatternValueStats s;
        // Lengths of the closed streaks in order; "HHMMHM" gives 2 and, after the final flush, 1.
        std::vector<int> streaks;
    };
    struct Position {
        QString name;
        PositionConfig config;
        OrderedMap<QString, OrderedMap<QString, Value>> patterns;
        // nullopt means no draw yet, which differs from an empty text: a draw that carried no
        // period.
        std::optional<QString> last_period;
    };
    // Closes a streak. The final call passes false, so the open streak is listed while `omission`
    // still shows it as current. A streak of zero is not listed, which keeps consecutive hits out
    // of the count.
    auto flush = [](Value& v, bool reset) {
        if (v.s.omission > v.s.max_omission) v.s.max_omission = v.s.omission;
        if (v.s.omission > 0) v.streaks.push_back(v.s.omission);
        if (reset) v.s.omission = 0;
    };
    std::vector<Position> states;
    for (const auto& [name, config] : configs) {
        if (config.star <= 0 || config.positions.empty()) continue;
        Position p{name, config, {}, std::nullopt};
        for (const auto& [type, values] : CalculationEngine::get_all_pattern_values(config.star))
            for (const QString& v : values) p.patterns[type][v] = Value{};
        states.push_back(std::move(p));
    }
    std::vector<int> all;
    for (const LotteryData& d : draws) {
        parse_lottery_numbers_into(d.numbers, all);
        for (Position& p : states) {
            // Tested before the digits are looked at, so a draw without usable numbers can still
            // close the streaks. A pair of periods that cannot be read counts as consecutive.
            if (p.last_period && !d.period.isEmpty() &&
                !draw_reading::period_follows(*p.last_period, d.period).value_or(true))
                for (auto& [type, values] : p.patterns)
                    for (auto& [value, v] : values) flush(v, true);
            // Set before the `continue` below and even when empty; otherwise the draw after an
            // unreadable one would be compared with a period too far back.
            p.last_period = d.period;
            std::vector<int> digits;
            for (int i : p.config.positions)
                if (i >= 0 && i < static_cast<int>(all.size())) digits.push_back(all[static_cast<size_t>(i)]);
            if (static_cast<int>(digits.size()) != p.config.star) continue;
            for (const auto& [type, result] : CalculationEngine::calculate_patterns(digits, p.config.star)) {
                const QStringList hits = Calc::normalize_pattern_values(result);
                auto& values = p.patterns[type];
                // New values enter before the counting loop, so the draw that brings them is
                // already their first hit.
                for (const QString& h : hits)
                    if (!values.contains(h)) values[h] = Value{};
                for (auto& [value, v] : values) {
                    v.s.latest_period = d.period;
                    v.s.latest_draw_number = d.numbers;
                    if (hits.contains(value)) {
                        flush(v, true);
                        ++v.s.appear_count;
                        v.s.last_period = d.period;
                        v.s.last_draw_number = d.numbers;
                    } else {
                        ++v.s.omission;
                    }
                }
            }
        }
    }
    PatternsByPosition out;
    for (Position& p : states) {
        PositionPatternStats types;
        for (auto& [type, values] : p.patterns) {
            PatternTypeStats t;
            for (auto& [value, v] : values) {
                // Must come before the sums, which would otherwise lack the open streak.
                flush(v, false);
                for (int s : v.streaks) v.s.omission_total += s;
                v.s.omission_count = static_cast<int>(v.streaks.size());
                if (!v.streaks.empty())
                    v.s.avg_omission = static_cast<double>(v.s.omission_total) / static_cast<double>(v.streaks.size());
                t.insert_or_assign(value, v.s);
            }
            types.insert_or_assign(type, std::move(t));
        }
        out.insert_or_assign(p.name, std::move(types));
    }
    return out;
}

// The plain form takes its hits from CalculationEngine and its period order from draw_reading;
// what it works out for itself is the streak bookkeeping, and that is what is compared here.
TEST(OmissionCalculator, AgreesWithThePlainCalculation) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const auto draws = random_history(3000, seed);
        const auto configs = mixed_positions();
        expect_same_stats(run_all(configs, draws, 500), plain_calculation(configs, draws));
    }
}

// The hub's road: the state travels to a worker thread for every batch and
// for the finalisation, and comes back.
TEST(OmissionCalculator, StateTravelsThroughWorkerThreads) {
    const auto draws = random_history(4500, 11);
    const auto configs = builtin_positions();
    AsyncCoordinator coordinator(2);
    // The coroutine reaches its captures through this lambda object, which is therefore a named
    // local that lives until test::run has finished.
    auto pass = [&]() -> async_core::Task<PatternsByPosition> {
        auto state = Calc::begin(configs);
        for (size_t i = 0; i < draws.size(); i += 2000) {
            // The job gets its own copy of the draws, so the worker thread reads nothing that
            // belongs to the coroutine.
            std::vector<LotteryData> batch(
                draws.begin() + static_cast<std::ptrdiff_t>(i),
                draws.begin() + static_cast<std::ptrdiff_t>(std::min(i + 2000, draws.size())));
            // The job is a named local: GCC 12 destroys a lambda temporary
            // inside a co_await expression twice.
            auto step = [s = std::move(state), b = std::move(batch)]() mutable {
                Calc::process_batch(s, b);
                // `s` is a member of the closure and not a local variable, so a plain return would
                // copy the state.
                return std::move(s);
            };
            // Between the move into the job and this assignment only the job holds the state. One
            // owner at a time means no lock is needed; 4500 draws make three such trips.
            state = co_await coordinator.run_in_thread(std::move(step));
        }
        auto finish = [s = std::move(state)]() mutable { return Calc::finalise(std::move(s)); };
        co_return co_await coordinator.run_in_thread(std::move(finish));
    };
    const PatternsByPosition threaded = test::run(pass());
    test::run(coordinator.shutdown());
    expect_same_stats(threaded, run_all(configs, draws));
}

}  // namespace
