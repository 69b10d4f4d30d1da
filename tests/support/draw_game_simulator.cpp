/*
 * Makes up lottery draws from the clock instead of storing them. Time is cut into slots counted
 * from Beijing midnight, each slot has one running index, and draw() computes period, opening time
 * and numbers from seed, game code and index alone. The same index therefore gives the same draw
 * whether it is reached through latest(), history() or draw_at(). The constructor fixes the first
 * index, while the newest follows the clock, so the history grows as time passes. answer() checks
 * the query and turns the result of latest() into JSON.
 */
#include "tests/support/draw_game_simulator.h"

#include "src/core/utils/clock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>

#include <algorithm>

namespace fake_http {

namespace {

constexpr qint64 kBeijingOffset = 8 * 3600;

// Mixes the bits of x; the multiplications are meant to wrap around, which unsigned arithmetic
// allows.
quint64 splitmix64(quint64 x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Stable across runs (qHash is seeded per process).
quint64 fnv1a(const QString& text) {
    quint64 h = 0xCBF29CE484222325ULL;
    for (char c : text.toUtf8()) {
        // char may be signed, and a UTF-8 byte above 127 would then be widened with ones in the
        // upper bits and change the hash between platforms.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ULL;
    }
    return h;
}

Response failure(const QString& info) { return Response::json(QJsonObject{{QStringLiteral("info"), info}}); }

}  // namespace

QString SimulatedDraw::open_time_text() const {
    return open_time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString SimulatedDraw::cloud_open_time_text() const {
    // The time is shifted by hand and the offset appended as text: 16:00:00 UTC becomes
    // 00:00:00+08:00 on the next day.
    return open_time.toUTC().addSecs(kBeijingOffset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral("+08:00");
}

DrawGameSimulator::DrawGameSimulator(DrawGameSimulatorOptions options) : options_(std::move(options)) {
    // The interval is a divisor below, so it must not be zero or negative.
    options_.interval_seconds = std::max(1, options_.interval_seconds);
    options_.history = std::max(0, options_.history);
    // Rounded up, so the rest of a day gets a slot too: 60 seconds give 1440 slots, 7 seconds give
    // 12343, the last of them shorter.
    per_day_ = (86400 + options_.interval_seconds - 1) / options_.interval_seconds;
    // The slot running now counts as part of the history: with a history of 3 and a current index
    // of 100 the first is 98. A history of 0 starts at 101, so there is no draw until the next
    // slot.
    first_index_ = index_at(now_utc()) - options_.history + 1;
}

int DrawGameSimulator::sequence_digits() const {
    return std::max(3, static_cast<int>(QString::number(per_day_).size()));
}

QDateTime DrawGameSimulator::now_utc() const { return (options_.now ? options_.now() : app_clock::now()).toUTC(); }

qint64 DrawGameSimulator::index_at(const QDateTime& moment) const {
    const QDateTime beijing = moment.toUTC().addSecs(kBeijingOffset);
    const qint64 seconds = beijing.time().msecsSinceStartOfDay() / 1000;
    // The slot is always below per_day_, so days do not overlap and the index rises by one across
    // midnight. With 60 second slots, 01:30:15 in Beijing is slot 90.
    return beijing.date().toJulianDay() * per_day_ + seconds / options_.interval_seconds;
}

// Reverses index_at(): slot 90 of 60 seconds gets the number 0091, since periods count from 1, and
// opens at 01:30:00 in Beijing.
SimulatedDraw DrawGameSimulator::draw(const QString& code, qint64 index) const {
    const qint64 day = index / per_day_;
    const qint64 slot = index % per_day_;
    const QDate date = QDate::fromJulianDay(day);
    const QDateTime beijing_midnight(date, QTime(0, 0), Qt::UTC);

    SimulatedDraw d;
    d.period = date.toString(QStringLiteral("yyyyMMdd")) +
               QStringLiteral("%1").arg(slot + 1, sequence_digits(), 10, QLatin1Char('0'));
    // beijing_midnight carries the Beijing wall clock marked as UTC, so the offset is taken off to
    // get the real moment.
    d.open_time = beijing_midnight.addSecs(slot * options_.interval_seconds - kBeijingOffset);

    quint64 state = splitmix64(options_.seed ^ fnv1a(code) ^ splitmix64(static_cast<quint64>(index)));
    QStringList digits;
    for (int i = 0; i < 5; ++i) {
        state = splitmix64(state);
        digits << QString::number(state % 10);
    }
    d.numbers = digits.join(u',');
    return d;
}

std::vector<SimulatedDraw> DrawGameSimulator::latest(const QString& code, int limit,
                                                     std::optional<QDate> beijing_date) const {
    std::vector<SimulatedDraw> out;
    if (!has_game(code) || limit <= 0) return out;
    qint64 newest = index_at(now_utc());
    qint64 oldest = first_index_;
    if (beijing_date) {
        const qint64 day_first = beijing_date->toJulianDay() * per_day_;
        // A date only narrows the range. For a day in the future or before the first draw, newest
        // falls below oldest and the result is empty.
        newest = std::min(newest, day_first + per_day_ - 1);
        oldest = std::max(oldest, day_first);
    }
    // Newest first, so the limit drops the oldest draws; history() runs the other way.
    for (qint64 i = newest; i >= oldest && static_cast<int>(out.size()) < limit; --i) out.push_back(draw(code, i));
    return out;
}

SimulatedDraw DrawGameSimulator::draw_at(const QString& code, const QDateTime& moment) const {
    return draw(code, index_at(moment));
}

qint64 DrawGameSimulator::history_count(const QString& code) const {
    if (!has_game(code)) return 0;
    return std::max<qint64>(0, index_at(now_utc()) - first_index_ + 1);
}

std::vector<SimulatedDraw> DrawGameSimulator::history(const QString& code, qint64 offset, qint64 limit) const {
    std::vector<SimulatedDraw> out;
    const qint64 count = history_count(code);
    for (qint64 i = std::max<qint64>(0, offset); i < count && i < offset + limit; ++i)
        out.push_back(draw(code, first_index_ + i));
    return out;
}

Response DrawGameSimulator::answer(const Request& request) const {
    if (request.method != "GET")
        return Response::json(QJsonObject{{QStringLiteral("info"), QStringLiteral("method not allowed")}}, 405);
    if (options_.key && request.query_value(QStringLiteral("key")) != *options_.key)
        return failure(QStringLiteral("密钥无效"));

    const std::optional<QString> code = request.query_value(QStringLiteral("code"));
    if (!code || code->isEmpty()) return failure(QStringLiteral("缺少参数: code"));
    if (!has_game(*code)) return failure(QStringLiteral("未知彩种: ") + *code);

    int limit = 10;
    // A missing limit means 10 and 0 gives an empty list, but an empty text is an error, unlike
    // the empty date below, which counts as not given.
    if (const auto text = request.query_value(QStringLiteral("limit"))) {
        bool ok = false;
        limit = text->toInt(&ok);
        if (!ok || limit < 0) return failure(QStringLiteral("参数错误: limit"));
    }
    std::optional<QDate> date;
    if (const auto text = request.query_value(QStringLiteral("date")); text && !text->isEmpty()) {
        date = QDate::fromString(*text, QStringLiteral("yyyy-MM-dd"));
        if (!date->isValid()) return failure(QStringLiteral("参数错误: date"));
    }

    QJsonArray data;
    for (const SimulatedDraw& d : latest(*code, limit, date))
        data.append(QJsonObject{{QStringLiteral("betNo"), d.period},
                                {QStringLiteral("openNumber"), d.numbers},
                                {QStringLiteral("openTime"), d.open_time_text()}});
    return Response::json(
        QJsonObject{{QStringLiteral("info"), QStringLiteral("success")}, {QStringLiteral("data"), data}});
}

void DrawGameSimulator::install(FakeHttpServer& server) const {
    server.route(QStringLiteral("/data"), [this](const Request& request) { return answer(request); });
}

}  // namespace fake_http
