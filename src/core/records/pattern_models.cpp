/*
 * Converts a stored pattern row between a key-to-value mapping and PatternData. Both from_dict
 * overloads run the same template, and only the lookup overload it picks depends on the kind of
 * mapping. The identifying keys must be there, while the other fields pass through helpers that
 * keep an absent key apart from a present null. to_dict writes a field without a value as a null
 * QVariant, which those helpers read back as no value rather than as the default.
 */
#include "src/core/records/pattern_models.h"

#include <stdexcept>

namespace {

// Looks a key up in either kind of mapping; nullptr when absent.
const QVariant* lookup(const VariantDict& data, const QString& key) { return data.find(key); }

// The pointer aims at the value inside the mapping, so it holds only while the mapping lives
// unchanged.
const QVariant* lookup(const QVariantMap& data, const QString& key) {
    auto it = data.constFind(key);
    return it == data.constEnd() ? nullptr : &it.value();
}

template <class Map>
QString required_text(const Map& data, const char* key) {
    const QVariant* v = lookup(data, QString::fromLatin1(key));
    if (!v) throw std::out_of_range(std::string("'") + key + "'");
    // Only absence throws: a key present with null passes and gives an empty text.
    return v->toString();
}

// Absent key: the default; present NULL: no value; otherwise the value as stored.
template <class Map>
std::optional<qint64> optional_int(const Map& data, const char* key, std::optional<qint64> fallback) {
    const QVariant* v = lookup(data, QString::fromLatin1(key));
    if (!v) return fallback;
    if (v->isNull()) return std::nullopt;
    // No ok flag is asked for, so a value that does not convert, such as the text "abc", gives 0
    // and not an empty optional.
    return v->toLongLong();
}

template <class Map>
std::optional<double> optional_real(const Map& data, const char* key, std::optional<double> fallback) {
    const QVariant* v = lookup(data, QString::fromLatin1(key));
    if (!v) return fallback;
    if (v->isNull()) return std::nullopt;
    return v->toDouble();
}

template <class Map>
std::optional<QString> optional_text(const Map& data, const char* key, std::optional<QString> fallback) {
    const QVariant* v = lookup(data, QString::fromLatin1(key));
    if (!v) return fallback;
    if (v->isNull()) return std::nullopt;
    return v->toString();
}

template <class Map>
PatternData pattern_data_from(const Map& data) {
    PatternData r;
    r.game_code = required_text(data, "game_code");
    r.position = required_text(data, "position");
    r.pattern_type = required_text(data, "pattern_type");
    r.pattern_value = required_text(data, "pattern_value");
    // These fallbacks repeat the member defaults in PatternData, so both places have to change
    // together.
    r.omission = optional_int(data, "omission", 0);
    r.max_omission = optional_int(data, "max_omission", 0);
    r.avg_omission = optional_real(data, "avg_omission", 0.0);
    r.appear_count = optional_int(data, "appear_count", 0);
    // The fallback is an optional holding an empty text, so an absent key still differs from a
    // null one. For `id` below, both end as no value.
    r.last_period = optional_text(data, "last_period", QString());
    r.id = optional_int(data, "id", std::nullopt);
    return r;
}

template <class T>
QVariant to_variant(const std::optional<T>& v) {
    return v ? QVariant::fromValue(*v) : QVariant();
}

}  // namespace

PatternData PatternData::from_dict(const VariantDict& data) { return pattern_data_from(data); }

PatternData PatternData::from_dict(const QVariantMap& data) { return pattern_data_from(data); }

VariantDict PatternData::to_dict() const {
    VariantDict d;
    // The insertion order becomes the key order of the result.
    d.insert_or_assign(QStringLiteral("game_code"), game_code);
    d.insert_or_assign(QStringLiteral("position"), position);
    d.insert_or_assign(QStringLiteral("pattern_type"), pattern_type);
    d.insert_or_assign(QStringLiteral("pattern_value"), pattern_value);
    d.insert_or_assign(QStringLiteral("omission"), to_variant(omission));
    d.insert_or_assign(QStringLiteral("max_omission"), to_variant(max_omission));
    d.insert_or_assign(QStringLiteral("avg_omission"), to_variant(avg_omission));
    d.insert_or_assign(QStringLiteral("appear_count"), to_variant(appear_count));
    d.insert_or_assign(QStringLiteral("last_period"), to_variant(last_period));
    d.insert_or_assign(QStringLiteral("id"), to_variant(id));
    return d;
}
