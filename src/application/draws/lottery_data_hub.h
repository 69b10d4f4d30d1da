#pragma once

// 开奖数据中心: the one access layer for draws. Fetches a game's newest draws
// from the draw-data API and stores them in one batch under the game's lock
// (every synchronisation and save of a game queues on it; another game's do
// not wait), drops the game's cached latest-draw lists and announces the
// draws on the signal bus; serves cached and batched reads; clears stored
// draws (clearing every game waits for every game's lock).
//
// It owns the road of every game's draws (DrawRoad): the draws drawn while
// the program ran and not judged yet, the known gaps and who can fill them,
// the recount marks, whether a game's history has come, and the times the
// program ran (it records this run's, every DrawRoad::kAliveTick). The store
// writes each change in the transaction of the save it belongs to; the
// monitor asks `judging` once per pass what to recount, what to judge and
// where to stop, and reports back what it did. Gaps are fetched, and the
// history syncs' gaps kept, by its DrawGapFiller.
//
// Signals are emitted while the game's lock is held: a receiver must not
// await another synchronisation or save of that game (it may start a task that does).

#include "src/application/draws/draw_gap_filler.h"
#include "src/application/draws/draw_road.h"
#include "src/application/draws/run_watch.h"
#include "src/core/records/lottery_models.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/database/repositories/i_lottery_repository.h"

#include <QDateTime>
#include <QHashFunctions>  // std::hash<QString>
#include <QList>
#include <QSet>
#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class APIAdapter;
class CacheManager;
class QTimer;

class LotteryDataHub {
public:
    using Subscriber = std::function<void(const QString& game_code, const QList<LotteryData>& data)>;
    using SubscriptionId = quint64;

    LotteryDataHub(std::shared_ptr<ILotteryRepository> repository, std::shared_ptr<CacheManager> cache_manager,
                   std::shared_ptr<APIAdapter> api_adapter, std::optional<QString> api_key = std::nullopt);
    ~LotteryDataHub();
    LotteryDataHub(const LotteryDataHub&) = delete;
    LotteryDataHub& operator=(const LotteryDataHub&) = delete;

    // ---- synchronisation and saving (serialised) ----

    // Fetches the newest `count` draws and saves them; when they do not reach
    // back to the newest stored draw, the draws in between are saved as a
    // known gap for the next poll (or fill_pending_gap) to fetch. Returns the saved count;
    // 0 when the API gave nothing or anything failed (then `sync_failed` is
    // emitted when announcing, and nothing else).
    async_core::Task<int> sync_game(QString game_code, int count = 10, bool emit_signals = true);
    // The same, back to the newest stored draw: at least `count` draws, and
    // while a full answer stops short of that draw, four times as many, up to
    // kMaxGapSyncCount; a shorter answer holds all the API offers. When a
    // larger request fails, the first answer is saved and the rest is a known
    // gap. A first request that fails is asked again at half the size, down
    // to DrawGapFiller::kSmallestHistoryRequest (an API that refuses large requests).
    async_core::Task<int> sync_game_gap(QString game_code, int count, bool emit_signals = true);
    // The newest `count` draws from the API, newest first, those whose period
    // breaks the game's form left out. Failures reach the caller.
    async_core::Task<QList<LotteryData>> fetch_newest(QString game_code, int count);
    // Saves and announces a poll's answer as fetch_newest gives it (newest
    // first, already checked against the game's form). The game's known gaps
    // are fetched first; when the answer does not reach back to the newest
    // stored draw, the draws in between are fetched as the gap synchronisation
    // does and saved first, silently; what could not be fetched is a known
    // gap, asked for again by the next poll. A failed save of the answer
    // reaches the caller.
    async_core::Task<int> save_polled(QString game_code, QList<LotteryData> api_data);
    // Fetches and saves, silently, the draws of the gaps known below the
    // game's newest stored draws (nothing when there is none). A gap stays
    // known (in the store, across a restart) until its draws are stored. A
    // failed fill puts the next one off (Due skips the gaps not due yet; Now,
    // at start, asks for every one). One the API does not serve (it answers
    // without its draws) is given up to the cloud sync: kept, told once on
    // screen, and no longer holding the game's judging back.
    enum class GapFill { Due, Now };
    async_core::Task<> fill_pending_gap(QString game_code, GapFill when = GapFill::Due);
    // Whether draws are known to be missing below the game's newest ones
    // (gaps only the cloud can fill included).
    async_core::Task<bool> has_open_gap(QString game_code);
    // The game's gaps, newest first (the store's road is read on first use).
    async_core::Task<std::vector<DrawGap>> draw_gaps(QString game_code);

    // Older history saved piece by piece, oldest first (the cloud sync), silently.
    // `next` is the oldest draw of the sync still to come: none when nothing
    // more comes, an empty text while it is not known. When some of the sync
    // may still come between this piece and the stored draws above it, that
    // stretch is a known gap, written with the piece: a sync cut short (a
    // crash, a failed save, a cancel) leaves it to the polling. The next piece
    // closes it; until then the polling leaves it alone. A failed save reaches
    // the caller and leaves the sync's gap to the polling.
    async_core::Task<int> save_history_piece(QString game_code, QList<LotteryData> piece, std::optional<QString> next);
    // The game's sync ended, or something it should have brought will not
    // come: a gap it holds is left to the polling.
    void leave_history_gap(const QString& game_code);
    // Every piece of the sync came: a gap it still holds has nothing more to
    // come and is closed, and so is every gap the sync's draws span, from
    // `oldest` to `newest` (left to the polling when that cannot be written).
    async_core::Task<> finish_history_sync(QString game_code, QString oldest = {}, QString newest = {});

    // ---- judging ----

    // The monitor's question for a pass of the game, its ticket: figures to
    // recount, waiting draws to judge (oldest first) and the first that must
    // wait. A wait that ends by itself (a bound) starts a pass when it ends
    // (`draws_released`); a history given up on is told once on screen.
    async_core::Task<DrawRoad::Plan> judging(QString game_code);
    // The pass's report on its ticket: what it judged (not asked about
    // again), the recount mark it counted, whether it refilled. The road
    // changes now; the store learns it with the next statistics write.
    void report(const QString& game_code, const DrawRoad::Report& report) { road_.reported(game_code, report); }
    // What the passes reported that the store has not taken yet (empty: nothing).
    JudgingWrite pending_judging_write() const { return road_.to_write(); }
    // Ends the pending write in the store: inside the transaction of the
    // statistics write `carry` makes (it runs the body it is handed in that
    // transaction; true: the store took it), or alone without `carry`. Marked
    // written only once the store took it; else it stays pending for the next.
    using JudgingCarrier = std::function<async_core::Task<bool>(std::function<async_core::Task<>(Transaction&)> road)>;
    async_core::Task<> write_judging(JudgingCarrier carry = {});
    // Whether the game's history has come (the start-up synchronisation says
    // so): until it has, the game's draws wait, at most DrawRoad::kHistoryWait.
    // A game whose store holds draws has its history: what is missing above
    // them is a gap. Kept in the store.
    async_core::Task<> set_history_missing(QString game_code, bool missing);
    bool history_missing(const QString& game_code) const { return road_.history_missing(game_code); }
    // Whether the stored draw was saved before its time and waits for the source to confirm its numbers.
    bool waits_as_early(const QString& game_code, const QString& period) const {
        const std::optional<WaitingDraw> w = road_.waiting_draw(game_code, period);
        return w && w->early;
    }

    // ---- the times the program runs ----

    // Reads the store's road and records this run's start (at the first use
    // otherwise); then every DrawRoad::kSeenTick the moment it still runs,
    // written to the store every DrawRoad::kAliveTick.
    void watch_runs();
    // The run's last moment, written at the stop.
    async_core::Task<> stop_watching();

    // ---- reads (no lock) ----

    // Newest first; limit unset = every draw. Lists of a limit at offset 0 are
    // cached for 60 s (written even when `use_cache` is false, never when empty).
    async_core::Task<QList<LotteryData>> get_latest(QString game_code, std::optional<int> limit = 10, int offset = 0,
                                                    bool use_cache = true);
    // The newest stored draw of a game, none when it has none. It shares the
    // cache entry of get_latest(game, 1); Skip reads the database and renews it.
    enum class CacheUse { Use, Skip };
    async_core::Task<std::optional<LotteryData>> newest_draw(QString game_code, CacheUse cache);
    // The draws the store saved lately: a reader that took a mark before
    // reading learns what came after it (none: the store keeps no record).
    const RecentDrawSaves* recent_saves() const { return repository_->recent_saves(); }
    // Newest first, at most `limit` draws from `offset` on.
    DrawBatchStream iter_latest_batches(QString game_code, std::optional<int> limit = std::nullopt, int offset = 0,
                                        int batch_size = 1000);
    async_core::Task<std::optional<LotteryData>> get_by_period(QString game_code, QString period);
    async_core::Task<int> get_count(QString game_code);
    // Oldest first (newest first when the scan asks): the draws that long calculations walk through.
    DrawBatchStream iter_calculation_batches(QString game_code, CalculationScan scan = {});
    // The same draws as their stored period and numbers texts only.
    DrawTextStream iter_calculation_texts(QString game_code, CalculationScan scan = {});

    // ---- clearing (under the save lock) ----

    // Deletes the draws of one game (trimmed; unset or blank = every game),
    // resets what was derived from them (`reset_derived_data`), drops the
    // cached lists and, when announcing, emits `lottery_data_updated(code, [])`
    // for each game that had draws (or the named one). Queued behind every
    // save, so no draw saved meanwhile is deleted unannounced. Returns the
    // deleted count; failures reach the caller.
    async_core::Task<int> clear_lottery_data(std::optional<QString> game_code = std::nullopt, bool emit_signals = true);

    // Resets the statistics derived from the draws of one game (none = every
    // game); set by the composition root, run by the clearing after the delete.
    using DerivedDataReset = std::function<async_core::Task<>(std::optional<QString> game_code)>;
    DerivedDataReset reset_derived_data;

    // The draw-data key used from the next request on (none: no key is sent).
    // The key itself is never logged.
    void set_api_key(std::optional<QString> key);

private:
    friend struct LotteryDataHubTestAccess;

    // Lifetime of a cached latest-draw list, in seconds.
    static constexpr int kLatestCacheTtl = 60;
    // Most draws one gap synchronisation asks for.
    static constexpr int kMaxGapSyncCount = DrawGapFiller::kMaxGapSyncCount;
    // The machine's clock this far off the draw source's is told on screen
    // (less may be the source's publishing delay, or the estimate's error
    // before a fresh draw has placed it: up to a draw's spacing).
    static constexpr std::chrono::seconds kClockNoticeFrom{120};

    // ---- used by tests only (LotteryDataHubTestAccess) ----
    // Saves draws fetched by the caller. A failure reaches the caller (nothing is announced).
    async_core::Task<int> save_api_data(QString game_code, QList<LotteryData> api_data, bool emit_signals = true);
    // One tick: a tick much later than due (a sleep, a stop) ends the run's period there and starts a new one.
    async_core::Task<> keep_alive();
    // Plain callbacks called after each announced save (and clear), in order.
    SubscriptionId subscribe(Subscriber callback);
    // Removes one registration; nothing happens for an unknown id.
    void unsubscribe(SubscriptionId id);
    async_core::Task<QList<LotteryData>> get_range(QString game_code, QString start_period, QString end_period);
    async_core::Task<QList<LotteryData>> get_since_open_time(QString game_code, QString start_time);
    DrawBatchStream iter_since_open_time_batches(QString game_code, QString start_time,
                                                 std::optional<QString> end_time = std::nullopt, int batch_size = 1000);
    const std::optional<QString>& api_key() const { return api_key_; }
    static QString latest_cache_key(const QString& game_code, int limit, int offset);
    // The program has run since `started` (Beijing time).
    async_core::Task<> running_since_(QString started);
    // Awaited after the store has written a save and before the hub knows
    // it (its road), so a reader can come between.
    std::function<async_core::Task<>(const QString& game_code)> after_store_write_;

    // Only with the game's lock held.
    async_core::Task<int> _sync_game_unlocked(QString game_code, int count = 10, bool emit_signals = true);
    async_core::Task<int> _sync_game_gap_unlocked(QString game_code, int count, bool emit_signals);
    // Drops every cached list of the game.
    async_core::Task<> _clear_cache(QString game_code);
    async_core::Task<> _notify_subscribers(QString game_code, QList<LotteryData> data);
    async_core::Task<int> _clear_lottery_data_unlocked(std::optional<QString> target, bool emit_signals);
    // Saves the draws with the store's road changes (the new draws drawn
    // while the program ran wait for their judgement), drops the cached lists
    // and, when announcing, announces the draws the store took.
    async_core::Task<int> save_unlocked_(QString game_code, QList<LotteryData> api_data, bool emit_signals,
                                         DrawSaveOptions options);

    // The API's answer of `count` draws, a period listed twice with other numbers left out (logged once).
    // `refused`: the API refused the request (an HTTP 4xx).
    async_core::Task<QList<LotteryData>> fetch_answer_(QString game_code, int count, bool* failed = nullptr,
                                                       bool* refused = nullptr);
    QList<LotteryData> without_contradictions_(QList<LotteryData> draws);
    QSet<std::pair<QString, QString>> contradictions_logged_;

    // The game's lock, taken once no clearing of every game is under way.
    async_core::Task<async_core::AsyncMutex::Guard> lock_game_(QString game_code);
    async_core::AsyncMutex& game_lock_(const QString& game_code);
    // The store's road, read once (two first callers read it once), and this
    // run's start recorded; a failure reaches the caller.
    async_core::Task<> ensure_road_();
    // Whether a draw new to the store waits for its judgement, and how.
    std::optional<WaitingDraw> waits_(const QString& game_code, const LotteryData& draw, const QDateTime& now) const;
    // Early draws of the save saved again once their time has come: their numbers stand now.
    void confirm_(const QString& game_code, const QList<LotteryData>& kept, DrawSaveOptions& options) const;
    // Says which of the draws just saved wait for their judgement, and why.
    void log_waiting_(const QString& game_code, const std::vector<WaitingDraw>& waiting) const;
    // After a save or a change of source: draws that waited may be judged now.
    void release_if_waiting_(const QString& game_code, const DrawRoad::Plan& before);
    // A pass at the end of the wait that ends by itself first.
    void wake_at_(const QString& game_code, const std::optional<QDateTime>& until);
    // A history given up on: told once on screen (and the notice goes when it comes).
    void tell_history_missing_(const QString& game_code);
    // An answer's newest draw tells the source's clock; the run and the schedule follow it when it moves.
    void learn_source_clock_(const QString& game_code, const QList<LotteryData>& answer);
    // The machine's clock far off the source's: told once on screen, the notice gone when it is right.
    void tell_clock_();
    QString told_clock_;

    // Every fetch and save of draws goes through the hub: only it calls these.
    const std::shared_ptr<ILotteryRepository> repository_;
    const std::shared_ptr<CacheManager> cache_;
    const std::shared_ptr<APIAdapter> api_;
    std::optional<QString> api_key_;

    // The rest of a synchronisation once the draws are fetched: saved, logged, reported.
    async_core::Task<int> finish_sync_(QString game_code, QList<LotteryData> api_data, bool emit_signals,
                                       DrawSaveOptions options = {});
    // The newest stored period of the game (empty: none).
    async_core::Task<QString> newest_stored_(QString game_code);

    DrawRoad road_;
    async_core::AsyncMutex road_load_lock_;
    RunWatch runs_;
    DrawGapFiller gaps_;
    // Per game, the pass a wait's end starts.
    std::unordered_map<QString, std::unique_ptr<QTimer>> wake_timers_;
    QSet<QString> told_history_missing_;

    std::vector<std::pair<SubscriptionId, Subscriber>> _subscribers;
    SubscriptionId _next_subscription = 1;
    // Per game, the lock of its synchronisations and saves; a clearing of every game holds the gate.
    std::unordered_map<QString, std::unique_ptr<async_core::AsyncMutex>> game_locks_;
    async_core::AsyncMutex clear_gate_;
};
