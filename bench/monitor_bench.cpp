// The omission monitor's incremental pass against bare sqlite3_step scans of
// the same game's draws, on a temporary database:
//
//  1. one pass for a new draw over 15 games x 132 presets plus 500 custom
//     conditions (history and golden-split kinds) on the announced game, the
//     statistics write included; target: no more than a bare scan of 1,000 draws;
//  2. the catch-up over a 10,000-draw gap (draws stored without an
//     announcement) for every condition of one game; target: no more than
//     3 x the bare scan of those 10,000 draws.
//
//   build-release/bench/monitor_bench [--draws N] [--runs R] [--gap G] [--seed S]
//
// --draws is the history of each game before the measurements (20,000 by
// default). Prints every run, the best times and both ratios, and exits 1 when
// a target is missed.

#include "src/application/omission_monitor/omission_monitor_service.h"
#include "src/application/position/position_service.h"
#include "src/core/logger_manager.h"
#include "src/core/lottery_hub/lottery_data_hub.h"
#include "src/core/pattern_hub/pattern_data_hub.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/async_core/async_coordinator.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/omission_condition_repository.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/infrastructure/database/repositories/pattern_repository.h"
#include "src/infrastructure/database/repositories/stats_repository.h"

#include <QCoreApplication>
#include <QDate>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "src/infrastructure/async_core/coro.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kGames = 15;
constexpr int kCustomConditions = 500;

struct Options {
    long long draws = 20000;
    int runs = 7;
    int gap = 10000;
    unsigned seed = 20240101;
};

[[noreturn]] void usage(const char* why) {
    std::cerr << "monitor_bench: " << why << "\n"
              << "usage: monitor_bench [--draws N] [--runs R] [--gap G] [--seed S]\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value after " + arg).c_str());
            return argv[++i];
        };
        try {
            if (arg == "--draws")
                o.draws = std::stoll(value());
            else if (arg == "--runs")
                o.runs = std::stoi(value());
            else if (arg == "--gap")
                o.gap = std::stoi(value());
            else if (arg == "--seed")
                o.seed = static_cast<unsigned>(std::stoul(value()));
            else
                usage(("unknown argument " + arg).c_str());
        } catch (const std::logic_error&) {
            usage(("bad number for " + arg).c_str());
        }
    }
    if (o.draws < 1000 || o.runs < 1 || o.gap < 1) usage("--draws must be at least 1000, --runs and --gap positive");
    return o;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QString game_code(int g) { return QStringLiteral("BENCH%1").arg(g); }

// The period and draw time of a game's n-th minute draw (from 2024-01-01).
QString period_of(long long n) {
    return QDate(2024, 1, 1).addDays(n / 1440).toString(QStringLiteral("yyyyMMdd")) +
           QString::asprintf("%04d", static_cast<int>(n % 1440) + 1);
}
QString open_time_of(long long n) {
    const int minute = static_cast<int>(n % 1440);
    return QDate(2024, 1, 1).addDays(n / 1440).toString(QStringLiteral("yyyy-MM-dd")) +
           QString::asprintf(" %02d:%02d:00", minute / 60, minute % 60);
}

// Plain SQLite for what is not measured: writing draws in bulk, and the bare scans.
class Bare {
public:
    explicit Bare(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        sqlite3_busy_timeout(db_, 10000);
        sqlite3_exec(db_, "PRAGMA cache_size = -20000", nullptr, nullptr, nullptr);
    }
    ~Bare() { sqlite3_close(db_); }

    void insert_draws(const QString& game, long long first, long long count, std::mt19937& rng) {
        exec("BEGIN IMMEDIATE");
        sqlite3_stmt* st =
            prepare("INSERT INTO lottery_data (game_code, period, numbers, open_time) VALUES (?, ?, ?, ?)");
        const QByteArray code = game.toUtf8();
        for (long long n = first; n < first + count; ++n) {
            const QByteArray period = period_of(n).toUtf8();
            const QByteArray time = open_time_of(n).toUtf8();
            char numbers[16];
            unsigned d[5];
            for (unsigned& x : d) x = static_cast<unsigned>(rng() % 10);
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

    // The game's draws after `after_period` (all for ""), oldest first, at
    // most `limit`: period and numbers read from every row.
    long long scan(const QString& game, const QString& after_period, long long limit) {
        sqlite3_stmt* st = prepare(
            "SELECT period, numbers FROM lottery_data WHERE game_code = ? AND period > ? ORDER BY period ASC LIMIT ?");
        const QByteArray code = game.toUtf8(), after = after_period.toUtf8();
        sqlite3_bind_text(st, 1, code.constData(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, after.constData(), static_cast<int>(after.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, limit);
        long long rows = 0;
        unsigned long long checksum = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const int a = sqlite3_column_bytes(st, 0);
            const unsigned char* p = sqlite3_column_text(st, 0);
            const int b = sqlite3_column_bytes(st, 1);
            const unsigned char* q = sqlite3_column_text(st, 1);
            checksum += static_cast<unsigned>(a + b) + p[a - 1] + q[0];
            ++rows;
        }
        sqlite3_finalize(st);
        checksum_ += checksum;
        return rows;
    }
    unsigned long long checksum() const { return checksum_; }

    // The statistics write of the conditions with plain SQLite: the floor of any write.
    void write_statistics(const std::vector<ConditionStatisticsUpdate>& updates) {
        exec("BEGIN IMMEDIATE");
        sqlite3_stmt* st = prepare(
            "UPDATE omission_conditions SET current_omission = ?, max_omission = ?, avg_omission = ?, "
            "appear_count = ?, last_hit_period = ?, last_draw_number = ?, "
            "last_processed_period = COALESCE(?, last_processed_period), omission_total = COALESCE(?, "
            "omission_total), omission_count = COALESCE(?, omission_count), updated_at = CURRENT_TIMESTAMP "
            "WHERE id = ?");
        for (const ConditionStatisticsUpdate& u : updates) {
            const QByteArray hit = u.last_hit_period.toUtf8(), numbers = u.last_draw_number.toUtf8(),
                             period = u.last_processed_period.value_or(QString()).toUtf8();
            sqlite3_bind_int(st, 1, u.current_omission);
            sqlite3_bind_int(st, 2, u.max_omission);
            sqlite3_bind_double(st, 3, u.avg_omission);
            sqlite3_bind_int(st, 4, u.appear_count);
            sqlite3_bind_text(st, 5, hit.constData(), static_cast<int>(hit.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 6, numbers.constData(), static_cast<int>(numbers.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 7, period.constData(), static_cast<int>(period.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 8, u.omission_total.value_or(0));
            sqlite3_bind_int(st, 9, u.omission_count.value_or(0));
            sqlite3_bind_int64(st, 10, u.condition_id.value_or(0));
            if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        exec("COMMIT");
    }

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

QString numbers_text(std::mt19937& rng, int digits, int count) {
    std::set<int> picked;
    int size = 1;
    for (int i = 0; i < digits; ++i) size *= 10;
    while (static_cast<int>(picked.size()) < count) picked.insert(static_cast<int>(rng() % size));
    QStringList out;
    for (int n : picked) out << QString::number(n).rightJustified(digits, u'0');
    return out.join(u',');
}

QString groups_json(std::mt19937& rng, int groups, int members) {
    QStringList out;
    for (int g = 0; g < groups; ++g) {
        std::set<int> picked;
        while (static_cast<int>(picked.size()) < members) picked.insert(static_cast<int>(rng() % 1000));
        QStringList m;
        for (int n : picked) m << QString::number(n);
        out << "[" + m.join(", ") + "]";
    }
    return "[" + out.join(", ") + "]";
}

// 250 history-verification and 250 golden-split conditions of one game.
std::vector<OmissionConditionRow> custom_conditions(const QString& game, std::mt19937& rng) {
    const QStringList three = {"前三", "中三", "后三"};
    const QStringList two = {"前二", "后二"};
    std::vector<OmissionConditionRow> rows;
    for (int i = 0; i < kCustomConditions; ++i) {
        OmissionConditionRow r;
        r.game_code = game;
        if (i % 2 == 0) {
            const bool pair = i % 6 == 0;
            r.position = pair ? two[i % 2] : three[i % 3];
            r.omission_type = QStringLiteral("history");
            r.pattern_type = QStringLiteral("历史验证");
            r.custom_numbers = numbers_text(rng, pair ? 2 : 3, pair ? 10 + i % 20 : 30 + i % 70);
            r.pattern_value = QStringLiteral("h%1").arg(i);
            r.threshold = 80 + i % 60;
        } else {
            r.position = three[i % 3];
            r.omission_type = QStringLiteral("golden");
            r.pattern_type = QStringLiteral("黄金分割");
            // The split type names the condition (unique per position): N counts up, M is 1 or 2.
            const int groups = 3 + i % 3;
            r.pattern_value = QStringLiteral("%1中%2").arg(i + 2).arg(1 + i % 2);
            r.custom_numbers = groups_json(rng, groups, 100 + (i * 7) % 200);
            r.threshold = 15 + i % 20;
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

async_core::Task<int> run(Options o) {
    QTemporaryDir temp;
    if (!temp.isValid()) throw std::runtime_error("cannot create a temporary folder");
    const std::string path = temp.filePath(QStringLiteral("monitor.db")).toStdString();
    std::mt19937 rng(o.seed);

    auto db = std::make_shared<AsyncDB>(QString::fromStdString(path));
    co_await db->connect();
    co_await db->init_tables();
    Bare bare(path);
    auto start = std::chrono::steady_clock::now();
    for (int g = 0; g < kGames; ++g) bare.insert_draws(game_code(g), 0, o.draws, rng);
    std::printf("stored %d games x %lld draws in %.2f s\n", kGames, o.draws, seconds_since(start));

    auto coordinator = std::make_shared<AsyncCoordinator>(4);
    auto lottery_repository = std::make_shared<LotteryRepository>(db);
    auto lottery_hub = std::make_shared<LotteryDataHub>(lottery_repository, std::make_shared<CacheManager>(), nullptr);
    auto pattern_hub = std::make_shared<PatternDataHub>(std::make_shared<PatternRepository>(db), lottery_hub,
                                                        coordinator, nullptr, /*subscribe_signals=*/false);
    auto conditions = std::make_shared<OmissionConditionRepository>(db);
    co_await conditions->initialize();
    auto monitor = std::make_shared<OmissionMonitorService>(
        pattern_hub, conditions, 300,
        OmissionMonitorOptions{.lottery_hub = lottery_hub,
                               .stats_repository = std::make_shared<StatsRepository>(db),
                               .subscribe_signals = false});
    co_await monitor->initialize();

    // 1,980 presets and 500 custom conditions, computed from the stored history.
    start = std::chrono::steady_clock::now();
    QStringList games;
    for (int g = 0; g < kGames; ++g) games << game_code(g);
    co_await monitor->ensure_preset_conditions_for_games(games);
    const QString game = game_code(0);
    const std::vector<qint64> custom_ids = co_await conditions->add_batch(custom_conditions(game, rng));
    if (custom_ids.size() != kCustomConditions) throw std::runtime_error("the custom conditions were not stored");
    co_await monitor->reload_conditions_from_db();
    for (const QString& g : games) co_await monitor->_process_lottery_incremental_update(g, {});
    while (!monitor->_background_tasks.empty()) co_await async_core::sleep(std::chrono::milliseconds(5));
    const size_t game_conditions = monitor->get_conditions_by_game(game).size();
    std::printf("%zu conditions (%zu on %s), computed from the history in %.2f s\n",
                monitor->get_all_conditions().size(), game_conditions, qPrintable(game), seconds_since(start));

    long long alerts = 0;
    QObject counter;
    QObject::connect(&signalBus(), &SignalBus::omission_alert, &counter,
                     [&alerts](const OmissionAlertPayload&) { ++alerts; });
    long long next = o.draws;
    // The numbers of the announced rows are those stored: read them back.
    auto announced = [&]() -> async_core::Task<QList<LotteryData>> {
        QList<LotteryData> rows = co_await lottery_hub->get_latest(game, 5, 0, false);
        co_return rows;
    };

    // 1. One new draw.
    std::vector<double> pass_s, scan1000_s, write_s, bare_write_s;
    for (int r = 0; r < o.runs; ++r) {
        bare.insert_draws(game, next, 1, rng);
        const QList<LotteryData> rows = co_await announced();
        ++next;
        const long long alerts_before = alerts;
        auto t = std::chrono::steady_clock::now();
        co_await monitor->_process_lottery_incremental_update(game, rows);
        pass_s.push_back(seconds_since(t));
        const long long pass_alerts = alerts - alerts_before;
        t = std::chrono::steady_clock::now();
        const long long scanned = bare.scan(game, QString(), 1000);
        scan1000_s.push_back(seconds_since(t));
        if (scanned != 1000) throw std::runtime_error("the bare scan read too few draws");
        // The statistics write alone, for the same conditions.
        std::vector<ConditionStatisticsUpdate> updates;
        for (const ConditionPtr& c : monitor->get_conditions_by_game(game))
            updates.push_back(OmissionMonitorService::_build_condition_statistics_update(*c));
        t = std::chrono::steady_clock::now();
        bare.write_statistics(updates);
        bare_write_s.push_back(seconds_since(t));
        t = std::chrono::steady_clock::now();
        co_await conditions->batch_update_statistics(std::move(updates));
        write_s.push_back(seconds_since(t));
        std::printf(
            "pass %d: %.3f ms, %lld alerts (statistics write alone %.3f ms, with plain SQLite %.3f ms), bare scan of "
            "1,000 draws %.3f ms\n",
            r + 1, pass_s.back() * 1e3, pass_alerts, write_s.back() * 1e3, bare_write_s.back() * 1e3,
            scan1000_s.back() * 1e3);
    }

    // 2. A gap of draws stored without an announcement.
    std::vector<double> catch_up_s, scan_gap_s;
    const int gap_runs = std::max(1, std::min(o.runs, 3));
    for (int r = 0; r < gap_runs; ++r) {
        const QString before = period_of(next - 1);
        bare.insert_draws(game, next, o.gap, rng);
        next += o.gap;
        auto t = std::chrono::steady_clock::now();
        co_await monitor->_process_lottery_incremental_update(game, {});
        catch_up_s.push_back(seconds_since(t));
        t = std::chrono::steady_clock::now();
        const long long scanned = bare.scan(game, before, o.gap);
        scan_gap_s.push_back(seconds_since(t));
        if (scanned != o.gap) throw std::runtime_error("the bare scan of the gap read " + std::to_string(scanned));
        const ConditionPtr probe = monitor->get_conditions_by_game(game).front();
        if (probe->last_processed_period != period_of(next - 1)) throw std::runtime_error("the gap was not applied");
        std::printf("catch-up %d: %d draws in %.3f ms, bare scan of them %.3f ms\n", r + 1, o.gap,
                    catch_up_s.back() * 1e3, scan_gap_s.back() * 1e3);
    }

    const double pass_ratio = best(pass_s) / best(scan1000_s);
    const double pass_ratio_without_write = (best(pass_s) - best(write_s)) / best(scan1000_s);
    const double catch_up_ratio = best(catch_up_s) / best(scan_gap_s);
    const double catch_up_ratio_without_write = (best(catch_up_s) - best(write_s)) / best(scan_gap_s);
    std::printf("\nconditions of the game        %zu (of %zu)\n", game_conditions,
                monitor->get_all_conditions().size());
    std::printf("one pass, best                %.3f ms\n", best(pass_s) * 1e3);
    std::printf("  statistics write alone      %.3f ms (with plain SQLite %.3f ms)\n", best(write_s) * 1e3,
                best(bare_write_s) * 1e3);
    std::printf("bare scan of 1,000 draws      %.3f ms\n", best(scan1000_s) * 1e3);
    std::printf("ratio (target <= 1.0)         %.2f  (without the write %.2f)\n", pass_ratio, pass_ratio_without_write);
    std::printf("catch-up of %d draws, best    %.3f ms\n", o.gap, best(catch_up_s) * 1e3);
    std::printf("bare scan of them             %.3f ms\n", best(scan_gap_s) * 1e3);
    std::printf("ratio (target <= 3.0)         %.2f  (without the write %.2f)\n", catch_up_ratio,
                catch_up_ratio_without_write);
    std::printf("checksum                      %llu\n", bare.checksum());

    co_await monitor->shutdown();
    co_await coordinator->shutdown();
    co_await db->close();
    const bool missed = pass_ratio > 1.0 || catch_up_ratio > 3.0;
    if (missed) std::printf("a target was missed\n");
    co_return missed ? 1 : 0;
}

// waitFor would swallow a failure: report it here.
async_core::Task<int> guarded(Options o) {
    try {
        co_return co_await run(o);
    } catch (const std::exception& e) {
        std::cerr << "monitor_bench: " << e.what() << "\n";
    }
    co_return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parse(argc, argv);
    // The bench prints its own figures and errors.
    if (qEnvironmentVariableIsEmpty("VK_BENCH_LOG")) LoggerManager::instance().remove_handler("stderr");
    return QCoro::waitFor(guarded(options));
}
