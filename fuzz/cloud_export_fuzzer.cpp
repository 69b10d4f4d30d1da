// Answers of the cloud export service, met end to end: a loopback server gives
// the fuzzed body as one endpoint's answer (the first byte chooses which:
// metadata, segment plan or json page) and well-formed answers elsewhere; the
// cloud sync of one game runs through the real client into a real database.

#include "fuzz/fuzz_support.h"
#include "src/application/cloud_sync/cloud_sync_service.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/core/utils/draw_period.h"
#include "src/core/utils/log_escape.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "tests/support/cloud_export_server.h"
#include "tests/support/fake_http_server.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {
const QString kGame = QStringLiteral("Ethereum1");

struct Cloud {
    fake_http::FakeHttpServer server;
    fake_http::CloudExportServer cloud;
    Cloud() {
        if (!server.listen()) __builtin_trap();
        std::vector<QJsonObject> records;
        for (int i = 1; i <= 25; ++i)
            records.push_back(fake_http::CloudExportServer::record(
                kGame, QStringLiteral("20250105%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("1,2,3,4,5"),
                QStringLiteral("2025-01-05T10:%1:00+08:00").arg(i, 2, 10, QLatin1Char('0'))));
        cloud.set_records(kGame, std::move(records));
    }
};
// Coroutines of their own: GCC cannot name a coroutine lambda inside an extern "C" function.
async_core::Task<> sync_once(CloudSyncService& service) {
    const CloudSyncResult result = co_await service.sync_game_segmented(kGame);
    if (result.count < 0) __builtin_trap();
    co_await service.close();
}

// Whatever the answers were: only periods of digits, only texts without control characters.
async_core::Task<> check_stored(AsyncDB& db) {
    for (const Row& row : co_await db.fetch_all("SELECT game_code, period, numbers, open_time FROM lottery_data")) {
        if (row["game_code"].to_qstring() != kGame) __builtin_trap();
        if (!is_draw_period(row["period"].to_qstring())) __builtin_trap();
        if (has_control_chars(row["numbers"].to_qstring()) || has_control_chars(row["open_time"].to_qstring()))
            __builtin_trap();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_logging();
    fuzz::app();
    if (size == 0) return 0;
    static Cloud cloud;
    static const char* const kEndpoints[] = {"metadata", "segments", "json"};
    const char* endpoint = kEndpoints[data[0] % 3];
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    cloud.server.clear_routes();
    cloud.server.clear_requests();
    cloud.cloud.install(cloud.server);
    cloud.server.route(fake_http::CloudExportServer::path(kGame, endpoint), fake_http::Response::raw_json(body));

    auto db = fuzz::database();
    fuzz::run(db->execute("DELETE FROM lottery_data"));
    CloudSyncSettings settings;
    settings.base_url = cloud.server.base_url();
    settings.api_key = QString();
    settings.segment_size = 10;
    settings.request_delay = 0;
    settings.max_retries = 0;
    settings.retry_pause = 0;
    settings.segment_total_timeout = 10;
    CloudSyncService service(std::make_shared<LotteryDataHub>(std::make_shared<LotteryRepository>(db),
                                                              std::make_shared<CacheManager>(), nullptr),
                             settings);
    fuzz::run(sync_once(service));
    fuzz::run(check_stored(*db));
    return 0;
}
