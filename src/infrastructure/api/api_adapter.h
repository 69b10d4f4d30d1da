#pragma once

// API适配器: client of the draw-data HTTP API. One lazily opened session
// (a QNetworkAccessManager) serves every request, so connections are reused;
// request errors are retried with growing pauses.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include "src/core/records/lottery_models.h"
#include "src/infrastructure/async_core/coro.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

class QNetworkAccessManager;

// A failure of the request itself (connection refused or broken, status 400
// or above, an answer that is not JSON): retried. Texts never carry the query.
class ApiRequestError : public std::runtime_error {
public:
    explicit ApiRequestError(const std::string& what, int status = 0) : std::runtime_error(what), status_(status) {}
    // HTTP status of the answer, 0 when none was read.
    int status() const { return status_; }

private:
    int status_;
};

// The total time limit of one request ran out: not retried.
class ApiTimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A JSON answer whose body is not valid JSON: not retried.
class ApiDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An answer larger than the client takes: abandoned unread, not retried.
class ApiResponseTooLargeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ordered name/value pairs: query parameters and form fields keep their order.
using ApiParams = QList<std::pair<QString, QString>>;
using ApiHeaders = QMap<QString, QString>;

struct APIAdapterTiming {
    // After the n-th failed attempt the adapter waits n * retry_pause_unit.
    std::chrono::milliseconds retry_pause_unit{1000};
    // The wait itself; empty means the event-loop sleep. Tests put a recorder here.
    std::function<async_core::Task<>(std::chrono::milliseconds)> sleep;
};

class APIAdapter {
public:
    // Largest answer body taken by default: far above a real answer of 2000
    // draws (about 200 kB), far below what would strain memory.
    static constexpr qint64 kDefaultMaxResponseBytes = 4 * 1024 * 1024;

    // `timeout` is the total time limit of one request in seconds (0 or less:
    // none; beyond about 24 days: 24 days); `max_retries` the number of
    // attempts in all; a longer answer body than `max_response_bytes` fails
    // with ApiResponseTooLargeError. Redirects are followed only within the
    // origin of the request. Opens nothing.
    explicit APIAdapter(QString base_url, double timeout = 30, int max_retries = 3, APIAdapterTiming timing = {},
                        qint64 max_response_bytes = kDefaultMaxResponseBytes);
    ~APIAdapter();
    APIAdapter(const APIAdapter&) = delete;
    APIAdapter& operator=(const APIAdapter&) = delete;

    const QString& base_url() const { return base_url_; }
    double timeout() const { return timeout_; }
    int max_retries() const { return max_retries_; }
    qint64 max_response_bytes() const { return max_response_bytes_; }
    bool has_open_session() const;

    // Decoded JSON answer; null for a blank body, an empty object when no
    // attempt was made. Throws the last ApiRequestError after the last attempt,
    // ApiTimeoutError / ApiDecodeError and other failures at once.
    async_core::Task<QJsonValue> get(QString endpoint, std::optional<ApiParams> params = std::nullopt,
                                     std::optional<ApiHeaders> headers = std::nullopt);
    // `data` goes as a form body, `json` as a JSON body (not both).
    async_core::Task<QJsonValue> post(QString endpoint, std::optional<ApiParams> data = std::nullopt,
                                      std::optional<QJsonObject> json = std::nullopt,
                                      std::optional<ApiHeaders> headers = std::nullopt);
    // Closes the open session (in-flight requests are aborted); no-op otherwise.
    async_core::Task<> close();

    // The newest `count` draws of a game (open_time in Beijing time), newest first. Never throws: every
    // failure is logged and gives an empty list. See draws_from_answer for
    // what is taken of the answer.
    // `failed`, when given, says whether the request failed (an empty list
    // that the API answered is no failure); `status`, the HTTP status of a
    // failed request's answer (0: none was read, or it did not fail).
    async_core::Task<QList<LotteryData>> fetch_lottery_data(QString game_code, int count = 10,
                                                            std::optional<QString> api_key = std::nullopt,
                                                            std::optional<QString> date = std::nullopt,
                                                            bool* failed = nullptr, int* status = nullptr);

    // The endpoint resolved against the base address (RFC 3986), without query.
    QUrl resolve(const QString& endpoint) const;

private:
    struct Session;
    struct RequestSpec;

    std::shared_ptr<Session> _get_session();
    async_core::Task<QJsonValue> _request(RequestSpec spec);
    async_core::Task<QJsonValue> _attempt(std::shared_ptr<Session> session, const RequestSpec& spec);
    async_core::Task<> _pause(std::chrono::milliseconds duration);

    QString base_url_;
    double timeout_;
    int max_retries_;
    qint64 max_response_bytes_;
    APIAdapterTiming timing_;
    std::shared_ptr<Session> _session;
};

// The draws of one decoded answer of the draw-data API, logged as
// fetch_lottery_data logs them. Only the first `count` items are taken (the
// answer is newest first). An item is skipped, with one warning for the whole
// answer, when it is no object, when betNo, openNumber or openTime is not a
// text (a period given as a whole number is taken as its digits; an absent
// field is an empty text, and so is an openTime without content), or when a
// field holds control characters. An answer without success is logged and
// gives an empty list; one that is not an object, or whose data is not a list,
// throws.
QList<LotteryData> draws_from_answer(const QJsonValue& answer, const QString& game_code, int count);

// The rules every draw source's item fields go through (the draw-data API's
// answers and the cloud export's records). Each returns the field's text, or
// none with `reason` saying why the item is to be skipped (outside text in it
// escaped for a log line).
namespace draw_fields {
// Absent: the empty text; otherwise a text without control characters.
std::optional<QString> text_field(const QJsonObject& obj, const QString& key, QString& reason);
// A draw period (is_draw_period): a text, or a whole number taken as its exact digits.
std::optional<QString> period_field(const QJsonObject& obj, const QString& key, QString& reason);
// A draw time: empty without content (absent, null, "", 0, false), otherwise a text field.
std::optional<QString> time_field(const QJsonObject& obj, const QString& key, QString& reason);
}  // namespace draw_fields

// application/json or application/<something>+json, parameters ignored.
bool is_json_media_type(const QByteArray& content_type);

// UTC draw time -> Beijing time (UTC+8) as "YYYY-MM-DD HH:MM:SS"; the input
// unchanged when no known format reads it. Never throws.
QString utc_to_beijing_time(const QString& utc_time_str);
// The same for a JSON value: a text is converted, any other value is logged as
// a failed conversion and returned unchanged.
QJsonValue utc_to_beijing_time(const QJsonValue& utc_time);
