#pragma once

// A real HTTP/1.1 server on the loopback interface for tests and the draw
// simulator: routes answer with a scripted status, content type, body, delay
// or hang-up, and every request is recorded. Needs only QtCore and QtNetwork,
// and runs on the thread (event loop) that created it.

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace fake_http {

struct Request {
    quint64 connection_id = 0;  // requests on one kept-alive connection share it
    QByteArray method;
    QByteArray target;                                 // request target as sent, query included
    QString path;                                      // decoded path
    QByteArray raw_query;                              // as sent, without "?"
    QList<std::pair<QString, QString>> query;          // decoded, in order
    QList<std::pair<QByteArray, QByteArray>> headers;  // as sent, in order
    QByteArray body;

    QStringList query_keys() const;
    bool has_query(const QString& name) const;
    // First value of `name`; nullopt when absent.
    std::optional<QString> query_value(const QString& name) const;
    // Header by case-insensitive name; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

struct Response {
    int status = 200;
    QByteArray content_type = "application/json";  // empty: no Content-Type header
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::chrono::milliseconds delay{0};  // before answering (or hanging up)
    bool hang_up = false;                // close the connection without an answer
    bool chunked = false;                // body sent in chunks, without a Content-Length
    // The headers (with the whole body's length) and only this many bytes of
    // the body, then silence with the connection left open.
    std::optional<qsizetype> stall_after;
    // The headers (with the whole body's length), then the body one byte at a
    // time, this long apart.
    std::optional<std::chrono::milliseconds> drip_every;

    static Response json(const QJsonObject& body, int status = 200);
    static Response json(const QJsonArray& body, int status = 200);
    // A body sent as it stands with a JSON content type (also invalid JSON).
    static Response raw_json(QByteArray body, int status = 200);
    static Response text(QByteArray body, QByteArray content_type = "text/plain; charset=utf-8", int status = 200);
    static Response hangup();
    // A redirect with a Content-Type and a body of its own, as real servers send it.
    static Response redirect(const QString& location, int status = 302);
    Response after(std::chrono::milliseconds d) const {
        Response r = *this;
        r.delay = d;
        return r;
    }
};

using Handler = std::function<Response(const Request&)>;

class FakeHttpServer {
public:
    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // Port 0 picks a free port.
    bool listen(quint16 port = 0, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    // Stops listening and drops every open connection.
    void close();
    bool is_listening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QString base_url() const;

    // A path ending in "*" matches every path with that prefix; `method` empty
    // matches any method. The route added last wins.
    void route(const QString& path, Handler handler, const QByteArray& method = {});
    void route(const QString& path, Response fixed, const QByteArray& method = {});
    // The answers in turn, the last one repeated from then on.
    void route_sequence(const QString& path, std::vector<Response> responses, const QByteArray& method = {});
    // Requests no route matches; 404 with a JSON body by default.
    void set_fallback(Handler handler);
    void clear_routes();

    // Called for each request once its answer is chosen (logging).
    void set_observer(std::function<void(const Request&, const Response&)> observer);

    const std::vector<Request>& requests() const { return requests_; }
    std::vector<Request> requests_to(const QString& path) const;
    int request_count() const { return static_cast<int>(requests_.size()); }
    void clear_requests() { requests_.clear(); }
    // Connections accepted so far, and those still open.
    int connection_count() const { return accepted_; }
    int open_connection_count() const { return static_cast<int>(connections_.size()); }

private:
    struct Route {
        QString path;
        QByteArray method;
        Handler handler;
    };
    struct Connection;

    void on_new_connection();
    void on_ready_read(quint64 id);
    void process(quint64 id);
    void answer(quint64 id, const Request& request, const Response& response);
    void send(quint64 id, const Response& response, bool close_after);
    void drip(quint64 id, const QByteArray& body, std::chrono::milliseconds every, bool close_after);
    Response dispatch(const Request& request);

    std::unique_ptr<QTcpServer> server_;
    std::map<quint64, std::unique_ptr<Connection>> connections_;
    std::vector<Route> routes_;
    Handler fallback_;
    std::function<void(const Request&, const Response&)> observer_;
    std::vector<Request> requests_;
    quint64 next_id_ = 1;
    int accepted_ = 0;
};

}  // namespace fake_http
