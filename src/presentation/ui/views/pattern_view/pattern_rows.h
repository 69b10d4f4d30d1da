#pragma once

// The rows of one pattern analysis: every statistics row of a position made
// into a ranked row with its risk level, and the summary figures of a result.

#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

// In a namespace of its own: the pattern store has a row type of the same name.
namespace pattern_rows {

// One analysis row.
struct PatternRow {
    QString position;
    QString pattern_type;
    QString pattern_value;
    int current_omission = 0;
    double avg_omission = 0.0;
    int max_omission = 0;
    int appear_count = 0;
    QString risk_level;

    bool operator==(const PatternRow&) const = default;
};

// The summary of the rows of one analysis.
struct AnalysisSummary {
    int total_patterns = 0;
    // Rows at "高" or "极高", or whose current omission is above their own average.
    int high_omission_count = 0;
    // The largest current omission (not the largest maximum).
    int max_omission = 0;
    // The mean current omission.
    double avg_omission = 0.0;

    bool operator==(const AnalysisSummary&) const = default;
};

// Source rows are mappings: the pattern analysis service's statistics (with
// `omission`) or rows made from the monitor's conditions (with
// `current_omission`, which wins even when null). A missing, null, zero,
// false or empty number reads as 0; numbers are truncated toward zero. A
// row without `position` takes `fallback_position` (or "-" without one).
// Throws std::invalid_argument for a value that is no number; the rows come
// back ranked: risk rank, then current omission, then maximum, highest first
// (stable).
std::vector<PatternRow> normalize(const std::vector<QVariantMap>& patterns,
                                  const std::optional<QString>& fallback_position);

// "极高" at or past a positive maximum, "高" at 1.6 and "中" at 1.2 times a
// positive average, else "低" (always for an omission of 0 or less).
QString risk_level(int omission, double avg_omission, int max_omission);
// 4 for "极高" down to 1 for "低"; 0 for any other text.
int risk_rank(const QString& risk_level);
// The chart colour of a level; "#94A3B8" (that of "低") for any other text.
QString risk_color(const QString& risk_level);

// None when there are no rows.
std::optional<AnalysisSummary> summary(const std::vector<PatternRow>& rows);

}  // namespace pattern_rows
