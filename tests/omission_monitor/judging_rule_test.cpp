// Which draws are judged for alerts, and on what history: on the real draw
// hub, store, monitor and notification service against a loopback draw-data
// API, each row a road of saves (a start-up sync that fails or is refused, a
// gap the API refuses for a while, a cloud sync with live draws, a quit or a
// kill at a bad moment, a full disk, a store that cannot be read once, a draw
// ahead of its time, a contradictory answer, a catch-up racing a save), a
// restart after each. What a row leaves is compared with a monitor that
// always had every draw: every draw drawn while the program ran is judged
// once, whichever save stored it, and the alerts sent for it (the popups and
// the notification history's entries) are those the rule asks for on the
// whole history, none missing, extra or twice; every figure equals a recount
// over the stored draws, which are the API's own.

#include "src/application/auto_lottery/lottery_scheduler.h"
#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/application/notification/notification_service.h"
#include "src/application/omission_monitor/condition_tracker.h"
#include "src/application/position/position_service.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "src/core/utils/source_clock.h"
#include "src/infrastructure/api/api_adapter.h"

#include "tests/omission_monitor/omission_fixture.h"
#include "tests/support/draw_game_simulator.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/full_disk_vfs.h"
#include "tests/support/loopback_api.h"
#include "tests/support/test_support.h"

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

// The road of one row: the API, the clock, the disk, the monitor, what the
// user was sent, and the times the program ran.
class Road {
public:
    // `skew`: how far the machine's clock stands behind the source's, ms (negative: ahead).
    explicit Road(qint64 skew_ms = 0) : skew(skew_ms) {
        simulator.install(server);
        server.route(QStringLiteral("/data"), [this](const fake_http::Request& r) { return answer(r); });
        if (!server.listen()) throw std::runtime_error("cannot listen");
        w.world.api = test::loopback_api(server);
        QObject::connect(&signalBus(), &SignalBus::show_omission_popup, &receiver,
                         [this](const QString&, const QString&, const OmissionAlertPayload& p) {
                             popups[p.period].insert(p.position + u'|' + p.pattern_type + u'|' + p.pattern_value);
                             ++popup_count;
                         });
        w.restart(MonitorWorld::Stop::orderly);
        start_notifications();
        runs.push_back({source_now(), std::nullopt});
        run(w.service->initialize());
        run(w.service->ensure_preset_conditions_for_game(kGame));
        w.settle();
    }
    ~Road() { stop_notifications(); }

    // ---- the API and the clock ----
    // A draw a minute; the program's clock ticks every ten seconds meanwhile.
    void next_draws(int n = 1) {
        for (int i = 0; i < 6 * n; ++i) {
            clock.advance_ms(10'000);
            run(hub_access(hub()).keep_alive());
        }
    }
    // The source's time now.
    QDateTime source_now() const { return app_clock::now().addMSecs(skew); }
    // The machine's clock set forward (negative: back) while the program runs.
    void step(qint64 ms) {
        clock.step_ms(ms);
        skew -= ms;
        run(hub_access(hub()).keep_alive());
    }
    // The machine sleeps, or the process stands still: no tick meanwhile.
    void suspend(qint64 ms) { stand_still(ms, true); }
    void stall(qint64 ms) { stand_still(ms, false); }
    // Every request answered with an error while down; larger ones refused
    // when capped, with `refusal` (a 4xx: the API will not serve that many; a
    // 5xx: not now).
    bool down = false;
    std::optional<int> refuse_over;
    int refusal = 400;
    // While a poll of the shipped schedule runs: a second passes between its requests.
    bool polling_each_second = false;
    // Changes the answer's draws (newest first) before it is sent.
    std::function<void(QJsonArray&)> tamper;

    // ---- what the program does ----
    // The start-up synchronisation: silent, the history landed when it stored draws.
    int startup_sync() {
        run(hub().set_history_missing(kGame, true));
        run(hub().fill_pending_gap(kGame, LotteryDataHub::GapFill::Now));
        const int saved = run(hub().sync_game_gap(kGame, 100, false));
        if (saved > 0) run(hub().set_history_missing(kGame, false));
        w.settle();
        return saved;
    }
    // A poll: the API's newest draws, saved when the newest is newer than
    // `base` (the stored newest when unset).
    void poll(std::optional<QString> base = std::nullopt) {
        if (!base) base = newest_stored();
        const QList<LotteryData> answer = run(hub().fetch_newest(kGame, 5));
        if (answer.isEmpty()) return;
        // The stored newest, saved early, given now with other numbers: the source's at its time.
        const bool corrects = answer.front().period == *base && hub().waits_as_early(kGame, *base) &&
                              run(hub().get_by_period(kGame, *base))->numbers != answer.front().numbers;
        if (!base->isEmpty() && !is_period_newer(answer.front().period, *base) && !corrects) return;
        try {
            run(hub().save_polled(kGame, answer));
        } catch (const std::exception&) {
            // A store that refused the save: the next poll or start stores it.
        }
        w.settle();
    }
    // A poll as the shipped schedule runs it: the cron job's run at the
    // minute of the draw by the source's clock as the program estimates it,
    // a request a second, the draw's time checked against the run's start
    // within 5 s, for 50 s at most.
    void poll_shipped() {
        const qint64 into_minute = source_clock().now().toMSecsSinceEpoch() % 60'000;
        if (into_minute > 0) {
            clock.advance_ms(60'000 - into_minute);
            run(hub_access(hub()).keep_alive());
        }
        LotteryScheduler scheduler(w.world.lottery_hub);
        polling_each_second = true;
        run(scheduler._polling_sync(kGame, 5, true, 0.001, 50));
        polling_each_second = false;
        w.settle();
    }
    // A start whose history comes, then a live draw judged on it.
    void history_and_a_live_draw() {
        startup_sync();
        next_draws();
        poll();
    }
    // The home window's refresh of the newest draws.
    void refresh() {
        run(hub().sync_game(kGame, 5));
        w.settle();
    }
    // Older history saved as the cloud sync saves it: oldest first, in pieces.
    void history_piece(const std::vector<LotteryData>& piece, std::optional<QString> next, bool first = false) {
        // The draws judged before the sync stood on a shorter history than the store's now.
        if (first) judged_before_older_history = in_run(stored_draws());
        run(hub().save_history_piece(kGame, {piece.begin(), piece.end()}, std::move(next)));
        w.settle();
    }
    // The history and a live draw, then a cloud sync of 300 draws older than
    // the history, its first piece of 100 saved. Returns the 300, oldest first.
    std::vector<LotteryData> cloud_sync_begun() {
        history_and_a_live_draw();
        std::vector<LotteryData> older = api_draws(400, 300);
        history_piece({older.begin(), older.begin() + 100}, older[100].period, /*first=*/true);
        return older;
    }
    void finish_history() {
        run(hub().finish_history_sync(kGame));
        w.settle();
    }
    // A new start on the same store, `off` minutes of draws after the stop
    // (drawn while the program did not run).
    // `clock_set`: the machine's clock set forward (negative: back) meanwhile.
    void restart(MonitorWorld::Stop stop, int off = 0, qint64 clock_set = 0) {
        stop_notifications();
        if (stop == MonitorWorld::Stop::orderly) run(hub().stop_watching());
        runs.back().second = source_now();
        w.restart(stop);
        clock.advance_ms(60'000LL * off);
        clock.step_ms(clock_set);
        skew -= clock_set;
        start_notifications();
        runs.push_back({source_now(), std::nullopt});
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

    qint64 skew = 0;
    app_clock::FakeClock clock{QDateTime(QDate(2026, 3, 2), QTime(9, 30, 30))};
    fake_http::FakeHttpServer server;
    // The source's draws, on the source's clock.
    fake_http::DrawGameSimulator simulator{
        fake_http::DrawGameSimulatorOptions{.games = {kGame}, .history = 600, .now = [this] { return source_now(); }}};
    // The same draws as they stand two minutes on.
    fake_http::DrawGameSimulator two_minutes_on{fake_http::DrawGameSimulatorOptions{
        .games = {kGame}, .history = 600, .now = [this] { return source_now().addSecs(120); }}};
    test::FullDiskVfs disk;  // before the database: its connections write through it
    test::ScopedWorkdir notification_folder;
    MonitorWorld w{/*with_store=*/true, /*subscribe_signals=*/true};
    std::unique_ptr<NotificationService> notifications;
    // What the user was sent: per draw, the conditions its popups named.
    std::map<QString, std::multiset<QString>> popups;
    int popup_count = 0;
    std::set<QString> judged_before_older_history;
    // The times the program ran, as the user saw them: (start, stop; none while it runs).
    std::vector<std::pair<QDateTime, std::optional<QDateTime>>> runs;
    QObject receiver;

private:
    void start_notifications() {
        notifications = std::make_unique<NotificationService>(NotificationService::Options{
            .history_storage_path = notification_folder.file("data/notification_history.json"),
            // Kept across the longest absence of a row, so that every entry sent is counted.
            .history_retention = std::chrono::hours(24 * 30),
            .connect_signal = true});
        notifications->set_enabled(true);
    }
    void stop_notifications() {
        if (!notifications) return;
        run(notifications->shutdown());
        notifications.reset();
    }
    std::int64_t history_entries() { return notifications ? notifications->count_notification_history() : 0; }

    // The program's run ends where it was last seen, and a new one starts as it ticks again.
    void stand_still(qint64 ms, bool asleep) {
        runs.back().second = source_now();
        if (asleep)
            clock.sleep_ms(ms);
        else
            clock.advance_ms(ms);
        run(hub_access(hub()).keep_alive());
        runs.push_back({source_now(), std::nullopt});
    }

    fake_http::Response answer(const fake_http::Request& r) {
        const int limit = r.query_value(QStringLiteral("limit")).value_or(QStringLiteral("10")).toInt();
        if (polling_each_second && limit == 5) clock.advance_ms(1000);
        if (down) return fake_http::Response::json(QJsonObject{{"info", "refused"}}, 400);
        if (refuse_over && limit > *refuse_over)
            return fake_http::Response::json(QJsonObject{{"info", "refused"}}, refusal);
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

    // The stored draws drawn while the program ran.
    std::set<QString> in_run(const std::vector<LotteryData>& stored) const {
        std::set<QString> out;
        for (const LotteryData& d : stored) {
            const QDateTime t = beijing_time::parse(d.open_time);
            for (const auto& [from, to] : runs)
                if (!(t < from) && (!to || !(*to < t))) out.insert(d.period);
        }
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

    // For each draw drawn while the program ran, the alerts sent and stored
    // are those the rule raises on the recount's figures after it: active, the
    // draw a miss, the threshold reached; none for any other draw, none twice.
    void expect_alerts_as_asked(const std::vector<LotteryData>& stored) {
        // An alert is shown once its history entry is stored, or refused.
        if (notifications) {
            ASSERT_TRUE(test::spin_until([&] { return notifications->held_alert_count() == 0; }));
        }
        const ConditionList conditions = w.service->get_conditions_by_game(kGame);
        std::unique_ptr<ConditionTracker> tracker = recount_tracker(conditions);
        const std::set<QString> judged = in_run(stored);
        std::map<QString, std::multiset<qint64>> asked;
        std::map<QString, std::multiset<QString>> asked_keys;
        for (const LotteryData& d : stored) {
            std::vector<qint64> before(conditions.size());
            for (size_t k = 0; k < conditions.size(); ++k) before[k] = tracker->applied(static_cast<int>(k));
            const TrackedDraw draw{d.period, d.numbers, period_sort_key(d.period)};
            tracker->process(std::span(&draw, 1));
            if (!judged.contains(d.period)) continue;
            for (size_t k = 0; k < conditions.size(); ++k) {
                if (tracker->applied(static_cast<int>(k)) == before[k]) continue;
                if (tracker->figures(static_cast<int>(k)).current_omission <= 0) continue;
                OmissionCondition c = *conditions[k];
                tracker->write_back(static_cast<int>(k), c);
                if (!c.is_triggered() || !c.id) continue;
                asked[d.period].insert(*c.id);
                asked_keys[d.period].insert(c.position + u'|' + c.pattern_type + u'|' + c.pattern_value);
            }
        }
        std::map<QString, std::multiset<qint64>> got;
        for (const Row& r : run(w.world.db->fetch_all("SELECT period, condition_id FROM omission_alerts")))
            got[r["period"].to_qstring()].insert(r["condition_id"].to_int());
        int asked_count = 0;
        for (const QString& period : judged) {
            if (judged_before_older_history.contains(period)) continue;
            SCOPED_TRACE("draw drawn while running " + period.toStdString());
            EXPECT_EQ(got[period], asked[period]) << "the alerts stored against those asked";
            EXPECT_EQ(popups[period], asked_keys[period]) << "the popups sent against those asked";
            asked_count += static_cast<int>(asked[period].size());
        }
        for (const auto& [period, ids] : got) {
            EXPECT_TRUE(judged.contains(period)) << period.toStdString() << ": alerts for a draw of the history";
            EXPECT_EQ(std::set<qint64>(ids.begin(), ids.end()).size(), ids.size()) << period.toStdString() << ": twice";
        }
        for (const auto& [period, keys] : popups) {
            EXPECT_TRUE(judged.contains(period)) << period.toStdString() << ": popups for a draw of the history";
            EXPECT_EQ(std::set<QString>(keys.begin(), keys.end()).size(), keys.size())
                << period.toStdString() << ": a popup twice";
        }
        if (notifications) run(notifications->flush_notification_history_async());
        EXPECT_EQ(history_entries(), popup_count) << "one history entry for each alert sent, across restarts";
        EXPECT_GT(asked_count, 0) << "a road whose draws ask for alerts";
    }
};

struct Row {
    const char* what;
    std::function<void(Road&)> play;
    bool whole_history = true;  // every draw of the API from the oldest stored one is stored
    qint64 skew = 0;            // the machine's clock behind the source's from the first start, ms
};

// Every answer topped by the draw two minutes on (its true numbers and
// time), as a source running ahead lists it.
void top_with_the_draw_two_minutes_on(Road& r) {
    r.tamper = [&r](QJsonArray& data) {
        const std::vector<fake_http::SimulatedDraw> later = r.two_minutes_on.latest(kGame, 1);
        if (later.empty()) return;
        data.prepend(QJsonObject{{"betNo", later.front().period},
                                 {"openNumber", later.front().numbers},
                                 {"openTime", later.front().open_time_text()}});
    };
}

using Stop = MonitorWorld::Stop;

// Every answer topped by the draw two minutes on with numbers never drawn.
void top_with_a_wrong_draw_two_minutes_on(Road& r) {
    r.tamper = [&r](QJsonArray& data) {
        const std::vector<fake_http::SimulatedDraw> later = r.two_minutes_on.latest(kGame, 1);
        if (later.empty()) return;
        data.prepend(QJsonObject{{"betNo", later.front().period},
                                 {"openNumber", "0,0,0,0,0"},
                                 {"openTime", later.front().open_time_text()}});
    };
}

// The history, a live draw, then four more, each polled as `shipped` says.
void four_draws(Road& r, bool shipped) {
    r.history_and_a_live_draw();
    for (int poll = 0; poll < 4; ++poll) {
        r.next_draws();
        if (shipped)
            r.poll_shipped();
        else
            r.poll();
    }
}

constexpr qint64 kMinute = 60'000;

const Row kRows[] = {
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
    {"the start-up sync's retry stores the poll's draw silently before the poll",
     [](Road& r) {
         r.down = true;
         r.startup_sync();
         r.down = false;
         r.next_draws();
         const QString base = r.newest_stored();
         EXPECT_GT(r.startup_sync(), 0);
         r.poll(base);
     }},
    {"over a whole store, the API down at the start while draws go on",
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
    {"the history asked for in requests the API refuses above 50 draws, three draws behind at a restart",
     [](Road& r) {
         r.history_and_a_live_draw();
         r.restart(Stop::orderly, /*off=*/3);
         r.refuse_over = 50;
         EXPECT_GT(r.startup_sync(), 0);
         for (int poll = 0; poll < 4; ++poll) {
             r.next_draws();
             r.poll();
         }
         EXPECT_FALSE(r.hub().history_missing(kGame));
     }},
    {"the same at a first start",
     [](Road& r) {
         r.refuse_over = 50;
         EXPECT_EQ(r.startup_sync(), 50) << "the largest answer the API gives";
         for (int poll = 0; poll < 4; ++poll) {
             r.next_draws();
             r.poll();
         }
     }},
    {"requests above 20 refused (503) for four minutes over a gap of 130 draws after a restart",
     [](Road& r) {
         r.history_and_a_live_draw();
         r.restart(Stop::orderly, /*off=*/130);
         r.refuse_over = 20;
         r.refusal = 503;
         r.startup_sync();
         for (int poll = 0; poll < 4; ++poll) {
             r.next_draws();
             r.poll();
         }
         ASSERT_EQ(run(r.hub().draw_gaps(kGame)).size(), 1u);
         EXPECT_EQ(run(r.hub().draw_gaps(kGame)).front().source, GapSource::Api) << "refused: kept the API's";
         r.refuse_over.reset();
         for (int poll = 0; poll < 6; ++poll) {
             r.next_draws();
             r.poll();
         }
         EXPECT_TRUE(run(r.hub().draw_gaps(kGame)).empty()) << "fetched once the API serves it";
     }},
    {"a full disk for three minutes over the draws of an outage",
     [](Road& r) {
         r.history_and_a_live_draw();
         r.down = true;
         r.next_draws(5);
         r.down = false;
         r.disk.set_full(true);
         for (int poll = 0; poll < 3; ++poll) {
             r.next_draws();
             r.poll();
         }
         r.disk.set_full(false);
         for (int poll = 0; poll < 6; ++poll) {
             r.next_draws();
             r.poll();
         }
     }},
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
    {"a quit during a cloud sync",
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
         r.history_piece(older, std::nullopt, /*first=*/true);
         ASSERT_EQ(r.w.scalar("SELECT COUNT(*) FROM draw_recounts"), 1);
         r.w.exec("ALTER TABLE draw_recounts RENAME TO draw_recounts_away");
         r.restart(Stop::killed);
         EXPECT_TRUE(r.w.world.log.contains("读取开奖进度失败", LogLevel::ERROR));
         r.w.exec("ALTER TABLE draw_recounts_away RENAME TO draw_recounts");
         r.next_draws();
         r.poll();
     }},
    {"answers topped by the draw of two minutes on, with its true numbers, for two minutes",
     [](Road& r) {
         r.history_and_a_live_draw();
         top_with_the_draw_two_minutes_on(r);
         for (int poll = 0; poll < 2; ++poll) {
             r.next_draws();
             r.poll();
         }
         EXPECT_TRUE(r.w.world.log.contains("开奖时间未到，暂不判断提醒", LogLevel::WARNING));
         r.tamper = nullptr;
         for (int poll = 0; poll < 3; ++poll) {
             r.next_draws();
             r.poll();
         }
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
         EXPECT_TRUE(r.w.world.log.contains("开奖时间未到，暂不判断提醒", LogLevel::WARNING));
         r.next_draws();
         r.poll();
         r.tamper = nullptr;
         r.next_draws();
         r.poll();
     }},
    {"an answer with a period twice, with other numbers, for two minutes",
     [](Road& r) {
         r.history_and_a_live_draw();
         r.tamper = [](QJsonArray& data) {
             QJsonObject twin = data[0].toObject();
             twin.insert("openNumber", "0,0,0,0,0");
             data.insert(1, twin);
         };
         for (int poll = 0; poll < 2; ++poll) {
             r.next_draws();
             r.poll();
         }
         EXPECT_TRUE(r.w.world.log.contains("拒绝号码前后矛盾的开奖数据", LogLevel::WARNING));
         r.tamper = nullptr;
         r.next_draws();
         r.poll();
     }},
    {"a catch-up that reads the store between a save and the hub's knowing it",
     [](Road& r) {
         r.history_and_a_live_draw();
         r.next_draws();
         hub_access(r.hub()).after_store_write() = [&r](const QString&) -> async_core::Task<> {
             hub_access(r.hub()).after_store_write() = nullptr;
             co_await test_access(r.w.service)._process_lottery_incremental_update(kGame, {});
         };
         r.poll();
     }},
    {"draws polled while the store refused their save, stored by the next start's sync",
     [](Road& r) {
         r.history_and_a_live_draw();
         r.disk.set_full(true);
         for (int poll = 0; poll < 3; ++poll) {
             r.next_draws();
             r.poll();
         }
         r.restart(Stop::orderly);
         r.disk.set_full(false);
         EXPECT_GT(r.startup_sync(), 0);
     }},
    {"a kill between a draw's alert rows and its judged mark",
     [](Road& r) {
         r.history_and_a_live_draw();
         // The figures' write, which carries the judged mark, refused.
         r.w.exec(
             "CREATE TRIGGER refuse_figures BEFORE UPDATE ON omission_conditions "
             "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
         r.next_draws();
         r.poll();
         test_access(r.w.service)._pending_updates().clear();  // lost with the process
         r.restart(Stop::killed);
         r.w.exec("DROP TRIGGER refuse_figures");
     }},
    {"a kill as a draw's first alert goes out",
     [](Road& r) {
         r.history_and_a_live_draw();
         r.next_draws();
         // The process ends as the first popup shows: nothing the monitor writes after it lands.
         const QMetaObject::Connection kill =
             QObject::connect(&signalBus(), &SignalBus::show_omission_popup, &r.receiver, [&r] {
                 r.deaf();
                 r.disk.set_full(true);
             });
         r.poll();
         QObject::disconnect(kill);
         test_access(r.w.service)._pending_updates().clear();
         test_access(r.w.service).alert_records_().clear();  // lost with the process
         r.disk.set_full(false);
         r.restart(Stop::killed);
     }},
    {"a quit on a full disk across a draw",
     [](Road& r) {
         r.history_and_a_live_draw();
         r.next_draws();
         // The disk fills once the draw is stored, before it is judged.
         const QMetaObject::Connection fill = QObject::connect(&signalBus(), &SignalBus::lottery_data_updated,
                                                               &r.receiver, [&r] { r.disk.set_full(true); });
         r.poll();
         QObject::disconnect(fill);
         r.restart(Stop::orderly);
         r.disk.set_full(false);
         r.next_draws();
         r.poll();
     }},
    {"a clock 3 minutes ahead at a first start, test cadence", [](Road& r) { four_draws(r, false); }, true,
     -3 * kMinute},
    {"a clock 10 minutes ahead at a first start, test cadence", [](Road& r) { four_draws(r, false); }, true,
     -10 * kMinute},
    {"a clock 60 minutes ahead at a first start, test cadence", [](Road& r) { four_draws(r, false); }, true,
     -60 * kMinute},
    {"a clock 1 minute behind at a first start, test cadence", [](Road& r) { four_draws(r, false); }, true,
     1 * kMinute},
    {"a clock 2 minutes behind at a first start, test cadence", [](Road& r) { four_draws(r, false); }, true,
     2 * kMinute},
    {"a clock 4 minutes behind at a first start, test cadence", [](Road& r) { four_draws(r, false); }, true,
     4 * kMinute},
    {"a clock 3 minutes ahead at a first start, shipped schedule", [](Road& r) { four_draws(r, true); }, true,
     -3 * kMinute},
    {"a clock 10 minutes ahead at a first start, shipped schedule", [](Road& r) { four_draws(r, true); }, true,
     -10 * kMinute},
    {"a clock 60 minutes ahead at a first start, shipped schedule", [](Road& r) { four_draws(r, true); }, true,
     -60 * kMinute},
    {"a clock 1 minute behind at a first start, shipped schedule", [](Road& r) { four_draws(r, true); }, true,
     1 * kMinute},
    {"a clock 2 minutes behind at a first start, shipped schedule", [](Road& r) { four_draws(r, true); }, true,
     2 * kMinute},
    {"a clock 4 minutes behind at a first start, shipped schedule", [](Road& r) { four_draws(r, true); }, true,
     4 * kMinute},
    {"a clock set 10 minutes ahead between two runs, shipped schedule",
     [](Road& r) {
         four_draws(r, true);
         r.restart(Stop::orderly, 0, 10 * kMinute);
         for (int poll = 0; poll < 3; ++poll) {
             r.next_draws();
             r.poll_shipped();
         }
     }},
    {"a clock set 4 minutes back between two runs, test cadence",
     [](Road& r) {
         four_draws(r, false);
         r.restart(Stop::orderly, 0, -4 * kMinute);
         for (int poll = 0; poll < 3; ++poll) {
             r.next_draws();
             r.poll();
         }
     }},
    {"the clock set forward 5 minutes while running, shipped schedule",
     [](Road& r) {
         four_draws(r, true);
         r.step(5 * kMinute);
         for (int poll = 0; poll < 3; ++poll) {
             r.next_draws();
             r.poll_shipped();
         }
         EXPECT_FALSE(r.w.world.log.contains("程序曾停止运行", LogLevel::WARNING)) << "a step is no sleep";
     }},
    {"the clock set back 5 minutes while running, test cadence",
     [](Road& r) {
         four_draws(r, false);
         r.step(-5 * kMinute);
         for (int poll = 0; poll < 3; ++poll) {
             r.next_draws();
             r.poll();
         }
     }},
    {"a suspend of 5 minutes: its draws are history, those after it judged",
     [](Road& r) {
         four_draws(r, false);
         r.suspend(5 * kMinute);
         for (int poll = 0; poll < 3; ++poll) {
             r.next_draws();
             r.poll();
         }
         EXPECT_TRUE(r.w.world.log.contains("程序曾停止运行", LogLevel::WARNING));
     }},
    {"requests above 100 refused (400) for good, back after 1,500 minutes away",
     [](Road& r) {
         r.history_and_a_live_draw();
         r.restart(Stop::orderly, /*off=*/1500);
         r.refuse_over = 100;
         r.startup_sync();
         for (int poll = 0; poll < 2; ++poll) {
             r.next_draws();
             r.poll();
         }
         const std::vector<DrawGap> gaps = run(r.hub().draw_gaps(kGame));
         ASSERT_EQ(gaps.size(), 1u);
         EXPECT_EQ(gaps.front().source, GapSource::Cloud) << "beyond the largest answer the API serves";
         const std::vector<StorageFault> faults = open_storage_faults();
         EXPECT_TRUE(std::any_of(faults.begin(), faults.end(), [](const StorageFault& f) {
             return f.key == QStringLiteral("draw_gap:TRON1");
         })) << "told";
         EXPECT_EQ(run(r.hub().judging(kGame)).wait, DrawRoad::Wait::None) << "no draw held";
     },
     /*whole_history=*/false},
    {"answers topped by the draw of two minutes on with other numbers for two minutes, test cadence",
     [](Road& r) {
         r.history_and_a_live_draw();
         top_with_a_wrong_draw_two_minutes_on(r);
         for (int poll = 0; poll < 2; ++poll) {
             r.next_draws();
             r.poll();
         }
         r.tamper = nullptr;
         for (int poll = 0; poll < 3; ++poll) {
             r.next_draws();
             r.poll();
         }
     }},
    {"answers topped by the draw of two minutes on with other numbers for two minutes, shipped schedule",
     [](Road& r) {
         r.history_and_a_live_draw();
         top_with_a_wrong_draw_two_minutes_on(r);
         for (int poll = 0; poll < 2; ++poll) {
             r.next_draws();
             r.poll_shipped();
         }
         r.tamper = nullptr;
         for (int poll = 0; poll < 3; ++poll) {
             r.next_draws();
             r.poll_shipped();
         }
     }},
    {"a stall of 82 s while the disk refuses writes, a quit on it, a restart on room again",
     [](Road& r) {
         r.history_and_a_live_draw();
         r.disk.set_full(true);
         r.next_draws();
         r.poll();
         r.stall(82'000);
         r.next_draws();
         r.poll();
         r.restart(Stop::orderly);
         r.disk.set_full(false);
         r.startup_sync();
         r.next_draws();
         r.poll();
     }},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.what; }

class JudgingRule : public ::testing::TestWithParam<Row> {};

TEST_P(JudgingRule, EveryDrawDrawnWhileTheProgramRunsIsJudgedOnceOnItsWholeHistoryAcrossRestarts) {
    const Row& row = GetParam();
    Road road(row.skew);
    row.play(road);
    road.check(row.whole_history);
    // A restart after each: what was judged stays judged, the next draw is judged as usual.
    road.restart(MonitorWorld::Stop::killed);
    road.next_draws();
    road.poll();
    road.check(row.whole_history);
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) { return test::row_name(info.index, info.param.what); }

INSTANTIATE_TEST_SUITE_P(Rows, JudgingRule, ::testing::ValuesIn(kRows), row_name);

}  // namespace
