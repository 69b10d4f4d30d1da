// The cloud sync of one game from the loopback cloud export service, with the
// pauses set to zero: N records (200,000 by default) in segments of 5000, of
// which every tenth period is stored locally already. The export service runs
// on a thread of its own, as a remote service would; the sync runs on this
// (the GUI) thread, where a 1 ms precise timer measures the longest stall of
// the event loop while the sync runs.
//
//   build-release/bench/cloud_sync_bench [--records 200000] [--segment-size 5000] [--stored-every 10]
//
// Checks: every record stored exactly once, the new ones counted as new, and
// the longest stall below 50 ms (exit status 1 otherwise).

#include "bench/bench_support.h"
#include "bench/cloud_export_thread.h"
#include "src/application/cloud_sync/cloud_sync_service.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/core/logger_manager.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const QString kGame = QStringLiteral("Ethereum1");
const QByteArray kKey = "benchcloudkey";
constexpr double kStallLimitMs = 50.0;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 records = std::max(1, bench::arg_int(argc, argv, "--records", 200000));
    const int segment_size = std::max(1, bench::arg_int(argc, argv, "--segment-size", 5000));
    const int stored_every = std::max(1, bench::arg_int(argc, argv, "--stored-every", 10));

    // Only warnings and errors reach the terminal.
    LoggerManager::instance().remove_handler("stderr");
    LoggerManager::instance().add_callback_handler(
        "bench", LogLevel::WARNING, [](const LogRecord& r) { std::fprintf(stderr, "%s\n", r.message.c_str()); });

    bench::ExportServiceThread service_thread(kGame, kKey, records, segment_size);
    service_thread.start();
    const quint16 port = service_thread.wait_for_port();
    if (port == 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }

    QTemporaryDir dir;
    const std::string path = dir.filePath("bench.db").toStdString();
    auto db = std::make_shared<AsyncDB>(std::filesystem::path(path));
    QCoro::waitFor(db->connect());
    QCoro::waitFor(db->init_tables());
    // Every `stored_every`-th period is stored already.
    QCoro::waitFor(bench::store_every_nth_period(*db, kGame, records, stored_every));
    const std::int64_t stored_before = (records + stored_every - 1) / stored_every;

    CloudSyncSettings settings;
    settings.base_url = QStringLiteral("http://127.0.0.1:%1").arg(port);
    settings.api_key = QString::fromLatin1(kKey);
    settings.segment_size = segment_size;
    settings.request_delay = 0;
    settings.retry_pause = 0;
    settings.batch_game_pause = 0;
    CloudSyncService service(std::make_shared<LotteryDataHub>(std::make_shared<LotteryRepository>(db),
                                                              std::make_shared<CacheManager>(), nullptr),
                             settings);

    QElapsedTimer clock;
    clock.start();
    bench::StallMeter heartbeat;
    const CloudSyncResult result = QCoro::waitFor(service.sync_game_segmented(kGame));
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    heartbeat.stop();
    const double stall_ms = heartbeat.longest_ms();
    const long long ticks = heartbeat.ticks();
    QCoro::waitFor(db->close());
    service_thread.quit();
    service_thread.wait();

    const std::string game_filter = " FROM lottery_data WHERE game_code = 'Ethereum1'";
    const std::int64_t rows = bench::scalar(path, ("SELECT COUNT(*)" + game_filter).c_str());
    const std::int64_t distinct = bench::scalar(path, ("SELECT COUNT(DISTINCT period)" + game_filter).c_str());
    const std::int64_t expected_new = records - stored_before;

    std::printf("cloud sync of %lld records in %lld segments of %d (%lld stored before, pauses 0)\n",
                static_cast<long long>(records), static_cast<long long>((records + segment_size - 1) / segment_size),
                segment_size, static_cast<long long>(stored_before));
    std::printf("  time                 %.2f s\n", seconds);
    std::printf("  throughput           %.0f records/s (%.0f new draws stored/s)\n",
                static_cast<double>(records) / seconds, static_cast<double>(result.count) / seconds);
    std::printf("  longest loop stall   %.1f ms (limit %.0f ms; %lld heartbeats)\n", stall_ms, kStallLimitMs,
                static_cast<long long>(ticks));
    std::printf("  result               success=%s count=%d fetched=%d\n", result.success ? "true" : "false",
                result.count, result.total_fetched.value_or(-1));
    std::printf("  stored               %lld rows, %lld distinct periods\n", static_cast<long long>(rows),
                static_cast<long long>(distinct));

    bool ok = true;
    if (!result.success || result.count != expected_new || result.total_fetched.value_or(-1) != records) {
        std::printf("FAIL: expected %lld new draws of %lld fetched\n", static_cast<long long>(expected_new),
                    static_cast<long long>(records));
        ok = false;
    }
    if (rows != records || distinct != records) {
        std::printf("FAIL: every record must be stored exactly once\n");
        ok = false;
    }
    if (stall_ms >= kStallLimitMs) {
        std::printf("FAIL: the event loop stalled for %.1f ms\n", stall_ms);
        ok = false;
    }
    LoggerManager::instance().flush();
    return ok ? 0 : 1;
}
