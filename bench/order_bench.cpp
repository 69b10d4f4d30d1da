// The program when draws reach it out of order, each case on a temporary data
// folder of its own: three games against the loopback draw-data API, a draw
// every 3 s (--interval), the presets on, monitoring on (开始监听 pressed at
// every start, so the alerts come as popups, sound and balloons as well).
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
//      known (draw_gaps) and be named in the log;
//  (k) a restart after 3,000 missed draws (--pause) with the API answering at
//      most 2,000 draws (--cap), then a cloud sync as in (b);
//  (l) one game's API answering errors for 45 s (--offline-seconds) from a
//      restart on a store with its history, in a second run from a first
//      start as in (h);
//  (m) the process killed (SIGKILL) as soon as a live draw is saved, then
//      started again;
//  (n) every request for more than 50 draws refused with HTTP 400 for good
//      (the polls' 5 draws answered): at a restart on a store 3 draws behind
//      (--behind), in a second run from a first start;
//  (o) a restart after --missed draws with every request for more than 20
//      draws refused with HTTP 503 for 200 s (--narrow-seconds), then
//      answered; the gap must stay the API's and be filled;
//  (p) a restart after 1,400 missed draws (--disk-missed) with the data folder
//      on a small disk of its own (a tmpfs mounted for the case, which takes
//      root; without it the case is skipped), every larger request refused
//      (HTTP 503) until the store keeps the gap; then the disk fills up (a
//      ballast file) for 200 s (--full-seconds) over the gap's fill, and is
//      freed; after two draw intervals SIGTERM and a restart;
//  (q) for 120 s (--early-seconds) every answer topped by the draw two
//      minutes on (its true numbers and time, inside the program's clock
//      tolerance), under the test cadence and in a second run under the
//      shipped schedule (config/config.yaml's: a draw a minute, the draw-time
//      check on); in a third run under the shipped schedule the newest period
//      of every answer listed twice, the second time with other numbers;
//  (r) the small disk of (p) filled until the draw store refuses a write,
//      across the next draw, then SIGTERM, and started again on the freed
//      disk; in a second run the process killed (SIGKILL) as soon as a live
//      draw's alert rows are stored while its judged mark is not, then
//      started again;
//  (s) the machine's clock 5 minutes ahead of the draw source (a second run:
//      2 minutes behind) from the first start on, under the shipped schedule,
//      then a restart on the same clock;
//  (t) back after a day away as (j), every request for more than 100 draws
//      refused with HTTP 400 for good: the hole beyond the API's largest
//      answer the cloud sync's and told within 4 minutes, the draws above it
//      judged at once; then the process killed (SIGKILL) after a live draw
//      and started again;
//  (u) the machine's clock set forward 5 minutes while the program runs,
//      then back 5 minutes;
//  (v) the small disk of (p) filled until the draw store refuses a write,
//      the process stopped (SIGSTOP) for 82 s meanwhile, then SIGTERM on the
//      full disk and a start on the freed disk.
//
// Each case but (h), (l)'s and (n)'s second run begins on an empty store: the
// program's first start stores 100 draws a game, then runs until a live draw
// has been polled. After the case a few more draws are drawn (--after, 3)
// and taken by every condition, then the program is stopped with SIGTERM and
// its store is checked:
//  1. the conditions whose stored figures differ from a recount over the
//     stored draws (must be none);
//  2. the draws the API offered, from the oldest stored one on, that are not
//     stored (must be none; in (j) the hole the API never served is counted
//     apart);
//  3. the stored draws later than the newest the draw-data API served (must
//     be none: a draw from the future is never stored);
//  4. the gaps the store handed to the cloud sync (draw_gaps not 'api') while
//     the API serves their draws (within the depth the API answers for good:
//     100 draws in (j), 50 in (n), the cap in (k)), watched throughout (must
//     be none; the holes below what the first start stored are the cloud
//     sync's own);
//  5. for every draw drawn while the program ran (its draw time, as the API
//     gives it, within a time the process ran by the real clock, from its
//     start to its end or the SIGTERM that asked for it, not stopped by
//     SIGSTOP: as the program itself places draws, so that a run on an API
//     whose clock stood behind takes in the draws the API made up once it
//     was set right; a draw within --slack, 3 s, of an edge of such a time,
//     or drawn before the game's first older draws of a cloud sync were
//     stored, and so judged on the shorter history, is neither missing nor
//     extra), the alerts the user was sent against those
//     the alert rule raises on the recount's figures after that draw
//     (active, the draw a miss, the condition's own threshold reached, else
//     its maximum omission): none missing, extra (also for a draw drawn
//     while it did not run) or twice (also for a draw at an edge), none with
//     another omission or threshold, across restarts. What was sent is the
//     notification history (data/notification_history.sqlite3: each entry
//     placed on the latest stored draw with its numbers, drawn before it was
//     sent) and the popups the log tells of ("通知已发送: …", every run's log),
//     a popup that no entry of its run holds counting as a sending of its own
//     (and a fault: what was sent must be kept, but for a popup of the last
//     3 s before a kill, whose entry the history had not written yet). Reported as well: the
//     longest wait of a draw, from its draw time until each of its alerts was
//     sent.
// A case also fails when what it names did not happen (no recount mark left
// by the kill, no gap kept, no refused draw in the log, a game without its
// history, no live draw during the slow cloud sync, a hole the API never
// served not kept or not named, a draw drawn while it ran never stored, the
// draws after the case not taken, the program not caught up within its
// time).
//
//   build-release/bench/order_bench [--only abcdefghijklmnopqrstuv] [--interval S] [--missed N] [--cloud N]
//                                   [--outage N] [--stop-seconds S] [--away N] [--refuse-seconds S]
//                                   [--future-seconds S] [--down-seconds S] [--slow-cloud N]
//                                   [--segment-delay S] [--pause N] [--cap N] [--offline-seconds S]
//                                   [--behind N] [--narrow-seconds S] [--disk-missed N] [--full-seconds S]
//                                   [--early-seconds S] [--slack S] [--after N] [--log LEVEL] [--keep]
//
// The program runs offscreen in a child process through its main routine (its
// own user folder under the case's, where a store that cannot be written
// keeps its side files); this process serves the API (and the cloud export
// service) and watches the store. The data folder of a case that fails is
// kept (--keep keeps all), its log in logs/ (in logs-run-1/, logs-run-2/ …
// the runs before a restart). Exits 1 when a check fails or a case cannot be
// run to its checks; a case skipped (no small disk) is said, not failed.

#include "bench/bench_support.h"
#include "bench/program_child.h"
#include "bench/store_checks.h"
#include "src/application/draws/draw_road.h"
#include "src/application/notification/alert_message.h"
#include "src/application/notification/notification_service.h"
#include "src/application/omission_monitor/condition_tracker.h"
#include "src/core/utils/clock.h"
#include "src/core/utils/period_order.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/main_window.h"
#include "src/presentation/ui/simple_home_view.h"
#include "tests/dashboard_view/dashboard_access.h"
#include "tests/notice_view/notice_access.h"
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
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
// (n): every request for more than this many draws refused for good.
constexpr int kNarrowLimit = 50;
// (o): every request for more than this many draws refused for a while.
constexpr int kNarrowerLimit = 20;
// (q): how far ahead the draw on top of the answers is (inside the program's
// three minutes of clock tolerance).
constexpr int kEarlyLeadSeconds = 120;
// (p), (r), (v): the size of the file system the data folder is put on.
constexpr int kSmallDiskMegabytes = 64;
// The file through which the child's machine clock is set (milliseconds off the true time).
const QString kClockFile = QStringLiteral("/clock_skew.ms");
// (v): how long the process stands still on the full disk.
constexpr int kStallSeconds = 82;
// What the program logs when it leaves out a draw whose time is still to come.
const QString kFutureRefusedLine = QStringLiteral("拒绝开奖时间未到的开奖数据");
// What the program logs for every alert it sends while monitoring (popup, sound, balloon).
const QString kSentLine = QStringLiteral("通知已发送: ");
const QString kHistoryDb = QStringLiteral("/data/notification_history.sqlite3");
// The notification history writes its entries 1.5 s behind the popups; with
// the time a kill takes to be seen, a popup this close to a kill may have no entry.
constexpr qint64 kHistoryWriteBehindMs = 3000;
const QString kCloudRequest = QStringLiteral("/cloud_sync.request");
const QString kCloudResult = QStringLiteral("/cloud_sync.result");

using Clock = std::chrono::steady_clock;

// Every case's letter, in the order they run (the table of cases, Case::kKinds).
QString case_letters();

struct Options {
    QString only;  // the letters of the cases to run; every case by default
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
    int behind = 3;
    int narrow_seconds = 200;
    int disk_missed = 1400;
    int full_seconds = 200;
    int early_seconds = 120;
    int slack = 3;
    int after = 3;
    std::string log_level = "INFO";
    bool keep = false;
    std::optional<QString> child_program_dir;  // internal: the program itself
};

Options parse(int argc, char** argv) {
    const QString letters = case_letters();
    bench::ArgReader args("order_bench",
                          "usage: order_bench [--only " + letters.toStdString() +
                              "] [--interval S] [--missed N] [--cloud N] [--outage N] [--stop-seconds S] "
                              "[--away N] [--refuse-seconds S] [--future-seconds S] [--down-seconds S] "
                              "[--slow-cloud N] [--segment-delay S] [--pause N] [--cap N] [--offline-seconds S] "
                              "[--behind N] [--narrow-seconds S] [--disk-missed N] [--full-seconds S] "
                              "[--early-seconds S] [--slack S] [--after N] [--log LEVEL] [--keep]",
                          argc, argv);
    Options o;
    o.only = letters;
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
        else if (args.is("--behind"))
            o.behind = args.integer();
        else if (args.is("--narrow-seconds"))
            o.narrow_seconds = args.integer();
        else if (args.is("--disk-missed"))
            o.disk_missed = args.integer();
        else if (args.is("--full-seconds"))
            o.full_seconds = args.integer();
        else if (args.is("--early-seconds"))
            o.early_seconds = args.integer();
        else if (args.is("--slack"))
            o.slack = args.integer();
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
        if (!letters.contains(c)) args.fail("--only takes letters of " + letters.toStdString());
    if (o.interval < 1 || o.missed < 1 || o.cloud < 1 || o.outage < 1 || o.stop_seconds < 1 || o.away < 0 ||
        o.refuse_seconds < 1 || o.future_seconds < 1 || o.down_seconds < 1 || o.segment_delay < 0 || o.pause < 1 ||
        o.cap < 1 || o.offline_seconds < 1 || o.behind < 1 || o.narrow_seconds < 1 || o.disk_missed < 1 ||
        o.full_seconds < 1 || o.early_seconds < 1 || o.slack < 1 || o.after < 1)
        args.fail("every number must be positive");
    // Fewer and the restart's first request of (p) brings the whole gap: no gap for the disk to meet.
    if (o.disk_missed <= kStartupSyncDraws) args.fail("--disk-missed must exceed 100");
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

// 开始监听 pressed on the monitoring page at every start, as a user who wants
// the alerts' popups, sound and balloons does: the full window opened at that
// page, the button pressed (again, while a first start has no conditions to
// watch yet) until monitoring is on.
class MonitorPress {
public:
    MonitorPress() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { step(); });
        timer_.start(200);
    }

private:
    void step() {
        if (!home_)
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* home = qobject_cast<SimpleHomeView*>(w)) home_ = home;
        if (!home_) return;
        if (!home_->main_window) {
            // A program that is stopping closes its windows: not opened again.
            if (opened_) return timer_.stop();
            home_->_open_main_window(QStringLiteral("NoticeWidget"));
            opened_ = true;
            since_.start();
            return;
        }
        auto* page = home_->main_window->findChild<NoticeWidget*>();
        if (!page) return;
        if (in(page)._is_monitoring) return timer_.stop();
        // Once the page has loaded, and not while a press is still starting.
        if (since_.isValid() && since_.elapsed() < 1500) return;
        in(page).ui->startMonitorBtn->click();
        since_.start();
    }

    QTimer timer_;
    QElapsedTimer since_;
    QPointer<SimpleHomeView> home_;
    bool opened_ = false;
};

// The machine's clock as the parent sets it: read from a file every 100 ms.
class MachineClock {
public:
    explicit MachineClock(QString file) : file_(std::move(file)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { read(); });
        read();
        timer_.start(100);
    }

private:
    void read() {
        QFile f(file_);
        if (!f.open(QIODevice::ReadOnly)) return;
        bool ok = false;
        const qint64 ms = f.readAll().trimmed().toLongLong(&ok);
        if (ok) skew_.set_ms(ms);
    }
    QString file_;
    app_clock::WallSkew skew_;
    QTimer timer_;
};

int child(int argc, char** argv, const QString& program_dir) {
    std::unique_ptr<MachineClock> clock;
    std::unique_ptr<MonitorPress> monitor;
    std::unique_ptr<CloudSyncPress> press;
    return bench::run_program_child(argc, argv, program_dir, [&clock, &monitor, &press, program_dir] {
        clock = std::make_unique<MachineClock>(program_dir + kClockFile);
        monitor = std::make_unique<MonitorPress>();
        press = std::make_unique<CloudSyncPress>(program_dir);
    });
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

// A draw as the API writes it.
QJsonObject api_record(const fake_http::SimulatedDraw& d) {
    return QJsonObject{{QStringLiteral("betNo"), d.period},
                       {QStringLiteral("openNumber"), d.numbers},
                       {QStringLiteral("openTime"), d.open_time_text()}};
}

// "4,0,5,5,2" with every digit another one.
QString other_numbers(const QString& numbers) {
    QString out = numbers;
    for (QChar& c : out)
        if (c.isDigit()) c = QChar(u'0' + (c.digitValue() + 1) % 10);
    return out;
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
// answer, tomorrow's draw on top of the answers, a draw still to come on top
// of them, their newest period listed twice, a slow cloud export, and when
// each draw was first served and whether as the newest of a poll-sized answer.
class LoopbackApi {
public:
    enum class Outage { none, errors, silence };
    // The answers to requests for more draws than a bound (the start-up sync's
    // first 100 unless told): refused is HTTP 503, bad_request HTTP 400, late
    // after the program's time limit.
    enum class Large { answered, refused, bad_request, late };
    struct Served {
        double at = 0;  // seconds since the benchmark began
        bool news = false;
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
    void set_large(Large l, int above = kStartupSyncDraws) {
        large_ = l;
        large_above_ = above;
    }
    // Every answer topped by the draw `lead` on (its true numbers and time), the
    // answer kept at the size asked for; 0 s: off.
    void set_early(std::chrono::seconds lead) { early_lead_ = lead; }
    // The newest period of every answer listed twice, the second time with other numbers.
    void set_twice(bool on) { twice_ = on; }
    int early_served() const { return early_served_; }
    int twice_served() const { return twice_served_; }
    // Now on the API's clock, milliseconds since the epoch.
    qint64 now_ms() const { return app_clock::now().toMSecsSinceEpoch() + shift_ms_; }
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
        const bool large = limit > large_above_;
        if (large && large_ == Large::refused) return refuse();
        if (large && large_ == Large::bad_request) return refuse(400);
        fake_http::Response response =
            cap_ > 0 && limit > cap_
                ? simulator_->answer(with_query(request, QStringLiteral("limit"), QString::number(cap_)))
                : simulator_->answer(request);
        QJsonObject body = QJsonDocument::fromJson(response.body).object();
        QJsonArray data = body.value(QStringLiteral("data")).toArray();
        // The API's own faults: what it serves as its draws.
        if (!data.isEmpty() && (early_lead_.count() > 0 || twice_)) {
            if (early_lead_.count() > 0) {
                ++early_served_;
                data.prepend(api_record(
                    simulator_->draw_at(game, app_clock::now().addMSecs(shift_ms_).addSecs(early_lead_.count()))));
            }
            if (twice_) {
                ++twice_served_;
                QJsonObject copy = data[0].toObject();
                copy.insert(QStringLiteral("openNumber"),
                            other_numbers(copy.value(QStringLiteral("openNumber")).toString()));
                data.insert(1, copy);
            }
            while (data.size() > std::max(limit, 2)) data.removeLast();
            body.insert(QStringLiteral("data"), data);
            response.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        }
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
            served.try_emplace(period, Served{at, top_of_poll});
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
    int large_above_ = kStartupSyncDraws;
    int cap_ = 0;
    bool future_ = false;
    std::chrono::seconds early_lead_{0};
    bool twice_ = false;
    int early_served_ = 0;
    int twice_served_ = 0;
    int slow_segment_ = 0;  // 0: the export as it is
    std::chrono::milliseconds slow_delay_{0};
    int slow_pages_ = 0;
    int refused_ = 0;
    int delayed_ = 0;
    int future_served_ = 0;
    QHash<QString, QString> newest_served_;
    std::map<QString, std::map<QString, Served>> served_;
};

// What a case watches in the store while it runs, at every turn of serve_until.
std::function<void()> g_each_turn;

// Runs this process's event loop (which serves the loopback peers) until
// `done` holds, checked every 100 ms; false after `seconds`.
bool serve_until(const std::function<bool()>& done, double seconds) {
    const auto start = Clock::now();
    while (!done()) {
        if (g_each_turn) g_each_turn();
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

// Now on the real clock, milliseconds since the epoch: the clock the program
// keeps the times it ran by.
qint64 real_now_ms() { return app_clock::now().toMSecsSinceEpoch(); }

// A time the program's process ran, on the real clock (milliseconds since the
// epoch): from its start to its end or the SIGTERM that asked for it, less
// the times it stood stopped (SIGSTOP). A draw is placed in it by the draw
// time the API gives, as the program places it: the draws an API whose clock
// stood behind makes up once it is set right carry times within the run
// before, though no process ran to see them come.
struct RunningTime {
    qint64 from = 0;
    std::optional<qint64> to;
    std::vector<std::pair<qint64, qint64>> stopped;
    bool asked_to_stop = false;  // SIGTERM; else it was killed (or crashed) at `to`
};

class Program {
public:
    // `source_now`: the draw source's clock (the API's), by which the times it runs are kept.
    Program(QString self, QString folder, QString tmpdir, std::function<qint64()> source_now)
        : self_(std::move(self)),
          folder_(std::move(folder)),
          tmpdir_(std::move(tmpdir)),
          source_now_(std::move(source_now)) {}

    std::string db_path() const { return (folder_ + QStringLiteral("/data/lottery.db")).toStdString(); }
    const QString& folder() const { return folder_; }
    int starts() const { return starts_; }
    const std::vector<RunningTime>& running_times() const { return times_; }

    void start() {
        process_ = std::make_unique<QProcess>();
        QObject::connect(process_.get(), &QProcess::finished, [this] { ended(); });
        // The user's own folder (where a store that cannot be written keeps its
        // side files) is the case's, not this machine user's.
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_DATA_HOME"), tmpdir_ + QStringLiteral("/user-data"));
        times_.push_back({source_now_(), std::nullopt, {}});
        bench::start_program_child(*process_, self_, folder_, tmpdir_,
                                   folder_ + QStringLiteral("/stderr-%1.txt").arg(++starts_), std::nullopt, {}, env);
    }
    bool running() const { return process_ && process_->state() != QProcess::NotRunning; }
    qint64 pid() const { return process_ ? process_->processId() : 0; }
    // The machine's clock of the program set `ms` off the true time from now on.
    void set_clock_skew(qint64 ms) {
        QSaveFile f(folder_ + kClockFile);
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot set the program's clock");
        f.write(QByteArray::number(ms));
        if (!f.commit()) throw std::runtime_error("cannot set the program's clock");
        skews_.emplace_back(real_now_ms(), ms);
    }
    // A time the program's clock read (ms since the epoch) as the true time.
    qint64 true_time_of(qint64 machine_ms) const {
        // From one setting's true time to the next one's the clock read that setting's skew on.
        for (size_t i = 0; i < skews_.size(); ++i) {
            const auto [set, skew] = skews_[i];
            const qint64 until = i + 1 < skews_.size() ? skews_[i + 1].first : LLONG_MAX;
            const qint64 truth = machine_ms - skew;
            if (truth >= set && truth < until) return truth;
        }
        return machine_ms;
    }
    void pause() {
        ::kill(static_cast<pid_t>(process_->processId()), SIGSTOP);
        if (!times_.empty()) times_.back().stopped.push_back({source_now_(), LLONG_MAX});
    }
    void resume() {
        ::kill(static_cast<pid_t>(process_->processId()), SIGCONT);
        if (!times_.empty() && !times_.back().stopped.empty()) times_.back().stopped.back().second = source_now_();
    }
    // SIGTERM, then the orderly shut-down; false when it had ended already or did not end within a minute.
    bool stop() {
        if (!running()) return false;
        if (!times_.empty() && !times_.back().to) times_.back().asked_to_stop = true;
        ended();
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
    // The running time is over: asked to stop, or ended.
    void ended() {
        if (!times_.empty() && !times_.back().to) times_.back().to = source_now_();
    }

    QString self_;
    QString folder_;
    QString tmpdir_;
    std::function<qint64()> source_now_;
    std::unique_ptr<QProcess> process_;
    int starts_ = 0;
    std::vector<RunningTime> times_;
    std::vector<std::pair<qint64, qint64>> skews_;  // (true time set, ms off it), in order
};

// Does `act` on a thread of its own as soon as a query of the store gives a
// row (its first two columns are kept: a game and a period): the write it
// looks for is committed, and what comes after it is at most a few
// milliseconds under way.
class OnStoreRow {
public:
    using Value = std::variant<QString, long long>;

    OnStoreRow(std::string path, std::string sql, std::vector<Value> values, std::function<void()> act)
        : path_(std::move(path)), sql_(std::move(sql)), values_(std::move(values)), act_(std::move(act)) {
        thread_ = std::thread([this] { watch(); });
    }
    OnStoreRow(const OnStoreRow&) = delete;
    OnStoreRow& operator=(const OnStoreRow&) = delete;
    ~OnStoreRow() {
        stop_ = true;
        thread_.join();
    }

    bool sent() const { return sent_; }
    // Why the store cannot be watched (empty while it can).
    std::string error() const { return failed_ ? error_ : std::string(); }
    // When the row was seen, seconds since the watch began.
    double seen_after() const { return seen_after_; }
    // The row's columns; read once sent() holds.
    const QString& game() const { return game_; }
    const QString& period() const { return period_; }

private:
    void fail(sqlite3* db) {
        error_ = db ? sqlite3_errmsg(db) : "cannot open the store";
        failed_ = true;
    }

    void watch() {
        const auto began = Clock::now();
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            fail(db);
            sqlite3_close(db);
            return;
        }
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql_.c_str(), -1, &st, nullptr) != SQLITE_OK) fail(db);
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
                act_();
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
    std::string sql_;
    std::vector<Value> values_;
    std::function<void()> act_;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> sent_ = false;
    std::atomic<bool> failed_ = false;
    std::string error_;
    std::atomic<double> seen_after_ = 0;
    QString game_;
    QString period_;
    std::thread thread_;
};

// Sends the program a signal from the watching thread as soon as the query gives a row.
class SignalOnStoreRow : public OnStoreRow {
public:
    SignalOnStoreRow(std::string path, qint64 pid, int signal, std::string sql, std::vector<Value> values)
        : OnStoreRow(std::move(path), std::move(sql), std::move(values),
                     [pid, signal] { ::kill(static_cast<pid_t>(pid), signal); }) {}
};

// ---- a data folder on a small disk ----

// Copies the files and folders in `from` into `to` (made when missing).
bool copy_tree(const QString& from, const QString& to) {
    if (!QDir().mkpath(to)) return false;
    bool ok = true;
    for (const QFileInfo& f : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        ok = (f.isDir() ? copy_tree(f.filePath(), to + u'/' + f.fileName())
                        : QFile::copy(f.filePath(), to + u'/' + f.fileName())) &&
             ok;
    return ok;
}

// The program's data folder on a file system of its own: a tmpfs mounted on
// it for the case (only root may), filled to the last byte with a ballast
// file and freed again. Unmounted at the end with its files kept in the
// folder beneath.
class SmallDisk {
public:
    SmallDisk(QString folder, int megabytes) : folder_(std::move(folder)) {
        QDir().mkpath(folder_);
        const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0755";
        if (::mount("tmpfs", folder_.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            error_ = std::string("cannot mount a tmpfs on the data folder: ") + std::strerror(errno) +
                     (::geteuid() == 0 ? "" : " (it takes root)");
        else
            mounted_ = true;
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    ~SmallDisk() { unmount(); }

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

    // Every byte taken; safe from a watching thread.
    void fill() {
        const int fd = ::open(ballast().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        static const std::vector<char> zeros(1 << 20, 0);
        for (const size_t chunk : {size_t{1} << 20, size_t{4096}, size_t{512}, size_t{1}})
            while (::write(fd, zeros.data(), chunk) == static_cast<ssize_t>(chunk)) {
            }
        ::close(fd);
        full_ = true;
    }
    void free() {
        ::unlink(ballast().constData());
        full_ = false;
    }
    bool full() const { return full_; }
    long long free_bytes() const {
        struct statvfs st {};
        if (::statvfs(folder_.toLocal8Bit().constData(), &st) != 0) return -1;
        return static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize);
    }

    // The files come back to the folder beneath (the program must have ended).
    void unmount() {
        if (!mounted_) return;
        free();
        const QString saved = folder_ + QStringLiteral(".saved");
        const bool copied = copy_tree(folder_, saved);
        if (::umount2(folder_.toLocal8Bit().constData(), 0) != 0 &&
            ::umount2(folder_.toLocal8Bit().constData(), MNT_DETACH) != 0) {
            std::printf("  cannot unmount %s: %s\n", qPrintable(folder_), std::strerror(errno));
            return;
        }
        mounted_ = false;
        if (copied && copy_tree(saved, folder_)) QDir(saved).removeRecursively();
    }

private:
    QByteArray ballast() const { return (folder_ + QStringLiteral("/ballast")).toLocal8Bit(); }

    QString folder_;
    bool mounted_ = false;
    std::atomic<bool> full_ = false;
    std::string error_;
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

// ---- the alerts sent against the recount ----

// When a draw was drawn against the program's running times: while it ran,
// within the slack at an edge of such a time (neither missing nor extra), or
// while it did not run (applied silently: nothing sent).
enum class Drawn { running, edge, away };

struct DrawTime {
    Drawn drawn = Drawn::away;
    qint64 at_ms = 0;  // the draw time the API gives, which the program goes by
};

DrawTime draw_time(const std::vector<RunningTime>& times, qint64 at, qint64 slack) {
    DrawTime out{.at_ms = at};
    bool edge = false;
    for (const RunningTime& r : times) {
        const qint64 to = r.to.value_or(LLONG_MAX - slack);
        if (at < r.from - slack || at > to + slack) continue;
        if (at < r.from + slack || at > to - slack) {
            edge = true;
            continue;
        }
        bool stopped = false;
        bool at_edge = false;
        for (const auto& [from, until] : r.stopped) {
            const qint64 end = until == LLONG_MAX ? to : until;
            if (at < from - slack || at > end + slack) continue;
            if (at < from + slack || at > end - slack)
                at_edge = true;
            else
                stopped = true;
        }
        if (!stopped && !at_edge) {
            out.drawn = Drawn::running;
            return out;
        }
        edge = edge || at_edge;
    }
    if (edge) out.drawn = Drawn::edge;
    return out;
}

// One alert the user was sent: an entry of the notification history, or a
// popup the log tells of (sound and balloon go with it) that no entry holds.
struct SentAlert {
    QString game;
    QString key;  // position, pattern type and value
    int omission = 0;
    int threshold = 0;
    QString numbers;  // the draw's digits; empty for a popup
    QString message;
    qint64 at_ms = 0;  // when it was sent
    bool popup = false;
    // A popup of the last moments before a kill: the history writes behind
    // (1.5 s), so its entry went with the process. Sent all the same.
    bool lost_to_kill = false;
    // The stored draw it was sent for (the latest that fits; -1: none), and
    // whether its omission and threshold are the recount's there.
    int draw = -1;
    bool exact = false;
};

QString digits_of(const QString& text) {
    QString out;
    for (const QChar c : text)
        if (c.isDigit()) out.append(c);
    return out;
}

QString condition_key(const QString& position, const QString& type, const QString& value) {
    return position + u'\x1f' + type + u'\x1f' + value;
}

// The history writes local times, "yyyy-MM-ddTHH:mm:ss" and maybe a fraction.
std::optional<qint64> history_time_ms(const QString& text) {
    const qsizetype dot = text.indexOf(u'.');
    const QDateTime t = QDateTime::fromString(dot < 0 ? text : text.left(dot), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!t.isValid()) return std::nullopt;
    const int ms = dot < 0 ? 0 : (text.mid(dot + 1) + QStringLiteral("000")).left(3).toInt();
    return t.toMSecsSinceEpoch() + ms;
}

// Every entry of the notification history in the data folder.
std::vector<SentAlert> history_entries(const QString& program) {
    std::vector<SentAlert> out;
    sqlite3* db = nullptr;
    const QByteArray path = (program + kHistoryDb).toLocal8Bit();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT game_code, position, pattern_type, pattern_value, omission, threshold, "
                               "last_draw_number, message, timestamp FROM notification_history ORDER BY id",
                               -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) {
                auto text = [&st](int c) {
                    const unsigned char* t = sqlite3_column_text(st, c);
                    return t ? QString::fromUtf8(reinterpret_cast<const char*>(t)) : QString();
                };
                SentAlert a;
                a.game = text(0);
                a.key = condition_key(text(1), text(2), text(3));
                a.omission = sqlite3_column_int(st, 4);
                a.threshold = sqlite3_column_int(st, 5);
                a.numbers = digits_of(text(6));
                a.message = text(7);
                a.at_ms = history_time_ms(text(8)).value_or(0);
                out.push_back(std::move(a));
            }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// The popups every run of the program logged (logs/, logs-run-1/ ...): when, and the message.
std::vector<std::pair<qint64, QString>> popup_lines(const QString& program) {
    std::vector<std::pair<qint64, QString>> out;
    for (const QFileInfo& folder : QDir(program).entryInfoList({QStringLiteral("logs*")}, QDir::Dirs))
        for (const QFileInfo& f : QDir(folder.filePath()).entryInfoList({QStringLiteral("app.log*")}, QDir::Files)) {
            QFile file(f.filePath());
            if (!file.open(QIODevice::ReadOnly)) continue;
            while (!file.atEnd()) {
                const QString line = QString::fromUtf8(file.readLine()).trimmed();
                const qsizetype at = line.indexOf(kSentLine);
                if (at < 0) continue;
                const QDateTime t = QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
                if (t.isValid()) out.emplace_back(t.toMSecsSinceEpoch(), line.mid(at + kSentLine.size()));
            }
        }
    std::sort(out.begin(), out.end());
    return out;
}

// The draws drawn while the program ran, each with the alerts the rule asks
// for on a recount's figures after it and those it was sent.
struct DrawAlerts {
    QString game;
    QString period;
    int asked = 0;
    int sent = 0;
    int missing = 0;
    int extra = 0;
    int twice = 0;     // an asked alert sent again
    int wrong = 0;     // sent for the right condition with another omission or threshold
    double wait = -1;  // seconds from its draw time until each of its alerts was sent (-1: none sent)
    QStringList examples;
};

struct GameSends {
    std::vector<DrawAlerts> draws;  // oldest first
    int elsewhere = 0;              // sent for a draw drawn while the program did not run, or for no stored draw
    int edge_twice = 0;             // sent again for a draw in the slack at an edge of a running time
    QStringList examples;
};

// A recount over the game's stored draws, one draw at a time; `sends` (the
// game's) placed on the latest draw that fits each (its digits, or for a
// popup the condition missed with that omission, drawn before it was sent).
async_core::Task<GameSends> sends_against_recount(bench::StoreReader& store, QString game,
                                                  std::vector<SentAlert*> sends,
                                                  std::function<std::optional<DrawTime>(const QString&)> time_of,
                                                  qint64 slack_ms) {
    GameSends out;
    const ConditionList conditions = co_await store.conditions(game);
    std::vector<TrackedDraw> draws;
    std::vector<QString> draw_digits;
    {
        auto batches = store.stack.lottery_hub->iter_calculation_batches(game);
        auto it = co_await batches.begin();
        while (it != batches.end()) {
            for (const LotteryData& d : *it) {
                draws.push_back({d.period, d.numbers, period_sort_key(d.period)});
                draw_digits.push_back(digits_of(d.numbers));
            }
            co_await ++it;
        }
    }
    QHash<QString, int> track_of;
    for (size_t k = 0; k < conditions.size(); ++k)
        track_of.insert(
            condition_key(conditions[k]->position, conditions[k]->pattern_type, conditions[k]->pattern_value),
            static_cast<int>(k));
    QHash<QString, std::vector<SentAlert*>> by_digits;
    std::map<int, std::vector<SentAlert*>> popups_of;
    std::map<SentAlert*, int> rank;  // 3: omission and threshold, 2: omission, 1: digits only
    // A draw drawn while the program did not run comes after any other whose
    // digits fit: an older draw with the same digits, which a cloud sync
    // brought, is not the draw a live alert was sent for.
    std::map<SentAlert*, int> placed;  // rank, plus kRunning for a draw not drawn away
    constexpr int kRunning = 10;
    for (SentAlert* s : sends) {
        const auto k = track_of.find(s->key);
        if (k == track_of.end()) continue;
        if (s->popup)
            popups_of[*k].push_back(s);
        else
            by_digits[s->numbers].push_back(s);
    }

    ConditionTracker tracker(PositionService::PRESET_POSITIONS, {.raise_max = true});
    tracker.reserve(conditions.size());
    for (const ConditionPtr& c : conditions) {
        OmissionCondition fresh = *c;
        fresh.reset_statistics();
        tracker.add(fresh, nullptr, true);
    }
    struct Asked {
        int omission = 0;
        int threshold = 0;
    };
    // Per draw drawn while it ran: its index and the alerts asked (condition id -> figures).
    std::map<size_t, std::map<qint64, Asked>> asked_at;
    std::vector<qint64> before(conditions.size());
    for (size_t i = 0; i < draws.size(); ++i) {
        for (size_t k = 0; k < conditions.size(); ++k) before[k] = tracker.applied(static_cast<int>(k));
        tracker.process(std::span(draws).subspan(i, 1));
        const std::optional<DrawTime> t = time_of(draws[i].period);
        // The draw reached the condition and missed it.
        auto missed = [&](int k) {
            return tracker.applied(k) != before[static_cast<size_t>(k)] && tracker.figures(k).current_omission > 0;
        };
        if (t && t->drawn == Drawn::running) {
            std::map<qint64, Asked>& asked = asked_at[i];
            for (size_t k = 0; k < conditions.size(); ++k) {
                const int track = static_cast<int>(k);
                if (!missed(track)) continue;
                OmissionCondition c = *conditions[k];
                tracker.write_back(track, c);
                if (!c.is_triggered() || !c.id) continue;
                asked.emplace(*c.id, Asked{c.figures.current_omission, c.get_effective_threshold()});
            }
        }
        const bool before_sending_known = t.has_value();
        auto fits = [&](const SentAlert* s) { return !before_sending_known || t->at_ms <= s->at_ms + slack_ms; };
        if (const auto found = by_digits.find(draw_digits[i]); found != by_digits.end())
            for (SentAlert* s : *found) {
                if (!fits(s)) continue;
                const int k = track_of.value(s->key);
                int r = 1;
                if (missed(k) && tracker.figures(k).current_omission == s->omission) {
                    OmissionCondition c = *conditions[static_cast<size_t>(k)];
                    tracker.write_back(k, c);
                    r = c.get_effective_threshold() == s->threshold ? 3 : 2;
                }
                const int priority = r + (t && t->drawn != Drawn::away ? kRunning : 0);
                if (priority >= placed[s]) {
                    placed[s] = priority;
                    rank[s] = r;
                    s->draw = static_cast<int>(i);
                }
            }
        for (const auto& [k, popups] : popups_of) {
            if (!missed(k)) continue;
            for (SentAlert* s : popups)
                if (fits(s) && tracker.figures(k).current_omission == s->omission) {
                    rank[s] = 3;
                    s->draw = static_cast<int>(i);
                }
        }
    }

    // In the order sent: the first sending of an asked alert counts, a later one is twice.
    std::vector<SentAlert*> in_order = sends;
    std::stable_sort(in_order.begin(), in_order.end(),
                     [](const SentAlert* a, const SentAlert* b) { return a->at_ms < b->at_ms; });
    std::map<size_t, std::map<qint64, qint64>> first_sent;  // draw -> condition id -> when
    std::map<size_t, DrawAlerts> tally;
    for (const auto& [i, asked] : asked_at) {
        DrawAlerts& a = tally[i];
        a.game = game;
        a.period = draws[i].period;
        a.asked = static_cast<int>(asked.size());
    }
    auto name = [](const SentAlert* s) {
        QString key = s->key;
        return key.replace(u'\x1f', u' ') + QStringLiteral(" %1/%2").arg(s->omission).arg(s->threshold);
    };
    for (SentAlert* s : in_order) {
        s->exact = rank[s] == 3;
        const int k = track_of.value(s->key, -1);
        // A popup without its entry names no draw: one of a kill's last
        // moments that lands on no draw drawn while it ran was judged on a
        // shorter history (a cloud sync's older draws came with the kill).
        const auto placed_away = [&] {
            if (s->draw < 0) return true;
            const std::optional<DrawTime> t = time_of(draws[static_cast<size_t>(s->draw)].period);
            return !t || t->drawn == Drawn::away;
        };
        if (s->lost_to_kill && placed_away()) continue;
        if (s->draw < 0 || k < 0) {
            ++out.elsewhere;
            if (out.examples.size() < 3) out.examples << QStringLiteral("%1 for no stored draw").arg(name(s));
            continue;
        }
        const size_t i = static_cast<size_t>(s->draw);
        const std::optional<DrawTime> t = time_of(draws[i].period);
        const std::optional<qint64> id = conditions[static_cast<size_t>(k)]->id;
        // In the slack neither missing nor extra; an alert sent again is one sent twice all the same.
        if (t && t->drawn == Drawn::edge) {
            if (id && !first_sent[i].try_emplace(*id, s->at_ms).second) {
                ++out.edge_twice;
                if (out.examples.size() < 3)
                    out.examples << QStringLiteral("twice %1 for %2 (at an edge)").arg(name(s), draws[i].period);
            }
            continue;
        }
        if (!t || t->drawn == Drawn::away) {
            ++out.elsewhere;
            if (out.examples.size() < 3)
                out.examples
                    << QStringLiteral("%1 for %2, drawn while the program did not run").arg(name(s), draws[i].period);
            continue;
        }
        DrawAlerts& a = tally[i];
        ++a.sent;
        const std::map<qint64, Asked>& asked = asked_at[i];
        if (!id || !asked.contains(*id)) {
            ++a.extra;
            if (a.examples.size() < 3) a.examples << "extra " + name(s);
            continue;
        }
        auto [when, first] = first_sent[i].try_emplace(*id, s->at_ms);
        if (!first) {
            ++a.twice;
            if (a.examples.size() < 3) a.examples << "twice " + name(s) + (s->popup ? " (popup)" : "");
            continue;
        }
        if (!s->exact) {
            ++a.wrong;
            const Asked& want = asked.at(*id);
            if (a.examples.size() < 3)
                a.examples
                    << QStringLiteral("wrong %1 (recount %2/%3)").arg(name(s)).arg(want.omission).arg(want.threshold);
        }
    }
    for (auto& [i, a] : tally) {
        if (!asked_at.contains(i)) continue;
        const std::map<qint64, qint64>& sent = first_sent[i];
        qint64 last = 0;
        for (const auto& [id, want] : asked_at[i]) {
            const auto it = sent.find(id);
            if (it == sent.end()) {
                ++a.missing;
                if (a.examples.size() < 3)
                    for (const ConditionPtr& c : conditions)
                        if (c->id == id)
                            a.examples << QStringLiteral("missing %1 %2%3 %4/%5")
                                              .arg(c->position, c->pattern_type, u'=' + c->pattern_value)
                                              .arg(want.omission)
                                              .arg(want.threshold);
                continue;
            }
            last = std::max(last, it->second);
        }
        if (last > 0)
            if (const std::optional<DrawTime> t = time_of(a.period))
                a.wait = static_cast<double>(last - t->at_ms) / 1000.0;
        out.draws.push_back(std::move(a));
    }
    co_return out;
}

// Which of the program's runs a moment falls in (from its start to the next one's).
int run_at(const std::vector<RunningTime>& times, qint64 at_ms) {
    int run = -1;
    for (size_t k = 0; k < times.size(); ++k)
        if (times[k].from <= at_ms) run = static_cast<int>(k);
    return run;
}

// The popups no history entry holds (the same message, recorded by the same
// run within 2 s of it), each named by the condition and omission its
// message gives.
std::vector<SentAlert> popups_beyond_history(const std::vector<std::pair<qint64, QString>>& popups,
                                             const std::vector<SentAlert>& history,
                                             const std::map<QString, ConditionList>& conditions,
                                             const std::vector<RunningTime>& times) {
    std::multimap<QString, std::pair<qint64, bool>> held;  // message -> (when, taken by a popup)
    for (const SentAlert& h : history) held.insert({h.message, {h.at_ms, false}});
    static const QRegularExpression omission(QStringLiteral("当前遗漏(\\d+)期"));
    std::vector<SentAlert> out;
    for (const auto& [at, message] : popups) {
        bool matched = false;
        const auto [lo, hi] = held.equal_range(message);
        for (auto it = lo; it != hi && !matched; ++it)
            if (!it->second.second && std::llabs(it->second.first - at) <= 2000 &&
                run_at(times, it->second.first) == run_at(times, at))
                matched = it->second.second = true;
        if (matched) continue;
        SentAlert p;
        p.popup = true;
        p.message = message;
        p.at_ms = at;
        if (const int run = run_at(times, at); run >= 0) {
            const RunningTime& r = times[static_cast<size_t>(run)];
            p.lost_to_kill = !r.asked_to_stop && r.to && at >= *r.to - kHistoryWriteBehindMs;
        }
        const QRegularExpressionMatch m = omission.match(message);
        p.omission = m.hasMatch() ? m.captured(1).toInt() : -1;
        for (const auto& [game, list] : conditions)
            for (const ConditionPtr& c : list) {
                OmissionAlertPayload payload;
                payload.game_code = game;
                payload.position = c->position;
                payload.pattern_type = c->pattern_type;
                payload.pattern_value = c->pattern_value;
                payload.omission = p.omission;
                if (format_alert_message(QString::fromUtf8(NotificationService::DEFAULT_MESSAGE_TEMPLATE), payload,
                                         game) == message) {
                    p.game = game;
                    p.key = condition_key(c->position, c->pattern_type, c->pattern_value);
                }
            }
        out.push_back(std::move(p));
    }
    return out;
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

// The stored periods of `game`.
// The first column of a query's first row, as text (none: no row, or null).
std::optional<QString> text_of(const std::string& path, const char* sql, const QStringList& values) {
    std::optional<QString> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            for (int k = 0; k < values.size(); ++k) {
                const QByteArray v = values[k].toUtf8();
                sqlite3_bind_text(st, k + 1, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            }
            if (sqlite3_step(st) == SQLITE_ROW)
                if (const unsigned char* t = sqlite3_column_text(st, 0))
                    out = QString::fromUtf8(reinterpret_cast<const char*>(t));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

QSet<QString> stored_periods(const std::string& path, const QString& game) {
    QSet<QString> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const QByteArray code = game.toUtf8();
        if (sqlite3_prepare_v2(db, "SELECT period FROM lottery_data WHERE game_code = ?", -1, &st, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(st, 1, code.constData(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW)
                out.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// ---- one case ----

struct Outcome {
    QString name;
    bool ran = false;  // the case could be run to its checks
    std::string failure;
    std::string skipped;  // why the case could not be set up here (not a failure)
    bench::RecountResult recount;
    long long missing = 0, wrong_digits = 0, expected = 0;
    long long later = 0;         // stored draws later than the newest the API served
    long long cloud_served = 0;  // gaps handed to the cloud sync whose draws the API serves
    std::vector<DrawAlerts> alerts;
    int elsewhere = 0;   // alerts sent for draws drawn while it did not run, or for no stored draw
    int edge_twice = 0;  // alerts sent again for draws in the slack at an edge of a running time
    QStringList faults;  // what the case names that did not go as it must
    QStringList notes;   // what it found that is reported, not judged
    double seconds = 0;
    QString kept;

    int asked() const { return sum(&DrawAlerts::asked); }
    int sent() const { return sum(&DrawAlerts::sent) + elsewhere; }
    int missing_alerts() const { return sum(&DrawAlerts::missing); }
    int extra() const { return sum(&DrawAlerts::extra) + elsewhere; }
    int twice() const { return sum(&DrawAlerts::twice) + edge_twice; }
    int wrong() const { return sum(&DrawAlerts::wrong); }
    int sum(int DrawAlerts::*field) const {
        int n = 0;
        for (const DrawAlerts& a : alerts) n += a.*field;
        return n;
    }
    // The longest a draw waited for its alerts (-1: none sent).
    const DrawAlerts* longest_wait() const {
        const DrawAlerts* out = nullptr;
        for (const DrawAlerts& a : alerts)
            if (a.wait >= 0 && (!out || a.wait > out->wait)) out = &a;
        return out;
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
        if (!skipped.empty()) return true;
        return ran && recount.ok() && missing == 0 && wrong_digits == 0 && later == 0 && cloud_served == 0 &&
               faults.isEmpty() && expected > 0 && missing_alerts() == 0 && extra() == 0 && twice() == 0 &&
               wrong() == 0 && checked_draws_per_game_ok(after);
    }
};

class Case;

// What sets one case apart: one row of the table of cases (Case::kKinds), read
// by the option parsing (the letters), the run loop (the runs) and the case
// itself (its title, set-up, play and checks). A field left out is the usual.
struct CaseKind {
    char letter;
    int runs = 1;  // a case of several runs plays each on a data folder of its own
    QString (*title)(const Case&);
    // What happens after the first start, on the program running with a live draw polled.
    void (*play)(Case&) = nullptr;
    // The first start, when it is not the usual one on an empty store.
    void (*start)(Case&) = nullptr;
    // The API's draws when the simulator is made (what the first start and the older history need); none: 200.
    int (*history)(const Case&) = nullptr;
    // Draws the API moves on while the program is stopped: its clock stands that far behind in the first run.
    int (*missed)(const Case&) = nullptr;
    // How long a game's API answers errors from the first start, s (0: it answers).
    int (*down_at_first_start)(const Case&) = nullptr;
    // The deepest draw the API ever serves, from its newest: a gap handed to
    // the cloud sync within it is one the API serves. None: every draw.
    long long (*reach)(const Options&) = nullptr;
    bool (*shipped)(int run) = nullptr;  // drawn and polled as config/config.yaml ships them
    bool (*early)(int run) = nullptr;    // draws listed kEarlyLeadSeconds before their time
    // Every request above the start-up sync's draws refused (HTTP 400) for
    // good: the hole the API never serves is counted apart.
    bool refused_for_good = false;
    bool small_disk = false;         // the data folder on a small disk of its own
    void (*check)(Case&) = nullptr;  // what else the case names, checked after the store
};

class Case {
public:
    static const CaseKind kKinds[];

    // `run` counts the runs of a case that has several (CaseKind::runs).
    Case(const CaseKind& kind, int run, const Options& o, QString self, Clock::time_point began)
        : kind_(kind),
          run_(run),
          large_(kind.refused_for_good ? LoopbackApi::Large::bad_request
                 : run == 1            ? LoopbackApi::Large::late
                                       : LoopbackApi::Large::refused),
          o_(o),
          interval_(shipped() ? bench::ChildSchedule::shipped().interval_seconds : o.interval),
          began_(began) {
        if (!temp_.isValid()) throw std::runtime_error("cannot create a temporary folder");
        // A restart's first run sees the API as it stood the draws it will miss ago.
        const qint64 shift = kind.missed ? -1000LL * interval_ * kind.missed(*this) : 0;
        api_.emplace(interval_, history(), shift, began);
        program_.emplace(std::move(self), temp_.filePath(QStringLiteral("program")), temp_.path(),
                         [this] { return api_->now_ms(); });
        bench::ChildSchedule schedule =
            shipped() ? bench::ChildSchedule::shipped()
                      : bench::ChildSchedule{.interval_seconds = interval_,
                                             .polling_interval_seconds = 0.25,
                                             .polling_timeout_seconds = std::max(0.9, interval_ - 0.5)};
        bench::write_program_config(program_->folder(), api_->port(), kGames, schedule, o.log_level,
                                    bench::ChildCloud{.port = api_->port(), .api_key = kCloudKey});
        if (kind.small_disk) {
            disk_ = std::make_unique<SmallDisk>(program_->folder() + QStringLiteral("/data"), kSmallDiskMegabytes);
            if (!disk_->mounted()) outcome_.skipped = disk_->error();
        }
    }

    Outcome run() {
        const double began = now();
        outcome_.name = name();
        std::printf("\n%s\n", qPrintable(outcome_.name));
        std::fflush(stdout);
        if (!outcome_.skipped.empty()) {
            std::printf("  skipped: %s\n", outcome_.skipped.c_str());
            return outcome_;
        }
        g_each_turn = [this] { watch_cloud_gaps(); };
        try {
            play();
            outcome_.ran = true;
        } catch (const std::exception& e) {
            outcome_.failure = e.what();
            std::printf("  cannot be run: %s\n", e.what());
            if (program_->running()) program_->stop();
        }
        g_each_turn = nullptr;
        api_->close();
        if (outcome_.ran) check();
        // The store's files back on the disk beneath, where the folder is kept.
        if (disk_) disk_->unmount();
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
    int history() const { return kind_.history ? kind_.history(*this) : 200; }

    QString down_game() const { return kGames[1]; }

    bool shipped() const { return kind_.shipped && kind_.shipped(run_); }

    long long reach() const { return kind_.reach ? kind_.reach(o_) : LLONG_MAX; }

    int first_start_down_seconds() const { return kind_.down_at_first_start ? kind_.down_at_first_start(*this) : 0; }
    bool first_start_down() const { return first_start_down_seconds() > 0; }

    // The lead of the draws listed early, s.
    int early_lead() const { return kind_.early && kind_.early(run_) ? kEarlyLeadSeconds : 0; }

    QString name() const { return kind_.title(*this); }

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

    void wait_caught_up(const char* what, double seconds = 120) {
        wait_caught_up_and(
            what, [] { return true; }, seconds);
    }

    // Caught up, and `also` holds.
    void wait_caught_up_and(const char* what, const std::function<bool()>& also, double seconds = 120) {
        if (!serve_until([&] { return !program_->running() || (caught_up() && also()); }, seconds) ||
            !program_->running())
            throw std::runtime_error(std::string("the program did not catch up ") + what);
    }

    long long count_of(const char* table) const {
        return bench::scalar(program_->db_path(), (std::string("SELECT COUNT(*) FROM ") + table).c_str());
    }

    // At least `count` draws of every game announced since `since`, the
    // `count`-th stored and taken by every condition.
    bool news_taken(double since, int count) const {
        for (const QString& g : kGames) {
            const std::vector<QString> news = api_->news_since(g, since);
            if (news.size() < static_cast<size_t>(count)) return false;
            const QString& last = news[static_cast<size_t>(count) - 1];
            const std::optional<GameProbe> p = probe(program_->db_path(), g, last);
            if (!p || p->newest < last || p->behind != 0) return false;
        }
        return true;
    }

    void wait_news(double since, int count, const char* failure) {
        const bool arrived =
            serve_until([&] { return !program_->running() || news_taken(since, count); }, (count + 2) * interval_ + 60);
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

    // The next start deletes the log of the run before: kept (logs-run-1/ ...).
    void keep_run_log() const {
        QDir(program_->folder()).rename(QStringLiteral("logs"), QStringLiteral("logs-run-%1").arg(program_->starts()));
    }

    // The case is over: the draws after it come now.
    void mark_end() {
        end_ = now();
        end_api_ms_ = api_->now_ms();
    }

    void report_moved_on() const {
        const auto probes = probe_all([](const QString&) { return QString(); });
        std::printf("  program stopped; the API moved on");
        for (const auto& [g, p] : probes) std::printf(" %s %lld", qPrintable(g), api_->draws_after(g, p.newest));
        std::printf(" draws\n");
    }

    void ask_cloud_sync() {
        // The draws judged before the first older draws come stood on the shorter history.
        if (oldest_before_cloud_.empty())
            for (const QString& g : kGames)
                if (const std::optional<QString> oldest =
                        text_of(program_->db_path(), "SELECT MIN(period) FROM lottery_data WHERE game_code = ?", {g}))
                    oldest_before_cloud_[g] = *oldest;
        QFile request(program_->folder() + kCloudRequest);
        if (!request.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot ask for the cloud sync");
    }

    void first_start() {
        // Under the shipped schedule started mid-minute, well clear of a draw:
        // the draw current at the start was drawn before it.
        if (shipped()) serve_until([&] { return (api_->now_ms() / 1000) % interval_ == interval_ / 3; }, interval_ + 1);
        const double launched = now();
        program_->start();
        wait_caught_up("after its first start");
        // Running as usual: the start-up's own loads done (the home window's
        // first refresh syncs the newest draws), a live draw polled.
        wait_news(launched, 1, "no draw was polled after the first start");
        report_store("stored after the first start and a live draw");
    }

    void play() {
        if (first_start_down())
            first_start_with_game_down(first_start_down_seconds());
        else if (kind_.start)
            kind_.start(*this);
        else
            first_start();
        // What the first start stored is the bottom of the draws the polls look after.
        for (const QString& g : kGames) first_oldest_[g] = oldest_stored(g);
        if (kind_.play) kind_.play(*this);
        // A few draws drawn after the case, each taken by every condition.
        wait_after();
        for (const QString& g : kGames)
            if (const std::optional<GameProbe> p = probe(program_->db_path(), g, QString())) bound_[g] = p->newest;
        if (!program_->stop()) throw std::runtime_error("the program did not stop in order");
    }

    // The `count`-th draw of every game drawn after the case (and clear of the
    // slack after the program's start), stored and taken by every condition.
    bool after_taken(int count) const {
        // (q): the draws listed early are stored ahead of their time, and
        // counted once it comes: the draws after the case are those beyond them.
        const qint64 ahead = 1000LL * early_lead();
        // Clear of the slack after the case's end too (in (d) the end of a stop).
        const qint64 since = std::max(end_api_ms_ + ahead + o_.slack * 1000LL,
                                      program_->running_times().back().from + o_.slack * 1000LL);
        for (const QString& g : kGames) {
            QString last;
            int n = 0;
            const std::vector<fake_http::SimulatedDraw> newest = api_->simulator().latest(g, count + 200);
            for (auto it = newest.rbegin(); it != newest.rend() && n < count; ++it)
                if (it->open_time.toMSecsSinceEpoch() > since) {
                    last = it->period;
                    ++n;
                }
            if (n < count) return false;
            const std::optional<GameProbe> p = probe(program_->db_path(), g, last);
            if (!p || p->newest < last || p->behind != 0) return false;
        }
        return true;
    }

    // Waits for the draws after the case; when they do not all come, the case
    // still goes on to its checks, with the fault told.
    void wait_after() {
        // (q): the draws listed early are counted once their time has come.
        const double lead = early_lead();
        const double seconds = (o_.after + 2) * interval_ + 60 + lead;
        const bool arrived = serve_until([&] { return !program_->running() || after_taken(o_.after); }, seconds);
        if (!program_->running()) throw std::runtime_error("the program ended by itself");
        if (!arrived)
            outcome_.faults << QStringLiteral("the %1 draws after the case did not all reach every condition in %2 s")
                                   .arg(o_.after)
                                   .arg(seconds);
        // The last of them clear of the slack before the stop too.
        serve_for(o_.slack + 0.5);
    }

    // Caught up (and `also` holds) within `seconds`; else a fault, and the case goes on.
    bool settle(const QString& what, double seconds, const std::function<bool()>& also = {}) {
        const double from = now();
        const bool done =
            serve_until([&] { return !program_->running() || (caught_up() && (!also || also())); }, seconds);
        if (!program_->running()) throw std::runtime_error("the program ended by itself");
        if (done)
            std::printf("  caught up %s in %.1f s\n", qPrintable(what), now() - from);
        else
            outcome_.faults << QStringLiteral("not caught up %1 within %2 s").arg(what).arg(seconds);
        return done;
    }

    // Every gap the store hands to the cloud sync, when it is first seen: a
    // fault when the API serves its draws (they lie within its reach). The
    // holes below what the first start stored are the older history's, the
    // cloud sync's own.
    void watch_cloud_gaps() {
        if (last_gap_look_.isValid() && last_gap_look_.elapsed() < 500) return;
        last_gap_look_.start();
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(program_->db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 200);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db,
                                   "SELECT game_code, after_period, before_period FROM draw_gaps WHERE source <> 'api'",
                                   -1, &st, nullptr) == SQLITE_OK)
                while (sqlite3_step(st) == SQLITE_ROW) {
                    auto text = [&st](int c) {
                        const unsigned char* t = sqlite3_column_text(st, c);
                        return t ? QString::fromUtf8(reinterpret_cast<const char*>(t)) : QString();
                    };
                    const QString g = text(0), after = text(1), before = text(2);
                    if (!cloud_gaps_seen_.insert(g + u' ' + after + u' ' + before).second) continue;
                    const auto bottom = first_oldest_.find(g);
                    if (bottom != first_oldest_.end() && !bottom->second.isEmpty() && after < bottom->second) continue;
                    const std::vector<fake_http::SimulatedDraw> first = api_->simulator().history(g, 0, 1);
                    const long long depth = api_->draws_after(g, after);
                    const bool serves = !first.empty() && after >= first.front().period && depth <= reach();
                    const QString gap = QStringLiteral("%1: the gap after %2 (before %3) handed to the cloud sync")
                                            .arg(g, after, before);
                    std::printf("  %s at %.0f s, its oldest draw %lld from the API's newest%s\n", qPrintable(gap),
                                now(), depth, serves ? ", which the API serves" : "");
                    if (serves) {
                        ++outcome_.cloud_served;
                        outcome_.faults << gap + QStringLiteral(" though the API serves its draws");
                    }
                }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
    }

    // ---- (n) to (r) ----

    // (n): a first start with every request for more than `limit` draws refused (HTTP 400) for good.
    void first_start_refused_above(int limit) {
        api_->set_large(LoopbackApi::Large::bad_request, limit);
        mark_end();
        program_->start();
        settle(QStringLiteral("after a first start with every request above %1 draws refused").arg(limit), 120);
        std::printf("  %d requests refused (HTTP 400)\n", api_->refused());
        report_store("stored after the first start");
    }

    // (n): the store some draws behind, then a restart with every request for
    // more than `limit` draws refused (HTTP 400) for good.
    void refused_above_at_restart(int limit) {
        stop_while_the_api_moves_on();
        api_->set_large(LoopbackApi::Large::bad_request, limit);
        mark_end();
        program_->start();
        settle(QStringLiteral("after the restart with every request above %1 draws refused").arg(limit), 120);
        std::printf("  %d requests refused (HTTP 400)\n", api_->refused());
        report_store("stored after the restart");
    }

    // Serves for `seconds` while the program runs; the most gaps the store kept meanwhile.
    long long serve_watching_gaps(double seconds) {
        long long gaps = 0;
        serve_until(
            [&] {
                gaps = std::max(gaps, count_of("draw_gaps"));
                return !program_->running();
            },
            seconds);
        if (!program_->running()) throw std::runtime_error("the program ended by itself");
        return gaps;
    }

    // (o): a restart after missed draws with every request for more than 20
    // draws refused (HTTP 503) for a while, then answered.
    void narrow_refusal_over_a_gap() {
        stop_while_the_api_moves_on();
        api_->set_large(LoopbackApi::Large::refused, kNarrowerLimit);
        program_->start();
        const long long gaps = serve_watching_gaps(o_.narrow_seconds);
        api_->set_large(LoopbackApi::Large::answered);
        mark_end();
        std::printf("  restarted; %d requests above %d draws refused (HTTP 503) in %d s, %lld gap(s) kept meanwhile\n",
                    api_->refused(), kNarrowerLimit, o_.narrow_seconds, gaps);
        settle(QStringLiteral("and the gap filled after the API answered again"), 120,
               [&] { return count_of("draw_gaps") == 0; });
        report_store("stored after the API answered again");
    }

    // (p): a restart after many missed draws; the larger requests refused
    // until the store keeps the gap, when the disk fills up: the gap's fill
    // meets a full disk for a while; then freed, and another restart.
    void full_disk_over_a_fill() {
        stop_while_the_api_moves_on();
        api_->set_large(LoopbackApi::Large::refused);
        long long gaps = 0;
        {
            const long long known = bench::scalar(program_->db_path(), "SELECT COALESCE(MAX(id), 0) FROM draw_gaps");
            OnStoreRow watch(program_->db_path(), "SELECT game_code, after_period FROM draw_gaps WHERE id > ? LIMIT 1",
                             {static_cast<long long>(known)}, [this] { disk_->fill(); });
            program_->start();
            serve_until([&] { return watch.sent() || !program_->running() || !watch.error().empty(); }, 60);
            if (!watch.error().empty()) throw std::runtime_error("cannot watch the store: " + watch.error());
            if (!watch.sent()) throw std::runtime_error("the restart kept no gap");
            api_->set_large(LoopbackApi::Large::answered);
            std::printf(
                "  restarted; %s's gap after %s kept %.1f s later: the disk filled (%lld bytes free), the "
                "larger requests answered\n",
                qPrintable(watch.game()), qPrintable(watch.period()), watch.seen_after(), disk_->free_bytes());
        }
        serve_until(
            [&] {
                gaps = std::max(gaps, count_of("draw_gaps"));
                return !program_->running();
            },
            o_.full_seconds);
        disk_->free();
        std::printf("  the disk freed after %d s; %lld gap(s) kept meanwhile, %lld now\n", o_.full_seconds, gaps,
                    count_of("draw_gaps"));
        if (!program_->running())
            outcome_.faults << QStringLiteral("the program ended by itself on the full disk (%1)")
                                   .arg(QString::fromStdString(program_->how_ended()));
        serve_for(2 * interval_);
        if (program_->running() && !program_->stop())
            outcome_.faults << QStringLiteral("the program did not stop in order after the disk was freed");
        keep_run_log();
        mark_end();
        program_->start();
        settle(QStringLiteral("and the gap filled after a restart on the freed disk"), 180,
               [&] { return count_of("draw_gaps") == 0; });
        report_store("stored after the restart");
    }

    // (q): for a while every answer topped by the draw two minutes on, or its
    // newest period listed twice with other numbers.
    void answers_astray() {
        const bool early = run_ < 2;
        if (early)
            api_->set_early(std::chrono::seconds(kEarlyLeadSeconds));
        else
            api_->set_twice(true);
        serve_until([&] { return !program_->running(); }, o_.early_seconds);
        if (!program_->running()) throw std::runtime_error("the program ended by itself");
        api_->set_early(std::chrono::seconds(0));
        api_->set_twice(false);
        mark_end();
        if (early)
            std::printf("  %d answers topped by the draw %d s on\n", api_->early_served(), kEarlyLeadSeconds);
        else
            std::printf("  %d answers with their newest period twice\n", api_->twice_served());
        if (api_->early_served() + api_->twice_served() == 0) throw std::runtime_error("no answer went astray");
        settle(QStringLiteral("after the answers were true again"), 120 + (early ? kEarlyLeadSeconds : 0));
    }

    // Lines of the running program's log that say the draw store refused a write.
    int store_refusals() const {
        const QString logs = program_->folder() + QStringLiteral("/logs");
        return log_lines_with(logs, {QStringLiteral("批量更新遗漏统计失败")}) +
               log_lines_with(logs, {QStringLiteral("保存开奖数据失败")});
    }

    // (r): the disk full until the draw store refuses a write, across the
    // next draw, then SIGTERM; started again on the freed disk.
    // (s): stopped and started again, the machine's clock as wrong as before.
    void restart_on_the_wrong_clock() {
        if (!program_->stop()) throw std::runtime_error("the program did not stop in order");
        keep_run_log();
        const double restarted = now();
        program_->start();
        wait_caught_up("after the restart on the wrong clock");
        wait_news(restarted, 2, "no live draw was polled after the restart");
        mark_end();
        std::printf("  restarted on the wrong clock: caught up, two live draws taken %.1f s later\n",
                    now() - restarted);
    }

    // (t): the hole beyond the API's largest answer handed to the cloud sync and
    // told within 4 minutes; then a kill after a live draw, and a start again.
    void refused_for_good_then_killed() {
        stop_while_the_api_moves_on();
        api_->set_large(large_);
        mark_end();
        const double restarted = now();
        program_->start();
        const bool handed = serve_until(
            [&] {
                return !program_->running() ||
                       bench::scalar(program_->db_path(), "SELECT COUNT(*) FROM draw_gaps WHERE source <> 'api'") > 0;
            },
            240);
        if (!program_->running()) throw std::runtime_error("the program ended by itself");
        const int told = log_lines_with(program_->folder() + QStringLiteral("/logs"),
                                        {QStringLiteral("缺口超出接口可取范围，留待云端同步补齐")});
        std::printf("  restarted; the hole %s the cloud sync's %.1f s later, told in %d log line(s)\n",
                    handed ? "was" : "was NOT", now() - restarted, told);
        if (!handed) outcome_.faults << QStringLiteral("the hole was not the cloud sync's within 4 minutes");
        if (told == 0) outcome_.faults << QStringLiteral("the hole handed to the cloud sync was not told");
        wait_news(restarted, 1, "no live draw was polled after the restart");
        ::kill(static_cast<pid_t>(program_->pid()), SIGKILL);
        if (!program_->wait_ended(10)) throw std::runtime_error("the killed program did not end");
        std::printf("  a live draw taken: SIGKILL\n");
        keep_run_log();
        program_->start();
        settle(QStringLiteral("after the restart"), 120);
    }

    // (u): the machine's clock set forward 5 minutes for a few draws, then back.
    void clock_set_forward_and_back() {
        serve_for(2 * interval_);
        program_->set_clock_skew(5 * 60'000);
        std::printf("  the machine's clock set forward 5 minutes\n");
        const double forward = now();
        wait_news(forward, 3, "no draw was taken after the clock was set forward");
        program_->set_clock_skew(0);
        std::printf("  the machine's clock set back 5 minutes\n");
        const double back = now();
        wait_news(back, 3, "no draw was taken after the clock was set back");
        mark_end();
        const int stops =
            log_lines_with(program_->folder() + QStringLiteral("/logs"), {QStringLiteral("程序曾停止运行")});
        if (stops > 0)
            outcome_.faults << QStringLiteral("a step of the clock was taken for a stop (%1 line(s))").arg(stops);
    }

    // (v): the disk full until the draw store refuses a write, the process
    // stopped for a while meanwhile, then SIGTERM on the full disk, the disk
    // freed, a start.
    void stalled_on_a_full_disk() {
        disk_->fill();
        if (!serve_until([&] { return !program_->running() || store_refusals() > 0; }, 30.0 * interval_))
            outcome_.notes << QStringLiteral("the draw store took every write on the full disk");
        program_->pause();
        serve_for(kStallSeconds);
        program_->resume();
        std::printf("  the disk full, %d refused write(s), the process stopped %d s, continued\n", store_refusals(),
                    kStallSeconds);
        serve_for(2 * interval_);
        if (!program_->stop())
            outcome_.faults << QStringLiteral("the program did not stop in order on the full disk (%1)")
                                   .arg(QString::fromStdString(program_->how_ended()));
        disk_->free();
        keep_run_log();
        mark_end();
        program_->start();
        settle(QStringLiteral("after the restart on the freed disk"), 120);
        report_store("stored after the restart");
    }

    void quit_on_full_disk() {
        disk_->fill();
        // A store with room left in its journal takes writes for a while.
        QElapsedTimer since;
        since.start();
        int refusals = 0;
        const double full_for = serve_until(
                                    [&] {
                                        if (since.elapsed() < 1000) return !program_->running();
                                        since.start();
                                        refusals = store_refusals();
                                        return !program_->running() || refusals > 0;
                                    },
                                    30.0 * interval_)
                                    ? 0
                                    : 30.0 * interval_;
        if (refusals == 0)
            outcome_.notes << QStringLiteral("the draw store took every write on the full disk for %1 s").arg(full_for);
        // A draw drawn, and polled, while the disk is full.
        const QString before = api_->newest(kGames.front());
        serve_until([&] { return !program_->running() || api_->newest(kGames.front()) != before; }, 2 * interval_ + 5);
        serve_for(2);
        std::printf(
            "  the disk full (%lld bytes free), %d refused write(s) of the draw store, across the draw %s: "
            "SIGTERM\n",
            disk_->free_bytes(), store_refusals(), qPrintable(api_->newest(kGames.front())));
        if (!program_->stop())
            outcome_.faults << QStringLiteral("the program did not stop in order on the full disk (%1)")
                                   .arg(QString::fromStdString(program_->how_ended()));
        disk_->free();
        keep_run_log();
        mark_end();
        program_->start();
        settle(QStringLiteral("after the restart on the freed disk"), 120);
        report_store("stored after the restart");
    }

    // (r): killed (SIGKILL) once a live draw's alert rows are stored and its
    // judged mark is not yet, then started again.
    void killed_between_alert_rows_and_judged_mark() {
        const long long last = bench::scalar(program_->db_path(), "SELECT COALESCE(MAX(id), 0) FROM omission_alerts");
        {
            SignalOnStoreRow watch(program_->db_path(), program_->pid(), SIGKILL,
                                   "SELECT a.game_code, a.period FROM omission_alerts a JOIN draw_announcements d "
                                   "ON d.game_code = a.game_code AND d.period = a.period "
                                   "WHERE a.id > ? AND d.judged = 0 LIMIT 1",
                                   {static_cast<long long>(last)});
            serve_until([&] { return watch.sent() || !program_->running() || !watch.error().empty(); },
                        6 * interval_ + 60);
            if (!watch.error().empty()) throw std::runtime_error("cannot watch the store: " + watch.error());
            if (!watch.sent()) throw std::runtime_error("no draw's alert rows came before its judged mark");
            std::printf("  %s's draw %s: its alert rows stored, its judged mark not yet, %.1f s later: SIGKILL\n",
                        qPrintable(watch.game()), qPrintable(watch.period()), watch.seen_after());
        }
        if (!program_->wait_ended(10)) throw std::runtime_error("the killed program did not end");
        keep_run_log();
        mark_end();
        program_->start();
        settle(QStringLiteral("after the restart"), 120);
        report_store("stored after the restart");
    }

    // The program stopped in order while its API's clock catches up with the draws it will have missed.
    void stop_while_the_api_moves_on() {
        if (!program_->stop()) throw std::runtime_error("the program did not stop in order");
        keep_run_log();
        api_->set_clock_shift(0);
        report_moved_on();
    }

    void restart_after_missed() {
        stop_while_the_api_moves_on();
        mark_end();
        program_->start();
        wait_caught_up("after the restart");
        report_store("stored after the restart");
    }

    void cloud_sync() {
        press_cloud_sync(300);
        mark_end();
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
        }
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
        mark_end();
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
        mark_end();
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
        keep_run_log();
        restart_until_recounted_and_filled();
    }

    void outage() {
        const QString before = api_->newest(kGames.front());
        const int errors = (o_.outage + 1) / 2;
        api_->set_outage(LoopbackApi::Outage::errors);
        serve_for(errors * interval_);
        api_->set_outage(LoopbackApi::Outage::silence);
        serve_for((o_.outage - errors) * interval_);
        api_->set_outage(LoopbackApi::Outage::none);
        mark_end();
        std::printf("  %lld draws made meanwhile, %d requests refused: %d intervals of HTTP 503, %d of hang-ups\n",
                    api_->draws_after(kGames.front(), before), api_->refused(), errors, o_.outage - errors);
        wait_caught_up("after the outage");
    }

    void stopped() {
        const QString before = api_->newest(kGames.front());
        program_->pause();
        serve_for(o_.stop_seconds);
        program_->resume();
        mark_end();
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
        keep_run_log();
        mark_end();
        restart_until_recounted_and_filled();
    }

    void back_after_a_day() {
        stop_while_the_api_moves_on();
        api_->set_large(large_);
        program_->start();
        const long long gaps = serve_watching_gaps(o_.refuse_seconds);
        api_->set_large(LoopbackApi::Large::answered);
        mark_end();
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
        mark_end();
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
        mark_end();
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
        mark_end();
        program_->start();
        // A refusal keeps the gap the API's: the draws above it wait for it
        // as long as the program holds draws for a gap, then are judged.
        const double held = static_cast<double>(DrawRoad::kGapHold.count());
        wait_caught_up("after the restart", 120 + held);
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
        keep_run_log();
        api_->set_down(down_game(), true);
        // The draws announced after the restart are checked, the down game's first ones among them.
        mark_end();
        program_->start();
        serve_until([&] { return !program_->running(); }, o_.offline_seconds);
        if (!program_->running()) throw std::runtime_error("the program ended by itself");
        api_->set_down(down_game(), false);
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
            serve_until([&] { return watch.sent() || !program_->running(); }, 4 * interval_ + 60);
            if (!watch.sent()) throw std::runtime_error("no live draw was saved");
            std::printf("  %s's live draw %s stored %.1f s later: SIGKILL\n", qPrintable(watch.game()),
                        qPrintable(watch.period()), watch.seen_after());
        }
        if (!program_->wait_ended(10)) throw std::runtime_error("the killed program did not end");
        // Another game's draw may have landed too.
        std::printf("  saved before the kill:");
        for (const auto& [g, p] : probe_all([](const QString&) { return QString(); })) {
            int saved = 0;
            for (const fake_http::SimulatedDraw& d : api_->simulator().latest(g, 10))
                saved += d.period > before[g] && d.period <= p.newest;
            std::printf(" %s %d", qPrintable(g), saved);
        }
        std::printf(" draw(s)\n");
        keep_run_log();
        mark_end();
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

    void check() {
        const std::string path = program_->db_path();
        for (const QString& g : kGames) {
            // In (j) the draws the API never served lie in a hole that is not the store's fault.
            std::function<bool(const QString&)> offered;
            const bool hole = kind_.refused_for_good;
            if (hole) offered = [this, g](const QString& p) { return api_->served(g, p); };
            const bench::DrawsStored d = bench::draws_stored(path, api_->simulator(), g, bound_[g], offered);
            if (hole) check_hole(g, d);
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
        if (kind_.check) kind_.check(*this);
        // Every draw of the API by when it was drawn against the program's running times.
        const qint64 slack = o_.slack * 1000LL;
        std::map<QString, std::map<QString, DrawTime>> times;  // game -> period -> when drawn
        for (const QString& g : kGames) {
            // A draw judged before the game's first older draws were stored
            // (the cloud sync's) was judged on the history then: neither missing nor extra.
            std::optional<qint64> older_from;
            if (const auto oldest = oldest_before_cloud_.find(g); oldest != oldest_before_cloud_.end())
                if (const std::optional<QString> at =
                        text_of(path, "SELECT MIN(created_at) FROM lottery_data WHERE game_code = ? AND period < ?",
                                {g, oldest->second})) {
                    QDateTime t = QDateTime::fromString(*at, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                    t.setTimeZone(QTimeZone::utc());
                    if (t.isValid()) older_from = t.toMSecsSinceEpoch();
                }
            for (const fake_http::SimulatedDraw& d : api_->simulator().latest(g, 1'000'000)) {
                DrawTime t = draw_time(program_->running_times(), d.open_time.toMSecsSinceEpoch(), slack);
                if (t.drawn == Drawn::running && older_from && t.at_ms < *older_from + slack) t.drawn = Drawn::edge;
                times[g][d.period] = t;
            }
        }
        // The history holds the program's own clock's times (its log, the true ones): placed by the true time.
        std::vector<SentAlert> history = history_entries(program_->folder());
        for (SentAlert& h : history) h.at_ms = program_->true_time_of(h.at_ms);
        const std::vector<std::pair<qint64, QString>> popups = popup_lines(program_->folder());
        std::vector<SentAlert> beyond;
        QCoro::waitFor([&]() -> async_core::Task<> {
            std::unique_ptr<bench::StoreReader> store = co_await bench::StoreReader::open(QString::fromStdString(path));
            outcome_.recount = co_await bench::compare_with_recount(*store, kGames, "  ");
            std::map<QString, ConditionList> conditions;
            for (const QString& g : kGames) conditions[g] = co_await store->conditions(g);
            beyond = popups_beyond_history(popups, history, conditions, program_->running_times());
            for (const QString& g : kGames) {
                std::vector<SentAlert*> sends;
                for (SentAlert& h : history)
                    if (h.game == g) sends.push_back(&h);
                for (SentAlert& p : beyond)
                    if (p.game == g) sends.push_back(&p);
                const std::map<QString, DrawTime>& game_times = times[g];
                auto time_of = [&game_times](const QString& period) -> std::optional<DrawTime> {
                    const auto it = game_times.find(period);
                    if (it == game_times.end()) return std::nullopt;
                    return it->second;
                };
                GameSends r = co_await sends_against_recount(*store, g, std::move(sends), time_of, slack);
                outcome_.alerts.insert(outcome_.alerts.end(), r.draws.begin(), r.draws.end());
                outcome_.elsewhere += r.elsewhere;
                outcome_.edge_twice += r.edge_twice;
                if (r.elsewhere > 0 || r.edge_twice > 0)
                    std::printf(
                        "  %-10s %d alert(s) sent for no draw drawn while it ran, %d again for a draw at an "
                        "edge: %s\n",
                        qPrintable(g), r.elsewhere, r.edge_twice, qPrintable(r.examples.join(QStringLiteral("; "))));
            }
            co_await store->close();
        }());
        std::printf("  statistics of %lld conditions against a recount: %lld differ\n", outcome_.recount.compared,
                    outcome_.recount.differing);
        // The draws drawn while it ran that never reached the store.
        for (const QString& g : kGames) {
            const QSet<QString> stored = stored_periods(path, g);
            QStringList never;
            for (const auto& [period, t] : times[g])
                if (t.drawn == Drawn::running && !stored.contains(period)) never << period;
            if (!never.isEmpty())
                outcome_.faults << QStringLiteral("%1: %2 draw(s) drawn while it ran never stored (%3 ...)")
                                       .arg(g)
                                       .arg(never.size())
                                       .arg(never.front());
        }
        const auto unnamed =
            std::count_if(beyond.begin(), beyond.end(), [](const SentAlert& p) { return p.game.isEmpty(); });
        if (unnamed > 0) outcome_.faults << QStringLiteral("%1 popup(s) whose message names no condition").arg(unnamed);
        const auto lost =
            std::count_if(beyond.begin(), beyond.end(), [](const SentAlert& p) { return p.lost_to_kill; });
        const QString sent =
            QStringLiteral(
                "%1 history entries, %2 popups logged, %3 of them in no history entry (%4 sent at most "
                "3 s before a kill)")
                .arg(history.size())
                .arg(popups.size())
                .arg(beyond.size())
                .arg(lost);
        std::printf("  alerts sent: %s\n", qPrintable(sent));
        outcome_.notes << QStringLiteral("alerts sent: ") + sent;
        // What was sent is kept: a popup that no history entry holds is one the user cannot look up.
        if (static_cast<qsizetype>(beyond.size()) > lost)
            outcome_.faults << QStringLiteral("%1 alert(s) shown as popups that the notification history does not hold")
                                   .arg(static_cast<qsizetype>(beyond.size()) - lost);
        int shown = 0;
        int left = 0;
        for (const DrawAlerts& a : outcome_.alerts) {
            if (!a.missing && !a.extra && !a.twice && !a.wrong) continue;
            if (++shown > 12) {
                ++left;
                continue;
            }
            std::printf("  %-10s %s: alerts asked %3d, sent %3d (missing %d, extra %d, twice %d, wrong %d: %s)\n",
                        qPrintable(a.game), qPrintable(a.period), a.asked, a.sent, a.missing, a.extra, a.twice, a.wrong,
                        qPrintable(a.examples.join(QStringLiteral("; "))));
        }
        if (left > 0) std::printf("  ... and %d more draws with alerts missing, extra, twice or wrong\n", left);
        const DrawAlerts* longest = outcome_.longest_wait();
        std::printf(
            "  %zu draws drawn while it ran: alerts asked %d, sent %d; missing %d, extra %d, twice %d, wrong %d",
            outcome_.alerts.size(), outcome_.asked(), outcome_.sent(), outcome_.missing_alerts(), outcome_.extra(),
            outcome_.twice(), outcome_.wrong());
        if (longest)
            std::printf("; longest wait %.1f s (%s %s)", longest->wait, qPrintable(longest->game),
                        qPrintable(longest->period));
        std::printf("\n");
    }

    const CaseKind& kind_;
    int run_;
    LoopbackApi::Large large_;
    const Options& o_;
    int interval_;  // seconds between two draws of a game
    Clock::time_point began_;
    QTemporaryDir temp_;
    std::optional<LoopbackApi> api_;
    std::optional<Program> program_;
    std::unique_ptr<SmallDisk> disk_;                 // (p), (r), (v): the data folder's own disk
    double end_ = 0;                                  // when the case was over, seconds since the benchmark began
    qint64 end_api_ms_ = 0;                           // the same on the API's clock
    std::map<QString, QString> oldest_before_cloud_;  // game -> its oldest stored draw when 云端同步 was first asked
    std::map<QString, QString> bound_;                // per game, the newest stored draw when the program was stopped
    std::map<QString, QString> first_oldest_;         // per game, the oldest draw the first start stored
    std::set<QString> cloud_gaps_seen_;               // the gaps handed to the cloud sync, once seen
    QElapsedTimer last_gap_look_;
    std::map<QString, QString> oldest_before_;  // (i): per game, the oldest stored draw when the cloud sync began
    std::map<QString, double> older_landed_;    // (i): per game, when the cloud's first older draws were seen stored
    Outcome outcome_;
};

// (e)'s cloud export: half a save's worth more than (b)'s, so that the kill
// after its first save (of the oldest draws) leaves a hole above it.
int cut_cloud_draws(const Options& o) { return o.cloud + kCloudSaveBatch / 2; }

// The cases, in the order they run.
const CaseKind Case::kKinds[] = {
    {.letter = 'a',
     .title =
         [](const Case& c) {
             return QStringLiteral("(a) restart after about %1 missed draws on a store of about 100").arg(c.o_.missed);
         },
     .play = [](Case& c) { c.restart_after_missed(); },
     .history = [](const Case& c) { return c.o_.missed + 900; },
     .missed = [](const Case& c) { return c.o_.missed; }},
    {.letter = 'b',
     .title =
         [](const Case& c) {
             return QStringLiteral("(b) cloud sync of about %1 older draws while running").arg(c.o_.cloud);
         },
     .play = [](Case& c) { c.cloud_sync(); },
     .history = [](const Case& c) { return c.o_.cloud + 100; }},
    {.letter = 'c',
     .title = [](const Case& c) { return QStringLiteral("(c) API outage of %1 draws while running").arg(c.o_.outage); },
     .play = [](Case& c) { c.outage(); }},
    {.letter = 'd',
     .title =
         [](const Case& c) {
             return QStringLiteral("(d) process stopped for %1 s (%2 draws), then continued")
                 .arg(c.o_.stop_seconds)
                 .arg(c.o_.stop_seconds / c.o_.interval);
         },
     .play = [](Case& c) { c.stopped(); }},
    {.letter = 'e',
     .title =
         [](const Case& c) {
             return QStringLiteral("(e) SIGKILL right after a cloud save of %1 of %2 older draws, then a restart")
                 .arg(std::min(cut_cloud_draws(c.o_), kCloudSaveBatch))
                 .arg(cut_cloud_draws(c.o_));
         },
     .play = [](Case& c) { c.killed_after_older_draws(); },
     // The kill comes after the first save, of the oldest draws: the rest is a hole.
     .history = [](const Case& c) { return cut_cloud_draws(c.o_) + 100; }},
    // Twice: the larger requests refused, then answered too late.
    {.letter = 'f',
     .runs = 2,
     .title =
         [](const Case& c) {
             return QStringLiteral("(f) back after a day away (%1 draws), larger requests %2 for %3 s")
                 .arg(c.o_.away)
                 .arg(c.large_ == LoopbackApi::Large::late ? QStringLiteral("answered after the time limit")
                                                           : QStringLiteral("refused (HTTP 503)"))
                 .arg(c.o_.refuse_seconds);
         },
     .play = [](Case& c) { c.back_after_a_day(); },
     .history = [](const Case& c) { return c.o_.away + 900; },
     .missed = [](const Case& c) { return c.o_.away; }},
    {.letter = 'g',
     .title =
         [](const Case& c) {
             return QStringLiteral("(g) tomorrow's draw on top of the answers for %1 s").arg(c.o_.future_seconds);
         },
     .play = [](Case& c) { c.tomorrows_draw_on_top(); },
     .check =
         [](Case& c) {
             const int lines = log_lines_with(c.program_->folder() + QStringLiteral("/logs"), {kFutureRefusedLine});
             std::printf("  log lines \"%s\": %d\n", qPrintable(kFutureRefusedLine), lines);
             if (lines == 0) c.outcome_.faults << QStringLiteral("tomorrow's draw was not refused in the log");
         }},
    {.letter = 'h',
     .title =
         [](const Case& c) {
             return QStringLiteral("(h) first start with %1's API down for %2 s")
                 .arg(c.down_game())
                 .arg(c.o_.down_seconds);
         },
     .down_at_first_start = [](const Case& c) { return c.o_.down_seconds; }},
    // Thrice: the slow cloud sync to its end, cut by a quit, cut by a kill.
    {.letter = 'i',
     .runs = 3,
     .title =
         [](const Case& c) {
             const QString sync =
                 QStringLiteral("(i) slow cloud sync of %1 older draws (segments of %2, each %3 s late)")
                     .arg(c.o_.slow_cloud)
                     .arg(kSlowSegment)
                     .arg(c.o_.segment_delay);
             if (c.run_ == 1) return sync + QStringLiteral(", SIGTERM after its first segment's save, then a restart");
             if (c.run_ == 2) return sync + QStringLiteral(", SIGKILL after its second segment's save, then a restart");
             return sync + QStringLiteral(" with live draws during it");
         },
     .play =
         [](Case& c) {
             if (c.run_ == 0)
                 c.slow_cloud_sync();
             else
                 c.cloud_sync_cut(c.run_ == 1 ? SIGTERM : SIGKILL, c.run_);
         },
     .history = [](const Case& c) { return c.o_.slow_cloud + 100; }},
    {.letter = 'j',
     .title =
         [](const Case& c) {
             return QStringLiteral(
                        "(j) back after a day away (%1 draws), every request for more than %2 draws "
                        "refused (HTTP 400) for good")
                 .arg(c.o_.away)
                 .arg(kStartupSyncDraws);
         },
     .play = [](Case& c) { c.refused_for_good_after_a_day(); },
     .history = [](const Case& c) { return c.o_.away + 900; },
     .missed = [](const Case& c) { return c.o_.away; },
     .reach = [](const Options&) -> long long { return kStartupSyncDraws; },
     .refused_for_good = true},
    {.letter = 'k',
     .title =
         [](const Case& c) {
             return QStringLiteral("(k) restart after %1 missed draws, the API capped at %2 draws, then a cloud sync")
                 .arg(c.o_.pause)
                 .arg(c.o_.cap);
         },
     .play = [](Case& c) { c.capped_after_a_pause(); },
     .history = [](const Case& c) { return c.o_.pause + 900; },
     .missed = [](const Case& c) { return c.o_.pause; },
     .reach = [](const Options& o) -> long long { return o.cap; }},
    // Twice: at a restart, at a first start.
    {.letter = 'l',
     .runs = 2,
     .title =
         [](const Case& c) {
             return QStringLiteral("(l) %1's API down for %2 s %3")
                 .arg(c.down_game())
                 .arg(c.o_.offline_seconds)
                 .arg(c.run_ == 1 ? QStringLiteral("at a first start")
                                  : QStringLiteral("from a restart on a store with its history"));
         },
     .play =
         [](Case& c) {
             if (c.run_ == 0) c.game_down_at_restart();
         },
     .down_at_first_start = [](const Case& c) { return c.run_ == 1 ? c.o_.offline_seconds : 0; }},
    {.letter = 'm',
     .title = [](const Case&) { return QStringLiteral("(m) SIGKILL right after a live draw's save, then a restart"); },
     .play = [](Case& c) { c.killed_after_live_save(); }},
    // Twice: at a restart, at a first start.
    {.letter = 'n',
     .runs = 2,
     .title =
         [](const Case& c) {
             return QStringLiteral("(n) every request for more than %1 draws refused (HTTP 400) for good %2")
                 .arg(kNarrowLimit)
                 .arg(c.run_ == 1 ? QStringLiteral("at a first start")
                                  : QStringLiteral("at a restart %1 draws behind").arg(c.o_.behind));
         },
     .play =
         [](Case& c) {
             if (c.run_ == 0) c.refused_above_at_restart(kNarrowLimit);
         },
     .start =
         [](Case& c) {
             if (c.run_ == 1)
                 c.first_start_refused_above(kNarrowLimit);
             else
                 c.first_start();
         },
     .missed = [](const Case& c) { return c.run_ == 0 ? c.o_.behind : 0; },
     .reach = [](const Options&) -> long long { return kNarrowLimit; }},
    {.letter = 'o',
     .title =
         [](const Case& c) {
             return QStringLiteral("(o) requests for more than %1 draws refused (HTTP 503) for %2 s over a %3-draw gap")
                 .arg(kNarrowerLimit)
                 .arg(c.o_.narrow_seconds)
                 .arg(c.o_.missed);
         },
     .play = [](Case& c) { c.narrow_refusal_over_a_gap(); },
     .history = [](const Case& c) { return c.o_.missed + 900; },
     .missed = [](const Case& c) { return c.o_.missed; }},
    {.letter = 'p',
     .title =
         [](const Case& c) {
             return QStringLiteral("(p) the disk full for %1 s over a %2-draw gap's fill, then a restart")
                 .arg(c.o_.full_seconds)
                 .arg(c.o_.disk_missed);
         },
     .play = [](Case& c) { c.full_disk_over_a_fill(); },
     .history = [](const Case& c) { return c.o_.disk_missed + 900; },
     .missed = [](const Case& c) { return c.o_.disk_missed; },
     .small_disk = true},
    // Thrice: the early draw under the test cadence and the shipped schedule,
    // a period twice under the shipped schedule.
    {.letter = 'q',
     .runs = 3,
     .title =
         [](const Case& c) {
             if (c.run_ == 2)
                 return QStringLiteral(
                            "(q) the newest period listed twice with other numbers for %1 s, shipped schedule")
                     .arg(c.o_.early_seconds);
             return QStringLiteral("(q) the draw %1 s on on top of the answers for %2 s, %3")
                 .arg(kEarlyLeadSeconds)
                 .arg(c.o_.early_seconds)
                 .arg(c.run_ == 1 ? QStringLiteral("shipped schedule") : QStringLiteral("test cadence"));
         },
     .play = [](Case& c) { c.answers_astray(); },
     .shipped = [](int run) { return run > 0; },
     .early = [](int run) { return run < 2; }},
    // Twice: a quit on a full disk, a kill after the alert rows.
    {.letter = 'r',
     .runs = 2,
     .title =
         [](const Case& c) {
             return c.run_ == 1
                        ? QStringLiteral("(r) SIGKILL between a draw's alert rows and its judged mark, then a restart")
                        : QStringLiteral("(r) SIGTERM on a full disk across a draw, then a restart");
         },
     .play =
         [](Case& c) {
             if (c.run_ == 0)
                 c.quit_on_full_disk();
             else
                 c.killed_between_alert_rows_and_judged_mark();
         },
     .small_disk = true},
    // Twice: the clock ahead, the clock behind.
    {.letter = 's',
     .runs = 2,
     .title =
         [](const Case& c) {
             return QStringLiteral("(s) the machine's clock %1 the source's, shipped schedule, first start and restart")
                 .arg(c.run_ == 0 ? QStringLiteral("5 minutes ahead of") : QStringLiteral("2 minutes behind"));
         },
     .play = [](Case& c) { c.restart_on_the_wrong_clock(); },
     .start =
         [](Case& c) {
             c.program_->set_clock_skew(c.run_ == 0 ? 5 * 60'000 : -2 * 60'000);
             c.first_start();
         },
     .shipped = [](int) { return true; }},
    {.letter = 't',
     .title =
         [](const Case& c) {
             return QStringLiteral(
                        "(t) back after a day away (%1 draws), requests for more than %2 draws refused (HTTP 400) "
                        "for good, then a SIGKILL after a live draw")
                 .arg(c.o_.away)
                 .arg(kStartupSyncDraws);
         },
     .play = [](Case& c) { c.refused_for_good_then_killed(); },
     .history = [](const Case& c) { return c.o_.away + 900; },
     .missed = [](const Case& c) { return c.o_.away; },
     .reach = [](const Options&) -> long long { return kStartupSyncDraws; },
     .refused_for_good = true},
    {.letter = 'u',
     .title =
         [](const Case&) {
             return QStringLiteral("(u) the machine's clock set forward 5 minutes while running, then back");
         },
     .play = [](Case& c) { c.clock_set_forward_and_back(); }},
    {.letter = 'v',
     .title =
         [](const Case&) {
             return QStringLiteral("(v) the disk full, the process stopped %1 s meanwhile, SIGTERM, a restart")
                 .arg(kStallSeconds);
         },
     .play = [](Case& c) { c.stalled_on_a_full_disk(); },
     .small_disk = true},
};

QString case_letters() {
    QString out;
    for (const CaseKind& k : Case::kKinds) out += QLatin1Char(k.letter);
    return out;
}

int run(const Options& o, const QString& self) {
    const auto began = Clock::now();
    std::printf(
        "three games, a draw every %d s (every 60 s under the shipped schedule), the presets on, monitoring on; "
        "%d draws after each case; %d s of slack at each edge of a running time\n",
        o.interval, o.after, o.slack);
    std::vector<Outcome> outcomes;
    for (const CaseKind& kind : Case::kKinds) {
        if (!o.only.contains(QLatin1Char(kind.letter))) continue;
        for (int r = 0; r < kind.runs; ++r) outcomes.push_back(Case(kind, r, o, self, began).run());
    }

    int width = 4;
    for (const Outcome& r : outcomes) width = std::max(width, static_cast<int>(r.name.size()));
    std::printf("\n%-*s %6s %7s %5s %5s %5s %6s %6s %7s %5s %5s %5s %6s %6s\n", width, "case", "differ", "missing",
                "later", "cloud", "draws", "asked", "sent", "missing", "extra", "twice", "wrong", "wait", "time");
    bool ok = true;
    for (const Outcome& r : outcomes) {
        const bool good = r.ok(o.after);
        ok = ok && good;
        if (!r.skipped.empty()) {
            std::printf("%-*s skipped: %s\n", width, qPrintable(r.name), r.skipped.c_str());
            continue;
        }
        if (!r.ran) {
            std::printf("%-*s not run: %s (%.0f s)\n", width, qPrintable(r.name), r.failure.c_str(), r.seconds);
            continue;
        }
        const DrawAlerts* longest = r.longest_wait();
        const std::string wait =
            longest ? std::to_string(static_cast<long long>(std::lround(longest->wait))) + "s" : "-";
        std::printf("%-*s %6lld %7lld %5lld %5lld %5zu %6d %6d %7d %5d %5d %5d %6s %5.0fs %s\n", width,
                    qPrintable(r.name), r.recount.differing, r.missing + r.wrong_digits, r.later, r.cloud_served,
                    r.alerts.size(), r.asked(), r.sent(), r.missing_alerts(), r.extra(), r.twice(), r.wrong(),
                    wait.c_str(), r.seconds, good ? "ok" : "FAILED");
        for (const QString& f : r.faults) std::printf("%-*s   %s\n", width, "", qPrintable(f));
        for (const QString& n : r.notes) std::printf("%-*s   (%s)\n", width, "", qPrintable(n));
    }
    std::printf(
        "(differ: conditions whose stored figures differ from a recount; missing: draws offered but not stored; "
        "later: stored draws later than the newest the API served; cloud: gaps handed to the cloud sync that the "
        "API serves; draws: draws drawn while the program ran; asked: the alerts the rule asks for on a recount's "
        "figures after each; sent: the alerts the user was sent (notification history, popups) for these and any "
        "other draw; missing/extra/twice/wrong: of those sent; wait: the longest from a draw's time until its "
        "alerts were sent; time: the case's run time)\n");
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
