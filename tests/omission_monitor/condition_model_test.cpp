// The condition and alert records, the condition kinds and the built-in preset table.

#include "src/application/omission_monitor/enums.h"
#include "src/application/omission_monitor/models.h"
#include "src/application/omission_monitor/preset_manager.h"
#include "tests/omission_monitor/omission_fixture.h"

#include <gtest/gtest.h>

using otest::q;

namespace {

// Holds the four identity keys and nothing else, so whatever more a test reads back comes from a
// default in from_dict or from a key that the test adds itself.
VariantDict identity(const char* value = "大") {
    VariantDict d;
    d.insert_or_assign("game_code", "Ethereum1");
    d.insert_or_assign("position", q("万位"));
    d.insert_or_assign("pattern_type", q("大小"));
    d.insert_or_assign("pattern_value", q(value));
    return d;
}

TEST(ConditionModel, AMappingWithOnlyTheIdentityTakesEveryDefault) {
    const OmissionCondition c = OmissionCondition::from_dict(identity());
    // No threshold of its own is a state apart from a threshold of 0: get_effective_threshold
    // falls back to max_omission only for the unset one.
    EXPECT_EQ(c.threshold, std::nullopt);
    EXPECT_EQ(c.omission_type, OmissionType::PRESET);
    EXPECT_FALSE(c.is_preset);
    EXPECT_TRUE(c.is_active);
    EXPECT_EQ(c.figures.current_omission + c.figures.max_omission + c.figures.appear_count + c.figures.omission_count,
              0);
    EXPECT_EQ(c.figures.omission_total, 0);
    EXPECT_EQ(c.figures.avg_omission, 0.0);
    EXPECT_TRUE(c.custom_numbers.isEmpty() && c.figures.last_hit_period.isEmpty() &&
                c.figures.last_draw_number.isEmpty() && c.latest_period.isEmpty() &&
                c.figures.last_processed_period.isEmpty());
    EXPECT_EQ(c.id, std::nullopt);
    EXPECT_EQ(c.created_at, std::nullopt);
    EXPECT_EQ(c.updated_at, std::nullopt);
    // The key joins the four identity values with underscores; threshold, kind and figures take no
    // part in it, so changing them keeps the key.
    EXPECT_EQ(c.get_unique_key(), q("Ethereum1_万位_大小_大"));
    EXPECT_EQ(c.to_string(), q("OmissionCondition(Ethereum1, 万位, 大小=大, threshold=None, omission=0)"));
}

TEST(ConditionModel, TheLatestPeriodFallsBackToTheProcessedOne) {
    VariantDict d = identity();
    d.insert_or_assign("last_processed_period", "202501050059");
    EXPECT_EQ(OmissionCondition::from_dict(d).latest_period, "202501050059");
    // The fallback hangs on the key being absent, not on the text being empty, so an explicit
    // empty period is not replaced by 202501050059.
    d.insert_or_assign("latest_period", "");
    EXPECT_EQ(OmissionCondition::from_dict(d).latest_period, "") << "a present empty text is taken as it is";

    // The table has no latest_period column, so a condition read from a row takes its latest
    // period from last_processed_period.
    OmissionConditionRow r = otest::row("TRON1", "后三", "组六", "组六");
    r.figures.last_processed_period = "202501050100";
    EXPECT_EQ(OmissionCondition::from_row(r).latest_period, "202501050100");
}

TEST(ConditionModel, MissingIdentityKeysAndNulls) {
    VariantDict d = identity();
    d.erase("pattern_value");
    // The error is caught by hand because the key it names is checked as well, which EXPECT_THROW
    // would not do.
    try {
        OmissionCondition::from_dict(d);
        FAIL() << "expected a missing-key error";
    } catch (const MissingKeyError& e) {
        EXPECT_EQ(e.key(), "pattern_value");
    }
    d = identity();
    // A present key with a null value reads like an absent one. Optional members come back from
    // to_dict in this form, so both spellings have to mean unset.
    d.insert_or_assign("threshold", QVariant());
    d.insert_or_assign("id", QVariant());
    d.insert_or_assign("max_omission", 12);
    const OmissionCondition c = OmissionCondition::from_dict(d);
    EXPECT_EQ(c.threshold, std::nullopt);
    EXPECT_EQ(c.id, std::nullopt);
    EXPECT_EQ(c.get_effective_threshold(), 12);
    d.insert_or_assign("is_active", 0);
    EXPECT_FALSE(OmissionCondition::from_dict(d).is_active) << "flags stored as 0 and 1 read as flags";
}

TEST(ConditionModel, EffectiveThresholdAndTrigger) {
    // One row of the rule: a set threshold is used as it stands, even 0 or negative, and an unset
    // one takes max_omission, raised to 0 if that is negative. The condition triggers when it is
    // active, the effective threshold is above 0 and the current omission has reached it.
    struct Case {
        std::optional<int> threshold;
        int max_omission;
        int current;
        bool active;
        int effective;
        bool triggered;
    };
    // Reaching the threshold is enough: with 12 unset-by-default from max_omission, 11 stays quiet
    // and 12 triggers. In {-2, 30, 40} the -2 is kept and not swapped for 30, and 40 is well above
    // it, yet nothing triggers because a threshold of 0 or less switches the condition off.
    const Case cases[] = {
        {std::nullopt, 12, 11, true, 12, false},
        {std::nullopt, 12, 12, true, 12, true},
        {std::nullopt, 12, 13, true, 12, true},
        {std::nullopt, 12, 13, false, 12, false},
        {std::nullopt, 0, 5, true, 0, false},
        {std::nullopt, -3, 5, true, 0, false},
        {0, 30, 40, true, 0, false},
        {-2, 30, 40, true, -2, false},
        {5, 2, 5, true, 5, true},
        {5, 2, 4, true, 5, false},
    };
    for (const Case& k : cases) {
        OmissionCondition c = OmissionCondition::from_dict(identity());
        c.threshold = k.threshold;
        c.figures.max_omission = k.max_omission;
        c.figures.current_omission = k.current;
        c.is_active = k.active;
        // The cases carry no names, so the printed condition tells which one failed.
        EXPECT_EQ(c.get_effective_threshold(), k.effective) << c.to_string().toStdString();
        EXPECT_EQ(c.is_triggered(), k.triggered) << c.to_string().toStdString();
    }
}

TEST(ConditionModel, KindsAndDeletability) {
    EXPECT_EQ(get_display_name(omission_type_from_value("golden")), q("黄金分割"));
    EXPECT_EQ(get_display_name(omission_type_from_value("history")), q("历史验证"));
    EXPECT_EQ(get_display_name(OmissionType::PRESET), q("内置遗漏"));
    // Parsing is exact about letter case and throws on text that is no kind. Conditions read from
    // a mapping or a row do not go through this refusal; they keep such text as stored.
    EXPECT_THROW(omission_type_from_value("Golden"), std::invalid_argument);
    EXPECT_THROW(omission_type_from_value(""), std::invalid_argument);
    // This free function judges the kind alone, while the member function of the same name further
    // down goes by the is_preset flag.
    EXPECT_FALSE(is_deletable(OmissionType::PRESET));
    EXPECT_TRUE(is_deletable(OmissionType::HISTORY_VERIFY));
    EXPECT_TRUE(is_deletable(OmissionType::GOLDEN_SPLIT));

    OmissionCondition c = OmissionCondition::from_dict(identity());
    // Kind and flag are set against each other in both directions, so a member function that
    // looked at the kind would fail both checks.
    c.omission_type = OmissionType::HISTORY_VERIFY;
    c.is_preset = true;
    EXPECT_FALSE(c.is_deletable()) << "the flag decides, not the kind";
    c.omission_type = OmissionType::PRESET;
    c.is_preset = false;
    EXPECT_TRUE(c.is_deletable());
}

TEST(ConditionModel, TheMappingFormRoundTrips) {
    OmissionCondition c = OmissionCondition::from_dict(identity());
    // The values set from here on differ from the defaults, so a field lost in to_dict or
    // from_dict breaks the equality at the end. is_preset, is_active and updated_at stay at their
    // defaults.
    c.threshold = 7;
    c.omission_type = OmissionType::GOLDEN_SPLIT;
    c.custom_numbers = "[[1, 2], [3]]";
    c.figures.current_omission = 4;
    c.figures.max_omission = 9;
    c.figures.avg_omission = 2.5;
    c.figures.appear_count = 3;
    c.figures.last_hit_period = "202501050001";
    c.figures.last_draw_number = "4,0,5,5,2";
    // Differs from the processed period below on purpose of the check: were latest_period dropped
    // on the way, the fallback would yield 202501050008 and the records would no longer be equal.
    c.latest_period = "202501050009";
    c.figures.last_processed_period = "202501050008";
    c.figures.omission_total = 10;
    c.figures.omission_count = 4;
    c.id = 77;
    c.created_at = "2025-01-05 00:00:00";
    const VariantDict d = c.to_dict();
    // Compared as a sequence, so the order of the keys counts as well as their presence.
    const std::vector<QString> keys = {"game_code",
                                       "position",
                                       "pattern_type",
                                       "pattern_value",
                                       "threshold",
                                       "omission_type",
                                       "is_preset",
                                       "custom_numbers",
                                       "is_active",
                                       "current_omission",
                                       "max_omission",
                                       "avg_omission",
                                       "appear_count",
                                       "last_hit_period",
                                       "last_draw_number",
                                       "latest_period",
                                       "last_processed_period",
                                       "omission_total",
                                       "omission_count",
                                       "id",
                                       "created_at",
                                       "updated_at"};
    EXPECT_EQ(d.keys(), keys);
    // An unset optional is written as a null under its key instead of being left out, which keeps
    // the mapping at the same 22 keys for every condition.
    EXPECT_TRUE(d.find("updated_at")->isNull());
    EXPECT_EQ(OmissionCondition::from_dict(d), c);
    // The row form is checked on the processed period, since from_row derives latest_period from
    // it and 202501050009 has no column to travel in.
    EXPECT_EQ(OmissionCondition::from_row(c.to_row()).figures.last_processed_period, c.figures.last_processed_period);
}

TEST(ConditionModel, KindsTravelAsTheirTextAndAnUnknownKindAsStored) {
    struct Case {
        const char* name;
        QString text;
        std::optional<OmissionType> known;
    };
    // An absent kind means PRESET, but an empty text that is present stays empty and belongs to no
    // kind. Whatever the text is, it must leave through to_dict and to_row unchanged, so that
    // saving a condition never rewrites a kind this program does not know.
    const Case cases[] = {
        {"a member's text", "golden", OmissionType::GOLDEN_SPLIT},
        {"another letter case is no member", "Golden", std::nullopt},
        {"an empty text", "", std::nullopt},
        {"a kind of another program", "custom", std::nullopt},
    };
    for (const Case& k : cases) {
        VariantDict d = identity();
        d.insert_or_assign("omission_type", k.text);
        const OmissionCondition c = OmissionCondition::from_dict(d);
        // An unknown kind gives nullopt here rather than an exception, so callers have to handle a
        // condition without a known kind.
        EXPECT_EQ(c.omission_type.type(), k.known) << k.name;
        EXPECT_EQ(c.to_dict().find("omission_type")->toString(), k.text) << k.name;
        EXPECT_EQ(c.to_row().omission_type, k.text) << k.name;
        EXPECT_EQ(OmissionCondition::from_row(c.to_row()).omission_type, c.omission_type) << k.name;
    }
}

TEST(ConditionModel, AlertRecord) {
    // The number 1 serves for the text fields too, because only the presence of the keys matters
    // for the missing-key check; period is the one left out.
    VariantDict d;
    for (const char* key :
         {"condition_id", "game_code", "position", "pattern_type", "pattern_value", "omission", "threshold"})
        d.insert_or_assign(key, 1);
    try {
        OmissionAlert::from_dict(d);
        FAIL() << "expected a missing-key error";
    } catch (const MissingKeyError& e) {
        EXPECT_EQ(e.key(), "period");
    }
    d.insert_or_assign("period", "202501050001");
    const OmissionAlert a = OmissionAlert::from_dict(d);
    EXPECT_EQ(a.id, std::nullopt);
    // Ten entries come out although eight went in: members that are unset are written as well.
    EXPECT_EQ(a.to_dict().size(), 10u);
    EXPECT_EQ(OmissionAlert::from_dict(a.to_dict()), a);
}

// ------------------------------------------------------------------ presets

TEST(PresetTable, OneHundredThirtyTwoPresetsPerGameInOrder) {
    // The order is part of the contract, and the counts per position below are listed in the same
    // order.
    const QStringList positions = PresetConditionManager::get_all_positions();
    EXPECT_EQ(positions, (QStringList{q("万位"), q("千位"), q("百位"), q("十位"), q("个位"), q("前二"), q("后二"),
                                      q("前三"), q("中三"), q("后三"), q("前四"), q("后四"), q("五星")}));
    size_t total = 0;
    std::vector<size_t> per_position;
    for (const QString& p : positions) {
        per_position.push_back(PresetConditionManager::generate_preset_conditions("TRON1", p).size());
        total += per_position.back();
    }
    EXPECT_EQ(total, 132u);
    // Five single positions with 10 each, two pairs with 12, three triples with 8, two fours with
    // 4 and the five-star position with 26: 50 + 24 + 24 + 8 + 26 = 132.
    EXPECT_EQ(per_position, (std::vector<size_t>{10, 10, 10, 10, 10, 12, 12, 8, 8, 8, 4, 4, 26}));

    const auto wan = PresetConditionManager::generate_preset_conditions("TRON1", q("万位"));
    EXPECT_EQ(wan.front().pattern_type + "=" + wan.front().pattern_value, q("大小=大"));
    EXPECT_EQ(wan.back().pattern_type + "=" + wan.back().pattern_value, q("012路=2路"));
    for (const auto& d : wan) {
        EXPECT_EQ(d.threshold, std::nullopt);
        EXPECT_EQ(d.omission_type, OmissionType::PRESET);
        EXPECT_TRUE(d.is_preset);
        EXPECT_TRUE(d.custom_numbers.isEmpty());
    }
    // Collects each pattern type at its first appearance, so the comparison covers the order of
    // the groups and not just their names.
    QStringList two_star_types;
    for (const auto& d : PresetConditionManager::generate_preset_conditions("TRON1", q("前二")))
        if (!two_star_types.contains(d.pattern_type)) two_star_types << d.pattern_type;
    EXPECT_EQ(two_star_types, (QStringList{q("大小组合"), q("单双组合"), q("对子"), q("组选")}));

    const auto five = PresetConditionManager::generate_preset_conditions("TRON1", q("五星"));
    // The checks at 5, 6 and 25 pin where the first group ends, where the next starts and that the
    // last of the 26 entries closes the table.
    EXPECT_EQ(five[5].pattern_value, q("组选5"));
    EXPECT_EQ(five[6].pattern_type + "=" + five[6].pattern_value, q("一帆风顺=0"));
    EXPECT_EQ(five[25].pattern_type + "=" + five[25].pattern_value, q("好事成双=9"));
    // A preset definition writes only the first eight keys of a condition's mapping, in the same
    // order; activity, figures and id are not among them and take their defaults in from_dict.
    EXPECT_EQ(five.front().to_dict().keys(),
              (std::vector<QString>{"game_code", "position", "pattern_type", "pattern_value", "threshold",
                                    "omission_type", "is_preset", "custom_numbers"}));
}

TEST(PresetTable, StarsThresholdsAndOtherNames) {
    // An empty position counts as one star, and so does a name outside the list, as the 10 presets
    // for 万千 show.
    EXPECT_EQ(PresetConditionManager::get_star_by_position(""), 1);
    EXPECT_EQ(PresetConditionManager::get_star_by_position(q("中三")), 3);
    // A star count just below or above the range yields an empty list, not an error, so a caller
    // must not take the front element unchecked.
    EXPECT_TRUE(PresetConditionManager::get_presets_by_star(0).empty());
    EXPECT_TRUE(PresetConditionManager::get_presets_by_star(6).empty());
    const auto custom = PresetConditionManager::generate_preset_conditions("TRON1", q("万千"));
    EXPECT_EQ(custom.size(), 10u) << "a custom position takes the one-star presets";
    EXPECT_EQ(custom.front().position, q("万千"));
    // The optional third argument is stamped on every preset generated; when it is left out the
    // thresholds stay unset, as in the test above.
    for (const auto& d : PresetConditionManager::generate_preset_conditions("TRON1", q("后二"), 5))
        EXPECT_EQ(d.threshold, 5);
}

}  // namespace
