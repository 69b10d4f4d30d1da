/*
 * Builds a new sync service for each test and puts it between a fake cloud server, a temporary
 * database and a listener on the global signal bus. Requests go out through the service to
 * `server`, where `cloud` answers them, and the fetched draws come back through the hub into
 * `repo`. Signals sent on the way are written to `events` as text, after which the optional hooks
 * run, so a test can step in at a known point of a sync. A test that changes `settings` must call
 * make_service() before it uses the service again.
 */
#pragma once

// The cloud sync service on a real database, talking to the loopback cloud
// export service; every cloud sync signal recorded in order as text.

#include "src/application/cloud_sync/cloud_sync_service.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "tests/support/cloud_export_server.h"
#include "tests/support/draw_store.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"

#include <QObject>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cloud_test {

inline const QByteArray kCloudKey = "qkxbtrwzmv";

// The real repository; saves counted and, on demand, failing or reacting, and
// a period read that fails.
class RecordingRepository : public LotteryRepository {
public:
    using LotteryRepository::LotteryRepository;

    // One entry per save call, in call order. It is added before the hook runs, so a save that the
    // hook makes fail is counted too.
    std::vector<qsizetype> save_sizes;
    // Called before each save with its 1-based number; may throw.
    std::function<void(int)> before_save;
    bool fail_period_reads = false;

    // An exception from the hook leaves before the real repository is reached, so that batch is
    // not written. The size is read first because the draws are moved away in the last step.
    async_core::Task<SavedDraws> save_draws(QList<LotteryData> draws, DrawSaveOptions options = {}) override {
        save_sizes.push_back(draws.size());
        if (before_save) before_save(static_cast<int>(save_sizes.size()));
        co_return co_await LotteryRepository::save_draws(std::move(draws), std::move(options));
    }
    DrawBatchStream iter_latest_batches(QString game_code, std::optional<int> limit = std::nullopt, int offset = 0,
                                        int batch_size = 1000) override {
        if (fail_period_reads) return failing_stream();
        return LotteryRepository::iter_latest_batches(std::move(game_code), limit, offset, batch_size);
    }

private:
    static DrawBatchStream failing_stream() {
        throw std::runtime_error("磁盘读取失败");
        // Never reached, but its presence makes this function a coroutine. The exception is then
        // delivered through the returned stream and not thrown like that of an ordinary function.
        co_return;
    }
};

// Period of sequence `n` of 2025-01-05 ("202501050007").
inline QString period(int n) { return test::period_of(n); }

// Records `first` … `first + count - 1` of a game, draw times one minute apart from 10:00 Beijing.
inline std::vector<QJsonObject> records(const QString& game, int count, int first = 1) {
    std::vector<QJsonObject> out;
    // All values follow from the sequence number, so a record can be predicted. Record 12 has the
    // numbers 2,1,5,0,2 and the time 00:12, since 12 / 60 is 0 and 12 % 60 is 12.
    for (int i = first; i < first + count; ++i)
        out.push_back(fake_http::CloudExportServer::record(
            game, period(i),
            QStringLiteral("%1,%2,%3,%4,%5").arg(i % 10).arg((i / 10) % 10).arg(i % 7).arg(i % 3).arg(i % 5),
            QStringLiteral("2025-01-05T%1:%2:00+08:00")
                .arg((i / 60) % 24, 2, 10, QLatin1Char('0'))
                .arg(i % 60, 2, 10, QLatin1Char('0'))));
    return out;
}

class CloudSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        cloud.install(server);
        settings.base_url = server.base_url();
        settings.api_key = QString::fromLatin1(kCloudKey);
        // Small enough for a few records to need several segments: 25 records take three. The
        // pauses below are cut to zero or close to it, so retries cost the tests almost no time.
        settings.segment_size = 10;
        settings.request_delay = 0;
        settings.retry_pause = 0.001;
        settings.batch_game_pause = 0;
        make_service();

        QObject::connect(
            &signalBus(), &SignalBus::cloud_sync_progress, &receiver,
            [this](const QString& game, int index, int total, int fetched, int cloud_total, const QString& message) {
                // Gives kind, game, index/total, fetched, cloud total and message, as in
                // "p:TRON1:1/3:10:25:text". The tests compare such lines as a whole, so a change
                // of the format breaks them.
                events.push_back("p:" + game.toStdString() + ":" + std::to_string(index) + "/" + std::to_string(total) +
                                 ":" + std::to_string(fetched) + ":" + std::to_string(cloud_total) + ":" +
                                 message.toStdString());
                if (on_progress) on_progress(game, message);
            });
        QObject::connect(&signalBus(), &SignalBus::cloud_sync_finished, &receiver,
                         [this](const QString& game, bool success, int count, const QString& message) {
                             events.push_back("f:" + game.toStdString() + ":" + (success ? "true" : "false") + ":" +
                                              std::to_string(count) + ":" + message.toStdString());
                             if (on_finished) on_finished(game);
                         });
        QObject::connect(&signalBus(), &SignalBus::cloud_sync_batch_progress, &receiver,
                         [this](int current, int total, const QString& game, const QString& message) {
                             events.push_back("b:" + std::to_string(current) + "/" + std::to_string(total) + ":" +
                                              game.toStdString() + ":" + message.toStdString());
                         });
        QObject::connect(&signalBus(), &SignalBus::lottery_data_updated, &receiver,
                         [this](const QString& game, const QList<LotteryData>&) {
                             events.push_back("updated:" + game.toStdString());
                         });
    }

    // Replaces the current service, so an open session or a cancel set on the old one does not
    // carry over.
    void make_service() { service = std::make_unique<CloudSyncService>(hub, settings); }

    std::int64_t stored(const QString& game) {
        return tdb.scalar("SELECT COUNT(*) FROM lottery_data WHERE game_code = '" + game.toStdString() + "'");
    }
    // Equals stored() only when no period of the game is stored twice.
    std::int64_t stored_distinct(const QString& game) {
        return tdb.scalar("SELECT COUNT(DISTINCT period) FROM lottery_data WHERE game_code = '" + game.toStdString() +
                          "'");
    }
    int requests_to(const QString& game, const QString& endpoint) const {
        return static_cast<int>(server.requests_to(fake_http::CloudExportServer::path(game, endpoint)).size());
    }
    // The events of one kind ("p", "f", "b").
    std::vector<std::string> only(const char* kind) const {
        std::vector<std::string> out;
        // rfind with position 0 can match only at the start. The colon belongs to the prefix, so a
        // kind is matched whole.
        for (const auto& e : events)
            if (e.rfind(std::string(kind) + ":", 0) == 0) out.push_back(e);
        return out;
    }

    test::LogCapture log;
    fake_http::FakeHttpServer server;
    fake_http::CloudExportServer cloud{fake_http::CloudExportOptions{.api_key = kCloudKey}};
    test::TempDatabase tdb;
    // Members are built in the order they are declared: the repository needs the database above
    // it, and the hub below needs the repository. Moving them would hand over objects that do not
    // exist yet.
    std::shared_ptr<RecordingRepository> repo = std::make_shared<RecordingRepository>(test::shared_engine(tdb));
    // The service saves through the hub; no draw-data API is needed here.
    std::shared_ptr<LotteryDataHub> hub =
        std::make_shared<LotteryDataHub>(repo, std::make_shared<CacheManager>(), nullptr);
    CloudSyncSettings settings;
    std::unique_ptr<CloudSyncService> service;

    std::vector<std::string> events;
    std::function<void(const QString&, const QString&)> on_progress;
    std::function<void(const QString&)> on_finished;
    QObject receiver;  // first to go: no signal reaches a half-destroyed fixture
};

}  // namespace cloud_test
