/*
 * Fetches JSON over HTTP and turns lists of draws into LotteryData with Beijing times. A fetch
 * runs from fetch_lottery_data through get and _request, which repeats failed tries, to _attempt,
 * which carries one exchange through its redirects under one time limit and a size limit per
 * answer. The decoded value then goes to draws_from_answer, where convert_item and the draw_fields
 * readers take or skip single items. Requests share one session, made on demand and replaced once
 * it is closed. Failures travel as exceptions up to fetch_lottery_data, which turns them into an
 * empty list and its two output flags.
 */
#include "src/infrastructure/api/api_adapter.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/draw_period.h"
#include "src/core/utils/log_escape.h"
#include "src/core/utils/py_compat.h"
#include "src/infrastructure/api/http_session.h"
#include "src/infrastructure/api/reply_wait.h"
#include "src/infrastructure/async_core/jobs.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/async_core/task.h"

#include <QDate>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>

namespace {

const Logger kLog = get_logger("src.infrastructure.api.api_adapter");

// ------------------------------------------------------------ texts

QString number_text(double seconds) { return QString::number(seconds, 'g', 12); }

// How a JSON value reads in a log line: text as it is, the rest as Python
// prints it; control characters escaped and long values cut (they come from
// the server).
QString raw_value_text(const QJsonValue& v);
QString value_text(const QJsonValue& v) { return escape_for_log(raw_value_text(v)); }

// Gives the text unescaped and uncut, so a caller must pass it through escape_for_log: value_text
// does so with the default length, convert_item with a limit of 40.
QString raw_value_text(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return QStringLiteral("None");
        case QJsonValue::Bool:
            return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        case QJsonValue::Double: {
            // toVariant gives LongLong for a number held as an integer, so 20240101 prints as
            // plain digits; a number such as 1.5 takes the Python float form.
            const QVariant n = v.toVariant();
            if (n.typeId() == QMetaType::LongLong) return QString::number(n.toLongLong());
            return QString::fromStdString(py_repr_float(v.toDouble()));
        }
        case QJsonValue::String:
            return v.toString();
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

// A missing key (Undefined) and an explicit null both read as "null". The results are string
// literals, so the pointers stay valid and nobody frees them.
const char* type_name(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return "null";
        case QJsonValue::Bool:
            return "bool";
        case QJsonValue::Double:
            return "number";
        case QJsonValue::String:
            return "string";
        case QJsonValue::Array:
            return "array";
        case QJsonValue::Object:
            return "object";
    }
    return "unknown";
}

// Python's notion of truth: null, a missing key, false, 0, "" and empty containers are false.
// time_field relies on it to treat such values as "no time given".
bool truthy(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return false;
        case QJsonValue::Bool:
            return v.toBool();
        case QJsonValue::Double:
            return v.toDouble() != 0.0;
        case QJsonValue::String:
            return !v.toString().isEmpty();
        case QJsonValue::Array:
            return !v.toArray().isEmpty();
        case QJsonValue::Object:
            return !v.toObject().isEmpty();
    }
    return false;
}

// The address as it may be shown: no query (it carries the access key), no fragment, no password.
QString shown_address(const QUrl& url) {
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemovePassword);
}

// Also called with codes that _attempt picks itself for refused redirects, so the code need not
// come from a reply. The address passes through shown_address, which keeps the query out of
// exception texts and the log.
std::string network_error_text(QNetworkReply::NetworkError code, const QUrl& url) {
    const char* what = "Network error";
    switch (code) {
        case QNetworkReply::ConnectionRefusedError:
            what = "Cannot connect to host: connection refused";
            break;
        case QNetworkReply::RemoteHostClosedError:
            what = "Server disconnected";
            break;
        case QNetworkReply::HostNotFoundError:
            what = "Cannot connect to host: host not found";
            break;
        case QNetworkReply::TimeoutError:
            what = "Connection timed out";
            break;
        case QNetworkReply::OperationCanceledError:
            what = "Request aborted";
            break;
        case QNetworkReply::SslHandshakeFailedError:
            what = "SSL handshake failed";
            break;
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
            what = "Network unavailable";
            break;
        case QNetworkReply::TooManyRedirectsError:
        case QNetworkReply::InsecureRedirectError:
            what = "Redirect refused";
            break;
        case QNetworkReply::UnknownNetworkError:
            what = "Connection failed";
            break;
        default:
            // Qt numbers its errors in blocks, so a range test covers the proxy failures, and
            // codes from ProtocolUnknownError upward count as a bad answer. The content errors in
            // between keep the general text.
            if (code >= QNetworkReply::ProxyConnectionRefusedError && code <= QNetworkReply::UnknownProxyError)
                what = "Proxy error";
            else if (code >= QNetworkReply::ProtocolUnknownError)
                what = "Invalid answer";
            break;
    }
    // valueToKey returns null for a value the enum does not name, hence the fallback where the
    // text is put together.
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return std::string(what) + " [" + (key ? key : "NetworkError") + "], url='" + shown_address(url).toStdString() +
           "'";
}

// Percent-encoded "name=value&..." with every reserved character escaped,
// so a value holding "&", "+" or "=" arrives as it was given.
QByteArray encode_pairs(const ApiParams& pairs) {
    // Order and repeated names are kept. The value "a&b" becomes "a%26b" and a blank becomes
    // "%20". The result is pure ASCII, which lets _attempt read it back as Latin-1 without loss;
    // post uses the same form as a body.
    QByteArray out;
    for (const auto& [name, value] : pairs) {
        if (!out.isEmpty()) out += '&';
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

// Any JSON value, not only objects and arrays: wrap it in an array and unwrap.
QJsonValue decode_json(const QByteArray& body, const QUrl& url) {
    QJsonParseError error{};
    // An object or a list (every real answer) is read as it stands, without a
    // wrapped copy of the body.
    if (body.startsWith('{') || body.startsWith('[')) {
        // The first-byte test before this depends on the caller having trimmed the body; with
        // leading white space an object would take the wrapped path below.
        const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
        if (error.error == QJsonParseError::NoError)
            return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
        throw ApiDecodeError((QStringLiteral("JSON解码失败: ") + error.errorString() + QStringLiteral(" (位置 ") +
                              QString::number(error.offset) + QStringLiteral("), url='") + shown_address(url) + u'\'')
                                 .toStdString());
    }
    // The body 12 is parsed as [12] and unwrapped at the end. The body 1,2 parses as well but
    // gives two elements, so the size check refuses it as extra data.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        // The added bracket shifts positions by one; taking it off makes the offset refer to the
        // body as received, and max keeps it from going below 0.
        const int offset = std::max(0, error.offset - 1);
        const QString reason =
            error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("extra data");
        throw ApiDecodeError((QStringLiteral("JSON解码失败: ") + reason + QStringLiteral(" (位置 ") +
                              QString::number(offset) + QStringLiteral("), url='") + shown_address(url) + u'\'')
                                 .toStdString());
    }
    return doc.array().at(0);
}

// Aborts a reply still running and frees it later; the reply may already be
// gone with its manager.
// Followed, as Qt would follow them; more than this many in a row are refused.
constexpr int kMaxRedirects = 50;

// Answers of up to this many draws (the polls') are read on the calling thread.
constexpr int kReadHereAtMost = 100;

// Covers the ways out of a pass through _attempt's loop: the return, a throw, the continue after a
// redirect, and the destruction of a suspended coroutine. QPointer turns null when the reply is
// deleted elsewhere, and deleteLater is used because the guard may end while one of the reply's
// own signals is being delivered. Copying is off so that one guard answers for one reply.
struct ReplyGuard {
    QPointer<QNetworkReply> reply;
    explicit ReplyGuard(QNetworkReply* r) : reply(r) {}
    ReplyGuard(const ReplyGuard&) = delete;
    ReplyGuard& operator=(const ReplyGuard&) = delete;
    ~ReplyGuard() {
        if (!reply) return;
        if (reply->isRunning()) reply->abort();
        reply->deleteLater();
    }
};

// ------------------------------------------------------------ time conversion

char32_t fold(char32_t c) { return QChar::toLower(c); }

// A format that lacks a directive leaves its default in place: "2024-03-05" read by the date-only
// format means midnight.
struct TimeFields {
    int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// strptime for the few directives the API's times use: %Y exactly four digits,
// the others one or two; a blank matches a run of white space; letters match in
// either case; the whole text must be consumed.
bool match_format(const std::u32string& s, std::string_view fmt, TimeFields& out) {
    // i walks the text and j the format; they move apart because one directive or blank can
    // consume several characters.
    size_t i = 0;
    for (size_t j = 0; j < fmt.size(); ++j) {
        const char f = fmt[j];
        if (f == '%' && j + 1 < fmt.size()) {
            const char d = fmt[++j];
            const size_t min_digits = d == 'Y' ? 4 : 1;
            const size_t max_digits = d == 'Y' ? 4 : 2;
            int value = 0;
            size_t n = 0;
            // Digits are taken greedily with no stepping back. That is enough because the formats
            // in kTimeFormats put a separator after each field but the last: in "2024-3-5" the
            // month stops at the dash after one digit, and a third digit would fail against that
            // dash.
            while (n < max_digits && i < s.size() && py_decimal_digit(s[i]) >= 0) {
                value = value * 10 + py_decimal_digit(s[i]);
                ++i;
                ++n;
            }
            if (n < min_digits) return false;
            switch (d) {
                case 'Y':
                    out.year = value;
                    break;
                case 'm':
                    out.month = value;
                    break;
                case 'd':
                    out.day = value;
                    break;
                case 'H':
                    out.hour = value;
                    break;
                case 'M':
                    out.minute = value;
                    break;
                case 'S':
                    out.second = value;
                    break;
                default:
                    // An unknown directive fails the match, so a new one in kTimeFormats needs its
                    // own case here.
                    return false;
            }
        } else if (f == ' ') {
            if (i >= s.size() || !py_isspace(s[i])) return false;
            while (i < s.size() && py_isspace(s[i])) ++i;
        } else {
            if (i >= s.size() || fold(s[i]) != fold(static_cast<char32_t>(f))) return false;
            ++i;
        }
    }
    // When this function returns false, `out` may already be partly filled; the callers therefore
    // hand in a fresh TimeFields for each format.
    if (i != s.size()) return false;
    // The digit counts alone would let 99 through as a month or an hour. Real calendar dates are
    // required, so 2023-02-29 is refused, and so is a second of 60.
    return QDate::isValid(out.year, out.month, out.day) && out.year >= 1 && out.hour <= 23 && out.minute <= 59 &&
           out.second <= 59;
}

// Tried in this order, first match wins. Since a match consumes the whole text, the date-only
// format cannot take the front of a longer time. "T" and "Z" are plain letters here, and a time
// without "Z" is treated as UTC just the same. Fractions of a second and numeric offsets match
// none of these.
constexpr std::string_view kTimeFormats[] = {
    "%Y-%m-%d %H:%M:%S", "%Y/%m/%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%d %H:%M", "%Y-%m-%d",
};

}  // namespace

// Parameters and letter case do not count: "Application/JSON; charset=utf-8" is accepted, while
// "text/json" and an empty header are not.
bool is_json_media_type(const QByteArray& content_type) {
    QByteArray type = content_type;
    const int semi = type.indexOf(';');
    if (semi >= 0) type.truncate(semi);
    type = type.trimmed().toLower();
    if (type == "application/json") return true;
    // Structured types such as "application/problem+json" pass. The length test demands at least
    // one character between prefix and suffix, so the 17 characters of "application/+json" alone
    // are refused.
    return type.startsWith("application/") && type.endsWith("+json") &&
           type.size() > int(sizeof("application/+json") - 1);
}

// ------------------------------------------------------------ session

struct APIAdapter::Session : HttpSession {};

// One request as the caller gave it. _request keeps it in its coroutine frame and _attempt reads
// it by const reference, changing copies of its own on a redirect, so a retry starts again from
// the original address, method and body.
struct APIAdapter::RequestSpec {
    QByteArray method;  // "GET" or "POST"
    QUrl url;           // formed address, no query
    ApiParams params;
    ApiHeaders headers;
    QByteArray body;
    QByteArray content_type;
};

// `max_retries` counts tries in total: 3 means three requests at most, not one plus three. A
// `timeout` of 0 or less sets no deadline. A negative size limit is raised to 0, which refuses an
// answer with any body at all. No session is opened here.
APIAdapter::APIAdapter(QString base_url, double timeout, int max_retries, APIAdapterTiming timing,
                       qint64 max_response_bytes)
    : base_url_(std::move(base_url)),
      timeout_(timeout),
      max_retries_(max_retries),
      max_response_bytes_(std::max<qint64>(max_response_bytes, 0)),
      timing_(std::move(timing)) {
    kLog.info(QStringLiteral("API适配器初始化: ") + base_url_);
}

APIAdapter::~APIAdapter() = default;

bool APIAdapter::has_open_session() const { return _session && !_session->closed; }

// A closed session is replaced, not reopened. Requests under way hold their own shared_ptr, so
// replacing it here does not pull the old one from under them.
std::shared_ptr<APIAdapter::Session> APIAdapter::_get_session() {
    if (!_session || _session->closed) _session = std::make_shared<Session>();
    return _session;
}

async_core::Task<> APIAdapter::close() {
    if (!_session || _session->closed) co_return;
    // The local reference keeps this session alive across the yield below, during which another
    // task may put a new one into _session.
    auto session = _session;
    session->close();
    co_await async_core::yield_now();
    kLog.info("API session已关闭");
}

// Follows URL resolution, not string joining: with a base path of /v1/, the endpoint "/data" gives
// /data while "data" gives /v1/data, and an absolute endpoint replaces the base entirely. The
// fragment is dropped because it is not part of an HTTP request.
QUrl APIAdapter::resolve(const QString& endpoint) const {
    QUrl url = QUrl(base_url_).resolved(QUrl(endpoint));
    url.setFragment(QString());
    return url;
}

// The arguments are taken by value, so they live in the coroutine's frame and stay valid across
// its suspensions even when the caller's own objects are gone.
async_core::Task<QJsonValue> APIAdapter::get(QString endpoint, std::optional<ApiParams> params,
                                             std::optional<ApiHeaders> headers) {
    RequestSpec spec;
    spec.method = "GET";
    spec.url = resolve(endpoint);
    if (params) spec.params = std::move(*params);
    if (headers) spec.headers = std::move(*headers);
    co_return co_await _request(std::move(spec));
}

async_core::Task<QJsonValue> APIAdapter::post(QString endpoint, std::optional<ApiParams> data,
                                              std::optional<QJsonObject> json, std::optional<ApiHeaders> headers) {
    // Thrown inside the coroutine, so the caller meets it through the task. It is not an
    // ApiRequestError and happens before any request is sent.
    if (data && json) throw std::invalid_argument("data and json can not be sent together");
    RequestSpec spec;
    spec.method = "POST";
    spec.url = resolve(endpoint);
    // A `data` that is given but empty still sends the form content type with an empty body. With
    // neither `data` nor `json` the body is empty and no content type is set.
    if (data) {
        spec.body = encode_pairs(*data);
        spec.content_type = "application/x-www-form-urlencoded";
    } else if (json) {
        spec.body = QJsonDocument(*json).toJson(QJsonDocument::Compact);
        spec.content_type = "application/json";
    }
    if (headers) spec.headers = std::move(*headers);
    co_return co_await _request(std::move(spec));
}

async_core::Task<QJsonValue> APIAdapter::_request(RequestSpec spec) {
    // Taken once for the whole series of tries. If close() runs during a pause, the next try finds
    // this session closed and throws a runtime_error, which is not caught below and so ends the
    // series instead of opening a new session.
    auto session = _get_session();
    const QString address = shown_address(spec.url);
    for (int attempt = 0; attempt < max_retries_; ++attempt) {
        // C++ does not allow co_await inside a catch block, so the exception is stored here and
        // the pause and the rethrow happen after the block.
        std::exception_ptr failure;
        std::string error_text;
        try {
            // Other exception types than ApiRequestError and those derived from it leave at once,
            // without another try. GET and POST are repeated alike.
            co_return co_await _attempt(session, spec);
        } catch (const ApiRequestError& e) {
            failure = std::current_exception();
            error_text = e.what();
        }
        kLog.warning(QString::fromLatin1(spec.method) + QStringLiteral("请求失败 (尝试 ") +
                     QString::number(attempt + 1) + u'/' + QString::number(max_retries_) + QStringLiteral("): ") +
                     address + QStringLiteral(", 错误: ") + QString::fromStdString(error_text));
        // Tested before the pause, so the last failure is passed on without a wait, with its
        // original type and status.
        if (attempt == max_retries_ - 1) std::rethrow_exception(failure);
        // The pause grows with the number of failures: with three tries it is one unit after the
        // first, two units after the second, and the third failure is rethrown.
        co_await _pause(timing_.retry_pause_unit * (attempt + 1));
    }
    // Reached when max_retries_ is 0 or less: the loop does not run, nothing is sent and the
    // caller gets an empty object.
    co_return QJsonValue(QJsonObject());
}

async_core::Task<QJsonValue> APIAdapter::_attempt(std::shared_ptr<Session> session, const RequestSpec& spec) {
    if (session->closed) throw std::runtime_error("Session is closed");

    QUrl url = spec.url;
    if (!spec.params.isEmpty()) {
        // A query already in the endpoint is kept and the parameters follow it. Both parts are
        // percent-encoded by now, and StrictMode takes them as such, so an encoded "&" inside a
        // value is not turned back into a separator.
        QString query = url.query(QUrl::FullyEncoded);
        if (!query.isEmpty()) query += u'&';
        url.setQuery(query + QString::fromLatin1(encode_pairs(spec.params)), QUrl::StrictMode);
    }
    // The timer takes whole milliseconds in an int: longer limits are cut to
    // about 24 days. The limit counts over the redirects.
    std::chrono::milliseconds total(-1);
    // Rounded up so that a tiny positive limit such as 0.0002 s becomes 1 ms; 0 ms would count as
    // used up at once. A negative total stands for no limit in the checks below.
    if (timeout_ > 0)
        total =
            std::chrono::milliseconds(static_cast<long long>(std::min(std::ceil(timeout_ * 1000.0), double(INT_MAX))));
    QElapsedTimer clock;
    clock.start();
    // Builds the error and leaves the throwing to the caller. It names the configured limit, not
    // the time that was left for the current hop.
    const auto timed_out = [&] {
        return ApiTimeoutError((QStringLiteral("请求超时: ") + number_text(timeout_) +
                                QStringLiteral("秒内未完成, url='") + shown_address(spec.url) + u'\'')
                                   .toStdString());
    };
    // Working copies, changed by a redirect while `spec` stays as it is for the next try.
    QByteArray method = spec.method;
    QByteArray sent_body = spec.body;
    QByteArray sent_type = spec.content_type;

    for (int redirects = 0;; ++redirects) {
        QNetworkRequest request(url);
        // Followed below (see is_followed_redirect).
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        for (auto it = spec.headers.cbegin(); it != spec.headers.cend(); ++it)
            request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
        // Set after the caller's headers, so it replaces a Content-Type given among them. After a
        // redirect that turns a POST into a GET it is empty and left out.
        if (!sent_type.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, sent_type);

        QNetworkReply* raw = method == "POST" ? session->nam->post(request, sent_body) : session->nam->get(request);
        ReplyGuard guard(raw);

        // The body is drained as it arrives, and an answer beyond the limit is
        // abandoned as soon as its announced length or the part received shows it.
        // The small read buffer makes the network side wait for the drain.
        const qint64 cap = max_response_bytes_;
        // Shared because the lambda is copied into two signal connections and called directly as
        // well: the copies must see one flag and one buffer, and these must outlive this scope if
        // a signal still arrives while the reply is waiting to be deleted.
        auto too_large = std::make_shared<bool>(false);
        auto received = std::make_shared<QByteArray>();
        raw->setReadBufferSize(256 * 1024);
        // Reads at most one byte past the limit, which is enough to prove an overflow. With a
        // limit of 10 and 8 bytes received it asks for 3: ending at 10 is accepted, at 11 refused.
        // A declared length above the limit refuses the answer before its body is read.
        const auto drain = [raw, cap, too_large, received] {
            if (*too_large) return;
            const QVariant declared = raw->header(QNetworkRequest::ContentLengthHeader);
            if (!(declared.isValid() && declared.toLongLong() > cap)) {
                *received += raw->read(cap + 1 - received->size());
                if (received->size() <= cap) return;
            }
            *too_large = true;
            received->clear();
            // The flag is set before this because abort() can emit signals immediately: a drain
            // entered again returns at its first line, and the code after the wait finds the size
            // error and not just an aborted request.
            raw->abort();
        };
        // The headers arrive before the body, so an oversized Content-Length is noticed here
        // without waiting for data.
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, drain);
        QObject::connect(raw, &QNetworkReply::readyRead, raw, drain);

        const auto too_large_error = [&] {
            return ApiResponseTooLargeError((QStringLiteral("应答过大: 超过 ") + QString::number(cap) +
                                             QStringLiteral(" 字节, url='") + shown_address(spec.url) + u'\'')
                                                .toStdString());
        };

        std::chrono::milliseconds limit = total;
        if (total.count() >= 0) {
            // The hop gets what is left of the total: with 30 s allowed and 12 s spent on a first
            // hop, the second has 18 s. If nothing is left, the throw lets the guard abort the
            // request just started.
            limit = total - std::chrono::milliseconds(clock.elapsed());
            if (limit.count() <= 0) throw timed_out();
        }
        const bool finished = co_await wait_for_reply(raw, limit);
        // Fetched again through the guard: the reply may have been deleted with its manager during
        // the wait, and `raw` would then dangle.
        QNetworkReply* reply = guard.reply.data();
        // Must come before the other checks: drain aborted the reply, so it would otherwise be
        // reported as a network failure.
        if (*too_large) throw too_large_error();
        if (!finished || !reply) throw timed_out();

        // Status first: an error status is reported as such even though Qt also flags it.
        const QVariant status_attr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // 0 means that no HTTP status was received, as with a refused connection; the error check
        // further down then applies.
        const int status = status_attr.isValid() ? status_attr.toInt() : 0;
        // A redirect status without a Location header is not followed and goes through the
        // remaining checks like an ordinary answer.
        if (const QByteArray location = reply->rawHeader("Location");
            is_followed_redirect(status) && !location.isEmpty()) {
            const QUrl next = url.resolved(QUrl::fromEncoded(location));
            // The caller's headers are put on each hop's request, so a target that same_origin
            // rejects is refused before anything is sent there. The target is resolved against the
            // current hop's address, which a relative Location needs.
            if (!same_origin(url, next))
                throw ApiRequestError(network_error_text(QNetworkReply::InsecureRedirectError, spec.url), status);
            // `redirects` is the number already followed: fifty are followed and the fifty-first
            // is refused.
            if (redirects == kMaxRedirects)
                throw ApiRequestError(network_error_text(QNetworkReply::TooManyRedirectsError, spec.url), status);
            // As Qt and browsers do: a POST moved by 301, 302 or 303 comes again as a GET.
            if (status == 303 || (method == "POST" && (status == 301 || status == 302))) {
                // Body and content type go together with the method; a followed redirect outside
                // this condition repeats the method and body unchanged.
                method = "GET";
                sent_body.clear();
                sent_type.clear();
            }
            // The new address is used as the server gave it: the query parameters in `spec` are
            // not added again. The continue ends the guard's scope, which frees this hop's reply
            // before the next request.
            url = next;
            continue;
        }
        // The error body is not decoded. The status travels in the exception, from which
        // fetch_lottery_data hands it to its caller.
        if (status >= 400) {
            const QString reason =
                escape_for_log(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
            throw ApiRequestError((QString::number(status) + QStringLiteral(", message='") + reason +
                                   QStringLiteral("', url='") + shown_address(spec.url) + u'\'')
                                      .toStdString(),
                                  status);
        }
        // Catches failures without an HTTP status and also a connection that broke after a good
        // status, so a body cut short does not reach the decoder.
        if (reply->error() != QNetworkReply::NoError)
            throw ApiRequestError(network_error_text(reply->error(), spec.url), status);

        const QByteArray content_type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        // An HTML page sent with status 200 is refused here, before parsing. As an ApiRequestError
        // it leads to another try, like a failed connection.
        if (!is_json_media_type(content_type))
            throw ApiRequestError((QString::number(status) +
                                   QStringLiteral(", message='Attempt to decode JSON with unexpected mimetype: ") +
                                   escape_for_log(QString::fromLatin1(content_type)) + QStringLiteral("', url='") +
                                   shown_address(spec.url) + u'\'')
                                      .toStdString(),
                                  status);

        // Bytes may still lie in the reply's buffer after the last readyRead; this collects them
        // under the same size limit, hence the second check of the flag.
        drain();
        if (*too_large) throw too_large_error();
        // Trimming lets decode_json judge by the first byte. A body of nothing but white space
        // becomes a JSON null, which draws_from_answer refuses as not being an object.
        const QByteArray body = std::move(*received).trimmed();
        QJsonValue result = body.isEmpty() ? QJsonValue(QJsonValue::Null) : decode_json(body, spec.url);
        kLog.debug(QString::fromLatin1(spec.method) + QStringLiteral("请求成功: ") + shown_address(spec.url));
        co_return result;
    }
}

async_core::Task<> APIAdapter::_pause(std::chrono::milliseconds duration) {
    if (timing_.sleep)
        co_await async_core::cancellable(timing_.sleep(duration));
    else
        co_await async_core::sleep(duration);
}

// ------------------------------------------------------------ item fields

namespace draw_fields {

std::optional<QString> text_field(const QJsonObject& obj, const QString& key, QString& reason) {
    // A missing key is not a failure and gives an empty text, whereas an explicit null falls
    // through to the type check and is refused. `reason` is written on failure alone.
    if (!obj.contains(key)) return QString();
    const QJsonValue v = obj.value(key);
    if (!v.isString()) {
        reason = key + QStringLiteral(" 不是文本 (") + QString::fromLatin1(type_name(v)) + u')';
        return std::nullopt;
    }
    if (has_control_chars(v.toString())) {
        reason = key + QStringLiteral(" 含控制字符");
        return std::nullopt;
    }
    return v.toString();
}

std::optional<QString> period_field(const QJsonObject& obj, const QString& key, QString& reason) {
    std::optional<QString> period;
    const QJsonValue value = obj.value(key);
    if (value.isDouble()) {
        const QVariant n = value.toVariant();
        // The API may send the period as a number or as text. An integer such as 20240101001
        // becomes its digits; a negative or fractional number is refused with a reason.
        if (n.typeId() == QMetaType::LongLong && n.toLongLong() >= 0)
            period = QString::number(n.toLongLong());
        else
            reason = key + QStringLiteral(" 不是整数期号 (") + value_text(value) + u')';
    } else {
        period = text_field(obj, key, reason);
    }
    // The reason has already been set by whichever branch failed.
    if (!period) return std::nullopt;
    // Periods are ordered as text: only the wire format's digits may be stored.
    if (!is_draw_period(*period)) {
        reason = key + QStringLiteral(" 不是有效期号 ('") + escape_for_log(*period, 40) + QStringLiteral("')");
        return std::nullopt;
    }
    return period;
}

std::optional<QString> time_field(const QJsonObject& obj, const QString& key, QString& reason) {
    // More lenient than text_field: null, 0, false and "" count as no time and the draw is kept. A
    // value such as 5 is still refused as not being text.
    if (!truthy(obj.value(key))) return QString();
    return text_field(obj, key, reason);
}

}  // namespace draw_fields

// ------------------------------------------------------------ draws

namespace {

// Beijing time of a UTC draw time, or nullopt when no known format reads it
// or the result would pass the year 9999. Logs nothing.
std::optional<QString> beijing_time(const QString& utc_time_str) {
    // Converted to whole code points so that one index in match_format is one character, even
    // outside the range a single QChar can hold.
    const QList<uint> cps = utc_time_str.toUcs4();
    const std::u32string text(cps.begin(), cps.end());
    std::optional<TimeFields> parsed;
    for (std::string_view fmt : kTimeFormats) {
        TimeFields fields;
        if (match_format(text, fmt, fields)) {
            parsed = fields;
            break;
        }
    }
    if (!parsed) return std::nullopt;
    QDate date(parsed->year, parsed->month, parsed->day);
    // The offset is a fixed eight hours, so at most one day is carried: 2024-12-31 18:30 gives
    // hour 26, which becomes 02:30 on 2025-01-01, with addDays turning month and year.
    int hour = parsed->hour + 8;
    if (hour >= 24) {
        hour -= 24;
        date = date.addDays(1);
    }
    // 9999-12-31 16:00 would land in the year 10000 and break the four-digit year of the output;
    // 15:59:59 on that day still converts.
    if (date.year() > 9999) return std::nullopt;
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(), date.day(), hour,
                             parsed->minute, parsed->second);
}

// What one item of the answer became: a draw, or why it was skipped.
struct ItemResult {
    // Filled in once the item's fields have been accepted; while `skipped` holds a reason this is
    // a default-constructed draw and not to be used.
    LotteryData draw;
    QString skipped;  // empty when the item was taken
    bool unreadable_time = false;
};

ItemResult convert_item(const QJsonValue& item, const QString& game_code) {
    ItemResult out;
    if (!item.isObject()) {
        out.skipped = QStringLiteral("数据项不是JSON对象 (") + QString::fromLatin1(type_name(item)) +
                      QStringLiteral("): ") + escape_for_log(raw_value_text(item), 40);
        return out;
    }
    const QJsonObject obj = item.toObject();

    // The readers write their reason straight into out.skipped. A reader that returns nullopt must
    // leave a non-empty reason, because draws_from_answer tells a skipped item by that text alone.
    const std::optional<QString> period = draw_fields::period_field(obj, QStringLiteral("betNo"), out.skipped);
    if (!period) return out;
    // A missing openNumber gives empty numbers and the draw is still taken; null or a number in
    // its place skips the item.
    const std::optional<QString> numbers = draw_fields::text_field(obj, QStringLiteral("openNumber"), out.skipped);
    if (!numbers) return out;

    // A time that no format reads is kept as received.
    const std::optional<QString> text = draw_fields::time_field(obj, QStringLiteral("openTime"), out.skipped);
    if (!text) return out;
    QString open_time;
    if (!text->isEmpty()) {
        if (std::optional<QString> converted = beijing_time(*text)) {
            open_time = *converted;
        } else {
            open_time = *text;
            out.unreadable_time = true;
        }
    }

    out.draw.game_code = game_code;
    out.draw.period = *period;
    out.draw.numbers = *numbers;
    out.draw.open_time = open_time;
    return out;
}

}  // namespace

// A wrong shape throws, which fetch_lottery_data reports through `failed`. An `info` other than
// "success" is logged and gives an empty list without an exception, so `failed` stays false there.
// The function uses no adapter state and may run on a worker thread.
QList<LotteryData> draws_from_answer(const QJsonValue& answer, const QString& game_code, int count) {
    if (!answer.isObject()) throw std::runtime_error(std::string("应答不是JSON对象: ") + type_name(answer));
    const QJsonObject body = answer.toObject();

    const QJsonValue info = body.value(QStringLiteral("info"));
    if (!(info.isString() && info.toString() == QStringLiteral("success"))) {
        kLog.error(QStringLiteral("获取开奖数据失败: ") + game_code + QStringLiteral(", 错误: ") +
                   (body.contains(QStringLiteral("info")) ? value_text(info) : QStringLiteral("未知错误")));
        return {};
    }

    // Only a list is walked: an object or a text is refused whole, not key by
    // key or character by character.
    QJsonArray items;
    // A missing `data` counts as an empty list; an explicit null is not a list and throws.
    const QJsonValue data = body.value(QStringLiteral("data"));
    if (data.isArray())
        items = data.toArray();
    else if (!data.isUndefined())
        throw std::runtime_error(std::string("data 不是列表: ") + type_name(data));
    kLog.info(QStringLiteral("获取开奖数据成功: ") + game_code + QStringLiteral(", 数量: ") +
              QString::number(items.size()));

    // The answer is newest first: what lies beyond the draws asked for is left unread.
    const qsizetype taken = std::min<qsizetype>(items.size(), std::max(count, 0));
    if (items.size() > taken)
        kLog.warning(QStringLiteral("应答条数超过请求数量: ") + game_code + QStringLiteral(", 收到 ") +
                     QString::number(items.size()) + QStringLiteral(" 条, 只取前 ") + QString::number(taken) +
                     QStringLiteral(" 条"));

    QList<LotteryData> result;
    result.reserve(taken);
    int skipped = 0;
    int unreadable_times = 0;
    QStringList reasons;  // the first few, for the one warning
    QString first_unreadable_time;
    for (qsizetype i = 0; i < taken; ++i) {
        ItemResult item = convert_item(items.at(i), game_code);
        if (!item.skipped.isEmpty()) {
            ++skipped;
            // Three reasons keep the warning short while the counter covers the rest. The position
            // shown counts from 1 within the answer.
            if (reasons.size() < 3)
                reasons.append(QStringLiteral("第 ") + QString::number(i + 1) + QStringLiteral(" 条: ") + item.skipped);
            continue;
        }
        // The increment runs for each unreadable time but the text is kept for the first one. It
        // must be read before the move below empties the draw.
        if (item.unreadable_time && unreadable_times++ == 0) first_unreadable_time = item.draw.open_time;
        result.append(std::move(item.draw));
    }
    if (skipped > 0)
        kLog.warning(QStringLiteral("转换数据项失败: ") + game_code + QStringLiteral(", 跳过 ") +
                     QString::number(skipped) + QStringLiteral(" 条, 错误: ") + reasons.join(QStringLiteral("; ")));
    if (unreadable_times > 0)
        kLog.warning(QStringLiteral("无法解析时间格式: ") + escape_for_log(first_unreadable_time) +
                     QStringLiteral("，使用原始值 (共 ") + QString::number(unreadable_times) + QStringLiteral(" 条)"));
    kLog.info(QStringLiteral("转换后的数据: ") + QString::number(result.size()) +
              QStringLiteral("条 (UTC时间已转换为北京时间)"));
    return result;
}

// `failed` and `status` may be null. They are written while the task runs, so what they point to
// must live until it has finished. An empty result with `failed` false means that the exchange
// itself worked.
async_core::Task<QList<LotteryData>> APIAdapter::fetch_lottery_data(QString game_code, int count,
                                                                    std::optional<QString> api_key,
                                                                    std::optional<QString> date, bool* failed,
                                                                    int* status) {
    if (failed) *failed = false;
    if (status) *status = 0;
    try {
        ApiParams params{{QStringLiteral("code"), game_code}, {QStringLiteral("limit"), QString::number(count)}};
        // The key travels in the query, which is why addresses are shown without it. An empty key
        // or date is left out, not sent as an empty parameter.
        if (api_key && !api_key->isEmpty()) params.append({QStringLiteral("key"), *api_key});
        if (date && !date->isEmpty()) params.append({QStringLiteral("date"), *date});

        const QJsonValue answer = co_await get(QStringLiteral("/data"), std::move(params));
        // Decided by the number asked for, not the number received: a count of 100 is read here,
        // 101 goes to the worker.
        if (count <= kReadHereAtMost) co_return draws_from_answer(answer, game_code, count);
        // The thousands of items of a history answer are read on a worker: the
        // start-up syncs of many games answer together, and their reading
        // would hold the GUI thread up back to back.
        static async_core::ThreadPoolExecutor pool(QThreadPool::globalInstance());
        // Captures copies, so the worker touches neither the adapter nor this coroutine's frame.
        auto read = [answer, game_code, count] { return draws_from_answer(answer, game_code, count); };
        co_return co_await async_core::run_on(pool, std::move(read));
    } catch (const std::exception& e) {
        // Other exceptions carry no HTTP status and leave *status at 0; a request that failed
        // without an HTTP answer also reports 0.
        if (const auto* refused = dynamic_cast<const ApiRequestError*>(&e); refused && status)
            *status = refused->status();
        kLog.error(
            QStringLiteral("获取开奖数据异常: ") + game_code + QStringLiteral(", ") + QString::fromStdString(e.what()),
            true);
    }
    // Reached after an exception alone, since the successful paths return inside the try block.
    if (failed) *failed = true;
    co_return QList<LotteryData>{};
}

// ------------------------------------------------------------ time conversion

QString utc_to_beijing_time(const QString& utc_time_str) {
    if (std::optional<QString> result = beijing_time(utc_time_str)) {
        kLog.debug(QStringLiteral("时间转换: UTC ") + utc_time_str + QStringLiteral(" -> 北京时间 ") + *result);
        return *result;
    }
    // Readable but past the year 9999 once shifted.
    const QList<uint> cps = utc_time_str.toUcs4();
    const std::u32string text(cps.begin(), cps.end());
    // beijing_time gives nullopt for both an unreadable text and one out of range, so the formats
    // are tried again to tell them apart: a match here can mean nothing but the year limit. Both
    // cases return the input unchanged.
    for (std::string_view fmt : kTimeFormats) {
        TimeFields fields;
        if (match_format(text, fmt, fields)) {
            kLog.error(QStringLiteral("时间转换失败: date value out of range, 输入: ") + escape_for_log(utc_time_str));
            return utc_time_str;
        }
    }
    kLog.warning(QStringLiteral("无法解析时间格式: ") + escape_for_log(utc_time_str) + QStringLiteral("，使用原始值"));
    return utc_time_str;
}

// A value that is not text is logged and handed back with its JSON type intact, so a number stays
// a number and null stays null.
QJsonValue utc_to_beijing_time(const QJsonValue& utc_time) {
    if (utc_time.isString()) return utc_to_beijing_time(utc_time.toString());
    kLog.error(QStringLiteral("时间转换失败: 时间不是文本 (") + QString::fromLatin1(type_name(utc_time)) +
               QStringLiteral("), 输入: ") + value_text(utc_time));
    return utc_time;
}
