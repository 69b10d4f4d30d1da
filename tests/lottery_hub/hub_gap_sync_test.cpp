// The synchronisation back to the newest stored draw: after a pause the API's
// newest draws are asked for in growing numbers until they reach it, or until
// the API has no more to give.

#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/source_clock.h"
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
        if (count > 0) run(hub_access(*hub).save_api_data(game, api_draws(game, behind + count).mid(behind), false));
    }
    std::optional<QString> newest_stored(const QString& game) {
        const std::vector<LotteryData> rows = run(repo->get_latest(game, 1));
        return rows.empty() ? std::nullopt : std::optional<QString>(rows.front().period);
    }
    // From now on every answer holds at most `most` draws (an API that keeps no older ones).
    void serve_at_most(int most) {
        server.route(QStringLiteral("/data"), [this, most](const fake_http::Request& r) {
            fake_http::Request capped = r;
            capped.query.clear();
            for (const auto& [name, value] : r.query)
                capped.query.append({name, name == "limit" ? QString::number(std::min(value.toInt(), most)) : value});
            return simulator.answer(capped);
        });
    }
    static bool cloud_notice_open(const QString& game) {
        const std::vector<StorageFault> faults = open_storage_faults();
        return std::any_of(faults.begin(), faults.end(),
                           [&game](const StorageFault& f) { return f.key == QStringLiteral("draw_gap:") + game; });
    }
    // 50 draws stored 300 behind the API's newest, then the 250 newest, drawn
    // while the program ran: the gap of 50 draws between them is the API's and
    // holds the newer ones back.
    void hold_draws_above_an_old_gap() {
        store_behind("TRON1", 300, 50);
        run(hub_access(*hub).running_since(beijing_time::text(app_clock::now().addSecs(-6 * 3600))));
        EXPECT_EQ(run(hub->sync_game("TRON1", 250)), 250);
        ASSERT_EQ(run(hub->judging("TRON1")).wait, DrawRoad::Wait::Gap);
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

// An API that gives no more than 100 draws whatever is asked: no request
// fills the hole behind them, so it is kept for the cloud sync (across a
// restart), said on screen once, and holds no judging back.
TEST_F(HubGapSyncTest, AnApiThatStopsAtOneAnswerSizeEndsTheSearch) {
    store_behind("TRON1", 200, 10);
    server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) {
        fake_http::Request capped = r;
        capped.query.clear();
        for (const auto& [name, value] : r.query)
            capped.query.append({name, name == "limit" ? QStringLiteral("100") : value});
        return simulator.answer(capped);
    });
    const QString below = *newest_stored("TRON1");
    EXPECT_EQ(run(hub->sync_game_gap("TRON1", 100, false)), 100);
    EXPECT_EQ(limits(), (QStringList{"100", "400"}));
    const QString above = simulator.latest("TRON1", 100).back().period;
    const DrawGap kept{"TRON1", below, above, GapSource::Cloud};
    EXPECT_EQ(run(hub->draw_gaps("TRON1")), std::vector<DrawGap>{kept}) << "kept for the cloud sync";
    EXPECT_TRUE(log.contains("接口未提供更早的开奖: TRON1", LogLevel::WARNING));
    EXPECT_TRUE(log.contains("缺口超出接口可取范围，留待云端同步补齐: TRON1", LogLevel::WARNING));
    const std::vector<StorageFault> told = open_storage_faults();
    ASSERT_EQ(std::count_if(told.begin(), told.end(), [](const StorageFault& f) { return f.key == "draw_gap:TRON1"; }),
              1);
    const StorageFault notice =
        *std::find_if(told.begin(), told.end(), [](const StorageFault& f) { return f.key == "draw_gap:TRON1"; });
    EXPECT_TRUE(notice.message.contains(QStringLiteral("约 100 期"))) << notice.message.toStdString();
    EXPECT_TRUE(notice.message.contains(below) && notice.message.contains(above));
    EXPECT_TRUE(notice.message.contains(QStringLiteral("云端同步")));
    EXPECT_EQ(run(hub->judging("TRON1")).wait, DrawRoad::Wait::None) << "a cloud gap holds no judging back";

    // The polls leave it alone; a restart still knows it.
    server.clear_requests();
    run(hub->fill_pending_gap("TRON1"));
    EXPECT_TRUE(limits().isEmpty());
    LotteryDataHub after_restart(std::make_shared<LotteryRepository>(test::shared_engine(tdb)), cache, api, kKey);
    EXPECT_EQ(run(after_restart.draw_gaps("TRON1")), std::vector<DrawGap>{kept});
    clear_storage_fault("draw_gap:TRON1");
}

TEST_F(HubGapSyncTest, TheWholeAnswerIsAnnouncedAsAnySyncAnnouncesIt) {
    store_behind("Binance1", 150, 10);
    EXPECT_EQ(run(hub->sync_game_gap("Binance1", 100)), 400);
    EXPECT_EQ(events, (std::vector<std::string>{"request:Binance1", "request:Binance1", "updated:Binance1:400",
                                                "completed:Binance1:400"}));
    EXPECT_EQ(announced["Binance1"].size(), 400);
}

// After a day away the first answer is saved; when a larger request fails (a
// time limit run out while the machine slept, an HTTP error, a hang-up) the
// rest stays known as missing, across a restart, until a poll fetches it.
TEST_F(HubGapSyncTest, ALargerAnswerThatFailsLeavesTheRestAsAGapUntilAPollFillsIt) {
    store_behind("TRON1", 200, 10);
    const QString below = simulator.latest("TRON1", 201).back().period;
    server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) {
        if (r.query_value("limit") != "100") return fake_http::Response::text("busy", "text/plain", 503);
        return simulator.answer(r);
    });
    EXPECT_EQ(run(hub->sync_game_gap("TRON1", 100, false)), 100);
    EXPECT_EQ(limits(), (QStringList{"100", "400", "400", "400"})) << "the larger one tried three times, no further";
    EXPECT_EQ(newest_stored("TRON1"), simulator.latest("TRON1", 1).front().period);
    EXPECT_EQ(stored("TRON1"), 110);
    const QString above = simulator.latest("TRON1", 100).back().period;
    EXPECT_EQ(run(hub->draw_gaps("TRON1")), (std::vector<DrawGap>{{"TRON1", below, above}}));
    EXPECT_TRUE(log.contains("同步未取全，缺口留待补齐: TRON1, 已同步 100 条, 缺少期号 " + below.toStdString() +
                                 " 之后至 " + above.toStdString() + " 之前的开奖",
                             LogLevel::WARNING));

    // A restart: the store still knows the gap.
    auto reopened = std::make_shared<LotteryRepository>(test::shared_engine(tdb));
    LotteryDataHub after_restart(reopened, cache, api, kKey);
    EXPECT_TRUE(run(after_restart.has_open_gap("TRON1")));
    server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) { return simulator.answer(r); });
    EXPECT_EQ(run(after_restart.save_polled("TRON1", api_draws("TRON1", 5))), 5);
    EXPECT_EQ(stored("TRON1"), 210) << "no draw missing from the oldest stored to the newest";
    EXPECT_FALSE(run(after_restart.has_open_gap("TRON1")));
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM draw_gaps"), 0);
}

// Older history saved piece by piece, oldest first (as the cloud sync does):
// while more of it is to come, the stretch up to the stored draws is a known
// gap, left alone by the polling while the sync goes on. Cut short by a kill or
// a failed save, the polling fetches it; a whole sync leaves none.
TEST_F(HubGapSyncTest, AHistorySyncCutShortLeavesItsGapToThePolling) {
    enum class End { whole, killed, failed_save };
    const std::pair<End, const char*> cases[] = {
        // Killed last: the first hub's store mirror is not the restarted one's.
        {End::whole, "a whole sync"},
        {End::failed_save, "a piece not written"},
        {End::killed, "killed after a piece"}};
    for (const auto& [end, what] : cases) {
        SCOPED_TRACE(what);
        run(tdb.db().execute("DELETE FROM lottery_data"));
        store_behind("TRON1", 0, 30);
        // The 90 draws before them, oldest first, in pieces of 30.
        QList<LotteryData> older = api_draws("TRON1", 120).mid(30);
        std::reverse(older.begin(), older.end());
        const QList<LotteryData> pieces[] = {older.mid(0, 30), older.mid(30, 30), older.mid(60, 30)};

        EXPECT_EQ(run(hub->save_history_piece("TRON1", pieces[0], pieces[1].front().period)), 30);
        EXPECT_EQ(run(hub->draw_gaps("TRON1")),
                  (std::vector<DrawGap>{{"TRON1", pieces[0].back().period, api_draws("TRON1", 30).back().period}}));
        server.clear_requests();
        run(hub->fill_pending_gap("TRON1"));
        EXPECT_TRUE(limits().isEmpty()) << "the run's own gap is not fetched while it goes on";

        std::unique_ptr<LotteryDataHub> restarted;
        LotteryDataHub* polling = hub.get();
        switch (end) {
            case End::whole:
                EXPECT_EQ(run(hub->save_history_piece("TRON1", pieces[1], pieces[2].front().period)), 30);
                EXPECT_EQ(run(hub->draw_gaps("TRON1")).size(), 1u) << "one gap closed, the next one opened";
                EXPECT_EQ(run(hub->save_history_piece("TRON1", pieces[2], std::nullopt)), 30);
                break;
            case End::killed:
                restarted = std::make_unique<LotteryDataHub>(
                    std::make_shared<LotteryRepository>(test::shared_engine(tdb)), cache, api, kKey);
                polling = restarted.get();
                break;
            case End::failed_save:
                refuse_writes();
                EXPECT_THROW(run(hub->save_history_piece("TRON1", pieces[1], pieces[2].front().period)),
                             std::exception);
                allow_writes();
                break;
        }
        if (end != End::whole) {
            EXPECT_TRUE(run(polling->has_open_gap("TRON1")));
            EXPECT_EQ(run(polling->save_polled("TRON1", api_draws("TRON1", 5))), 5);
        }
        EXPECT_EQ(stored("TRON1"), 120) << "no draw missing from the oldest stored to the newest";
        EXPECT_FALSE(run(polling->has_open_gap("TRON1")));
        EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM draw_gaps"), 0);
    }
}

// Two refreshes of the newest draw after two pauses, no poll between: two
// holes, both fetched when asked for; a failed request fills none of them.
TEST_F(HubGapSyncTest, EveryHoleARefreshLeavesIsKeptUntilItIsFetched) {
    store_behind("TRON1", 30, 50);
    EXPECT_EQ(run(hub->sync_game("TRON1", 1)), 1);
    clock_.advance_ms(12 * 60'000);  // twelve more draws
    EXPECT_EQ(run(hub->sync_game("TRON1", 1)), 1);
    EXPECT_EQ(run(hub->draw_gaps("TRON1")).size(), 2u);
    EXPECT_EQ(stored("TRON1"), 52);

    // Polling off: the scheduler's direct sync asks for the gaps once a run.
    scripted["TRON1"] = fake_http::Response::text("busy", "text/plain", 503);
    run(hub->fill_pending_gap("TRON1"));
    EXPECT_EQ(run(hub->draw_gaps("TRON1")).size(), 2u) << "a failed request fills no gap";
    EXPECT_TRUE(log.contains("补齐缺口失败，下次同步重试: TRON1", LogLevel::WARNING));
    scripted["TRON1"] = fake_http::Response::json(QJsonObject{{"info", "success"}, {"data", QJsonArray{}}});
    run(hub->fill_pending_gap("TRON1", LotteryDataHub::GapFill::Now));
    EXPECT_EQ(run(hub->draw_gaps("TRON1")).size(), 2u) << "nor does an empty answer";
    EXPECT_EQ(stored("TRON1"), 52);

    scripted.clear();
    run(hub->fill_pending_gap("TRON1", LotteryDataHub::GapFill::Now));
    EXPECT_TRUE(run(hub->draw_gaps("TRON1")).empty());
    EXPECT_EQ(stored("TRON1"), 50 + 30 + 12) << "both holes fetched";
    server.clear_requests();
    run(hub->fill_pending_gap("TRON1"));
    EXPECT_TRUE(limits().isEmpty()) << "filled: nothing more is asked for";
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
    EXPECT_TRUE(run(hub->has_open_gap("TRON1"))) << "saved with the poll's draws";
    scripted.clear();
    // This answer reaches the newest stored draw; the hole behind it is still fetched.
    EXPECT_EQ(run(hub->save_polled("TRON1", api_draws("TRON1", 5))), 5);
    EXPECT_EQ(stored("TRON1"), 58);
    server.clear_requests();
    run(hub->save_polled("TRON1", api_draws("TRON1", 5)));
    EXPECT_TRUE(limits().isEmpty()) << "filled: nothing more is asked for";
}

// An API that refuses every request for more than 100 draws for now (HTTP
// 503 back after a day away, a busy source, a full disk refusing the fill's
// save: the same to the gap): the gap stays the API's, and is asked for
// again ever more seldom (15 s after the first failed fill, then 30 s, 60 s
// ... at most 5 minutes apart), the count kept in the store. It holds the
// game's draws back ten minutes from when it was first known at most; then
// they are judged on what is stored. Once the API serves the gap again, the
// next fill that is due stores it.
TEST_F(HubGapSyncTest, AGapTheApiRefusesStaysTheApisAskedForEverMoreSeldomAndHoldsDrawsTenMinutesAtMost) {
    for (const int status : {503, 500}) {
        SCOPED_TRACE(status);
        run(tdb.db().execute("DELETE FROM lottery_data"));
        run(tdb.db().execute("DELETE FROM draw_gaps"));
        hub = std::make_unique<LotteryDataHub>(repo, cache, api, kKey);
        store_behind("TRON1", 1440, 50);
        bool refusing = true;
        server.route(QStringLiteral("/data"), [this, status, &refusing](const fake_http::Request& r) {
            if (refusing && r.query_value("limit").value_or("0").toInt() > 100)
                return fake_http::Response::json(QJsonObject{{"info", "too many"}}, status);
            return simulator.answer(r);
        });
        const QDateTime opened = app_clock::now();
        EXPECT_EQ(run(hub->sync_game_gap("TRON1", 100, false)), 100);
        ASSERT_EQ(run(hub->draw_gaps("TRON1")).size(), 1u);
        // Polls five seconds apart for eleven minutes: when is the gap asked for?
        std::vector<qint64> fills;  // seconds after the gap was first known
        std::optional<qint64> held_until;
        for (int poll = 1; poll <= 132; ++poll) {
            clock_.advance_ms(5'000);
            server.clear_requests();
            run(hub->save_polled("TRON1", api_draws("TRON1", 5)));
            if (limits().contains("20")) fills.push_back(opened.secsTo(app_clock::now()));
            const DrawRoad::Plan plan = run(hub->judging("TRON1"));
            if (plan.wait == DrawRoad::Wait::Gap) held_until = opened.secsTo(app_clock::now());
        }
        EXPECT_EQ(fills, (std::vector<qint64>{5, 20, 50, 110, 230, 470})) << "15, 30, 60, 120, 240 s apart";
        ASSERT_TRUE(held_until);
        EXPECT_GE(*held_until, 595);
        EXPECT_LT(*held_until, 605) << "ten minutes after the gap was first known, no longer";
        const std::vector<DrawGap> gaps = run(hub->draw_gaps("TRON1"));
        ASSERT_EQ(gaps.size(), 1u);
        EXPECT_EQ(gaps.front().source, GapSource::Api) << "refused, not beyond the API's reach";
        EXPECT_EQ(tdb.scalar("SELECT tries FROM draw_gaps"), 6) << "the count is the store's";
        EXPECT_FALSE(log.contains("缺口超出接口可取范围", LogLevel::WARNING));

        // A restart keeps the count: the next fill is still put off ...
        hub = std::make_unique<LotteryDataHub>(repo, cache, api, kKey);
        server.clear_requests();
        clock_.advance_ms(5'000);
        run(hub->save_polled("TRON1", api_draws("TRON1", 5)));
        EXPECT_FALSE(limits().contains("20")) << "not due yet after a restart either";
        // ... and once the API serves it again, the next fill that is due stores it.
        refusing = false;
        clock_.advance_ms(300'000);
        run(hub->save_polled("TRON1", api_draws("TRON1", 5)));
        EXPECT_TRUE(run(hub->draw_gaps("TRON1")).empty());
    }
}

// An API that will not serve more than 100 draws in one answer (every larger
// request refused with HTTP 400, for good): the history's sync finds the
// largest answer it serves, what lies beyond is the cloud sync's at once,
// told on screen, and holds the game's draws back no longer; no fill asks
// for more again.
TEST_F(HubGapSyncTest, WhatLiesBeyondTheLargestAnswerTheApiServesIsTheCloudsAtOnce) {
    store_behind("TRON1", 1440, 50);
    server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) {
        if (r.query_value("limit").value_or("0").toInt() > 100)
            return fake_http::Response::json(QJsonObject{{"info", "too many"}}, 400);
        return simulator.answer(r);
    });
    EXPECT_EQ(run(hub->sync_game_gap("TRON1", 20, false)), 100) << "the largest answer it serves";
    const std::vector<DrawGap> gaps = run(hub->draw_gaps("TRON1"));
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps.front().source, GapSource::Cloud);
    EXPECT_TRUE(log.contains("开奖接口拒绝多于 100 期的请求: TRON1", LogLevel::WARNING));
    const std::vector<StorageFault> faults = open_storage_faults();
    EXPECT_TRUE(std::any_of(faults.begin(), faults.end(), [](const StorageFault& f) {
        return f.key == QStringLiteral("draw_gap:TRON1");
    })) << "told on screen";
    EXPECT_EQ(run(hub->judging("TRON1")).wait, DrawRoad::Wait::None) << "holding nothing back";
    server.clear_requests();
    clock_.advance_ms(600'000);
    run(hub->save_polled("TRON1", api_draws("TRON1", 5)));
    for (const QString& limit : limits()) EXPECT_LE(limit.toInt(), 100) << "never asked for more again";
    clear_storage_fault("draw_gap:TRON1");
}

// An answer shorter than asked for (the API keeps no older draws): the gap
// beyond its reach goes to the cloud sync at once, is told on screen once,
// and holds nothing back.
TEST_F(HubGapSyncTest, AGapBeyondTheApisReachGoesToTheCloudAtOnce) {
    store_behind("TRON1", 300, 50);
    serve_at_most(200);
    EXPECT_EQ(run(hub->sync_game("TRON1", 5)), 5);
    ASSERT_EQ(run(hub->draw_gaps("TRON1")).size(), 1u);
    run(hub->fill_pending_gap("TRON1"));
    const std::vector<DrawGap> gaps = run(hub->draw_gaps("TRON1"));
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps.front().source, GapSource::Cloud);
    EXPECT_TRUE(log.contains("缺口超出接口可取范围，留待云端同步补齐: TRON1", LogLevel::WARNING));
    EXPECT_EQ(run(hub->judging("TRON1")).wait, DrawRoad::Wait::None);
    clear_storage_fault("draw_gap:TRON1");
}

// A known gap wholly below the API's reach (it answers at most 200 draws,
// the gap lies 250 below its newest): the longest answer holds none of the
// gap's draws, so the gap is the cloud sync's, told on screen, and the draws
// it held are released at once.
TEST_F(HubGapSyncTest, AKnownGapWhollyBelowTheApisReachIsTheCloudsToldAndReleasesItsDraws) {
    hold_draws_above_an_old_gap();
    serve_at_most(200);
    QObject context;
    int released = 0;
    QObject::connect(&signalBus(), &SignalBus::draws_released, &context, [&released](const QString& code) {
        if (code == "TRON1") ++released;
    });
    run(hub->fill_pending_gap("TRON1"));
    const std::vector<DrawGap> gaps = run(hub->draw_gaps("TRON1"));
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps.front().source, GapSource::Cloud);
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM draw_gaps WHERE source = 'cloud'"), 1) << "the store's too";
    EXPECT_TRUE(cloud_notice_open("TRON1")) << "told on screen";
    EXPECT_EQ(released, 1) << "the held draws go to a pass at once";
    EXPECT_EQ(run(hub->judging("TRON1")).wait, DrawRoad::Wait::None);
    clear_storage_fault("draw_gap:TRON1");
}

// The cloud's notice of a game stays while a gap of the cloud's remains,
// though another gap of that game closes.
TEST_F(HubGapSyncTest, TheCloudsNoticeStaysWhileACloudGapRemainsThoughAnotherGapCloses) {
    hold_draws_above_an_old_gap();
    serve_at_most(200);
    run(hub->fill_pending_gap("TRON1"));
    ASSERT_TRUE(cloud_notice_open("TRON1"));
    clock_.advance_ms(10 * 60'000);  // ten new draws at the API
    EXPECT_EQ(run(hub->sync_game("TRON1", 5)), 5);
    ASSERT_EQ(run(hub->draw_gaps("TRON1")).size(), 2u) << "five draws missing below the newest, the API's";
    run(hub->fill_pending_gap("TRON1"));
    const std::vector<DrawGap> gaps = run(hub->draw_gaps("TRON1"));
    ASSERT_EQ(gaps.size(), 1u) << "the API's gap filled";
    EXPECT_EQ(gaps.front().source, GapSource::Cloud);
    EXPECT_TRUE(cloud_notice_open("TRON1")) << "the cloud's gap is still there";
    clear_storage_fault("draw_gap:TRON1");
}

// A fill refused again and again puts the next one off twice as long each
// time from 15 s, never more than five minutes.
TEST_F(HubGapSyncTest, EachRefusedFillPutsTheNextOffTwiceAsLongAtMostFiveMinutes) {
    store_behind("TRON1", 100, 50);
    EXPECT_EQ(run(hub->sync_game("TRON1", 5)), 5);
    scripted["TRON1"] = fake_http::Response::text("busy", "text/plain", 503);
    // Whole seconds, as the store keeps the next fill's time.
    const QDateTime now = beijing_time::parse(beijing_time::text(source_clock().now()));
    std::vector<qint64> waits;
    for (int refusal = 1; refusal <= 8; ++refusal) {
        run(hub->fill_pending_gap("TRON1", LotteryDataHub::GapFill::Now));
        const std::vector<DrawGap> gaps = run(hub->draw_gaps("TRON1"));
        ASSERT_EQ(gaps.size(), 1u);
        waits.push_back(now.secsTo(beijing_time::parse(gaps.front().next_try_at)));
    }
    EXPECT_EQ(waits, (std::vector<qint64>{15, 30, 60, 120, 240, 300, 300, 300}));
}

// A wait that ends by itself starts a pass at its end; asked again when that
// end has come nearer (the source's clock moved on), the pass comes at the
// nearer end, not at the one first set.
TEST_F(HubGapSyncTest, AWaitsEndStartsAPassAtTheNearerEnd) {
    hold_draws_above_an_old_gap();  // held for ten minutes: the pass set to come then
    QObject context;
    bool released = false;
    QObject::connect(&signalBus(), &SignalBus::draws_released, &context, [&released](const QString& code) {
        if (code == "TRON1") released = true;
    });
    clock_.advance_ms(599'000);
    const DrawRoad::Plan plan = run(hub->judging("TRON1"));
    ASSERT_EQ(plan.wait, DrawRoad::Wait::Gap);
    ASSERT_TRUE(plan.until);
    EXPECT_TRUE(test::spin_until([&released] { return released; })) << "the wait's end is a second away";
}

// A poll over a hole deeper than the API reaches: the part it cannot serve is
// the cloud sync's at that poll, and told on screen then.
TEST_F(HubGapSyncTest, APollOverAHoleDeeperThanTheApiReachesLeavesTheRestToTheCloudAtOnce) {
    store_behind("TRON1", 300, 50);
    serve_at_most(200);
    EXPECT_EQ(run(hub->save_polled("TRON1", api_draws("TRON1", 5))), 5);
    EXPECT_EQ(stored("TRON1"), 250) << "what the API serves of the hole, and the poll's draws";
    const std::vector<DrawGap> gaps = run(hub->draw_gaps("TRON1"));
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps.front().source, GapSource::Cloud);
    EXPECT_TRUE(cloud_notice_open("TRON1"));
    clear_storage_fault("draw_gap:TRON1");
}

// Gap rows that describe no gap (another program's, an older one's): at
// start each is set right from the stored draws or dropped, with a log line,
// and a gap fill never stores a draw above the newest stored one unannounced.
TEST_F(HubGapSyncTest, GapRowsThatDescribeNoGapAreSetRightOrDroppedAtStart) {
    store_behind("TRON1", 0, 20);  // the 20 newest
    store_behind("TRON1", 120, 20);
    const QList<LotteryData> all = api_draws("TRON1", 140);
    const QString below_hole = all[120].period;  // newest of the older block
    const QString above_hole = all[19].period;   // oldest of the newer block
    const QString newest = all[0].period;
    const QString unstored_low = all[130].period.left(8) + "9999";  // no such draw, inside the older block's day
    const auto insert_gap = [this](const QString& after, const QString& before) {
        run(tdb.db().execute("INSERT INTO draw_gaps (game_code, after_period, before_period) VALUES ('TRON1', ?, ?)",
                             {after, before}));
    };
    // Ends that are not stored, inside the hole: set right to the stored draws around it.
    insert_gap(all[125].period + "x", all[60].period);
    // Its upper end above every stored draw: no stored draw above it, dropped.
    insert_gap(newest, all[0].period.left(8) + "9998");
    // Below every stored draw: nothing stored below it, dropped.
    insert_gap("100", "101");
    (void)unstored_low;
    (void)below_hole;

    LotteryDataHub restarted(std::make_shared<LotteryRepository>(test::shared_engine(tdb)), cache, api, kKey);
    const std::vector<DrawGap> gaps = run(restarted.draw_gaps("TRON1"));
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps.front().before_period, above_hole);
    EXPECT_TRUE(log.contains("开奖缺口记录已按已存开奖修正: TRON1", LogLevel::WARNING));
    EXPECT_EQ(log.count("开奖缺口记录不符已存开奖，已删除: TRON1", LogLevel::WARNING), 2);
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM draw_gaps"), 1);

    // The fill stores the hole and nothing above the newest stored draw.
    clock_.advance_ms(3 * 60'000);  // three new draws at the API, for the poll to announce
    run(restarted.fill_pending_gap("TRON1"));
    EXPECT_EQ(stored("TRON1"), 140) << "the hole, and no newer draw";
    EXPECT_EQ(*newest_stored("TRON1"), newest);
    EXPECT_TRUE(run(restarted.draw_gaps("TRON1")).empty());
}

// A cloud sync that stored every draw of a hole and whose closing the store
// refused (a full disk, a kill at that moment): the close is tried again with
// the game's next save; and a start finds a gap row whose draws are all
// stored and drops it, so no hole is told that is not there.
TEST_F(HubGapSyncTest, AGapWhoseDrawsAreAllStoredDoesNotOutliveAFailedClose) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "then a restart" : "then the next save");
        run(tdb.db().execute("DELETE FROM lottery_data"));
        run(tdb.db().execute("DELETE FROM draw_gaps"));
        hub = std::make_unique<LotteryDataHub>(repo, cache, api, kKey);
        const QList<LotteryData> all = api_draws("TRON1", 60);
        store_behind("TRON1", 0, 10);
        store_behind("TRON1", 50, 10);
        run(
            tdb.db().execute("INSERT INTO draw_gaps (game_code, after_period, before_period, source) "
                             "VALUES ('TRON1', ?, ?, 'cloud')",
                             {all[50].period, all[9].period}));
        hub = std::make_unique<LotteryDataHub>(repo, cache, api, kKey);
        ASSERT_EQ(run(hub->draw_gaps("TRON1")).size(), 1u);
        // The cloud sync stores the hole's draws, and its close is refused.
        QList<LotteryData> hole = all.mid(10, 40);
        std::reverse(hole.begin(), hole.end());
        run(hub->save_history_piece("TRON1", hole, std::nullopt));
        run(
            tdb.db().execute("CREATE TRIGGER refuse_close BEFORE DELETE ON draw_gaps "
                             "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
        run(hub->finish_history_sync("TRON1", all.back().period, all.front().period));
        run(tdb.db().execute("DROP TRIGGER refuse_close"));
        EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM draw_gaps"), 1) << "the close was refused";
        if (restart) {
            LotteryDataHub restarted(std::make_shared<LotteryRepository>(test::shared_engine(tdb)), cache, api, kKey);
            EXPECT_TRUE(run(restarted.draw_gaps("TRON1")).empty());
            EXPECT_TRUE(log.contains("开奖缺口所缺开奖均已保存，已删除缺口记录: TRON1", LogLevel::WARNING));
        } else {
            clock_.advance_ms(60'000);
            run(hub->save_polled("TRON1", api_draws("TRON1", 5)));
            EXPECT_TRUE(run(hub->draw_gaps("TRON1")).empty());
        }
        EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM draw_gaps"), 0);
        clear_storage_fault("draw_gap:TRON1");
    }
}

// A gap put off after a failed fill, spanned by a poll's own answer: the
// poll's save closes it, no fill is asked for and nothing waits for one.
TEST_F(HubGapSyncTest, APollsAnswerThatSpansAGapClosesItWithoutAFill) {
    store_behind("TRON1", 5, 20);
    run(hub->sync_game("TRON1", 2));  // the newest two: three draws missing below them
    ASSERT_EQ(run(hub->draw_gaps("TRON1")).size(), 1u);
    scripted["TRON1"] = fake_http::Response::text("busy", "text/plain", 503);
    run(hub->fill_pending_gap("TRON1"));  // fails: the next fill is put off
    scripted.clear();
    server.clear_requests();
    run(hub->save_polled("TRON1", api_draws("TRON1", 8)));
    EXPECT_TRUE(limits().isEmpty()) << "no fill asked for: the answer holds the gap's draws";
    EXPECT_TRUE(run(hub->draw_gaps("TRON1")).empty());
    EXPECT_EQ(run(hub->judging("TRON1")).wait, DrawRoad::Wait::None);
}

// Two first callers at once (a pass and a save at start): the store's road
// is read once, so a read that ends late never puts back what a save changed
// in between.
TEST_F(HubGapSyncTest, TwoFirstCallersReadTheStoresRoadOnce) {
    store_behind("TRON1", 30, 50);
    hub = std::make_unique<LotteryDataHub>(repo, cache, api, kKey);
    repo->road_loads = 0;
    std::vector<async_core::TaskHandle> callers{
        async_core::create_task([this]() -> async_core::Task<> { co_await hub->judging("TRON1"); }),
        async_core::create_task([this]() -> async_core::Task<> { co_await hub->draw_gaps("Binance1"); }),
        async_core::create_task([this]() -> async_core::Task<> { co_await hub->sync_game("TRON1", 1); })};
    run(async_core::when_all_settled(callers));
    EXPECT_EQ(repo->road_loads, 1);
    EXPECT_EQ(run(hub->draw_gaps("TRON1")).size(), 1u) << "the refresh's gap is known";
}

}  // namespace
