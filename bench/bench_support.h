#pragma once

// What the benchmark programs share: reading the command line, running the
// measured task, timing, the event loop's longest stall, peak memory and
// generated draws.

#include "src/core/logger_manager.h"
#include "src/infrastructure/async_core/coro.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QList>
#include <QTimer>

#include <qcoro/qcorotask.h>  // QCoro::waitFor runs a task to its end here
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// `--name value` pairs. A missing or malformed value, or an unknown name,
// prints the usage and ends the program with status 2.
class ArgReader {
public:
    ArgReader(std::string program, std::string usage, int argc, char** argv)
        : program_(std::move(program)), usage_(std::move(usage)), argc_(argc), argv_(argv) {}

    // Moves to the next option; false after the last.
    bool next() {
        if (++i_ >= argc_) return false;
        name_ = argv_[i_];
        return true;
    }
    bool is(const char* name) const { return name_ == name; }
    const std::string& name() const { return name_; }

    std::string text() {
        if (i_ + 1 >= argc_) fail("missing value after " + name_);
        return argv_[++i_];
    }
    long long number() {
        const std::string value = text();
        try {
            std::size_t used = 0;
            const long long n = std::stoll(value, &used);
            if (used == value.size()) return n;
        } catch (const std::logic_error&) {
        }
        fail("bad number for " + name_);
    }
    int integer() { return static_cast<int>(number()); }
    unsigned seed() { return static_cast<unsigned>(number()); }

    [[noreturn]] void unknown() const { fail("unknown argument " + name_); }
    [[noreturn]] void fail(const std::string& why) const {
        std::cerr << program_ << ": " << why << "\n" << usage_ << "\n";
        std::exit(2);
    }

private:
    std::string program_;
    std::string usage_;
    int argc_;
    char** argv_;
    int i_ = 0;
    std::string name_;
};

// The value after `name` as a whole number, or `fallback` (the small programs
// that take a handful of sizes).
inline int arg_int(int argc, char** argv, const std::string& name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i]) return std::atoi(argv[i + 1]);
    return fallback;
}

// The programs print their own figures and errors; VK_BENCH_LOG=1 keeps the log on the terminal.
inline void quiet_logs() {
    if (qEnvironmentVariableIsEmpty("VK_BENCH_LOG")) LoggerManager::instance().remove_handler("stderr");
}

// Runs the measured task to its end and gives its exit status; a failure is
// printed with the program's name and ends with `failure_status` (waitFor
// alone would swallow it).
inline int run_to_exit(const char* program, const std::function<async_core::Task<int>()>& start,
                       int failure_status = 2) {
    quiet_logs();
    auto guarded = [&]() -> async_core::Task<int> {
        try {
            co_return co_await start();
        } catch (const std::exception& e) {
            std::cerr << program << ": " << e.what() << "\n";
        }
        co_return failure_status;
    };
    return QCoro::waitFor(guarded());
}

// The usual way to name the draws measured: `--draws N` generated into a
// temporary database, or `--db PATH --game CODE`; the run repeated `repeat`
// times on a pool of `workers`.
inline void check_draw_source(const ArgReader& args, const std::optional<long long>& draws,
                              const std::optional<std::string>& db, const std::optional<std::string>& game, int repeat,
                              int workers) {
    if (db.has_value() == draws.has_value()) args.fail("give either --draws N or --db PATH --game CODE");
    if (db && !game) args.fail("--db needs --game");
    if (draws && *draws <= 0) args.fail("--draws must be positive");
    if (repeat < 1 || workers < 1) args.fail("--repeat and --workers must be positive");
}

// Processes events until `done` holds.
inline void spin_until(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The event loop's heartbeat: the gaps between the ticks of a 1 ms timer while
// it lives. The longest gap is the longest stall of the loop.
class StallMeter {
public:
    explicit StallMeter(bool keep_gaps = false) : keep_gaps_(keep_gaps) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ns_ = std::max(longest_ns_, now - last_ns_);
            if (keep_gaps_) gaps_ms_.push_back(static_cast<double>(now - last_ns_) / 1e6);
            last_ns_ = now;
            ++ticks_;
        });
        clock_.start();
        timer_.start();
    }
    // Starts a new measurement from now.
    void reset() {
        last_ns_ = clock_.nsecsElapsed();
        longest_ns_ = 0;
        ticks_ = 0;
        gaps_ms_.clear();
    }
    void stop() { timer_.stop(); }
    double longest_ms() const { return static_cast<double>(longest_ns_) / 1e6; }
    long long ticks() const { return ticks_; }
    // Needs `keep_gaps`.
    double percentile_ms(double p) const {
        if (gaps_ms_.empty()) return 0;
        std::vector<double> sorted = gaps_ms_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
    }

private:
    bool keep_gaps_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ns_ = 0;
    qint64 longest_ns_ = 0;
    long long ticks_ = 0;
    std::vector<double> gaps_ms_;
};

// One number read straight from a database file (-1 when it cannot be read).
inline std::int64_t scalar(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        value = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
}

inline double best(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

struct ScanResult {
    long long rows = 0;
    unsigned long long checksum = 0;  // keeps the reads from being optimised away
};

// A game's draws read once with bare sqlite3_step over an open connection,
// period and numbers from every row: the floor the measured reads are
// compared with.
inline ScanResult bare_scan(sqlite3* db, const std::string& game, bool newest_first,
                            std::optional<int> limit = std::nullopt) {
    std::string sql = std::string("SELECT period, numbers FROM lottery_data WHERE game_code = ? ORDER BY period ") +
                      (newest_first ? "DESC" : "ASC");
    if (limit) sql += " LIMIT ?";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(db));
    sqlite3_bind_text(st, 1, game.c_str(), static_cast<int>(game.size()), SQLITE_TRANSIENT);
    if (limit) sqlite3_bind_int(st, 2, std::max(0, *limit));
    ScanResult r;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c <= 1; ++c) {
            const unsigned char* text = sqlite3_column_text(st, c);
            const int len = sqlite3_column_bytes(st, c);
            r.checksum += static_cast<unsigned>(len) + (text && len ? text[len - 1] : 0u);
        }
        ++r.rows;
    }
    sqlite3_finalize(st);
    return r;
}

// The same over a connection of its own, opened for the one scan.
inline ScanResult bare_scan(const std::string& path, const std::string& game, bool newest_first,
                            std::optional<int> limit = std::nullopt) {
    sqlite3* db = nullptr;
    // The engine's connections are opened without SQLite's connection mutex too.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path + ": " + sqlite3_errmsg(db));
    sqlite3_exec(db, "PRAGMA cache_size = -20000", nullptr, nullptr, nullptr);
    try {
        const ScanResult r = bare_scan(db, game, newest_first, limit);
        sqlite3_close(db);
        return r;
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Minute draws from 2024-01-01 (1440 a day, twelve-digit periods, random
// digits), written in chunks so the generator never holds many.
inline async_core::Task<> generate(LotteryRepository& repository, const QString& game, long long count, unsigned seed) {
    std::mt19937 rng(seed);
    const QDate first(2024, 1, 1);
    constexpr long long kChunk = 20000;
    for (long long done = 0; done < count;) {
        QList<LotteryData> chunk;
        const long long n = std::min(kChunk, count - done);
        chunk.reserve(static_cast<qsizetype>(n));
        for (long long k = 0; k < n; ++k, ++done) {
            const QDate day = first.addDays(done / 1440);
            const int minute = static_cast<int>(done % 1440);
            int d[5];
            for (int& x : d) x = static_cast<int>(rng() % 10);
            chunk.append(LotteryData{
                game,
                day.toString(QStringLiteral("yyyyMMdd")) + QString::asprintf("%04d", minute + 1),
                QString::asprintf("%d,%d,%d,%d,%d", d[0], d[1], d[2], d[3], d[4]),
                day.toString(QStringLiteral("yyyy-MM-dd")) +
                    QString::asprintf(" %02d:%02d:00", minute / 60, minute % 60),
                std::nullopt,
                std::nullopt,
            });
        }
        co_await repository.save_batch(std::move(chunk));
    }
}

}  // namespace bench
