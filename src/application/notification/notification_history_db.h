#pragma once

// 通知历史数据库: the notification history's own SQLite file, opened directly
// (not through the application's database engine) with one short-lived
// connection per operation, on whichever thread performs it. Every failure
// reaches the caller.

#include "src/application/notification/notification_history_item.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class SqliteDb;

class NotificationHistoryDb {
public:
    explicit NotificationHistoryDb(QString db_path, int busy_timeout_ms = 10000);

    // The suffix of the path's last component (from its last dot, when that dot
    // is neither its first nor its last character) becomes ".sqlite3", unless
    // it already is ".db", ".sqlite3" or ".sqlite" in any letter case.
    // Throws std::invalid_argument for a path without a last component.
    static QString derive_path(const QString& storage_path);

    const QString& path() const { return path_; }

    // Opens the file read-write (creating it) with the busy time-out, WAL and
    // synchronous NORMAL. Closing never commits.
    std::unique_ptr<SqliteDb> connect() const;
    // Folder (with parents), table and both indexes; existing ones stay.
    void ensure_schema() const;

    // One transaction for the whole batch; nothing of it is stored on failure.
    void insert(const std::vector<NotificationHistoryItem>& items) const;
    // The same; `lock` is held across the COMMIT and `committed()`, so a reader
    // holding it sees the batch either before or after, never half-way.
    void insert(const std::vector<NotificationHistoryItem>& items, std::recursive_mutex& lock,
                const std::function<void()>& committed) const;
    // Stores those of the items the history does not hold yet (a row with the
    // same game, position, pattern, value, message and time stamp), in one
    // transaction; returns how many it stored.
    std::size_t insert_missing(const std::vector<NotificationHistoryItem>& items) const;
    // A page newest first (time stamp text, then id, descending); an empty game
    // code means every game. Negative limit or offset count as 0.
    std::vector<NotificationHistoryItem> query(std::int64_t limit, std::int64_t offset, const QString& game_code) const;
    // Stored rows of the game (every game for an empty code).
    std::int64_t count(const QString& game_code = {}) const;

    void delete_all() const;
    // Rows whose time stamp text sorts before `cutoff`.
    void delete_before(const QString& cutoff) const;
    // Keeps the `keep` newest rows of all games together.
    void keep_latest(std::int64_t keep) const;

private:
    QString path_;
    int busy_timeout_ms_;
};
