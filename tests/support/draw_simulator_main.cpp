// draw_simulator: serves the draw-data API of simulated games on 127.0.0.1,
// and the cloud export service over the same games' history, so the program
// can be run and watched without the real providers.

#include "src/core/utils/clock.h"
#include "tests/support/cloud_export_server.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/simulated_cloud_export.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QUrl>

namespace {

// Built on the first call and then shared by the request log and the start-up lines; Qt::endl
// after each line flushes it, so a line shows up at once even when stdout is a pipe.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// The request line as logged: the access key is masked.
QString shown_target(const fake_http::Request& request) {
    QStringList parts;
    // request.query holds decoded text, so names and values are encoded again; otherwise a value
    // containing & would read as two parameters. A query of code=TRON1 and key=abc is shown as
    // ?code=TRON1&key=***.
    for (const auto& [name, value] : request.query)
        parts << QString::fromUtf8(QUrl::toPercentEncoding(name)) + u'=' +
                     (name == QStringLiteral("key") ? QStringLiteral("***")
                                                    : QString::fromUtf8(QUrl::toPercentEncoding(value)));
    return request.path + (parts.isEmpty() ? QString() : u'?' + parts.join(u'&'));
}

// Sums up a response by parsing its body again: status 200 with info "ok" and a data array of five
// gives "200 ok, 5 draws". A body that is not JSON parses to an empty object, which leaves just
// the status.
QString outcome(const fake_http::Response& response) {
    const QJsonObject body = QJsonDocument::fromJson(response.body).object();
    QString text = QString::number(response.status);
    if (body.contains(QStringLiteral("info"))) text += u' ' + body.value(QStringLiteral("info")).toString();
    if (body.value(QStringLiteral("data")).isArray())
        text += QStringLiteral(", %1 draws").arg(body.value(QStringLiteral("data")).toArray().size());
    // A top-level array has no object form, so the two checks above find nothing in it and its
    // length is counted here.
    if (const QJsonDocument doc = QJsonDocument::fromJson(response.body); doc.isArray())
        text += QStringLiteral(", %1 records").arg(doc.array().size());
    return text;
}

// Ends the process with code 2 when the value is not an int or lies below `minimum`, so a caller
// needs no error path. Text too large for an int fails the same way as letters do.
int positive(const QCommandLineParser& parser, const QString& name, int minimum) {
    bool ok = false;
    const int v = parser.value(name).toInt(&ok);
    if (!ok || v < minimum) {
        QTextStream(stderr) << "invalid --" << name << ": " << parser.value(name) << Qt::endl;
        std::exit(2);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("draw_simulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves GET /data of simulated five-digit draw games on 127.0.0.1."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("Port to listen on (0 picks a free one)."), QStringLiteral("port"),
         QStringLiteral("8080")},
        {QStringLiteral("games"), QStringLiteral("Comma-separated game codes."), QStringLiteral("codes"),
         QStringLiteral("Ethereum1,TRON1,Binance1")},
        {QStringLiteral("interval"), QStringLiteral("Seconds between two draws of a game."), QStringLiteral("seconds"),
         QStringLiteral("60")},
        {QStringLiteral("history"), QStringLiteral("Draws each game has at start."), QStringLiteral("n"),
         QStringLiteral("100")},
        {QStringLiteral("key"), QStringLiteral("Access key the requests must carry (none: no check)."),
         QStringLiteral("key")},
        {QStringLiteral("cloud-key"),
         QStringLiteral("X-API-Key the cloud export requests must carry (none: no check)."), QStringLiteral("key")},
    });
    // Handles --help and unknown options by ending the process itself, so the code below runs only
    // with a command line that parsed.
    parser.process(app);

    fake_http::DrawGameSimulatorOptions options;
    options.games = parser.value(QStringLiteral("games")).split(u',', Qt::SkipEmptyParts);
    for (QString& g : options.games) g = g.trimmed();
    options.interval_seconds = positive(parser, QStringLiteral("interval"), 1);
    options.history = positive(parser, QStringLiteral("history"), 0);
    // isSet() keeps "no option" apart from a given value: without --key the optional stays empty,
    // which means no check.
    if (parser.isSet(QStringLiteral("key"))) options.key = parser.value(QStringLiteral("key"));
    const int port = positive(parser, QStringLiteral("port"), 0);
    // The cast to quint16 below would wrap a larger number: 65536 would become 0 and silently ask
    // for a free port.
    if (port > 65535) {
        QTextStream(stderr) << "invalid --port: " << port << Qt::endl;
        return 2;
    }

    // Declared before the server so that it is destroyed after it: the route installed below
    // refers to this object.
    fake_http::DrawGameSimulator simulator(options);
    fake_http::FakeHttpServer server;
    simulator.install(server);

    // The cloud export service: each game's history, oldest first.
    fake_http::CloudExportOptions cloud_options;
    if (parser.isSet(QStringLiteral("cloud-key")))
        cloud_options.api_key = parser.value(QStringLiteral("cloud-key")).toUtf8();
    fake_http::CloudExportServer cloud(cloud_options);
    fake_http::serve_simulated_history(cloud, simulator);
    cloud.install(server);
    // Runs once the response is known but before it is sent, so a delayed answer is logged ahead
    // of its arrival at the client.
    server.set_observer([](const fake_http::Request& request, const fake_http::Response& response) {
        out() << app_clock::now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << ' ' << request.method << ' '
              << shown_target(request) << " -> " << outcome(response) << Qt::endl;
    });
    if (!server.listen(static_cast<quint16>(port))) {
        QTextStream(stderr) << "cannot listen on 127.0.0.1:" << port << Qt::endl;
        return 1;
    }

    // base_url() asks the listening socket for its port, so these lines must come after listen();
    // with --port 0 they show the port that was picked.
    out() << "draw simulator on " << server.base_url() << " (games " << options.games.join(u',') << ", a draw every "
          << options.interval_seconds << " s, " << options.history << " draws of history"
          << (options.key ? ", key required" : "") << ")" << Qt::endl;
    out() << "cloud export on " << server.base_url() << "/api/export/<game>/{metadata,segments,json}"
          << (cloud_options.api_key ? " (X-API-Key required)" : "") << Qt::endl;
    out() << "config/config.yaml: api.base_url: \"" << server.base_url() << "\"" << Qt::endl;
    out() << "config/config.yaml: cloud_sync.base_url: \"" << server.base_url() << "\"" << Qt::endl;
    // Prints a placeholder instead of the key, and value(0) yields an empty code when the game
    // list is empty.
    out() << "try: curl '" << server.base_url() << "/data?code=" << options.games.value(0) << "&limit=5"
          << (options.key ? "&key=<key>" : "") << "'" << Qt::endl;
    return app.exec();
}
