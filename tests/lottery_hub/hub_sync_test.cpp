/*
 * Runs the hub's synchronisation against a scripted server and checks what is returned, stored,
 * signalled and logged. `sync_game` requests draws and saves them, while `save_api_data` enters at
 * the saving step with draws already in hand; an announced save signals "updated" and then
 * "completed". The fixture's `events` list holds server requests and hub signals in one sequence,
 * so comparing it checks their order as well as their content. Tests steer the outcome beforehand
 * through `scripted` answers, `slow` games and `refuse_writes`, and clear `events` or `log`
 * between steps, since both keep growing.
 */
#include "tests/lottery_hub/hub_fixture.h"

#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/infrastructure/async_core/task.h"

namespace {

using namespace hub_test;
using Events = std::vector<std::string>;
using test::run;

class HubSyncTest : public HubTest {
protected:
    // The hub's signals, without the server's requests.
    Events signals_only() const {
        // Keeps the order of the signals. The test of unusable answers compares through this, so
        // it does not depend on how many requests a failed answer leads to.
        Events out;
        for (const auto& e : events)
            if (e.rfind("request:", 0) != 0) out.push_back(e);
        return out;
    }
};

TEST_F(HubSyncTest, SyncStoresTenDrawsAndAnnouncesThemAsReceived) {
    EXPECT_TRUE(log.contains("开奖数据中心初始化", LogLevel::INFO));
    EXPECT_EQ(run(hub->sync_game("TRON1")), 10);

    const fake_http::Request& request = server.requests().back();
    EXPECT_EQ(request.query_value("limit"), "10");
    EXPECT_EQ(request.query_value("key"), kKey);
    EXPECT_FALSE(request.has_query("date"));

    // The request comes first, and "updated" comes before "completed", both with the number of
    // draws.
    EXPECT_EQ(events, (Events{"request:TRON1", "updated:TRON1:10", "completed:TRON1:10"}));
    EXPECT_EQ(announced["TRON1"], api_draws("TRON1", 10)) << "the draws as received, newest first, in Beijing time";
    EXPECT_EQ(stored("TRON1"), 10);
    EXPECT_TRUE(log.contains("开始同步开奖数据: TRON1, 数量: 10", LogLevel::INFO));
    EXPECT_TRUE(log.contains("同步完成: TRON1, 成功: 10条", LogLevel::INFO));
}

TEST_F(HubSyncTest, ResyncCountsEveryDrawWrittenIncludingStoredOnes) {
    run(hub->sync_game("TRON1", 3, false));
    EXPECT_TRUE(events == Events{"request:TRON1"}) << "no announcement when asked for none";
    events.clear();
    // Three of these five draws are already stored. The result is 5, not the 2 new ones, while the
    // table ends with 5 rows and not 8, because a stored draw is written over and not added twice.
    EXPECT_EQ(run(hub->sync_game("TRON1", 5)), 5);
    EXPECT_EQ(events, (Events{"request:TRON1", "updated:TRON1:5", "completed:TRON1:5"}));
    EXPECT_EQ(stored("TRON1"), 5);
}

TEST_F(HubSyncTest, AnAnswerWithoutDrawsIsReportedAsNoData) {
    const std::pair<const char*, fake_http::Response> answers[] = {
        {"empty data", fake_http::Response::json(QJsonObject{{"info", "success"}, {"data", QJsonArray{}}})},
        {"error info", fake_http::Response::json(QJsonObject{{"info", "限流"}})},
        {"server error", fake_http::Response::text("boom", "text/plain", 500)},
        {"hang-up", fake_http::Response::hangup()},
    };
    for (const auto& [name, response] : answers) {
        // Each answer is tried with and without announcements, eight rounds in all. Every round
        // sets the answer and the cache entry afresh and empties both records, so nothing from the
        // round before can satisfy a check.
        for (bool announce : {true, false}) {
            scripted["TRON1"] = response;
            // Placed by hand so that there is something to lose: a sync that brought no draws must
            // leave the list readers are being served.
            put_cached(LotteryDataHubTestAccess::latest_cache_key("TRON1", 10, 0));
            events.clear();
            log.clear();
            EXPECT_EQ(run(hub->sync_game("TRON1", 10, announce)), 0) << name;
            EXPECT_TRUE(log.contains("API返回空数据: TRON1", LogLevel::WARNING)) << name;
            EXPECT_EQ(signals_only(), announce ? Events{"failed:TRON1:API返回空数据"} : Events{}) << name;
            EXPECT_TRUE(has_cached(LotteryDataHubTestAccess::latest_cache_key("TRON1", 10, 0)))
                << "cache untouched: " << name;
        }
    }
    EXPECT_EQ(stored("TRON1"), 0);
}

// A save that failed is a failure: nothing was stored, so nothing is announced
// as if it had been (later stages would count draws that are not there).
TEST_F(HubSyncTest, AFailedSaveIsReportedAsAFailureAndNotAnnounced) {
    refuse_writes();
    EXPECT_EQ(run(hub->sync_game("TRON1", 5)), 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "request:TRON1");
    // Only the start of the event and the database's own words are fixed; the text between them is
    // left open.
    EXPECT_EQ(events[1].rfind("failed:TRON1:", 0), 0u);
    EXPECT_NE(events[1].find("disk refused the draw"), std::string::npos);
    EXPECT_TRUE(log.contains("批量保存开奖数据失败: ", LogLevel::ERROR));
    EXPECT_TRUE(log.contains("同步失败: TRON1, 错误: ", LogLevel::ERROR));
    EXPECT_FALSE(log.contains("同步完成"));
    EXPECT_EQ(stored("TRON1"), 0);

    events.clear();
    EXPECT_EQ(run(hub->sync_game("TRON1", 5, false)), 0);
    EXPECT_EQ(events, (Events{"request:TRON1"})) << "no sync_failed when announcements are off";
}

TEST_F(HubSyncTest, AFailedSaveOfFetchedDrawsReachesTheCallerAndFreesTheLock) {
    refuse_writes();
    // Unlike `sync_game`, which turns a failed save into a result of 0 and a signal,
    // `save_api_data` lets the error through to its caller.
    EXPECT_NE(
        test::error_of(hub_access(*hub).save_api_data("TRON1", api_draws("TRON1", 5))).find("disk refused the draw"),
        std::string::npos);
    EXPECT_TRUE(events.empty());
    allow_writes();
    // The same game is saved again on purpose: if the failed save had kept the game's lock, this
    // call would wait for it and never return 5.
    EXPECT_EQ(run(hub_access(*hub).save_api_data("TRON1", api_draws("TRON1", 5))), 5);
    EXPECT_EQ(events, (Events{"updated:TRON1:5", "completed:TRON1:5"}));
}

// Saving drops every cached list of the game (any limit, any offset), so no
// reader is served the draws as they were before the save.
TEST_F(HubSyncTest, SavingDropsEveryCachedListOfTheGameOnly) {
    const QStringList tron_keys{LotteryDataHubTestAccess::latest_cache_key("TRON1", 1, 0),
                                LotteryDataHubTestAccess::latest_cache_key("TRON1", 10, 0),
                                LotteryDataHubTestAccess::latest_cache_key("TRON1", 10, 20)};
    // "TRON10" begins with "TRON1", so clearing by the bare game code as a prefix would wrongly
    // take its list too. The match has to end where the code ends.
    const QStringList other_keys{LotteryDataHubTestAccess::latest_cache_key("TRON10", 1, 0),
                                 LotteryDataHubTestAccess::latest_cache_key("Binance1", 10, 0)};
    for (const QString& key : tron_keys + other_keys) put_cached(key);

    EXPECT_EQ(run(hub_access(*hub).save_api_data("TRON1", api_draws("TRON1", 4), false)), 4);
    EXPECT_TRUE(events.empty()) << "no signal without announcements";
    EXPECT_EQ(stored("TRON1"), 4);
    for (const QString& key : tron_keys) EXPECT_FALSE(has_cached(key)) << key.toStdString();
    for (const QString& key : other_keys) EXPECT_TRUE(has_cached(key)) << key.toStdString();
    EXPECT_TRUE(log.contains("清除缓存: TRON1", LogLevel::DEBUG));
}

// The syncs and saves of one game queue in arrival order; a slow game holds no other back.
TEST_F(HubSyncTest, SyncsAndSavesOfAGameQueueInArrivalOrderOtherGamesDoNotWait) {
    slow << "TRON1";
    // Each a task of its own, as the scheduler's jobs and the pages' requests are.
    std::vector<int> saved(4, -1);
    // Each job writes its count into its own slot, so the results can be checked by job whatever
    // order they end in. `saved` is held by reference and must outlive the tasks, which waiting
    // for all of them below ensures.
    const auto job = [this, &saved](size_t i, std::function<async_core::Task<int>()> work) {
        return async_core::create_task(
            [&saved, i, work = std::move(work)]() -> async_core::Task<> { saved[i] = co_await work(); });
    };
    std::vector<async_core::TaskHandle> jobs{
        job(0, [this] { return hub->sync_game("TRON1", 3); }),
        job(1, [this] { return hub_access(*hub).save_api_data("TRON1", api_draws("TRON1", 4)); }),
        job(2, [this] { return hub->sync_game("Binance1", 2); }),
        job(3, [this] { return hub_access(*hub).save_api_data("Ethereum1", api_draws("Ethereum1", 1)); })};
    run(async_core::when_all_settled(jobs));
    EXPECT_EQ(saved, (std::vector<int>{3, 4, 2, 1}));
    // Gives an event's position, or `events.size()` if it is absent. An absent event therefore
    // fails on the left of the comparisons below but would pass on the right.
    const auto at = [this](const std::string& e) {
        return std::find(events.begin(), events.end(), e) - events.begin();
    };
    EXPECT_LT(at("completed:Binance1:2"), at("updated:TRON1:3")) << "not behind the slow game";
    EXPECT_LT(at("completed:Ethereum1:1"), at("updated:TRON1:3"));
    // Job 1 has its draws at hand and needs no request, so without the queue it would overtake the
    // slow sync that job 0 began first.
    EXPECT_LT(at("completed:TRON1:3"), at("updated:TRON1:4")) << "the game's own save waits for its sync";
    // Each of the four announcements is an "updated" and a "completed": 2 + 4 * 2 = 10.
    EXPECT_EQ(events.size(), 10u) << "two requests, four announcements";
}

// Receivers run while the lock is held; one that starts a synchronisation of
// its own lets it wait for the lock instead of blocking the hub.
TEST_F(HubSyncTest, AReceiverMayStartAnotherSyncWithoutBlockingTheHub) {
    async_core::TaskHandle nested;
    QObject::connect(&signalBus(), &SignalBus::lottery_data_updated, &receiver,
                     [&](const QString& code, const QList<LotteryData>&) {
                         // The nested sync emits this same signal for Binance1. Without this check
                         // its arrival would start another sync, and so on without end.
                         if (code != "TRON1") return;
                         LotteryDataHub* h = hub.get();
                         // The task outlives this receiver call, so it captures the hub pointer by
                         // value; a reference to the local `h` would dangle.
                         nested = async_core::create_task([h] { return h->sync_game("Binance1", 2); }, "nested");
                     });
    EXPECT_EQ(run(hub->sync_game("TRON1", 3)), 3);
    // `run` waits for the outer sync only. The nested one needs the event loop to keep turning
    // until it has finished, and the handle is valid only once the receiver has run.
    ASSERT_TRUE(test::spin_until([&] { return nested.valid() && nested.done(); }));
    // The nested request comes after the outer "completed", so the outer announcement is not
    // interrupted.
    EXPECT_EQ(events, (Events{"request:TRON1", "updated:TRON1:3", "completed:TRON1:3", "request:Binance1",
                              "updated:Binance1:2", "completed:Binance1:2"}));
}

// The key is a secret: no log line, error text or failure message carries it.
TEST_F(HubSyncTest, TheApiKeyReachesNeitherLogsNorErrors) {
    // One answer for each way a request can go wrong: an error status, a dropped connection,
    // broken JSON and a body that is no JSON at all. A successful sync and a failed save follow,
    // so their log lines are searched as well.
    const fake_http::Response failures[] = {
        fake_http::Response::text("boom", "text/plain", 500),
        fake_http::Response::hangup(),
        fake_http::Response::raw_json("{not json"),
        fake_http::Response::text("<html>", "text/html"),
    };
    for (const auto& response : failures) {
        scripted["TRON1"] = response;
        run(hub->sync_game("TRON1"));
    }
    scripted.clear();
    run(hub->sync_game("TRON1"));
    refuse_writes();
    run(hub->sync_game("TRON1"));

    const std::string key = kKey.toStdString();
    // Guards the loop below, which would pass without checking anything if the log were empty.
    ASSERT_GT(log.records().size(), 10u);
    for (const LogRecord& r : log.records()) {
        EXPECT_EQ(r.message.find(key), std::string::npos) << r.message;
        // The trace is searched apart from the message, since an exception's text may end up in
        // either.
        EXPECT_EQ(r.trace.find(key), std::string::npos) << r.trace;
    }
    for (const std::string& e : events) EXPECT_EQ(e.find(key), std::string::npos) << e;
    EXPECT_TRUE(server.requests().back().query_value("key") == kKey) << "the key still goes to the API";
}

TEST_F(HubSyncTest, SubscribersAreCalledInOrderAfterTheSignals) {
    std::vector<std::string> calls;
    auto record = [&](const char* name) {
        return [&calls, name](const QString& code, const QList<LotteryData>& rows) {
            calls.push_back(std::string(name) + ":" + code.toStdString() + ":" + std::to_string(rows.size()));
        };
    };
    const auto a = hub_access(*hub).subscribe(record("a"));
    hub_access(*hub).subscribe(
        [](const QString&, const QList<LotteryData>&) { throw std::runtime_error("subscriber broke"); });
    // A handler for `std::exception` alone would let this one through, and the subscribers after
    // it would not be called. It is logged as "(no message)" because it carries no text.
    hub_access(*hub).subscribe(
        [](const QString&, const QList<LotteryData>&) { throw 42; });  // no std::exception at all
    hub_access(*hub).subscribe(record("b"));
    // The same kind of callback is added a second time and counts as a subscription of its own, so
    // "a" is called twice, in the order of subscribing.
    hub_access(*hub).subscribe(record("a"));
    EXPECT_TRUE(log.contains("添加订阅者", LogLevel::DEBUG));

    EXPECT_EQ(run(hub->sync_game("TRON1", 2)), 2) << "a failing subscriber does not change the result";
    EXPECT_EQ(calls, (std::vector<std::string>{"a:TRON1:2", "b:TRON1:2", "a:TRON1:2"}));
    EXPECT_TRUE(log.contains("通知订阅者失败: subscriber broke", LogLevel::ERROR));
    EXPECT_TRUE(log.contains("通知订阅者失败: (no message)", LogLevel::ERROR));

    // Removal goes by the returned handle and not by the callback, so the later "a" stays, as the
    // last check shows with "b" followed by "a".
    hub_access(*hub).unsubscribe(a);
    EXPECT_TRUE(log.contains("移除订阅者", LogLevel::DEBUG));
    log.clear();
    // The log was just cleared, so a line from either of these two calls would be seen: one handle
    // is already removed, the other was never given out.
    hub_access(*hub).unsubscribe(a);
    hub_access(*hub).unsubscribe(999);
    EXPECT_TRUE(log.messages().empty()) << "an unknown subscription is ignored quietly";

    calls.clear();
    run(hub_access(*hub).save_api_data("TRON1", api_draws("TRON1", 1), false));
    EXPECT_TRUE(calls.empty()) << "no announcement, no subscriber call";
    run(hub_access(*hub).save_api_data("TRON1", api_draws("TRON1", 1)));
    EXPECT_EQ(calls, (std::vector<std::string>{"b:TRON1:1", "a:TRON1:1"}));
}

// A key set while the program runs is used from the next request on, and never written to the log.
TEST_F(HubSyncTest, ANewApiKeyIsUsedFromTheNextRequestOn) {
    const QString other = QStringLiteral("pwmcvbnqrt");
    // Any answer will do: the request is what counts.
    scripted["TRON1"] = fake_http::Response::json(QJsonObject{{"info", "success"}, {"data", QJsonArray{}}});
    // Earlier requests in these tests carry `kKey`; finding the new value in the query shows that
    // the running hub takes it up without being built again.
    hub->set_api_key(other);
    run(hub->sync_game("TRON1"));
    EXPECT_EQ(server.requests().back().query_value("key"), other);
    hub->set_api_key(QString());
    run(hub->sync_game("TRON1"));
    EXPECT_FALSE(server.requests().back().query_value("key").has_value()) << "an empty key sends none";
    for (const LogRecord& r : log.records()) EXPECT_EQ(r.message.find(other.toStdString()), std::string::npos);
    EXPECT_TRUE(log.contains("API密钥已更新"));
}

}  // namespace
