// Real-time evaluation: period order, hit tests, the statistics rule and its
// batched form, the incremental pass with its catch-up, alerts, pattern
// snapshots and the debounced statistics write, on the real engine and bus.

#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/application/omission_monitor/condition_tracker.h"
#include "src/application/omission_monitor/enums.h"
#include "src/application/position/position_service.h"
#include "src/core/pattern_hub/calculation_engine.h"
#include "src/core/pattern_hub/omission_calculator.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "src/infrastructure/api/api_adapter.h"
#include "tests/omission_monitor/omission_fixture.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/full_disk_vfs.h"
#include "tests/support/loopback_api.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstring>

#include <functional>
#include <random>

using otest::MonitorWorld;
using otest::q;
using otest::row;
using otest::run;

namespace {

// ------------------------------------------------------------------ an independent reference

// The figures of a condition over draws (oldest first), from nothing, one draw
// at a time, written out from the rule rather than taken from the tracker.
struct Reference {
    int current = 0, max = 0, appear = 0, count = 0;
    qint64 total = 0;
    QString last_hit, last_period, last_numbers;
};

std::optional<bool> decide(const OmissionCondition& c, const QString& numbers, const PositionConfigs& configs,
                           bool missing_type_is_miss = false) {
    if (numbers.isEmpty()) return std::nullopt;
    if (c.omission_type == OmissionType::HISTORY_VERIFY || c.omission_type == OmissionType::GOLDEN_SPLIT) {
        const QString digits = extract_position_numbers(numbers, c.position, &configs);
        if (digits.isEmpty()) return std::nullopt;
        if (c.omission_type == OmissionType::HISTORY_VERIFY) {
            for (const QString& n : c.custom_numbers.split(','))
                if (n.trimmed() == digits && !n.trimmed().isEmpty()) return true;
            return false;
        }
        return CustomHitTest::is_golden_split_hit(*CustomHitTest::parse_groups(c.custom_numbers), digits,
                                                  c.pattern_value);
    }
    const PositionConfig* config = configs.find(c.position);
    if (!config) return std::nullopt;
    const std::vector<int> all = parse_lottery_numbers(numbers);
    std::vector<int> picked;
    for (int i : config->positions)
        if (i >= 0 && i < static_cast<int>(all.size())) picked.push_back(all[static_cast<size_t>(i)]);
    if (config->star <= 0 || static_cast<int>(picked.size()) != config->star) return std::nullopt;
    const PatternResult result = CalculationEngine::calculate_patterns(picked, config->star);
    if (result.empty()) return std::nullopt;  // no rules for the star: nothing to decide
    const PatternResultValue* value = result.find(c.pattern_type);
    if (!value) return missing_type_is_miss ? std::optional<bool>(false) : std::nullopt;
    return OmissionCalculator::normalize_pattern_values(*value).contains(c.pattern_value);
}

Reference reference(const OmissionCondition& c, const std::vector<LotteryData>& draws, const PositionConfigs& configs) {
    Reference r;
    for (const LotteryData& d : draws) {
        const std::optional<bool> hit = decide(c, d.numbers, configs);
        if (!hit) continue;
        if (*hit) {
            r.current = 0;
            ++r.appear;
            r.last_hit = d.period;
        } else {
            if (r.current == 0) ++r.count;
            ++r.current;
            ++r.total;
            r.max = std::max(r.max, r.current);
        }
        r.last_period = d.period;
        r.last_numbers = d.numbers;
    }
    return r;
}

void expect_equal(const OmissionCondition& c, const Reference& r) {
    const std::string what = c.to_string().toStdString();
    EXPECT_EQ(c.figures.current_omission, r.current) << what;
    EXPECT_EQ(c.figures.max_omission, r.max) << what;
    EXPECT_EQ(c.figures.appear_count, r.appear) << what;
    EXPECT_EQ(c.figures.omission_total, r.total) << what;
    EXPECT_EQ(c.figures.omission_count, r.count) << what;
    EXPECT_DOUBLE_EQ(c.figures.avg_omission, r.count ? static_cast<double>(r.total) / r.count : 0.0) << what;
    EXPECT_EQ(c.figures.last_hit_period, r.last_hit) << what;
    EXPECT_EQ(c.figures.last_processed_period, r.last_period) << what;
    EXPECT_EQ(c.figures.last_draw_number, r.last_numbers) << what;
}

// All nine figures, each named on a difference.
void expect_same_figures(const ConditionFigures& got, const ConditionFigures& want, const std::string& what) {
    EXPECT_EQ(got.current_omission, want.current_omission) << what;
    EXPECT_EQ(got.max_omission, want.max_omission) << what;
    EXPECT_EQ(got.appear_count, want.appear_count) << what;
    EXPECT_EQ(got.omission_total, want.omission_total) << what;
    EXPECT_EQ(got.omission_count, want.omission_count) << what;
    EXPECT_DOUBLE_EQ(got.avg_omission, want.avg_omission) << what;
    EXPECT_EQ(got.last_hit_period, want.last_hit_period) << what;
    EXPECT_EQ(got.last_processed_period, want.last_processed_period) << what;
    EXPECT_EQ(got.last_draw_number, want.last_draw_number) << what;
}

// The draws as a source hands them over (made ones carry no id, no created_at).
QList<LotteryData> as_answer(const std::vector<LotteryData>& draws) { return {draws.begin(), draws.end()}; }

// Saves the draws through the draw hub, which announces them, and waits for the pass.
void announce(MonitorWorld& w, const QString& game, const std::vector<LotteryData>& draws) {
    // Live draws: drawn while the program ran.
    QString earliest;
    for (const LotteryData& d : draws)
        if (earliest.isEmpty() || d.open_time < earliest) earliest = d.open_time;
    if (!earliest.isEmpty()) run(hub_access(*w.world.lottery_hub).running_since(earliest));
    QList<LotteryData> answer = as_answer(draws);
    std::reverse(answer.begin(), answer.end());  // the API lists the newest first
    run(hub_access(*w.world.lottery_hub).save_api_data(game, answer, true));
    w.settle();
}

// Saves the draws through the draw hub as a poll does, in the run as it stands, and waits for the pass.
void poll_now(MonitorWorld& w, const QString& game, const std::vector<LotteryData>& draws) {
    QList<LotteryData> answer = as_answer(draws);
    std::reverse(answer.begin(), answer.end());
    run(hub_access(*w.world.lottery_hub).save_api_data(game, answer, true));
    w.settle();
}

struct AlertSpy {
    AlertSpy() {
        QObject::connect(&signalBus(), &SignalBus::omission_alert, &receiver,
                         [this](const OmissionAlertPayload& p) { alerts.push_back(p); });
        QObject::connect(&signalBus(), &SignalBus::pattern_batch_completed, &receiver,
                         [this](const QString& game) { batches.push_back(game); });
    }
    int count(const QString& value) const {
        int n = 0;
        for (const auto& a : alerts) n += a.pattern_value == value;
        return n;
    }
    std::vector<OmissionAlertPayload> alerts;
    std::vector<QString> batches;
    QObject receiver;
};

ConditionPtr condition(MonitorWorld& w, const char* game, const char* position, const char* type, const char* value) {
    return w.service->get_condition_by_key(game, q(position), q(type), q(value));
}

// ------------------------------------------------------------------ small rules

TEST(PeriodOrder, KeysAndSequences) {
    EXPECT_TRUE(is_period_newer("202501050059", "202501050058"));
    EXPECT_FALSE(is_period_newer("0202501050058", "202501050058")) << "a leading zero does not count";
    EXPECT_FALSE(is_period_newer(" 202501050058 ", "202501050058"));
    EXPECT_FALSE(is_period_newer("20250105-059", "7")) << "a number ranks after every text";
    EXPECT_TRUE(is_period_newer("20250105-059", "20250105-058"));
    EXPECT_TRUE(is_period_newer("x", ""));
    EXPECT_FALSE(is_period_newer("", "x"));
    EXPECT_FALSE(is_period_newer("", ""));
    EXPECT_TRUE(is_period_newer("1000", "999")) << "numbers by value";
    EXPECT_TRUE(is_period_newer("123456789012345678901234", "99")) << "numbers of any length";
    EXPECT_TRUE(is_period_newer("1", "-5"));
    EXPECT_TRUE(is_period_newer("-5", "-6"));
    EXPECT_EQ(period_sort_key("   "), PeriodKey{});

    EXPECT_EQ(parse_period_sequence("20250105059"), 59);
    EXPECT_EQ(parse_period_sequence("202501050123"), 123);
    EXPECT_EQ(parse_period_sequence("2025010512"), 2025010512);
    EXPECT_EQ(parse_period_sequence("20250105-059"), 20250105059);
    EXPECT_EQ(parse_period_sequence(""), 0);
    EXPECT_EQ(parse_period_sequence("abc"), 0);
}

TEST(PositionDigits, Extraction) {
    PositionConfigs custom;
    custom.insert_or_assign(q("万个"), PositionConfig{{0, 4}, 2});
    struct Case {
        const char* numbers;
        const char* position;
        const char* digits;
    };
    const Case cases[] = {
        {"4,0,5,5,2", "后三", "552"}, {"40552", "前二", "40"},       {"4, 0 ,5,,5,2", "五星", "40552"},
        {"4,0,5", "后二", ""},        {"   ", "万位", ""},           {"4,0,5,5,2", "无名", "4,0,5,5,2"},
        {"4,0,5,5,2", "万个", "42"},  {"10,2,3,4,5", "前二", "102"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OmissionMonitorServiceTestAccess::_extract_position_numbers(q(c.numbers), q(c.position), &custom),
                  q(c.digits))
            << c.numbers << " " << c.position;
    EXPECT_EQ(OmissionMonitorServiceTestAccess::_extract_position_numbers("4,0,5,5,2", q("万个")), "4,0,5,5,2")
        << "without the custom table a custom position is unknown";
}

// The condition's own hit test, as the pass builds it: none when its numbers say nothing.
std::function<bool(const QString&)> hit_test_of(const OmissionCondition& c) {
    std::shared_ptr<const CustomHitTest> test = CustomHitTest::build(c);
    if (!test) return {};
    return [test](const QString& digits) { return test->hit(digits); };
}

TEST(CustomHits, HistoryAndGoldenSplit) {
    OmissionCondition history = OmissionCondition::from_row(row("A", "前三", "历史验证", "x"));
    history.omission_type = OmissionType::HISTORY_VERIFY;
    history.custom_numbers = " 123,456 ,,789";
    auto hit = hit_test_of(history);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit("456"));
    EXPECT_FALSE(hit("45"));
    EXPECT_FALSE(hit("0456"));
    history.custom_numbers = " , ";
    EXPECT_FALSE(hit_test_of(history));

    OmissionCondition golden = OmissionCondition::from_row(row("A", "后三", "黄金分割", "2中1"));
    golden.omission_type = OmissionType::GOLDEN_SPLIT;
    golden.custom_numbers = "[[1, 2, 3], [3, 4]]";
    hit = hit_test_of(golden);
    EXPECT_TRUE(hit("3") && hit("4"));
    EXPECT_FALSE(hit("5"));
    golden.pattern_value = q("3中2");
    hit = hit_test_of(golden);
    EXPECT_TRUE(hit("3"));
    EXPECT_FALSE(hit("4"));
    for (const char* bad : {"not json", "{\"a\": 1}", "[]", ""}) {
        golden.custom_numbers = bad;
        EXPECT_FALSE(hit_test_of(golden)) << bad;
    }

    const auto groups = *CustomHitTest::parse_groups(R"([["055", 7], [null, 5], [1, "word"], 55, [55]])");
    EXPECT_TRUE(CustomHitTest::is_golden_split_hit(groups, "055", q("10中2"))) << "055 and 55 are one number";
    EXPECT_FALSE(CustomHitTest::is_golden_split_hit(groups, "5", q("中"))) << "bad groups count for nothing";
    EXPECT_FALSE(CustomHitTest::is_golden_split_hit(groups, "4,0,5,5,2", q("中")));
    EXPECT_EQ(CustomHitTest::parse_golden_split_min_hit(q("3中")), 0);
    EXPECT_EQ(CustomHitTest::parse_golden_split_min_hit(q("中")), 0);
    EXPECT_EQ(CustomHitTest::parse_golden_split_min_hit(q("3中x")), 0);
    EXPECT_EQ(CustomHitTest::parse_golden_split_min_hit(q("10中9")), 9);
}

TEST(IncrementalStatistics, WorkedExamples) {
    bool raise_max = true;  // the range "all"
    // The rule for one draw, as the tracker applies it to a condition.
    auto apply = [&raise_max](OmissionCondition& c, bool hit, const QString& period, const QString& numbers) {
        ConditionTracker::Figures f = c.figures;
        ConditionTracker::apply_one(f, hit, period, numbers, raise_max);
        ConditionTracker::copy_figures(f, c);
    };
    auto fresh = [] { return OmissionCondition::from_row(row("A", "万位", "大小", "大")); };

    OmissionCondition c = fresh();
    apply(c, false, "P1", "1,2,3,4,5");
    EXPECT_EQ(std::tuple(c.figures.current_omission, c.figures.omission_count, c.figures.omission_total,
                         c.figures.max_omission),
              std::tuple(1, 1, 1LL, 1));
    EXPECT_EQ(c.figures.avg_omission, 1.0);

    c = fresh();
    for (auto [hit, period] : {std::pair{false, "P1"}, {false, "P2"}, {true, "P3"}, {false, "P4"}})
        apply(c, hit, period, "n");
    EXPECT_EQ(c.figures.current_omission, 1);
    EXPECT_EQ(c.figures.omission_count, 2);
    EXPECT_EQ(c.figures.omission_total, 3);
    EXPECT_EQ(c.figures.avg_omission, 1.5);
    EXPECT_EQ(c.figures.appear_count, 1);
    EXPECT_EQ(c.figures.max_omission, 2);
    EXPECT_EQ(c.figures.last_hit_period, "P3");
    EXPECT_EQ(c.figures.last_processed_period, "P4");
    EXPECT_EQ(c.latest_period, "P4");

    c = fresh();
    apply(c, true, "P1", "n");
    EXPECT_EQ(std::tuple(c.figures.current_omission, c.figures.appear_count, c.figures.omission_count,
                         c.figures.avg_omission),
              std::tuple(0, 1, 0, 0.0));

    c = fresh();
    c.figures.current_omission = 7;
    apply(c, false, "P1", "n");
    EXPECT_EQ(std::tuple(c.figures.current_omission, c.figures.omission_total, c.figures.omission_count,
                         c.figures.avg_omission),
              std::tuple(8, 8LL, 1, 8.0));

    c = fresh();
    c.figures.avg_omission = 2.5;
    apply(c, true, "P1", "n");
    EXPECT_EQ(std::tuple(c.figures.omission_count, c.figures.omission_total, c.figures.avg_omission),
              std::tuple(1, 2LL, 2.0));

    raise_max = false;  // a range: its maximum was computed over it
    c = fresh();
    c.figures.max_omission = 3;
    c.figures.current_omission = 3;
    apply(c, false, "P1", "n");
    EXPECT_EQ(c.figures.current_omission, 4);
    EXPECT_EQ(c.figures.max_omission, 3) << "a range keeps the maximum it computed";

    c = fresh();
    OmissionMonitorServiceTestAccess::_hydrate_incremental_average_from_stats(c, 12, 4);
    EXPECT_EQ(std::tuple(c.figures.omission_count, c.figures.omission_total, c.figures.avg_omission),
              std::tuple(4, 12LL, 3.0));
    c.figures.current_omission = 5;
    OmissionMonitorServiceTestAccess::_hydrate_incremental_average_from_stats(c, 9, 0);
    EXPECT_EQ(std::tuple(c.figures.omission_count, c.figures.omission_total), std::tuple(1, 5LL))
        << "no count: the total goes";

    const ConditionStatisticsUpdate u = OmissionMonitorServiceTestAccess::_build_condition_statistics_update(fresh());
    EXPECT_TRUE(u.keeps_stored_period) << "no processed period: the stored one stays";
}

// ------------------------------------------------------------------ the batched rule

// Many conditions over many draws (plain and irregular ones, whatever the
// position and kind), in chunks of every size, with the options of every
// caller: the batched figures equal the rule applied draw by draw.
TEST(ConditionTracker, BatchesEqualTheRuleDrawByDraw) {
    std::mt19937 rng(42);
    PositionConfigs configs = PositionService::PRESET_POSITIONS;
    configs.insert_or_assign(q("万个"), PositionConfig{{0, 4}, 2});
    configs.insert_or_assign(q("坏位"), PositionConfig{{1, 7}, 2});
    // More digits than a table is made for: the rules answer every draw.
    configs.insert_or_assign(q("六码"), PositionConfig{{0, 1, 2, 3, 4, 0}, 6});

    // Odd draws in the middle only: the stretches of plain ones before and
    // after them are answered from the tables alone.
    constexpr int kPlainFirst = 256, kOdd = 700, kDraws = 1956;
    std::vector<TrackedDraw> draws;
    for (int i = 0; i < kDraws; ++i) {
        QString numbers;
        const bool odd_stretch = i >= kPlainFirst && i < kPlainFirst + kOdd;
        const int kind = odd_stretch ? static_cast<int>(rng() % 40) : 40;
        if (kind == 0)
            numbers = "10,2,3,4,5";
        else if (kind == 1)
            numbers = "4,0,5";
        else if (kind == 2)
            numbers = "";
        else if (kind == 3)
            numbers = "40552";
        else if (kind == 4)
            numbers = "4,0,5,5,2,1";
        else {
            QStringList d;
            for (int k = 0; k < 5; ++k) d << QString::number(rng() % 10);
            numbers = d.join(',');
        }
        const QString period = QString("20250105%1").arg(i + 1, 4, 10, QChar('0'));
        draws.push_back({period, numbers, period_sort_key(period)});
    }

    std::vector<OmissionCondition> conditions;
    for (const QString& position : PresetConditionManager::get_all_positions())
        for (const auto& d : PresetConditionManager::generate_preset_conditions("G", position))
            conditions.push_back(OmissionCondition::from_dict(d.to_dict()));
    for (const char* position : {"万个", "坏位", "无名", "六码"}) {
        OmissionCondition c = OmissionCondition::from_row(row("G", position, "大小", "大"));
        conditions.push_back(c);
        c.pattern_type = "组选";
        c.pattern_value = "组选";
        conditions.push_back(c);
    }
    conditions.push_back(OmissionCondition::from_row(row("G", "前三", "不存在", "x")));
    for (const char* position : {"前三", "万个", "后二", "无名", "六码"}) {
        OmissionCondition h = OmissionCondition::from_row(row("G", position, "历史验证", "h"));
        h.omission_type = OmissionType::HISTORY_VERIFY;
        h.custom_numbers = "123,456,07,42,9,404552";
        conditions.push_back(h);
        OmissionCondition g = OmissionCondition::from_row(row("G", position, "黄金分割", "3中2"));
        g.omission_type = OmissionType::GOLDEN_SPLIT;
        g.custom_numbers = "[[1, 2, 3, 42, 123], [3, 4, 5, 123, 7], [5, 6, 123, 9]]";
        conditions.push_back(g);
    }
    // More custom conditions on one position than one block of 64 holds.
    for (int k = 0; k < 70; ++k) {
        OmissionCondition h = OmissionCondition::from_row(row("G", "后三", "历史验证", "h"));
        h.id = 1000 + k;
        h.omission_type = OmissionType::HISTORY_VERIFY;
        QStringList numbers;
        for (int n = 0; n < 1 + k % 40; ++n) numbers << QString("%1").arg(rng() % 1000, 3, 10, QChar('0'));
        h.custom_numbers = numbers.join(',');
        conditions.push_back(h);
    }
    // Some carry figures, stored before their runs were counted; some of
    // those a processed period as well.
    for (size_t i = 0; i < conditions.size(); i += 3) {
        conditions[i].figures.current_omission = static_cast<int>(rng() % 9);
        conditions[i].figures.max_omission = conditions[i].figures.current_omission + static_cast<int>(rng() % 5);
        conditions[i].figures.avg_omission = (rng() % 2) ? 2.5 : 0.0;
        if (i % 2 == 0) conditions[i].figures.last_processed_period = draws[rng() % 1300].period;
    }

    struct Mode {
        const char* name;
        ConditionTracker::Options options;
        bool fresh;  // from nothing, the conditions' figures aside
        std::vector<size_t> steps;
    };
    const std::vector<size_t> every_step{1, 7, 64, 65, 700, kDraws};
    const Mode modes[] = {
        {"a pass, the range all", {.raise_max = true}, false, every_step},
        {"a pass, a range", {.raise_max = false}, false, every_step},
        {"the figures from the history",
         {.raise_max = true, .missing_type_is_miss = true, .compare_periods = false},
         true,
         {1, 64, kDraws}},
        {"the custom maxima", {.raise_max = true, .compare_periods = false}, true, {64, kDraws}},
    };
    // The decisions, once for each reading of a missing type: the rule itself
    // is cheap, the patterns are not.
    std::vector<std::vector<std::optional<bool>>> decisions_of[2];
    for (const bool missing_is_miss : {false, true}) {
        auto& decisions = decisions_of[missing_is_miss];
        decisions.resize(conditions.size());
        for (size_t k = 0; k < conditions.size(); ++k)
            for (const TrackedDraw& d : draws)
                decisions[k].push_back(decide(conditions[k], d.numbers, configs, missing_is_miss));
    }
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        const ConditionTracker::Options& o = mode.options;
        const auto& decisions = decisions_of[o.missing_type_is_miss];
        for (const size_t step : mode.steps) {
            ConditionTracker tracker(configs, o);
            for (const OmissionCondition& c : conditions) tracker.add(c, CustomHitTest::build(c), mode.fresh);
            for (size_t i = 0; i < draws.size(); i += step)
                tracker.process(std::span(draws).subspan(i, std::min(step, draws.size() - i)));
            for (size_t k = 0; k < conditions.size(); ++k) {
                const OmissionCondition& c = conditions[k];
                ConditionTracker::Figures expected = mode.fresh ? ConditionTracker::Figures{} : c.figures;
                if (mode.fresh && !o.raise_max) expected.max_omission = c.figures.max_omission;
                qint64 applied = 0;
                for (size_t i = 0; i < draws.size(); ++i) {
                    const TrackedDraw& d = draws[i];
                    if (o.compare_periods && !c.figures.last_processed_period.isEmpty() &&
                        !is_period_newer(d.period, c.figures.last_processed_period))
                        continue;
                    const std::optional<bool> hit = decisions[k][i];
                    if (!hit) continue;
                    ConditionTracker::apply_one(expected, *hit, d.period, d.numbers, o.raise_max);
                    ++applied;
                }
                const ConditionTracker::Figures& got = tracker.figures(static_cast<int>(k));
                const std::string what = c.to_string().toStdString() + " step " + std::to_string(step);
                EXPECT_EQ(tracker.applied(static_cast<int>(k)), applied) << what;
                expect_same_figures(got, expected, what);
            }
        }
    }
}

// A tracker kept from one call to the next takes the conditions as they are
// then, and refuses conditions or positions it was not built for.
TEST(ConditionTracker, AKeptTrackerFollowsTheConditionsAsTheyAreNow) {
    PositionConfigs configs = PositionService::PRESET_POSITIONS;
    configs.insert_or_assign(q("万个"), PositionConfig{{0, 4}, 2});
    const auto made = test::PatternWorld::make_draws("G", 300);
    std::vector<TrackedDraw> draws;
    for (const LotteryData& d : made) draws.push_back({d.period, d.numbers, period_sort_key(d.period)});

    std::vector<OmissionCondition> conditions;
    for (const char* position : {"万位", "前三"})
        for (const auto& d : PresetConditionManager::generate_preset_conditions("G", position))
            conditions.push_back(OmissionCondition::from_dict(d.to_dict()));
    conditions.push_back(OmissionCondition::from_row(row("G", "万个", "大小", "大")));
    OmissionCondition h = OmissionCondition::from_row(row("G", "万个", "历史验证", "h"));
    h.id = 7;
    h.omission_type = OmissionType::HISTORY_VERIFY;
    h.custom_numbers = "12,45,07,99";
    conditions.push_back(h);
    OmissionCondition g = OmissionCondition::from_row(row("G", "后二", "黄金分割", "2中1"));
    g.id = 8;
    g.omission_type = OmissionType::GOLDEN_SPLIT;
    g.custom_numbers = "[[1, 2, 3, 42], [3, 4, 5, 7]]";
    conditions.push_back(g);

    auto build = [&](const std::vector<OmissionCondition>& cs) {
        auto t = std::make_unique<ConditionTracker>(configs, ConditionTracker::Options{});
        for (const OmissionCondition& c : cs) t->add(c, CustomHitTest::build(c), false);
        return t;
    };
    auto kept = build(conditions);
    kept->process(std::span(draws).first(150));
    for (size_t k = 0; k < conditions.size(); ++k) kept->write_back(static_cast<int>(k), conditions[k]);
    // Taken back as written back: the conditions stand where the tracker left them.
    ASSERT_TRUE(kept->restart(configs, {}));
    for (size_t k = 0; k < conditions.size(); ++k) ASSERT_TRUE(kept->readd(static_cast<int>(k), conditions[k]));
    EXPECT_TRUE(kept->figures_kept());
    // Changed elsewhere meanwhile: figures, and a processed period further back.
    conditions[3].figures.current_omission += 5;
    conditions[5].figures.last_processed_period = draws[100].period;
    conditions.back().figures.appear_count = 0;

    ASSERT_TRUE(kept->restart(configs, {}));
    for (size_t k = 0; k < conditions.size(); ++k) ASSERT_TRUE(kept->readd(static_cast<int>(k), conditions[k]));
    EXPECT_FALSE(kept->figures_kept());
    kept->process(std::span(draws).subspan(150));
    auto fresh = build(conditions);
    fresh->process(std::span(draws).subspan(150));
    for (size_t k = 0; k < conditions.size(); ++k) {
        const std::string what = conditions[k].to_string().toStdString();
        EXPECT_EQ(kept->applied(static_cast<int>(k)), fresh->applied(static_cast<int>(k))) << what;
        expect_same_figures(kept->figures(static_cast<int>(k)), fresh->figures(static_cast<int>(k)), what);
    }

    // What the tracks were built from, changed: each refused.
    const size_t custom = conditions.size() - 2, pattern = 0;
    const std::vector<std::pair<size_t, std::function<void(OmissionCondition&)>>> edits = {
        {pattern, [](OmissionCondition& c) { c.pattern_value = "小"; }},
        {pattern, [](OmissionCondition& c) { c.position = "千位"; }},
        {pattern, [](OmissionCondition& c) { c.omission_type = OmissionType::HISTORY_VERIFY; }},
        {custom, [](OmissionCondition& c) { c.custom_numbers = "12,45"; }},
        {custom, [](OmissionCondition& c) { c.id = 9; }},
        {custom, [](OmissionCondition& c) { c.omission_type = OmissionType::GOLDEN_SPLIT; }},
    };
    for (const auto& [k, edit] : edits) {
        OmissionCondition c = conditions[k];
        edit(c);
        ASSERT_TRUE(kept->restart(configs, {}));
        EXPECT_FALSE(kept->readd(static_cast<int>(k), c)) << c.to_string().toStdString();
    }
    // Other digits for a tracked position, or other options.
    PositionConfigs moved = configs;
    moved.insert_or_assign(q("万个"), PositionConfig{{0, 3}, 2});
    EXPECT_FALSE(kept->restart(moved, {}));
    EXPECT_FALSE(kept->restart(configs, {.raise_max = false}));
    EXPECT_TRUE(kept->restart(configs, {}));
}

// ------------------------------------------------------------------ the incremental pass

std::vector<LotteryData> stored_draws(MonitorWorld& w, const QString& game) {
    std::vector<LotteryData> out;
    for (const auto& batch : run(test::drain(w.world.lottery_repository->iter_calculation_batches(game))))
        out.insert(out.end(), batch.begin(), batch.end());
    return out;
}

// Every condition of the game against the rule over the whole stored history.
void expect_exact(MonitorWorld& w, const QString& game,
                  const PositionConfigs& configs = PositionService::PRESET_POSITIONS) {
    const std::vector<LotteryData> history = stored_draws(w, game);
    for (const ConditionPtr& c : w.service->get_conditions_by_game(game))
        expect_equal(*c, reference(*c, history, configs));
    // And so is the store once the statistics are written.
    run(w.service->flush_pending_updates());
    for (const OmissionConditionRow& r : w.stored(game)) {
        const OmissionCondition stored = OmissionCondition::from_row(r);
        expect_equal(stored, reference(stored, history, configs));
    }
}

class PassTest : public ::testing::Test {
protected:
    MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
    AlertSpy spy;
    PositionConfigs configs = PositionService::PRESET_POSITIONS;

    std::vector<LotteryData> stored_draws(const QString& game) { return ::stored_draws(w, game); }
    void expect_exact(const QString& game) { ::expect_exact(w, game, configs); }
};

TEST_F(PassTest, AnnouncedDrawsAreAppliedOldestFirstAndOnce) {
    const auto draws = test::PatternWorld::make_draws("TRON1", 12);
    run(w.service->initialize());
    run(w.service->ensure_preset_conditions_for_game("TRON1"));
    w.settle();
    announce(w, "TRON1", {draws.begin(), draws.begin() + 5});
    expect_exact("TRON1");
    // The next announcement repeats four stored draws and brings one new one.
    w.world.log.clear();
    announce(w, "TRON1", {draws.begin() + 1, draws.begin() + 6});
    expect_exact("TRON1");
    EXPECT_TRUE(w.world.log.contains("遗漏增量计算完成: TRON1, 开奖5期, 更新132次", LogLevel::INFO));
    EXPECT_EQ(spy.batches.back(), "TRON1");
    // A repeated row in one announcement counts once.
    QList<LotteryData> twice = {draws[6], draws[6], draws[5]};
    run(w.world.lottery_repository->save_batch(as_answer({draws[6]})));
    run(test_access(w.service)._process_lottery_incremental_update(" TRON1 ", twice));
    expect_exact("TRON1");
}

// Draws stored while the program was closed (or by the start-up and cloud
// synchronisations) reach every condition exactly once at the next start.
// A pass whose announced draws are what the program saved since the last
// pass reads nothing; a draw saved without an announcement since then sends
// it back to the stored draws, which count every draw once.
TEST_F(PassTest, ADrawSavedWithoutAnnouncementIsReadFromTheStore) {
    const auto draws = test::PatternWorld::make_draws("TRON1", 12);
    run(w.service->initialize());
    run(w.service->ensure_preset_conditions_for_game("TRON1"));
    w.settle();
    announce(w, "TRON1", {draws.begin(), draws.begin() + 5});
    announce(w, "TRON1", {draws.begin() + 3, draws.begin() + 6});
    expect_exact("TRON1");

    // Saved silently (as the cloud synchronisation saves), then the next draw announced alone.
    // Whether the catch-up that save asks for or the announced pass reads it
    // first, the draw counts once (the recount says so).
    run(hub_access(*w.world.lottery_hub).save_api_data("TRON1", as_answer({draws[6]}), /*emit_signals=*/false));
    announce(w, "TRON1", {draws.begin() + 7, draws.begin() + 8});
    expect_exact("TRON1");
    EXPECT_EQ(condition(w, "TRON1", "万位", "大小", "大")->figures.last_processed_period, draws[7].period);

    // And the next saved draw goes on from there.
    announce(w, "TRON1", {draws.begin() + 6, draws.begin() + 9});
    expect_exact("TRON1");
}

TEST_F(PassTest, DrawsStoredWithoutAnnouncementAreCaughtUpAfterARestart) {
    auto draws = test::PatternWorld::make_draws("TRON1", 400);
    w.world.store({draws.begin(), draws.begin() + 100});
    run(w.service->initialize());
    run(w.service->ensure_preset_conditions_for_game("TRON1"));
    ConditionPtr h = run(w.service->add_history_verify_condition("TRON1", q("后三"), {"123", "552", "000"}, 10));
    ConditionPtr g = run(w.service->add_golden_split_condition("TRON1", q("前二"), {{1, 2, 3}, {3, 4}}, q("2中1")));
    w.settle();
    expect_exact("TRON1");

    announce(w, "TRON1", {draws.begin() + 100, draws.begin() + 105});
    expect_exact("TRON1");
    run(w.service->shutdown());

    // Closed: 250 draws arrive without an announcement.
    w.world.store({draws.begin() + 105, draws.begin() + 355});
    w.make_service();
    run(w.service->initialize());
    w.settle();
    expect_exact("TRON1");
    EXPECT_EQ(condition(w, "TRON1", "万位", "大小", "大")->figures.last_processed_period, draws[354].period);

    // And the next announcement goes on from there.
    announce(w, "TRON1", {draws.begin() + 355, draws.begin() + 360});
    expect_exact("TRON1");
}

TEST_F(PassTest, PresetsOfAFirstStartGetEveryStoredDraw) {
    // The first start: presets made before any draw was stored.
    run(w.service->initialize());
    run(w.service->ensure_preset_conditions_for_game("TRON1"));
    w.settle();
    EXPECT_TRUE(condition(w, "TRON1", "万位", "大小", "大")->figures.last_processed_period.isEmpty());
    // The start-up synchronisation stores 100 draws without an announcement, then a new one is announced.
    const auto draws = test::PatternWorld::make_draws("TRON1", 101);
    w.world.store({draws.begin(), draws.begin() + 100});
    spy.alerts.clear();
    announce(w, "TRON1", {draws.begin() + 96, draws.end()});
    expect_exact("TRON1");
    EXPECT_FALSE(spy.alerts.empty());
    for (const auto& a : spy.alerts)
        EXPECT_EQ(a.last_draw_number, draws.back().numbers) << "only the newest announced draw alerts";
}

TEST_F(PassTest, ALongGapOrAPeriodNoLongerStoredIsComputedAfresh) {
    const auto draws = test::PatternWorld::make_draws("TRON1", 200);
    w.world.store({draws.begin(), draws.begin() + 50});
    run(w.service->initialize());
    run(w.service->ensure_preset_conditions_for_game("TRON1"));
    w.settle();
    // Figures that do not match the history, from a processed period that is stored.
    ConditionPtr big = condition(w, "TRON1", "万位", "大小", "大");
    big->figures.current_omission = 999;
    test_access(w.service).max_catch_up_draws_() = 20;
    w.world.store({draws.begin() + 50, draws.begin() + 120});
    announce(w, "TRON1", {draws.begin() + 120, draws.begin() + 121});
    expect_exact("TRON1");
    EXPECT_NE(big->figures.current_omission, 999) << "the gap of 70 draws was computed from the history";

    // A processed period the store does not hold (the draws were cleared and refilled).
    big->figures.last_processed_period = "202601010001";
    big->figures.current_omission = 999;
    announce(w, "TRON1", {draws.begin() + 121, draws.begin() + 122});
    expect_exact("TRON1");
}

// Conditions that stand at different processed periods, the newer one gone
// from the middle of the store (deleted by another program, say): those are
// computed afresh, the others go on.
TEST_F(PassTest, AProcessedPeriodGoneFromTheMiddleOfTheStoreIsComputedAfresh) {
    const auto draws = test::PatternWorld::make_draws("TRON1", 120);
    w.world.store({draws.begin(), draws.begin() + 100});
    run(w.service->initialize());
    run(w.service->ensure_preset_conditions_for_game("TRON1"));
    w.settle();
    announce(w, "TRON1", {draws.begin() + 100, draws.begin() + 105});
    ConditionPtr behind = condition(w, "TRON1", "万位", "大小", "大");
    const ConditionFigures at_104 = behind->figures;
    announce(w, "TRON1", {draws.begin() + 105, draws.begin() + 110});
    behind->figures = at_104;  // this one stands five draws behind the others
    w.exec("DELETE FROM lottery_data WHERE period = '" + draws[109].period.toStdString() + "'");
    w.world.store({draws.begin() + 110, draws.begin() + 112});
    announce(w, "TRON1", {draws.begin() + 112, draws.begin() + 113});
    expect_exact("TRON1");
}

TEST_F(PassTest, CustomPositionsAreTestedOnTheirDigits) {
    auto positions = std::make_shared<PositionService>();
    run(positions->add_custom_position(q("万个"), {0, 4}, 2));
    w.world.hub->position_service = positions;
    configs = positions->get_all_positions();
    run(w.service->initialize());
    const auto draws = test::PatternWorld::make_draws("TRON1", 80);
    w.world.store({draws.begin(), draws.begin() + 75});
    // The ten-digit pairs the draws show most at 万个: each of them hits now and then.
    QStringList pairs;
    for (int i = 0; i < 100; i += 3) pairs << QString("%1").arg(i, 2, 10, QChar('0'));
    ConditionPtr h = run(w.service->add_history_verify_condition("TRON1", q("万个"), pairs, 5));
    ConditionPtr g =
        run(w.service->add_golden_split_condition("TRON1", q("万个"), {{12, 34, 56}, {78, 90}}, q("2中1")));
    w.settle();
    announce(w, "TRON1", {draws.begin() + 75, draws.end()});
    expect_exact("TRON1");
    EXPECT_GT(h->figures.appear_count, 0) << "a whole draw text would never be one of the pairs";
    EXPECT_GT(h->figures.omission_count, 0);
}

TEST_F(PassTest, BlankGamesGamesWithoutConditionsAndInactiveOnes) {
    run(w.service->initialize());
    w.world.log.clear();
    run(test_access(w.service)._process_lottery_incremental_update("  ", {}));
    run(test_access(w.service)._process_lottery_incremental_update("Nobody", {}));
    EXPECT_FALSE(w.world.log.contains("遗漏增量计算完成"));
    EXPECT_TRUE(spy.batches.empty());

    const ConditionPtr c = run(w.service->add_condition("TRON1", q("万位"), q("大小"), q("大"), 1));
    run(w.service->update_condition_status(*c->id, false));
    const auto draws = test::PatternWorld::make_draws("TRON1", 30);
    announce(w, "TRON1", draws);
    expect_exact("TRON1");
    EXPECT_TRUE(spy.alerts.empty()) << "an inactive condition is followed but never alerts";
}

TEST(PassWithoutStore, UpdatesInMemoryAndAnnouncesTheBatch) {
    MonitorWorld w(/*with_store=*/false, /*subscribe_signals=*/true);
    AlertSpy spy;
    const ConditionPtr c = run(w.service->add_condition("TRON1", q("万位"), q("大小"), q("大"), 100));
    w.settle();
    const auto draws = test::PatternWorld::make_draws("TRON1", 6);
    announce(w, "TRON1", draws);
    expect_equal(*c, reference(*c, draws, PositionService::PRESET_POSITIONS));
    EXPECT_TRUE(test_access(w.service)._pending_updates().empty());
    EXPECT_EQ(spy.batches, std::vector<QString>{"TRON1"});
}

// ------------------------------------------------------------------ arrival orders

// Draws reach the store in any order: older ones stored late (the start-up gap
// synchronisation reaching below the oldest stored draw, a cloud
// synchronisation of older history), a hole filled later, a draw stored again
// with other numbers, a clearing refilled by polls whose older draws come
// after the newest. Once the monitor has settled, every condition equals the
// rule over the stored history, and a draw of the history (drawn before the
// program ran) stored without an announcement raises no alert; a draw drawn
// while it ran and stored late (a hole filled) is judged then.
TEST(ArrivalOrder, FiguresFollowTheStoredHistoryWhateverTheOrder) {
    // hold / release: the game's passes wait meanwhile, as behind a long pass.
    enum class Kind { store, fill, announce, clear, restart, renumber, hold, release };
    struct Step {
        Kind kind;
        int from, to;  // draws [from, to); renumber: draw `from`
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"older history stored while running",
         {{Kind::store, 200, 300}, {Kind::announce, 300, 305}, {Kind::store, 0, 200}, {Kind::announce, 301, 306}}},
        {"a start-up gap that reaches below the oldest stored draw",
         {{Kind::store, 150, 250}, {Kind::announce, 250, 255}, {Kind::restart, 0, 385}, {Kind::announce, 381, 386}}},
        {"a clearing refilled by one draw, then a poll of five",
         {{Kind::store, 0, 100},
          {Kind::announce, 100, 101},
          {Kind::clear, 0, 0},
          {Kind::announce, 105, 106},
          {Kind::announce, 101, 106},
          {Kind::announce, 102, 107}}},
        {"a hole filled later",
         {{Kind::store, 0, 100}, {Kind::announce, 100, 105}, {Kind::announce, 108, 113}, {Kind::fill, 105, 108}}},
        {"a stored draw stored again with other numbers",
         {{Kind::store, 0, 100}, {Kind::announce, 100, 105}, {Kind::renumber, 50, 0}, {Kind::announce, 105, 106}}},
        {"the newest draws first, then the history", {{Kind::announce, 300, 305}, {Kind::store, 0, 300}}},
        {"the newest processed draw stored again with other numbers",
         {{Kind::store, 0, 100}, {Kind::announce, 100, 105}, {Kind::renumber, 104, 0}, {Kind::announce, 105, 106}}},
        {"older draws stored while a pass waits, then a newer draw",
         {{Kind::store, 50, 150},
          {Kind::announce, 150, 155},
          {Kind::hold, 0, 0},
          {Kind::store, 0, 50},
          {Kind::announce, 155, 156},
          {Kind::release, 0, 0}}},
        {"an announced draw stored again with other numbers before its pass",
         {{Kind::store, 0, 100},
          {Kind::announce, 100, 103},
          {Kind::hold, 0, 0},
          {Kind::announce, 103, 104},
          {Kind::renumber, 103, 0},
          {Kind::release, 0, 0}}},
    };
    const auto draws = test::PatternWorld::make_draws("TRON1", 400);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
        AlertSpy spy;
        run(w.service->initialize());
        run(w.service->ensure_preset_conditions_for_game("TRON1"));
        run(w.service->add_history_verify_condition("TRON1", q("后三"), {"123", "552", "000"}, 10));
        run(w.service->add_golden_split_condition("TRON1", q("前二"), {{1, 2, 3}, {3, 4}}, q("2中1")));
        w.settle();
        async_core::AsyncMutex::Guard held;
        for (const Step& step : k.steps) {
            const std::vector<LotteryData> part(draws.begin() + step.from,
                                                draws.begin() + std::max(step.from, step.to));
            const size_t alerts_before = spy.alerts.size();
            switch (step.kind) {
                case Kind::announce:
                    if (held.owns_lock()) {
                        QList<LotteryData> answer = as_answer(part);
                        std::reverse(answer.begin(), answer.end());
                        run(hub_access(*w.world.lottery_hub).save_api_data("TRON1", answer, true));
                    } else {
                        announce(w, "TRON1", part);
                    }
                    break;
                case Kind::hold: {
                    async_core::AsyncMutex& lock = test_access(w.service)._incremental_update_lock();
                    ASSERT_TRUE(lock.try_lock());
                    held = async_core::AsyncMutex::Guard(&lock);
                    break;
                }
                case Kind::release:
                    held.unlock();
                    break;
                case Kind::store:
                case Kind::fill:
                    w.world.store(part);
                    break;
                case Kind::clear:
                    run(w.world.lottery_hub->clear_lottery_data(QStringLiteral("TRON1")));
                    break;
                case Kind::restart:
                    // The next start's gap synchronisation stores them once the monitor runs;
                    // they were drawn after this run ended.
                    w.exec("UPDATE program_runs SET alive_at = started_at");
                    w.restart(MonitorWorld::Stop::orderly);
                    run(w.service->initialize());
                    w.settle();
                    w.world.store(part);
                    break;
                case Kind::renumber: {
                    LotteryData other = draws[static_cast<size_t>(step.from)];
                    other.numbers = other.numbers == "9,9,9,9,9" ? "0,0,0,0,0" : "9,9,9,9,9";
                    w.world.store({other});
                    break;
                }
            }
            if (held.owns_lock()) continue;
            w.settle();
            if (step.kind != Kind::announce && step.kind != Kind::release && step.kind != Kind::fill) {
                EXPECT_EQ(spy.alerts.size(), alerts_before) << "a silent save alerts";
            }
        }
        expect_exact(w, "TRON1");
    }
}

// A kill (a crash, a power cut) at any step between the save of older draws
// and the end of their recount: what says the game waits for a recount is in
// the store with those draws, and the next start recounts before it judges.
TEST(ArrivalOrder, AKillBeforeTheRecountOfOlderDrawsIsWrittenIsRecountedAtTheNextStart) {
    enum class KillAt { before_the_pass, before_the_figures_are_written, before_the_recount_is_marked_done };
    const std::pair<KillAt, const char*> cases[] = {
        {KillAt::before_the_pass, "before the pass"},
        {KillAt::before_the_figures_are_written, "before the figures are written"},
        {KillAt::before_the_recount_is_marked_done, "before the recount is marked done"},
    };
    const auto draws = test::PatternWorld::make_draws("TRON1", 320);
    for (const auto& [at, what] : cases) {
        SCOPED_TRACE(what);
        MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
        AlertSpy spy;
        run(w.service->initialize());
        run(w.service->ensure_preset_conditions_for_game("TRON1"));
        w.settle();
        w.world.store({draws.begin() + 200, draws.begin() + 300});
        w.settle();
        announce(w, "TRON1", {draws.begin() + 300, draws.begin() + 305});
        const std::vector<LotteryData> older(draws.begin(), draws.begin() + 200);
        switch (at) {
            case KillAt::before_the_pass:
                test_access(w.service)._shutting_down() = true;  // it hears nothing more
                w.world.store(older);
                break;
            case KillAt::before_the_figures_are_written:
                w.exec(
                    "CREATE TRIGGER refuse_figures BEFORE UPDATE ON omission_conditions "
                    "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
                w.world.store(older);
                w.settle();
                test_access(w.service)._shutting_down() = true;
                test_access(w.service)._pending_updates().clear();  // lost with the process
                w.exec("DROP TRIGGER refuse_figures");
                break;
            case KillAt::before_the_recount_is_marked_done:
                w.exec(
                    "CREATE TRIGGER refuse_done BEFORE DELETE ON draw_recounts "
                    "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
                w.world.store(older);
                w.settle();
                test_access(w.service)._shutting_down() = true;
                w.exec("DROP TRIGGER refuse_done");
                break;
        }
        EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM draw_recounts WHERE game_code = 'TRON1'"), 1);

        // The next start, on the same store.
        const size_t alerts_before = spy.alerts.size();
        w.restart();
        run(w.service->initialize());
        w.settle();
        expect_exact(w, "TRON1");
        EXPECT_EQ(spy.alerts.size(), alerts_before) << "the recount itself judges no draw";
        EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM draw_recounts"), 0) << "done once the figures are written";
        announce(w, "TRON1", {draws.begin() + 305, draws.begin() + 306});
        expect_exact(w, "TRON1");
    }
}

// ------------------------------------------------------------------ alerts

// Clearing a game's draws announces it with no draw: its conditions go back to
// the statistics of no draw, in memory and in the store, a write still queued
// for the old draws is dropped, other games keep theirs, and refilling the
// store does not raise an alert for every condition at once.
TEST_F(PassTest, ClearedDrawsResetTheGamesStatisticsWithoutAnAlertStorm) {
    const auto draws = test::PatternWorld::make_draws("TRON1", 80);
    const auto others = test::PatternWorld::make_draws("Binance1", 30);
    w.world.store({draws.begin(), draws.begin() + 60});
    w.world.store(others);
    run(w.service->initialize());
    run(w.service->ensure_preset_conditions_for_game("TRON1"));
    const ConditionPtr other = run(w.service->add_condition("Binance1", q("万位"), q("大小"), q("大"), 3));
    w.settle();
    announce(w, "TRON1", {draws.begin() + 60, draws.begin() + 61});
    announce(w, "Binance1", {others.end() - 1, others.end()});
    const ConditionList conditions = w.service->get_conditions_by_game("TRON1");
    ASSERT_FALSE(conditions.empty());
    ASSERT_GT(other->figures.last_processed_period.size(), 0);
    const OmissionCondition other_before = *other;
    // A write of the old figures still waits in the queue.
    test_access(w.service)._pending_updates().push_back(
        OmissionMonitorServiceTestAccess::_build_condition_statistics_update(*conditions.front()));
    spy.alerts.clear();
    w.world.log.clear();

    // The refill below as a poll after the clearing brings it: the newest five
    // draws, only the newest drawn after the clearing (the others were judged
    // before it). Its newest draw misses the one condition with a threshold.
    ConditionPtr watched = condition(w, "TRON1", "万位", "大小", "大");
    ASSERT_TRUE(watched);
    auto end = draws.begin() + 66;
    while (decide(*watched, (end - 1)->numbers, configs) != false) ++end;
    app_clock::FakeClock clock(beijing_time::parse((end - 1)->open_time).addSecs(-30));
    run(w.world.lottery_hub->clear_lottery_data(QStringLiteral("TRON1")));
    w.settle();
    EXPECT_TRUE(w.world.log.contains(
        "开奖数据已清空，遗漏统计已重置: TRON1, 条件" + std::to_string(conditions.size()) + "个", LogLevel::INFO));
    EXPECT_TRUE(spy.alerts.empty());
    for (const ConditionPtr& c : conditions) {
        EXPECT_EQ(c->figures.current_omission, 0) << c->to_string().toStdString();
        EXPECT_EQ(c->figures.max_omission, 0);
        EXPECT_EQ(c->figures.appear_count, 0);
        EXPECT_EQ(c->figures.omission_count, 0);
        EXPECT_TRUE(c->figures.last_processed_period.isEmpty());
    }
    run(w.service->flush_pending_updates());
    EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM omission_conditions WHERE game_code = 'TRON1' AND "
                       "(current_omission <> 0 OR max_omission <> 0 OR appear_count <> 0 OR "
                       "last_processed_period <> '')"),
              0)
        << "the queued write of the old figures never lands";
    EXPECT_EQ(other->figures.current_omission, other_before.figures.current_omission);
    EXPECT_EQ(other->figures.last_processed_period, other_before.figures.last_processed_period);
    EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM omission_conditions WHERE game_code = 'Binance1' AND "
                       "last_processed_period <> ''"),
              1);

    // Refilled as a poll does: the newest five draws, announced. The figures
    // come from these draws alone; the conditions without a threshold of their
    // own stand at a record of these few draws (without the silent refill, this
    // pass raised hundreds of alerts), while one with a threshold alerts when
    // the newest draw's miss reaches it.
    watched = condition(w, "TRON1", "万位", "大小", "大");
    ASSERT_TRUE(watched);
    watched->threshold = 1;
    clock.advance_ms(60'000);
    const std::vector<LotteryData> refill(end - 5, end);
    announce(w, "TRON1", refill);
    expect_exact("TRON1");
    EXPECT_EQ(spy.alerts.size(), 1u);
    EXPECT_EQ(spy.count(q("大")), 1);
}

// A game without conditions: its draws are judged as they come (nothing to
// alert), so a condition added later alerts on the draws after it only.
TEST_F(PassTest, TheDrawsOfAGameWithoutConditionsAreJudgedAsTheyCome) {
    run(w.service->initialize());
    std::vector<LotteryData> draws;
    for (int i = 0; i < 5; ++i)
        draws.push_back({"TRON1", test::period_of(i + 1), "1,1,1,1,1", QString("2025-01-05 00:0%1:00").arg(i),
                         std::nullopt, std::nullopt});
    for (int i = 0; i < 3; ++i) announce(w, "TRON1", {draws.begin() + i, draws.begin() + i + 1});
    EXPECT_TRUE(run(w.world.lottery_hub->judging("TRON1")).judge.empty()) << "nothing waits";
    run(w.service->add_condition("TRON1", q("万位"), q("大小"), q("大"), 1));  // 万位 small: a miss at every draw
    w.settle();
    spy.alerts.clear();
    announce(w, "TRON1", {draws.begin() + 3, draws.begin() + 4});
    ASSERT_EQ(spy.alerts.size(), 1u) << "the new draw's alert, none for the draws before the condition";
    EXPECT_EQ(spy.alerts.front().period, draws[3].period);
}

// A draw saved before its time stops the pass before it: confirmed later, it
// is judged on its own figures, with no recount of the draws before it.
TEST_F(PassTest, ADrawHeldUntilItsTimeIsJudgedThenWithoutARecount) {
    std::vector<LotteryData> draws;
    for (int i = 0; i < 5; ++i)
        draws.push_back({"TRON1", test::period_of(i + 1), "1,1,1,1,1", QString("2025-01-05 00:0%1:00").arg(i),
                         std::nullopt, std::nullopt});
    app_clock::FakeClock clock(beijing_time::parse(draws[3].open_time).addSecs(30));
    run(w.service->initialize());
    run(w.service->add_condition("TRON1", q("万位"), q("大小"), q("大"), 1));  // a miss at every draw
    w.settle();
    announce(w, "TRON1", {draws.begin(), draws.begin() + 4});
    announce(w, "TRON1", {draws.begin() + 4, draws.end()});  // 30 s before its time
    EXPECT_EQ(run(w.world.lottery_hub->judging("TRON1")).wait, DrawRoad::Wait::Early);
    spy.alerts.clear();
    w.world.log.clear();
    clock.advance_ms(40'000);
    announce(w, "TRON1", {draws.begin() + 4, draws.end()});
    ASSERT_EQ(spy.alerts.size(), 1u);
    EXPECT_EQ(spy.alerts.front().period, draws[4].period);
    EXPECT_EQ(spy.alerts.front().omission, 5);
    EXPECT_FALSE(w.world.log.contains("较早的开奖已补存，按已存开奖重新计算遗漏统计"))
        << "the pass stopped before it: nothing to count again";
}

// The draws of a sleep (or a stop) are applied silently when it ends, even
// those drawn just after the program was last seen; the draws after it are
// judged on the whole history.
TEST_F(PassTest, TheDrawsOfASleepAreAppliedSilentlyThoseAfterItJudged) {
    const std::vector<QString> times = {"2025-01-05 00:00:00", "2025-01-05 00:01:00", "2025-01-05 00:01:08",
                                        "2025-01-05 00:03:00", "2025-01-05 00:06:30"};
    std::vector<LotteryData> draws;
    for (size_t i = 0; i < times.size(); ++i)
        draws.push_back(
            {"TRON1", test::period_of(static_cast<int>(i) + 1), "1,1,1,1,1", times[i], std::nullopt, std::nullopt});
    app_clock::FakeClock clock(beijing_time::parse(times[1]).addSecs(2));
    run(w.service->initialize());
    run(w.service->add_condition("TRON1", q("万位"), q("大小"), q("大"), 1));  // a miss at every draw
    w.settle();
    announce(w, "TRON1", {draws.begin(), draws.begin() + 2});  // last seen running at 00:01:02
    ASSERT_EQ(spy.alerts.size(), 2u);
    clock.sleep_ms(5 * 60'000);  // awake again at 00:06:02
    // Stored at the wake: drawn 6 s after it was last seen, and in the middle of the sleep.
    run(hub_access(*w.world.lottery_hub).save_api_data("TRON1", as_answer({draws[3], draws[2]}), true));
    w.settle();
    EXPECT_EQ(spy.alerts.size(), 2u) << "no alert for a draw drawn while it slept";
    clock.set(beijing_time::parse(times[4]).addSecs(5));
    run(hub_access(*w.world.lottery_hub).save_api_data("TRON1", as_answer({draws[4], draws[3]}), true));
    w.settle();
    ASSERT_EQ(spy.alerts.size(), 3u);
    EXPECT_EQ(spy.alerts.back().period, draws[4].period);
    EXPECT_EQ(spy.alerts.back().omission, 5) << "judged on the whole history, the sleep's draws counted";
}

TEST_F(PassTest, EveryNewDrawAlertsOnceEvenWithTheSameNumbers) {
    run(w.service->initialize());
    const ConditionPtr c = run(w.service->add_condition("TRON1", q("万位"), q("单双"), q("单"), 2));
    w.settle();
    // 万位 even on every draw: misses; two draws in a row with the same numbers.
    std::vector<LotteryData> draws;
    for (int i = 0; i < 6; ++i)
        draws.push_back({"TRON1", test::period_of(i + 1), i >= 3 ? "2,2,2,2,2" : QString("%1,1,1,1,1").arg(i * 2),
                         QString("2025-01-05 00:0%1:00").arg(i), std::nullopt, std::nullopt});
    for (int i = 0; i < 5; ++i) announce(w, "TRON1", {draws.begin() + i, draws.begin() + i + 1});  // alerts from 2 on
    announce(w, "TRON1", {draws.begin() + 5, draws.begin() + 6});
    EXPECT_EQ(spy.count(q("单")), 5) << "draws 2 to 6 alert, the identical 4, 5 and 6 included";
    EXPECT_TRUE(w.world.log.contains("发送遗漏提醒: TRON1 万位 单双=单, 遗漏6期（阈值2），开奖号码=2,2,2,2,2"));
    // The same draw announced again raises nothing.
    w.world.log.clear();
    announce(w, "TRON1", {draws.begin() + 5, draws.begin() + 6});
    EXPECT_EQ(spy.count(q("单")), 5);
    // Asked again for the same draw, the rule only notes it.
    test_access(w.service)._send_alert("TRON1", *c);
    EXPECT_EQ(spy.count(q("单")), 5);
    EXPECT_TRUE(w.world.log.contains("同期已通知，跳过: TRON1_万位_单双_单, 开奖号码=2,2,2,2,2", LogLevel::DEBUG));

    const OmissionAlertPayload& last = spy.alerts.back();
    EXPECT_EQ(last.game_code, "TRON1");
    EXPECT_EQ(last.position, q("万位"));
    EXPECT_EQ(last.pattern_type, q("单双"));
    EXPECT_EQ(last.omission, 6);
    EXPECT_EQ(last.threshold, 2);
    EXPECT_EQ(last.max_omission, 6);
    EXPECT_EQ(last.last_draw_number, "2,2,2,2,2");
    // Every alert is stored with the condition's figures of its own draw.
    w.settle();
    const auto rows = run(w.condition_repository->get_alerts(*c->id));
    ASSERT_EQ(rows.size(), 5u);
    std::vector<int> omissions;
    for (const auto& r : rows) omissions.push_back(*r.omission);
    std::sort(omissions.begin(), omissions.end());
    EXPECT_EQ(omissions, (std::vector<int>{2, 3, 4, 5, 6}));
}

// A pass that starts over from the history (one condition's processed period
// is gone) after applying the new draw to the others still alerts once for it.
TEST_F(PassTest, APassThatStartsOverAlertsOncePerDraw) {
    run(w.service->initialize());
    const ConditionPtr odd = run(w.service->add_condition("TRON1", q("万位"), q("单双"), q("单"), 2));
    const ConditionPtr big = run(w.service->add_condition("TRON1", q("万位"), q("大小"), q("大"), 100));
    w.settle();
    std::vector<LotteryData> draws;
    for (int i = 0; i < 4; ++i)
        draws.push_back({"TRON1", test::period_of(i + 1), QString("%1,1,1,1,1").arg(i * 2),
                         QString("2025-01-05 00:0%1:00").arg(i), std::nullopt, std::nullopt});
    for (int i = 0; i < 3; ++i)  // 万位 even: alerts at omissions 2 and 3
        announce(w, "TRON1", {draws.begin() + i, draws.begin() + i + 1});
    ASSERT_EQ(spy.count(q("单")), 2);
    // A processed period newer than any stored draw and not stored itself.
    big->figures.last_processed_period = test::period_of(50);
    big->figures.current_omission = 999;
    announce(w, "TRON1", {draws.begin() + 3, draws.end()});
    expect_exact("TRON1");
    EXPECT_EQ(spy.count(q("单")), 3);
    EXPECT_EQ(spy.alerts.back().omission, 4);
    w.settle();
    EXPECT_EQ(run(w.condition_repository->get_alerts(*odd->id)).size(), 3u);
}

// Who alerts, on the real monitor and store, for 万位 大小=大 over draws whose
// 万位 is big (B, a hit) or small (S, a miss). A poll lists the four draws
// stored before its new ones, as the draw API's newest five do; only its
// newest draw is news. Without a threshold of its own the condition alerts at
// its record, the only run of misses included, and records the maximum hit;
// the pass that refills a cleared game stays silent, and the short history
// after it makes no record of a first run.
TEST(AlertRule, WhoAlertsOnTheRealMonitor) {
    enum class Then { nothing, store_silently, clear, rebuild };
    struct Case {
        const char* what;
        const char* history;  // stored before the condition exists
        std::optional<int> threshold;
        Then then;
        const char* polls;  // the new draws of each poll, polls apart by '|'
        const char* later;  // Then::store_silently: stored without announcement before the polls
        int alerts, omission, max_hits;
    };
    const Case cases[] = {
        {"one run at its record", "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSS", std::nullopt, Then::nothing, "SS", "", 2, 32, 2},
        {"earlier runs, below the record", "SSSSSSBSS", std::nullopt, Then::nothing, "S", "", 0, 0, 0},
        {"earlier runs, at the record", "SSSSSBSSS", std::nullopt, Then::nothing, "SS", "", 1, 5, 1},
        {"earlier runs, past the record", "SSSBSS", std::nullopt, Then::nothing, "SS", "", 2, 4, 2},
        {"a refill after a clearing is silent", "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSS", std::nullopt, Then::clear, "SSSSS",
         "", 0, 0, 0},
        {"after a clearing a first run is no record", "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSS", std::nullopt, Then::clear,
         "SSSSS|S|S", "", 0, 0, 0},
        {"after a clearing a record over an earlier run", "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSS", std::nullopt, Then::clear,
         "SSBS|S", "", 1, 2, 1},
        {"after a rebuild the next draw is judged", "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSS", std::nullopt, Then::rebuild, "S",
         "", 1, 31, 1},
        {"own threshold, below", "BSSS", 5, Then::nothing, "S", "", 0, 0, 0},
        {"own threshold, at", "BSSS", 5, Then::nothing, "SS", "", 1, 5, 1},
        {"own threshold, above", "BSSS", 5, Then::nothing, "SSS", "", 2, 6, 1},
        {"caught-up draws, then one announced", "BSS", 2, Then::store_silently, "S", "SSSS", 1, 7, 0},
        {"caught-up draws of a single run", "SSSSSSSSSS", std::nullopt, Then::store_silently, "S", "SSSS", 1, 15, 1},
        {"each poll judges every new draw", "BSS", 2, Then::nothing, "SS|S|B|SS", "", 4, 2, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const auto time_of = [](size_t i) { return QDateTime(QDate(2025, 1, 5), QTime(0, 0)).addSecs(60LL * i); };
        // The program starts after the history (and the draws caught up at its start) were drawn.
        const size_t before_start = std::strlen(k.history) + std::strlen(k.later);
        app_clock::FakeClock clock(time_of(before_start - 1).addSecs(30));
        MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
        AlertSpy spy;
        std::vector<LotteryData> all;
        auto make = [&all, &time_of](const char* kinds) {
            std::vector<LotteryData> out;
            for (const char* p = kinds; *p; ++p) {
                const int i = static_cast<int>(all.size());
                all.push_back({"TRON1", test::period_of(i + 1), QString("%1,3,5,7,9").arg(*p == 'B' ? 7 : 1),
                               time_of(static_cast<size_t>(i)).toString("yyyy-MM-dd HH:mm:ss"), std::nullopt,
                               std::nullopt});
                out.push_back(all.back());
            }
            return out;
        };
        w.world.store(make(k.history));
        run(w.service->initialize());
        run(w.service->add_condition("TRON1", q("万位"), q("大小"), q("大"), k.threshold));
        w.settle();
        switch (k.then) {
            case Then::nothing:
                break;
            case Then::store_silently:
                w.world.store(make(k.later));
                break;
            case Then::clear:
                run(w.world.lottery_hub->clear_lottery_data(QStringLiteral("TRON1")));
                w.settle();
                break;
            case Then::rebuild:
                ASSERT_TRUE(
                    run(w.service->rebuild_all_omission_data({"TRON1"}, PositionService::PRESET_POSITIONS)).success);
                w.settle();
                break;
        }
        const size_t stored_before_polls = all.size();
        for (const QString& poll : QString::fromLatin1(k.polls).split('|')) {
            const size_t first_new = all.size();
            make(poll.toLatin1().constData());
            // After a clearing the store holds only what the polls brought back.
            const size_t kept = k.then == Then::clear ? first_new - stored_before_polls : first_new;
            const size_t from = first_new - std::min<size_t>(4, kept);
            clock.set(time_of(all.size() - 1).addSecs(30));
            poll_now(w, "TRON1", {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()});
        }
        w.settle();

        const ConditionPtr c = condition(w, "TRON1", "万位", "大小", "大");
        ASSERT_TRUE(c);
        std::vector<int> omissions;
        for (const OmissionAlertPayload& a : spy.alerts)
            if (a.position == q("万位") && a.pattern_type == q("大小") && a.pattern_value == q("大"))
                omissions.push_back(a.omission);
        EXPECT_EQ(static_cast<int>(omissions.size()), k.alerts);
        if (!omissions.empty()) {
            EXPECT_EQ(omissions.back(), k.omission);
        }
        EXPECT_EQ(static_cast<int>(run(w.condition_repository->get_alerts(*c->id)).size()), k.alerts);
        EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM omission_hit_records WHERE position = '万位' AND "
                           "pattern_type = '大小' AND pattern_value = '大'"),
                  k.max_hits);
    }
}

// Whatever pass applies an announced draw judges it: a catch-up queued ahead
// of the poll's own pass, or a second poll saved before the first one's pass
// ran. Each announced draw alerts once, on its own figures.
TEST(AlertRule, AQueuedPassJudgesTheAnnouncedDraws) {
    enum class Queued { catch_up, second_poll };
    struct Case {
        const char* what;
        Queued queued;
        int alerts, omission;
    };
    const Case cases[] = {
        {"a catch-up queued as the poll announces", Queued::catch_up, 1, 8},
        {"two polls before the first pass", Queued::second_poll, 2, 9},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
        AlertSpy spy;
        // 万位 small on every draw: a miss of 大.
        std::vector<LotteryData> all;
        for (int i = 0; i < 9; ++i)
            all.push_back({"TRON1", test::period_of(i + 1), "1,3,5,7,9",
                           QDateTime(QDate(2025, 1, 5), QTime(0, 0)).addSecs(60LL * i).toString("yyyy-MM-dd HH:mm:ss"),
                           std::nullopt, std::nullopt});
        w.world.store({all.begin(), all.begin() + 7});
        run(w.service->initialize());
        run(w.service->add_condition("TRON1", q("万位"), q("大小"), q("大"), 1));
        w.settle();
        ASSERT_EQ(condition(w, "TRON1", "万位", "大小", "大")->figures.current_omission, 7);
        if (k.queued == Queued::catch_up) {
            w.service->schedule_catch_up("TRON1");
            announce(w, "TRON1", {all.begin() + 4, all.begin() + 8});
        } else {
            // Both polls are saved and announced while another pass holds the lock.
            run(hub_access(*w.world.lottery_hub).running_since(all[7].open_time));
            async_core::AsyncMutex& lock = test_access(w.service)._incremental_update_lock();
            ASSERT_TRUE(lock.try_lock());
            async_core::AsyncMutex::Guard held(&lock);
            run(hub_access(*w.world.lottery_hub).save_api_data("TRON1", as_answer({all[7], all[6]}), true));
            run(hub_access(*w.world.lottery_hub).save_api_data("TRON1", as_answer({all[8], all[7]}), true));
            held.unlock();
        }
        w.settle();
        ASSERT_EQ(static_cast<int>(spy.alerts.size()), k.alerts);
        if (k.alerts == 2) {
            EXPECT_EQ(spy.alerts.front().omission, 8) << "the first poll's draw on its own figures";
        }
        EXPECT_EQ(spy.alerts.back().omission, k.omission);
        EXPECT_EQ(spy.alerts.back().last_draw_number, "1,3,5,7,9");
        EXPECT_EQ(spy.alerts.back().period.toStdString(),
                  all[static_cast<size_t>(k.omission - 1)].period.toStdString());
        EXPECT_EQ(spy.alerts.back().open_time.toStdString(),
                  all[static_cast<size_t>(k.omission - 1)].open_time.toStdString())
            << "the alert carries its draw's time";
    }
}

// An answer topped by tomorrow's draw (a period of the game's form, its time a
// day ahead): the draw is not stored, announced or judged, and the true draws
// that follow are judged as usual, wherever the machine's clock is set.
TEST(AlertRule, ADrawFromTheFutureIsNeitherStoredNorJudged) {
    for (const char* zone : {"Asia/Shanghai", "America/New_York", "Pacific/Kiritimati"}) {
        SCOPED_TRACE(zone);
        test::ScopedTimeZone tz(zone);
        MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
        AlertSpy spy;
        const auto draws = test::PatternWorld::make_draws("TRON1", 12);
        const LotteryData tomorrow{"TRON1",      "202501060600", "9,9,9,9,9", "2025-01-06 09:59:00",
                                   std::nullopt, std::nullopt};
        w.world.store({draws.begin(), draws.begin() + 8});
        // A digit is big or small: one of the two misses at every draw and alerts.
        app_clock::FakeClock clock(beijing_time::parse(draws[7].open_time).addSecs(30));
        run(w.service->initialize());
        for (const char* value : {"大", "小"})
            ASSERT_TRUE(run(w.service->add_condition("TRON1", q("万位"), q("大小"), q(value), 1)));
        w.settle();
        run(hub_access(*w.world.lottery_hub).running_since(draws[8].open_time));

        for (size_t newest : {size_t{8}, size_t{9}}) {
            clock.set(beijing_time::parse(draws[newest].open_time).addSecs(30));
            spy.alerts.clear();
            QList<LotteryData> answer{tomorrow};
            for (size_t i = newest + 1; i-- > newest - 3;) answer.append(draws[i]);
            run(hub_access(*w.world.lottery_hub).save_api_data("TRON1", answer, true));
            w.settle();
            ASSERT_EQ(spy.alerts.size(), 1u);
            EXPECT_EQ(spy.alerts.front().period.toStdString(), draws[newest].period.toStdString())
                << "the true newest draw is judged";
            for (const char* value : {"大", "小"})
                EXPECT_EQ(condition(w, "TRON1", "万位", "大小", value)->figures.last_processed_period.toStdString(),
                          draws[newest].period.toStdString());
        }
        EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM lottery_data WHERE period = '202501060600'"), 0);
        EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM omission_alerts WHERE period = '202501060600'"), 0);
        EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM omission_alerts"), 2);
        EXPECT_EQ(w.world.log.count("拒绝开奖时间未到的开奖数据: TRON1, 期号: 202501060600", LogLevel::WARNING), 1);
        expect_exact(w, "TRON1");
    }
}

TEST(AlertRule, CooldownWithoutADraw) {
    MonitorWorld w(/*with_store=*/false);
    AlertSpy spy;
    app_clock::FakeClock clock(QDateTime(QDate(2025, 1, 5), QTime(10, 0, 0)));
    OmissionCondition c = OmissionCondition::from_row(row("A", "万位", "大小", "大"));
    c.threshold = 3;
    c.figures.current_omission = 4;
    test_access(w.service)._send_alert("A", c);
    clock.advance_ms(299600);
    test_access(w.service)._send_alert("A", c);
    EXPECT_EQ(spy.alerts.size(), 1u);
    EXPECT_TRUE(
        w.world.log.contains("通知在冷却期内，跳过: A_万位_大小_大, 距上次通知300秒，冷却期300秒", LogLevel::DEBUG));
    clock.advance_ms(400);
    test_access(w.service)._send_alert("A", c);
    EXPECT_EQ(spy.alerts.size(), 2u);
    EXPECT_TRUE(w.world.log.contains("发送遗漏提醒: A 万位 大小=大, 遗漏4期（阈值3），开奖号码=", LogLevel::INFO));

    // An alert with a draw refreshes the time: a call without one right after is held back.
    c.figures.last_draw_number = "1,2,3,4,5";
    c.figures.last_processed_period = "P9";
    clock.advance_ms(400000);
    test_access(w.service)._send_alert("A", c);
    c.figures.last_draw_number.clear();
    c.figures.last_processed_period.clear();
    test_access(w.service)._send_alert("A", c);
    EXPECT_EQ(spy.alerts.size(), 3u);

    // A clock set back counts as within the cooldown.
    clock.advance_ms(-10000);
    test_access(w.service)._send_alert("A", c);
    EXPECT_EQ(spy.alerts.size(), 3u);
}

TEST(AlertRule, ExpiredAndResetMemory) {
    MonitorWorld w(/*with_store=*/false);
    app_clock::FakeClock clock(QDateTime(QDate(2025, 1, 5), QTime(10, 0, 0)));
    OmissionCondition a = OmissionCondition::from_row(row("A", "万位", "大小", "大"));
    a.threshold = 1;
    a.figures.current_omission = 1;
    a.figures.last_draw_number = "1,1,1,1,1";
    a.figures.last_processed_period = "P1";
    OmissionCondition b = a;
    b.pattern_value = q("小");
    test_access(w.service)._send_alert("A", a);
    clock.advance_ms(500);
    test_access(w.service)._send_alert("A", b);
    clock.advance_ms(600000 - 500);
    w.service->clear_expired_cooldowns();
    EXPECT_EQ(test_access(w.service)._alert_cooldown().size(), 2u) << "exactly 600 seconds is kept";
    clock.advance_ms(250);
    w.service->clear_expired_cooldowns();
    EXPECT_EQ(test_access(w.service)._alert_cooldown().size(), 1u);
    EXPECT_FALSE(test_access(w.service)._alert_last_draw().contains(a.get_unique_key()));
    EXPECT_TRUE(w.world.log.contains("清理过期去重记录: 1个", LogLevel::DEBUG));
    AlertSpy spy;
    test_access(w.service)._send_alert("A", a);
    EXPECT_EQ(spy.alerts.size(), 1u) << "the same draw alerts again once forgotten";

    w.service->reset_cooldown(b.get_unique_key());
    EXPECT_FALSE(test_access(w.service)._alert_last_draw().contains(b.get_unique_key()));
    w.service->reset_cooldown("never");
    EXPECT_TRUE(w.world.log.contains("重置去重记录: never", LogLevel::INFO));
    w.service->reset_cooldown();
    EXPECT_TRUE(test_access(w.service)._alert_cooldown().empty() && test_access(w.service)._alert_last_draw().empty());
    EXPECT_TRUE(w.world.log.contains("重置所有去重记录", LogLevel::INFO));
}

TEST(AlertPayload, TimestampAndDefaults) {
    MonitorWorld w(/*with_store=*/false);
    AlertSpy spy;
    app_clock::FakeClock clock(QDateTime(QDate(2025, 1, 5), QTime(10, 0, 0)));
    OmissionCondition c = OmissionCondition::from_row(row("A", "万位", "大小", "大"));
    c.threshold = 5;
    c.figures.current_omission = 7;
    test_access(w.service)._send_alert("A", c);
    clock.advance_ms(123);
    c.figures.max_omission = 9;
    c.figures.last_draw_number = "1,2,3,4,5";
    c.figures.last_processed_period = "202501050007";
    test_access(w.service)._send_alert("A", c, std::nullopt, "2025-01-05 00:06:00");
    ASSERT_EQ(spy.alerts.size(), 2u);
    EXPECT_EQ(spy.alerts[0].timestamp, "2025-01-05T10:00:00");
    EXPECT_EQ(spy.alerts[0].max_omission, 0);
    EXPECT_TRUE(spy.alerts[0].last_draw_number.isEmpty());
    EXPECT_TRUE(spy.alerts[0].period.isEmpty() && spy.alerts[0].open_time.isEmpty());
    EXPECT_EQ(spy.alerts[1].timestamp, "2025-01-05T10:00:00.123000");
    EXPECT_EQ(spy.alerts[1].period, "202501050007") << "the alert carries its draw";
    EXPECT_EQ(spy.alerts[1].open_time, "2025-01-05 00:06:00");
    EXPECT_TRUE(w.world.log.contains(
        "发送遗漏提醒信号: {'game_code': 'A', 'position': '万位', 'pattern_type': '大小', 'pattern_value': '大', "
        "'omission': 7, 'threshold': 5, 'max_omission': 9, 'last_draw_number': '1,2,3,4,5', 'timestamp': "
        "'2025-01-05T10:00:00.123000'}",
        LogLevel::DEBUG));
}

TEST(AlertRecords, MaximumHitsAndTheFiguresOfTheAlert) {
    auto hit = [](std::optional<int> threshold, int max, int current) {
        OmissionCondition c = OmissionCondition::from_row(row("A", "万位", "大小", "大"));
        c.threshold = threshold;
        c.figures.max_omission = max;
        c.figures.current_omission = current;
        return OmissionMonitorServiceTestAccess::_should_record_max_omission_hit(c);
    };
    EXPECT_TRUE(hit(std::nullopt, 12, 12));
    EXPECT_FALSE(hit(std::nullopt, 0, 3));
    EXPECT_FALSE(hit(8, 12, 9));
    EXPECT_TRUE(hit(12, 12, 12));

    MonitorWorld w;
    run(w.service->initialize());
    const ConditionPtr c = run(w.service->add_condition("A", q("万位"), q("大小"), q("大"), std::nullopt));
    w.settle();
    c->figures.max_omission = 12;
    c->figures.current_omission = 12;
    c->figures.last_processed_period = "P12";
    c->latest_period = "P12";
    c->figures.last_draw_number = "1,2,3,4,5";
    test_access(w.service)._send_alert("A", *c);
    // The condition moves on before the records are written: they keep the alert's figures.
    c->figures.current_omission = 13;
    c->latest_period = "P13";
    w.settle();
    const auto alerts = run(w.condition_repository->get_alerts(*c->id));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].omission, 12);
    EXPECT_EQ(alerts[0].threshold, 12);
    EXPECT_EQ(alerts[0].period, "P12");
    EXPECT_EQ(w.scalar("SELECT current_omission FROM omission_hit_records"), 12);
    EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM omission_hit_records WHERE period = 'P12' AND threshold = 12"), 1);
}

// A hit is its draw's: after a start just past Beijing midnight, the hits of
// the last draws of the day before are not today's, in any machine zone.
TEST(AlertRecords, TodaysHitsAreTheHitsOfTodaysDraws) {
    for (const char* zone : {"Asia/Shanghai", "America/New_York", "Pacific/Kiritimati"}) {
        SCOPED_TRACE(zone);
        test::ScopedTimeZone tz(zone);
        app_clock::FakeClock clock(beijing_time::parse("2025-01-06 00:00:30"));
        MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
        AlertSpy spy;
        // 23:49 to 23:59, then the first draw of the new day.
        std::vector<LotteryData> draws;
        for (int seq = 1430; seq <= 1440; ++seq)
            draws.push_back({"TRON1", test::period_of(seq), "1,1,1,1,1",
                             QString("2025-01-05 23:%1:00").arg(seq - 1381, 2, 10, QLatin1Char('0')), std::nullopt,
                             std::nullopt});
        draws.push_back(
            {"TRON1", test::period_of(1, "20250106"), "1,1,1,1,1", "2025-01-06 00:00:00", std::nullopt, std::nullopt});
        w.world.store({draws.begin(), draws.begin() + 8});
        run(w.service->initialize());
        ASSERT_TRUE(run(w.service->add_condition("TRON1", q("万位"), q("大小"), q("大"), std::nullopt)));
        w.settle();
        for (size_t newest = 8; newest < draws.size(); ++newest)
            announce(w, "TRON1",
                     {draws.begin() + static_cast<std::ptrdiff_t>(newest - 2),
                      draws.begin() + static_cast<std::ptrdiff_t>(newest + 1)});

        // The alerts that reached the record, by their draw's Beijing date.
        int hits = 0, today = 0;
        for (const OmissionAlertPayload& a : spy.alerts) {
            if (a.max_omission <= 0 || a.threshold != a.max_omission || a.omission < a.threshold) continue;
            ++hits;
            today += a.open_time.startsWith("2025-01-06") ? 1 : 0;
        }
        ASSERT_EQ(hits, 4);
        ASSERT_EQ(today, 1);
        const ConditionStatistics stats = run(w.service->get_statistics());
        EXPECT_EQ(stats.today_alerts, today);
        EXPECT_EQ(stats.total_alerts, hits);
    }
}

// ------------------------------------------------------------------ alert records and a store that refuses them

// Draws of "1,1,1,1,1" a minute apart: every position small and odd.
std::vector<LotteryData> ones(int count) {
    std::vector<LotteryData> out;
    for (int i = 0; i < count; ++i)
        out.push_back({"TRON1", test::period_of(i + 1), "1,1,1,1,1",
                       QDateTime(QDate(2025, 1, 5), QTime(0, 0)).addSecs(60LL * i).toString("yyyy-MM-dd HH:mm:ss"),
                       std::nullopt, std::nullopt});
    return out;
}

// Ten conditions that miss at every such draw, the maximum omission their
// threshold: each stands at its record at every draw, so every draw raises ten
// alerts, each with its alert row and its hit record.
void add_record_conditions(MonitorWorld& w) {
    for (const char* position : {"万位", "千位", "百位", "十位", "个位"})
        for (const auto& [type, value] : {std::pair{"大小", "大"}, std::pair{"单双", "双"}})
            ASSERT_TRUE(run(w.service->add_condition("TRON1", q(position), q(type), q(value), std::nullopt)));
    w.settle();
}

// Each condition has exactly one alert row and one hit record for each of
// `periods`, with the omission the rule gives over the stored draws up to it.
void expect_records_once(MonitorWorld& w, const QStringList& periods) {
    const std::vector<LotteryData> history = stored_draws(w, "TRON1");
    const PositionConfigs configs = PositionService::PRESET_POSITIONS;
    for (const ConditionPtr& c : w.service->get_conditions_by_game("TRON1")) {
        const std::string what = c->to_string().toStdString();
        std::map<QString, int> want;  // period -> omission
        for (const QString& period : periods) {
            std::vector<LotteryData> upto;
            for (const LotteryData& d : history)
                if (d.period <= period) upto.push_back(d);
            want[period] = reference(*c, upto, configs).current;
        }
        std::map<QString, int> rows;
        for (const OmissionAlertRow& a : run(w.condition_repository->get_alerts(*c->id, std::nullopt, -1))) {
            EXPECT_TRUE(rows.emplace(a.period, a.omission.value_or(-1)).second)
                << what << " twice: " << a.period.toStdString();
        }
        EXPECT_EQ(rows, want) << what << ": alert rows";
        std::map<QString, int> hits;
        const std::vector<Row> hit_rows = run(w.world.db->fetch_all(
            "SELECT period, current_omission FROM omission_hit_records WHERE position = ? AND pattern_type = ? AND "
            "pattern_value = ?",
            PositionalParams{c->position, c->pattern_type, c->pattern_value}));
        for (const Row& r : hit_rows) {
            EXPECT_TRUE(hits.emplace(r["period"].to_qstring(), static_cast<int>(r["current_omission"].to_int())).second)
                << what << " twice: " << r["period"].to_qstring().toStdString();
        }
        EXPECT_EQ(hits, want) << what << ": hit records";
    }
}

// The disk fills once the draw is stored, before it is judged: its alerts'
// records are refused (the alerts still go out).
struct FillDiskAtAlert {
    FillDiskAtAlert(test::FullDiskVfs& disk) {
        connection = QObject::connect(&signalBus(), &SignalBus::lottery_data_updated, [this, &disk] {
            disk.set_full(true);
            QObject::disconnect(connection);
        });
    }
    ~FillDiskAtAlert() { QObject::disconnect(connection); }
    QMetaObject::Connection connection;
};

// Records still waiting and no writer running: the store refused them.
bool refused_and_waiting(MonitorWorld& w, size_t records) {
    return test_access(w.service).alert_records_().size() == records &&
           !test_access(w.service).alert_records_running_();
}

TEST(AlertRecords, RowsAFullDiskRefusedAreWrittenOnceItTakesWritesAgain) {
    test::FullDiskVfs disk;  // before the database: its connections write through it
    MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
    AlertSpy spy;
    test_access(w.service).alert_records_retry_ms_() = 20;
    const std::vector<LotteryData> draws = ones(22);
    w.world.store({draws.begin(), draws.begin() + 20});
    run(w.service->initialize());
    add_record_conditions(w);

    {
        FillDiskAtAlert fill(disk);
        announce(w, "TRON1", {draws.begin() + 17, draws.begin() + 21});
    }
    ASSERT_EQ(spy.alerts.size(), 10u);
    // Refused, and tried again while the disk stays full.
    ASSERT_TRUE(test::spin_until(
        [&] { return w.world.log.count("记录监听命中失败", LogLevel::ERROR) >= 3 && refused_and_waiting(w, 10); }));
    EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM lottery_data WHERE period = '" + draws[20].period.toStdString() + "'"), 1);
    EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM omission_alerts"), 0);
    EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM omission_hit_records"), 0);

    disk.set_full(false);
    ASSERT_TRUE(test::spin_until([&] { return refused_and_waiting(w, 0); }));
    w.settle();
    expect_records_once(w, {draws[20].period});

    // The next draw goes as usual, and nothing is written again.
    announce(w, "TRON1", {draws.begin() + 18, draws.begin() + 22});
    ASSERT_TRUE(test::spin_until([&] { return refused_and_waiting(w, 0); }));
    EXPECT_EQ(spy.alerts.size(), 20u);
    expect_records_once(w, {draws[20].period, draws[21].period});
    expect_exact(w, "TRON1");
}

// Records the store still refuses when the program stops wait in a side file
// beside the database; the next start writes them, once, and removes it.
// The ten records of draw 20 refused by a disk that filled as they went out,
// waiting to be tried again in `retry_ms`.
void refuse_ten_records(MonitorWorld& w, test::FullDiskVfs& disk, const std::vector<LotteryData>& draws,
                        int retry_ms = 20) {
    test_access(w.service).alert_records_retry_ms_() = retry_ms;
    w.world.store({draws.begin(), draws.begin() + 20});
    run(w.service->initialize());
    add_record_conditions(w);
    {
        FillDiskAtAlert fill(disk);
        announce(w, "TRON1", {draws.begin() + 17, draws.begin() + 21});
    }
    ASSERT_TRUE(test::spin_until([&] { return refused_and_waiting(w, 10); }));
}

// Those ten records, then the program stopped: they are in the side file it returns.
QString stop_with_ten_records_refused(MonitorWorld& w, test::FullDiskVfs& disk, const std::vector<LotteryData>& draws) {
    refuse_ten_records(w, disk, draws);
    w.shutdown();
    return w.world.tdb.file() + ".unwritten-alerts.json";
}

TEST(AlertRecords, RowsStillRefusedAtExitAreWrittenOnceAtTheNextStart) {
    test::FullDiskVfs disk;
    MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
    const std::vector<LotteryData> draws = ones(21);
    const QString side = stop_with_ten_records_refused(w, disk, draws);
    ASSERT_TRUE(QFileInfo::exists(side));
    EXPECT_TRUE(w.world.log.contains("遗漏提醒记录有 10 条未能写入", LogLevel::WARNING));
    EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM omission_alerts"), 0);
    EXPECT_EQ(w.scalar("SELECT COUNT(*) FROM omission_hit_records"), 0);
    const QByteArray kept = test::read_file(side);

    disk.set_full(false);
    for (const char* start : {"the next start", "a start that finds the file again"}) {
        SCOPED_TRACE(start);
        w.make_service();
        run(w.service->initialize());
        ASSERT_TRUE(test::spin_until([&] { return refused_and_waiting(w, 0) && !QFileInfo::exists(side); }));
        w.settle();
        EXPECT_TRUE(w.world.log.contains("补写上次退出时未写入的遗漏提醒记录: 10条", LogLevel::INFO));
        expect_records_once(w, {draws[20].period});
        // As a file left behind when its removal failed.
        test::write_file(side, kept);
    }
    QFile::remove(side);
}

// A side file cut short (the disk filled while it was written) is set aside,
// never overwritten, and the records that can still be read are written once.
// The side file of a stop with ten records refused, cut short; returns what it holds now.
QByteArray stop_and_damage_the_side_file(MonitorWorld& w, test::FullDiskVfs& disk, const QString& side) {
    EXPECT_EQ(stop_with_ten_records_refused(w, disk, ones(21)), side);
    const QByteArray whole = test::read_file(side);
    const QByteArray cut = whole.left(whole.size() * 6 / 10);
    test::write_file(side, cut);
    return cut;
}

TEST(AlertRecords, ADamagedSideFileIsSetAsideAndWhatCanBeReadIsWritten) {
    test::FullDiskVfs disk;
    MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
    const QString side = w.world.tdb.file() + ".unwritten-alerts.json";
    const QByteArray cut = stop_and_damage_the_side_file(w, disk, side);

    disk.set_full(false);
    w.make_service();
    run(w.service->initialize());
    ASSERT_TRUE(test::spin_until([&] { return refused_and_waiting(w, 0); }));
    w.settle();
    const QString aside = w.world.tdb.file() + ".unwritten-alerts.damaged.json";
    EXPECT_FALSE(QFileInfo::exists(side));
    EXPECT_EQ(test::read_file(aside), cut) << "set aside as it was";
    EXPECT_TRUE(w.world.log.contains("未写入的遗漏提醒记录文件已损坏", LogLevel::WARNING));
    const std::int64_t rows = w.scalar("SELECT COUNT(*) FROM omission_alerts");
    EXPECT_GT(rows, 0) << "what could be read is written";
    EXPECT_LT(rows, 10);
    EXPECT_EQ(w.scalar("SELECT COUNT(DISTINCT condition_id || '/' || period) FROM omission_alerts"), rows);
    QFile::remove(aside);
}

// Every name a damaged side file could be set aside under, each taken by a
// file of its own; returned for the clean-up.
QStringList take_every_aside_name(const QString& base) {
    QStringList taken{base + ".damaged.json"};
    for (int n = 2; n < 1000; ++n) taken << base + QStringLiteral(".damaged-%1.json").arg(n);
    for (const QString& name : taken) test::write_file(name, "{}");
    return taken;
}

// A damaged side file that cannot be renamed stays where it is, whole, after
// what could be read of it is written.
TEST(AlertRecords, ADamagedSideFileThatCannotBeRenamedIsLeftInPlace) {
    test::FullDiskVfs disk;
    MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
    const QString side = w.world.tdb.file() + ".unwritten-alerts.json";
    const QByteArray cut = stop_and_damage_the_side_file(w, disk, side);
    const QStringList taken = take_every_aside_name(w.world.tdb.file() + ".unwritten-alerts");

    disk.set_full(false);
    w.make_service();
    run(w.service->initialize());
    ASSERT_TRUE(test::spin_until([&] { return refused_and_waiting(w, 0); }));
    w.settle();
    EXPECT_GT(w.scalar("SELECT COUNT(*) FROM omission_alerts"), 0) << "what could be read is written";
    EXPECT_EQ(test::read_file(side), cut) << "left as it was";
    w.shutdown();
    EXPECT_EQ(test::read_file(side), cut) << "left as it was at the stop too";
    for (const QString& name : taken) QFile::remove(name);
    QFile::remove(side);
}

// The notices of the alert records' side files, as the home window shows them.
std::vector<StorageFault> record_notices() {
    std::vector<StorageFault> out;
    for (const StorageFault& f : open_storage_faults())
        if (f.key.startsWith("omission_alert_records")) out.push_back(f);
    return out;
}

// Each test starts and ends with no notice open: the notices are the process's.
struct ForgetNotices {
    ForgetNotices() { forget(); }
    ~ForgetNotices() { forget(); }
    static void forget() {
        for (const StorageFault& f : open_storage_faults()) clear_storage_fault(f.key);
    }
};

// A start that still finds the store refusing keeps the records it took in,
// and the stop after it keeps them again in the same side file: none is lost,
// and the start after that writes each once.
TEST(AlertRecords, RecordsStillRefusedAtTheNextStopStayInTheirSideFile) {
    test::FullDiskVfs disk;
    MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
    const std::vector<LotteryData> draws = ones(21);
    const QString side = stop_with_ten_records_refused(w, disk, draws);
    ASSERT_TRUE(QFileInfo::exists(side));

    w.make_service();
    test_access(w.service).alert_records_retry_ms_() = 20;
    run(w.service->initialize());
    ASSERT_TRUE(test::spin_until(
        [&] { return w.world.log.count("记录监听命中失败", LogLevel::ERROR) >= 2 && refused_and_waiting(w, 10); }));
    w.shutdown();
    ASSERT_TRUE(QFileInfo::exists(side)) << "kept again where it was taken from";

    disk.set_full(false);
    w.make_service();
    run(w.service->initialize());
    ASSERT_TRUE(test::spin_until([&] { return refused_and_waiting(w, 0) && !QFileInfo::exists(side); }));
    w.settle();
    expect_records_once(w, {draws[20].period});
}

// A draw judged again at the next start (its judged mark was refused with its
// alerts' records) while the records the stop kept in the side file are
// being written: its alerts are not sent again, and each record is stored once.
TEST(AlertRecords, ADrawJudgedAgainWhileItsSideFilesRecordsAreWrittenSendsNoneAgain) {
    test::FullDiskVfs disk;
    MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
    AlertSpy spy;
    const std::vector<LotteryData> draws = ones(21);
    refuse_ten_records(w, disk, draws);
    ASSERT_EQ(spy.alerts.size(), 10u);
    w.restart(MonitorWorld::Stop::orderly);
    const QString side = w.world.tdb.file() + ".unwritten-alerts.json";
    ASSERT_TRUE(QFileInfo::exists(side));
    disk.set_full(false);
    const DrawRoad::Plan again = run(w.world.lottery_hub->judging("TRON1"));
    ASSERT_EQ(again.judge.size(), 1u) << "the draw waits for its judgement again";
    EXPECT_EQ(again.judge.front().period, draws[20].period);

    run(w.service->initialize());  // the side file's records written, the draw judged again
    ASSERT_TRUE(test::spin_until([&] { return refused_and_waiting(w, 0) && !QFileInfo::exists(side); }));
    w.settle();
    EXPECT_TRUE(run(w.world.lottery_hub->judging("TRON1")).judge.empty()) << "judged";
    EXPECT_EQ(spy.alerts.size(), 10u) << "none sent again";
    expect_records_once(w, {draws[20].period});
}

// A record whose condition is deleted while the store refuses it is given
// up (its alert rows went with the condition); the others are written.
TEST(AlertRecords, ARecordOfADeletedConditionIsGivenUp) {
    test::FullDiskVfs disk;
    MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
    const std::vector<LotteryData> draws = ones(22);
    // Tried again only with the next alert: the test says when.
    ASSERT_NO_FATAL_FAILURE(refuse_ten_records(w, disk, draws, 3600 * 1000));
    disk.set_full(false);
    const ConditionPtr deleted = w.service->get_conditions_by_game("TRON1").front();
    ASSERT_TRUE(run(w.service->remove_condition(*deleted->id)));

    announce(w, "TRON1", {draws.begin() + 18, draws.begin() + 22});
    ASSERT_TRUE(test::spin_until([&] { return refused_and_waiting(w, 0); }));
    w.settle();
    EXPECT_TRUE(w.world.log.contains("遗漏提醒的条件已删除，不再保存提醒历史", LogLevel::WARNING));
    expect_records_once(w, {draws[20].period, draws[21].period});
}

// A side file that cannot be read at the start (no read permission, kept
// even for root here) may be whole: the user is told once, it stays where it
// is, the stop keeps its new records in the spare folder instead, and the
// next start that can read it writes both files' records once.
TEST(AlertRecords, ASideFileThatCannotBeReadStaysForTheNextStart) {
    ForgetNotices forget;
    test::FullDiskVfs disk;
    test::ScopedWorkdir spare;
    MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
    const std::vector<LotteryData> draws = ones(22);
    const QString side = stop_with_ten_records_refused(w, disk, draws);
    const QByteArray kept = test::read_file(side);
    ASSERT_TRUE(QFile::setPermissions(side, QFileDevice::Permissions{}));

    w.make_service();
    test_access(w.service).alert_records_retry_ms_() = 20;
    test_access(w.service).unwritten_spare_folder_() = spare.path();
    test::with_file_permissions_enforced([&] { run(w.service->initialize()); });
    const std::vector<StorageFault> told = record_notices();
    ASSERT_EQ(told.size(), 1u) << "told once";
    EXPECT_EQ(told.front().title, QStringLiteral("遗漏提醒记录暂存文件无法读取"));
    EXPECT_EQ(told.front().kind, StorageFault::Kind::Warning);
    EXPECT_TRUE(told.front().message.endsWith(side)) << told.front().message.toStdString();
    // The store refuses the next draw's records too: the stop keeps them.
    disk.set_full(false);
    {
        FillDiskAtAlert fill(disk);
        announce(w, "TRON1", {draws.begin() + 18, draws.begin() + 22});
    }
    ASSERT_TRUE(test::spin_until([&] { return refused_and_waiting(w, 10); }));
    test::with_file_permissions_enforced([&] { w.shutdown(); });
    QFile::setPermissions(side, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(test::read_file(side), kept) << "where it was, as it was";
    EXPECT_FALSE(QFileInfo::exists(w.world.tdb.file() + ".unwritten-alerts.damaged.json"));
    const QStringList in_spare = QDir(spare.path()).entryList({"*.unwritten-alerts.json"}, QDir::Files);
    ASSERT_EQ(in_spare.size(), 1) << "the new records went to the spare folder";

    disk.set_full(false);
    ForgetNotices::forget();
    w.make_service();
    test_access(w.service).unwritten_spare_folder_() = spare.path();
    run(w.service->initialize());
    ASSERT_TRUE(test::spin_until([&] { return refused_and_waiting(w, 0) && !QFileInfo::exists(side); }));
    w.settle();
    expect_records_once(w, {draws[20].period, draws[21].period});
    EXPECT_TRUE(QDir(spare.path()).entryList({"*.unwritten-alerts.json"}, QDir::Files).isEmpty());
    EXPECT_TRUE(record_notices().empty()) << "nothing to tell";
}

// A damaged side file is told once on screen, with what became of it:
// renamed, or (every name it could take is taken) left where it is.
TEST(AlertRecords, ADamagedSideFileIsToldOnce) {
    for (const bool renamable : {true, false}) {
        SCOPED_TRACE(renamable ? "set aside" : "left in place");
        ForgetNotices forget;
        test::FullDiskVfs disk;
        MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
        const QString side = w.world.tdb.file() + ".unwritten-alerts.json";
        stop_and_damage_the_side_file(w, disk, side);
        const QString base = w.world.tdb.file() + ".unwritten-alerts";
        const QStringList taken = renamable ? QStringList() : take_every_aside_name(base);
        disk.set_full(false);
        w.make_service();
        run(w.service->initialize());
        ASSERT_TRUE(test::spin_until([&] { return refused_and_waiting(w, 0); }));
        const std::vector<StorageFault> told = record_notices();
        ASSERT_EQ(told.size(), 1u) << "told once";
        EXPECT_EQ(told.front().title, QStringLiteral("遗漏提醒记录暂存文件已损坏"));
        EXPECT_EQ(told.front().kind, StorageFault::Kind::Warning);
        const QString message = told.front().message;
        EXPECT_TRUE(message.startsWith(QStringLiteral("暂存文件无法完整读取（第 "))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("条遗漏提醒记录将补写。"))) << message.toStdString();
        EXPECT_TRUE(message.endsWith(renamable ? QStringLiteral("原文件已改名保留: ") + base + ".damaged.json"
                                               : QStringLiteral("程序不会覆盖它: ") + side))
            << message.toStdString();
        w.shutdown();
        for (const QString& name : taken) QFile::remove(name);
        QFile::remove(side);
        QFile::remove(base + ".damaged.json");
    }
}

// Records the store refuses and no file can hold at the stop (the data folder
// and the spare one both without room: here a file size limit of 0, under
// which not even the reserved room takes a byte). What the stop tells the
// user of them is what the next start does: a draw whose judgement the store
// never took is judged again, its alerts sent again and their records
// written; the records of a draw the store holds as judged are lost.
struct UnkeptRecordsCase {
    const char* name;
    bool judgement_stored;  // the draw's judgement reached the store before the stop
    const char* title;
    const char* says;    // the notice's first words
    const char* logged;  // the error line's first words
};

class UnkeptRecords : public ::testing::TestWithParam<UnkeptRecordsCase> {};

TEST_P(UnkeptRecords, WhatTheStopSaysOfThemIsWhatTheNextStartDoes) {
    const UnkeptRecordsCase& c = GetParam();
    ForgetNotices forget;
    test::FullDiskVfs disk;
    test::ScopedWorkdir spare;
    MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
    AlertSpy spy;
    test_access(w.service).unwritten_spare_folder_() = spare.path();
    const std::vector<LotteryData> draws = ones(22);
    // Tried again only with the next alert: the test says when.
    ASSERT_NO_FATAL_FAILURE(refuse_ten_records(w, disk, draws, 3600 * 1000));
    ASSERT_EQ(spy.alerts.size(), 10u);
    if (c.judgement_stored) {
        disk.set_writes_fit(true);
        ASSERT_TRUE(run(w.service->flush_pending_updates()));
        disk.set_writes_fit(false);
    }
    test::without_room_to_write([&] { w.shutdown(); });
    EXPECT_TRUE(w.world.log.contains(c.logged, LogLevel::ERROR));
    const std::vector<StorageFault> told = record_notices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front().title, QString::fromUtf8(c.title));
    EXPECT_EQ(told.front().kind, StorageFault::Kind::Error) << "told once the program has stopped";
    EXPECT_TRUE(told.front().message.startsWith(QString::fromUtf8(c.says))) << told.front().message.toStdString();

    disk.set_full(false);
    ForgetNotices::forget();
    w.restart(MonitorWorld::Stop::orderly);  // a new draw hub too: the road as the store has it
    test_access(w.service).unwritten_spare_folder_() = spare.path();
    run(w.service->initialize());
    w.settle();
    // The next draw comes after whatever the start judged again.
    announce(w, "TRON1", {draws.begin() + 18, draws.begin() + 22});
    const std::size_t sent = c.judgement_stored ? 20u : 30u;
    ASSERT_TRUE(test::spin_until([&] { return spy.alerts.size() >= sent && refused_and_waiting(w, 0); }));
    w.settle();
    EXPECT_EQ(spy.alerts.size(), sent);
    expect_records_once(
        w, c.judgement_stored ? QStringList{draws[21].period} : QStringList{draws[20].period, draws[21].period});
}

INSTANTIATE_TEST_SUITE_P(
    AlertRecords, UnkeptRecords,
    ::testing::Values(UnkeptRecordsCase{"JudgedAgain", false, "遗漏提醒将再次发出",
                                        "有 10 条遗漏提醒记录未能写入数据库，也无法暂存。下次启动时会重新判断这些开奖，"
                                        "其提醒会再次发出并写入: ",
                                        "遗漏提醒记录有 10 条未能写入，也无法暂存；其开奖尚未记为已判断"},
                      UnkeptRecordsCase{"Lost", true, "遗漏提醒记录未能保存",
                                        "有 10 条遗漏提醒记录未能写入数据库，也无法暂存，已丢失: ",
                                        "遗漏提醒记录有 10 条未能写入，也无法暂存，已丢失"}),
    [](const ::testing::TestParamInfo<UnkeptRecordsCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ pattern snapshots

PositionPatternStats snapshot(int omission, int max_omission, const QString& latest = "202501050050") {
    PatternValueStats big;
    big.omission = omission;
    big.max_omission = max_omission;
    big.avg_omission = 3.0;
    big.appear_count = 7;
    big.last_period = "202501050040";
    big.latest_period = latest;
    big.latest_draw_number = "5,5,5,5,5";
    big.omission_total = 21;
    big.omission_count = 7;
    PositionPatternStats p;
    p[q("大小")].insert_or_assign(q("大"), big);
    p[q("单双")];  // a type without the value 单
    return p;
}

TEST(PatternSnapshot, OnlyWholeHistoryFiguresReplaceTheRunningOnes) {
    MonitorWorld w(/*with_store=*/true, /*subscribe_signals=*/true);
    run(w.service->initialize());
    AlertSpy spy;
    const ConditionPtr big = run(w.service->add_condition("A", q("万位"), q("大小"), q("大"), std::nullopt));
    const ConditionPtr odd = run(w.service->add_condition("A", q("万位"), q("单双"), q("单"), std::nullopt));
    const ConditionPtr other_type = run(w.service->add_condition("A", q("万位"), q("质合"), q("质"), std::nullopt));
    w.settle();
    odd->figures.current_omission = 4;
    other_type->figures.current_omission = 6;
    const OmissionCondition before = *big;

    Q_EMIT signalBus().pattern_data_updated("A", q("万位"), snapshot(9, 8));  // newest 100 draws, say
    EXPECT_EQ(*big, before) << "a window says nothing of the running figures";
    EXPECT_TRUE(spy.alerts.empty());

    Q_EMIT signalBus().pattern_data_updated("A", q("万位"), snapshot(9, 8), true);
    EXPECT_EQ(big->figures.current_omission, 9);
    EXPECT_EQ(big->figures.max_omission, 9);
    EXPECT_EQ(big->figures.appear_count, 7);
    EXPECT_EQ(big->figures.omission_total, 21);
    EXPECT_EQ(big->figures.omission_count, 7);
    EXPECT_EQ(big->figures.last_processed_period, "202501050050");
    EXPECT_EQ(big->figures.last_draw_number, "5,5,5,5,5");
    EXPECT_EQ(odd->figures.current_omission, 0) << "its value is missing from the snapshot";
    EXPECT_EQ(other_type->figures.current_omission, 6) << "its type is missing: untouched";
    EXPECT_EQ(spy.count(q("大")), 1) << "no threshold, current equal to the new maximum";
    EXPECT_EQ(test_access(w.service)._pending_updates().size(), 2u);

    w.service->set_omission_range_key("week");
    Q_EMIT signalBus().pattern_data_updated("A", q("万位"), snapshot(15, 20, "202501050051"), true);
    EXPECT_EQ(big->figures.max_omission, 9) << "a range keeps its maximum";
    EXPECT_EQ(big->figures.current_omission, 15);
    run(w.service->shutdown());
    Q_EMIT signalBus().pattern_data_updated("A", q("万位"), snapshot(1, 1, "202501050052"), true);
    EXPECT_EQ(big->figures.current_omission, 15) << "ignored once shut down";
}

TEST(PatternSnapshot, PositionThresholds) {
    MonitorWorld w(/*with_store=*/false);
    AlertSpy spy;
    w.service->set_threshold(q("千位"), 3);
    test_access(w.service)._on_pattern_updated("A", q("万位"), snapshot(10, 10));
    test_access(w.service)._on_pattern_updated("A", q("万位"), snapshot(9, 10));
    test_access(w.service)._on_pattern_updated("A", q("千位"), snapshot(3, 10));
    test_access(w.service)._on_pattern_updated("A", q("千位"), snapshot(3, 10));
    ASSERT_EQ(spy.alerts.size(), 3u) << "10 by default, 3 for 千位, every snapshot again";
    EXPECT_EQ(spy.alerts[0].threshold, 10);
    EXPECT_EQ(spy.alerts[2].threshold, 3);
    EXPECT_EQ(spy.alerts[2].max_omission, 0);
}

// ------------------------------------------------------------------ the statistics write

TEST(DebouncedFlush, RequestsCloseTogetherMakeOneBatch) {
    MonitorWorld w;
    run(w.service->initialize());
    const ConditionPtr a = run(w.service->add_condition("A", q("万位"), q("大小"), q("大"), 5));
    const ConditionPtr b = run(w.service->add_condition("A", q("万位"), q("大小"), q("小"), 5));
    w.settle();
    test_access(w.service)._flush_delay_seconds() = 0.1;
    test::LogCapture debug(LogLevel::DEBUG);
    w.service->schedule_pending_updates_flush();
    EXPECT_FALSE(test_access(w.service)._flush_scheduled()) << "nothing queued, nothing armed";

    a->figures.current_omission = 3;
    test_access(w.service)._pending_updates().push_back(
        OmissionMonitorServiceTestAccess::_build_condition_statistics_update(*a));
    w.service->schedule_pending_updates_flush();
    test::spin_for(30);
    b->figures.current_omission = 4;
    test_access(w.service)._pending_updates().push_back(
        OmissionMonitorServiceTestAccess::_build_condition_statistics_update(*b));
    w.service->schedule_pending_updates_flush();
    EXPECT_TRUE(test::spin_until([&] {
        return !test_access(w.service)._flush_scheduled() && test_access(w.service)._pending_updates().empty();
    }));
    EXPECT_EQ(debug.count("批量更新遗漏统计: ", LogLevel::DEBUG), 1);
    EXPECT_TRUE(debug.contains("批量更新遗漏统计: 2条"));
    EXPECT_EQ(w.stored_row(*a->id)->figures.current_omission, 3);
    EXPECT_EQ(w.stored_row(*b->id)->figures.current_omission, 4);

    // Fifty records from pattern snapshots are written without waiting for another request.
    for (int i = 0; i < 49; ++i)
        test_access(w.service)._pending_updates().push_back(
            OmissionMonitorServiceTestAccess::_build_condition_statistics_update(*a));
    test_access(w.service)._on_pattern_updated("A", q("百位"), {});
    EXPECT_FALSE(test_access(w.service)._flush_scheduled());
    test_access(w.service)._pending_updates().push_back(
        OmissionMonitorServiceTestAccess::_build_condition_statistics_update(*a));
    test_access(w.service)._on_pattern_updated("A", q("百位"), {});
    EXPECT_TRUE(test_access(w.service)._flush_scheduled());
    EXPECT_TRUE(test::spin_until([&] {
        return test_access(w.service)._pending_updates().empty() && !test_access(w.service)._flush_scheduled();
    }));
}

TEST(DebouncedFlush, AFailedBatchIsQueuedAgainAheadOfNewerRecords) {
    MonitorWorld w;
    run(w.service->initialize());
    const ConditionPtr a = run(w.service->add_condition("A", q("万位"), q("大小"), q("大"), 5));
    w.settle();
    a->figures.current_omission = 3;
    a->figures.last_processed_period = "P3";
    test_access(w.service)._pending_updates().push_back(
        OmissionMonitorServiceTestAccess::_build_condition_statistics_update(*a));
    w.exec("CREATE TRIGGER refuse BEFORE UPDATE ON omission_conditions BEGIN SELECT RAISE(ABORT, 'disk'); END");
    EXPECT_FALSE(run(w.service->flush_pending_updates()));
    ASSERT_EQ(test_access(w.service)._pending_updates().size(), 1u);
    a->figures.current_omission = 4;
    a->figures.last_processed_period = "P4";
    test_access(w.service)._pending_updates().push_back(
        OmissionMonitorServiceTestAccess::_build_condition_statistics_update(*a));
    EXPECT_FALSE(run(w.service->flush_pending_updates()));
    ASSERT_EQ(test_access(w.service)._pending_updates().size(), 2u);
    EXPECT_EQ(test_access(w.service)._pending_updates()[0].figures.current_omission, 3)
        << "the older batch stays ahead";
    w.exec("DROP TRIGGER refuse");
    EXPECT_TRUE(run(w.service->flush_pending_updates()));
    EXPECT_EQ(w.stored_row(*a->id)->figures.current_omission, 4) << "the newest values win";
    EXPECT_EQ(w.stored_row(*a->id)->figures.last_processed_period, "P4");

    // The timer firing after the shut-down began starts nothing.
    test_access(w.service)._pending_updates().push_back(
        OmissionMonitorServiceTestAccess::_build_condition_statistics_update(*a));
    test_access(w.service)._schedule_flush();
    test_access(w.service)._shutting_down() = true;
    test_access(w.service)._start_scheduled_flush();
    EXPECT_FALSE(test_access(w.service)._flush_scheduled());
    test_access(w.service)._shutting_down() = false;
}

// ------------------------------------------------------------------ draws above a gap

// A refresh of the newest draws stored above a hole (the start-up
// synchronisation's save failed on a full disk, say): the monitor applies
// them but judges none while the store knows of the hole. Once the hole is
// fetched the newest draw is judged once, on figures recounted over the whole
// history, as a monitor that always had that history judges it; the hole's
// own draws raise nothing.
TEST(DrawsAboveAGap, AreJudgedOnceTheGapIsFilledAsOnTheWholeHistory) {
    const QString game = QStringLiteral("TRON1");
    fake_http::FakeHttpServer server;
    ASSERT_TRUE(server.listen());
    fake_http::DrawGameSimulator simulator{
        fake_http::DrawGameSimulatorOptions{.games = {game}, .history = 400, .now = [] {
                                                // A fixed day whose newest draw alerts (the draws follow from their
                                                // periods).
                                                return QDateTime(QDate(2026, 3, 2), QTime(10, 30), QTimeZone(8 * 3600));
                                            }}};
    bool refused = false;
    server.route(QStringLiteral("/data"), [&](const fake_http::Request& r) {
        return refused ? fake_http::Response::text("busy", "text/plain", 503) : simulator.answer(r);
    });
    std::vector<LotteryData> history;
    for (const fake_http::SimulatedDraw& d : simulator.history(game, 0, simulator.history_count(game)))
        history.push_back(test::draw_record(game, d));
    ASSERT_GE(history.size(), 300u);
    const size_t hole_from = history.size() - 105, hole_to = history.size() - 5;

    // What a monitor that had every draw before the newest five raises for them.
    std::vector<OmissionAlertPayload> expected;
    {
        MonitorWorld ref{/*with_store=*/true, /*subscribe_signals=*/true};
        AlertSpy spy;
        run(ref.service->initialize());
        run(ref.service->ensure_preset_conditions_for_game(game));
        ref.world.store({history.begin(), history.begin() + static_cast<long>(hole_to)});
        ref.settle();
        announce(ref, game, {history.begin() + static_cast<long>(hole_to), history.end()});
        expected = spy.alerts;
    }
    ASSERT_FALSE(expected.empty()) << "a history that alerts at its newest draw";

    MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
    w.world.lottery_hub =
        std::make_shared<LotteryDataHub>(w.world.lottery_repository, w.world.cache, test::loopback_api(server));
    w.make_service();
    AlertSpy spy;
    run(w.service->initialize());
    run(w.service->ensure_preset_conditions_for_game(game));
    w.world.store({history.begin(), history.begin() + static_cast<long>(hole_from)});
    w.settle();
    // Started again after a pause: the newest five draws were drawn while it runs.
    run(hub_access(*w.world.lottery_hub).running_since(history[hole_to].open_time));
    EXPECT_EQ(run(w.world.lottery_hub->sync_game(game, 5)), 5);
    w.settle();
    EXPECT_TRUE(run(w.world.lottery_hub->has_open_gap(game)));
    EXPECT_TRUE(spy.alerts.empty()) << "nothing judged above the hole";
    EXPECT_TRUE(w.world.log.contains(
        "开奖缺口未补齐，暂不判断提醒: TRON1, 期号: " + history.back().period.toStdString(), LogLevel::WARNING));

    // A fill that fails keeps the draw waiting; one that succeeds judges it.
    refused = true;
    run(w.world.lottery_hub->fill_pending_gap(game));
    w.settle();
    EXPECT_TRUE(spy.alerts.empty());
    refused = false;
    run(w.world.lottery_hub->fill_pending_gap(game, LotteryDataHub::GapFill::Now));
    w.settle();
    EXPECT_FALSE(run(w.world.lottery_hub->has_open_gap(game)));
    expect_exact(w, game);
    const auto key = [](const OmissionAlertPayload& a) {
        return std::tuple(a.position, a.pattern_type, a.pattern_value, a.omission, a.max_omission, a.period);
    };
    std::vector<std::tuple<QString, QString, QString, int, int, QString>> got, want;
    for (const OmissionAlertPayload& a : spy.alerts) got.push_back(key(a));
    for (const OmissionAlertPayload& a : expected) want.push_back(key(a));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    std::set<QString> newest_five;
    for (size_t i = hole_to; i < history.size(); ++i) newest_five.insert(history[i].period);
    for (const OmissionAlertPayload& a : spy.alerts) EXPECT_TRUE(newest_five.contains(a.period));

    // Judged once: nothing more comes of it.
    const size_t judged = spy.alerts.size();
    run(test_access(w.service)._process_lottery_incremental_update(game, {}));
    w.settle();
    EXPECT_EQ(spy.alerts.size(), judged);
}

}  // namespace
