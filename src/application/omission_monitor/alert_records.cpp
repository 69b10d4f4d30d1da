/*
 * Carries alert records over a program stop by flattening each record and its condition snapshot
 * into one JSON object and rebuilding both on reading. File handling goes to side_file; the field
 * names and the choice of entries worth returning are settled here. Reading does not mirror
 * writing exactly: each record returns marked as retried, and entries with nothing left to write
 * are dropped.
 */
#include "src/application/omission_monitor/alert_records.h"

#include "src/core/utils/side_file.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kListKey = QStringLiteral("records");
const QString kKind = QStringLiteral("未写入遗漏提醒记录文件");
// Differs from the notification history's suffix, so the two side files stay apart even for the
// same database path.
const QString kSuffix = QStringLiteral(".unwritten-alerts.json");

// Record and snapshot each have a game code, so the snapshot's gets its own key in the flat
// object. `retried` is not written, as from_json sets it regardless.
QJsonObject to_json(const AlertRecord& r) {
    const AlertSnapshot& c = r.snapshot;
    return QJsonObject{
        {QStringLiteral("game_code"), r.game_code},
        {QStringLiteral("threshold"), r.threshold},
        {QStringLiteral("max_hit"), r.max_hit},
        {QStringLiteral("history"), r.history},
        {QStringLiteral("condition_id"), c.condition_id ? QJsonValue(*c.condition_id) : QJsonValue()},
        {QStringLiteral("condition_game_code"), c.game_code},
        {QStringLiteral("position"), c.position},
        {QStringLiteral("pattern_type"), c.pattern_type},
        {QStringLiteral("pattern_value"), c.pattern_value},
        {QStringLiteral("current_omission"), c.current_omission},
        {QStringLiteral("effective_threshold"), c.effective_threshold},
        {QStringLiteral("latest_period"), c.latest_period},
        {QStringLiteral("last_processed_period"), c.last_processed_period},
        {QStringLiteral("last_hit_period"), c.last_hit_period},
        {QStringLiteral("open_time"), c.open_time},
    };
}

std::optional<AlertRecord> from_json(const QJsonObject& o) {
    // A missing key or a wrong type gives an empty text or 0, not a failure.
    const auto text = [&o](const char* key) { return o.value(QLatin1String(key)).toString(); };
    const auto integer = [&o](const char* key) { return o.value(QLatin1String(key)).toInt(); };
    AlertRecord r;
    r.game_code = text("game_code");
    r.threshold = integer("threshold");
    r.max_hit = o.value(u"max_hit").toBool();
    r.history = o.value(u"history").toBool();
    r.retried = true;
    AlertSnapshot& c = r.snapshot;
    // An absent id was written as null, which is not a number, so it stays absent instead of
    // becoming id 0.
    if (const QJsonValue id = o.value(u"condition_id"); id.isDouble()) c.condition_id = id.toInteger();
    c.game_code = text("condition_game_code");
    c.position = text("position");
    c.pattern_type = text("pattern_type");
    c.pattern_value = text("pattern_value");
    c.current_omission = integer("current_omission");
    c.effective_threshold = integer("effective_threshold");
    c.latest_period = text("latest_period");
    c.last_processed_period = text("last_processed_period");
    c.last_hit_period = text("last_hit_period");
    c.open_time = text("open_time");
    // An alert row needs its condition.
    if (r.history && !c.condition_id) r.history = false;
    // Tested after the step above: with no id, an entry with only `history` set is dropped, while
    // one with `max_hit` too survives as a hit record alone.
    if (!r.max_hit && !r.history) return std::nullopt;
    return r;
}

}  // namespace

QString alert_period(const AlertSnapshot& s) {
    // With an empty latest period, "105" processed and "98" hit, this gives "105"; if all three
    // are empty, so is the result.
    return !s.latest_period.isEmpty()           ? s.latest_period
           : !s.last_processed_period.isEmpty() ? s.last_processed_period
                                                : s.last_hit_period;
}

QStringList unwritten_alert_record_files(const QString& db_path, const QString& spare_folder) {
    return side_file::files_for(db_path, kSuffix, spare_folder);
}

QString keep_unwritten_alert_records(const std::vector<AlertRecord>& records, const QString& db_path,
                                     const QStringList& files, QString& error, const QStringList& taken_in) {
    QJsonArray items;
    for (const AlertRecord& r : records) items.append(to_json(r));
    const QJsonDocument doc(QJsonObject{{QStringLiteral("database"), QFileInfo(db_path).absoluteFilePath()},
                                        {QStringLiteral("records"), items}});
    return side_file::keep(doc, files, taken_in, kListKey, kKind, error);
}

std::optional<KeptAlertRecords> read_unwritten_alert_records(const QString& path, QString& error) {
    const std::optional<side_file::Contents> contents = side_file::read(path, kListKey, kKind, error);
    if (!contents) return std::nullopt;
    KeptAlertRecords out;
    out.damage = contents->damage;
    // Entries from_json rejects are skipped without touching `damage`, so a sound file can return
    // fewer records than it lists.
    for (const QJsonObject& entry : contents->entries)
        if (std::optional<AlertRecord> r = from_json(entry)) out.records.push_back(std::move(*r));
    return out;
}
