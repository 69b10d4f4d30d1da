/*
 * Converts condition and alert records to and from their mapping form, and conditions to and from
 * stored rows, and decides when a condition has reached its threshold. Reading a mapping starts
 * from a default record and overwrites it field by field through the small read helpers, which
 * differ in how they treat a missing key and a null. Writing goes the other way and turns unset
 * optionals into nulls. The rule for the threshold in force sits in one function that the
 * condition's methods and the inline check in the header share.
 */
#include "src/application/omission_monitor/models.h"

namespace {

// An unset optional becomes an invalid QVariant, which isNull() reports as null, so read_optional
// turns it back into an unset field.
QVariant variant(const std::optional<qint64>& v) { return v ? QVariant(*v) : QVariant(); }
QVariant variant(const std::optional<int>& v) { return v ? QVariant(*v) : QVariant(); }
QVariant variant(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }

// Only a missing key throws; a key holding null passes and gives an empty text.
QString required_text(const VariantDict& data, const char* key) {
    const QVariant* v = data.find(QString::fromLatin1(key));
    if (!v) throw MissingKeyError(QString::fromLatin1(key));
    return v->toString();
}

// The value under `key`: nullptr when the key is missing.
const QVariant* present(const VariantDict& data, const char* key) { return data.find(QString::fromLatin1(key)); }

// Missing and null both leave the field untouched, so the caller's record must already hold the
// default. A value that does not convert still overwrites it: toInt() on "abc" gives 0.
template <class T, class Read>
void read_field(const VariantDict& data, const char* key, T& field, Read read) {
    if (const QVariant* v = present(data, key); v && !v->isNull()) field = read(*v);
}

void read_text(const VariantDict& data, const char* key, QString& field) {
    read_field(data, key, field, [](const QVariant& v) { return v.toString(); });
}
void read_int(const VariantDict& data, const char* key, int& field) {
    read_field(data, key, field, [](const QVariant& v) { return v.toInt(); });
}
void read_flag(const VariantDict& data, const char* key, bool& field) {
    read_field(data, key, field, [](const QVariant& v) { return v.toBool(); });
}

// A missing key keeps the default; a present null unsets the field.
template <class T, class Read>
void read_optional(const VariantDict& data, const char* key, std::optional<T>& field, Read read) {
    const QVariant* v = present(data, key);
    if (!v) return;
    // Null and zero differ here: a threshold of 0 is stored as a set 0, while null leaves the
    // condition without a threshold of its own.
    if (v->isNull())
        field.reset();
    else
        field = read(*v);
}

// Keeps an unset threshold apart from one set to 0, which prints as "0".
QString text_or_none(const std::optional<int>& v) { return v ? QString::number(*v) : QStringLiteral("None"); }

}  // namespace

OmissionCondition OmissionCondition::from_dict(const VariantDict& data) {
    OmissionCondition c;
    c.game_code = required_text(data, "game_code");
    c.position = required_text(data, "position");
    c.pattern_type = required_text(data, "pattern_type");
    c.pattern_value = required_text(data, "pattern_value");
    read_optional(data, "threshold", c.threshold, [](const QVariant& v) { return v.toInt(); });
    // An unknown kind does not make the read fail: from_value keeps its text, and to_dict and
    // to_row write it back unchanged.
    read_field(data, "omission_type", c.omission_type,
               [](const QVariant& v) { return ConditionKind::from_value(v.toString()); });
    read_flag(data, "is_preset", c.is_preset);
    read_text(data, "custom_numbers", c.custom_numbers);
    read_flag(data, "is_active", c.is_active);
    read_int(data, "current_omission", c.figures.current_omission);
    read_int(data, "max_omission", c.figures.max_omission);
    read_field(data, "avg_omission", c.figures.avg_omission, [](const QVariant& v) { return v.toDouble(); });
    read_int(data, "appear_count", c.figures.appear_count);
    read_text(data, "last_hit_period", c.figures.last_hit_period);
    read_text(data, "last_draw_number", c.figures.last_draw_number);
    // Has to be read before latest_period, which copies it when its key is missing. A
    // latest_period key that holds null gets no copy and stays empty.
    read_text(data, "last_processed_period", c.figures.last_processed_period);
    // A row has no latest_period: it starts as the processed period.
    if (present(data, "latest_period"))
        read_text(data, "latest_period", c.latest_period);
    else
        c.latest_period = c.figures.last_processed_period;
    read_field(data, "omission_total", c.figures.omission_total, [](const QVariant& v) { return v.toLongLong(); });
    read_int(data, "omission_count", c.figures.omission_count);
    read_optional(data, "id", c.id, [](const QVariant& v) { return v.toLongLong(); });
    read_optional(data, "created_at", c.created_at, [](const QVariant& v) { return v.toString(); });
    read_optional(data, "updated_at", c.updated_at, [](const QVariant& v) { return v.toString(); });
    return c;
}

VariantDict OmissionCondition::to_dict() const {
    VariantDict d;
    d.insert_or_assign("game_code", game_code);
    d.insert_or_assign("position", position);
    d.insert_or_assign("pattern_type", pattern_type);
    d.insert_or_assign("pattern_value", pattern_value);
    // The key is written even when the threshold is unset, with null as its value.
    d.insert_or_assign("threshold", variant(threshold));
    d.insert_or_assign("omission_type", omission_type.value());
    d.insert_or_assign("is_preset", is_preset);
    d.insert_or_assign("custom_numbers", custom_numbers);
    d.insert_or_assign("is_active", is_active);
    d.insert_or_assign("current_omission", figures.current_omission);
    d.insert_or_assign("max_omission", figures.max_omission);
    d.insert_or_assign("avg_omission", figures.avg_omission);
    d.insert_or_assign("appear_count", figures.appear_count);
    d.insert_or_assign("last_hit_period", figures.last_hit_period);
    d.insert_or_assign("last_draw_number", figures.last_draw_number);
    // Written separately from the processed period, so a round trip through from_dict keeps the
    // two apart when they differ.
    d.insert_or_assign("latest_period", latest_period);
    d.insert_or_assign("last_processed_period", figures.last_processed_period);
    d.insert_or_assign("omission_total", figures.omission_total);
    d.insert_or_assign("omission_count", figures.omission_count);
    d.insert_or_assign("id", variant(id));
    d.insert_or_assign("created_at", variant(created_at));
    d.insert_or_assign("updated_at", variant(updated_at));
    return d;
}

// The run-time fields last_processed_seq and latest_open_time have no source in a row and stay
// unset.
OmissionCondition OmissionCondition::from_row(const OmissionConditionRow& row) {
    OmissionCondition c;
    c.game_code = row.game_code;
    c.position = row.position;
    c.pattern_type = row.pattern_type;
    c.pattern_value = row.pattern_value;
    c.threshold = row.threshold;
    c.omission_type = ConditionKind::from_value(row.omission_type);
    c.is_preset = row.is_preset;
    c.custom_numbers = row.custom_numbers;
    c.is_active = row.is_active;
    c.figures = row.figures;
    c.latest_period = row.figures.last_processed_period;
    c.id = row.id;
    c.created_at = row.created_at;
    c.updated_at = row.updated_at;
    return c;
}

// latest_period is not carried over: a condition with latest_period "105" and processed period
// "104" comes back from its row with "104" in both.
OmissionConditionRow OmissionCondition::to_row() const {
    OmissionConditionRow r;
    r.id = id;
    r.game_code = game_code;
    r.position = position;
    r.pattern_type = pattern_type;
    r.pattern_value = pattern_value;
    r.threshold = threshold;
    r.omission_type = omission_type.value();
    r.is_preset = is_preset;
    r.custom_numbers = custom_numbers;
    r.is_active = is_active;
    r.figures = figures;
    r.created_at = created_at;
    r.updated_at = updated_at;
    return r;
}

// Alert de-duplication records are stored under this key. Id, kind, threshold and custom numbers
// are not part of it, so conditions that differ only in those share one record.
QString OmissionCondition::get_unique_key() const {
    return game_code + u'_' + position + u'_' + pattern_type + u'_' + pattern_value;
}

// With a maximum omission of 12, an unset threshold gives 12, a threshold of 5 gives 5, and a
// threshold of 0 gives 0, which reaches_threshold treats as never alerting. Unset with a maximum
// of 0 also gives 0.
int effective_threshold(const std::optional<int>& threshold, int max_omission) {
    if (threshold) return *threshold;
    return max_omission > 0 ? max_omission : 0;
}

int OmissionCondition::get_effective_threshold() const { return effective_threshold(threshold, figures.max_omission); }

// Reaching the threshold is enough: with a threshold of 5, a current omission of 4 does not
// trigger and 5 does. It looks only at the present figures, so it stays true on later misses;
// _send_alert does the de-duplication.
bool OmissionCondition::is_triggered() const {
    return is_active && reaches_threshold(threshold, figures.current_omission, figures.max_omission);
}

// The latest period and the run-time fields live outside figures, so replacing figures alone would
// leave them pointing at draws the cleared statistics no longer cover.
void OmissionCondition::reset_statistics() {
    figures = ConditionFigures{};
    latest_period.clear();
    last_processed_seq.reset();
    latest_open_time.reset();
}

QString OmissionCondition::to_string() const {
    return "OmissionCondition(" + game_code + ", " + position + ", " + pattern_type + "=" + pattern_value +
           ", threshold=" + text_or_none(threshold) + ", omission=" + QString::number(figures.current_omission) + ")";
}

OmissionAlert OmissionAlert::from_dict(const VariantDict& data) {
    OmissionAlert a;
    // Every required key is checked before any is read, so the pointers dereferenced below are not
    // null. The order of this list decides which missing key the error names.
    for (const char* key :
         {"condition_id", "game_code", "position", "pattern_type", "pattern_value", "omission", "threshold", "period"})
        if (!present(data, key)) throw MissingKeyError(QString::fromLatin1(key));
    a.condition_id = present(data, "condition_id")->toLongLong();
    a.game_code = present(data, "game_code")->toString();
    a.position = present(data, "position")->toString();
    a.pattern_type = present(data, "pattern_type")->toString();
    a.pattern_value = present(data, "pattern_value")->toString();
    // A required key may still hold null, which passes the check and reads as 0 here, or as an
    // empty text for the text fields.
    a.omission = present(data, "omission")->toInt();
    a.threshold = present(data, "threshold")->toInt();
    a.period = present(data, "period")->toString();
    read_optional(data, "id", a.id, [](const QVariant& v) { return v.toLongLong(); });
    read_optional(data, "created_at", a.created_at, [](const QVariant& v) { return v.toString(); });
    return a;
}

// An alert without an id or creation time still writes both keys, as nulls, and from_dict reads
// them back as unset.
VariantDict OmissionAlert::to_dict() const {
    VariantDict d;
    d.insert_or_assign("condition_id", condition_id);
    d.insert_or_assign("game_code", game_code);
    d.insert_or_assign("position", position);
    d.insert_or_assign("pattern_type", pattern_type);
    d.insert_or_assign("pattern_value", pattern_value);
    d.insert_or_assign("omission", omission);
    d.insert_or_assign("threshold", threshold);
    d.insert_or_assign("period", period);
    d.insert_or_assign("id", variant(id));
    d.insert_or_assign("created_at", variant(created_at));
    return d;
}
