/*
 * Checks how a pattern record is read from a dictionary and written back. Four identifying keys
 * are required; the other fields fall back to defaults when their key is absent, but stay without
 * a value when the key is present and null. Both the ordered dictionary and QVariantMap are
 * accepted as input, and the output has a fixed key order. The two builder functions provide the
 * smallest valid input and a complete row, which the tests then alter.
 */
#include "src/core/records/pattern_models.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

VariantDict identity_only() {
    VariantDict d;
    d.insert_or_assign(q("game_code"), q("TRON1"));
    d.insert_or_assign(q("position"), q("五星"));
    d.insert_or_assign(q("pattern_type"), q("组选"));
    d.insert_or_assign(q("pattern_value"), q("组选60"));
    return d;
}

// The id comes first here and updated_at is included, so this row differs from the written form in
// both order and content. That lets the round-trip test show that the record decides the layout.
VariantDict full_row() {
    VariantDict d;
    d.insert_or_assign(q("id"), qint64(42));
    for (const auto& [k, v] : identity_only()) d.insert_or_assign(k, v);
    d.insert_or_assign(q("omission"), qint64(7));
    d.insert_or_assign(q("max_omission"), qint64(31));
    d.insert_or_assign(q("avg_omission"), 4.25);
    d.insert_or_assign(q("appear_count"), qint64(120));
    d.insert_or_assign(q("last_period"), q("202401010042"));
    d.insert_or_assign(q("updated_at"), q("2024-01-01 10:00:00"));
    return d;
}

TEST(PatternData, IdentityOnlyTakesDefaults) {
    const PatternData r = PatternData::from_dict(identity_only());
    EXPECT_EQ(r.game_code, q("TRON1"));
    EXPECT_EQ(r.position, q("五星"));
    EXPECT_EQ(r.pattern_type, q("组选"));
    EXPECT_EQ(r.pattern_value, q("组选60"));
    // A field without a value would not compare equal to 0, so this also proves that the default
    // is really set.
    EXPECT_EQ(r.omission, 0);
    EXPECT_EQ(r.max_omission, 0);
    EXPECT_EQ(r.avg_omission, 0.0);
    EXPECT_EQ(r.appear_count, 0);
    EXPECT_EQ(r.last_period, QString());
    // The id is the exception among the optional keys: absent means no value, not 0.
    EXPECT_FALSE(r.id.has_value());
}

TEST(PatternData, FullRowKeepsItsValuesAndDropsUpdatedAt) {
    const PatternData r = PatternData::from_dict(full_row());
    EXPECT_EQ(r.id, 42);
    EXPECT_EQ(r.omission, 7);
    EXPECT_EQ(r.max_omission, 31);
    EXPECT_EQ(r.avg_omission, 4.25);
    EXPECT_EQ(r.appear_count, 120);
    EXPECT_EQ(r.last_period, q("202401010042"));

    const VariantDict d = r.to_dict();
    // The id moves from first to last, and updated_at is missing because the record does not carry
    // it.
    const QStringList keys{q("game_code"),    q("position"),     q("pattern_type"), q("pattern_value"), q("omission"),
                           q("max_omission"), q("avg_omission"), q("appear_count"), q("last_period"),   q("id")};
    const auto order = d.keys();
    ASSERT_EQ(QStringList(order.begin(), order.end()), keys);
    const VariantDict row = full_row();
    // Values are compared by key against the input row, so the changed order has no effect here.
    for (const QString& k : keys) EXPECT_EQ(*d.find(k), *row.find(k)) << k.toStdString();
}

TEST(PatternData, NullColumnsStayWithoutValue) {
    VariantDict d = identity_only();
    // An invalid QVariant stands for a database null. The key is present, which is what separates
    // this case from an absent key and its default.
    d.insert_or_assign(q("omission"), QVariant());
    d.insert_or_assign(q("last_period"), QVariant());
    d.insert_or_assign(q("id"), QVariant());
    const PatternData r = PatternData::from_dict(d);
    EXPECT_FALSE(r.omission.has_value());
    EXPECT_FALSE(r.last_period.has_value());
    EXPECT_EQ(r.max_omission, 0);  // absent: default
    const VariantDict out = r.to_dict();
    // Null survives the round trip and is not turned into 0 or an empty string.
    EXPECT_TRUE(out.find(q("omission"))->isNull());
    EXPECT_TRUE(out.find(q("last_period"))->isNull());
    EXPECT_TRUE(out.find(q("id"))->isNull());
}

TEST(PatternData, RecordWithoutIdWritesIdWithoutValue) {
    const VariantDict out = PatternData::from_dict(identity_only()).to_dict();
    // The key is written even when there is no id, so readers can rely on its presence and need to
    // test for null instead.
    ASSERT_TRUE(out.contains(q("id")));
    EXPECT_TRUE(out.find(q("id"))->isNull());
}

TEST(PatternData, MissingIdentifyingKeyFails) {
    for (const char* key : {"game_code", "position", "pattern_type", "pattern_value"}) {
        // Starts from a full row in each pass, so the erased key is the single possible cause of
        // the error.
        VariantDict d = full_row();
        d.erase(q(key));
        try {
            PatternData::from_dict(d);
            // Without this line the test would pass silently if nothing were thrown.
            ADD_FAILURE() << "no error for missing " << key;
        } catch (const std::out_of_range& e) {
            // The message must name the missing key, so a bad row can be diagnosed from the error
            // alone.
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos);
        }
    }
}

TEST(PatternData, FromQVariantMapMatchesOrderedForm) {
    QVariantMap m;
    // QVariantMap sorts its keys, so the original order is lost; equal records show that fields
    // are looked up by name.
    for (const auto& [k, v] : full_row()) m.insert(k, v);
    EXPECT_EQ(PatternData::from_dict(m), PatternData::from_dict(full_row()));
    m.remove(q("pattern_value"));
    EXPECT_THROW(PatternData::from_dict(m), std::out_of_range);
}

}  // namespace
