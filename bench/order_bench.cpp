// The program when draws reach it out of order, each case on a temporary data
// folder of its own: three games against the loopback draw-data API, a draw
// every 3 s (--interval), the presets on.
//
//  (a) restart: a store of about 100 draws a game, the program stopped, the
//      API moves on about 130 draws (--missed; its clock stood that far
//      behind during the first run), the program started again;
//  (b) a cloud sync of about 1,000 older draws a game (--cloud), started with
//      the dashboard's 云端同步 button while the program runs;
//  (c) an outage: the API answers errors, then nothing, for 8 draw intervals
//      (--outage), then answers again;
//  (d) the process stopped (SIGSTOP) for 7 minutes (--stop-seconds), then
//      continued (SIGCONT);
//  (e) the cloud sync of (b) with half a save's worth more, the process
//      killed (SIGKILL) as soon as the store holds the recount mark its first
//      save of older draws writes (the figures not yet recounted), then
//      started again on the same store; that save held the oldest draws, so
//      the hole above them must stay known (draw_gaps) and be filled;
//  (f) back after a day away: as (a), the API moved on 1440/interval draws
//      (--away), and for the first 25 s after the restart (--refuse-seconds)
//      every larger request (more than the start-up sync's first 100 draws)
//      refused with HTTP 503, in a second run answered only after the
//      program's API time limit; the hole must stay known (draw_gaps) and the
//      polls fill it;
//  (g) for 9 s (--future-seconds) every answer topped with tomorrow's draw
//      (tomorrow's period, its time a day ahead), which must be refused;
//  (h) a first start on an empty store with one game's API answering errors
//      for its first 40 s (--down-seconds): that game's history still comes;
//  (i) a slow cloud sync of 9,000 older draws a game (--slow-cloud), planned
//      in segments of 3,000, each answered two draw intervals late
//      (--segment-delay), so that live draws come while it runs; in a second
//      run the program stopped (SIGTERM) as soon as the first segment is
//      saved, in a third killed (SIGKILL) as soon as the second is, each then
//      started again on the same store (the hole kept and filled);
//  (j) back after a day away as (f), every request for more than 100 draws
//      refused with HTTP 400 for good: the hole the API never serves must stay
//      known (draw_gaps) and be named in the log, and the live draws after the
//      restart judged;
//  (k) a restart after 3,000 missed draws (--pause) with the API answering at
//      most 2,000 draws (--cap), then a cloud sync as in (b);
//  (l) one game's API answering errors for 45 s (--offline-seconds) from a
//      restart on a store with its history, in a second run from a first
//      start as in (h);
//  (m) the process killed (SIGKILL) as soon as a live draw is saved, then
//      started again: that draw's alerts must still come.
//
// Each case but (h) and (l)'s second run begins on an empty store: the
// program's first start stores 100 draws a game, then runs until a live draw
// has been polled. After the case a few more draws arrive (--after, 3), then
// the program is stopped with SIGTERM and its store is checked:
//  1. the conditions whose stored figures differ from a recount over the
//     stored draws (must be none);
//  2. the draws the API offered, from the oldest stored one on, that are not
//     stored (must be none; in (j) the hole the API never served is counted
//     apart);
//  3. for each draw that arrived after the case as the newest of a short
//     answer (a poll's, the first time the API served it), the alerts stored
//     for it against those the alert rule raises on the recount's figures
//     after that draw: active, the draw a miss, the condition's own threshold
//     reached, else its maximum omission; and no alert of any draw stored
//     twice. Checked as well:
//     in (i) the draws announced during the cloud sync (a game's from when
//     its first older draws are stored: before, it was judged on the history
//     it had), and a live draw that a gap's fill brought first and a poll
//     then had on top;
//     in (l) such a draw of the down game, brought by its first sync's retry;
//     in (m) the draws saved before the kill;
//  4. the stored draws later than the newest the draw-data API served (must
//     be none: a draw from the future is never stored).
// A case also fails when what it names did not happen (no recount mark left
// by the kill, no gap kept, no refused draw in the log, a game without its
// history, no live draw during the slow cloud sync, a hole the API never
// served not kept or not named).
//
//   build-release/bench/order_bench [--only abcdefghijklm] [--interval S] [--missed N] [--cloud N]
//                                   [--outage N] [--stop-seconds S] [--away N] [--refuse-seconds S]
//                                   [--future-seconds S] [--down-seconds S] [--slow-cloud N]
//                                   [--segment-delay S] [--pause N] [--cap N] [--offline-seconds S]
//                                   [--after N] [--log LEVEL] [--keep]
//
// The program runs offscreen in a child process through its main routine;
// this process serves the API (and the cloud export service) and watches the
// store. The data folder of a case that fails is kept (--keep keeps all), its
// log in logs/ (in logs-first-run/ the run before a restart). Exits 1 when a
// check fails or a case cannot be run to its checks.

#include "bench/bench_support.h"
#include "bench/program_child.h"
#include "bench/store_checks.h"
#include "src/application/omission_monitor/condition_tracker.h"
#include "src/core/utils/clock.h"
#include "src/core/utils/period_order.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/main_window.h"
#include "src/presentation/ui/simple_home_view.h"
#include "tests/dashboard_view/dashboard_access.h"
#include "tests/support/cloud_export_server.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/simulated_cloud_export.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

const QStringList kGames = {QStringLiteral("Ethereum1"), QStringLiteral("TRON1"), QStringLiteral("Binance1")};
const std::string kCloudKey = "orderbenchcloud";
// The draws of a poll's answer: a draw first served as the newest of an
// answer this short was announced as news.
constexpr int kPollDraws = 5;
// The draws of the start-up sync's first request: its later, larger ones ask
// for more.
constexpr int kStartupSyncDraws = 100;
// The cloud sync saves the older draws this many at a time.
constexpr int kCloudSaveBatch = 1000;
// The slow cloud sync's plan (i): segments of this many draws.
constexpr int kSlowSegment = 3000;
const QString kAllCases = QStringLiteral("abcdefghijklm");
// What the program logs when it leaves out a draw whose time is still to come.
const QString kFutureRefusedLine = QStringLiteral("拒绝开奖时间未到的开奖数据");
const QString kCloudRequest = QStringLiteral("/cloud_sync.request");
const QString kCloudResult = QStringLiteral("/cloud_sync.result");

using Clock = std::chrono::steady_clock;

struct Options {
    QString only = kAllCases;
    int interval = 3;
    int missed = 130;
    int cloud = 1000;
    int outage = 8;
    int stop_seconds = 420;
    int away = 0;  // 0: a day of draws, 1440 / interval
    int refuse_seconds = 25;
    int future_seconds = 9;
    int down_seconds = 40;
    int slow_cloud = 9000;
    int segment_delay = 0;  // 0: two draw intervals
    int pause = 3000;
    int cap = 2000;
    int offline_seconds = 45;
    int after = 3;
    std::string log_level = "INFO";
    bool keep = false;
    std::optional<QString> child_program_dir;  // internal: the program itself
};

Options parse(int argc, char** argv) {
    bench::ArgReader args("order_bench",
                          "usage: order_bench [--only abcdefghijklm] [--interval S] [--missed N] [--cloud N] "
                          "[--outage N] [--stop-seconds S] [--away N] [--refuse-seconds S] [--future-seconds S] "
                          "[--down-seconds S] [--slow-cloud N] [--segment-delay S] [--pause N] [--cap N] "
                          "[--offline-seconds S] [--after N] [--log LEVEL] [--keep]",
                          argc, argv);
    Options o;
    while (args.next()) {
        if (args.is("--only"))
            o.only = QString::fromStdString(args.text());
        else if (args.is("--interval"))
            o.interval = args.integer();
        else if (args.is("--missed"))
            o.missed = args.integer();
        else if (args.is("--cloud"))
            o.cloud = args.integer();
        else if (args.is("--outage"))
            o.outage = args.integer();
        else if (args.is("--stop-seconds"))
            o.stop_seconds = args.integer();
        else if (args.is("--away"))
            o.away = args.integer();
        else if (args.is("--refuse-seconds"))
            o.refuse_seconds = args.integer();
        else if (args.is("--future-seconds"))
            o.future_seconds = args.integer();
        else if (args.is("--down-seconds"))
            o.down_seconds = args.integer();
        else if (args.is("--slow-cloud"))
            o.slow_cloud = args.integer();
        else if (args.is("--segment-delay"))
            o.segment_delay = args.integer();
        else if (args.is("--pause"))
            o.pause = args.integer();
        else if (args.is("--cap"))
            o.cap = args.integer();
        else if (args.is("--offline-seconds"))
            o.offline_seconds = args.integer();
        else if (args.is("--after"))
            o.after = args.integer();
        else if (args.is("--log"))
            o.log_level = args.text();
        else if (args.is("--keep"))
            o.keep = true;
        else if (args.is("--child"))
            o.child_program_dir = QString::fromStdString(args.text());
        else
            args.unknown();
    }
    for (const QChar c : o.only)
        if (!kAllCases.contains(c)) args.fail("--only takes letters of abcdefghijklm");
    if (o.interval < 1 || o.missed < 1 || o.cloud < 1 || o.outage < 1 || o.stop_seconds < 1 || o.away < 0 ||
        o.refuse_seconds < 1 || o.future_seconds < 1 || o.down_seconds < 1 || o.segment_delay < 0 || o.pause < 1 ||
        o.cap < 1 || o.offline_seconds < 1 || o.after < 1)
        args.fail("every number must be positive");
    if (o.away == 0) o.away = std::max(1440 / o.interval, kStartupSyncDraws + 1);
    if (o.segment_delay == 0) o.segment_delay = 2 * o.interval;
    // Fewer and the start-up sync's first request brings them all.
    if (o.away <= kStartupSyncDraws) args.fail("--away must exceed 100");
    // The cut runs of (i) wait for the second segment's save of older draws.
    if (o.slow_cloud < 2 * kSlowSegment) args.fail("--slow-cloud must be at least 6000");
    // Below the pause, or the cap leaves no hole.
    if (o.cap >= o.pause) args.fail("--cap must be below --pause");
    return o;
}

// ---- the program, in its own process ----

// The dashboard's 云端同步 pressed when the parent asks for it (a file
// appears): the full window opened at the dashboard, its first load waited
// for, the button clicked; the page's message is written back once the run
// has ended.
class CloudSyncPress {
public:
    explicit CloudSyncPress(QString program) : program_(std::move(program)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { step(); });
        timer_.start(100);
    }

private:
    enum class Stage { waiting, opening, pressed, running, done };

    bool busy() const { return in(dashboard_.data())._refreshing || dashboard_->running_tasks() > 0; }

    void step() {
        // A program that is stopping closes its windows while this timer still runs.
        if (stage_ != Stage::waiting && stage_ != Stage::done && (!home_ || !dashboard_ || !home_->main_window))
            return finish(QStringLiteral("the window closed"));
        switch (stage_) {
            case Stage::waiting:
                if (!QFile::exists(program_ + kCloudRequest)) return;
                QFile::remove(program_ + kCloudRequest);
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* home = qobject_cast<SimpleHomeView*>(w)) home_ = home;
                if (!home_) return finish(QStringLiteral("no home window"));
                home_->_open_main_window(QStringLiteral("DashboardView"));
                if (!home_->main_window) return finish(QStringLiteral("no full window"));
                dashboard_ = home_->main_window->findChild<DashboardView*>();
                if (!dashboard_ || !in(dashboard_.data()).cloud_sync_button)
                    return finish(QStringLiteral("no dashboard"));
                since_.start();
                stage_ = Stage::opening;
                return;
            case Stage::opening:
                // As a user would: once the page has loaded.
                if (since_.elapsed() < 500 || busy()) return;
                in(dashboard_.data()).cloud_sync_button->click();
                since_.start();
                stage_ = Stage::pressed;
                return;
            case Stage::pressed:
                if (busy())
                    stage_ = Stage::running;
                else if (since_.elapsed() > 10000)
                    finish(QStringLiteral("the sync did not start"));
                return;
            case Stage::running:
                // The message bar lives two seconds: read while the run goes on.
                for (InfoBar* bar : home_->main_window->findChildren<InfoBar*>())
                    if (bar->content().startsWith(QStringLiteral("云端同步")) ||
                        bar->content().startsWith(QStringLiteral("同步已取消")))
                        message_ = bar->content();
                if (!busy()) finish(message_.isEmpty() ? QStringLiteral("(no message)") : message_);
                return;
            case Stage::done:
                return;
        }
    }

    void finish(const QString& text) {
        stage_ = Stage::done;
        timer_.stop();
        QSaveFile out(program_ + kCloudResult);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(text.toUtf8());
            out.commit();
        }
    }

    QString program_;
    QTimer timer_;
    Stage stage_ = Stage::waiting;
    QElapsedTimer since_;
    QPointer<SimpleHomeView> home_;
    QPointer<DashboardView> dashboard_;
    QString message_;
};

int child(int argc, char** argv, const QString& program_dir) {
    std::unique_ptr<CloudSyncPress> press;
    return bench::run_program_child(argc, argv, program_dir,
                                    [&press, program_dir] { press = std::make_unique<CloudSyncPress>(program_dir); });
}

// ---- the draw-data API and the cloud export service ----

// Tomorrow's draw of the one at the top of an answer: the same sequence on
// tomorrow's date, its time a day later (the API writes UTC times).
QJsonObject tomorrows_draw(const QJsonObject& newest) {
    const QString period = newest.value(QStringLiteral("betNo")).toString();
    const QString date =
        QDate::fromString(period.left(8), QStringLiteral("yyyyMMdd")).addDays(1).toString(QStringLiteral("yyyyMMdd"));
    const QString time_text = newest.value(QStringLiteral("openTime")).toString();
    const QDate open_date = QDate::fromString(time_text.left(10), QStringLiteral("yyyy-MM-dd")).addDays(1);
    return QJsonObject{
        {QStringLiteral("betNo"), date + period.mid(8)},
        {QStringLiteral("openNumber"), QStringLiteral("9,9,9,9,9")},
        {QStringLiteral("openTime"), open_date.toString(QStringLiteral("yyyy-MM-dd")) + time_text.mid(10)}};
}

// A copy of `request` with the query value `name` set to `value`.
fake_http::Request with_query(fake_http::Request request, const QString& name, const QString& value) {
    for (auto& [k, v] : request.query)
        if (k == name) {
            v = value;
            return request;
        }
    request.query.append({name, value});
    return request;
}

// The loopback peers of one case: the simulated games behind a clock that may
// stand behind the real one, an outage switch (for all games or one), the
// answers to larger requests refused or held back, a cap on the draws of an
// answer, tomorrow's draw on top of the answers, a slow cloud export, and
// when each draw was first served and whether as the newest of a poll-sized
// answer.
class LoopbackApi {
public:
    enum class Outage { none, errors, silence };
    // The answers to requests for more than the start-up sync's first draws:
    // refused is HTTP 503, bad_request HTTP 400.
    enum class Large { answered, refused, bad_request, late };
    struct Served {
        double at = 0;  // seconds since the benchmark began
        bool news = false;
        bool topped = false;  // the newest of a poll-sized answer, then or later
    };

    LoopbackApi(int interval, int history, qint64 clock_shift_ms, Clock::time_point began)
        : shift_ms_(clock_shift_ms),
          began_(began),
          cloud_(fake_http::CloudExportOptions{.api_key = QByteArray::fromStdString(kCloudKey)}) {
        fake_http::DrawGameSimulatorOptions options;
        options.games = kGames;
        options.interval_seconds = interval;
        options.history = history;
        options.now = [this] { return app_clock::now().addMSecs(shift_ms_); };
        simulator_.emplace(std::move(options));
        simulator_->install(server_);
        fake_http::serve_simulated_history(cloud_, *simulator_);
        cloud_.install(server_);
        // In front of the export's own route: the same answers, slowed down when asked.
        server_.route(QStringLiteral("/api/export/*"),
                      [this](const fake_http::Request& r) { return export_answer(r); });
        // Added last, so it answers /data in front of the simulator's own route.
        server_.route(QStringLiteral("/data"), [this](const fake_http::Request& r) { return answer(r); });
        if (!server_.listen()) throw std::runtime_error("cannot listen on the loopback");
    }
    LoopbackApi(const LoopbackApi&) = delete;
    LoopbackApi& operator=(const LoopbackApi&) = delete;

    const fake_http::DrawGameSimulator& simulator() const { return *simulator_; }
    quint16 port() const { return server_.port(); }
    void set_clock_shift(qint64 ms) { shift_ms_ = ms; }
    void set_outage(Outage o) { outage_ = o; }
    // One game's requests answered with errors.
    void set_down(const QString& game, bool down) {
        if (down)
            down_.insert(game);
        else
            down_.remove(game);
    }
    void set_large(Large l) { large_ = l; }
    // At most `draws` in an answer, whatever the request asks for (0: no cap).
    void set_cap(int draws) { cap_ = draws; }
    void set_future(bool on) { future_ = on; }
    // The cloud export's plan in segments of `segment` draws, each segment's
    // page answered `delay` late.
    void set_slow_cloud(int segment, std::chrono::milliseconds delay) {
        slow_segment_ = segment;
        slow_delay_ = delay;
    }
    int slow_pages() const { return slow_pages_; }
    int refused() const { return refused_; }
    int delayed() const { return delayed_; }
    int future_served() const { return future_served_; }
    void close() { server_.close(); }

    QString newest(const QString& game) const { return simulator_->latest(game, 1).front().period; }
    // The newest true draw the API has answered with (none: empty).
    QString newest_served(const QString& game) const { return newest_served_.value(game); }
    // The API's draws after `period`.
    long long draws_after(const QString& game, const QString& period) const {
        long long n = 0;
        for (const fake_http::SimulatedDraw& d : simulator_->latest(game, 100'000)) {
            if (d.period <= period) break;
            ++n;
        }
        return n;
    }
    // When the draw was first served, seconds since the benchmark began (-1: never).
    double served_at(const QString& game, const QString& period) const {
        const auto it = served_.find(game);
        if (it == served_.end()) return -1;
        const auto draw = it->second.find(period);
        return draw == it->second.end() ? -1 : draw->second.at;
    }
    // Whether the draw-data API ever answered with the draw.
    bool served(const QString& game, const QString& period) const {
        const auto it = served_.find(game);
        return it != served_.end() && it->second.contains(period);
    }
    // The draws first served after `since` seconds that a poll-sized answer
    // had on top then or later (also when a larger answer brought them
    // first), oldest first.
    std::vector<QString> topped_since(const QString& game, double since) const {
        return served_since(game, since, [](const auto& s) { return s.topped; });
    }
    // The draws first served as news after `since` seconds, oldest first.
    std::vector<QString> news_since(const QString& game, double since) const {
        return served_since(game, since, [](const auto& s) { return s.news; });
    }

private:
    template <typename Which>
    std::vector<QString> served_since(const QString& game, double since, Which which) const {
        std::vector<QString> out;
        if (const auto it = served_.find(game); it != served_.end())
            for (const auto& [period, s] : it->second)
                if (which(s) && s.at > since) out.push_back(period);
        return out;
    }

    fake_http::Response refuse(int status = 503) {
        ++refused_;
        return fake_http::Response::json(
            QJsonObject{{QStringLiteral("info"),
                         status == 400 ? QStringLiteral("参数错误: limit") : QStringLiteral("服务暂不可用")}},
            status);
    }

    fake_http::Response export_answer(const fake_http::Request& request) {
        if (slow_segment_ == 0) return cloud_.answer(request);
        if (request.path.endsWith(QStringLiteral("/segments")))
            return cloud_.answer(with_query(request, QStringLiteral("segment_size"), QString::number(slow_segment_)));
        if (!request.path.endsWith(QStringLiteral("/json"))) return cloud_.answer(request);
        ++slow_pages_;
        return cloud_.answer(request).after(slow_delay_);
    }

    fake_http::Response answer(const fake_http::Request& request) {
        const QString game = request.query_value(QStringLiteral("code")).value_or(QString());
        const int limit = request.query_value(QStringLiteral("limit")).value_or(QStringLiteral("10")).toInt();
        if (outage_ == Outage::errors || down_.contains(game)) return refuse();
        if (outage_ == Outage::silence) {
            ++refused_;
            return fake_http::Response::hangup();
        }
        const bool large = limit > kStartupSyncDraws;
        if (large && large_ == Large::refused) return refuse();
        if (large && large_ == Large::bad_request) return refuse(400);
        fake_http::Response response =
            cap_ > 0 && limit > cap_
                ? simulator_->answer(with_query(request, QStringLiteral("limit"), QString::number(cap_)))
                : simulator_->answer(request);
        QJsonObject body = QJsonDocument::fromJson(response.body).object();
        QJsonArray data = body.value(QStringLiteral("data")).toArray();
        if (!data.isEmpty()) {
            const QString top = data[0].toObject().value(QStringLiteral("betNo")).toString();
            if (top > newest_served_.value(game)) newest_served_.insert(game, top);
        }
        if (large && large_ == Large::late) {
            // The program has given the request up by then: nothing of it counts as served.
            ++delayed_;
            return response.after(std::chrono::seconds(bench::kChildApiTimeoutSeconds + 3));
        }
        const double at = bench::seconds_since(began_);
        std::map<QString, Served>& served = served_[game];
        for (qsizetype i = 0; i < data.size(); ++i) {
            const QString period = data[i].toObject().value(QStringLiteral("betNo")).toString();
            const bool top_of_poll = i == 0 && limit <= kPollDraws;
            Served& s = served.try_emplace(period, Served{at, top_of_poll}).first->second;
            s.topped = s.topped || top_of_poll;
        }
        if (future_ && !data.isEmpty()) {
            ++future_served_;
            data.prepend(tomorrows_draw(data[0].toObject()));
            body.insert(QStringLiteral("data"), data);
            response.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        }
        return response;
    }

    qint64 shift_ms_;
    Clock::time_point began_;
    std::optional<fake_http::DrawGameSimulator> simulator_;
    fake_http::CloudExportServer cloud_;
    fake_http::FakeHttpServer server_;
    Outage outage_ = Outage::none;
    QSet<QString> down_;
    Large large_ = Large::answered;
    int cap_ = 0;
    bool future_ = false;
    int slow_segment_ = 0;  // 0: the export as it is
    std::chrono::milliseconds slow_delay_{0};
    int slow_pages_ = 0;
    int refused_ = 0;
    int delayed_ = 0;
    int future_served_ = 0;
    QHash<QString, QString> newest_served_;
    std::map<QString, std::map<QString, Served>> served_;
};

// Runs this process's event loop (which serves the loopback peers) until
// `done` holds, checked every 100 ms; false after `seconds`.
bool serve_until(const std::function<bool()>& done, double seconds) {
    const auto start = Clock::now();
    while (!done()) {
        if (bench::seconds_since(start) >= seconds) return false;
        QEventLoop pause;
        QTimer::singleShot(100, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return true;
}

void serve_for(double seconds) {
    const auto start = Clock::now();
    serve_until([&] { return bench::seconds_since(start) >= seconds; }, seconds + 1);
}

// ---- the store while the program runs ----

struct GameProbe {
    QString newest;       // newest stored period
    long long draws = 0;  // stored draws
    long long conditions = 0;
    long long behind = 0;  // conditions whose processed period is before the one asked about
};

// One game's store read straight from the file; none while it cannot be read.
std::optional<GameProbe> probe(const std::string& path, const QString& game, const QString& period) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    sqlite3_busy_timeout(db, 1000);
    const QByteArray code = game.toUtf8();
    const QByteArray upto = period.toUtf8();
    auto number = [&](const char* sql, bool with_period) -> std::optional<long long> {
        sqlite3_stmt* st = nullptr;
        std::optional<long long> v;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, code.constData(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
            if (with_period)
                sqlite3_bind_text(st, 2, upto.constData(), static_cast<int>(upto.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
        }
        sqlite3_finalize(st);
        return v;
    };
    std::optional<GameProbe> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT MAX(period), COUNT(*) FROM lottery_data WHERE game_code = ?", -1, &st,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, code.constData(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            GameProbe p;
            if (const unsigned char* text = sqlite3_column_text(st, 0))
                p.newest = QString::fromUtf8(reinterpret_cast<const char*>(text));
            p.draws = sqlite3_column_int64(st, 1);
            const auto conditions = number("SELECT COUNT(*) FROM omission_conditions WHERE game_code = ?", false);
            const auto behind = number(
                "SELECT COUNT(*) FROM omission_conditions WHERE game_code = ? AND "
                "(last_processed_period IS NULL OR last_processed_period < ?)",
                true);
            if (conditions && behind) {
                p.conditions = *conditions;
                p.behind = *behind;
                out = p;
            }
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// ---- the program's process ----

class Program {
public:
    Program(QString self, QString folder, QString tmpdir)
        : self_(std::move(self)), folder_(std::move(folder)), tmpdir_(std::move(tmpdir)) {}

    std::string db_path() const { return (folder_ + QStringLiteral("/data/lottery.db")).toStdString(); }
    const QString& folder() const { return folder_; }

    void start() {
        process_ = std::make_unique<QProcess>();
        bench::start_program_child(*process_, self_, folder_, tmpdir_,
                                   folder_ + QStringLiteral("/stderr-%1.txt").arg(++starts_));
    }
    bool running() const { return process_ && process_->state() != QProcess::NotRunning; }
    qint64 pid() const { return process_ ? process_->processId() : 0; }
    void pause() { ::kill(static_cast<pid_t>(process_->processId()), SIGSTOP); }
    void resume() { ::kill(static_cast<pid_t>(process_->processId()), SIGCONT); }
    // SIGTERM, then the orderly shut-down; false when it had ended already or did not end within a minute.
    bool stop() {
        if (!running()) return false;
        process_->terminate();
        if (serve_until([this] { return !running(); }, 60)) return process_->exitStatus() == QProcess::NormalExit;
        process_->kill();
        process_->waitForFinished(10000);
        return false;
    }
    // Waits for the end of a process killed or stopped from outside; false after `seconds`.
    bool wait_ended(double seconds) {
        return serve_until([this] { return !running(); }, seconds);
    }
    // Ended by itself (a SIGTERM's orderly shut-down), not by a signal.
    bool ended_in_order() const { return !running() && process_->exitStatus() == QProcess::NormalExit; }
    std::string how_ended() const {
        if (running()) return "still running";
        return process_->exitStatus() == QProcess::NormalExit ? "exit status " + std::to_string(process_->exitCode())
                                                              : "a crash";
    }

private:
    QString self_;
    QString folder_;
    QString tmpdir_;
    std::unique_ptr<QProcess> process_;
    int starts_ = 0;
};

// Sends the program a signal from a thread of its own as soon as a query of
// the store gives a row (its first two columns are kept: a game and a
// period): the write it looks for is committed, and what comes after it is at
// most a few milliseconds under way.
class SignalOnStoreRow {
public:
    using Value = std::variant<QString, long long>;

    SignalOnStoreRow(std::string path, qint64 pid, int signal, std::string sql, std::vector<Value> values)
        : path_(std::move(path)), pid_(pid), signal_(signal), sql_(std::move(sql)), values_(std::move(values)) {
        thread_ = std::thread([this] { watch(); });
    }
    SignalOnStoreRow(const SignalOnStoreRow&) = delete;
    SignalOnStoreRow& operator=(const SignalOnStoreRow&) = delete;
    ~SignalOnStoreRow() {
        stop_ = true;
        thread_.join();
    }

    bool sent() const { return sent_; }
    // When the row was seen, seconds since the watch began.
    double seen_after() const { return seen_after_; }
    // The row's columns; read once sent() holds.
    const QString& game() const { return game_; }
    const QString& period() const { return period_; }

private:
    void watch() {
        const auto began = Clock::now();
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return;
        }
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql_.c_str(), -1, &st, nullptr);
        std::vector<QByteArray> texts;
        texts.reserve(values_.size());
        for (size_t i = 0; st && i < values_.size(); ++i) {
            const int at = static_cast<int>(i) + 1;
            if (const auto* text = std::get_if<QString>(&values_[i])) {
                texts.push_back(text->toUtf8());
                sqlite3_bind_text(st, at, texts.back().constData(), static_cast<int>(texts.back().size()),
                                  SQLITE_STATIC);
            } else {
                sqlite3_bind_int64(st, at, std::get<long long>(values_[i]));
            }
        }
        auto column = [&st](int c) {
            const unsigned char* text = sqlite3_column_text(st, c);
            return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
        };
        while (!stop_ && st) {
            if (sqlite3_step(st) == SQLITE_ROW) {
                ::kill(static_cast<pid_t>(pid_), signal_);
                seen_after_ = bench::seconds_since(began);
                game_ = column(0);
                if (sqlite3_column_count(st) > 1) period_ = column(1);
                sent_ = true;
                break;
            }
            sqlite3_reset(st);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
    }

    std::string path_;
    qint64 pid_;
    int signal_;
    std::string sql_;
    std::vector<Value> values_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> sent_ = false;
    std::atomic<double> seen_after_ = 0;
    QString game_;
    QString period_;
    std::thread thread_;
};

// Kills the program as soon as the store holds a recount mark: the save of
// older draws that wrote it is committed, the recount it asks for not done.
std::unique_ptr<SignalOnStoreRow> kill_on_recount_mark(const std::string& path, qint64 pid) {
    return std::make_unique<SignalOnStoreRow>(path, pid, SIGKILL, "SELECT game_code FROM draw_recounts LIMIT 1",
                                              std::vector<SignalOnStoreRow::Value>{});
}

// The program's log lines (every file of `folder`) that hold every one of `texts`.
int log_lines_with(const QString& folder, const QStringList& texts) {
    int n = 0;
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files)) {
        QFile file(f.filePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine());
            n += std::all_of(texts.begin(), texts.end(), [&line](const QString& t) { return line.contains(t); });
        }
    }
    return n;
}

// ---- the alerts of the checked draws against the recount ----

struct DrawAlerts {
    QString game;
    QString period;
    int asked = 0;   // conditions the rule raises on the recount's figures
    int stored = 0;  // alert rows stored for the draw
    int missing = 0;
    int extra = 0;
    int wrong = 0;  // stored for the right condition with another omission or threshold
    QStringList examples;
};

struct StoredAlert {
    int omission = 0;
    int threshold = 0;
};

// The alert rows of a game: period -> condition id -> the rows stored.
std::map<QString, std::multimap<qint64, StoredAlert>> stored_alerts(const std::string& path, const QString& game) {
    std::map<QString, std::multimap<qint64, StoredAlert>> out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    const QByteArray code = game.toUtf8();
    if (sqlite3_prepare_v2(db,
                           "SELECT period, condition_id, omission, threshold FROM omission_alerts WHERE game_code = ?",
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, code.constData(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const char* period = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            out[QString::fromUtf8(period ? period : "")].emplace(
                sqlite3_column_int64(st, 1), StoredAlert{sqlite3_column_int(st, 2), sqlite3_column_int(st, 3)});
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

QString short_key(const OmissionCondition& c) { return c.position + u' ' + c.pattern_type + u'=' + c.pattern_value; }

// For each checked draw (oldest first), the conditions the alert rule raises
// after it on the figures of a recount over the stored draws, one draw at a
// time, against the rows stored for it.
async_core::Task<std::vector<DrawAlerts>> alerts_against_recount(bench::StoreReader& store, std::string path,
                                                                 QString game, std::vector<QString> checked) {
    std::vector<DrawAlerts> out;
    if (checked.empty()) co_return out;
    const ConditionList conditions = co_await store.conditions(game);
    std::vector<TrackedDraw> draws;
    {
        auto batches = store.stack.lottery_hub->iter_calculation_batches(game);
        auto it = co_await batches.begin();
        while (it != batches.end()) {
            for (const LotteryData& d : *it) draws.push_back({d.period, d.numbers, period_sort_key(d.period)});
            co_await ++it;
        }
    }
    const auto rows = stored_alerts(path, game);
    const QSet<QString> wanted(checked.begin(), checked.end());

    ConditionTracker tracker(PositionService::PRESET_POSITIONS, {.raise_max = true});
    tracker.reserve(conditions.size());
    for (const ConditionPtr& c : conditions) {
        OmissionCondition fresh = *c;
        fresh.reset_statistics();
        tracker.add(fresh, nullptr, true);
    }
    size_t first = 0;
    while (first < draws.size() && !wanted.contains(draws[first].period)) ++first;
    if (first > 0) tracker.process(std::span(draws).subspan(0, first));
    size_t left = wanted.size();
    for (size_t i = first; i < draws.size() && left > 0; ++i) {
        std::vector<qint64> before(conditions.size());
        for (size_t k = 0; k < conditions.size(); ++k) before[k] = tracker.applied(static_cast<int>(k));
        tracker.process(std::span(draws).subspan(i, 1));
        if (!wanted.contains(draws[i].period)) continue;
        --left;
        DrawAlerts a{game, draws[i].period};
        std::map<qint64, StoredAlert> asked;
        for (size_t k = 0; k < conditions.size(); ++k) {
            const int track = static_cast<int>(k);
            // The draw reached the condition and missed it.
            if (tracker.applied(track) == before[k] || tracker.figures(track).current_omission <= 0) continue;
            OmissionCondition c = *conditions[k];
            tracker.write_back(track, c);
            if (!c.is_triggered() || !c.id) continue;
            asked.emplace(*c.id, StoredAlert{c.figures.current_omission, c.get_effective_threshold()});
        }
        a.asked = static_cast<int>(asked.size());
        std::map<qint64, QString> names;
        for (const ConditionPtr& c : conditions)
            if (c->id) names.emplace(*c->id, short_key(*c));
        const auto stored = rows.find(draws[i].period);
        const std::multimap<qint64, StoredAlert> none;
        const std::multimap<qint64, StoredAlert>& got = stored == rows.end() ? none : stored->second;
        a.stored = static_cast<int>(got.size());
        for (const auto& [id, want] : asked) {
            const auto [lo, hi] = got.equal_range(id);
            if (lo == hi) {
                ++a.missing;
                if (a.examples.size() < 3) a.examples << "missing " + names[id];
                continue;
            }
            if (lo->second.omission != want.omission || lo->second.threshold != want.threshold) {
                ++a.wrong;
                if (a.examples.size() < 3)
                    a.examples << QStringLiteral("wrong %1 (%2/%3, recount %4/%5)")
                                      .arg(names[id])
                                      .arg(lo->second.omission)
                                      .arg(lo->second.threshold)
                                      .arg(want.omission)
                                      .arg(want.threshold);
            }
            a.extra += static_cast<int>(std::distance(lo, hi)) - 1;  // the same alert twice
        }
        for (const auto& [id, row] : got)
            if (!asked.contains(id)) {
                ++a.extra;
                if (a.examples.size() < 3)
                    a.examples
                        << QStringLiteral("extra %1 (%2/%3)").arg(names[id]).arg(row.omission).arg(row.threshold);
            }
        out.push_back(std::move(a));
    }
    co_return out;
}

// The stored draws of `game` later than `period` (all when it is empty).
long long stored_after(const std::string& path, const QString& game, const QString& period) {
    sqlite3* db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const QByteArray code = game.toUtf8();
        const QByteArray after = period.toUtf8();
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM lottery_data WHERE game_code = ? AND period > ?", -1, &st,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, code.constData(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, after.constData(), static_cast<int>(after.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// ---- one case ----

struct Outcome {
    QString name;
    bool ran = false;  // the case could be run to its checks
    std::string failure;
    bench::RecountResult recount;
    long long missing = 0, wrong_digits = 0, expected = 0;
    long long later = 0;  // stored draws later than the newest the API served
    std::vector<DrawAlerts> alerts;
    QStringList faults;  // what the case names that did not go as it must
    QStringList notes;   // what it found that is reported, not judged
    double seconds = 0;
    QString kept;

    int asked() const { return sum(&DrawAlerts::asked); }
    int stored() const { return sum(&DrawAlerts::stored); }
    int missing_alerts() const { return sum(&DrawAlerts::missing); }
    int extra() const { return sum(&DrawAlerts::extra); }
    int wrong() const { return sum(&DrawAlerts::wrong); }
    int sum(int DrawAlerts::*field) const {
        int n = 0;
        for (const DrawAlerts& a : alerts) n += a.*field;
        return n;
    }
    bool checked_draws_per_game_ok(int after) const {
        for (const QString& g : kGames) {
            int n = 0;
            for (const DrawAlerts& a : alerts) n += a.game == g;
            if (n < after) return false;
        }
        return true;
    }
    bool ok(int after) const {
        return ran && recount.ok() && missing == 0 && wrong_digits == 0 && later == 0 && faults.isEmpty() &&
               expected > 0 && missing_alerts() == 0 && extra() == 0 && wrong() == 0 &&
               checked_draws_per_game_ok(after);
    }
};

class Case {
public:
    // `run` counts the runs of a case that has several (runs_of()).
    Case(char letter, int run, const Options& o, QString self, Clock::time_point began)
        : letter_(letter),
          run_(run),
          large_(letter == 'j' ? LoopbackApi::Large::bad_request
                 : run == 1    ? LoopbackApi::Large::late
                               : LoopbackApi::Large::refused),
          o_(o),
          began_(began) {
        if (!temp_.isValid()) throw std::runtime_error("cannot create a temporary folder");
        // A restart's first run sees the API as it stood the draws it will miss ago.
        qint64 shift = 0;
        if (letter == 'a') shift = -1000LL * o.interval * o.missed;
        if (letter == 'f' || letter == 'j') shift = -1000LL * o.interval * o.away;
        if (letter == 'k') shift = -1000LL * o.interval * o.pause;
        api_.emplace(o.interval, history(), shift, began);
        program_.emplace(std::move(self), temp_.filePath(QStringLiteral("program")), temp_.path());
        bench::write_program_config(program_->folder(), api_->port(), kGames,
                                    bench::ChildSchedule{.interval_seconds = o.interval,
                                                         .polling_interval_seconds = 0.25,
                                                         .polling_timeout_seconds = std::max(0.9, o.interval - 0.5)},
                                    o.log_level, bench::ChildCloud{.port = api_->port(), .api_key = kCloudKey});
    }

    Outcome run() {
        const double began = now();
        outcome_.name = name();
        std::printf("\n%s\n", qPrintable(outcome_.name));
        std::fflush(stdout);
        try {
            play();
            outcome_.ran = true;
        } catch (const std::exception& e) {
            outcome_.failure = e.what();
            std::printf("  cannot be run: %s\n", e.what());
            if (program_->running()) program_->stop();
        }
        api_->close();
        if (outcome_.ran) check();
        outcome_.seconds = now() - began;
        for (const QString& f : std::as_const(outcome_.faults)) std::printf("  FAULT: %s\n", qPrintable(f));
        if (o_.keep || !outcome_.ok(o_.after)) {
            temp_.setAutoRemove(false);
            outcome_.kept = program_->folder();
            std::printf("  data folder kept: %s\n", qPrintable(outcome_.kept));
        }
        return outcome_;
    }

private:
    // The API's draws when the simulator is made: what the case's first start
    // and its older history need.
    int history() const {
        switch (letter_) {
            case 'a':
                return o_.missed + 900;
            case 'b':
                return o_.cloud + 100;
            case 'e':
                // The kill comes after the first save, of the oldest draws: the rest is a hole.
                return cloud_draws() + 100;
            case 'f':
            case 'j':
                return o_.away + 900;
            case 'i':
                return o_.slow_cloud + 100;
            case 'k':
                return o_.pause + 900;
            default:
                return 200;
        }
    }

    QString down_game() const { return kGames[1]; }

    // (h), and (l)'s second run: the first start with a game's API down.
    bool first_start_down() const { return letter_ == 'h' || (letter_ == 'l' && run_ == 1); }

    // The older draws of the cloud export in case (b) and (e).
    int cloud_draws() const { return letter_ == 'e' ? o_.cloud + kCloudSaveBatch / 2 : o_.cloud; }

    QString name() const {
        switch (letter_) {
            case 'a':
                return QStringLiteral("(a) restart after about %1 missed draws on a store of about 100").arg(o_.missed);
            case 'b':
                return QStringLiteral("(b) cloud sync of about %1 older draws while running").arg(o_.cloud);
            case 'c':
                return QStringLiteral("(c) API outage of %1 draws while running").arg(o_.outage);
            case 'd':
                return QStringLiteral("(d) process stopped for %1 s (%2 draws), then continued")
                    .arg(o_.stop_seconds)
                    .arg(o_.stop_seconds / o_.interval);
            case 'e':
                return QStringLiteral("(e) SIGKILL right after a cloud save of %1 of %2 older draws, then a restart")
                    .arg(std::min(cloud_draws(), kCloudSaveBatch))
                    .arg(cloud_draws());
            case 'f':
                return QStringLiteral("(f) back after a day away (%1 draws), larger requests %2 for %3 s")
                    .arg(o_.away)
                    .arg(large_ == LoopbackApi::Large::late ? QStringLiteral("answered after the time limit")
                                                            : QStringLiteral("refused (HTTP 503)"))
                    .arg(o_.refuse_seconds);
            case 'g':
                return QStringLiteral("(g) tomorrow's draw on top of the answers for %1 s").arg(o_.future_seconds);
            case 'h':
                return QStringLiteral("(h) first start with %1's API down for %2 s")
                    .arg(down_game())
                    .arg(o_.down_seconds);
            case 'i': {
                const QString sync =
                    QStringLiteral("(i) slow cloud sync of %1 older draws (segments of %2, each %3 s late)")
                        .arg(o_.slow_cloud)
                        .arg(kSlowSegment)
                        .arg(o_.segment_delay);
                if (run_ == 1) return sync + QStringLiteral(", SIGTERM after its first segment's save, then a restart");
                if (run_ == 2)
                    return sync + QStringLiteral(", SIGKILL after its second segment's save, then a restart");
                return sync + QStringLiteral(" with live draws during it");
            }
            case 'j':
                return QStringLiteral(
                           "(j) back after a day away (%1 draws), every request for more than %2 draws "
                           "refused (HTTP 400) for good")
                    .arg(o_.away)
                    .arg(kStartupSyncDraws);
            case 'k':
                return QStringLiteral(
                           "(k) restart after %1 missed draws, the API capped at %2 draws, then a cloud sync")
                    .arg(o_.pause)
                    .arg(o_.cap);
            case 'l':
                return QStringLiteral("(l) %1's API down for %2 s %3")
                    .arg(down_game())
                    .arg(o_.offline_seconds)
                    .arg(run_ == 1 ? QStringLiteral("at a first start")
                                   : QStringLiteral("from a restart on a store with its history"));
            default:
                return QStringLiteral("(m) SIGKILL right after a live draw's save, then a restart");
        }
    }

    double now() const { return bench::seconds_since(began_); }

    std::map<QString, GameProbe> probe_all(const std::function<QString(const QString&)>& period_of) const {
        std::map<QString, GameProbe> out;
        for (const QString& g : kGames)
            if (const std::optional<GameProbe> p = probe(program_->db_path(), g, period_of(g))) out.emplace(g, *p);
        return out;
    }

    // Every game stores the API's newest draw (or a later one, which check 4
    // finds) and every condition has taken it.
    bool caught_up() const {
        const auto probes = probe_all([this](const QString& g) { return api_->newest(g); });
        if (probes.size() != static_cast<size_t>(kGames.size())) return false;
        for (const auto& [g, p] : probes)
            if (p.newest < api_->newest(g) || p.conditions == 0 || p.behind != 0) return false;
        return true;
    }

    void wait_caught_up(const char* what) {
        wait_caught_up_and(what, [] { return true; });
    }

    // Caught up, and `also` holds.
    void wait_caught_up_and(const char* what, const std::function<bool()>& also) {
        if (!serve_until([&] { return !program_->running() || (caught_up() && also()); }, 120) || !program_->running())
            throw std::runtime_error(std::string("the program did not catch up ") + what);
    }

    long long count_of(const char* table) const {
        return bench::scalar(program_->db_path(), (std::string("SELECT COUNT(*) FROM ") + table).c_str());
    }

    // At least `count` draws of every game announced since `since`, the
    // `count`-th stored and taken by every condition.
    bool news_taken(double since, int count) const {
        for (const QString& g : kGames) {
            const std::vector<QString> news = api_->news_since(g, checked_since(g, since));
            if (news.size() < static_cast<size_t>(count)) return false;
            const QString& last = news[static_cast<size_t>(count) - 1];
            const std::optional<GameProbe> p = probe(program_->db_path(), g, last);
            if (!p || p->newest < last || p->behind != 0) return false;
        }
        return true;
    }

    void wait_news(double since, int count, const char* failure) {
        const bool arrived = serve_until([&] { return !program_->running() || news_taken(since, count); },
                                         (count + 2) * o_.interval + 60);
        if (!program_->running()) throw std::runtime_error("the program ended by itself");
        if (!arrived) throw std::runtime_error(failure);
    }

    void report_store(const char* when) const {
        const auto probes = probe_all([this](const QString& g) { return api_->newest(g); });
        std::printf("  %s:", when);
        for (const auto& [g, p] : probes) std::printf(" %s %lld draws", qPrintable(g), p.draws);
        std::printf("\n");
    }

    // Started again; back once its recount is written and its gaps are filled.
    void restart_until_recounted_and_filled() {
        program_->start();
        const double restarted = now();
        wait_caught_up_and("and recounted after the restart, the gap filled",
                           [&] { return count_of("draw_recounts") == 0 && count_of("draw_gaps") == 0; });
        std::printf("  restarted: recounted and caught up in %.1f s\n", now() - restarted);
        report_store("stored after the restart");
    }

    // The next start deletes the log of the run before: kept.
    void keep_first_log() const {
        QDir(program_->folder()).rename(QStringLiteral("logs"), QStringLiteral("logs-first-run"));
    }

    void report_moved_on() const {
        const auto probes = probe_all([](const QString&) { return QString(); });
        std::printf("  program stopped; the API moved on");
        for (const auto& [g, p] : probes) std::printf(" %s %lld", qPrintable(g), api_->draws_after(g, p.newest));
        std::printf(" draws\n");
    }

    void ask_cloud_sync() const {
        QFile request(program_->folder() + kCloudRequest);
        if (!request.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot ask for the cloud sync");
    }

    void first_start() {
        const double launched = now();
        program_->start();
        wait_caught_up("after its first start");
        // Running as usual: the start-up's own loads done (the home window's
        // first refresh syncs the newest draws), a live draw polled.
        wait_news(launched, 1, "no draw was polled after the first start");
        report_store("stored after the first start and a live draw");
    }

    void play() {
        if (letter_ == 'h')
            first_start_with_game_down(o_.down_seconds);
        else if (first_start_down())
            first_start_with_game_down(o_.offline_seconds);
        else
            first_start();
        switch (letter_) {
            case 'a':
                restart_after_missed();
                break;
            case 'b':
                cloud_sync();
                break;
            case 'c':
                outage();
                break;
            case 'd':
                stopped();
                break;
            case 'e':
                killed_after_older_draws();
                break;
            case 'f':
                back_after_a_day();
                break;
            case 'g':
                tomorrows_draw_on_top();
                break;
            case 'i':
                if (run_ == 0)
                    slow_cloud_sync();
                else
                    cloud_sync_cut(run_ == 1 ? SIGTERM : SIGKILL, run_);
                break;
            case 'j':
                refused_for_good_after_a_day();
                break;
            case 'k':
                capped_after_a_pause();
                break;
            case 'l':
                if (run_ == 0) game_down_at_restart();
                break;
            case 'm':
                killed_after_live_save();
                break;
            default:
                break;
        }
        // A few draws announced after the case, each taken by every condition.
        wait_news(end_, o_.after, "the draws after the case did not all reach the conditions");
        for (const QString& g : kGames)
            if (const std::optional<GameProbe> p = probe(program_->db_path(), g, QString())) bound_[g] = p->newest;
        if (!program_->stop()) throw std::runtime_error("the program did not stop in order");
    }

    // The program stopped in order while its API's clock catches up with the draws it will have missed.
    void stop_while_the_api_moves_on() {
        if (!program_->stop()) throw std::runtime_error("the program did not stop in order");
        keep_first_log();
        api_->set_clock_shift(0);
        report_moved_on();
    }

    void restart_after_missed() {
        stop_while_the_api_moves_on();
        end_ = now();
        program_->start();
        wait_caught_up("after the restart");
        report_store("stored after the restart");
    }

    void cloud_sync() {
        press_cloud_sync(300);
        end_ = now();
        wait_caught_up("after the cloud sync");
        report_store("stored after the cloud sync");
    }

    // 云端同步 pressed and run to its end within `seconds`.
    void press_cloud_sync(double seconds, const std::function<void()>& meanwhile = {}) {
        ask_cloud_sync();
        const QString result_path = program_->folder() + kCloudResult;
        const double started = now();
        if (!serve_until(
                [&] {
                    if (meanwhile) meanwhile();
                    return !program_->running() || QFile::exists(result_path);
                },
                seconds) ||
            !program_->running())
            throw std::runtime_error("the cloud sync did not end");
        QFile result(result_path);
        if (!result.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the cloud sync's result");
        const QString message = QString::fromUtf8(result.readAll());
        std::printf("  云端同步 pressed, %.1f s: %s\n", now() - started, qPrintable(message));
        if (!message.startsWith(QStringLiteral("云端同步完成")))
            throw std::runtime_error("the cloud sync did not complete");
    }

    // Long enough for every game's slow segments.
    double slow_cloud_seconds() const {
        const int segments = (o_.slow_cloud + 100) / kSlowSegment + 2;
        return 300.0 + static_cast<double>(kGames.size()) * segments * o_.segment_delay;
    }

    // (i): when each game's first older draws from the cloud are stored. Its
    // draws announced before were judged on the history it had then: they are
    // left out of check 3, those announced later (the run's open gap) not.
    void watch_older_draws() {
        oldest_before_.clear();
        for (const QString& g : kGames) {
            oldest_before_[g] = oldest_stored(g);
            topped_[g] = {now(), api_->newest(g)};
        }
    }
    // (i): a game's draws are checked from when its older draws began to land.
    double checked_since(const QString& g, double since) const {
        const auto landed = older_landed_.find(g);
        return landed == older_landed_.end() ? since : std::max(since, landed->second);
    }
    void note_older_draws() {
        for (const QString& g : kGames) {
            if (older_landed_.contains(g)) continue;
            const QString oldest = oldest_stored(g);
            if (!oldest.isEmpty() && oldest < oldest_before_[g]) older_landed_[g] = now();
        }
    }

    void slow_cloud_sync() {
        api_->set_slow_cloud(kSlowSegment, std::chrono::seconds(o_.segment_delay));
        watch_older_draws();
        // The draws announced while it runs are checked as well.
        end_ = now();
        press_cloud_sync(slow_cloud_seconds(), [this] { note_older_draws(); });
        note_older_draws();
        const double ended = now();
        std::printf("  %d pages answered %d s late; live draws announced after a game's older draws began to land:",
                    api_->slow_pages(), o_.segment_delay);
        for (const QString& g : kGames) {
            const auto landed = older_landed_.find(g);
            size_t n = 0;
            if (landed != older_landed_.end())
                for (const QString& p : api_->news_since(g, landed->second)) n += api_->served_at(g, p) < ended;
            std::printf(" %s %zu", qPrintable(g), n);
            // What the case is about: draws announced while the game's run holds its gap open.
            if (n < 2) outcome_.faults << QStringLiteral("%1: %2 live draw(s) during its cloud run").arg(g).arg(n);
        }
        std::printf("\n");
        wait_caught_up("after the cloud sync");
        report_store("stored after the cloud sync");
    }

    // The slow cloud sync cut by `signal` as soon as `segments` segments of
    // older draws are saved (the plan's oldest first), then a restart.
    void cloud_sync_cut(int signal, int segments) {
        api_->set_slow_cloud(kSlowSegment, std::chrono::seconds(o_.segment_delay));
        // A row exists once that many draws older than the first start's are stored.
        std::string sql = "SELECT game_code, period FROM lottery_data WHERE ";
        std::vector<SignalOnStoreRow::Value> values;
        watch_older_draws();
        for (const auto& [g, oldest] : oldest_before_) {
            if (!values.empty()) sql += " OR ";
            sql += "(game_code = ? AND period < ?)";
            values.emplace_back(g);
            values.emplace_back(oldest);
        }
        sql += " LIMIT 1 OFFSET ?";
        values.emplace_back(static_cast<long long>(segments) * kSlowSegment - 1);
        const char* what = signal == SIGTERM ? "SIGTERM" : "SIGKILL";
        // The draws announced while it runs are checked as well.
        end_ = now();
        const QString result_path = program_->folder() + kCloudResult;
        {
            SignalOnStoreRow watch(program_->db_path(), program_->pid(), signal, sql, values);
            ask_cloud_sync();
            serve_until(
                [&] {
                    note_older_draws();
                    return watch.sent() || !program_->running() || QFile::exists(result_path);
                },
                slow_cloud_seconds());
            note_older_draws();
            // The row it saw is an older draw of that game, whether or not the reads above saw one.
            if (watch.sent()) older_landed_.try_emplace(watch.game(), now());
            if (!watch.sent())
                throw std::runtime_error(QFile::exists(result_path) ? "the cloud sync ended before the segments' save"
                                                                    : "the segments' save did not come");
            std::printf("  云端同步 pressed; %d segment(s) of %s saved %.1f s later: %s\n", segments,
                        qPrintable(watch.game()), watch.seen_after(), what);
        }
        if (signal == SIGTERM) {
            if (!program_->wait_ended(60) || !program_->ended_in_order())
                throw std::runtime_error("the program did not stop in order during the cloud sync (" +
                                         program_->how_ended() + ")");
        } else if (!program_->wait_ended(10)) {
            throw std::runtime_error("the killed program did not end");
        }
        std::printf("  left by the %s: %lld recount mark(s), %lld gap(s);", what, count_of("draw_recounts"),
                    count_of("draw_gaps"));
        for (const auto& [g, p] : probe_all([](const QString&) { return QString(); }))
            std::printf(" %s %lld draws", qPrintable(g), p.draws);
        std::printf("\n");
        keep_first_log();
        // The draws made while it was down are missed ones, not live ones.
        for (const QString& g : kGames) topped_[g].above = api_->newest(g);
        restart_until_recounted_and_filled();
    }

    void outage() {
        const QString before = api_->newest(kGames.front());
        const int errors = (o_.outage + 1) / 2;
        api_->set_outage(LoopbackApi::Outage::errors);
        serve_for(errors * o_.interval);
        api_->set_outage(LoopbackApi::Outage::silence);
        serve_for((o_.outage - errors) * o_.interval);
        api_->set_outage(LoopbackApi::Outage::none);
        end_ = now();
        std::printf("  %lld draws made meanwhile, %d requests refused: %d intervals of HTTP 503, %d of hang-ups\n",
                    api_->draws_after(kGames.front(), before), api_->refused(), errors, o_.outage - errors);
        wait_caught_up("after the outage");
    }

    void stopped() {
        const QString before = api_->newest(kGames.front());
        program_->pause();
        serve_for(o_.stop_seconds);
        program_->resume();
        end_ = now();
        std::printf("  stopped for %d s (%lld draws made meanwhile), continued\n", o_.stop_seconds,
                    api_->draws_after(kGames.front(), before));
        wait_caught_up("after it was continued");
    }

    void killed_after_older_draws() {
        // A mark of the first start's own loads is recounted first: the one watched for is the cloud save's.
        if (!serve_until([&] { return !program_->running() || count_of("draw_recounts") == 0; }, 60) ||
            !program_->running())
            throw std::runtime_error("a recount mark of the first start stayed");
        const QString result_path = program_->folder() + kCloudResult;
        {
            const std::unique_ptr<SignalOnStoreRow> watch = kill_on_recount_mark(program_->db_path(), program_->pid());
            ask_cloud_sync();
            serve_until([&] { return watch->sent() || !program_->running() || QFile::exists(result_path); }, 300);
            if (!watch->sent())
                throw std::runtime_error(QFile::exists(result_path) ? "the cloud sync ended without a recount mark"
                                                                    : "no recount mark came");
            std::printf("  云端同步 pressed; the store held a recount mark %.1f s later: SIGKILL\n",
                        watch->seen_after());
        }
        if (!program_->wait_ended(10)) throw std::runtime_error("the killed program did not end");
        const long long marks = count_of("draw_recounts");
        const long long gaps = count_of("draw_gaps");
        std::printf("  left by the kill: %lld recount mark(s), %lld gap(s);", marks, gaps);
        for (const auto& [g, p] : probe_all([](const QString&) { return QString(); }))
            std::printf(" %s %lld draws", qPrintable(g), p.draws);
        std::printf("\n");
        if (marks < 1) throw std::runtime_error("the recount was written before the kill came");
        if (gaps < 1) outcome_.faults << QStringLiteral("no gap kept above the cloud's first save of the oldest draws");
        keep_first_log();
        end_ = now();
        restart_until_recounted_and_filled();
    }

    void back_after_a_day() {
        stop_while_the_api_moves_on();
        api_->set_large(large_);
        program_->start();
        long long gaps = 0;
        serve_until(
            [&] {
                gaps = std::max(gaps, count_of("draw_gaps"));
                return !program_->running();
            },
            o_.refuse_seconds);
        if (!program_->running()) throw std::runtime_error("the program ended by itself");
        api_->set_large(LoopbackApi::Large::answered);
        end_ = now();
        if (large_ == LoopbackApi::Large::late)
            std::printf("  restarted; %d larger requests answered %d s late", api_->delayed(),
                        bench::kChildApiTimeoutSeconds + 3);
        else
            std::printf("  restarted; %d larger requests refused", api_->refused());
        std::printf(" in the first %d s, %lld gap(s) kept in the store meanwhile\n", o_.refuse_seconds, gaps);
        if (gaps == 0)
            outcome_.faults << QStringLiteral("no gap was kept in draw_gaps while the larger requests failed");
        const double answered = now();
        wait_caught_up_and("and filled the gap after the API answered again",
                           [&] { return count_of("draw_gaps") == 0; });
        std::printf("  the gap filled and caught up %.1f s after the API answered again\n", now() - answered);
        report_store("stored after the restart");
    }

    void tomorrows_draw_on_top() {
        api_->set_future(true);
        serve_for(o_.future_seconds);
        api_->set_future(false);
        end_ = now();
        std::printf("  tomorrow's draw on top of %d answers\n", api_->future_served());
        if (api_->future_served() == 0) throw std::runtime_error("no answer carried tomorrow's draw");
        wait_caught_up("after tomorrow's draw was gone");
    }

    void first_start_with_game_down(int seconds) {
        api_->set_down(down_game(), true);
        program_->start();
        serve_until([&] { return !program_->running(); }, seconds);
        if (!program_->running()) throw std::runtime_error("the program ended by itself");
        api_->set_down(down_game(), false);
        end_ = now();
        // (l): its first draw back is stored by the first sync's retry, then announced by a poll.
        if (letter_ == 'l') topped_[down_game()] = {end_, QString()};
        const std::optional<GameProbe> p = probe(program_->db_path(), down_game(), QString());
        std::printf("  %s's API answered errors for %d s (%d requests refused), %lld of its draws stored meanwhile\n",
                    qPrintable(down_game()), seconds, api_->refused(), p ? p->draws : -1);
        const double answered = now();
        wait_caught_up("after the game's API answered again");
        std::printf("  caught up %.1f s after it answered again\n", now() - answered);
        report_store("stored after the game's API answered again");
    }

    void refused_for_good_after_a_day() {
        stop_while_the_api_moves_on();
        api_->set_large(large_);
        // Never lifted: the hole is the cloud's to fill.
        end_ = now();
        program_->start();
        wait_caught_up("after the restart");
        // The polls' time to give up a gap they cannot fill, the live draws judged meanwhile checked too.
        serve_for(o_.refuse_seconds);
        std::printf("  restarted; %d larger requests refused (HTTP 400), %lld gap(s) in the store %d s on\n",
                    api_->refused(), count_of("draw_gaps"), o_.refuse_seconds);
    }

    void capped_after_a_pause() {
        stop_while_the_api_moves_on();
        api_->set_cap(o_.cap);
        program_->start();
        wait_caught_up("after the restart");
        // What the capped polls left to the cloud sync: reported.
        QStringList missing;
        for (const auto& [g, p] : probe_all([](const QString&) { return QString(); }))
            missing << QStringLiteral("%1 %2").arg(g).arg(
                bench::draws_stored(program_->db_path(), api_->simulator(), g, p.newest).missing);
        const QString before = QStringLiteral("before the cloud sync: draws missing %1; %2 gap(s) kept")
                                   .arg(missing.join(QStringLiteral(", ")))
                                   .arg(count_of("draw_gaps"));
        std::printf("  restarted; %s\n", qPrintable(before));
        outcome_.notes << before;
        cloud_sync();
    }

    void game_down_at_restart() {
        if (!program_->stop()) throw std::runtime_error("the program did not stop in order");
        keep_first_log();
        api_->set_down(down_game(), true);
        // The draws announced after the restart are checked, the down game's first ones among them.
        end_ = now();
        program_->start();
        serve_until([&] { return !program_->running(); }, o_.offline_seconds);
        if (!program_->running()) throw std::runtime_error("the program ended by itself");
        api_->set_down(down_game(), false);
        topped_[down_game()] = {now(), QString()};
        std::printf("  restarted; %s's API answered errors for %d s (%d requests refused)\n", qPrintable(down_game()),
                    o_.offline_seconds, api_->refused());
        const double answered = now();
        wait_caught_up("after the game's API answered again");
        std::printf("  caught up %.1f s after it answered again\n", now() - answered);
        report_store("stored after the game's API answered again");
    }

    void killed_after_live_save() {
        // A row as soon as any game stores a period newer than its newest now.
        std::string sql = "SELECT game_code, period FROM lottery_data WHERE ";
        std::vector<SignalOnStoreRow::Value> values;
        std::map<QString, QString> before;
        for (const auto& [g, p] : probe_all([](const QString&) { return QString(); })) {
            if (!values.empty()) sql += " OR ";
            sql += "(game_code = ? AND period > ?)";
            values.emplace_back(g);
            values.emplace_back(p.newest);
            before.emplace(g, p.newest);
        }
        sql += " LIMIT 1";
        {
            SignalOnStoreRow watch(program_->db_path(), program_->pid(), SIGKILL, sql, values);
            serve_until([&] { return watch.sent() || !program_->running(); }, 4 * o_.interval + 60);
            if (!watch.sent()) throw std::runtime_error("no live draw was saved");
            std::printf("  %s's live draw %s stored %.1f s later: SIGKILL\n", qPrintable(watch.game()),
                        qPrintable(watch.period()), watch.seen_after());
        }
        if (!program_->wait_ended(10)) throw std::runtime_error("the killed program did not end");
        // Every draw the killed run saved is checked (another game's may have
        // landed too); a draw served but not saved before the kill is one the
        // program never had, as a missed draw.
        std::printf("  saved before the kill:");
        for (const auto& [g, p] : probe_all([](const QString&) { return QString(); })) {
            for (const fake_http::SimulatedDraw& d : api_->simulator().latest(g, 10))
                if (d.period > before[g] && d.period <= p.newest) killed_draws_[g].push_back(d.period);
            std::printf(" %s %zu", qPrintable(g), killed_draws_[g].size());
        }
        std::printf(" draw(s)\n");
        keep_first_log();
        end_ = now();
        program_->start();
        wait_caught_up("after the restart");
        report_store("stored after the restart");
    }

    // The oldest stored period of a game (empty when none).
    QString oldest_stored(const QString& game) const {
        sqlite3* db = nullptr;
        QString out;
        if (sqlite3_open_v2(program_->db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 1000);
            sqlite3_stmt* st = nullptr;
            const QByteArray code = game.toUtf8();
            if (sqlite3_prepare_v2(db, "SELECT MIN(period) FROM lottery_data WHERE game_code = ?", -1, &st, nullptr) ==
                SQLITE_OK) {
                sqlite3_bind_text(st, 1, code.constData(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
                    out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return out;
    }

    // (j): the hole the API never served stays known and is told.
    void check_hole(const QString& g, const bench::DrawsStored& d) {
        if (d.unoffered == 0) {
            outcome_.faults << QStringLiteral("%1: no hole, the API served every draw").arg(g);
            return;
        }
        sqlite3* db = nullptr;
        long long kept = 0;
        if (sqlite3_open_v2(program_->db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db,
                                   "SELECT COUNT(*) FROM draw_gaps WHERE game_code = ? AND after_period <= ? AND "
                                   "before_period >= ?",
                                   -1, &st, nullptr) == SQLITE_OK) {
                const QByteArray values[] = {g.toUtf8(), d.unoffered_after.toUtf8(), d.unoffered_before.toUtf8()};
                for (int i = 0; i < 3; ++i)
                    sqlite3_bind_text(st, i + 1, values[i].constData(), static_cast<int>(values[i].size()),
                                      SQLITE_TRANSIENT);
                if (sqlite3_step(st) == SQLITE_ROW) kept = sqlite3_column_int64(st, 0);
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        // Named by its stored ends or by its own first and last draw.
        const QString logs = program_->folder() + QStringLiteral("/logs");
        const int named = log_lines_with(logs, {g, d.unoffered_after, d.unoffered_before}) +
                          log_lines_with(logs, {g, d.unoffered_oldest, d.unoffered_newest});
        const QString hole = QStringLiteral("%1: %2 draws never served (%3 to %4)")
                                 .arg(g)
                                 .arg(d.unoffered)
                                 .arg(d.unoffered_oldest, d.unoffered_newest);
        std::printf("  %s; kept in draw_gaps: %s; log lines naming it: %d\n", qPrintable(hole), kept ? "yes" : "no",
                    named);
        outcome_.notes << hole;
        if (kept == 0) outcome_.faults << hole + QStringLiteral(": not kept in draw_gaps");
        if (named == 0) outcome_.faults << hole + QStringLiteral(": named in no log line");
    }

    // Alerts stored twice for a draw outside the checked ones (those count as extra there).
    void check_twice_elsewhere(const QString& g, const std::vector<QString>& checked) {
        int twice = 0;
        QStringList periods;
        for (const auto& [period, rows] : stored_alerts(program_->db_path(), g)) {
            if (std::find(checked.begin(), checked.end(), period) != checked.end()) continue;
            int here = 0;
            for (auto it = rows.begin(); it != rows.end(); it = rows.upper_bound(it->first))
                here += static_cast<int>(rows.count(it->first)) - 1;
            if (here == 0) continue;
            twice += here;
            if (periods.size() < 3) periods << period;
        }
        if (twice > 0)
            outcome_.faults << QStringLiteral("%1: %2 alert(s) of draws not checked stored twice (%3)")
                                   .arg(g)
                                   .arg(twice)
                                   .arg(periods.join(QStringLiteral(", ")));
    }

    void check() {
        const std::string path = program_->db_path();
        for (const QString& g : kGames) {
            // In (j) the draws the API never served lie in a hole that is not the store's fault.
            std::function<bool(const QString&)> offered;
            if (letter_ == 'j') offered = [this, g](const QString& p) { return api_->served(g, p); };
            const bench::DrawsStored d = bench::draws_stored(path, api_->simulator(), g, bound_[g], offered);
            if (letter_ == 'j') check_hole(g, d);
            const long long later = stored_after(path, g, api_->newest_served(g));
            std::printf(
                "  %-10s %lld draws stored, %lld offered up to %s: %lld missing, %lld wrong; %lld later than "
                "the API's newest %s\n",
                qPrintable(g), d.stored, d.expected, qPrintable(bound_[g]), d.missing, d.wrong, later,
                qPrintable(api_->newest_served(g)));
            outcome_.expected += d.expected;
            outcome_.missing += d.missing;
            outcome_.wrong_digits += d.wrong;
            outcome_.later += later < 0 ? 1 : later;
            if (first_start_down() && g == down_game() && d.stored < kStartupSyncDraws)
                outcome_.faults << QStringLiteral("%1 never got its history: %2 draws stored").arg(g).arg(d.stored);
        }
        if (letter_ == 'g') {
            const int lines = log_lines_with(program_->folder() + QStringLiteral("/logs"), {kFutureRefusedLine});
            std::printf("  log lines \"%s\": %d\n", qPrintable(kFutureRefusedLine), lines);
            if (lines == 0) outcome_.faults << QStringLiteral("tomorrow's draw was not refused in the log");
        }
        QCoro::waitFor([&]() -> async_core::Task<> {
            std::unique_ptr<bench::StoreReader> store = co_await bench::StoreReader::open(QString::fromStdString(path));
            outcome_.recount = co_await bench::compare_with_recount(*store, kGames, "  ");
            for (const QString& g : kGames) {
                // The draws announced after the case that every condition has taken.
                QString processed;
                const ConditionList conditions = co_await store->conditions(g);
                for (const ConditionPtr& c : conditions)
                    if (processed.isEmpty() || c->figures.last_processed_period < processed)
                        processed = c->figures.last_processed_period;
                const double since = checked_since(g, end_);
                std::vector<QString> checked = api_->news_since(g, since);
                std::vector<QString> also = killed_draws_[g];
                if (const auto t = topped_.find(g); t != topped_.end())
                    for (const QString& p : api_->topped_since(g, std::max(since, t->second.since)))
                        if (p > t->second.above) also.push_back(p);
                for (const QString& p : also)
                    if (std::find(checked.begin(), checked.end(), p) == checked.end()) checked.push_back(p);
                const std::vector<QString>& killed = killed_draws_[g];
                std::erase_if(checked, [&](const QString& p) { return p > processed || p > bound_[g]; });
                for (const QString& p : killed)
                    if (std::find(checked.begin(), checked.end(), p) == checked.end())
                        outcome_.faults
                            << QStringLiteral("%1 %2, saved before the kill, not taken by every condition").arg(g, p);
                std::vector<DrawAlerts> a = co_await alerts_against_recount(*store, path, g, checked);
                outcome_.alerts.insert(outcome_.alerts.end(), a.begin(), a.end());
                check_twice_elsewhere(g, checked);
            }
            co_await store->close();
        }());
        std::printf("  statistics of %lld conditions against a recount: %lld differ\n", outcome_.recount.compared,
                    outcome_.recount.differing);
        for (const DrawAlerts& a : outcome_.alerts) {
            std::printf("  %-10s %s: alerts asked %3d, stored %3d", qPrintable(a.game), qPrintable(a.period), a.asked,
                        a.stored);
            if (a.missing || a.extra || a.wrong)
                std::printf(" (missing %d, extra %d, wrong %d: %s)", a.missing, a.extra, a.wrong,
                            qPrintable(a.examples.join(QStringLiteral("; "))));
            std::printf("\n");
        }
    }

    char letter_;
    int run_;
    LoopbackApi::Large large_;
    const Options& o_;
    Clock::time_point began_;
    QTemporaryDir temp_;
    std::optional<LoopbackApi> api_;
    std::optional<Program> program_;
    double end_ = 0;                    // when the case was over, seconds since the benchmark began
    std::map<QString, QString> bound_;  // per game, the newest stored draw when the program was stopped
    // A live draw that a larger request of the program brought first (a first
    // sync's retry, a gap's fill) and a poll then had on top: the poll
    // announced it, so it is checked as well. Per game: since when, and
    // above which period (draws made while the program was down are not).
    struct Topped {
        double since = 0;
        QString above;
    };
    std::map<QString, Topped> topped_;
    std::map<QString, QString> oldest_before_;  // (i): per game, the oldest stored draw when the cloud sync began
    std::map<QString, double> older_landed_;    // (i): per game, when the cloud's first older draws were seen stored
    std::map<QString, std::vector<QString>> killed_draws_;  // (m): per game, the draws saved before the kill
    Outcome outcome_;
};

// (f) twice: the larger requests refused, then answered too late; (i) thrice:
// the slow cloud sync to its end, cut by a quit, cut by a kill; (l) twice: at
// a restart, at a first start.
int runs_of(char letter) {
    switch (letter) {
        case 'f':
        case 'l':
            return 2;
        case 'i':
            return 3;
        default:
            return 1;
    }
}

int run(const Options& o, const QString& self) {
    const auto began = Clock::now();
    std::printf("three games, a draw every %d s, the presets on; %d draws checked after each case\n", o.interval,
                o.after);
    std::vector<Outcome> outcomes;
    for (const QChar c : kAllCases) {
        if (!o.only.contains(c)) continue;
        const char letter = c.toLatin1();
        for (int r = 0; r < runs_of(letter); ++r) outcomes.push_back(Case(letter, r, o, self, began).run());
    }

    int width = 4;
    for (const Outcome& r : outcomes) width = std::max(width, static_cast<int>(r.name.size()));
    std::printf("\n%-*s %7s %8s %6s %6s %6s %6s %7s %5s %5s %6s\n", width, "case", "differ", "missing", "later",
                "draws", "asked", "stored", "missing", "extra", "wrong", "time");
    bool ok = true;
    for (const Outcome& r : outcomes) {
        const bool good = r.ok(o.after);
        ok = ok && good;
        if (!r.ran) {
            std::printf("%-*s not run: %s (%.0f s)\n", width, qPrintable(r.name), r.failure.c_str(), r.seconds);
            continue;
        }
        std::printf("%-*s %7lld %8lld %6lld %6zu %6d %6d %7d %5d %5d %5.0fs %s\n", width, qPrintable(r.name),
                    r.recount.differing, r.missing + r.wrong_digits, r.later, r.alerts.size(), r.asked(), r.stored(),
                    r.missing_alerts(), r.extra(), r.wrong(), r.seconds, good ? "ok" : "FAILED");
        for (const QString& f : r.faults) std::printf("%-*s   %s\n", width, "", qPrintable(f));
        for (const QString& n : r.notes) std::printf("%-*s   (%s)\n", width, "", qPrintable(n));
    }
    std::printf(
        "(differ: conditions whose stored figures differ from a recount; missing: draws offered but not "
        "stored; later: stored draws later than the newest the API served; draws: draws checked for alerts; "
        "asked/stored/missing/extra/wrong: their alerts; time: the case's run time)\n");
    std::printf("run time %.0f s\n", bench::seconds_since(began));
    if (!ok) std::printf("a check failed\n");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (o.child_program_dir) return child(argc, argv, *o.child_program_dir);
    QCoreApplication app(argc, argv);
    bench::quiet_logs();
    try {
        return run(o, QCoreApplication::applicationFilePath());
    } catch (const std::exception& e) {
        std::cerr << "order_bench: " << e.what() << "\n";
        return 2;
    }
}
