#pragma once

// The cloud export service on a thread and event loop of its own, as a remote
// service would be: one game of `total` records made on demand (periods
// "20250105" + six digits, oldest first), behind an API key.

#include "src/infrastructure/database/async_db.h"
#include "tests/support/cloud_export_server.h"
#include "tests/support/fake_http_server.h"

#include <QJsonArray>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace bench {

inline QString cloud_period_of(qint64 i) { return QStringLiteral("20250105%1").arg(i, 6, 10, QLatin1Char('0')); }

// Stores every `every`-th of the game's first `total` periods (0, every, 2 x
// every ...): the local history a sync starts from.
inline async_core::Task<ExecResult> store_every_nth_period(AsyncDB& db, const QString& game, qint64 total, int every) {
    return db.execute(
        "WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + ? FROM seq WHERE i + ? < ?) "
        "INSERT INTO lottery_data (game_code, period, numbers, open_time) "
        "SELECT ?, printf('20250105%06d', i), '0,0,0,0,0', '2025-01-05 00:00:00' FROM seq",
        {every, every, total, game});
}

class ExportServiceThread : public QThread {
public:
    ExportServiceThread(QString game, QByteArray key, qint64 total, int segment_size)
        : game_(std::move(game)), key_(std::move(key)), total_(total), segment_size_(segment_size) {}

    // The port once the server listens; 0 when it could not.
    quint16 wait_for_port() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return port_ != 0 || failed_; });
        return port_;
    }

protected:
    void run() override {
        fake_http::FakeHttpServer server;
        fake_http::CloudExportServer cloud(
            fake_http::CloudExportOptions{.api_key = key_, .default_segment_size = segment_size_});
        fake_http::CloudExportServer::Source source;
        source.total = [this] { return total_; };
        source.slice = [this](qint64 offset, qint64 limit) {
            QJsonArray out;
            for (qint64 i = offset; i < std::min(total_, offset + limit); ++i)
                out.append(fake_http::CloudExportServer::record(game_, cloud_period_of(i),
                                                                QStringLiteral("%1,%2,%3,%4,%5")
                                                                    .arg(i % 10)
                                                                    .arg(i / 10 % 10)
                                                                    .arg(i / 100 % 10)
                                                                    .arg(i / 1000 % 10)
                                                                    .arg(i / 10000 % 10),
                                                                QStringLiteral("2025-01-05T%1:%2:%3+08:00")
                                                                    .arg(i / 3600 % 24, 2, 10, QLatin1Char('0'))
                                                                    .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                                                                    .arg(i % 60, 2, 10, QLatin1Char('0'))));
            return out;
        };
        cloud.set_source(game_, std::move(source));
        cloud.install(server);
        {
            std::lock_guard lock(mutex_);
            if (server.listen())
                port_ = server.port();
            else
                failed_ = true;
        }
        ready_.notify_all();
        exec();
        server.close();
    }

private:
    QString game_;
    QByteArray key_;
    qint64 total_;
    int segment_size_;
    std::mutex mutex_;
    std::condition_variable ready_;
    quint16 port_ = 0;
    bool failed_ = false;
};

}  // namespace bench
