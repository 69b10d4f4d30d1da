/*
 * Turns loosely typed statistics maps into ranked rows and sums them up, without touching widgets.
 * normalize() converts each number through to_int() or to_double(), derives the risk level from
 * the converted figures, then sorts by risk_rank(). summary() reads the finished rows, so it
 * relies on the levels normalize() stored. No state is kept between calls.
 */
#include "src/presentation/ui/views/pattern_view/pattern_rows.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pattern_rows {
namespace {

// Decides which values count as zero before any parsing. Blank text such as "  " is not empty, so
// it passes here and fails later in the number parsing; "0" also passes and simply parses to 0.
bool falsy(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return true;
    switch (v.typeId()) {
        case QMetaType::Bool:
            return !v.toBool();
        case QMetaType::QString:
            return v.toString().isEmpty();
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return v.toLongLong() == 0;
        case QMetaType::Double:
        case QMetaType::Float:
            return v.toDouble() == 0.0;
        default:
            return false;
    }
}

[[noreturn]] void not_a_number(const QString& key, const QVariant& v) {
    throw std::invalid_argument(("无法转换 " + key + " 的值: " + v.toString()).toStdString());
}

// Text must be a whole number once trimmed: " 12 " gives 12, but "3.7" throws, while the double
// 3.7 becomes 3.
int to_int(const QString& key, const QVariant& v) {
    if (falsy(v)) return 0;
    switch (v.typeId()) {
        case QMetaType::Bool:
            return v.toBool() ? 1 : 0;
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = v.toDouble();
            // NaN and infinity have no integer value, so they are rejected before the cast.
            if (!std::isfinite(d)) not_a_number(key, v);
            return static_cast<int>(std::trunc(d));
        }
        case QMetaType::QString: {
            bool ok = false;
            const int n = v.toString().trimmed().toInt(&ok);
            if (!ok) not_a_number(key, v);
            return n;
        }
        default: {
            bool ok = false;
            const qlonglong n = v.toLongLong(&ok);
            if (!ok) not_a_number(key, v);
            return static_cast<int>(n);
        }
    }
}

// Text may carry a fraction here, so "3.7" gives 3.7 where to_int() would throw.
double to_double(const QString& key, const QVariant& v) {
    if (falsy(v)) return 0.0;
    bool ok = false;
    const double d = v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
    if (!ok) not_a_number(key, v);
    return d;
}

// Only a missing key is replaced; a null that is present is returned as it is and becomes 0 in the
// conversion.
QVariant value_or_zero(const QVariantMap& row, const QString& key) {
    return row.contains(key) ? row.value(key) : QVariant(0);
}

}  // namespace

// The maximum is tested before the average, so it decides even when both apply. With average 10
// and maximum 30, an omission of 12 to 15 is "中", 16 to 29 "高" and 30 "极高"; with maximum 11, an
// omission of 11 is already "极高". An average or maximum of 0 switches its own test off, which
// leaves "低" when both are 0.
QString risk_level(int omission, double avg_omission, int max_omission) {
    if (omission <= 0) return QStringLiteral("低");
    if (max_omission > 0 && omission >= max_omission) return QStringLiteral("极高");
    if (avg_omission > 0 && omission >= avg_omission * 1.6) return QStringLiteral("高");
    if (avg_omission > 0 && omission >= avg_omission * 1.2) return QStringLiteral("中");
    return QStringLiteral("低");
}

// Gives the level texts an order, since comparing the strings themselves would not follow the
// risk.
int risk_rank(const QString& level) {
    if (level == QStringLiteral("极高")) return 4;
    if (level == QStringLiteral("高")) return 3;
    if (level == QStringLiteral("中")) return 2;
    if (level == QStringLiteral("低")) return 1;
    return 0;
}

QString risk_color(const QString& level) {
    switch (risk_rank(level)) {
        case 4:
            return QStringLiteral("#B91C1C");
        case 3:
            return QStringLiteral("#EF4444");
        case 2:
            return QStringLiteral("#F59E0B");
        default:
            return QStringLiteral("#94A3B8");
    }
}

// One value that cannot be converted throws out of the whole call, so the caller gets either all
// rows or none. Text fields are never checked: a position that is present but empty stays empty,
// and the fallback applies only when the key is missing.
std::vector<PatternRow> normalize(const std::vector<QVariantMap>& patterns,
                                  const std::optional<QString>& fallback_position) {
    std::vector<PatternRow> rows;
    rows.reserve(patterns.size());
    for (const QVariantMap& source : patterns) {
        // Rows of the monitor carry `current_omission`, which holds even when null.
        const QVariant raw_current = source.contains(QStringLiteral("current_omission"))
                                         ? source.value(QStringLiteral("current_omission"))
                                         : value_or_zero(source, QStringLiteral("omission"));
        PatternRow row;
        row.current_omission = to_int(QStringLiteral("current_omission"), raw_current);
        row.avg_omission =
            to_double(QStringLiteral("avg_omission"), value_or_zero(source, QStringLiteral("avg_omission")));
        row.max_omission =
            to_int(QStringLiteral("max_omission"), value_or_zero(source, QStringLiteral("max_omission")));
        row.appear_count =
            to_int(QStringLiteral("appear_count"), value_or_zero(source, QStringLiteral("appear_count")));
        if (source.contains(QStringLiteral("position")))
            row.position = source.value(QStringLiteral("position")).toString();
        else
            row.position =
                fallback_position && !fallback_position->isEmpty() ? *fallback_position : QStringLiteral("-");
        row.pattern_type = source.contains(QStringLiteral("pattern_type"))
                               ? source.value(QStringLiteral("pattern_type")).toString()
                               : QStringLiteral("-");
        row.pattern_value = source.contains(QStringLiteral("pattern_value"))
                                ? source.value(QStringLiteral("pattern_value")).toString()
                                : QStringLiteral("-");
        // Needs the three converted numbers above, so it comes after them.
        row.risk_level = risk_level(row.current_omission, row.avg_omission, row.max_omission);
        rows.push_back(std::move(row));
    }
    // Tuples compare from left to right, so a "高" row with omission 20 stands before a "中" row
    // with omission 50. The comparison must stay strict, as the sort requires; rows with equal
    // keys keep their source order.
    std::stable_sort(rows.begin(), rows.end(), [](const PatternRow& a, const PatternRow& b) {
        const auto key = [](const PatternRow& r) {
            return std::tuple(risk_rank(r.risk_level), r.current_omission, r.max_omission);
        };
        return key(a) > key(b);
    });
    return rows;
}

std::optional<AnalysisSummary> summary(const std::vector<PatternRow>& rows) {
    // Also guards front() and the division by the row count below.
    if (rows.empty()) return std::nullopt;
    AnalysisSummary s;
    s.total_patterns = static_cast<int>(rows.size());
    // Summed in 64 bits, so that many large omissions do not overflow an int.
    qint64 sum = 0;
    // Starts from the first row instead of 0, so the result is right even when every omission is
    // negative.
    s.max_omission = rows.front().current_omission;
    for (const PatternRow& r : rows) {
        // The second test catches rows below the "高" threshold: omission 11 with average 10 is
        // only "低" but still counts. A row meeting both tests counts once.
        if (risk_rank(r.risk_level) >= 3 || r.current_omission > r.avg_omission) ++s.high_omission_count;
        s.max_omission = std::max(s.max_omission, r.current_omission);
        sum += r.current_omission;
    }
    // Omissions of 20, 10 and 3 give 33 / 3 = 11.0.
    s.avg_omission = static_cast<double>(sum) / static_cast<double>(rows.size());
    return s;
}

}  // namespace pattern_rows
