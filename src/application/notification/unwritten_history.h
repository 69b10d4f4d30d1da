#pragma once

// Notification-history items the history's database could not store when the
// program stopped, kept in a side file until the next start takes them in:
// beside the database when its folder takes the file, else in a spare folder
// (the user's application data folder). A JSON object with the database it
// belongs to, why the items were not stored, and the items.

#include "src/application/notification/notification_history_item.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct UnwrittenHistory {
    QString reason;  // why the database did not take them, as the user reads it
    std::vector<NotificationHistoryItem> items;
};

// Where the side file of the history database `db_path` may be, in the order
// tried: beside it, then in `spare_folder` (empty: the user's application
// data folder) under a name of that database's own.
QStringList unwritten_history_files(const QString& db_path, const QString& spare_folder);

// Writes the first of `files` that takes it (whole or not at all) and returns
// that path; when none does (no folder takes a new file), into the room
// reserved beside one of them that holds nothing or only items of `taken_in`.
// Empty when nothing took it, with `error` saying why. A damaged file found
// at a path is set aside first (set_aside_damaged), never overwritten; a path
// whose damaged file cannot be set aside, or whose file cannot be read, is
// passed over.
QString keep_unwritten_history(const UnwrittenHistory& history, const QString& db_path, const QStringList& files,
                               QString& error, const QStringList& taken_in = {});

// Keeps room for the side file beside the first of `files` that can hold it
// (side_file::reserve); its path, or empty with `error` set.
QString reserve_unwritten_history_room(const QStringList& files, QString& error);

// What one side file holds: every item of a sound file; of a damaged one (cut
// short, overwritten, too big, not such a file) the items that can still be
// read, with `damage` saying what is wrong.
struct KeptHistory {
    UnwrittenHistory history;
    QString damage;  // empty for a sound file
};
// None, with `error` set, for a file that cannot be opened.
std::optional<KeptHistory> read_unwritten_history(const QString& file, QString& error);

// Renames a damaged side file to a name of its own beside it
// ("….unwritten.damaged.json", then "….unwritten.damaged-2.json" …) and
// returns that path; empty, with `error` set, when it cannot be renamed.
QString set_aside_damaged(const QString& file, QString& error);
