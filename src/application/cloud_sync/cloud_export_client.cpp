// The cloud sync service's client of the cloud export service: one HTTP
// session carrying the key, the metadata and segment-plan requests, and the
// segment download with its own time-out, retries and worker-thread decoding.
// A cancel of the sync aborts the request in flight and ends a download's
// retries.
//
// Neither the service's address nor its key ever reaches a log line: request
// addresses are shown by their path alone.

#include "src/application/cloud_sync/cloud_sync_service.h"
#include "src/core/logger_manager.h"
#include "src/core/utils/log_escape.h"
#include "src/infrastructure/api/api_adapter.h"
#include "src/infrastructure/api/http_session.h"
#include "src/infrastructure/api/reply_wait.h"
#include "src/infrastructure/async_core/jobs.h"
#include "src/infrastructure/async_core/sync.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>

#include <cmath>
#include <stdexcept>

namespace {
const Logger kLog = get_logger("src.application.cloud_sync.cloud_sync_service");

constexpr qsizetype kPreviewBytes = 2000;

// A request's time limit ran out before its answer began (told apart from every other failure).
struct CloudTimeoutError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The answer began but its body did not arrive whole (a time limit ran out or
// the connection broke while it was read): a bad answer, not a lost request.
struct CloudBodyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An answer longer than the limit its request allows.
struct CloudTooLargeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The request was aborted by a cancel of the sync.
struct CloudCancelledError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::chrono::milliseconds to_ms(double seconds) {
    return std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000.0));
}

// A network failure without the address (it must not reach the logs).
std::string network_error_text(QNetworkReply::NetworkError code) {
    const char* what = "网络错误";
    switch (code) {
        case QNetworkReply::ConnectionRefusedError:
            what = "连接被拒绝";
            break;
        case QNetworkReply::RemoteHostClosedError:
            what = "服务器断开了连接";
            break;
        case QNetworkReply::HostNotFoundError:
            what = "找不到主机";
            break;
        case QNetworkReply::TimeoutError:
            what = "连接超时";
            break;
        case QNetworkReply::OperationCanceledError:
            what = "请求已中止";
            break;
        case QNetworkReply::SslHandshakeFailedError:
            what = "SSL 握手失败";
            break;
        case QNetworkReply::ProtocolUnknownError:
            what = "服务地址无效";
            break;
        case QNetworkReply::InsecureRedirectError:
        case QNetworkReply::TooManyRedirectsError:
            what = "重定向被拒绝";
            break;
        default:
            break;
    }
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return std::string(what) + " [" + (key ? key : "NetworkError") + "]";
}

// The first bytes of a body for a log line, control characters escaped; bytes
// that are not UTF-8 become U+FFFD.
QString preview(const QByteArray& body) {
    return escape_for_log(QString::fromUtf8(body.left(kPreviewBytes)), kPreviewBytes);
}

// "/api/export/<game>/<endpoint>", the game code percent-encoded.
QString export_path(const QString& game_code, const char* endpoint) {
    return QStringLiteral("/api/export/") + QString::fromLatin1(QUrl::toPercentEncoding(game_code)) + u'/' +
           QLatin1String(endpoint);
}

QByteArray charset_of(const QByteArray& content_type) {
    for (const QByteArray& part : content_type.split(';')) {
        const QByteArray item = part.trimmed();
        if (item.toLower().startsWith("charset=")) return item.mid(8).trimmed().replace('"', QByteArray()).toLower();
    }
    return {};
}

// Body -> text (the declared charset, else UTF-8) -> any JSON value. Runs on a worker thread.
QJsonValue decode_body(const QByteArray& body, const QByteArray& charset) {
    QByteArray utf8;
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8") {
        if (!QUtf8StringView(body).isValidUtf8()) throw std::runtime_error("响应内容不是有效的 UTF-8 文本");
        utf8 = body;
    } else {
        QStringDecoder decoder(charset.constData());
        const std::string shown = escape_for_log(QString::fromLatin1(charset), 40).toStdString();
        if (!decoder.isValid()) throw std::runtime_error("未知的字符集: " + shown);
        const QString text = decoder(body);
        if (decoder.hasError()) throw std::runtime_error("响应内容无法按 " + shown + " 解码");
        utf8 = text.toUtf8();
    }
    if (utf8.trimmed().isEmpty()) throw std::runtime_error("响应内容为空");
    QJsonParseError error{};
    // Wrapped so that a bare value (a number, a text) is read as well.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + utf8 + "]", &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        const QString reason =
            error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("多余的数据");
        throw std::runtime_error(
            ("JSON 解析失败: " + reason + " (位置 " + QString::number(std::max(0, error.offset - 1)) + ")")
                .toStdString());
    }
    return doc.array().at(0);
}

// A running or finished reply, aborted and freed when dropped.
struct ReplyHolder {
    QPointer<QNetworkReply> reply;
    explicit ReplyHolder(QNetworkReply* r) : reply(r) {}
    ReplyHolder(ReplyHolder&& o) noexcept : reply(std::exchange(o.reply, nullptr)) {}
    ReplyHolder(const ReplyHolder&) = delete;
    ReplyHolder& operator=(const ReplyHolder&) = delete;
    ~ReplyHolder() {
        if (!reply) return;
        if (reply->isRunning()) reply->abort();
        reply->deleteLater();
    }
};

struct Limits {
    std::chrono::milliseconds total{0};
    std::optional<std::chrono::milliseconds> connect;
    // The whole answer, from the request sent to its last byte: an answer that
    // drips never restarts it.
    std::optional<std::chrono::milliseconds> read;
    // Longest body taken; a longer answer is abandoned as soon as it shows.
    qint64 max_bytes = 0;
};

// A whole HTTP answer (any status).
struct Answer {
    int status = 0;
    QByteArray content_type;
    QByteArray body;
    QUrl location;  // a redirect's target, as sent
};

// Followed, as Qt would follow them; more than this many in a row are refused.
constexpr int kMaxRedirects = 10;

}  // namespace

struct CloudSyncService::Session : HttpSession {
    QByteArray api_key;
    Limits limits;
    // Cancels of the sync so far: a request that sees it change was aborted by one.
    quint64 cancels = 0;
};

namespace {

// One GET, its answer taken as it comes (a redirect is not followed); the
// errors of send_get.
async_core::Task<Answer> send_once(std::shared_ptr<CloudSyncService::Session> session, QUrl url, Limits limits) {
    if (session->closed) throw std::runtime_error("会话已关闭");
    const quint64 cancels = session->cancels;
    QNetworkRequest request(url);
    // Followed by send_get (see is_followed_redirect).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!session->api_key.isEmpty()) request.setRawHeader("X-API-Key", session->api_key);
    ReplyHolder holder(session->nam->get(request));
    QNetworkReply* raw = holder.reply.data();

    struct Watch {
        bool sent = false;
        bool timed_out = false;
        bool read_timed_out = false;
        bool too_large = false;
        QByteArray body;
    };
    auto watch = std::make_shared<Watch>();
    QObject::connect(raw, &QNetworkReply::requestSent, raw, [watch, raw, read = limits.read] {
        if (watch->sent) return;
        watch->sent = true;
        if (!read) return;
        QTimer::singleShot(*read, raw, [watch, raw] {
            if (!raw->isRunning()) return;
            watch->read_timed_out = true;
            raw->abort();
        });
    });
    if (limits.connect) {
        QTimer::singleShot(*limits.connect, raw, [watch, raw] {
            if (watch->sent || !raw->isRunning()) return;
            watch->timed_out = true;
            raw->abort();
        });
    }
    // The body is drained as it arrives; the small read buffer makes the
    // network side wait for the drain, so no more than the limit is ever held.
    const qint64 cap = std::max<qint64>(limits.max_bytes, 0);
    raw->setReadBufferSize(256 * 1024);
    const auto drain = [raw, cap, watch] {
        if (watch->too_large || !raw->isOpen()) return;  // an aborted reply has nothing more to read
        const QVariant declared = raw->header(QNetworkRequest::ContentLengthHeader);
        if (!(declared.isValid() && declared.toLongLong() > cap)) {
            watch->body += raw->read(cap + 1 - watch->body.size());
            if (watch->body.size() <= cap) return;
        }
        watch->too_large = true;
        watch->body.clear();
        raw->abort();
    };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, drain);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, drain);
    const auto too_large = [cap] { return CloudTooLargeError("应答过大: 超过 " + std::to_string(cap) + " 字节"); };

    const auto total = limits.total.count() > 0 ? limits.total : std::chrono::milliseconds(-1);
    const bool finished = co_await wait_for_reply(raw, total);
    if (session->cancels != cancels) throw CloudCancelledError("请求已取消");
    QNetworkReply* reply = holder.reply.data();
    if (watch->too_large) throw too_large();
    // The status line is in: the answer began and its body ran out of time.
    const auto began = [&reply] {
        return reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    };
    if (!finished || !reply) {
        if (began()) throw CloudBodyError("读取响应内容超时");
        throw CloudTimeoutError("请求超时");
    }
    if (watch->timed_out) throw CloudTimeoutError("连接超时");
    if (watch->read_timed_out) {
        if (began()) throw CloudBodyError("读取响应内容超时");
        throw CloudTimeoutError("读取超时");
    }
    const QVariant status_attr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = status_attr.isValid() ? status_attr.toInt() : 0;
    if (status == 0 && reply->error() != QNetworkReply::NoError)
        throw std::runtime_error(network_error_text(reply->error()));
    drain();
    if (watch->too_large) throw too_large();
    if (status >= 200 && status < 300 && reply->error() != QNetworkReply::NoError)
        throw CloudBodyError("响应内容不完整: " + network_error_text(reply->error()));
    Answer answer;
    answer.status = status;
    answer.content_type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    answer.body = std::move(watch->body);
    // As sent, a relative address too (the typed header takes absolute ones only).
    if (is_followed_redirect(status)) answer.location = QUrl::fromEncoded(reply->rawHeader("Location"));
    co_return answer;
}

// Sends a GET and waits for the whole answer (any status), redirects within
// the origin followed, each answer judged by its own headers. Throws
// CloudTimeoutError when a limit runs out before the answer begins (the total
// limit counts over the redirects), CloudBodyError when its body does not
// arrive whole, CloudTooLargeError past `limits.max_bytes`,
// CloudCancelledError when a cancel of the sync aborted it,
// std::runtime_error when no HTTP answer came (refused, broken connection, a
// redirect to another origin or too many of them ...).
async_core::Task<Answer> send_get(std::shared_ptr<CloudSyncService::Session> session, QUrl url, Limits limits) {
    QElapsedTimer clock;
    clock.start();
    const std::chrono::milliseconds total = limits.total;
    for (int redirects = 0;; ++redirects) {
        if (total.count() > 0) {
            limits.total = total - std::chrono::milliseconds(clock.elapsed());
            if (limits.total.count() <= 0) throw CloudTimeoutError("请求超时");
        }
        Answer answer = co_await send_once(session, url, limits);
        if (!is_followed_redirect(answer.status) || answer.location.isEmpty()) co_return answer;
        const QUrl next = url.resolved(answer.location);
        // A redirect may not hand the request (and its key) to another server.
        if (!same_origin(url, next)) throw std::runtime_error(network_error_text(QNetworkReply::InsecureRedirectError));
        if (redirects == kMaxRedirects)
            throw std::runtime_error(network_error_text(QNetworkReply::TooManyRedirectsError));
        url = next;
    }
}

// The top-level object of a JSON answer; throws when the answer is not one.
QJsonObject json_object_of(const Answer& answer) {
    if (!is_json_media_type(answer.content_type))
        throw std::runtime_error("响应不是 JSON (Content-Type: " +
                                 escape_for_log(QString::fromLatin1(answer.content_type), 80).toStdString() + ")");
    if (answer.body.trimmed().isEmpty()) throw std::runtime_error("响应内容为空");
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer.body, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(("JSON 解析失败: " + error.errorString()).toStdString());
    if (!doc.isObject()) throw std::runtime_error("响应的顶层不是 JSON 对象");
    return doc.object();
}

}  // namespace

std::shared_ptr<CloudSyncService::Session> CloudSyncService::_get_session() {
    if (!_session || _session->closed) {
        auto session = std::make_shared<Session>();
        session->api_key = settings.api_key.toUtf8();
        session->limits.total = to_ms(settings.session_total_timeout);
        session->limits.connect = to_ms(settings.connect_timeout);
        session->limits.read = to_ms(settings.request_timeout);
        session->limits.max_bytes = settings.max_answer_bytes;
        _session = std::move(session);
    }
    return _session;
}

bool CloudSyncService::has_open_session() const { return _session && !_session->closed; }

void CloudSyncService::abort_requests_() {
    if (!_session || _session->closed) return;
    ++_session->cancels;
    _session->abort_requests();
}

async_core::Task<> CloudSyncService::close() {
    if (!_session || _session->closed) co_return;
    auto session = _session;
    session->close();
    co_await async_core::yield_now();
    kLog.info("云端同步服务会话已关闭");
}

async_core::Task<std::optional<QJsonValue>> CloudSyncService::_get_cloud_metadata(QString game_code) {
    _last_failure.clear();
    try {
        auto session = _get_session();
        const QUrl url(settings.base_url + export_path(game_code, "metadata"));
        const Answer reply = co_await send_get(session, url, session->limits);
        if (reply.status != 200) {
            kLog.error("获取元数据失败: " + game_code + ", 状态码: " + QString::number(reply.status));
            co_return std::nullopt;
        }
        const QJsonObject answer = json_object_of(reply);
        if (!answer.contains(QStringLiteral("data"))) co_return std::nullopt;
        co_return answer.value(QStringLiteral("data"));
    } catch (const CloudCancelledError&) {
        kLog.info("获取云端元数据已取消: " + game_code);
    } catch (const CloudTooLargeError& e) {
        kLog.error("获取云端元数据异常: " + game_code + ", 错误: " + e.what());
        // Shown to the user: the service's answer, not the network, is at fault.
        _last_failure = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        kLog.error("获取云端元数据异常: " + game_code + ", 错误: " + e.what());
    }
    co_return std::nullopt;
}

async_core::Task<std::optional<QJsonValue>> CloudSyncService::_get_segments_info(QString game_code,
                                                                                 std::optional<int> segment_size) {
    _last_failure.clear();
    try {
        auto session = _get_session();
        QUrl url(settings.base_url + export_path(game_code, "segments"));
        const int size = segment_size && *segment_size != 0 ? *segment_size : settings.segment_size;
        url.setQuery(QStringLiteral("segment_size=") + QString::number(size));
        const Answer reply = co_await send_get(session, url, session->limits);
        if (reply.status != 200) {
            kLog.error("获取分段策略失败: " + game_code + ", 状态码: " + QString::number(reply.status));
            co_return std::nullopt;
        }
        const QJsonObject answer = json_object_of(reply);
        if (!answer.contains(QStringLiteral("data"))) co_return std::nullopt;
        co_return answer.value(QStringLiteral("data"));
    } catch (const CloudCancelledError&) {
        kLog.info("获取分段策略已取消: " + game_code);
    } catch (const CloudTooLargeError& e) {
        kLog.error("获取分段策略异常: " + game_code + ", 错误: " + e.what());
        // Shown to the user: the service's answer, not the network, is at fault.
        _last_failure = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        kLog.error("获取分段策略异常: " + game_code + ", 错误: " + e.what());
    }
    co_return std::nullopt;
}

async_core::Task<std::optional<QJsonValue>> CloudSyncService::_download_segment(QString game_code, qint64 offset,
                                                                                qint64 limit, int retry_count) {
    const QString path = export_path(game_code, "json");
    const QString where = game_code + " offset=" + QString::number(offset) + " limit=" + QString::number(limit);
    QString retry_warning;
    try {
        auto session = _get_session();
        QUrl url(settings.base_url + path);
        url.setQuery(QStringLiteral("offset=%1&limit=%2").arg(offset).arg(limit));
        QElapsedTimer clock;
        clock.start();
        kLog.info("开始分段下载: " + where + " url=" + path);
        Limits limits;
        limits.total = to_ms(settings.segment_total_timeout);
        limits.max_bytes = settings.max_segment_bytes;
        Answer reply = co_await send_get(session, url, limits);
        if (reply.status != 200) {
            kLog.error("分段下载失败: " + where + " status=" + QString::number(reply.status) + " url=" + path +
                       " body=" + preview(reply.body));
            retry_warning = "分段下载失败，重试 " + QString::number(retry_count + 1) + "/" +
                            QString::number(settings.max_retries) + ": " + where;
        } else {
            const QByteArray body = std::move(reply.body);
            const QByteArray charset = charset_of(reply.content_type);
            try {
                co_await async_core::yield_now();
                // Decoding a segment of thousands of records stays off the GUI thread.
                static async_core::ThreadPoolExecutor decoder_pool(QThreadPool::globalInstance());
                auto decode = [body, charset] { return decode_body(body, charset); };
                QJsonValue value = co_await async_core::run_on(decoder_pool, std::move(decode));
                const qint64 cost = clock.elapsed();
                const qsizetype records = value.isArray() ? value.toArray().size() : -1;
                kLog.info("分段下载完成: " + where + " records=" + QString::number(records) +
                          " cost_ms=" + QString::number(cost));
                co_return value;
            } catch (const std::exception& e) {
                kLog.error("分段响应解析失败: " + where + " url=" + path + " error=" + e.what() +
                           " body=" + preview(body));
            }
        }
    } catch (const CloudCancelledError&) {
        kLog.info("分段下载已取消: " + where);
        co_return std::nullopt;
    } catch (const CloudTooLargeError& e) {
        // The same request would bring the same answer: no retry.
        kLog.error("分段响应过大: " + where + " url=" + path + " error=" + e.what());
        co_return std::nullopt;
    } catch (const CloudBodyError& e) {
        kLog.error("分段响应解析失败: " + where + " url=" + path + " error=" + e.what());
    } catch (const CloudTimeoutError&) {
        kLog.error("分段下载超时: " + where + " timeout=" + QString::number(settings.segment_total_timeout, 'g', 12));
    } catch (const std::exception& e) {
        kLog.error("分段下载异常: " + game_code + ", offset=" + QString::number(offset) +
                   ", limit=" + QString::number(limit) + ", 错误: " + e.what());
        retry_warning = "分段下载异常，重试 " + QString::number(retry_count + 1) + "/" +
                        QString::number(settings.max_retries) + ": " + where;
    }
    // A cancel ends the download: no retry follows it.
    if (retry_count >= settings.max_retries || _cancelled) co_return std::nullopt;
    if (!retry_warning.isEmpty()) kLog.warning(retry_warning);
    co_await pause_(settings.retry_pause * (retry_count + 1));
    if (_cancelled) co_return std::nullopt;
    co_return co_await _download_segment(std::move(game_code), offset, limit, retry_count + 1);
}
