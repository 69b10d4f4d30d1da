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
// that path; empty when none did, with `error` saying why.
QString keep_unwritten_history(const UnwrittenHistory& history, const QString& db_path, const QStringList& files,
                               QString& error);

// The kept items of one side file; none, with `error` set, for a file that
// cannot be read or is not such a file (it is left as it is).
std::optional<UnwrittenHistory> read_unwritten_history(const QString& file, QString& error);
