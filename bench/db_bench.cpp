// The database engine against bare SQLite loops, in one run, on temporary
// databases of the draw table:
//   writes: N draws through execute_many, against a prepared INSERT stepped in
//           a loop inside one transaction (target: ratio <= 1.5);
//   reads:  M rows streamed 1000 a batch through fetch_many_as into draw
//           records, against a bare sqlite3_step loop reading the same columns
//           into the same records (target: ratio <= 2.0).
// Both sides open their connections with the engine's pragmas; times are
// medians of several runs, the ratio the median of adjacent pairs' ratios.
//
//   build/bench/db_bench [--writes 100000] [--reads 1000000] [--runs 7] [--pairs]
// (--pairs prints every pair of timings, engine / bare, to judge the noise.)

#include "src/core/logger_manager.h"
#include "src/core/records/lottery_models.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "src/infrastructure/async_core/coro.h"

#include <qcoro/qcorotask.h>  // QCoro::waitFor runs a task to its end here

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The order of the placeholders is a contract: the bare side binds indexes 1 to 4 in it, and
// engine_write lists its parameters in it.
const char* const kInsert = "INSERT INTO lottery_data (game_code, period, numbers, open_time) VALUES (?, ?, ?, ?)";
// bare_read and stream_records pick columns by position, with id at 0, so a change to this list
// must be carried into both; stream_rows looks its columns up by name.
const char* const kSelect = "SELECT id, game_code, period, numbers, open_time FROM lottery_data ORDER BY id";
constexpr int kBatch = 1000;

// Takes the results of both exec and step calls, hence three codes count as success. Without a
// connection the message comes from the code alone. The exception ends the benchmark through the
// handler in main.
void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// A bare connection configured as the engine configures its own.
sqlite3* open_bare(const std::string& path) {
    sqlite3* db = nullptr;
    // NOMUTEX drops SQLite's own locking of the connection, so a handle opened here must not be
    // used by two threads at once.
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
          db);
    sqlite3_busy_timeout(db, AsyncDB::DEFAULT_BUSY_TIMEOUT_MS);
    check(sqlite3_exec(db,
                       "PRAGMA busy_timeout = 10000; PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY; "
                       "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -20000; PRAGMA wal_autocheckpoint = 1000; "
                       "PRAGMA journal_mode = WAL",
                       nullptr, nullptr, nullptr),
          db);
    // The copy into a std::string supplies the terminating zero that sqlite3_exec needs and a
    // string_view does not promise. The statements must tolerate existing tables, because main
    // opens the filled read database through here a second time.
    for (std::string_view statement : schema_statements())
        check(sqlite3_exec(db, std::string(statement).c_str(), nullptr, nullptr, nullptr), db);
    return db;
}

// Everything derives from the index, so each run writes the same data. Index 123 gives the numbers
// 3,2,1,7,1, and index 3725 opens at 01:02:05. Open times repeat after 86400 draws, but periods do
// not.
std::vector<LotteryData> make_draws(int n) {
    std::vector<LotteryData> draws;
    draws.reserve(static_cast<size_t>(n));
    const char* games[] = {"Ethereum1", "TRON1", "Binance1"};
    for (int i = 0; i < n; ++i) {
        LotteryData d;
        d.game_code = games[i % 3];
        // The index is padded to eight digits, so 42 becomes 202400000042 and every period has 12
        // characters up to 100 million draws.
        d.period = QStringLiteral("2024%1").arg(i, 8, 10, QChar('0'));
        d.numbers = QStringLiteral("%1,%2,%3,%4,%5")
                        .arg(i % 10)
                        .arg(i / 10 % 10)
                        .arg(i / 100 % 10)
                        .arg(i / 7 % 10)
                        .arg(i / 3 % 10);
        d.open_time = QStringLiteral("2024-01-01 %1:%2:%3")
                          .arg(i / 3600 % 24, 2, 10, QChar('0'))
                          .arg(i / 60 % 60, 2, 10, QChar('0'))
                          .arg(i % 60, 2, 10, QChar('0'));
        draws.push_back(std::move(d));
    }
    return draws;
}

// SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so the byte array must
// stay alive and unchanged until the statement has been stepped. Indexes start at 1.
void bind_utf8(sqlite3_stmt* st, int index, const QByteArray& text) {
    sqlite3_bind_text(st, index, text.constData(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Opening the database and creating its tables stay outside the timing, as does closing; the
// transaction, the statement's preparation and the text conversion are inside.
double bare_write(const std::string& path, const std::vector<LotteryData>& draws) {
    sqlite3* db = open_bare(path);
    QElapsedTimer timer;
    timer.start();
    // One transaction spans the whole loop; without it each INSERT would commit by itself and the
    // commits would dominate the time. IMMEDIATE takes the write lock here rather than at the
    // first INSERT.
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, kInsert, -1, &st, nullptr), db);
    for (const LotteryData& d : draws) {
        // Named locals keep the UTF-8 bytes alive across the step below; temporaries passed
        // straight to bind_utf8 would be gone by then.
        const QByteArray game = d.game_code.toUtf8(), period = d.period.toUtf8(), numbers = d.numbers.toUtf8(),
                         time = d.open_time.toUtf8();
        bind_utf8(st, 1, game);
        bind_utf8(st, 2, period);
        bind_utf8(st, 3, numbers);
        bind_utf8(st, 4, time);
        check(sqlite3_step(st), db);
        // A stepped statement has to be reset before new values can be bound to it for the next
        // draw.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    sqlite3_close(db);
    return ms;
}

// Covers the same span as bare_write: connecting and creating tables come before the timer starts,
// closing after it has been read.
double engine_write(const std::string& path, const std::vector<LotteryData>& draws) {
    AsyncDB db{std::filesystem::path(path)};
    QCoro::waitFor(db.connect());
    QCoro::waitFor(db.init_tables());
    QElapsedTimer timer;
    timer.start();
    std::vector<DbParams> rows;
    rows.reserve(draws.size());
    // Building the parameter rows is counted, because a caller of execute_many has to pay for it
    // too.
    for (const LotteryData& d : draws) rows.push_back({d.game_code, d.period, d.numbers, d.open_time});
    ExecResult result = QCoro::waitFor(db.execute_many(kInsert, std::move(rows)));
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // A short count would make the engine look faster than it is, so it aborts the benchmark
    // instead of entering the results.
    if (result.rowcount != static_cast<std::int64_t>(draws.size())) throw std::runtime_error("rows missing");
    QCoro::waitFor(db.close());
    return ms;
}

// Prepares the read database and is not timed. The temporary vector in the loop header lives until
// the loop ends.
void fill(const std::string& path, int rows) {
    sqlite3* db = open_bare(path);
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, kInsert, -1, &st, nullptr), db);
    for (const LotteryData& d : make_draws(rows)) {
        const QByteArray game = d.game_code.toUtf8(), period = d.period.toUtf8(), numbers = d.numbers.toUtf8(),
                         time = d.open_time.toUtf8();
        bind_utf8(st, 1, game);
        bind_utf8(st, 2, period);
        bind_utf8(st, 3, numbers);
        bind_utf8(st, 4, time);
        check(sqlite3_step(st), db);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    // Moves the rows from the write-ahead log into the database file and empties the log, so that
    // the reads do not have to go through a large log.
    check(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

// Copies the text, since SQLite's pointer is good only until the next step or finalize. A NULL
// column has length 0 and becomes an empty string.
QString column_text(sqlite3_stmt* st, int i) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
}

// What both sides do with each batch of records.
std::int64_t consume(const std::vector<LotteryData>& batch) {
    std::int64_t sum = 0;
    // The id must be set, which both record readers see to. A row with id 1 and a 12-character
    // period adds 13. Being a plain sum, the result does not depend on where the batches are cut.
    for (const LotteryData& d : batch) sum += *d.id + d.period.size();
    return sum;
}

double bare_read(sqlite3* db, std::int64_t& checksum) {
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, kSelect, -1, &st, nullptr), db);
    std::vector<LotteryData> batch;
    batch.reserve(kBatch);
    checksum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        // Aggregate initialisation follows the field order of LotteryData, so the id, column 0 of
        // the query, comes after the four texts. The reader in stream_records must fill the same
        // fields.
        batch.push_back(LotteryData{column_text(st, 1), column_text(st, 2), column_text(st, 3), column_text(st, 4),
                                    sqlite3_column_int64(st, 0), std::nullopt});
        if (batch.size() == kBatch) {
            checksum += consume(batch);
            // Clearing keeps the reserved capacity, so later batches need no new allocation for
            // the vector itself.
            batch.clear();
        }
    }
    // Adds the last, partly filled batch: 2500 rows make two full batches in the loop and leave
    // 500 for here. An empty batch adds 0.
    checksum += consume(batch);
    sqlite3_finalize(st);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The task holds a reference to the database, so the caller has to keep it open until the task
// ends; main does so by waiting for it on the spot.
async_core::Task<std::int64_t> stream_records(AsyncDB& db) {
    auto reader = [](const RowView& r) {
        return LotteryData{r.qstring(1), r.qstring(2), r.qstring(3), r.qstring(4), r.int64(0), std::nullopt};
    };
    std::int64_t checksum = 0;
    auto stream = db.fetch_many_as(kSelect, {}, {.batch_size = kBatch, .max_rows = std::nullopt}, reader);
    // Getting the first batch and moving on to the next are both awaited; the comparison with the
    // end is not.
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        checksum += consume(*it);
        co_await ++it;
    }
    co_return checksum;
}

// Reads only the two fields that consume uses, by column name. The text is turned into a QString
// so that its length is counted in the same units, which keeps the checksum comparable.
async_core::Task<std::int64_t> stream_rows(AsyncDB& db) {
    std::int64_t checksum = 0;
    auto stream = db.fetch_many(kSelect, {}, {.batch_size = kBatch, .max_rows = std::nullopt});
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        for (const Row& row : *it)
            checksum += row["id"].as_int() + QString::fromStdString(row["period"].as_text()).size();
        co_await ++it;
    }
    co_return checksum;
}

double timed(const std::function<void()>& fn) {
    QElapsedTimer timer;
    timer.start();
    fn();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// 1, 2, 3, 4 gives 3. The vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The first match wins. A name standing last, without a value, is ignored and yields the fallback,
// while text that is no number becomes 0.
int arg_int(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

bool g_show_pairs = false;

// Runs of the two sides are taken in adjacent pairs (their order alternating);
// the ratio is the median of the pairs' ratios, which a slowly changing load on
// the machine disturbs less than a ratio of medians.
struct Pairs {
    // Equal indexes belong to the same pair, which is why add() appends to both vectors together.
    std::vector<double> bare, engine;
    void add(double b, double e) {
        bare.push_back(b);
        engine.push_back(e);
    }
    // Engine/bare times of 120/100, 260/200 and 150/100 give ratios 1.2, 1.5 and 1.3 in sorted
    // terms 1.2, 1.3, 1.5, so 1.3 is returned; dividing the medians, 150 by 100, would give 1.5.
    double ratio() const {
        if (g_show_pairs)
            for (size_t i = 0; i < bare.size(); ++i) std::printf("  pair %zu: %.1f / %.1f\n", i, engine[i], bare[i]);
        std::vector<double> r;
        for (size_t i = 0; i < bare.size(); ++i) r.push_back(engine[i] / bare[i]);
        return median(r);
    }
};

// A target of 0 or less marks a line for information only, which always passes. The printed ratio
// need not equal the quotient of the two printed medians.
bool report(const char* what, const Pairs& p, double target) {
    const double ratio = p.ratio();
    const bool ok = target <= 0 || ratio <= target;
    std::printf("%-46s bare %8.1f ms   engine %8.1f ms   ratio %.2f", what, median(p.bare), median(p.engine), ratio);
    if (target > 0) std::printf(" (target <= %.1f) %s", target, ok ? "ok" : "MISSED");
    std::printf("\n");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // QCoro::waitFor runs an event loop, which needs the application object to exist.
    QCoreApplication app(argc, argv);
    const int writes = arg_int(argc, argv, "--writes", 100000);
    const int reads = arg_int(argc, argv, "--reads", 1000000);
    // At least one run is forced, because median() reads an element even when there are none.
    const int runs = std::max(1, arg_int(argc, argv, "--runs", 7));
    for (int i = 1; i < argc; ++i) g_show_pairs |= std::strcmp(argv[i], "--pairs") == 0;

    // Only warnings and errors of the engine reach the terminal.
    LoggerManager::instance().remove_handler("stderr");
    LoggerManager::instance().add_callback_handler(
        "bench", LogLevel::WARNING, [](const LogRecord& r) { std::fprintf(stderr, "%s\n", r.message.c_str()); });

    // Declared outside the try block, so the folder is removed only after the engine's database
    // object inside it has been destroyed.
    QTemporaryDir dir;
    bool all_ok = true;
    try {
        // Writes: a fresh database for every run of either side.
        const std::vector<LotteryData> draws = make_draws(writes);
        Pairs write_pairs;
        for (int i = 0; i < runs; ++i) {
            const std::string bare_path = dir.filePath(QString("bare_%1.db").arg(i)).toStdString();
            const std::string engine_path = dir.filePath(QString("engine_%1.db").arg(i)).toStdString();
            if (i % 2 == 0) {
                // The first timing is kept in a variable before the second run starts: the order
                // in which function arguments are evaluated is unspecified, so two nested calls
                // could run in either order.
                const double b = bare_write(bare_path, draws);
                write_pairs.add(b, engine_write(engine_path, draws));
            } else {
                const double e = engine_write(engine_path, draws);
                write_pairs.add(bare_write(bare_path, draws), e);
            }
        }
        const std::string write_label = "write " + std::to_string(writes) + " draws (execute_many)";
        // The &= does not short-circuit, so the reads are still measured after the writes have
        // missed their target.
        all_ok &= report(write_label.c_str(), write_pairs, 1.5);

        // Reads: one database, read by both sides after a warm-up pass each.
        const std::string path = dir.filePath("reads.db").toStdString();
        fill(path, reads);
        sqlite3* raw = open_bare(path);
        AsyncDB db{std::filesystem::path(path)};
        QCoro::waitFor(db.connect());
        std::int64_t bare_sum = 0, engine_sum = 0, rows_sum = 0;
        // These passes fill the caches and their times are dropped, so the first measured pair
        // does not pay for cold reads.
        bare_read(raw, bare_sum);
        engine_sum = QCoro::waitFor(stream_records(db));
        Pairs typed, mapped;
        for (int i = 0; i < runs; ++i) {
            auto engine_typed = [&] { return timed([&] { engine_sum = QCoro::waitFor(stream_records(db)); }); };
            auto engine_rows = [&] { return timed([&] { rows_sum = QCoro::waitFor(stream_rows(db)); }); };
            if (i % 2 == 0) {
                const double b = bare_read(raw, bare_sum);
                typed.add(b, engine_typed());
                // Both engine variants are compared with the same bare run of this round, so one
                // bare timing serves two pairs.
                mapped.add(b, engine_rows());
            } else {
                const double t = engine_typed();
                const double m = engine_rows();
                const double b = bare_read(raw, bare_sum);
                typed.add(b, t);
                mapped.add(b, m);
            }
        }
        // Compares the sums of the last round. Different sums mean that the timings cover
        // different work, so the benchmark fails with exit code 2 rather than 1, which stands for
        // a missed target.
        if (engine_sum != bare_sum || rows_sum != bare_sum) throw std::runtime_error("the sides read different rows");
        const std::string read_label = "stream " + std::to_string(reads) + " rows (fetch_many_as, 1000/batch)";
        all_ok &= report(read_label.c_str(), typed, 2.0);
        report("  the same as row mappings (fetch_many)", mapped, 0);
        QCoro::waitFor(db.close());
        sqlite3_close(raw);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "db_bench failed: %s\n", e.what());
        return 2;
    }
    return all_ok ? 0 : 1;
}
