// The synchronisation back to the newest stored draw: after a pause the API's
// newest draws are asked for in growing numbers until they reach it, or until
// the API has no more to give.

#include "tests/lottery_hub/hub_fixture.h"

namespace {

using namespace hub_test;
using test::run;

class HubGapSyncTest : public HubTest {
protected:
    // The `limit` of every request the server has seen, in order.
    QStringList limits() const {
        QStringList out;
        for (const fake_http::Request& r : server.requests()) out << r.query_value("limit").value_or(QString());
        return out;
    }
    // The simulator's draws of `game` from `behind` draws before its newest back, `count` of them, stored silently.
    void store_behind(const QString& game, int behind, int count) {
        if (count > 0) run(hub->save_api_data(game, api_draws(game, behind + count).mid(behind), false));
    }
    std::optional<QString> newest_stored(const QString& game) {
        const std::vector<LotteryData> rows = run(repo->get_latest(game, 1));
        return rows.empty() ? std::nullopt : std::optional<QString>(rows.front().period);
    }
};

TEST_F(HubGapSyncTest, AsksForMoreUntilTheAnswerReachesTheNewestStoredDraw) {
    struct Case {
        const char* name;
        int behind;  // draws the API has beyond the newest stored one
        int stored;
        QStringList limits;
        int saved;
        int stored_after;
    };
    const std::vector<Case> cases = {
        {"nothing stored", 0, 0, {"100"}, 100, 100},
        {"a few draws behind", 30, 50, {"100"}, 100, 100},
        {"the newest stored just out of the first answer", 100, 20, {"100", "400"}, 400, 400},
        {"a day of draws a minute apart", 1440, 100, {"100", "400", "1600"}, 1600, 1600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(tdb.db().execute("DELETE FROM lottery_data"));
        store_behind("TRON1", c.behind, c.stored);
        server.clear_requests();
        log.clear();
        EXPECT_EQ(run(hub->sync_game_gap("TRON1", 100, false)), c.saved);
        EXPECT_EQ(limits(), c.limits);
        EXPECT_EQ(stored("TRON1"), c.stored_after) << "no draw missing between the stored ones and the newest";
        EXPECT_EQ(newest_stored("TRON1"), simulator.latest("TRON1", 1).front().period);
        for (const QString& limit : c.limits)
            EXPECT_TRUE(log.contains("开始同步开奖数据: TRON1, 数量: " + limit.toStdString(), LogLevel::INFO));
        EXPECT_TRUE(log.contains("同步完成: TRON1, 成功: " + std::to_string(c.saved) + "条", LogLevel::INFO));
    }
    EXPECT_TRUE(std::all_of(events.begin(), events.end(), [](const std::string& e) {
        return e.rfind("request:", 0) == 0;
    })) << "nothing announced when asked for no announcement";
}

TEST_F(HubGapSyncTest, AnApiThatKeepsFewerDrawsThanTheGapEndsTheSearch) {
    // Stored long ago: the API's whole history (3000 draws) lies after it.
    test::insert_draws(tdb, "TRON1", 5, "20000101");
    EXPECT_EQ(run(hub->sync_game_gap("TRON1", 100, false)), 3000);
    EXPECT_EQ(limits(), (QStringList{"100", "400", "1600", "6400"})) << "the shorter answer holds all there is";
    EXPECT_EQ(stored("TRON1"), 3005);
}

TEST_F(HubGapSyncTest, TheWholeAnswerIsAnnouncedAsAnySyncAnnouncesIt) {
    store_behind("Binance1", 150, 10);
    EXPECT_EQ(run(hub->sync_game_gap("Binance1", 100)), 400);
    EXPECT_EQ(events, (std::vector<std::string>{"request:Binance1", "request:Binance1", "updated:Binance1:400",
                                                "completed:Binance1:400"}));
    EXPECT_EQ(announced["Binance1"].size(), 400);
}

TEST_F(HubGapSyncTest, ALargerAnswerThatFailsLeavesTheFirstOneToBeSaved) {
    store_behind("TRON1", 200, 10);
    server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) {
        if (r.query_value("limit") != "100") return fake_http::Response::text("busy", "text/plain", 503);
        return simulator.answer(r);
    });
    EXPECT_EQ(run(hub->sync_game_gap("TRON1", 100, false)), 100);
    EXPECT_EQ(limits(), (QStringList{"100", "400", "400", "400"})) << "the larger one tried three times, no further";
    EXPECT_EQ(newest_stored("TRON1"), simulator.latest("TRON1", 1).front().period);
    EXPECT_EQ(stored("TRON1"), 110);
}

TEST_F(HubGapSyncTest, NothingFromTheApiIsNoDataAsForAnySync) {
    store_behind("TRON1", 5, 5);
    scripted["TRON1"] = fake_http::Response::json(QJsonObject{{"info", "success"}, {"data", QJsonArray{}}});
    EXPECT_EQ(run(hub->sync_game_gap("TRON1", 100)), 0);
    EXPECT_TRUE(log.contains("API返回空数据: TRON1", LogLevel::WARNING));
    EXPECT_EQ(events, (std::vector<std::string>{"request:TRON1", "failed:TRON1:API返回空数据"}));
    EXPECT_EQ(stored("TRON1"), 5);
}

// A poll whose answer does not reach back to the newest stored draw (an
// outage, a machine that slept, a save that failed): the draws in between are
// fetched first and saved silently; only the poll's own draws are announced.
TEST_F(HubGapSyncTest, APollThatDoesNotReachTheStoredDrawsFetchesTheGapFirst) {
    struct Case {
        const char* name;
        int behind;  // draws the API has beyond the newest stored one
        QStringList limits;
    };
    const std::vector<Case> cases = {
        {"the answer reaches the stored draws", 3, {}},
        {"eight draws missed", 8, {"20"}},
        {"a long outage", 60, {"20", "80"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(tdb.db().execute("DELETE FROM lottery_data"));
        store_behind("TRON1", c.behind, 50);
        server.clear_requests();
        events.clear();
        EXPECT_EQ(run(hub->save_polled("TRON1", api_draws("TRON1", 5))), 5);
        EXPECT_EQ(limits(), c.limits);
        EXPECT_EQ(stored("TRON1"), 50 + c.behind) << "no draw missing up to the newest";
        std::vector<std::string> announcements;
        for (const std::string& e : events)
            if (e.rfind("request:", 0) != 0) announcements.push_back(e);
        EXPECT_EQ(announcements, (std::vector<std::string>{"updated:TRON1:5", "completed:TRON1:5"}));
    }
}

// A refresh of the newest draws after a pause (the home window's, the
// dashboard's, the data page's) stores them alone; the gap behind them is
// fetched by the next poll all the same, or when asked for.
TEST_F(HubGapSyncTest, AGapLeftByARefreshIsFilledByTheNextPollOrWhenAskedFor) {
    for (const bool by_poll : {true, false}) {
        SCOPED_TRACE(by_poll ? "the next poll" : "asked for");
        run(tdb.db().execute("DELETE FROM lottery_data"));
        store_behind("TRON1", 8, 50);
        EXPECT_EQ(run(hub->sync_game("TRON1", 1)), 1);
        EXPECT_EQ(stored("TRON1"), 51) << "a refresh sends one request";
        events.clear();
        if (by_poll)
            EXPECT_EQ(run(hub->save_polled("TRON1", api_draws("TRON1", 5))), 5);
        else
            run(hub->fill_pending_gap("TRON1"));
        EXPECT_EQ(stored("TRON1"), 58);
        EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const std::string& e) {
            return e.rfind("updated:TRON1:", 0) == 0 && e != "updated:TRON1:5";
        })) << "the gap itself is stored silently";
        server.clear_requests();
        run(hub->fill_pending_gap("TRON1"));
        EXPECT_TRUE(limits().isEmpty()) << "filled: nothing more is asked for";
    }
}

TEST_F(HubGapSyncTest, AGapThatCannotBeFetchedIsAskedForAgainAtTheNextPoll) {
    store_behind("TRON1", 8, 50);
    scripted["TRON1"] = fake_http::Response::text("busy", "text/plain", 503);
    EXPECT_EQ(run(hub->save_polled("TRON1", api_draws("TRON1", 5))), 5);
    EXPECT_EQ(stored("TRON1"), 55) << "the poll's own draws are stored all the same";
    EXPECT_TRUE(log.contains("补齐缺口失败，下次同步重试: TRON1", LogLevel::WARNING));
    scripted.clear();
    // This answer reaches the newest stored draw; the hole behind it is still fetched.
    EXPECT_EQ(run(hub->save_polled("TRON1", api_draws("TRON1", 5))), 5);
    EXPECT_EQ(stored("TRON1"), 58);
    server.clear_requests();
    run(hub->save_polled("TRON1", api_draws("TRON1", 5)));
    EXPECT_TRUE(limits().isEmpty()) << "filled: nothing more is asked for";
}

}  // namespace
