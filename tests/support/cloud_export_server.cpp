/*
 * Answers the export requests from a map of game code to Source, a pair of functions giving the
 * record count and a slice of the records. set_records() wraps a fixed list into such a pair, so
 * answer() treats lists and generated sets alike. A request passes the checks in a fixed order,
 * method, key, path, then game, and the first that fails decides the status: a wrong key gives 401
 * even for an unknown game. install() hands the routed requests to answer(), which can also be
 * called directly.
 */
#include "tests/support/cloud_export_server.h"

#include <QUrl>

#include <algorithm>
#include <memory>

namespace fake_http {

namespace {
Response detail(const QString& text, int status) {
    return Response::json(QJsonObject{{QStringLiteral("detail"), text}}, status);
}

// Three outcomes: nothing when the parameter is absent, -1 when it is malformed or negative,
// otherwise the number. Callers can so apply a default to a missing value and still refuse a bad
// one.
std::optional<qint64> whole_number(const Request& request, const QString& name) {
    const std::optional<QString> text = request.query_value(name);
    if (!text) return std::nullopt;
    bool ok = false;
    const qint64 v = text->toLongLong(&ok);
    if (!ok || v < 0) return -1;
    return v;
}
}  // namespace

CloudExportServer::CloudExportServer(CloudExportOptions options) : options_(std::move(options)) {}

void CloudExportServer::set_records(const QString& game_code, std::vector<QJsonObject> records) {
    // Both functions hold the same constant list, which lives until the last copy of either is
    // gone. Copying a Source does not copy the records.
    auto shared = std::make_shared<const std::vector<QJsonObject>>(std::move(records));
    Source source;
    source.total = [shared] { return static_cast<qint64>(shared->size()); };
    source.slice = [shared](qint64 offset, qint64 limit) {
        QJsonArray out;
        // The range is cut at the end of the list: with 12 records, offset 10 and limit 5 give
        // records 10 and 11. An offset past the end gives an empty array.
        const qint64 end = std::min<qint64>(static_cast<qint64>(shared->size()), offset + limit);
        for (qint64 i = std::max<qint64>(0, offset); i < end; ++i) out.append((*shared)[static_cast<size_t>(i)]);
        return out;
    };
    set_source(game_code, std::move(source));
}

// Setting a game again replaces its earlier source.
void CloudExportServer::set_source(const QString& game_code, Source source) { sources_[game_code] = std::move(source); }

QJsonObject CloudExportServer::record(const QString& game_code, const QString& bet_no, const QString& open_number,
                                      const QString& open_time) {
    return QJsonObject{{QStringLiteral("game_code"), game_code},
                       {QStringLiteral("bet_no"), bet_no},
                       {QStringLiteral("open_number"), open_number},
                       {QStringLiteral("open_time"), open_time}};
}

QString CloudExportServer::path(const QString& game_code, const QString& endpoint) {
    return QStringLiteral("/api/export/") + game_code + u'/' + endpoint;
}

Response CloudExportServer::answer(const Request& request) const {
    if (request.method != "GET") return detail(QStringLiteral("method not allowed"), 405);
    if (options_.api_key && request.header("X-API-Key") != *options_.api_key)
        return detail(QStringLiteral("Invalid API key"), 401);

    // /api/export/<game>/<endpoint>, split before decoding so that an encoded "/" stays in the code.
    const qsizetype qmark = request.target.indexOf('?');
    const QByteArray raw_path = qmark < 0 ? request.target : request.target.left(qmark);
    const QList<QByteArray> parts = raw_path.split('/');
    // A path such as /api/export/g/json splits into five parts, the first one empty because of the
    // leading slash. A trailing slash makes a sixth and is refused.
    if (parts.size() != 5 || !parts[0].isEmpty() || parts[1] != "api" || parts[2] != "export")
        return detail(QStringLiteral("not found"), 404);
    const QString game = QString::fromUtf8(QByteArray::fromPercentEncoding(parts[3]));
    const QByteArray endpoint = parts[4];
    const auto it = sources_.find(game);
    if (it == sources_.end()) return detail(QStringLiteral("game not found: ") + game, 404);
    const Source& source = it->second;
    // Asked once per request, so the count and the segments of one answer agree even if the source
    // grows meanwhile.
    const qint64 total = source.total();

    if (endpoint == "metadata") {
        return Response::json(
            QJsonObject{{QStringLiteral("success"), true},
                        {QStringLiteral("data"),
                         QJsonObject{{QStringLiteral("game_code"), game}, {QStringLiteral("total_records"), total}}}});
    }
    if (endpoint == "segments") {
        // The default applies only when segment_size is absent; segment_size=abc becomes -1 and is
        // refused below.
        qint64 size = whole_number(request, QStringLiteral("segment_size")).value_or(options_.default_segment_size);
        if (size <= 0) return detail(QStringLiteral("segment_size must be positive"), 400);
        QJsonArray segments;
        // Segments count from 1 and the last one is cut to what is left: 12 records in segments of
        // 5 give offsets 0, 5, 10 with limits 5, 5, 2. No records give an empty list.
        for (qint64 offset = 0, index = 1; offset < total; offset += size, ++index)
            segments.append(QJsonObject{{QStringLiteral("segment_index"), index},
                                        {QStringLiteral("offset"), offset},
                                        {QStringLiteral("limit"), std::min(size, total - offset)}});
        return Response::json(
            QJsonObject{{QStringLiteral("success"), true},
                        {QStringLiteral("data"), QJsonObject{{QStringLiteral("total_records"), total},
                                                             {QStringLiteral("segment_size"), size},
                                                             {QStringLiteral("total_segments"), segments.size()},
                                                             {QStringLiteral("segments"), segments}}}});
    }
    if (endpoint == "json") {
        const std::optional<qint64> offset = whole_number(request, QStringLiteral("offset"));
        const std::optional<qint64> limit = whole_number(request, QStringLiteral("limit"));
        if (!offset || !limit || *offset < 0 || *limit < 0)
            return detail(QStringLiteral("offset and limit are required"), 400);
        // The bare array, without the success and data wrapper of the other two endpoints.
        return Response::json(source.slice(*offset, *limit));
    }
    return detail(QStringLiteral("not found"), 404);
}

void CloudExportServer::install(FakeHttpServer& server) const {
    server.route(QStringLiteral("/api/export/*"), [this](const Request& request) { return answer(request); });
}

}  // namespace fake_http
