/*
 * Fetches lottery draws from the API, checks and stores them, and tells the rest of the program
 * what changed. Saves end in save_unlocked_: it hands the store the draws together with the gaps
 * and waits they imply, then updates road_, drops the game's cached lists and emits signals. A
 * lock per game keeps the fetch, compare and save of one game in sequence, and a gate lets a
 * clearing of every game shut them all out. ensure_road_ loads road_ from the store before saves
 * and judging consult it; judging answers from it, and write_judging records what came of it.
 */
#include "src/application/draws/lottery_data_hub.h"

#include "src/core/game_name_mapper.h"
#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "src/core/utils/log_escape.h"
#include "src/core/utils/period_order.h"
#include "src/core/utils/source_clock.h"
#include "src/infrastructure/api/api_adapter.h"
#include "src/infrastructure/cache/cache_manager.h"

#include <QTimer>

#include <algorithm>
#include <any>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>

using gap_ranges::add_closing;
using gap_ranges::missing_text;
using gap_ranges::reaches;
using gap_ranges::spanned;

namespace {
const Logger kLog = get_logger("src.core.lottery_hub.lottery_data_hub");

// How far the clocks stand apart, as the user reads it: minutes, hours when long, days when longer.
QString clock_distance_text(qint64 seconds) {
    // Each unit is rounded from the one before, and the shortest text is one minute: 20 seconds
    // reads as 1 minute, 90 seconds as 2 minutes, 7200 seconds as 2 hours, and 48 hours as 2 days.
    const qint64 minutes = std::max<qint64>(1, std::llround(static_cast<double>(seconds) / 60.0));
    if (minutes < 120) return QString::number(minutes) + QStringLiteral(" 分钟");
    const qint64 hours = std::llround(static_cast<double>(minutes) / 60.0);
    if (hours < 48) return QString::number(hours) + QStringLiteral(" 小时");
    return QString::number(std::llround(static_cast<double>(hours) / 24.0)) + QStringLiteral(" 天");
}

void report_sync_failure(const QString& game_code, const std::exception& e, bool emit_signals) {
    // The API client's texts never carry the key, so the error text may be shown.
    const QString message = QString::fromStdString(e.what());
    kLog.error("同步失败: " + game_code + ", 错误: " + message, true);
    if (emit_signals) Q_EMIT signalBus().sync_failed(game_code, message);
}

QList<LotteryData> to_list(std::vector<LotteryData> rows) {
    return QList<LotteryData>(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

QString history_fault_key(const QString& game_code) { return QStringLiteral("draw_history:") + game_code; }

}  // namespace

// The gap filler reaches back into the hub through three callbacks. Its save goes straight to
// save_unlocked_, because the hub calls the filler with the game's lock already held, and it
// passes false for the signals, so filled draws are not announced as new ones. Draws held back by
// a gap are still released, since save_unlocked_ does that whatever the flag says.
LotteryDataHub::LotteryDataHub(std::shared_ptr<ILotteryRepository> repository,
                               std::shared_ptr<CacheManager> cache_manager, std::shared_ptr<APIAdapter> api_adapter,
                               std::optional<QString> api_key)
    : repository_(std::move(repository)),
      cache_(std::move(cache_manager)),
      api_(std::move(api_adapter)),
      api_key_(std::move(api_key)),
      runs_(repository_, road_),
      gaps_(
          repository_, road_,
          DrawGapFiller::Door{
              .fetch = [this](QString game, int count, bool* failed,
                              bool* refused) { return fetch_answer_(std::move(game), count, failed, refused); },
              .save = [this](QString game, QList<LotteryData> draws, DrawSaveOptions options) -> async_core::Task<int> {
                  return save_unlocked_(std::move(game), std::move(draws), false, std::move(options));
              },
              .released = [this](const QString& game,
                                 const DrawRoad::Plan& before) { release_if_waiting_(game, before); },
          }) {
    kLog.info("开奖数据中心初始化");
}

LotteryDataHub::~LotteryDataHub() = default;

// Limit 50 at offset 0 gives "lottery:<game>:latest:50:offset:0". _clear_cache removes by the part
// up to the second colon, so a change to the front of the key must be made there too.
QString LotteryDataHub::latest_cache_key(const QString& game_code, int limit, int offset) {
    return QStringLiteral("lottery:") + game_code + QStringLiteral(":latest:") + QString::number(limit) +
           QStringLiteral(":offset:") + QString::number(offset);
}

// ------------------------------------------------------------------ synchronisation and saving

QList<LotteryData> LotteryDataHub::without_contradictions_(QList<LotteryData> draws) {
    // A contradiction takes two draws.
    if (draws.size() < 2) return draws;
    // Periods listed with other numbers elsewhere in the same answer.
    std::unordered_map<QString, std::unordered_map<QString, const QString*>> numbers;  // game -> period -> numbers
    QSet<std::pair<QString, QString>> torn;
    for (const LotteryData& draw : std::as_const(draws)) {
        // The map keeps pointers to the numbers inside draws instead of copies. They hold because
        // draws is not changed, and is read through as_const so that the list does not detach,
        // while the map is in use.
        const QString*& seen = numbers[draw.game_code][draw.period];
        if (!seen)
            seen = &draw.numbers;
        else if (*seen != draw.numbers)
            torn.insert({draw.game_code, draw.period});
    }
    if (torn.isEmpty()) return draws;
    QList<LotteryData> kept;
    kept.reserve(draws.size());
    for (const LotteryData& draw : std::as_const(draws)) {
        if (!torn.contains({draw.game_code, draw.period})) {
            kept.append(draw);
            continue;
        }
        // Each torn period is logged once, however often the source repeats it. The set is emptied
        // at 1000 entries to bound its memory; the price is that a period still torn then is
        // logged a second time.
        if (contradictions_logged_.size() >= 1000) contradictions_logged_.clear();
        if (contradictions_logged_.contains({draw.game_code, draw.period})) continue;
        contradictions_logged_.insert({draw.game_code, draw.period});
        kLog.warning(QStringLiteral("拒绝号码前后矛盾的开奖数据: ") + escape_for_log(draw.game_code, 40) +
                     QStringLiteral(", 期号: ") + escape_for_log(draw.period, 40) +
                     QStringLiteral(", 同一应答中号码不一致，待数据源一致后再保存"));
    }
    return kept;
}

async_core::Task<QList<LotteryData>> LotteryDataHub::fetch_answer_(QString game_code, int count, bool* failed,
                                                                   bool* refused) {
    // Stays 0 unless the client reports a status, and 0 does not count as a refusal.
    int status = 0;
    QList<LotteryData> answer =
        co_await api_->fetch_lottery_data(game_code, count, api_key_, std::nullopt, failed, &status);
    // A refusal is a 4xx status: 403 sets it, 503 does not. Callers that don't care pass no
    // pointer.
    if (refused) *refused = status >= 400 && status < 500;
    // The clock learns from the whole answer, before contradictory periods are taken out.
    learn_source_clock_(game_code, answer);
    // A period the answer gives twice with other numbers decides nothing: it waits until the source agrees with itself.
    co_return without_contradictions_(std::move(answer));
}

// Made on first use and held by pointer, so the mutex keeps its address while the map grows and
// coroutines wait on it. Use lock_game_ to take it, or a clearing of every game is not respected.
async_core::AsyncMutex& LotteryDataHub::game_lock_(const QString& game_code) {
    std::unique_ptr<async_core::AsyncMutex>& lock = game_locks_[game_code];
    if (!lock) lock = std::make_unique<async_core::AsyncMutex>();
    return *lock;
}

// The gate is passed, not kept: holding it would make the games wait for one another. A caller
// that arrives during a clearing of every game stops at the gate until the clearing is done, then
// queues for its own game's lock.
async_core::Task<async_core::AsyncMutex::Guard> LotteryDataHub::lock_game_(QString game_code) {
    {
        // A clearing of every game holds it throughout.
        auto gate = co_await clear_gate_.lock();
    }
    async_core::AsyncMutex& lock = game_lock_(game_code);
    auto guard = co_await lock.lock();
    co_return std::move(guard);
}

// Loads the road once, whoever asks first. The check is repeated under the lock because callers
// that queued behind the first find the work done. A failed read throws and leaves the road
// unloaded, so the next caller tries again; callers must be ready for that exception.
async_core::Task<> LotteryDataHub::ensure_road_() {
    if (road_.loaded()) co_return;
    // The run starts at the first use, whether or not the store can be read then.
    runs_.first_use();
    auto guard = co_await road_load_lock_.lock();
    if (road_.loaded()) co_return;
    StoredRoad stored;
    try {
        // The source's clock as the last run measured it, until this run's answers place it.
        if (const std::optional<qint64> offset = co_await repository_->stored_clock_offset())
            source_clock().restore(*offset);
        // Comes after the offset is restored, because the time handed to the store is the
        // source's, not the machine's.
        stored = co_await repository_->load_road(beijing_time::text(source_clock().now()));
    } catch (const std::exception& e) {
        kLog.error(std::string("读取开奖进度失败: ") + e.what(), true);
        throw;
    }
    // Copied out before load takes the stored road by move. The notices themselves wait until the
    // road is in place and the run has begun.
    std::vector<DrawGap> cloud;
    for (const DrawGap& g : stored.gaps)
        if (g.source == GapSource::Cloud) cloud.push_back(g);
    road_.load(std::move(stored));
    // This run started at the first use: the draws drawn from then on are judged.
    co_await runs_.begin();
    for (const DrawGap& g : cloud) co_await gaps_.tell_cloud_gap(g);
}

// ------------------------------------------------------------------ the source's clock

void LotteryDataHub::learn_source_clock_(const QString& game_code, const QList<LotteryData>& answer) {
    // The newest draw, if it carries on the run of draws below it: one listed
    // ahead of its neighbours (a later slot's, tomorrow's) tells nothing of the clock.
    // Only the newest three count: a history answer of thousands is ordered a
    // few at a time and only their times are read (a time's parse is dear).
    std::vector<const LotteryData*> mine;
    mine.reserve(static_cast<size_t>(answer.size()));
    for (const LotteryData& draw : answer)
        if (draw.game_code == game_code) mine.push_back(&draw);
    const auto newer = [](const LotteryData* a, const LotteryData* b) { return is_period_newer(a->period, b->period); };
    std::vector<std::pair<QString, QDateTime>> newest;  // newest first
    // Walks the draws newest first while sorting just what it needs. Whenever i catches up with
    // the sorted part, the next four are put in order; they are all older than those before, so
    // the sequence stays right. Three readable times among the first four end the walk after one
    // sort; two unreadable ones there make it sort four more.
    for (size_t i = 0, ordered = 0; i < mine.size() && newest.size() < 3; ++i) {
        if (i == ordered) {
            ordered = std::min(mine.size(), ordered + 4);
            std::partial_sort(mine.begin() + static_cast<std::ptrdiff_t>(i),
                              mine.begin() + static_cast<std::ptrdiff_t>(ordered), mine.end(), newer);
        }
        const QDateTime t = beijing_time::parse(mine[i]->open_time);
        if (t.isValid()) newest.emplace_back(mine[i]->period, t);
    }
    // One draw gives no step between draws, so it says nothing about the rhythm.
    if (newest.size() < 2) return;
    const qint64 step = newest[1].second.msecsTo(newest[0].second);
    // The two newest steps must agree within a second. Draws at 10:00, 10:05 and 10:10 pass with a
    // step of 300000 ms; 10:00, 10:05 and 10:20 do not, as the newest stands apart from the rest.
    // With only two readable times there is nothing to compare and the step is taken as it is.
    if (newest.size() >= 3 && std::abs(newest[2].second.msecsTo(newest[1].second) - step) > 1000) return;
    const qint64 moved = source_clock().observe({game_code, newest[0].first, newest[0].second, step});
    if (moved != 0) {
        kLog.info("按开奖源校正时间: 本机时钟与开奖源相差 " +
                  QString::number(static_cast<double>(source_clock().offset_ms()) / 1000.0, 'f', 1) + " 秒");
        // The run's start follows the estimate until it is placed; the schedule follows it always.
        runs_.observe();
        Q_EMIT signalBus().draw_clock_moved();
    }
    // Called whether or not the estimate moved; tell_clock_ decides by itself if there is
    // something new to say.
    tell_clock_();
}

// Keeps at most one clock notice up to date, with told_clock_ holding the text now shown (empty:
// none). Since the text carries a rounded distance, small drifts change nothing: 300 and 310
// seconds both read as 5 minutes and are told once.
void LotteryDataHub::tell_clock_() {
    const QString key = QString::fromLatin1(kClockFaultKey);
    // Until the offset is measured no notice is raised, and one already shown is left alone.
    if (source_clock().known() != SourceClock::Known::Measured) return;
    const qint64 offset = source_clock().offset_ms();
    // Back under the threshold: the notice is withdrawn and its text forgotten, so the same
    // distance is told afresh if it returns.
    if (std::abs(offset) < kClockNoticeFrom.count() * 1000) {
        if (!told_clock_.isEmpty()) clear_storage_fault(key);
        told_clock_.clear();
        return;
    }
    // The offset is what must be added to the machine's time to get the source's, so a positive
    // one means the machine is slow.
    const bool behind = offset > 0;
    const QString how_far = clock_distance_text(std::abs(offset) / 1000);
    // A source that publishes late is a fast clock to the program: it says so.
    const QString text = QStringLiteral("本机时钟比开奖数据源") +
                         (behind ? QStringLiteral("慢") : QStringLiteral("快")) + QStringLiteral("约 ") + how_far +
                         (behind ? QString() : QStringLiteral("（或开奖数据源发布延迟）")) +
                         QStringLiteral("。程序已按开奖数据源的时间判断提醒；请校准系统时间（日期、时间和时区）。");
    if (text == told_clock_) return;
    // Told again when how far it is changes (a step of the machine's clock).
    if (!told_clock_.isEmpty()) clear_storage_fault(key);
    told_clock_ = text;
    kLog.warning(text);
    report_storage_fault({key, behind ? QStringLiteral("本机时钟偏慢") : QStringLiteral("本机时钟偏快"), text,
                          StorageFault::Kind::Warning});
}

// ------------------------------------------------------------------ the times the program runs

void LotteryDataHub::watch_runs() {
    // The watch gets a way to load the road that does not throw, so an unreadable store does not
    // end it.
    runs_.watch([this]() -> async_core::Task<> {
        try {
            co_await ensure_road_();
        } catch (const std::exception&) {
            // Told by the reader; the next use reads it again.
        }
    });
}

// The timers go first: destroying them stops them, so no held draw is released by a timer while
// the run's end is being written.
async_core::Task<> LotteryDataHub::stop_watching() {
    wake_timers_.clear();
    co_await runs_.stop();
}

async_core::Task<> LotteryDataHub::keep_alive() { co_await runs_.tick(); }

async_core::Task<> LotteryDataHub::running_since_(QString started) {
    co_await ensure_road_();
    co_await runs_.running_since(std::move(started));
}

// ------------------------------------------------------------------ synchronisation

async_core::Task<int> LotteryDataHub::sync_game(QString game_code, int count, bool emit_signals) {
    // Held until the coroutine ends, so no other save of this game can change the newest stored
    // draw between the comparison with the answer and the save.
    auto guard = co_await lock_game_(game_code);
    co_return co_await _sync_game_unlocked(std::move(game_code), count, emit_signals);
}

// The caller must hold the game's lock. Errors end here: they are logged, announced if signals are
// wanted, and turned into 0. A result of 0 can therefore mean a failure, an empty answer or
// nothing new.
async_core::Task<int> LotteryDataHub::_sync_game_unlocked(QString game_code, int count, bool emit_signals) {
    try {
        kLog.info("开始同步开奖数据: " + game_code + ", 数量: " + QString::number(count));
        QList<LotteryData> answer = co_await fetch_answer_(game_code, count);
        // Filtered before its ends are read below, so that the bounds of a gap are draws the store
        // accepts.
        QList<LotteryData> api_data = co_await repository_->plausible_draws(answer);
        // A refresh after a pause stores the newest draws alone: the draws
        // before them are known to be missing until a poll (or
        // fill_pending_gap) fetches them.
        DrawSaveOptions options;
        if (!api_data.isEmpty()) {
            co_await ensure_road_();
            // Must be read before the save, which would otherwise make the answer's own newest
            // draw the stored one.
            const QString stored = co_await newest_stored_(game_code);
            // With 100 stored, an answer from 130 down to 111 opens the gap after 100 and before
            // 111; an answer that goes down to 100 opens none. An empty store opens none either,
            // since a game without draws lacks its history, which set_history_missing tracks.
            if (!reaches(api_data, stored)) options.open_gap = DrawGap{game_code, stored, api_data.back().period};
            add_closing(options, spanned(road_.gaps(game_code), api_data.back().period, api_data.front().period));
        }
        // The options are passed as a copy because the warning below still reads the opened gap.
        const int saved = co_await finish_sync_(game_code, std::move(api_data), emit_signals, options);
        if (options.open_gap)
            kLog.warning("同步结果未衔接已存开奖，缺口留待补齐: " + game_code + ", 缺少" +
                         missing_text(*options.open_gap) + "的开奖");
        co_return saved;
    } catch (const std::exception& e) {
        report_sync_failure(game_code, e, emit_signals);
    }
    co_return 0;
}

async_core::Task<int> LotteryDataHub::sync_game_gap(QString game_code, int count, bool emit_signals) {
    auto guard = co_await lock_game_(game_code);
    co_return co_await _sync_game_gap_unlocked(std::move(game_code), count, emit_signals);
}

// Like _sync_game_unlocked, but the filler does the fetching, told the newest stored draw and a
// count held between 1 and kMaxGapSyncCount, so a zero or negative count still asks for one draw.
// The game's lock must be held here too.
async_core::Task<int> LotteryDataHub::_sync_game_gap_unlocked(QString game_code, int count, bool emit_signals) {
    try {
        co_await ensure_road_();
        const QString stored = co_await newest_stored_(game_code);
        DrawGapFiller::History history =
            co_await gaps_.fetch_history(game_code, stored, std::clamp(count, 1, kMaxGapSyncCount));
        // Kept aside so that history_saved, which runs after the save, hears of the same gap
        // together with the number of draws stored.
        const std::optional<DrawGap> gap = history.options.open_gap;
        const int saved = co_await finish_sync_(game_code, std::move(history.draws), emit_signals, history.options);
        co_await gaps_.history_saved(gap, saved);
        co_return saved;
    } catch (const std::exception& e) {
        report_sync_failure(game_code, e, emit_signals);
    }
    co_return 0;
}

// Asks the store and not the cache. An empty text means the game has no draws, which reaches takes
// as nothing to connect to.
async_core::Task<QString> LotteryDataHub::newest_stored_(QString game_code) {
    const std::vector<LotteryData> newest = co_await repository_->get_latest(game_code, 1, 0);
    co_return newest.empty() ? QString() : newest.front().period;
}

// Stores nothing and takes no lock, so a slow answer does not hold up other work on the game. The
// answer still teaches the source's clock, through fetch_answer_.
async_core::Task<QList<LotteryData>> LotteryDataHub::fetch_newest(QString game_code, int count) {
    QList<LotteryData> answer = co_await fetch_answer_(game_code, count);
    QList<LotteryData> kept = co_await repository_->plausible_draws(answer);
    co_return kept;
}

async_core::Task<int> LotteryDataHub::save_polled(QString game_code, QList<LotteryData> api_data) {
    auto guard = co_await lock_game_(game_code);
    // Also what allows front() and back() further down.
    if (api_data.isEmpty()) co_return 0;
    co_await ensure_road_();
    // The gaps known from before first, so that the poll's draw is judged on
    // the whole history when they can be fetched now.
    co_await gaps_.fill_known_gaps(game_code, true);
    // Runs after the older gaps were tried, and its options travel with the poll's own save, so
    // the polled draws and what is known to be missing below them are written together.
    DrawSaveOptions options = co_await gaps_.fill_hole_below(game_code, api_data);
    // The gaps are read from the road only now, after the fills, so one that a fill has just
    // closed is not listed again.
    add_closing(options, spanned(road_.gaps(game_code), api_data.back().period, api_data.front().period));
    co_return co_await save_unlocked_(std::move(game_code), std::move(api_data), true, options);
}

async_core::Task<> LotteryDataHub::fill_pending_gap(QString game_code, GapFill when) {
    auto guard = co_await lock_game_(game_code);
    co_await ensure_road_();
    co_await gaps_.fill_known_gaps(std::move(game_code), when == GapFill::Due);
}

async_core::Task<bool> LotteryDataHub::has_open_gap(QString game_code) {
    co_await ensure_road_();
    co_return !road_.gaps(game_code).empty();
}

async_core::Task<std::vector<DrawGap>> LotteryDataHub::draw_gaps(QString game_code) {
    co_await ensure_road_();
    co_return road_.gaps(game_code);
}

async_core::Task<int> LotteryDataHub::save_history_piece(QString game_code, QList<LotteryData> piece,
                                                         std::optional<QString> next) {
    auto guard = co_await lock_game_(game_code);
    co_await ensure_road_();
    // Checked before the filler sees the piece, so that it works on draws the store accepts.
    QList<LotteryData> checked = co_await repository_->plausible_draws(std::move(piece));
    co_return co_await gaps_.save_history_piece(std::move(game_code), std::move(checked), std::move(next));
}

// Gives up the hold that keeps polls away from the gap, for a cloud sync that will not bring its
// next piece.
void LotteryDataHub::leave_history_gap(const QString& game_code) { road_.hold_sync_gap(game_code, std::nullopt); }

async_core::Task<> LotteryDataHub::finish_history_sync(QString game_code, QString oldest, QString newest) {
    auto guard = co_await lock_game_(game_code);
    try {
        // With the road unreadable there is nothing to close; the sync ends without an error and
        // the stored gaps stay open.
        co_await ensure_road_();
    } catch (const std::exception&) {
        co_return;
    }
    co_await gaps_.finish_history_sync(std::move(game_code), std::move(oldest), std::move(newest));
}

// ------------------------------------------------------------------ judging

async_core::Task<DrawRoad::Plan> LotteryDataHub::judging(QString game_code) {
    try {
        co_await ensure_road_();
    } catch (const std::exception&) {
        // An empty plan that judges nothing and names no time to wake. The next call reads the
        // store again.
        DrawRoad::Plan unread;
        unread.wait = DrawRoad::Wait::Unread;
        co_return unread;
    }
    const QDateTime now = source_clock().now();
    DrawRoad::Plan plan = road_.plan(game_code, now);
    // A wait that ends by the clock alone brings no save to start the next pass, so a timer has
    // to.
    wake_at_(game_code, plan.until);
    // A history that did not come within its bound: the draws are judged on what is stored.
    if (road_.history_missing(game_code) && plan.wait != DrawRoad::Wait::History) {
        // The bound is checked here as well, because the plan also shows no History wait when no
        // draw is waiting at all. A history missing since 10:00:00 is told from 10:10:00 on, with
        // kHistoryWait at 600 seconds.
        const QDateTime since = beijing_time::parse(road_.history_missing_since(game_code));
        if (since.isValid() && !(now < since.addSecs(DrawRoad::kHistoryWait.count()))) tell_history_missing_(game_code);
    }
    co_return plan;
}

void LotteryDataHub::wake_at_(const QString& game_code, const std::optional<QDateTime>& until) {
    if (!until) return;
    // One timer per game. Its handler captures the game's code alone and does not touch the hub.
    std::unique_ptr<QTimer>& timer = wake_timers_[game_code];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, [game_code] { Q_EMIT signalBus().draws_released(game_code); });
    }
    // A second past the bound, so the pass it starts finds the wait over.
    const qint64 wait = std::max<qint64>(0, source_clock().now().msecsTo(*until)) + 1000;
    // A timer that fires sooner is kept: with 30 seconds left, a wait of 50 changes nothing, while
    // one of 10 restarts it. Firing early does no harm, because the pass it starts asks for a plan
    // again and that sets the next wake.
    if (timer->isActive() && timer->remainingTime() <= wait) return;
    timer->start(std::chrono::milliseconds(wait));
}

// Told once per game until the history comes or the game is cleared; both take the code out of the
// set again.
void LotteryDataHub::tell_history_missing_(const QString& game_code) {
    if (told_history_missing_.contains(game_code)) return;
    told_history_missing_.insert(game_code);
    const QString name = GameNameMapper::instance().get_name(game_code);
    kLog.warning("开奖历史未能获取，按已存开奖判断提醒: " + game_code);
    report_storage_fault({history_fault_key(game_code), QStringLiteral("开奖历史未能获取"),
                          name + QStringLiteral(" 的开奖历史未能从开奖接口获取，提醒暂按已保存的开奖判断；"
                                                "程序会继续尝试获取。"),
                          StorageFault::Kind::Warning});
}

async_core::Task<> LotteryDataHub::write_judging(JudgingCarrier carry) {
    // A snapshot. The passes may report more while the write is awaited; written is given this
    // same value, so that what came later is left for the next write.
    const JudgingWrite write = road_.to_write();
    // Without a carrier the progress is written by itself, and nothing is done when there is none.
    if (!carry) {
        if (write.empty()) co_return;
        try {
            co_await repository_->write_judging(write);
        } catch (const std::exception& e) {
            // Written again with the next statistics write; a kill before
            // that judges the draws again at the next start.
            kLog.warning(std::string("记录开奖判断进度失败，稍后重试: ") + e.what());
            co_return;
        }
        road_.written(write);
        co_return;
    }
    // Left empty when there is nothing to record, yet carry is still called: the carrier has its
    // own write to make, and the judging merely rides in its transaction.
    std::function<async_core::Task<>(Transaction&)> body;
    // Captures the repository and the snapshot by value, so the body does not depend on this
    // coroutine's variables or on the hub.
    if (!write.empty())
        body = [repository = repository_, write](Transaction& tx) { return repository->write_judging(tx, write); };
    // Marked as written only when the carrier says its write went through; otherwise the same
    // judging is offered again next time.
    if (co_await carry(body)) road_.written(write);
}

async_core::Task<> LotteryDataHub::set_history_missing(QString game_code, bool missing) {
    co_await ensure_road_();
    std::optional<QString> since;
    if (missing) {
        // A history already known to be missing keeps its first time. Writing a new one on each
        // call would push the end of the wait ahead again and again, and the draws would stay
        // held.
        if (road_.history_missing(game_code)) co_return;
        // A store that holds the game's draws holds its history: what is missing above them is a gap.
        if (!(co_await newest_stored_(game_code)).isEmpty()) co_return;
        since = beijing_time::text(source_clock().now());
    } else if (!road_.history_missing(game_code)) {
        co_return;
    }
    // Taken before the change, as release_if_waiting_ needs the plan on both sides of it.
    const DrawRoad::Plan before = road_.plan(game_code, source_clock().now());
    try {
        co_await repository_->write_history_missing(game_code, since);
    } catch (const std::exception& e) {
        // This run knows it all the same; the next start asks for the history again.
        kLog.warning("记录开奖历史状态失败: " + game_code + ", 错误: " + e.what());
    }
    road_.set_history_missing(game_code, since.value_or(QString()));
    if (!missing && told_history_missing_.remove(game_code)) clear_storage_fault(history_fault_key(game_code));
    release_if_waiting_(game_code, before);
}

// Runs after the road took the save, so the plan already counts the new draws. With 105 held and
// 104, 105 and 106 just saved, 105 and 106 are logged: 104 is older than the held draw and can be
// judged now.
void LotteryDataHub::log_waiting_(const QString& game_code, const std::vector<WaitingDraw>& waiting) const {
    const DrawRoad::Plan plan = road_.plan(game_code, source_clock().now());
    if (!plan.held) return;
    const QString why = plan.wait == DrawRoad::Wait::Gap       ? QStringLiteral("开奖缺口未补齐")
                        : plan.wait == DrawRoad::Wait::History ? QStringLiteral("开奖历史尚未同步完成")
                                                               : QStringLiteral("开奖时间未到");
    for (const WaitingDraw& w : waiting)
        if (!is_period_newer(plan.held->period, w.period))
            kLog.warning(why + QStringLiteral("，暂不判断提醒: ") + game_code + QStringLiteral(", 期号: ") + w.period);
}

// Asks for a new pass only if the change made a difference. If 105 was held for a gap and still
// is, nothing is sent; if it is free, another draw is the held one, or 105 now waits for another
// reason, draws_released goes out. The plan handed in must date from before the change.
void LotteryDataHub::release_if_waiting_(const QString& game_code, const DrawRoad::Plan& before) {
    if (!before.held) return;
    const DrawRoad::Plan after = road_.plan(game_code, source_clock().now());
    if (after.held && after.held->period == before.held->period && after.wait == before.wait) return;
    Q_EMIT signalBus().draws_released(game_code);
}

async_core::Task<int> LotteryDataHub::finish_sync_(QString game_code, QList<LotteryData> api_data, bool emit_signals,
                                                   DrawSaveOptions options) {
    // An empty answer is announced as a failed sync and skips the save altogether, so closes
    // waiting for a retry stay queued for a later save.
    if (api_data.isEmpty()) {
        kLog.warning("API返回空数据: " + game_code);
        if (emit_signals) Q_EMIT signalBus().sync_failed(game_code, QStringLiteral("API返回空数据"));
        co_return 0;
    }
    const int saved = co_await save_unlocked_(game_code, std::move(api_data), emit_signals, std::move(options));
    kLog.info("同步完成: " + game_code + ", 成功: " + QString::number(saved) + "条");
    co_return saved;
}

// For draws that come without any statement about gaps: the empty options open none, even when the
// draws do not connect to the stored ones.
async_core::Task<int> LotteryDataHub::save_api_data(QString game_code, QList<LotteryData> api_data, bool emit_signals) {
    auto guard = co_await lock_game_(game_code);
    QList<LotteryData> checked = co_await repository_->plausible_draws(std::move(api_data));
    co_return co_await save_unlocked_(std::move(game_code), std::move(checked), emit_signals, {});
}

// Decides for one new draw whether it must be judged. Nothing returned means it is history and
// gets applied silently. A draw timed 10:05 but saved at 10:04 waits as early; one whose time
// can't be read is not marked early.
std::optional<WaitingDraw> LotteryDataHub::waits_(const QString& game_code, const LotteryData& draw,
                                                  const QDateTime& now) const {
    if (!road_.drawn_while_running(game_code, draw.open_time)) return std::nullopt;
    const QDateTime t = beijing_time::parse(draw.open_time);
    return WaitingDraw{game_code, draw.period, draw.open_time, t.isValid() && now < t, false};
}

// Collects the early draws that this answer lists again at or after their draw time, so the save
// can confirm them. A draw timed 10:05 is confirmed by an answer saved at 10:05 or later, not by a
// second listing at 10:04. The time compared is the one in the new listing.
void LotteryDataHub::confirm_(const QString& game_code, const QList<LotteryData>& kept,
                              DrawSaveOptions& options) const {
    const QDateTime now = source_clock().now();
    for (const LotteryData& d : kept)
        if (const std::optional<WaitingDraw> w = road_.waiting_draw(game_code, d.period);
            w && w->early && !(now < beijing_time::parse(d.open_time)))
            options.confirm.push_back(*w);
}

// The common end of the saves. The caller must hold the game's lock. The order matters: the plan
// is taken before the save for comparison, the road changes after the store has written, the cache
// is dropped before anyone is told, and held draws are released last. A refused save leaves
// through the exception, with none of the later steps done.
async_core::Task<int> LotteryDataHub::save_unlocked_(QString game_code, QList<LotteryData> api_data, bool emit_signals,
                                                     DrawSaveOptions options) {
    // Closes the store refused at the end of a cloud sync go with this save.
    std::vector<DrawGap> retried = gaps_.take_closes_to_retry(game_code);
    // The closes are copied into the options, and the list is kept so that it can be handed back
    // if the save fails.
    add_closing(options, retried);
    // A call without draws still goes on when it has a gap to open or close.
    if (api_data.isEmpty() && options.close_gaps.empty() && !options.open_gap) co_return 0;
    co_await ensure_road_();
    runs_.observe();
    const QDateTime now = source_clock().now();
    // One moment serves the whole save, so the plan, the opened gap and the early check of every
    // draw agree.
    const DrawRoad::Plan before = road_.plan(game_code, now);
    // Checked here as the store checks them, so the road names only draws it keeps.
    QList<LotteryData> kept = co_await repository_->plausible_draws(std::move(api_data));
    confirm_(game_code, kept, options);
    // Stamped only when no time is set. kGapHold counts from when the gap was first known, so a
    // fresh time on a gap that has one would hold its draws longer.
    if (options.open_gap && options.open_gap->opened_at.isEmpty())
        options.open_gap->opened_at = beijing_time::text(now);
    // Every new draw drawn while the program ran waits for its judgement, whichever save brings it.
    options.waits = [this, game_code, now](const LotteryData& draw) { return waits_(game_code, draw, now); };
    if (const std::optional<RecountMark> mark = road_.mark(game_code)) options.marked_oldest = mark->oldest_period;
    // The recount mark is written in the save's own transaction, so the store is given beforehand
    // what the road knows: how far back the present mark reaches and the number a new one gets.
    options.next_mark = road_.next_mark();
    // A failed save throws: nothing was stored, so nothing is dropped or announced.
    SavedDraws stored;
    try {
        // The checked list is moved away here; from now on what was stored is read from the
        // result.
        stored = co_await repository_->save_draws(std::move(kept), options);
    } catch (...) {
        // Catches everything, cancellation included, because the closes were already taken off the
        // filler's queue and would be lost otherwise.
        gaps_.retry_closes(game_code, std::move(retried));
        throw;
    }
    if (after_store_write_) {
        // Called through a copy, so replacing the hook while it is awaited does not pull it away
        // from under the call.
        const auto hook = after_store_write_;
        co_await hook(game_code);
    }
    road_.saved(game_code, options, stored);
    if (!stored.waiting.empty()) log_waiting_(game_code, stored.waiting);
    // The run's time written now and then with the saves too: a kill loses little of it.
    co_await runs_.write_when_due();
    // Before the signals, so a listener that reads the draws through get_latest does not get the
    // list from before the save.
    co_await _clear_cache(game_code);
    // Only the draws the store took are announced.
    if (emit_signals && !stored.kept.isEmpty()) {
        Q_EMIT signalBus().lottery_data_updated(game_code, stored.kept);
        Q_EMIT signalBus().sync_completed(game_code, stored.saved);
        // Last use of the kept draws, which are moved here; the signal above needs them first.
        co_await _notify_subscribers(game_code, std::move(stored.kept));
    }
    if (!options.close_gaps.empty()) gaps_.cloud_gaps_closed(game_code);
    // Comes after the announcement and does not depend on emit_signals: a silent fill of a gap
    // must also wake the draws that waited for it.
    release_if_waiting_(game_code, before);
    co_return stored.saved;
}

async_core::Task<> LotteryDataHub::_clear_cache(QString game_code) {
    // Every cached list of the game, whatever its limit and offset: none may
    // keep showing the draws as they were before.
    co_await cache_->remove_prefix(QStringLiteral("lottery:") + game_code + QStringLiteral(":"));
    kLog.debug("清除缓存: " + game_code);
}

LotteryDataHub::SubscriptionId LotteryDataHub::subscribe(Subscriber callback) {
    // Ids count upward and are not given out again, so an old id can't remove a later subscriber.
    const SubscriptionId id = _next_subscription++;
    _subscribers.emplace_back(id, std::move(callback));
    kLog.debug("添加订阅者");
    return id;
}

void LotteryDataHub::unsubscribe(SubscriptionId id) {
    const auto it =
        std::find_if(_subscribers.begin(), _subscribers.end(), [id](const auto& entry) { return entry.first == id; });
    // An unknown id, or one removed before, is ignored.
    if (it == _subscribers.end()) return;
    _subscribers.erase(it);
    kLog.debug("移除订阅者");
}

async_core::Task<> LotteryDataHub::_notify_subscribers(QString game_code, QList<LotteryData> data) {
    // A callback that subscribes or unsubscribes changes the next notification, not this one.
    const auto subscribers = _subscribers;
    for (const auto& [id, callback] : subscribers) {
        try {
            callback(game_code, data);
        } catch (const std::exception& e) {
            kLog.error("通知订阅者失败: " + std::string(e.what()), true);
        } catch (const async_core::TaskCancelled&) {
            // A cancellation is meant for this whole task, not for one subscriber, so it goes on
            // to the caller and the remaining subscribers are not called.
            throw;
        } catch (...) {
            // Whatever else a subscriber throws is its own failure: the others are still called.
            kLog.error("通知订阅者失败: (no message)", true);
        }
    }
    co_return;
}

// ------------------------------------------------------------------ reads

async_core::Task<QList<LotteryData>> LotteryDataHub::get_latest(QString game_code, std::optional<int> limit, int offset,
                                                                bool use_cache) {
    // Only the first page of a limited read is cached; an unlimited read or a later page goes to
    // the store each time.
    const bool cacheable = limit.has_value() && offset == 0;
    const QString key = cacheable ? latest_cache_key(game_code, *limit, offset) : QString();
    if (cacheable && use_cache) {
        const std::any cached = co_await cache_->get(key);
        // The pointer form of any_cast gives null for a missing entry or another type, so both
        // count as a miss. An empty list is a miss too, and none is stored below: a game without
        // draws is asked of the store every time.
        if (const auto* list = std::any_cast<QList<LotteryData>>(&cached); list && !list->isEmpty()) {
            kLog.debug("从缓存获取开奖数据: " + game_code);
            co_return *list;
        }
    }
    QList<LotteryData> records = to_list(co_await repository_->get_latest(game_code, limit, offset));
    // Written even when the cache was skipped on the way in, so the entry is renewed.
    if (cacheable && !records.isEmpty()) co_await cache_->set(key, records, kLatestCacheTtl);
    kLog.debug("从数据库获取开奖数据: " + game_code + ", 数量: " + QString::number(records.size()));
    co_return records;
}

async_core::Task<std::optional<LotteryData>> LotteryDataHub::newest_draw(QString game_code, CacheUse cache) {
    // Shares the cache entry of a get_latest with limit 1. Passing over the cache still renews
    // that entry.
    const QList<LotteryData> latest = co_await get_latest(std::move(game_code), 1, 0, cache == CacheUse::Use);
    if (latest.isEmpty()) co_return std::nullopt;
    co_return latest.front();
}

DrawBatchStream LotteryDataHub::iter_latest_batches(QString game_code, std::optional<int> limit, int offset,
                                                    int batch_size) {
    // The stream keeps its own reference to the repository and does not go back to the hub for it
    // between batches. Batches are moved through one at a time, so a long history is not gathered
    // in memory here.
    const std::shared_ptr<ILotteryRepository> repo = repository_;
    auto batches = repo->iter_latest_batches(game_code, limit, offset, batch_size);
    auto it = co_await batches.begin();
    while (it != batches.end()) {
        co_yield std::move(*it);
        co_await ++it;
    }
}

async_core::Task<std::optional<LotteryData>> LotteryDataHub::get_by_period(QString game_code, QString period) {
    co_return co_await repository_->get_by_period(std::move(game_code), std::move(period));
}

async_core::Task<int> LotteryDataHub::get_count(QString game_code) {
    co_return co_await repository_->get_count(std::move(game_code));
}

async_core::Task<QList<LotteryData>> LotteryDataHub::get_range(QString game_code, QString start_period,
                                                               QString end_period) {
    co_return to_list(
        co_await repository_->get_range(std::move(game_code), std::move(start_period), std::move(end_period)));
}

async_core::Task<QList<LotteryData>> LotteryDataHub::get_since_open_time(QString game_code, QString start_time) {
    co_return to_list(co_await repository_->get_since_open_time(std::move(game_code), std::move(start_time)));
}

DrawBatchStream LotteryDataHub::iter_since_open_time_batches(QString game_code, QString start_time,
                                                             std::optional<QString> end_time, int batch_size) {
    const std::shared_ptr<ILotteryRepository> repo = repository_;
    auto batches = repo->iter_since_open_time_batches(game_code, start_time, end_time, batch_size);
    auto it = co_await batches.begin();
    while (it != batches.end()) {
        co_yield std::move(*it);
        co_await ++it;
    }
}

DrawBatchStream LotteryDataHub::iter_calculation_batches(QString game_code, CalculationScan scan) {
    // Kept for the life of the stream, as in iter_latest_batches; the scan is handed on unchanged.
    const std::shared_ptr<ILotteryRepository> repo = repository_;
    auto batches = repo->iter_calculation_batches(game_code, std::move(scan));
    auto it = co_await batches.begin();
    while (it != batches.end()) {
        co_yield std::move(*it);
        co_await ++it;
    }
}

DrawTextStream LotteryDataHub::iter_calculation_texts(QString game_code, CalculationScan scan) {
    const std::shared_ptr<ILotteryRepository> repo = repository_;
    auto batches = repo->iter_calculation_texts(game_code, std::move(scan));
    auto it = co_await batches.begin();
    while (it != batches.end()) {
        co_yield std::move(*it);
        co_await ++it;
    }
}

// ------------------------------------------------------------------ clearing

async_core::Task<int> LotteryDataHub::clear_lottery_data(std::optional<QString> game_code, bool emit_signals) {
    // A blank code counts as none: a text of spaces clears every game, not nothing.
    std::optional<QString> target;
    if (game_code && !game_code->trimmed().isEmpty()) target = game_code->trimmed();
    if (target) {
        auto guard = co_await lock_game_(*target);
        co_return co_await _clear_lottery_data_unlocked(std::move(target), emit_signals);
    }
    // Every game: no save of any game runs meanwhile, and none starts.
    auto gate = co_await clear_gate_.lock();
    std::vector<QString> games;
    // The codes are copied first, because the loop below suspends at each lock and should not be
    // iterating over the map meanwhile.
    for (const auto& [code, lock] : game_locks_) games.push_back(code);
    std::sort(games.begin(), games.end());
    std::vector<async_core::AsyncMutex::Guard> held;
    for (const QString& code : games) {
        // Waits for the work already running on this game to end. The guards gather in held and,
        // with the gate, last until the clearing is over.
        auto guard = co_await game_lock_(code).lock();
        held.push_back(std::move(guard));
    }
    co_return co_await _clear_lottery_data_unlocked(std::move(target), emit_signals);
}

// The caller holds the lock of the game, or the gate and every game's lock. The rows go first,
// then the road, notices, statistics and cache that were derived from them, and the announcements
// last.
async_core::Task<int> LotteryDataHub::_clear_lottery_data_unlocked(std::optional<QString> target, bool emit_signals) {
    // Taken before anything is deleted: the games that had draws.
    QStringList affected;
    if (target)
        affected << *target;
    else
        affected = co_await repository_->get_all_game_codes();

    // The store's gaps, recount marks and announcements of those draws go with them.
    const int deleted = co_await repository_->delete_all_data(target);
    // The time is the source's: draws drawn before it are history from now on, so a draw of 09:55
    // fetched again after a clearing at 10:00 raises no alert.
    road_.cleared(target, beijing_time::text(source_clock().now()));
    for (const QString& code : std::as_const(affected)) {
        gaps_.cloud_gaps_closed(code);
        // Taken and dropped: these closes belong to gaps that the deletion has removed, and would
        // otherwise ride along with the next save.
        gaps_.take_closes_to_retry(code);
        if (told_history_missing_.remove(code)) clear_storage_fault(history_fault_key(code));
    }

    // The draws are gone whatever happens next: the derived statistics are
    // reset, and the pages still learn of the clearing when that fails.
    std::exception_ptr reset_error;
    if (reset_derived_data) {
        try {
            co_await reset_derived_data(target);
        } catch (const std::exception& e) {
            kLog.error(std::string("重置开奖衍生统计失败: ") + e.what(), true);
            // Kept for the end instead of thrown here, so the cache is still emptied and the pages
            // are still told.
            reset_error = std::current_exception();
        }
    }

    if (target)
        co_await _clear_cache(*target);
    else
        co_await cache_->clear();

    if (emit_signals) {
        for (const QString& code : affected) {
            // An empty list is how listeners learn that the game's draws are gone, as a save
            // announces only lists with draws in them.
            Q_EMIT signalBus().lottery_data_updated(code, QList<LotteryData>{});
            co_await _notify_subscribers(code, QList<LotteryData>{});
        }
    }
    kLog.warning("开奖数据已清空: target=" + (target ? *target : QStringLiteral("ALL")) +
                 ", deleted=" + QString::number(deleted) + ", games=" + QString::number(affected.size()));
    // The caller learns of the failed reset through this exception and then gets no count,
    // although the draws are deleted.
    if (reset_error) std::rethrow_exception(reset_error);
    co_return deleted;
}

void LotteryDataHub::set_api_key(std::optional<QString> key) {
    // An empty text is kept as no key at all. The change counts from the next fetch, since
    // fetch_answer_ reads the member on each call, and the log tells whether a key is set, not
    // what it is.
    if (key && key->isEmpty()) key.reset();
    api_key_ = std::move(key);
    kLog.info(api_key_ ? "API密钥已更新" : "API密钥已清除");
}
