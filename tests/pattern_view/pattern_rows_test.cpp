// Analysis rows: normalisation of the two kinds of source rows, risk levels,
// the ranking and the summary figures.

#include "src/presentation/ui/views/pattern_view/pattern_rows.h"

#include <gtest/gtest.h>

namespace {

using namespace pattern_rows;

// A row as the analysis service gives it, with its figure under omission and not current_omission.
// The QVariant parameters let a test pass whole numbers and fractions alike.
QVariantMap service_row(const QString& type, const QString& value, QVariant omission, QVariant avg, QVariant max) {
    return QVariantMap{{"position", "万位"},  {"pattern_type", type}, {"pattern_value", value}, {"omission", omission},
                       {"avg_omission", avg}, {"max_omission", max},  {"appear_count", 4}};
}

TEST(PatternRows, TheWorkedExampleRanksSummarisesAndCountsHighRows) {
    const std::vector<QVariantMap> source = {
        service_row("A", "a", 3, 2.0, 9), service_row("B", "b", 9, 4.0, 9), service_row("C", "c", 7, 4.0, 15),
        service_row("D", "d", 0, 2.0, 8), service_row("E", "e", 4, 0.0, 0), service_row("F", "f", 7, 4.0, 12),
    };
    // Levels come first, then the current omission within a level: E with 4 stands before D with
    // 0, both 低. B is 极高 because 9 has reached its maximum.
    const std::vector<PatternRow> rows = normalize(source, QStringLiteral("万位"));
    QStringList order, levels;
    for (const PatternRow& r : rows) {
        order << r.pattern_type;
        levels << r.risk_level;
    }
    EXPECT_EQ(order, (QStringList{"B", "C", "F", "A", "E", "D"}));
    EXPECT_EQ(levels, (QStringList{"极高", "高", "高", "中", "低", "低"}));
    // The mean is (3 + 9 + 7 + 0 + 4 + 7) / 6 = 5.0. Five rows lie above their own average; only
    // D, 0 against 2.0, does not.
    EXPECT_EQ(summary(rows),
              (AnalysisSummary{.total_patterns = 6, .high_omission_count = 5, .max_omission = 9, .avg_omission = 5.0}));
    // Counts by level, not by average, so it gives B, C and F where the summary counts five.
    const auto recorded =
        std::count_if(rows.begin(), rows.end(), [](const PatternRow& r) { return risk_rank(r.risk_level) >= 3; });
    EXPECT_EQ(recorded, 3) << "the usage record counts only 高 and 极高";
    EXPECT_EQ(rows[0], (PatternRow{"万位", "B", "b", 9, 4.0, 9, 4, "极高"}));
}

TEST(PatternRows, RiskLevelsAtTheirBoundaries) {
    struct Case {
        int omission;
        double avg;
        int max;
        const char* level;
    };
    // With an average of 5.0, 中 starts above 5 and 高 at 8, which is 1.6 times the average.
    // Reaching the maximum gives 极高 even without an average, but a maximum of 0 is ignored, as the
    // last case shows.
    const Case cases[] = {{5, 5.0, 20, "低"},    {6, 5.0, 20, "中"},    {7, 5.0, 20, "中"},    {8, 5.0, 20, "高"},
                          {20, 5.0, 20, "极高"}, {25, 5.0, 20, "极高"}, {10, 0.0, 10, "极高"}, {9, 0.0, 10, "低"},
                          {0, 1.0, 1, "低"},     {-3, 1.0, 1, "低"},    {6, 5.0, 0, "中"}};
    for (const Case& c : cases)
        EXPECT_EQ(risk_level(c.omission, c.avg, c.max), QString::fromUtf8(c.level))
            << c.omission << " " << c.avg << " " << c.max;
    // A level that is not known ranks below the others with 0 and gets the neutral colour.
    EXPECT_EQ(risk_rank("很高"), 0);
    EXPECT_EQ(risk_color("很高"), "#94A3B8");
    EXPECT_EQ(risk_color("极高"), "#B91C1C");
    EXPECT_EQ(risk_color("高"), "#EF4444");
    EXPECT_EQ(risk_color("中"), "#F59E0B");
}

TEST(PatternRows, SourceRowsAreReadByKeyWithTheirDefaults) {
    const std::vector<QVariantMap> source = {
        // The monitor's key wins even when null.
        QVariantMap{{"pattern_type", "x1"}, {"current_omission", QVariant()}, {"omission", 7}},
        QVariantMap{{"pattern_type", "x2"}, {"omission", 7.9}, {"max_omission", 12.0}},
        QVariantMap{{"pattern_type", ""}},
        QVariantMap{{"pattern_type", "x4"}, {"omission", "6"}, {"avg_omission", "2.5"}, {"appear_count", false}},
    };
    // Without a position from the row or the caller, the field becomes a dash. Fractions are cut,
    // so 7.9 reads as 7, and numbers given as text are parsed.
    const std::vector<PatternRow> rows = normalize(source, std::nullopt);
    ASSERT_EQ(rows.size(), 4u);
    // Ranked: x2 (7, 低: no average, below its maximum), x4 (6 ≥ 4.0 = 高), then the zeros.
    EXPECT_EQ(rows[0], (PatternRow{"-", "x4", "-", 6, 2.5, 0, 0, "高"}));
    EXPECT_EQ(rows[1], (PatternRow{"-", "x2", "-", 7, 0.0, 12, 0, "低"}));
    EXPECT_EQ(rows[2].current_omission, 0) << "a null current_omission is 0, whatever omission says";
    EXPECT_EQ(rows[3].pattern_type, "") << "an empty type stays empty";
    // The caller's position fills in for a row that has none.
    EXPECT_EQ(normalize({QVariantMap{}}, QStringLiteral("千位"))[0].position, "千位");
    EXPECT_THROW(normalize({QVariantMap{{"omission", "七"}}}, std::nullopt), std::invalid_argument);
    // Text must be a whole number for an omission: "7.5" throws, although the number 7.9 above is
    // accepted and cut.
    EXPECT_THROW(normalize({QVariantMap{{"omission", "7.5"}}}, std::nullopt), std::invalid_argument);
    EXPECT_TRUE(normalize({}, std::nullopt).empty());
    // No rows give no summary at all, since a mean over nothing does not exist.
    EXPECT_FALSE(summary({}));
}

TEST(PatternRows, EqualRowsKeepTheirOrderAndTheSummaryCountsAboveAverage) {
    // The first two rows are equal in level and figures, so only a stable order keeps first ahead
    // of second.
    const std::vector<PatternRow> rows =
        normalize({service_row("first", "a", 3, 2.6, 9), service_row("second", "b", 3, 2.6, 9),
                   service_row("zero", "c", 1, 0.0, 0), service_row("even", "d", 2, 2.0, 9)},
                  std::nullopt);
    EXPECT_EQ(rows[0].pattern_type, "first");
    EXPECT_EQ(rows[1].pattern_type, "second");
    const auto s = summary(rows);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->high_omission_count, 3) << "3 > 2.6 twice and 1 > 0.0; 2 = 2.0 does not count";
    EXPECT_EQ(s->max_omission, 3);
    // All four rows enter the mean, the one without an average too: 3 + 3 + 1 + 2 = 9.
    EXPECT_DOUBLE_EQ(s->avg_omission, 9.0 / 4);
}

}  // namespace
