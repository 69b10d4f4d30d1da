// A draw's alerts across a stop on the program's own composition (the real
// container on a temporary data folder, the draw-data API on the loopback):
// a SIGTERM with both folders full, and a kill right after a pass's popups.
// However the run ends, the next start keeps one account of the draw: what
// the user was sent is not sent again, and each popup has its entry in the
// notification history and its alert row, once.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/application/notification/notification_service.h"
#include "src/application/omission_monitor/omission_monitor_service.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "src/entry/composition_root.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/settings/user_settings.h"
#include "tests/integration/app_world.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/full_disk_vfs.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <set>

namespace {

using app_test::kKey;
const QString kGame = QStringLiteral("TRON1");

class AlertsAcrossStops : public ::testing::Test {
protected:
    void SetUp() override {
        reset_user_settings();
        // The user's application data folder: the side files' second place.
        user_data_before_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", user.path().toLocal8Bit());
        ASSERT_TRUE(QDir().mkpath(spare_folder()));
        server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) { return simulator.answer(r); });
        ASSERT_TRUE(server.listen());
        config = app_test::program_config(server.base_url().toStdString(), {kGame});
        test::write_file(wd.file("config/config.yaml"), QByteArray::fromStdString(config));
        QObject::connect(
            &signalBus(), &SignalBus::show_omission_popup, &receiver,
            [this](const QString&, const QString&, const OmissionAlertPayload& p) {
                popups.push_back(popup_text(p.period, p.position, p.pattern_type, p.pattern_value, p.last_draw_number));
            });
    }
    void TearDown() override {
        if (running) stop();
        for (const StorageFault& f : open_storage_faults()) clear_storage_fault(f.key);
        qputenv("XDG_DATA_HOME", user_data_before_);
        reset_user_settings();
    }

    static QString popup_text(const QString& period, const QString& position, const QString& type, const QString& value,
                              const QString& numbers) {
        return period + u' ' + position + u'|' + type + u'|' + value + u' ' + numbers;
    }
    QString spare_folder() const { return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation); }
    // The draw the simulator has as its newest `minutes` from now on its clock.
    fake_http::SimulatedDraw draw_in(int minutes) const { return simulator.draw_at(kGame, base.addSecs(60 * minutes)); }
    // Half a minute after the draw `minutes` after the history's newest.
    QString since(int minutes) const { return beijing_time::text(draw_in(minutes).open_time.addSecs(30)); }

    // A run of the program in this process; the draws from `live_since` on
    // are live (without it, those drawn from now on).
    void start(const QString& live_since = {}) {
        running = std::make_unique<DIContainer>();
        running->set_config(parse_yaml(config));
        test::run(composition_root::initialize(*running));
        // The run's period begins a turn or more after the start: moved back once it has.
        ASSERT_TRUE(test::spin_until([&] { return hub_access(*hub()).road().current_run().has_value(); }));
        if (!live_since.isEmpty()) test::run(hub_access(*hub()).running_since(live_since));
        // As the monitoring page does when it starts monitoring.
        notifications()->set_enabled(true);
    }
    void stop() {
        test::run(composition_root::shutdown(*running));
        running.reset();
    }
    LotteryDataHub* hub() { return running->get<LotteryDataHub>("lottery_hub").get(); }
    NotificationService* notifications() { return running->get<NotificationService>("notification_service").get(); }
    OmissionMonitorService* monitor() { return running->get<OmissionMonitorService>("omission_monitor_service").get(); }

    // The store of an earlier run: the game's history, and ten conditions on
    // of which five alert at every draw (a position's digit is big or small:
    // the other one's omission reaches 1); the other presets off.
    void prepare() {
        ASSERT_NO_FATAL_FAILURE(start());
        std::set<qint64> ten;
        for (const char* position : {"万位", "千位", "百位", "十位", "个位"}) {
            for (const char* value : {"大", "小"}) {
                ConditionPtr c = monitor()->get_condition_by_key(kGame, QString::fromUtf8(position),
                                                                 QStringLiteral("大小"), QString::fromUtf8(value));
                if (!c)
                    c = test::run(monitor()->add_condition(kGame, QString::fromUtf8(position), QStringLiteral("大小"),
                                                           QString::fromUtf8(value), 1));
                ASSERT_TRUE(c && c->id);
                ASSERT_TRUE(test::run(monitor()->update_condition_threshold(*c->id, 1)));
                ten.insert(*c->id);
            }
        }
        for (const ConditionPtr& c : monitor()->get_all_conditions())
            ASSERT_TRUE(test::run(monitor()->update_condition_status(*c->id, ten.contains(*c->id))));
        ASSERT_GT(test::run(hub()->sync_game(kGame, 60)), 0);
        const QString newest = draw_in(0).period;
        ASSERT_TRUE(test::spin_until([&] {
            for (const ConditionPtr& c : monitor()->get_conditions_by_game(kGame))
                if (c->figures.last_processed_period != newest) return false;
            return true;
        }));
        stop();
        ASSERT_TRUE(popups.empty()) << "the history is applied silently";
    }
    // The next draw comes, the program refreshes, and its five popups come.
    void next_draw(int minutes) {
        // The program's clock moves on with the source's.
        machine.advance_ms(sim_now.msecsTo(base.addSecs(60 * minutes)));
        sim_now = base.addSecs(60 * minutes);
        ASSERT_GT(test::run(hub()->sync_game(kGame, 5)), 0);
        ASSERT_TRUE(test::spin_until([&] { return popups_of(draw_in(minutes).period) >= 5; }));
    }
    int popups_of(const QString& period) const {
        return static_cast<int>(
            std::count_if(popups.begin(), popups.end(), [&](const QString& p) { return p.startsWith(period + u' '); }));
    }
    // What the notification history holds, as popups read (without the period).
    std::multiset<std::string> history_entries() {
        notifications()->flush_notification_history(true);
        std::multiset<std::string> out;
        for (const NotificationHistoryItem& i : notifications()->get_notification_history(1000, 0, {}))
            out.insert((i.position + u'|' + i.pattern_type + u'|' + i.pattern_value + u' ' + i.last_draw_number)
                           .toStdString());
        return out;
    }
    static std::multiset<std::string> without_periods(const std::vector<QString>& shown) {
        std::multiset<std::string> out;
        for (const QString& p : shown) out.insert(p.mid(p.indexOf(u' ') + 1).toStdString());
        return out;
    }
    // Alert rows per draw, and whether any (condition, draw) has two.
    std::map<QString, int> alert_rows(bool& twice) {
        std::map<QString, int> per_draw;
        const std::vector<Row> rows = test::run(
            running->get<AsyncDB>("async_db")
                ->fetch_all("SELECT period, COUNT(*) AS n FROM omission_alerts GROUP BY period, condition_id"));
        twice = false;
        for (const Row& r : rows) {
            per_draw[r["period"].to_qstring()] += 1;
            twice = twice || r["n"].to_int() > 1;
        }
        return per_draw;
    }
    // The five popups of each of the two draws, each once, and each in the
    // history and in the store once.
    void expect_one_account(const std::vector<QString>& all_popups) {
        const QString d1 = draw_in(1).period;
        const QString d2 = draw_in(2).period;
        EXPECT_EQ(popups_of(d1), 5) << "the first draw's alerts are not sent again";
        EXPECT_EQ(popups_of(d2), 5);
        EXPECT_EQ(history_entries(), without_periods(all_popups)) << "each popup in the history, once";
        bool twice = false;
        ASSERT_TRUE(test::spin_until([&] { return alert_rows(twice).size() == 2 && alert_rows(twice)[d1] == 5; }));
        const std::map<QString, int> rows = alert_rows(twice);
        EXPECT_FALSE(twice);
        EXPECT_EQ(rows, (std::map<QString, int>{{d1, 5}, {d2, 5}}));
    }

    // The program's clock in this process: it moves with the draw source's.
    app_clock::FakeClock machine{QDateTime::currentDateTime()};
    test::FullDiskVfs disk;  // before any connection: the stores write through it
    test::ScopedWorkdir wd;
    QTemporaryDir user;
    test::LogCapture log;
    // The history's newest draw, well before now; the clock stands there until a test moves it.
    const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-20 * 60);
    QDateTime sim_now = base;
    fake_http::FakeHttpServer server;
    fake_http::DrawGameSimulator simulator{fake_http::DrawGameSimulatorOptions{
        .games = {kGame}, .history = 120, .key = kKey, .now = [this] { return sim_now; }}};
    std::string config;
    std::unique_ptr<DIContainer> running;
    std::vector<QString> popups;
    QObject receiver;

private:
    QByteArray user_data_before_;
};

// A draw saved as the disk fills, with no folder taking a new file (the data
// folder and the user's one, as both are full): its alerts go out though its
// alert rows and history entries are refused, and the SIGTERM's stop keeps
// them in the room reserved beforehand, saying so. Once there is room, the
// next start writes them and does not send them again.
TEST_F(AlertsAcrossStops, BothFoldersFullAcrossADrawThenAStopKeepsOneAccountOfItsAlerts) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(start(since(0)));
    QMetaObject::Connection fill = QObject::connect(&signalBus(), &SignalBus::lottery_data_updated, &receiver, [&] {
        disk.set_full(true);
        QObject::disconnect(fill);
    });
    ASSERT_NO_FATAL_FAILURE(next_draw(1));
    ASSERT_TRUE(disk.full());

    std::set<QString> open_before;
    for (const StorageFault& f : open_storage_faults()) open_before.insert(f.key);
    test::without_new_files({wd.file("data"), spare_folder()}, [&] { stop(); });
    EXPECT_FALSE(log.contains("已丢失")) << "the stop calls nothing lost";
    EXPECT_TRUE(log.contains("遗漏提醒记录有 5 条未能写入", LogLevel::WARNING));
    EXPECT_TRUE(log.contains("通知历史有 5 条未能写入", LogLevel::WARNING));
    for (const StorageFault& f : open_storage_faults())
        EXPECT_FALSE(f.kind == StorageFault::Kind::Error && !open_before.contains(f.key))
            << "told once the program has stopped: " << f.message.toStdString();

    // Room again.
    disk.set_full(false);
    for (const StorageFault& f : open_storage_faults()) clear_storage_fault(f.key);
    ASSERT_NO_FATAL_FAILURE(start(since(1)));
    ASSERT_NO_FATAL_FAILURE(next_draw(2));
    expect_one_account(popups);
}

// The program is killed right after a pass's popups: the next start finds
// each of them in the notification history, as its alert row is in the store.
TEST_F(AlertsAcrossStops, AKillRightAfterAPassesPopupsLeavesEachInTheHistory) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_DATA_HOME", user.path());
    program.setProcessEnvironment(env);
    program.start(QString::fromUtf8(RUNNER_PATH), {wd.path(), since(0)});
    QByteArray said;
    const auto says = [&](const QByteArray& text, int times = 1) {
        return test::spin_until([&] {
                   said += program.readAllStandardOutput();
                   return said.count(text) >= times || program.state() == QProcess::NotRunning;
               }) &&
               said.count(text) >= times;
    };
    ASSERT_TRUE(says("ready")) << said.toStdString() << program.readAllStandardError().toStdString();
    sim_now = base.addSecs(60);
    machine.advance_ms(60'000);
    program.write(("advance 60000\nsync " + kGame + "\n").toUtf8());
    ASSERT_TRUE(says("popup ", 5)) << said.toStdString();
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished(test::kEventWaitMs));
    said += program.readAllStandardOutput();
    std::vector<QString> shown;
    for (const QByteArray& line : said.split('\n'))
        if (line.startsWith("popup ")) shown.push_back(QString::fromUtf8(line.mid(6)));
    ASSERT_EQ(shown.size(), 5u) << "the draw's five alerts were shown";

    ASSERT_NO_FATAL_FAILURE(start(since(1)));
    ASSERT_NO_FATAL_FAILURE(next_draw(2));
    std::vector<QString> all = shown;
    all.insert(all.end(), popups.begin(), popups.end());
    // The first run's popups are counted with this one's.
    popups = all;
    expect_one_account(all);
}

}  // namespace
