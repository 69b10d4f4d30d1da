#pragma once

// A model of the draw-data API's games: every game draws five random digits
// (seeded, so the same draw always has the same digits) at a fixed interval
// counted from Beijing midnight, and keeps the draws since `history` draws
// before the simulator was made. Served as `GET /data` by a FakeHttpServer.

#include "tests/support/fake_http_server.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace fake_http {

struct DrawGameSimulatorOptions {
    QStringList games{QStringLiteral("Ethereum1"), QStringLiteral("TRON1"), QStringLiteral("Binance1")};
    int interval_seconds = 60;
    int history = 100;  // draws that exist when the simulator is made
    quint64 seed = 20251106;
    // When set, requests must carry `key` with this value.
    std::optional<QString> key;
    // The current moment; empty means the program clock (app_clock::now()).
    std::function<QDateTime()> now;
};

struct SimulatedDraw {
    QString period;       // Beijing date "yyyyMMdd" + sequence of the day (3 or 4 digits)
    QString numbers;      // "4,0,5,5,2"
    QDateTime open_time;  // UTC
    // Draw time as the API writes it: UTC, "yyyy-MM-dd HH:mm:ss".
    QString open_time_text() const;
    // Draw time as the cloud export writes it: Beijing time, "yyyy-MM-ddTHH:mm:ss+08:00".
    QString cloud_open_time_text() const;
};

class DrawGameSimulator {
public:
    explicit DrawGameSimulator(DrawGameSimulatorOptions options = {});

    const DrawGameSimulatorOptions& options() const { return options_; }
    bool has_game(const QString& code) const { return options_.games.contains(code); }
    // Draws per Beijing day and the width of the sequence part of a period.
    int draws_per_day() const { return per_day_; }
    int sequence_digits() const;

    // Newest first, at most `limit`; only draws of one Beijing date when given.
    std::vector<SimulatedDraw> latest(const QString& code, int limit,
                                      std::optional<QDate> beijing_date = std::nullopt) const;
    // The draw that is the newest at `moment`, also one still to come: what an
    // API whose clock runs ahead would serve.
    SimulatedDraw draw_at(const QString& code, const QDateTime& moment) const;
    // The game's whole history up to now, oldest first: its size, and
    // `limit` draws from `offset` (what the cloud export serves).
    qint64 history_count(const QString& code) const;
    std::vector<SimulatedDraw> history(const QString& code, qint64 offset, qint64 limit) const;
    // The answer of `GET /data?code=…&limit=…[&key=…][&date=…]`.
    Response answer(const Request& request) const;
    // Routes GET /data of `server` to this simulator (which must outlive the route).
    void install(FakeHttpServer& server) const;

private:
    qint64 index_at(const QDateTime& moment) const;  // newest draw at that moment
    SimulatedDraw draw(const QString& code, qint64 index) const;
    QDateTime now_utc() const;

    DrawGameSimulatorOptions options_;
    int per_day_ = 1440;
    qint64 first_index_ = 0;
};

}  // namespace fake_http
