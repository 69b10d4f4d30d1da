// Settings, the switch, the message template and the alert road.

#include "src/core/game_name_mapper.h"
#include "tests/notification/notification_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace notify_test;

// Checks what the notification service does with an omission alert: whether it is recorded,
// whether it is announced, and with what text. Alerts mostly enter through the signal bus, and the
// results are read from recorded channel events, the history and the log. A switched-on service
// stores the history entry first, then sends sound and popup, and the tray balloon follows on a
// later turn, so tests wait for events before comparing them. The write gate holds or fails
// history writes to show that order. Tests that need other service options tear the fixture down
// and build the service again.
ConfigValue settings_map(std::initializer_list<std::pair<const char*, ConfigValue>> entries) {
    ConfigValue m = ConfigValue::map();
    for (const auto& [k, v] : entries) m.set(k, v);
    return m;
}

// Builds the value of the enabled_games setting: game code to on or off.
ConfigValue games(std::initializer_list<std::pair<const char*, bool>> switches) {
    ConfigValue m = ConfigValue::map();
    for (const auto& [code, on] : switches) m.set(code, on);
    return m;
}

class DispatchTest : public NotificationFixture {
protected:
    void SetUp() override { make(10s); }  // the history stays pending: the road is what is tested
    // An announced alert goes out once its history entry is stored.
    bool announced(std::size_t events) {
        // Waits for at least this many events, so a test that cares about the exact list compares
        // it afterwards.
        return test::spin_until([&] { return channels.events.size() >= events; });
    }
    // Texts as the history holds them. Entries show up here right after the emit, although the
    // fixture's long delay has not yet run out.
    std::vector<std::string> recorded_messages() const {
        std::vector<std::string> out;
        for (const auto& i : service->get_notification_history(100, 0, {}, false))
            out.push_back(i.message.toStdString());
        return out;
    }
    ChannelRecorder channels;
};

TEST_F(DispatchTest, FreshServiceHasTheFourDefaultSettingsAndIsOff) {
    const ConfigValue s = service->get_settings();
    ASSERT_EQ(s.size(), 4u);
    // The settings keep their order, so the first key can be checked by position.
    EXPECT_EQ(s.as_map()[0].first, ConfigValue("popup_enabled"));
    EXPECT_EQ(*s.find("popup_enabled"), ConfigValue(false));
    EXPECT_EQ(*s.find("sound_enabled"), ConfigValue(false));
    EXPECT_EQ(*s.find("notify_enabled"), ConfigValue(false));
    EXPECT_EQ(*s.find("message_template"), ConfigValue(NotificationService::DEFAULT_MESSAGE_TEMPLATE));
    EXPECT_FALSE(service->is_enabled());
}

TEST_F(DispatchTest, UpdateMergesGivenKeysAndKeepsUnknownOnes) {
    test::LogCapture logs;
    service->update_settings(settings_map({{"notify_enabled", true}, {"colour", "blue"}}));
    const ConfigValue s = service->get_settings();
    EXPECT_EQ(*s.find("notify_enabled"), ConfigValue(true));
    EXPECT_EQ(*s.find("colour"), ConfigValue("blue"));
    // A key that was not given keeps its default.
    EXPECT_EQ(*s.find("message_template"), ConfigValue(NotificationService::DEFAULT_MESSAGE_TEMPLATE));
    EXPECT_TRUE(logs.contains("通知设置已更新: ['notify_enabled', 'colour']", LogLevel::INFO));
    // Anything but a mapping is refused with an exception, not merged or ignored.
    EXPECT_THROW(service->update_settings(ConfigValue("not a mapping")), std::invalid_argument);
}

TEST_F(DispatchTest, SwitchedOffRecordsOnly) {
    test::LogCapture logs;
    Q_EMIT signalBus().omission_alert(alert());
    EXPECT_TRUE(channels.events.empty());
    // The default template fills in the game's code, not its display name, and joins type and
    // value as 大小=大.
    EXPECT_EQ(recorded_messages(),
              (std::vector<std::string>{"当前：Ethereum1，万位大小=大达到遗漏状态。当前遗漏12期。"}));
    EXPECT_FALSE(logs.contains("通知已发送: "));
}

TEST_F(DispatchTest, SwitchedOnAnnouncesSoundThenPopupAndTrayOnlyWhenAllowed) {
    service->set_enabled(true);
    test::LogCapture logs;
    Q_EMIT signalBus().omission_alert(alert());
    ASSERT_TRUE(announced(2));
    EXPECT_EQ(channels.events, (std::vector<std::string>{"sound", "popup"}))
        << "popup/sound switches false do not matter";
    // The popup title carries the game code, while the tray title checked further down carries the
    // mapped name.
    EXPECT_EQ(channels.titles, (std::vector<std::string>{"遗漏提醒 - Ethereum1"}));
    EXPECT_EQ(channels.payloads.at(0), alert()) << "the payload goes on as received";
    EXPECT_TRUE(logs.contains("通知已发送: 当前：Ethereum1", LogLevel::INFO));

    service->update_settings(settings_map({{"notify_enabled", true}}));
    channels.events.clear();
    Q_EMIT signalBus().omission_alert(alert("TRON1"));
    // The balloon gathers the draw's alerts: it follows at the next turn, titled with the game's name.
    ASSERT_TRUE(test::spin_until([&] { return channels.events.size() == 3; }));
    EXPECT_EQ(channels.events, (std::vector<std::string>{"sound", "popup", "tray"}));
    EXPECT_EQ(channels.titles.back(), "遗漏提醒 - " + game_name_mapper().get_name("TRON1").toStdString());
    // One entry for each of the two alerts: the extra tray channel adds none.
    EXPECT_EQ(service->count_notification_history(), 2);

    service->set_enabled(false);
    channels.events.clear();
    Q_EMIT signalBus().omission_alert(alert());
    EXPECT_TRUE(channels.events.empty());
    // The third alert is recorded although the service is off again.
    EXPECT_EQ(service->count_notification_history(), 3);
}

// What the user is shown is in the history first: the sound and the popup
// wait while the entry is being written and go out once it is stored, so a
// kill at any moment leaves no shown alert out of the history.
TEST_F(DispatchTest, AnAnnouncedAlertIsStoredBeforeItsSoundAndPopup) {
    service->set_enabled(true);
    // The number of stored rows at the moment each popup is asked for, which shows the order of
    // storing and showing.
    std::vector<std::int64_t> stored_at_popup;
    QObject receiver;
    QObject::connect(&signalBus(), &SignalBus::show_omission_popup, &receiver,
                     [&] { stored_at_popup.push_back(rows()); });
    // Holds the write open, so that the state between queuing the entries and storing them can be
    // looked at.
    gate.hold();
    Q_EMIT signalBus().omission_alert(alert("Ethereum1", 12));
    Q_EMIT signalBus().omission_alert(alert("Ethereum1", 13));
    ASSERT_TRUE(test::spin_until([&] { return gate.entered() == 1; })) << "written at the end of the turn";
    EXPECT_EQ(gate.sizes(), (std::vector<std::size_t>{2})) << "the burst in one batch";
    EXPECT_TRUE(channels.events.empty()) << "nothing shown while the entries are being written";
    gate.release();
    ASSERT_TRUE(announced(4));
    // The alerts go out one after the other, each with its own sound and popup, not both sounds
    // first.
    EXPECT_EQ(channels.events, (std::vector<std::string>{"sound", "popup", "sound", "popup"}));
    // Both popups see 2 rows, because the whole batch is stored before the first of its alerts
    // goes out.
    EXPECT_EQ(stored_at_popup, (std::vector<std::int64_t>{2, 2}));
}

// A history that refuses the entry, or takes longer than the flush wait,
// does not keep the alert from the user.
TEST_F(DispatchTest, AnAlertGoesOutThoughItsHistoryEntryIsRefusedOrSlow) {
    service->set_enabled(true);
    // Only the next write fails. The alert must still go out, and its entry must stay queued
    // rather than be dropped.
    gate.fail_next(1);
    Q_EMIT signalBus().omission_alert(alert());
    ASSERT_TRUE(announced(2)) << "refused";
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(service->pending_count(), 1u) << "the entry waits to be written";

    // The flush wait is an option given at construction, so the first service has to go before one
    // with a short wait can be made.
    TearDown();
    auto o = options(10s);
    o.timings.flush_wait = 100ms;
    make(std::move(o));
    service->set_enabled(true);
    // The recorder outlives the first service and still holds its events.
    channels.events.clear();
    test::LogCapture logs;
    const std::int64_t before = rows();  // the refused entry, written as the first service went
    gate.hold();
    Q_EMIT signalBus().omission_alert(alert());
    // The gate is still held here, so only the 100 ms limit can have let the alert out.
    ASSERT_TRUE(announced(2)) << "slow";
    EXPECT_TRUE(logs.contains("通知历史未能在 100 毫秒内写入，先发出 1 条提醒", LogLevel::WARNING));
    gate.release();
    ASSERT_TRUE(wait_rows(before + 1));
    // The late write completes after the alert was sent, and its completion must not announce the
    // alert a second time.
    EXPECT_EQ(channels.events.size(), 2u) << "sent once";
}

TEST_F(DispatchTest, AlertWithoutGameCodeHasABareTitle) {
    service->set_enabled(true);
    Q_EMIT signalBus().omission_alert(alert(""));
    ASSERT_TRUE(announced(2));
    EXPECT_EQ(channels.titles, (std::vector<std::string>{"遗漏提醒 - "}));
}

TEST_F(DispatchTest, MessageTemplatePlaceholders) {
    struct Case {
        const char* tmpl;
        OmissionAlertPayload payload;
        const char* expected;
    };
    // Omission 7, threshold 5, maximum 9: three different numbers, so a swapped placeholder would
    // show.
    const OmissionAlertPayload full{"TRON1", "后三", "组选", "组六", 7, 5, 9, "1,2,3,4,5", ""};
    OmissionAlertPayload bare;
    // Both maximum placeholders give 9, and a repeated placeholder is filled each time. A default
    // payload gives empty texts and 0, leaving only the equals sign of the form. An unknown
    // placeholder stays as written, a missing period or time leaves its surrounding spaces, and an
    // empty template gives an empty message instead of the default one.
    const std::vector<Case> cases = {
        {"{彩种}|{开奖号码}|{位置}|{形态}|{当前遗漏}|{历史最大遗漏}|{最大遗漏}|{阈值}", full,
         "TRON1|1,2,3,4,5|后三|组选=组六|7|9|9|5"},
        {"{彩种}{彩种}", full, "TRON1TRON1"},
        {"{形态}/{最大遗漏}/{开奖号码}", bare, "=/0/"},
        {"{未知}{位置}", full, "{未知}后三"},
        {"{开奖号} {期号} {开奖时间}", full, "1,2,3,4,5  "},
        {"", full, ""},
    };
    for (const auto& c : cases) {
        service->update_settings(settings_map({{"message_template", c.tmpl}}));
        // Formatting is called directly, so no alert is raised and neither history nor channels
        // take part.
        EXPECT_EQ(service->_format_message(c.payload).toStdString(), c.expected) << c.tmpl;
    }
}

// The alert carries its own draw: period, numbers and time come from the
// payload, whatever the service saw announced (the same numbers drawn twice
// in a row are two draws).
TEST_F(DispatchTest, TheDrawPlaceholdersComeFromThePayloadsOwnDraw) {
    service->update_settings(settings_map({{"message_template", "{期号}|{开奖号}|{开奖时间}"}}));
    // Announces two draws with the same numbers. A lookup by numbers could not tell them apart, so
    // an alert for 20240501001 might get the period and time of 20240501002.
    Q_EMIT signalBus().lottery_data_updated("TRON1",
                                            {{"TRON1", "20240501002", "1,2,3,4,5", "2024-05-01 10:01:00", {}, {}},
                                             {"TRON1", "20240501001", "1,2,3,4,5", "2024-05-01 10:00:00", {}, {}}});
    struct Case {
        const char* period;
        const char* open_time;
        const char* expected;
    };
    // Spaces around the period are trimmed. A period that was not announced is still printed, and
    // an empty period or time stays empty even though announced draws have matching numbers.
    const Case cases[] = {
        {"20240501001", "2024-05-01 10:00:00", "20240501001|1,2,3,4,5|2024-05-01 10:00:00"},
        {" 20240501002 ", "2024-05-01 10:01:00", "20240501002|1,2,3,4,5|2024-05-01 10:01:00"},
        {"20240501003", "", "20240501003|1,2,3,4,5|"},
        {"", "", "|1,2,3,4,5|"},
    };
    for (const Case& c : cases) {
        OmissionAlertPayload payload = alert("TRON1", 3, "1,2,3,4,5");
        payload.period = c.period;
        payload.open_time = c.open_time;
        EXPECT_EQ(service->_format_message(payload).toStdString(), c.expected) << c.period;
    }
}

TEST_F(DispatchTest, EmptyTemplateStillRecordsAndAnnounces) {
    service->set_enabled(true);
    service->update_settings(settings_map({{"message_template", ""}}));
    Q_EMIT signalBus().omission_alert(alert());
    // An empty text is a valid message: it is stored as it is and does not stop the announcement.
    EXPECT_EQ(recorded_messages(), (std::vector<std::string>{""}));
    ASSERT_TRUE(announced(2));
    EXPECT_EQ(channels.events, (std::vector<std::string>{"sound", "popup"}));
}

TEST_F(DispatchTest, TemplateThatIsNotTextFailsTheAlertWithOneErrorLine) {
    service->set_enabled(true);
    // The update accepts the number; the failure comes only when an alert is formatted.
    service->update_settings(settings_map({{"message_template", 42}}));
    test::LogCapture logs;
    Q_EMIT signalBus().omission_alert(alert());
    EXPECT_EQ(logs.count("处理遗漏提醒事件失败: ", LogLevel::ERROR), 1);
    EXPECT_TRUE(channels.events.empty());
    // The failing alert leaves no history entry and reaches no channel, and the error is logged
    // rather than thrown at the emitter.
    EXPECT_EQ(service->count_notification_history(), 0);
}

TEST_F(DispatchTest, GamesSwitchedOffInTheDrawerGetNoAlertAtAll) {
    service->set_enabled(true);
    struct Case {
        ConfigValue enabled_games;
        QString game;
        bool announced;
    };
    // An empty map, or one with every switch on, lets all games through, even unlisted ones. Once
    // one switch is off, the map works as a list of allowed games: a game must be listed and on,
    // so Binance1 and the empty code are refused.
    const std::vector<Case> cases = {
        {ConfigValue::map(), "Ethereum1", true},
        {games({{"Ethereum1", true}, {"TRON1", true}}), "Binance1", true},  // every switch on: no restriction
        {games({{"Ethereum1", true}, {"TRON1", false}}), "Ethereum1", true},
        {games({{"Ethereum1", true}, {"TRON1", false}}), "TRON1", false},
        {games({{"Ethereum1", true}, {"TRON1", false}}), "Binance1", false},  // not listed while one is off
        {games({{"Ethereum1", true}, {"TRON1", false}}), "", false},
        {games({{"Ethereum1", false}, {"TRON1", false}}), "Ethereum1", false},
    };
    for (const auto& c : cases) {
        service->update_settings(settings_map({{"enabled_games", c.enabled_games}}));
        channels.events.clear();
        // The history grows from case to case, so each case is judged by the difference: 1 for an
        // announced alert, 0 for a refused one.
        const std::int64_t before = service->count_notification_history();
        Q_EMIT signalBus().omission_alert(alert(c.game));
        if (c.announced) {
            EXPECT_TRUE(announced(1)) << c.game.toStdString();
        }
        EXPECT_EQ(!channels.events.empty(), c.announced) << c.game.toStdString();
        EXPECT_EQ(service->count_notification_history() - before, c.announced ? 1 : 0) << "nothing in the log either";
    }
}

TEST_F(DispatchTest, FailingSettingsStoreFallsBackToMemory) {
    // Fails on reading and on writing, each with its own text, so the log shows which side failed.
    struct BrokenStore : NotificationSettingsStore {
        ConfigValue get(const std::string&, const ConfigValue&) override { throw std::runtime_error("store gone"); }
        void set(const std::string&, const ConfigValue&) override { throw std::runtime_error("read-only"); }
    };
    TearDown();
    auto o = options(10s);
    o.settings_manager = std::make_shared<BrokenStore>();
    make(std::move(o));
    test::LogCapture logs;
    // The failed save is logged and does not reach the caller, and the new value stays in memory.
    service->update_settings(settings_map({{"message_template", "T:{彩种}"}}));
    EXPECT_TRUE(logs.contains("持久化通知设置失败: read-only", LogLevel::ERROR));
    // Reading fails as well, so this value can only come from memory, and formatting below uses it
    // too.
    EXPECT_EQ(*service->get_settings().find("message_template"), ConfigValue("T:{彩种}"));
    EXPECT_TRUE(logs.contains("获取通知设置失败: store gone", LogLevel::ERROR));
    EXPECT_EQ(service->_format_message(alert()).toStdString(), "T:Ethereum1");
}

TEST_F(DispatchTest, WithoutTheBusConnectionNothingArrives) {
    TearDown();
    auto o = options(10s);
    o.connect_signal = false;
    make(std::move(o));
    Q_EMIT signalBus().omission_alert(alert());
    EXPECT_EQ(service->count_notification_history(), 0);
    // The handler works without the connection: called directly, it records the alert that the bus
    // did not deliver.
    service->_on_omission_alert(alert());
    EXPECT_EQ(service->count_notification_history(), 1);
    test::run(service->shutdown());
}

}  // namespace
