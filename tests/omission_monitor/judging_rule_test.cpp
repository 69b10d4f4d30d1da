// When an announced draw is judged for alerts, and on what history: on the
// real draw hub, store and monitor against a loopback draw-data API, each row
// a road of saves (a start-up sync that fails, a cloud sync with live draws,
// a quit or a kill at a bad moment, a store that cannot be read once, a draw
// ahead of its time, a contradictory answer, a catch-up racing an announced
// save), a restart after each. What a row leaves is compared with a monitor
// that always had every draw: every announced draw's alerts are stored once,
// none missing and none extra, and every figure equals a recount over the
// stored draws, which are the API's own.

#include "src/application/omission_monitor/condition_tracker.h"
#include "src/application/position/position_service.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "src/infrastructure/api/api_adapter.h"
#include "tests/omission_monitor/omission_fixture.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/fake_http_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

using otest::MonitorWorld;
using otest::run;

namespace {

const QString kGame = QStringLiteral("TRON1");

// The road of one row: the API, the clock, the monitor, and the draws announced as news.
class Road {
public:
    Road() {
        simulator.install(server);
        server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) { return answer(r); });
        if (!server.listen()) throw std::runtime_error("cannot listen");
        APIAdapterTiming timing;
        timing.sleep = [](std::chrono::milliseconds) -> async_core::Task<> { co_await async_core::yield_now(); };
        w.world.api = std::make_shared<APIAdapter>(server.base_url(), 10, 1, timing);
        w.restart(MonitorWorld::Stop::orderly);
        run(w.service->initialize());
        run(w.service->ensure_preset_conditions_for_game(kGame));
        w.settle();
    }

    // ---- the API ----
    void next_draws(int n = 1) { clock.advance_ms(60'000LL * n); }
    // Every request answered with an error while down; larger ones refused when capped.
    bool down = false;
    std::optional<int> refuse_over;
    // Changes the answer's draws (newest first) before it is sent.
    std::function<void(QJsonArray&)> tamper;

    // ---- what the program does ----
    // The start-up synchronisation: silent, the history landed when it stored draws.
    int startup_sync() {
        hub().set_history_missing(kGame, true);
        const int saved = run(hub().sync_game_gap(kGame, 100, false));
        if (saved > 0) hub().set_history_missing(kGame, false);
        w.settle();
        return saved;
    }
    // A poll: the API's newest draws, saved and announced when the newest is
    // newer than `base` (the stored newest when unset).
    void poll(std::optional<QString> base = std::nullopt) {
        if (!base) base = newest_stored();
        const QList<LotteryData> answer = run(hub().fetch_newest(kGame, 5));
        if (answer.isEmpty() || (!base->isEmpty() && !is_period_newer(answer.front().period, *base))) return;
        run(hub().save_polled(kGame, answer));
        if (news.empty() || is_period_newer(answer.front().period, news.back())) news.push_back(answer.front().period);
        w.settle();
    }
    // A start whose history comes, then a live draw judged on it.
    void history_and_a_live_draw() {
        startup_sync();
        next_draws();
        poll();
    }
    // The home window's refresh of the newest draws (announced, no time check).
    void refresh() {
        const QString base = newest_stored();
        run(hub().sync_game(kGame, 5));
        const QString newest = newest_stored();
        if (!base.isEmpty() && is_period_newer(newest, base)) news.push_back(newest);
        w.settle();
    }
    // Older history saved as the cloud sync saves it: oldest first, in pieces.
    void history_piece(const std::vector<LotteryData>& piece, std::optional<QString> next) {
        // The draws judged so far stood on a shorter history than the store's now.
        judged_before_older_history = news.size();
        run(hub().save_history_piece(kGame, {piece.begin(), piece.end()}, std::move(next)));
        w.settle();
    }
    // The history and a live draw, then a cloud sync of 300 draws older than
    // the history, its first piece of 100 saved. Returns the 300, oldest first.
    std::vector<LotteryData> cloud_sync_begun() {
        history_and_a_live_draw();
        std::vector<LotteryData> older = api_draws(400, 300);
        history_piece({older.begin(), older.begin() + 100}, older[100].period);
        return older;
    }
    void finish_history() {
        run(hub().finish_history_run(kGame));
        w.settle();
    }
    void restart(MonitorWorld::Stop stop) {
        w.restart(stop);
        run(w.service->initialize());
        w.settle();
    }
    // What a kill right after the next save leaves: the monitor hears nothing more.
    void deaf() { test_access(w.service)._shutting_down() = true; }

    // ---- what it must leave ----
    void check(bool whole_history = true) {
        const std::vector<LotteryData> stored = stored_draws();
        ASSERT_FALSE(stored.empty());
        if (whole_history) expect_the_apis_draws(stored);
        expect_figures_recounted(stored);
        expect_alerts_as_asked(stored);
    }

    QString newest_stored() {
        const std::vector<LotteryData> newest = run(w.world.lottery_repository->get_latest(kGame, 1));
        return newest.empty() ? QString() : newest.front().period;
    }
    // The API's draws from `from` draws before its newest, `count` of them, oldest first.
    std::vector<LotteryData> api_draws(int from, int count) const {
        std::vector<LotteryData> out;
        const std::vector<fake_http::SimulatedDraw> latest = simulator.latest(kGame, from + 1);
        for (int i = from; i > from - count && i >= 0; --i) out.push_back(test::draw_record(kGame, latest[i]));
        return out;
    }
    LotteryDataHub& hub() { return *w.world.lottery_hub; }

    app_clock::FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 30, 30))};
    fake_http::FakeHttpServer server;
    fake_http::DrawGameSimulator simulator{
        fake_http::DrawGameSimulatorOptions{.games = {kGame}, .history = 600, .now = [] { return app_clock::now(); }}};
    MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
    std::vector<QString> news;
    size_t judged_before_older_history = 0;

private:
    fake_http::Response answer(const fake_http::Request& r) {
        const int limit = r.query_value(QStringLiteral("limit")).value_or(QStringLiteral("10")).toInt();
        if (down || (refuse_over && limit > *refuse_over))
            return fake_http::Response::json(QJsonObject{{"info", "refused"}}, 400);
        fake_http::Response response = simulator.answer(r);
        if (!tamper) return response;
        QJsonObject body = QJsonDocument::fromJson(response.body).object();
        QJsonArray data = body.value(QStringLiteral("data")).toArray();
        tamper(data);
        body.insert(QStringLiteral("data"), data);
        response.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        return response;
    }

    std::vector<LotteryData> stored_draws() {
        std::vector<LotteryData> out;
        for (const auto& batch : run(test::drain(w.world.lottery_repository->iter_calculation_batches(kGame))))
            out.insert(out.end(), batch.begin(), batch.end());
        return out;
    }

    // Every draw the API has from the oldest stored one to the newest, with its own numbers.
    void expect_the_apis_draws(const std::vector<LotteryData>& stored) {
        std::map<QString, QString> have;
        for (const LotteryData& d : stored) have.emplace(d.period, d.numbers);
        int missing = 0, wrong = 0;
        for (const fake_http::SimulatedDraw& d : simulator.latest(kGame, 100'000)) {
            if (is_period_newer(stored.front().period, d.period)) break;
            if (is_period_newer(d.period, stored.back().period)) continue;
            const auto it = have.find(d.period);
            if (it == have.end())
                ++missing;
            else if (it->second != d.numbers)
                ++wrong;
        }
        EXPECT_EQ(missing, 0) << "draws of the API not stored";
        EXPECT_EQ(wrong, 0) << "draws stored with numbers the API does not give";
    }

    // A tracker over the stored draws from nothing, the conditions as they are.
    std::unique_ptr<ConditionTracker> recount_tracker(const ConditionList& conditions) {
        auto tracker = std::make_unique<ConditionTracker>(PositionService::PRESET_POSITIONS,
                                                          ConditionTracker::Options{.raise_max = true});
        tracker->reserve(conditions.size());
        for (const ConditionPtr& c : conditions) {
            OmissionCondition fresh = *c;
            fresh.reset_statistics();
            tracker->add(fresh, nullptr, true);
        }
        return tracker;
    }

    void expect_figures_recounted(const std::vector<LotteryData>& stored) {
        run(w.service->flush_pending_updates());
        const ConditionList conditions = w.service->get_conditions_by_game(kGame);
        std::unique_ptr<ConditionTracker> tracker = recount_tracker(conditions);
        std::vector<TrackedDraw> draws;
        for (const LotteryData& d : stored) draws.push_back({d.period, d.numbers, period_sort_key(d.period)});
        tracker->process(draws);
        int differing = 0;
        for (size_t k = 0; k < conditions.size(); ++k) {
            OmissionCondition want = *conditions[k];
            tracker->write_back(static_cast<int>(k), want);
            const ConditionFigures& got = conditions[k]->figures;
            if (got.current_omission != want.figures.current_omission ||
                got.max_omission != want.figures.max_omission || got.appear_count != want.figures.appear_count ||
                got.omission_total != want.figures.omission_total ||
                got.last_processed_period != want.figures.last_processed_period)
                ++differing;
        }
        EXPECT_EQ(differing, 0) << "of " << conditions.size() << " conditions differ from a recount";
    }

    // The alerts stored for each announced draw are those the rule raises on the
    // recount's figures after it: active, the draw a miss, the threshold reached.
    void expect_alerts_as_asked(const std::vector<LotteryData>& stored) {
        const ConditionList conditions = w.service->get_conditions_by_game(kGame);
        std::unique_ptr<ConditionTracker> tracker = recount_tracker(conditions);
        const std::set<QString> news_set(news.begin(), news.end());
        std::map<QString, std::multiset<qint64>> asked;
        for (const LotteryData& d : stored) {
            std::vector<qint64> before(conditions.size());
            for (size_t k = 0; k < conditions.size(); ++k) before[k] = tracker->applied(static_cast<int>(k));
            const TrackedDraw draw{d.period, d.numbers, period_sort_key(d.period)};
            tracker->process(std::span(&draw, 1));
            if (!news_set.contains(d.period)) continue;
            std::multiset<qint64>& ids = asked[d.period];
            for (size_t k = 0; k < conditions.size(); ++k) {
                if (tracker->applied(static_cast<int>(k)) == before[k]) continue;
                if (tracker->figures(static_cast<int>(k)).current_omission <= 0) continue;
                OmissionCondition c = *conditions[k];
                tracker->write_back(static_cast<int>(k), c);
                if (c.is_triggered() && c.id) ids.insert(*c.id);
            }
        }
        std::map<QString, std::multiset<qint64>> got;
        for (const Row& r : run(w.world.db->fetch_all("SELECT period, condition_id FROM omission_alerts")))
            got[r["period"].to_qstring()].insert(r["condition_id"].to_int());
        int asked_count = 0;
        for (size_t i = judged_before_older_history; i < news.size(); ++i) {
            const QString& period = news[i];
            SCOPED_TRACE("announced draw " + period.toStdString());
            EXPECT_EQ(got[period], asked[period]) << "the alerts stored against those asked";
            asked_count += static_cast<int>(asked[period].size());
        }
        for (const auto& [period, ids] : got) {
            EXPECT_TRUE(news_set.contains(period)) << period.toStdString() << ": alerts for a draw nobody announced";
            EXPECT_EQ(std::set<qint64>(ids.begin(), ids.end()).size(), ids.size()) << period.toStdString() << ": twice";
        }
        EXPECT_GT(asked_count, 0) << "a road whose announced draws ask for alerts";
    }
};

struct Row {
    const char* what;
    std::function<void(Road&)> play;
    bool whole_history = true;  // every draw of the API from the oldest stored one is stored
};

TEST(JudgingRule, EveryAnnouncedDrawIsJudgedOnceOnItsWholeHistoryAcrossRestarts) {
    using Stop = MonitorWorld::Stop;
    const Row rows[] = {
        {"a first start whose start-up sync fails: the poll's draws wait for the history",
         [](Road& r) {
             r.down = true;
             EXPECT_EQ(r.startup_sync(), 0);
             r.down = false;
             r.next_draws();
             r.poll();
             r.next_draws();
             r.poll();
             EXPECT_TRUE(r.w.world.log.contains("开奖历史尚未同步完成，暂不判断提醒", LogLevel::WARNING));
             EXPECT_GT(r.startup_sync(), 0);
         }},
        {"the start-up sync's retry stores the poll's draw silently before the poll announces it",
         [](Road& r) {
             r.down = true;
             r.startup_sync();
             r.down = false;
             r.next_draws();
             const QString base = r.newest_stored();
             EXPECT_GT(r.startup_sync(), 0);
             r.poll(base);
         }},
        {"over a whole store, the API down at the start, the draws missed meanwhile",
         [](Road& r) {
             r.history_and_a_live_draw();
             r.restart(Stop::orderly);
             r.down = true;
             r.next_draws(12);
             r.startup_sync();
             r.down = false;
             r.poll();
             r.next_draws();
             r.poll();
             r.startup_sync();
         }},
        {"a gap the API will not serve, given up while more draws wait than a poll lists",
         [](Road& r) {
             r.history_and_a_live_draw();
             r.restart(Stop::orderly);
             r.refuse_over = 100;
             r.next_draws(300);
             r.startup_sync();
             // The home window's refreshes announce more draws meanwhile than one poll lists.
             for (int refresh = 0; refresh < 6; ++refresh) {
                 r.next_draws();
                 r.refresh();
             }
             for (int poll = 0; poll < LotteryDataHub::kGapFillTries; ++poll) {
                 r.next_draws();
                 r.poll();
             }
             EXPECT_TRUE(r.w.world.log.contains("缺口超出接口可取范围，留待云端同步补齐", LogLevel::WARNING));
         },
         /*whole_history=*/false},
        {"live draws during a cloud sync of older history are each judged when it ends",
         [](Road& r) {
             const std::vector<LotteryData> older = r.cloud_sync_begun();
             for (int piece = 1; piece < 3; ++piece) {
                 r.next_draws();
                 r.poll();
                 const auto from = older.begin() + 100 * piece;
                 r.history_piece({from, from + 100},
                                 piece < 2 ? std::optional<QString>(older[100 * (piece + 1)].period) : std::nullopt);
             }
             r.next_draws();
             r.poll();
         }},
        {"a quit during a cloud sync: the restart's refresh announces the judged newest draw again",
         [](Road& r) {
             r.cloud_sync_begun();
             r.restart(Stop::orderly);
             r.refresh();
             r.next_draws();
             r.poll();
         }},
        {"a kill during a cloud sync, a live draw waiting for it",
         [](Road& r) {
             r.cloud_sync_begun();
             r.next_draws();
             r.poll();
             r.restart(Stop::killed);
             r.refresh();
             r.next_draws();
             r.poll();
         }},
        {"a kill right after a live draw's save",
         [](Road& r) {
             r.history_and_a_live_draw();
             r.next_draws();
             r.deaf();
             r.poll();
             r.restart(Stop::killed);
         }},
        {"the store's recount mark cannot be read at the first try after a kill",
         [](Road& r) {
             r.history_and_a_live_draw();
             r.deaf();
             const std::vector<LotteryData> older = r.api_draws(200, 100);
             r.history_piece(older, std::nullopt);
             ASSERT_EQ(r.w.scalar("SELECT COUNT(*) FROM draw_recounts"), 1);
             r.w.exec("ALTER TABLE draw_recounts RENAME TO draw_recounts_away");
             r.restart(Stop::killed);
             EXPECT_TRUE(r.w.world.log.contains("读取开奖进度失败", LogLevel::ERROR));
             r.w.exec("ALTER TABLE draw_recounts_away RENAME TO draw_recounts");
             r.next_draws();
             r.poll();
         }},
        {"an answer topped by the next draw, early and with other numbers",
         [](Road& r) {
             r.history_and_a_live_draw();
             r.next_draws();
             // For two minutes the API lists the next period on top, with numbers
             // never drawn and a time 36 s ahead of the clock.
             const LotteryData now_newest = r.api_draws(0, 1).front();
             const QString next =
                 now_newest.period.left(8) + QString::number(now_newest.period.mid(8).toInt() + 1)
                                                 .rightJustified(now_newest.period.size() - 8, QLatin1Char('0'));
             const QJsonObject fake{{"betNo", next},
                                    {"openNumber", "6,9,1,0,9"},
                                    {"openTime", app_clock::now().toUTC().addSecs(36).toString("yyyy-MM-dd HH:mm:ss")}};
             r.tamper = [fake, next](QJsonArray& data) {
                 for (qsizetype i = data.size(); i-- > 0;)
                     if (data[i].toObject().value("betNo").toString() == next) data.removeAt(i);
                 data.prepend(fake);
             };
             r.poll();
             r.news.insert(r.news.end() - 1, now_newest.period);
             EXPECT_TRUE(r.w.world.log.contains("开奖时间未到，暂不判断提醒", LogLevel::WARNING));
             r.next_draws();
             r.poll();
             r.tamper = nullptr;
             r.next_draws();
             r.poll();
         }},
        {"an answer with a period twice, with other numbers",
         [](Road& r) {
             r.history_and_a_live_draw();
             r.next_draws();
             r.tamper = [](QJsonArray& data) {
                 QJsonObject twin = data[0].toObject();
                 twin.insert("openNumber", "0,0,0,0,0");
                 data.insert(1, twin);
             };
             r.poll();
             EXPECT_TRUE(r.w.world.log.contains("拒绝号码前后矛盾的开奖数据", LogLevel::WARNING));
             r.tamper = nullptr;
             r.poll();
         }},
        {"a catch-up that reads the store between an announced draw's save and its announcement",
         [](Road& r) {
             r.history_and_a_live_draw();
             r.next_draws();
             r.hub().after_store_write_for_tests = [&r](const QString&) -> async_core::Task<> {
                 r.hub().after_store_write_for_tests = nullptr;
                 co_await test_access(r.w.service)._process_lottery_incremental_update(kGame, {});
             };
             r.poll();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Road road;
        row.play(road);
        road.check(row.whole_history);
        // A restart after each: what was judged stays judged, the next draw is judged as usual.
        road.restart(MonitorWorld::Stop::killed);
        road.next_draws();
        road.poll();
        road.check(row.whole_history);
    }
}

}  // namespace
