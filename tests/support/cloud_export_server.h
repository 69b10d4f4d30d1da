#pragma once

// The cloud export service on a FakeHttpServer: for each served game,
// `GET /api/export/<game>/metadata`, `/segments?segment_size=N` and
// `/json?offset=O&limit=L` (the game code percent-encoded in the path), each
// refused with 401 unless it carries the expected `X-API-Key`. Records come
// from a fixed list or from a source that makes them on demand (large sets).
// Scripted answers for one path can be routed on the server after install():
// the route added last wins.

#include "tests/support/fake_http_server.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace fake_http {

struct CloudExportOptions {
    // The key every request must carry in X-API-Key; none: no check.
    std::optional<QByteArray> api_key;
    // Segment size when the request names none.
    int default_segment_size = 5000;
};

class CloudExportServer {
public:
    struct Source {
        std::function<qint64()> total;
        // Records [offset, offset + limit), oldest first.
        std::function<QJsonArray(qint64 offset, qint64 limit)> slice;
    };

    explicit CloudExportServer(CloudExportOptions options = {});

    // A game served from a fixed list of records (oldest first).
    void set_records(const QString& game_code, std::vector<QJsonObject> records);
    void set_source(const QString& game_code, Source source);
    bool has_game(const QString& game_code) const { return sources_.count(game_code) != 0; }

    // The answer to one request under /api/export/.
    Response answer(const Request& request) const;
    // Routes /api/export/* of `server` to this object (which must outlive the route).
    void install(FakeHttpServer& server) const;

    // A record as the service writes it.
    static QJsonObject record(const QString& game_code, const QString& bet_no, const QString& open_number,
                              const QString& open_time);
    // The path of an endpoint ("metadata", "segments", "json") as the client sends it.
    static QString path(const QString& game_code, const QString& endpoint);

private:
    CloudExportOptions options_;
    std::map<QString, Source> sources_;
};

}  // namespace fake_http
