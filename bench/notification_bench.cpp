// Records a burst of omission alerts through the signal bus, the way the
// omission monitor raises them, and checks that the notification history
// stores every one while the GUI thread's event loop keeps turning.
//
//   notification_bench [--alerts N] [--chunk K] [--delay-ms D]
//
// K alerts are emitted per turn of the event loop (0: the whole burst in one
// turn); D is the write-behind delay (1500 ms in the program). Prints the
// recording rate, the time until every row is stored, the rows stored and the
// longest stall of the event loop; exits 1 when a row is missing or the stall
// reaches 50 ms.

#include "bench/bench_support.h"
#include "src/application/notification/notification_service.h"
#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/async_core/task.h"
#include "src/infrastructure/database/sqlite_handle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Args {
    int alerts = 10000;
    int chunk = 100;
    int delay_ms = 1500;
};

Args parse_args(int argc, char** argv) {
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (key == "--alerts")
            a.alerts = std::max(1, value);
        else if (key == "--chunk")
            a.chunk = std::max(0, value);
        else if (key == "--delay-ms")
            a.delay_ms = std::max(0, value);
        else
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
    }
    return a;
}

std::int64_t stored_rows(const QString& path) {
    auto db = SqliteDb::open(path.toStdString(), 10000);
    SqliteStatement stmt(db->get(), "SELECT COUNT(*) FROM notification_history");
    stmt.step();
    return stmt.row().int64(0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    LoggerManager::instance().remove_handler("stderr");
    const Args args = parse_args(argc, argv);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 2;
    }
    NotificationService::Options options;
    options.history_storage_path = dir.filePath("notification_history.json");
    options.timings.flush_delay = std::chrono::milliseconds(args.delay_ms);
    NotificationService service(std::move(options));
    service.set_enabled(true);  // the sound, popup and tray requests go out too, as in the program
    const QString db_path = service.history_db_path();

    bench::StallMeter probe;
    QElapsedTimer total;
    total.start();
    qint64 recording_ns = 0;
    int emitted = 0;
    QTimer producer;
    QObject::connect(&producer, &QTimer::timeout, [&] {
        const int n = args.chunk == 0 ? args.alerts - emitted : std::min(args.chunk, args.alerts - emitted);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i, ++emitted) {
            const OmissionAlertPayload payload{QStringLiteral("Ethereum%1").arg(emitted % 3),
                                               QStringLiteral("万位"),
                                               QStringLiteral("大小"),
                                               QStringLiteral("大"),
                                               10 + emitted % 7,
                                               10,
                                               20,
                                               QStringLiteral("4,0,5,5,2"),
                                               {}};
            Q_EMIT signalBus().omission_alert(payload);
        }
        recording_ns += t.nsecsElapsed();
        if (emitted >= args.alerts) producer.stop();
    });
    producer.start(0);

    // The event loop runs until the burst is recorded and every row is stored.
    qint64 stored_at_ms = -1;
    QTimer checker;
    QObject::connect(&checker, &QTimer::timeout, [&] {
        if (emitted >= args.alerts && service.pending_count() == 0 && stored_rows(db_path) == args.alerts) {
            stored_at_ms = total.elapsed();
            QCoreApplication::quit();
        }
    });
    checker.start(10);
    QTimer::singleShot(120000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    const double stall_ms = probe.longest_ms();

    auto done = async_core::create_task([&service] { return service.shutdown(); });
    while (!done.done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const std::int64_t rows = stored_rows(db_path);

    const double recording_s = static_cast<double>(recording_ns) / 1e9;
    std::printf("alerts recorded        %d (%d per event-loop turn%s)\n", emitted,
                args.chunk == 0 ? args.alerts : args.chunk, args.chunk == 0 ? ", whole burst" : "");
    std::printf("recording on GUI       %.1f ms (%.0f alerts/s)\n", recording_s * 1000,
                emitted / std::max(recording_s, 1e-9));
    std::printf("all rows stored after  %lld ms (write-behind delay %d ms)\n", static_cast<long long>(stored_at_ms),
                args.delay_ms);
    std::printf("rows stored            %lld of %d, lost %lld\n", static_cast<long long>(rows), args.alerts,
                static_cast<long long>(args.alerts - rows));
    std::printf("longest loop stall     %.2f ms (target < 50 ms)\n", stall_ms);
    const bool ok = rows == args.alerts && stall_ms < 50.0;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
