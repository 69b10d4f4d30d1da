#pragma once

// Plain SQLite for the benchmarks: writing minute draws in bulk (not
// measured), the bare scans the measured work is compared with, and a bare
// statistics write as the floor of any write.

#include "src/infrastructure/database/omission_condition_repository.h"

#include <QDate>
#include <QString>

#include <sqlite3.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench_support {

// The period and draw time of a game's n-th minute draw from `first_day` (1440 a day).
inline QString period_of(long long n, const QDate& first_day) {
    return first_day.addDays(n / 1440).toString(QStringLiteral("yyyyMMdd")) +
           QString::asprintf("%04d", static_cast<int>(n % 1440) + 1);
}
inline QString open_time_of(long long n, const QDate& first_day) {
    const int minute = static_cast<int>(n % 1440);
    return first_day.addDays(n / 1440).toString(QStringLiteral("yyyy-MM-dd")) +
           QString::asprintf(" %02d:%02d:00", minute / 60, minute % 60);
}

class Bare {
public:
    explicit Bare(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        sqlite3_busy_timeout(db_, 10000);
        sqlite3_exec(db_, "PRAGMA cache_size = -20000", nullptr, nullptr, nullptr);
        // The program's connections write with the same durability: a commit
        // is not synced to disk on its own (WAL, synchronous NORMAL).
        sqlite3_exec(db_, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    }
    ~Bare() { sqlite3_close(db_); }
    Bare(const Bare&) = delete;
    Bare& operator=(const Bare&) = delete;

    // Draws first .. first + count - 1 of the game, random digits, in one transaction.
    void insert_draws(const QString& game, long long first, long long count, std::mt19937& rng,
                      const QDate& first_day) {
        exec("BEGIN IMMEDIATE");
        sqlite3_stmt* st =
            prepare("INSERT INTO lottery_data (game_code, period, numbers, open_time) VALUES (?, ?, ?, ?)");
        const QByteArray code = game.toUtf8();
        for (long long n = first; n < first + count; ++n) {
            const QByteArray period = period_of(n, first_day).toUtf8();
            const QByteArray time = open_time_of(n, first_day).toUtf8();
            unsigned d[5];
            for (unsigned& x : d) x = static_cast<unsigned>(rng() % 10);
            char numbers[16];
            std::snprintf(numbers, sizeof numbers, "%u,%u,%u,%u,%u", d[0], d[1], d[2], d[3], d[4]);
            sqlite3_bind_text(st, 1, code.constData(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, period.constData(), static_cast<int>(period.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, numbers, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, time.constData(), static_cast<int>(time.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        exec("COMMIT");
    }

    // The game's draws after `after_period` (all for "") and drawn at or after
    // `start_time` (all for ""), oldest first, at most `limit` (-1: all):
    // period and numbers read from every row. Returns the rows read. A scan
    // repeated only for its time is kept out of the checksum.
    long long scan(const QString& game, const QString& after_period, long long limit,
                   const QString& start_time = QString(), bool in_checksum = true) {
        sqlite3_stmt* st = prepare(
            "SELECT period, numbers FROM lottery_data WHERE game_code = ? AND period > ? AND open_time >= ? "
            "ORDER BY period ASC LIMIT ?");
        const QByteArray code = game.toUtf8(), after = after_period.toUtf8(), start = start_time.toUtf8();
        sqlite3_bind_text(st, 1, code.constData(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, after.constData(), static_cast<int>(after.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, start.constData(), static_cast<int>(start.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 4, limit);
        long long rows = 0;
        unsigned long long checksum = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const int a = sqlite3_column_bytes(st, 0);
            const unsigned char* p = sqlite3_column_text(st, 0);
            const int b = sqlite3_column_bytes(st, 1);
            const unsigned char* q = sqlite3_column_text(st, 1);
            checksum += static_cast<unsigned>(a + b) + (a ? p[a - 1] : 0u) + (b ? q[0] : 0u);
            ++rows;
        }
        sqlite3_finalize(st);
        if (in_checksum) checksum_ += checksum;
        return rows;
    }
    unsigned long long checksum() const { return checksum_; }

    void write_statistics(const std::vector<ConditionStatisticsUpdate>& updates) {
        exec("BEGIN IMMEDIATE");
        sqlite3_stmt* st = prepare(
            "UPDATE omission_conditions SET current_omission = ?, max_omission = ?, avg_omission = ?, "
            "appear_count = ?, last_hit_period = ?, last_draw_number = ?, "
            "last_processed_period = COALESCE(?, last_processed_period), omission_total = COALESCE(?, "
            "omission_total), omission_count = COALESCE(?, omission_count), updated_at = CURRENT_TIMESTAMP "
            "WHERE id = ?");
        for (const ConditionStatisticsUpdate& u : updates) {
            const ConditionFigures& f = u.figures;
            const QByteArray hit = f.last_hit_period.toUtf8(), numbers = f.last_draw_number.toUtf8(),
                             period = f.last_processed_period.toUtf8();
            sqlite3_bind_int(st, 1, f.current_omission);
            sqlite3_bind_int(st, 2, f.max_omission);
            sqlite3_bind_double(st, 3, f.avg_omission);
            sqlite3_bind_int(st, 4, f.appear_count);
            sqlite3_bind_text(st, 5, hit.constData(), static_cast<int>(hit.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 6, numbers.constData(), static_cast<int>(numbers.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 7, period.constData(), static_cast<int>(period.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 8, f.omission_total);
            sqlite3_bind_int(st, 9, f.omission_count);
            sqlite3_bind_int64(st, 10, u.condition_id.value_or(0));
            if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        exec("COMMIT");
    }

    // Copies the log back into the database, so that no write measured next
    // pays for a checkpoint that the writes before it made due.
    void checkpoint() { exec("PRAGMA wal_checkpoint(TRUNCATE)"); }

private:
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
        return st;
    }
    sqlite3* db_ = nullptr;
    unsigned long long checksum_ = 0;
};

}  // namespace bench_support
