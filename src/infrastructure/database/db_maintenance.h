#pragma once

// Upkeep of the database file: a consistent copy into a backup folder, and
// SQLite's own optimisation. Both work through the engine's public surface
// (its file path and its write connection), so they need nothing of its
// internals.

#include "src/infrastructure/async_core/coro.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

class AsyncDB;

struct DatabaseBackupResult {
    QString path;            // the copy written
    std::int64_t bytes = 0;  // its size
};

struct DatabaseOptimizeResult {
    std::int64_t size_before = 0;  // database file and its write-ahead log, in bytes
    std::int64_t size_after = 0;
};

// Where the settings page puts its backups: the folder "backup" beside the store.
QString database_backup_folder(const std::filesystem::path& db_path);
// The newest finished backup of the store in that folder (by the time in its
// name), or none when no backup was made.
std::optional<QString> newest_database_backup(const std::filesystem::path& db_path);

// Copies the database with SQLite's online backup, in one read snapshot (draws
// saved meanwhile are either wholly in the copy or not at all), into
// `folder` (created when missing) as "<name>_backup_<yyyyMMdd_HHmmss>.db",
// stamped with `now`. The copy is a plain rollback-journal file. A failure
// raises and leaves no partial file behind.
async_core::Task<DatabaseBackupResult> backup_database(const AsyncDB& db, QString folder, QDateTime now);

// "PRAGMA optimize", then VACUUM on the write connection, then a checkpoint
// that folds the log back into the file; reports the sizes on disk before and
// after. Failures raise.
async_core::Task<DatabaseOptimizeResult> optimize_database(AsyncDB& db);

// The database file plus its write-ahead log, in bytes (0 for what is missing).
std::int64_t database_size_on_disk(const std::filesystem::path& db_path);
