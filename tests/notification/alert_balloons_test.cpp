// The tray balloons of the alerts: one per draw and game, gathering that
// draw's alerts as the monitoring page's bar does, titled with the game's name.

#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/application/notification/notification_service.h"
#include "src/core/game_name_mapper.h"
#include "src/core/signals/signal_bus.h"
#include "tests/notification/notification_fixture.h"
#include "tests/omission_monitor/omission_fixture.h"

#include <gtest/gtest.h>

namespace {

using notify_test::ChannelRecorder;
using otest::MonitorWorld;
using otest::q;
using otest::run;

// Follows omission alerts to the tray balloons that the notification service asks for on the
// signal bus. One test runs the whole road: draws stored through the hub make the monitor raise
// alerts, which the service gathers. The other emits alerts on the bus itself to choose their draw
// and game freely. The fixture records each balloon request, and since gathered balloons come only
// after control returns to the event loop, the tests wait for a count before reading them.
ConfigValue tray_on() {
    ConfigValue m = ConfigValue::map();
    m.set("notify_enabled", true);
    return m;
}

// The sequence number sets both period and open time, one draw a minute from midnight: sequence 3
// opens at 2025-01-05 00:03:00. A higher sequence is therefore a later draw.
LotteryData draw(const QString& game, int sequence, const QString& numbers) {
    return {game,    test::period_of(sequence),
            numbers, QDateTime(QDate(2025, 1, 5), QTime(0, 0)).addSecs(60LL * sequence).toString("yyyy-MM-dd HH:mm:ss"),
            {},      {}};
}

class AlertBalloonsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file("config/config.yaml",
                         "games:\n  TRON1: {name: 波场分分彩}\n  Ethereum1: {name: 以太坊分分彩}\n");
        // The names must be loaded before any alert is raised, as the balloon titles are looked up
        // through this mapper.
        game_name_mapper().reload();
        notification = std::make_unique<NotificationService>(NotificationService::Options{
            .history_storage_path = wd.file("data/notification_history.json"), .connect_signal = true});
        // A balloon needs both switches: the service itself on, and notify_enabled in its
        // settings.
        notification->set_enabled(true);
        notification->update_settings(tray_on());
    }
    void TearDown() override {
        monitor.shutdown();
        notification.reset();
        game_name_mapper().reload();
    }

    // Four conditions of the game whose small-digit history has them at their
    // threshold of 3 with the next small draw.
    void four_conditions_near_threshold(const QString& game) {
        // Two draws of all ones leave 大 missed twice at every position, so one more small draw
        // brings the omission to 3, the threshold.
        std::vector<LotteryData> history;
        for (int i = 1; i <= 2; ++i) history.push_back(draw(game, i, "1,1,1,1,1"));
        monitor.world.store(history);
        for (const char* position : {"万位", "千位", "百位", "十位"})
            ASSERT_TRUE(run(monitor.service->add_condition(game, q(position), q("大小"), q("大"), 3)));
        monitor.settle();
    }
    void announce(const QString& game, const LotteryData& d) {
        monitor.running_since(d.open_time);
        run(hub_access(*monitor.world.lottery_hub).save_api_data(game, {d}));
        monitor.settle();
    }
    // The list is not cleared between draws, so n counts all balloons since the test began, and
    // the match is exact.
    bool tray_events(size_t n) {
        return test::spin_until([&] { return balloons.size() == n; });
    }
    // The balloons asked for, as (title, message).
    std::vector<std::pair<std::string, std::string>> balloons;
    // Context object of the connection below. Declared after the balloon list, it is destroyed
    // first, which cuts the connection before the list goes.
    QObject receiver;

    // Declared before the monitor, so the temporary folder exists when the monitor is built and
    // outlasts it.
    test::ScopedWorkdir wd;
    MonitorWorld monitor{/*with_store=*/true, /*subscribe_signals=*/true};
    std::unique_ptr<NotificationService> notification;
    ChannelRecorder channels;
    const QMetaObject::Connection tray_ = QObject::connect(
        &signalBus(), &SignalBus::show_system_notification, &receiver,
        [this](const QString& t, const QString& m) { balloons.emplace_back(t.toStdString(), m.toStdString()); });
};

TEST_F(AlertBalloonsTest, OneDrawsAlertsBecomeOneBalloonTitledWithTheGamesName) {
    run(monitor.service->initialize());
    four_conditions_near_threshold("TRON1");
    four_conditions_near_threshold("Ethereum1");

    announce("TRON1", draw("TRON1", 3, "2,2,2,2,2"));
    ASSERT_TRUE(tray_events(1));
    EXPECT_EQ(std::count(channels.events.begin(), channels.events.end(), "popup"), 4) << "the popup lists each";
    EXPECT_EQ(balloons.back().first, "遗漏提醒 - 波场分分彩");
    const QString text = QString::fromStdString(balloons.back().second);
    EXPECT_TRUE(text.startsWith("本期 4 条遗漏提醒：")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("遗漏3期……")) << "three named, the fourth counted: " << text.toStdString();
    EXPECT_EQ(text.count("大小=大 遗漏3期"), 3);

    // Each game's draw has its own balloon.
    announce("Ethereum1", draw("Ethereum1", 3, "2,2,2,2,2"));
    ASSERT_TRUE(tray_events(2));
    EXPECT_EQ(balloons.back().first, "遗漏提醒 - 以太坊分分彩");
    EXPECT_TRUE(QString::fromStdString(balloons.back().second).startsWith("本期 4 条遗漏提醒："));
    EXPECT_EQ(notification->count_notification_history(), 8) << "the history keeps every alert";
}

TEST_F(AlertBalloonsTest, AlertsOfOneTurnGoOutByDrawAndGameAndASingleKeepsItsMessage) {
    const auto alert = [](const char* game, const char* position, const char* period) {
        return OmissionAlertPayload{game, q(position), q("单双"), q("单"), 7, 5, 9, "1,2,3,4,5", "", period};
    };
    // Four alerts make three groups: TRON1 0010 with two, Ethereum1 0010 with one, TRON1 0011 with
    // one. Balloons follow the first alert of each group, so the later 千位 alert still joins the
    // first balloon.
    Q_EMIT signalBus().omission_alert(alert("TRON1", "万位", "202501050010"));
    Q_EMIT signalBus().omission_alert(alert("Ethereum1", "个位", "202501050010"));
    Q_EMIT signalBus().omission_alert(alert("TRON1", "千位", "202501050010"));
    Q_EMIT signalBus().omission_alert(alert("TRON1", "百位", "202501050011"));
    EXPECT_TRUE(balloons.empty()) << "gathered first";
    ASSERT_TRUE(tray_events(3));
    EXPECT_EQ(balloons[0].first, "遗漏提醒 - 波场分分彩");
    EXPECT_EQ(balloons[0].second, "本期 2 条遗漏提醒：万位单双=单 遗漏7期；千位单双=单 遗漏7期");
    EXPECT_EQ(balloons[1].first, "遗漏提醒 - 以太坊分分彩");
    EXPECT_EQ(balloons[1].second,
              notification->_format_message(alert("Ethereum1", "个位", "202501050010")).toStdString())
        << "one alert: its message";
    EXPECT_EQ(balloons[2].first, "遗漏提醒 - 波场分分彩") << "the next draw of the game has its own";
}

}  // namespace
