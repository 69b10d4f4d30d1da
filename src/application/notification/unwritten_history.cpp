/*
 * Turns history items the database did not take into one JSON document and back, leaving the
 * choice of path, the writing and the finding of damage to side_file. The list from
 * unwritten_history_files serves both for reserving room and for keeping the items later; reading
 * takes one path at a time. No state is held between calls.
 */
#include "src/application/notification/unwritten_history.h"

#include "src/core/utils/side_file.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// These names are the file's format: reading hands them unchanged to normalize_history_item, so
// renaming one affects files already on disk.
QJsonObject to_json(const NotificationHistoryItem& item) {
    return QJsonObject{{QStringLiteral("game_code"), item.game_code},
                       {QStringLiteral("position"), item.position},
                       {QStringLiteral("pattern_type"), item.pattern_type},
                       {QStringLiteral("pattern_value"), item.pattern_value},
                       {QStringLiteral("omission"), item.omission},
                       {QStringLiteral("threshold"), item.threshold},
                       {QStringLiteral("max_omission"), item.max_omission},
                       {QStringLiteral("last_draw_number"), item.last_draw_number},
                       {QStringLiteral("message"), item.message},
                       {QStringLiteral("timestamp"), item.timestamp}};
}

// Must equal the literal key keep_unwritten_history puts the array under, since side_file is told
// to look for the entries there.
const QString kListKey = QStringLiteral("items");
const QString kKind = QStringLiteral("未写入通知历史文件");

}  // namespace

QStringList unwritten_history_files(const QString& db_path, const QString& spare_folder) {
    return side_file::files_for(db_path, QStringLiteral(".unwritten.json"), spare_folder);
}

QString keep_unwritten_history(const UnwrittenHistory& history, const QString& db_path, const QStringList& files,
                               QString& error, const QStringList& taken_in) {
    QJsonArray items;
    for (const NotificationHistoryItem& item : history.items) items.append(to_json(item));
    const QJsonDocument doc(QJsonObject{{QStringLiteral("history"), QFileInfo(db_path).absoluteFilePath()},
                                        {QStringLiteral("reason"), history.reason},
                                        {QStringLiteral("items"), items}});
    return side_file::keep(doc, files, taken_in, kListKey, kKind, error);
}

QString reserve_unwritten_history_room(const QStringList& files, QString& error) {
    // Pass the same `files` as for keeping, so the room lies beside a path that is tried then.
    return side_file::reserve(side_file::reservations_for(files), side_file::kReservedBytes, error);
}

std::optional<KeptHistory> read_unwritten_history(const QString& path, QString& error) {
    const std::optional<side_file::Contents> contents = side_file::read(path, kListKey, kKind, error);
    if (!contents) return std::nullopt;
    KeptHistory out;
    out.damage = contents->damage;
    // A reason that is missing or not a string comes back empty and does not stop the items from
    // being read.
    out.history.reason = contents->whole.value(u"reason").toString();
    for (const QJsonObject& item : contents->entries)
        out.history.items.push_back(normalize_history_item(item.toVariantMap()));
    return out;
}

QString set_aside_damaged(const QString& path, QString& error) { return side_file::set_aside_damaged(path, error); }
