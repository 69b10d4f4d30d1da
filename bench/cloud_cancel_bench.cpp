// How long 取消 takes to end a cloud sync that waits on the network: the
// loopback cloud export service answers the metadata, the segment plan or
// the first segment one byte every 20 s (or refuses the segment, so the sync
// waits before its retry), with the service's own time limits and pauses.
// Each case starts a sync of two games, waits until the answer has begun to
// drip (or the pause has begun), cancels as the dialog does, and measures the
// time until the sync has returned; the batch must end at the cancelled game.
//
//   build-release/bench/cloud_cancel_bench [--runs 5]
//
// Exits 1 when a cancel takes 2 s or more, or the sync does not end cancelled.

#include "bench/bench_support.h"
#include "src/application/cloud_sync/cloud_sync_service.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "tests/support/cloud_export_server.h"
#include "tests/support/fake_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

const QString kGame = QStringLiteral("Ethereum1");
const QByteArray kKey = "benchcloudkey";
constexpr double kLimitMs = 2000.0;

struct Case {
    const char* name;
    const char* endpoint;
    bool drip;  // else a refusal, then the pause before the retry
};

fake_http::Response answer_of(const Case& c) {
    if (!c.drip) return fake_http::Response::json(QJsonObject{}, 503);
    QByteArray body = std::string_view(c.endpoint) == "metadata"   ? R"({"data": {"total_records": 3}})"
                      : std::string_view(c.endpoint) == "segments" ? R"({"data": {"segments": []}})"
                                                                   : "[]";
    fake_http::Response r = fake_http::Response::raw_json(body + QByteArray(100, ' '));
    r.drip_every = std::chrono::seconds(20);
    return r;
}

void wait_ms(int ms) {
    QElapsedTimer t;
    t.start();
    bench::spin_until([&] { return t.elapsed() >= ms; });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = std::max(1, bench::arg_int(argc, argv, "--runs", 5));
    bench::quiet_logs();

    fake_http::FakeHttpServer server;
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    fake_http::CloudExportServer cloud(fake_http::CloudExportOptions{.api_key = kKey});
    std::vector<QJsonObject> records;
    for (int i = 1; i <= 3; ++i)
        records.push_back(fake_http::CloudExportServer::record(
            kGame, QStringLiteral("2025010500%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("1,2,3,4,5"),
            QStringLiteral("2025-01-05T10:0%1:00+08:00").arg(i)));
    cloud.set_records(kGame, records);

    QTemporaryDir dir;
    auto db = std::make_shared<AsyncDB>(std::filesystem::path(dir.filePath("bench.db").toStdString()));
    QCoro::waitFor(db->connect());
    QCoro::waitFor(db->init_tables());

    CloudSyncSettings settings;  // the program's own limits and pauses
    settings.base_url = server.base_url();
    settings.api_key = QString::fromLatin1(kKey);
    settings.retry_pause = 30;  // a pause longer than the limit, so that only the cancel ends it
    CloudSyncService service(std::make_shared<LotteryDataHub>(std::make_shared<LotteryRepository>(db),
                                                              std::make_shared<CacheManager>(), nullptr),
                             settings);

    const Case cases[] = {
        {"dripping metadata", "metadata", true},
        {"dripping segment plan", "segments", true},
        {"dripping segment", "json", true},
        {"pause before a retry", "json", false},
    };
    std::printf("取消 to the end of a cloud sync (%d runs a case; answers drip a byte every 20 s)\n", runs);
    bool ok = true;
    for (const Case& c : cases) {
        const QString path = fake_http::CloudExportServer::path(kGame, c.endpoint);
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            server.clear_routes();
            server.clear_requests();
            cloud.install(server);
            server.route(path, answer_of(c));
            service.reset_cancel();
            auto sync = [&service] { return service.sync_all_games(QStringList{kGame, QStringLiteral("TRON1")}); };
            const async_core::TaskHandle task = async_core::create_task(sync);
            bench::spin_until([&] { return !server.requests_to(path).empty(); });
            wait_ms(300);  // the answer drips, or the pause runs

            QElapsedTimer clock;
            clock.start();
            service.cancel();
            bench::spin_until([&] { return task.done(); });
            times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);

            const CloudSyncResults results = task.result<CloudSyncResults>();
            if (results.size() != 1 || !results.find(kGame) || !results.find(kGame)->cancelled) {
                std::printf("FAIL: %s: the sync did not end cancelled at its first game\n", c.name);
                ok = false;
            }
        }
        const double worst = *std::max_element(times.begin(), times.end());
        std::printf("  %-22s min %.1f ms, median %.1f ms, max %.1f ms\n", c.name, bench::best(times),
                    bench::median(times), worst);
        if (worst >= kLimitMs) {
            std::printf("FAIL: %s: a cancel took %.0f ms (limit %.0f ms)\n", c.name, worst, kLimitMs);
            ok = false;
        }
    }
    QCoro::waitFor(db->close());
    return ok ? 0 : 1;
}
