/*
 * Answers HTTP/1.x requests on Qt sockets from a table of handlers, driven by the event loop.
 * Received bytes collect in a buffer per connection; process() cuts complete requests out of it,
 * dispatch() picks the handler, and answer() passes the response to send() at once or after its
 * delay. Callbacks carry a connection id and look it up again, because the client may have gone
 * since they were set up. While a delayed or dripped answer is under way the connection is busy,
 * and later requests stay in the buffer until process() is called again.
 */
#include "tests/support/fake_http_server.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace fake_http {

namespace {

// Applied while the blank line that ends the header has not arrived yet.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
// Compared with the announced Content-Length, so a larger body is refused before it is collected.
constexpr qsizetype kMaxBodyBytes = 16 * 1024 * 1024;

// A status outside the list still gets a phrase, so 418 is sent as "HTTP/1.1 418 Status".
QByteArray reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Status";
    }
}

// The plus signs must be replaced before percent-decoding: "a+b%2Bc" becomes "a b+c", while the
// other order would turn the encoded plus into a space too.
QString decode_component(QByteArray part) {
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

// Splits first and decodes afterwards, so encoded separators stay inside a value: "a=1%262&b"
// gives a = "1&2" and b with a null string. Order and repeated names are kept, and only the first
// = of an item separates.
QList<std::pair<QString, QString>> decode_query(const QByteArray& raw) {
    QList<std::pair<QString, QString>> out;
    if (raw.isEmpty()) return out;
    for (const QByteArray& item : raw.split('&')) {
        if (item.isEmpty()) continue;
        const int eq = item.indexOf('=');
        if (eq < 0)
            out.append({decode_component(item), QString()});
        else
            out.append({decode_component(item.left(eq)), decode_component(item.mid(eq + 1))});
    }
    return out;
}

}  // namespace

// ------------------------------------------------------------ request / response

QStringList Request::query_keys() const {
    QStringList keys;
    for (const auto& [k, v] : query) keys << k;
    return keys;
}

bool Request::has_query(const QString& name) const { return query_value(name).has_value(); }

// The first match wins, so "limit=5&limit=9" yields 5. A name sent without a value gives a null
// string inside the optional, not nullopt.
std::optional<QString> Request::query_value(const QString& name) const {
    for (const auto& [k, v] : query)
        if (k == name) return v;
    return std::nullopt;
}

// Header names ignore case, unlike query names. A missing header returns an empty array, which
// isEmpty() cannot tell from a header sent without a value.
QByteArray Request::header(const QByteArray& name) const {
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

Response Response::json(const QJsonObject& body, int status) {
    return raw_json(QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

Response Response::json(const QJsonArray& body, int status) {
    return raw_json(QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

// The body is not parsed, so a test can also serve broken JSON under the JSON content type.
Response Response::raw_json(QByteArray body, int status) {
    Response r;
    r.status = status;
    r.content_type = "application/json";
    r.body = std::move(body);
    return r;
}

Response Response::text(QByteArray body, QByteArray content_type, int status) {
    Response r;
    r.status = status;
    r.content_type = std::move(content_type);
    r.body = std::move(body);
    return r;
}

Response Response::redirect(const QString& location, int status) {
    Response r = text("Found", "text/plain", status);
    r.headers.append({"Location", location.toUtf8()});
    return r;
}

// send() looks at this flag before it writes, so the client sees the connection end without a
// status line.
Response Response::hangup() {
    Response r;
    r.hang_up = true;
    return r;
}

// ------------------------------------------------------------ server

struct FakeHttpServer::Connection {
    quint64 id = 0;
    // Becomes null by itself when the socket is destroyed, hence the null checks before its use.
    QPointer<QTcpSocket> socket;
    // Bytes not yet consumed: part of a request, or several requests sent back to back.
    QByteArray buffer;
    bool busy = false;     // an answer is waiting for its delay
    bool closing = false;  // no further request is read
};

FakeHttpServer::FakeHttpServer() : server_(std::make_unique<QTcpServer>()) {
    QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this] { on_new_connection(); });
}

FakeHttpServer::~FakeHttpServer() { close(); }

bool FakeHttpServer::listen(quint16 port, const QHostAddress& address) { return server_->listen(address, port); }

void FakeHttpServer::close() {
    server_->close();
    auto connections = std::move(connections_);
    // A moved-from container has no guaranteed content, so it is emptied explicitly.
    connections_.clear();
    for (auto& [id, conn] : connections) {
        if (!conn->socket) continue;
        // abort() would otherwise emit disconnected() and run the handler from on_new_connection()
        // in the middle of this loop.
        QObject::disconnect(conn->socket, nullptr, nullptr, nullptr);
        // A drip still going must not outlive the server.
        for (QTimer* timer : conn->socket->findChildren<QTimer*>()) timer->stop();
        conn->socket->abort();
        conn->socket->deleteLater();
    }
}

bool FakeHttpServer::is_listening() const { return server_->isListening(); }

quint16 FakeHttpServer::port() const { return server_->serverPort(); }

QString FakeHttpServer::base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

void FakeHttpServer::route(const QString& path, Handler handler, const QByteArray& method) {
    // dispatch() compares methods exactly, hence the upper case; an empty method matches all of
    // them.
    routes_.push_back({path, method.toUpper(), std::move(handler)});
}

void FakeHttpServer::route(const QString& path, Response fixed, const QByteArray& method) {
    route(
        path, [fixed = std::move(fixed)](const Request&) { return fixed; }, method);
}

void FakeHttpServer::route_sequence(const QString& path, std::vector<Response> responses, const QByteArray& method) {
    // The list and the position live behind shared pointers, so copies of the handler advance
    // together. With two responses, the third and later requests get the second one again.
    auto queue = std::make_shared<std::vector<Response>>(std::move(responses));
    auto next = std::make_shared<size_t>(0);
    route(
        path,
        [queue, next](const Request&) {
            // Must come before the index is computed: size() - 1 on an empty list would wrap to a
            // huge number.
            if (queue->empty()) return Response::json(QJsonObject{}, 500);
            const size_t i = std::min(*next, queue->size() - 1);
            ++*next;
            return (*queue)[i];
        },
        method);
}

void FakeHttpServer::set_fallback(Handler handler) { fallback_ = std::move(handler); }

void FakeHttpServer::clear_routes() { routes_.clear(); }

void FakeHttpServer::set_observer(std::function<void(const Request&, const Response&)> observer) {
    observer_ = std::move(observer);
}

std::vector<Request> FakeHttpServer::requests_to(const QString& path) const {
    std::vector<Request> out;
    // Compares the decoded path without its query, and returns copies that stay valid while more
    // requests are recorded.
    for (const auto& r : requests_)
        if (r.path == path) out.push_back(r);
    return out;
}

void FakeHttpServer::on_new_connection() {
    // One signal can stand for several waiting connections, so the queue is emptied until it
    // returns null.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        const quint64 id = next_id_++;
        ++accepted_;
        auto conn = std::make_unique<Connection>();
        conn->id = id;
        conn->socket = socket;
        connections_[id] = std::move(conn);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, id] { on_ready_read(id); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, id, socket] {
            connections_.erase(id);
            // The socket is the sender of the signal being handled, so it must not be deleted
            // before this handler has returned.
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::on_ready_read(quint64 id) {
    auto it = connections_.find(id);
    if (it == connections_.end() || !it->second->socket) return;
    it->second->buffer += it->second->socket->readAll();
    process(id);
}

// Reads as many complete requests from the buffer as the connection may answer now.
void FakeHttpServer::process(quint64 id) {
    for (;;) {
        // Looked up afresh in each round, since the answer sent in the previous round may have
        // ended the connection.
        auto it = connections_.find(id);
        if (it == connections_.end()) return;
        Connection& conn = *it->second;
        if (conn.busy || conn.closing || !conn.socket) return;

        const qsizetype head_end = conn.buffer.indexOf("\r\n\r\n");
        if (head_end < 0) {
            if (conn.buffer.size() > kMaxHeaderBytes)
                send(id, Response::text("header too large", "text/plain", 431), true);
            return;
        }
        const QList<QByteArray> lines = conn.buffer.left(head_end).split('\n');
        const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
        if (request_line.size() != 3 || !request_line[2].startsWith("HTTP/1.")) {
            send(id, Response::text("bad request line", "text/plain", 400), true);
            return;
        }

        Request req;
        req.connection_id = id;
        req.method = request_line[0];
        req.target = request_line[1];
        // Without a Content-Length header the request counts as having no body.
        qsizetype content_length = 0;
        // HTTP/1.0 closes after the answer by default and 1.1 keeps the connection open; a
        // Connection header below overrides either.
        bool wants_close = request_line[2] == "HTTP/1.0";
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            req.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) content_length = value.toLongLong();
            if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
                if (value.compare("close", Qt::CaseInsensitive) == 0) wants_close = true;
                if (value.compare("keep-alive", Qt::CaseInsensitive) == 0) wants_close = false;
            }
            // The end of a body is found by Content-Length alone, so a request framed in another
            // way is turned down.
            if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
                send(id, Response::text("chunked bodies are not supported", "text/plain", 501), true);
                return;
            }
        }
        if (content_length < 0 || content_length > kMaxBodyBytes) {
            // Closes as well, because the unread body bytes could not be told from a following
            // request.
            send(id, Response::text("body too large", "text/plain", 413), true);
            return;
        }
        // The 4 is the blank line's "\r\n\r\n": with head_end 100 and a body of 20 bytes, the body
        // starts at 104 and the request ends at 124.
        const qsizetype total = head_end + 4 + content_length;
        // Nothing has been consumed yet, so the header is parsed again when more bytes arrive.
        if (conn.buffer.size() < total) return;
        req.body = conn.buffer.mid(head_end + 4, content_length);
        conn.buffer.remove(0, total);

        const qsizetype qmark = req.target.indexOf('?');
        // The target is cut at the question mark before decoding, so an encoded %3F remains part
        // of the path.
        const QByteArray raw_path = qmark < 0 ? req.target : req.target.left(qmark);
        req.raw_query = qmark < 0 ? QByteArray() : req.target.mid(qmark + 1);
        req.path = QString::fromUtf8(QByteArray::fromPercentEncoding(raw_path));
        req.query = decode_query(req.raw_query);

        // Recorded before the handler runs, so requests_to() called inside a handler already
        // includes this request.
        requests_.push_back(req);
        const Response response = dispatch(req);
        if (observer_) observer_(req, response);
        // Must be set before answer(), which reads it to decide on closing; it also ends this loop
        // in the next round.
        if (wants_close) conn.closing = true;
        answer(id, req, response);
    }
}

void FakeHttpServer::answer(quint64 id, const Request& request, const Response& response) {
    const bool close_after = connections_.at(id)->closing;
    if (response.delay.count() <= 0) {
        send(id, response, close_after);
        return;
    }
    Connection& conn = *connections_.at(id);
    conn.busy = true;
    Q_UNUSED(request);
    // The socket is the timer's context: a client that gives up cancels the answer.
    QTimer::singleShot(response.delay, conn.socket.data(), [this, id, response, close_after] {
        auto it = connections_.find(id);
        if (it == connections_.end()) return;
        // Cleared before send(), because send() may start a drip that sets it again; clearing it
        // afterwards would let the next answer mix with the dripped bytes.
        it->second->busy = false;
        send(id, response, close_after);
        process(id);
    });
}

void FakeHttpServer::send(quint64 id, const Response& response, bool close_after) {
    auto it = connections_.find(id);
    if (it == connections_.end() || !it->second->socket) return;
    QTcpSocket* socket = it->second->socket;
    if (response.hang_up) {
        it->second->closing = true;
        socket->disconnectFromHost();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason_phrase(response.status) + "\r\n";
    if (!response.content_type.isEmpty()) out += "Content-Type: " + response.content_type + "\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    if (response.chunked)
        out += "Transfer-Encoding: chunked\r\n";
    else
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += close_after ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    // The header announces the whole body but only the first bytes follow, and the connection
    // stays open: 10 bytes with stall_after 4 send "Content-Length: 10" and 4 bytes, leaving the
    // client waiting.
    if (response.stall_after) {
        out += response.body.left(*response.stall_after);
        socket->write(out);
        return;
    }
    if (response.drip_every && !response.body.isEmpty()) {
        socket->write(out);
        drip(id, response.body, *response.drip_every, close_after);
        return;
    }
    if (response.chunked) {
        constexpr qsizetype kChunk = 16 * 1024;
        // Each piece is preceded by its size in hex: 20000 bytes go out as 4000 (16384) and e20
        // (3616). An empty body sends just the closing zero chunk.
        for (qsizetype at = 0; at < response.body.size(); at += kChunk) {
            const QByteArray piece = response.body.mid(at, kChunk);
            out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        out += "0\r\n\r\n";
    } else {
        out += response.body;
    }
    socket->write(out);
    if (close_after) {
        it->second->closing = true;
        // Qt closes the socket only after the pending bytes are written, so the answer is not cut
        // off.
        socket->disconnectFromHost();
    }
}

void FakeHttpServer::drip(quint64 id, const QByteArray& body, std::chrono::milliseconds every, bool close_after) {
    Connection& conn = *connections_.at(id);
    conn.busy = true;  // the next request waits for the whole body
    // The socket owns the timer: a client that gives up stops the drip.
    auto* timer = new QTimer(conn.socket.data());
    auto sent = std::make_shared<qsizetype>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, sent, body, close_after] {
        auto it = connections_.find(id);
        if (it == connections_.end() || !it->second->socket) return;
        // One byte per tick, the first after one interval: a 3-byte body at 100 ms is complete
        // after about 300 ms. The counter is already advanced when it is compared with the size
        // below.
        it->second->socket->write(body.mid((*sent)++, 1));
        if (*sent < body.size()) return;
        timer->stop();
        timer->deleteLater();
        it->second->busy = false;
        if (close_after) {
            it->second->closing = true;
            it->second->socket->disconnectFromHost();
            return;
        }
        // Takes up requests that arrived during the drip; no further readyRead may come for bytes
        // already in the buffer.
        process(id);
    });
    timer->start(every);
}

Response FakeHttpServer::dispatch(const Request& request) {
    // Searched from the newest route back, so a test can override an earlier route by adding
    // another for the same path.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
        if (!it->method.isEmpty() && it->method != request.method) continue;
        const bool prefix = it->path.endsWith(u'*');
        const bool hit = prefix ? request.path.startsWith(it->path.chopped(1)) : request.path == it->path;
        if (hit) return it->handler(request);
    }
    if (fallback_) return fallback_(request);
    // A path that is routed only for another method also ends here when no fallback is set, with
    // 404 and not 405.
    return Response::json(
        QJsonObject{{QStringLiteral("error"), QStringLiteral("not found")}, {QStringLiteral("path"), request.path}},
        404);
}

}  // namespace fake_http
