/*
 * Checks a publish/subscribe bus that calls its handlers synchronously and in order of
 * subscription, and the event records sent through it. Handlers append to a shared list of names,
 * so one comparison after publish shows who ran, how often and in what order. Handlers are keyed
 * by the record's exact runtime type, and several tests pin what happens when a handler throws or
 * changes the subscriptions while a publish is still walking them. The last tests and the static
 * assertions cover how records are built, defaulted and timestamped.
 */
#include "src/core/event_bus/event_bus.h"
#include "src/core/utils/clock.h"
#include "src/infrastructure/async_core/task.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// A subscriber whose member handlers record what they were called with.
struct Recorder {
    std::string name;
    // Not owned: the list must outlive the recorder. A test may point it at its own list to keep
    // these calls apart.
    std::vector<std::string>* calls;

    void on_event(const Event&) { calls->push_back(name); }
    // Takes the derived record, so the handler has to check the type of the Event it is given.
    // Adding the game code shows that the record's data arrived.
    void on_lottery(const LotteryDataUpdatedEvent& e) { calls->push_back(name + ":" + e.game_code.toStdString()); }
};

LotteryDataUpdatedEvent lottery_event(const QString& game = "TRON1") { return LotteryDataUpdatedEvent(game, {}); }

class EventBusTest : public ::testing::Test {
protected:
    test::LogCapture log;
    EventBus bus;
    std::vector<std::string> calls;

    // Each call wraps a new lambda and so gives a handler unequal to earlier ones, even for the
    // same name; keep the result if it has to be unsubscribed later.
    EventBus::Handler recording(std::string name) {
        return EventBus::Handler([this, name](const Event&) { calls.push_back(name); });
    }
};

const std::type_index kLottery = typeid(LotteryDataUpdatedEvent);
const std::type_index kSyncDone = typeid(SyncCompletedEvent);
const std::type_index kSyncFailed = typeid(SyncFailedEvent);

}  // namespace

TEST_F(EventBusTest, PublishWithoutHandlersLogsZeroSubscribers) {
    bus.publish(lottery_event());
    EXPECT_TRUE(log.contains("发布事件: LotteryDataUpdatedEvent, 订阅者数量: 0", LogLevel::DEBUG));
    EXPECT_EQ(bus.get_subscriber_count(kLottery), 0);
}

TEST_F(EventBusTest, DuplicateHandlerIsCalledTwiceAndRemovedOnceAtATime) {
    Recorder r{"r", &calls};
    bus.subscribe(kLottery, EventBus::Handler(&r, &Recorder::on_lottery));
    // Binding the same method of the same object again gives an equal handler.
    bus.subscribe(kLottery, EventBus::Handler(&r, &Recorder::on_lottery));
    EXPECT_TRUE(log.contains("订阅事件: LotteryDataUpdatedEvent", LogLevel::DEBUG));

    bus.publish(lottery_event("TRON1"));
    EXPECT_EQ(calls, (std::vector<std::string>{"r:TRON1", "r:TRON1"}));

    // A handler built afresh matches by object and method, and removes one of the two equal
    // entries.
    bus.unsubscribe(kLottery, EventBus::Handler(&r, &Recorder::on_lottery));
    EXPECT_TRUE(log.contains("取消订阅事件: LotteryDataUpdatedEvent", LogLevel::DEBUG));
    EXPECT_EQ(bus.get_subscriber_count(kLottery), 1);
    calls.clear();
    bus.publish(lottery_event("TRON1"));
    EXPECT_EQ(calls, (std::vector<std::string>{"r:TRON1"}));
}

TEST_F(EventBusTest, HandlerIdentity) {
    Recorder a{"a", &calls};
    Recorder b{"b", &calls};
    auto fn = [](const Event&) {};
    EventBus::Handler lambda(fn);

    EXPECT_EQ(EventBus::Handler(&a, &Recorder::on_event), EventBus::Handler(&a, &Recorder::on_event));
    EXPECT_FALSE(EventBus::Handler(&a, &Recorder::on_event) == EventBus::Handler(&b, &Recorder::on_event));
    EXPECT_FALSE(EventBus::Handler(&a, &Recorder::on_event) == EventBus::Handler(&a, &Recorder::on_lottery));
    EXPECT_EQ(lambda, EventBus::Handler(lambda)) << "a copy is the same handler";
    // Wrapping fn again gives a new identity, because callables cannot be compared in general; a
    // handler made from one equals its own copies.
    EXPECT_FALSE(lambda == EventBus::Handler(fn)) << "a separately made callable handler is another one";
}

TEST_F(EventBusTest, UnsubscribeOfUnknownHandlerOrTypeChangesNothing) {
    Recorder r{"r", &calls};
    bus.subscribe(kLottery, EventBus::Handler(&r, &Recorder::on_event));
    log.clear();

    bus.unsubscribe(kLottery, recording("never subscribed"));
    // The handler is known, but under another type; lookup is per type, so nothing is removed.
    bus.unsubscribe(kSyncFailed, EventBus::Handler(&r, &Recorder::on_event));

    EXPECT_FALSE(log.contains("取消订阅事件"));
    EXPECT_EQ(bus.get_subscriber_count(kLottery), 1);
    EXPECT_EQ(bus.get_subscriber_count(kSyncFailed), 0);
    EXPECT_EQ(bus.get_subscriber_count(), 1);
}

TEST_F(EventBusTest, DispatchIsByExactRecordType) {
    // Subscribing to the base type is no catch-all: it receives only records that are exactly
    // Event.
    bus.subscribe(typeid(Event), recording("base"));
    bus.subscribe(kLottery, recording("lottery"));

    bus.publish(lottery_event());
    EXPECT_EQ(calls, (std::vector<std::string>{"lottery"}));

    calls.clear();
    bus.publish(Event());
    EXPECT_EQ(calls, (std::vector<std::string>{"base"}));

    calls.clear();
    // Binding to a const reference keeps the temporary alive until the end of the test.
    const Event& as_base = SyncFailedEvent("TRON1", "超时");
    bus.publish(as_base);  // published through a base reference: still its own type
    EXPECT_TRUE(calls.empty());
}

TEST_F(EventBusTest, FailingHandlerIsLoggedAndTheOthersStillRun) {
    bus.subscribe(kSyncFailed, recording("first"));
    // The braces must reach the log untouched, so the error text may not be treated as a format
    // string.
    bus.subscribe(kSyncFailed, EventBus::Handler([](const Event&) { throw std::runtime_error("boom {x}"); }));
    bus.subscribe(kSyncFailed, recording("third"));

    EXPECT_NO_THROW(bus.publish(SyncFailedEvent("TRON1", "超时")));

    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
    const auto errors = log.records();
    int error_lines = 0;
    for (const auto& r : errors) {
        if (r.level != LogLevel::ERROR) continue;
        ++error_lines;
        EXPECT_EQ(r.message, "事件处理失败: SyncFailedEvent, 错误: boom {x}");
        EXPECT_NE(r.trace.find("boom"), std::string::npos) << "the error's trace is attached";
    }
    EXPECT_EQ(error_lines, 1);
}

TEST_F(EventBusTest, HandlerForAnotherRecordTypeFailsCleanly) {
    // Separate from calls, so a handler wrongly entered would show up on its own.
    std::vector<std::string> seen;
    Recorder r{"r", &seen};
    // Subscribed to the wrong type: the call must fail as an error, not read a foreign record.
    bus.subscribe(kSyncDone, EventBus::Handler(&r, &Recorder::on_lottery));
    bus.subscribe(kSyncDone, recording("next"));

    bus.publish(SyncCompletedEvent("TRON1", 3));

    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(calls, (std::vector<std::string>{"next"}));
    EXPECT_TRUE(log.contains("事件处理失败: SyncCompletedEvent, 错误: ", LogLevel::ERROR));
}

TEST_F(EventBusTest, CancellationPassesThroughAndStopsTheWalk) {
    bus.subscribe(kLottery, recording("first"));
    // Unlike an ordinary exception, cancellation is not logged and swallowed: it leaves publish at
    // once, and the handlers behind it do not run.
    bus.subscribe(kLottery, EventBus::Handler([](const Event&) { throw async_core::TaskCancelled{}; }));
    bus.subscribe(kLottery, recording("third"));

    EXPECT_THROW(bus.publish(lottery_event()), async_core::TaskCancelled);

    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
    EXPECT_FALSE(log.contains("事件处理失败"));
}

TEST_F(EventBusTest, HandlerSubscribedDuringPublishIsCalledInTheSamePublish) {
    const auto late = recording("late");
    bus.subscribe(kLottery, EventBus::Handler([&](const Event&) {
                      calls.push_back("adder");
                      // The count is 1 only while the adder is alone, so late is added once. It
                      // runs in this same publish because the walk sees the list grow.
                      if (bus.get_subscriber_count(kLottery) == 1) bus.subscribe(kLottery, late);
                  }));

    bus.publish(lottery_event());
    EXPECT_EQ(calls, (std::vector<std::string>{"adder", "late"}));
}

TEST_F(EventBusTest, RemovalDuringPublishSkipsTheNextHandler) {
    // The lambda needs the handler that wraps it, which does not exist yet; capturing an empty
    // optional by reference lets it be filled in before the first publish.
    std::optional<EventBus::Handler> self;
    self = EventBus::Handler([&](const Event&) {
        calls.push_back("remover");
        bus.unsubscribe(kLottery, *self);
    });
    bus.subscribe(kLottery, recording("first"));
    bus.subscribe(kLottery, *self);
    bus.subscribe(kLottery, recording("skipped"));
    bus.subscribe(kLottery, recording("last"));

    bus.publish(lottery_event());
    // The walk goes by position. Removing the handler at index 1 moves "skipped" from 2 to 1, and
    // the walk goes on at 2, which is now "last".
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "remover", "last"}));

    calls.clear();
    bus.publish(lottery_event());
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "skipped", "last"}));
}

TEST_F(EventBusTest, ClearDuringPublishLetsTheWalkFinishItsList) {
    bus.subscribe(kLottery, EventBus::Handler([&](const Event&) {
                      calls.push_back("clearer");
                      // Unlike unsubscribe, which edits the list being walked, clear leaves that
                      // list to the running publish, so "after" is still called although the bus
                      // ends up empty.
                      bus.clear();
                  }));
    bus.subscribe(kLottery, recording("after"));

    bus.publish(lottery_event());
    EXPECT_EQ(calls, (std::vector<std::string>{"clearer", "after"}));
    EXPECT_EQ(bus.get_subscriber_count(), 0);
}

TEST_F(EventBusTest, ClearCountsEveryEntryAndEmptiesAllTypes) {
    bus.subscribe(kLottery, recording("a"));
    bus.subscribe(kLottery, recording("b"));
    bus.subscribe(kSyncDone, recording("c"));

    bus.clear();

    EXPECT_TRUE(log.contains("清空所有订阅，共3个", LogLevel::INFO));
    EXPECT_EQ(bus.get_subscriber_count(), 0);
    EXPECT_EQ(bus.get_subscriber_count(kLottery), 0);
    EXPECT_EQ(bus.get_subscriber_count(kSyncDone), 0);
}

TEST_F(EventBusTest, SubscriberCounts) {
    const auto a = recording("a");
    bus.subscribe(kSyncDone, a);
    // The same handler under two types counts as two entries, so the total is 1 + 2 = 3.
    bus.subscribe(kSyncFailed, a);
    bus.subscribe(kSyncFailed, recording("b"));

    EXPECT_EQ(bus.get_subscriber_count(), 3);
    EXPECT_EQ(bus.get_subscriber_count(kSyncFailed), 2);
    EXPECT_EQ(bus.get_subscriber_count(typeid(OmissionAlertEvent)), 0);
}

// --- records ---

static_assert(std::is_default_constructible_v<Event>);
// These fail the build, not a test, if an argument that must be given gains a default.
static_assert(!std::is_default_constructible_v<LotteryDataUpdatedEvent>);
static_assert(!std::is_constructible_v<LotteryDataUpdatedEvent, QString>);
static_assert(!std::is_constructible_v<PatternDataUpdatedEvent, QString, QString>);
static_assert(!std::is_constructible_v<OmissionAlertEvent, QString, QString, QString, QString, int>);
static_assert(!std::is_constructible_v<SyncCompletedEvent, QString>);
static_assert(!std::is_constructible_v<SyncFailedEvent, QString>);

TEST(EventRecords, LotteryCountIsCompletedOnlyWhenZero) {
    const QList<LotteryData> three{{"TRON1", "20240101001", "1,2,3,4,5", "2024-01-01 00:01:00", {}, {}},
                                   {"TRON1", "20240101002", "0,2,3,4,5", "2024-01-01 00:02:00", {}, {}},
                                   {"TRON1", "20240101003", "9,2,3,4,5", "2024-01-01 00:03:00", {}, {}}};
    struct Case {
        QList<LotteryData> data;
        int count;
        int expected;
    };
    // A zero is replaced by the number of rows; any other count is kept even when it disagrees, as
    // with 3 rows and 5. A true zero therefore cannot be stated for a list with rows.
    const Case cases[] = {{three, 0, 3}, {{}, 0, 0}, {three, 5, 5}, {{}, 2, 2}};
    for (const auto& c : cases) {
        const LotteryDataUpdatedEvent e("TRON1", c.data, c.count);
        EXPECT_EQ(e.count, c.expected) << "rows " << c.data.size() << ", count " << c.count;
        EXPECT_EQ(e.data, c.data);
    }
    EXPECT_EQ(LotteryDataUpdatedEvent("TRON1", three).count, 3);
}

TEST(EventRecords, EachRecordIsStampedWhenMade) {
    // The 250 ms show that stamps keep fractions of a second: the second record lands on
    // 12:00:01.750.
    const QDateTime start(QDate(2024, 5, 1), QTime(12, 0, 0, 250));
    app_clock::FakeClock clock(start);
    const SyncCompletedEvent first("TRON1", 1);
    clock.advance_ms(1500);
    const SyncFailedEvent second("TRON1", "超时");
    EXPECT_EQ(first.timestamp, start);
    EXPECT_EQ(second.timestamp, start.addMSecs(1500));

    const QDateTime given(QDate(2023, 1, 2), QTime(3, 4, 5));
    // A timestamp passed in wins over the clock.
    EXPECT_EQ(OmissionAlertEvent("TRON1", "万位", "大小", "大", 8, 6, given).timestamp, given);
}

TEST(EventRecords, DefaultsAndFields) {
    const SyncCompletedEvent done("Binance1", 7);
    EXPECT_TRUE(done.success);
    EXPECT_EQ(done.count, 7);
    EXPECT_FALSE(SyncCompletedEvent("Binance1", 0, false).success);

    const OmissionAlertEvent alert("TRON1", "万位", "大小", "大", 8, 6);
    EXPECT_EQ(alert.position, "万位");
    EXPECT_EQ(alert.pattern_value, "大");
    EXPECT_EQ(alert.omission, 8);
    EXPECT_EQ(alert.threshold, 6);

    PositionPatternStats stats;
    stats["大小"]["大"].omission = 4;
    const PatternDataUpdatedEvent patterns("TRON1", "万位", stats);
    // Both keys are known to exist here; a missing one would make find return end, which must not
    // be dereferenced.
    EXPECT_EQ(patterns.patterns.find("大小")->find("大")->omission, 4);
}
