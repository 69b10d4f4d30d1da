/*
 * Converts alerts and loosely typed maps into bounded history items, and time stamp texts into
 * integers that sort. Both ways of making an item cut every text through bounded_history_text;
 * only the map route also has to coerce types, through history_text and safe_int. On the time
 * side, parse_timestamp brings each readable text to local time and time_key turns the local
 * fields into microseconds, so stamps with and without an offset compare on one scale. Nothing
 * here throws for malformed values: they become a fallback number, an empty optional or the
 * earliest key. The functions share no state beyond their compiled patterns.
 */
#include "src/application/notification/notification_history_item.h"

#include "src/core/utils/clock.h"
#include "src/core/utils/iso_time.h"
#include "src/core/utils/py_compat.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

// The range is tested before the cast because converting an out-of-range floating value to int is
// undefined: 3000000000 gives 2147483647. NaN would pass both tests, so a caller must filter it
// out first, as safe_int does.
int clamp_to_int(long double v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// An absent key and a null value differ: the first gives an empty text, the second goes through
// history_text and gives "None".
QString text_or_empty(const QVariantMap& source, const char* key, qsizetype max_chars = kMaxHistoryFieldChars) {
    auto it = source.constFind(QString::fromLatin1(key));
    return it == source.constEnd() ? QString() : bounded_history_text(history_text(*it), max_chars);
}

int count_or_zero(const QVariantMap& source, const char* key) {
    auto it = source.constFind(QString::fromLatin1(key));
    return it == source.constEnd() ? 0 : safe_int(*it, 0);
}

// Decides when normalize_history_item stamps the item with the current time: for null, empty text,
// false and zero. A number such as 5 is not missing; it is kept as the text "5", which
// parse_timestamp cannot read, so the item sorts as the earliest.
bool is_missing_timestamp(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return true;
    switch (v.typeId()) {
        case QMetaType::QString:
            return v.toString().isEmpty();
        case QMetaType::Bool:
            return !v.toBool();
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return v.toDouble() == 0.0;
        default:
            return false;
    }
}

}  // namespace

QString history_text(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QStringLiteral("None");
    switch (value.typeId()) {
        case QMetaType::QString:
            return value.toString();
        case QMetaType::Bool:
            return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        case QMetaType::Int:
        case QMetaType::LongLong:
            return QString::number(value.toLongLong());
        // Unsigned values have their own branch because the signed one would turn those above the
        // signed 64-bit maximum negative.
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return QString::number(value.toULongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return QString::fromStdString(py_repr_float(value.toDouble()));
        default:
            return value.toString();
    }
}

int safe_int(const QVariant& value, int fallback) {
    if (!value.isValid() || value.isNull()) return fallback;
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool() ? 1 : 0;
        case QMetaType::Int:
        case QMetaType::LongLong:
            return clamp_to_int(static_cast<long double>(value.toLongLong()));
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return clamp_to_int(static_cast<long double>(value.toULongLong()));
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = value.toDouble();
            // Infinity and NaN have no whole number to cut to and give the fallback. Finite values
            // are cut first and clamped second: -2.9 gives -2, 1e12 gives 2147483647.
            return std::isfinite(d) ? clamp_to_int(std::trunc(static_cast<long double>(d))) : fallback;
        }
        case QMetaType::QString: {
            const QString text = value.toString().trimmed();
            static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
            // The whole text must be digits with at most one sign, so "12.5" and "1e3" give the
            // fallback rather than their leading digits.
            if (!whole.match(text).hasMatch()) return fallback;
            bool ok = false;
            const qlonglong v = text.toLongLong(&ok);
            if (ok) return clamp_to_int(static_cast<long double>(v));
            // The pattern has already proved the text to be a whole number, so a failed conversion
            // can only mean it exceeds 64 bits. It saturates on the side of its sign instead of
            // falling back.
            return text.startsWith(u'-') ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
        }
        default:
            return fallback;
    }
}

std::optional<QDateTime> parse_timestamp(const QString& value) {
    if (value.isEmpty()) return std::nullopt;
    // Groups 1 to 3 are the date, 4 to 7 the hour, minute, second and fraction, and 8 the zone.
    // The optional parts are nested, so a second needs a minute and a minute needs an hour. The
    // pattern checks shape only; ranges are left to QDate, QTime and the offset test below.
    static const QRegularExpression iso(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})"
                       "(?:.([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"
                       "(Z|[+-][0-9]{2}(?::?[0-9]{2}(?::?[0-9]{2}(?:\\.[0-9]{1,6})?)?)?)?)?$"));
    const auto m = iso.match(value);
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid()) return std::nullopt;
    int hour = 0, minute = 0, second = 0, msec = 0;
    if (m.hasCaptured(4)) {
        hour = m.captured(4).toInt();
        if (m.hasCaptured(5)) minute = m.captured(5).toInt();
        if (m.hasCaptured(6)) second = m.captured(6).toInt();
        // Zeros are added on the right because the digits are a decimal fraction: "5" means 500
        // milliseconds, not 5. Digits past the third are dropped here and picked up by
        // timestamp_key.
        if (m.hasCaptured(7)) msec = (m.captured(7) + QStringLiteral("000")).left(3).toInt();
    }
    const QTime time(hour, minute, second, msec);
    if (!time.isValid()) return std::nullopt;
    if (!m.hasCaptured(8)) {
        QDateTime local(date, time, Qt::LocalTime);
        return local.isValid() ? std::optional<QDateTime>(local) : std::nullopt;
    }
    int offset_seconds = 0;
    const QString zone = m.captured(8);
    if (zone != QLatin1String("Z")) {
        // Without sign and colons, "+05:30" and "+0530" both become "0530": 5 hours and 30
        // minutes, or 19800 seconds. Minutes and seconds count only when the text is long enough
        // to hold them, and a fraction of an offset second is ignored.
        QString digits = zone.mid(1);
        digits.remove(u':');
        const int hh = digits.mid(0, 2).toInt();
        const int mm = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
        const int ss = digits.size() >= 6 ? digits.mid(4, 2).toInt() : 0;
        if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
        offset_seconds = (hh * 3600 + mm * 60 + ss) * (zone.startsWith(u'-') ? -1 : 1);
    }
    const QDateTime fixed(date, time, Qt::OffsetFromUTC, offset_seconds);
    if (!fixed.isValid()) return std::nullopt;
    return fixed.toLocalTime();
}

// Wall-clock arithmetic on the local fields, as naive local times compare:
// no time-zone lookup, which costs more than the rest of recording an alert.
std::int64_t time_key(const QDateTime& local_time, int extra_microseconds) {
    constexpr std::int64_t kUnixEpochJulianDay = 2440588;
    const std::int64_t days = local_time.date().toJulianDay() - kUnixEpochJulianDay;
    // Milliseconds are scaled to microseconds before the extra digits are added. For 1970-01-02
    // 00:00:01.500 with 250 extra, (86400000 + 1500) * 1000 + 250 gives 86401500250.
    return (days * 86'400'000 + local_time.time().msecsSinceStartOfDay()) * 1000 + extra_microseconds;
}

QDateTime minus_wall_seconds(const QDateTime& local_time, std::int64_t seconds) {
    // The local fields are relabelled as UTC, which has no clock changes, for the subtraction and
    // relabelled as local afterwards. Taking 86400 seconds from noon therefore gives noon of the
    // previous day even when the clocks changed in between.
    const QDateTime wall = QDateTime(local_time.date(), local_time.time(), Qt::UTC).addSecs(-seconds);
    return QDateTime(wall.date(), wall.time(), Qt::LocalTime);
}

std::int64_t timestamp_key(const QString& value) {
    const auto t = parse_timestamp(value);
    if (!t) return kUnreadableTimeKey;
    // The digits of a fraction beyond milliseconds still order items.
    int extra = 0;
    // The 19 characters are a date and time written with all separators; the next three fraction
    // digits are skipped because parse_timestamp already counted them. For ".1234" the remaining
    // "4" is padded to 400 microseconds. Other layouts and shorter fractions add nothing.
    static const QRegularExpression fraction(QStringLiteral("^.{19}[.,][0-9]{3}([0-9]{1,3})"));
    if (const auto m = fraction.match(value); m.hasMatch())
        extra = (m.captured(1) + QStringLiteral("00")).left(3).toInt();
    return time_key(*t, extra);
}

QString format_history_time(const QDateTime& local_time) { return iso_local_text(local_time); }

QString bounded_history_text(const QString& text, qsizetype max_chars) {
    if (text.size() <= max_chars || max_chars < 1) return text;
    qsizetype keep = max_chars - 1;
    // One place is reserved for the ellipsis. If the cut falls between the halves of a surrogate
    // pair, the first half goes too, and the result is one unit shorter than the limit.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
    return text.left(keep) + QChar(0x2026);
}

NotificationHistoryItem build_history_item(const OmissionAlertPayload& payload, const QString& message) {
    return build_history_item(payload, message, app_clock::now());
}

NotificationHistoryItem build_history_item(const OmissionAlertPayload& payload, const QString& message,
                                           const QDateTime& recorded_at) {
    NotificationHistoryItem item;
    item.game_code = bounded_history_text(payload.game_code, kMaxHistoryFieldChars);
    item.position = bounded_history_text(payload.position, kMaxHistoryFieldChars);
    item.pattern_type = bounded_history_text(payload.pattern_type, kMaxHistoryFieldChars);
    item.pattern_value = bounded_history_text(payload.pattern_value, kMaxHistoryFieldChars);
    item.omission = payload.omission;
    item.threshold = payload.threshold;
    item.max_omission = payload.max_omission;
    item.last_draw_number = bounded_history_text(payload.last_draw_number, kMaxHistoryFieldChars);
    item.message = bounded_history_text(message, kMaxHistoryMessageChars);
    item.timestamp = format_history_time(recorded_at);
    return item;
}

NotificationHistoryItem normalize_history_item(const QVariantMap& source) {
    NotificationHistoryItem item;
    item.game_code = text_or_empty(source, "game_code");
    item.position = text_or_empty(source, "position");
    item.pattern_type = text_or_empty(source, "pattern_type");
    item.pattern_value = text_or_empty(source, "pattern_value");
    item.omission = count_or_zero(source, "omission");
    item.threshold = count_or_zero(source, "threshold");
    item.max_omission = count_or_zero(source, "max_omission");
    item.last_draw_number = text_or_empty(source, "last_draw_number");
    item.message = text_or_empty(source, "message", kMaxHistoryMessageChars);
    const auto ts = source.constFind(QStringLiteral("timestamp"));
    // Only a missing stamp is replaced. Text that is present but unreadable is stored as it came,
    // so the history does not pass it off as recent.
    item.timestamp = (ts == source.constEnd() || is_missing_timestamp(*ts))
                         ? format_history_time(app_clock::now())
                         : bounded_history_text(history_text(*ts), kMaxHistoryFieldChars);
    return item;
}
