#include "src/application/draws/lottery_data_hub.h"

#include "src/core/game_name_mapper.h"
#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "src/core/utils/log_escape.h"
#include "src/core/utils/period_order.h"
#include "src/infrastructure/api/api_adapter.h"
#include "src/infrastructure/cache/cache_manager.h"

#include <algorithm>
#include <any>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {
const Logger kLog = get_logger("src.core.lottery_hub.lottery_data_hub");

void report_sync_failure(const QString& game_code, const std::exception& e, bool emit_signals) {
    // The API client's texts never carry the key, so the error text may be shown.
    const QString message = QString::fromStdString(e.what());
    kLog.error("同步失败: " + game_code + ", 错误: " + message, true);
    if (emit_signals) Q_EMIT signalBus().sync_failed(game_code, message);
}

QList<LotteryData> to_list(std::vector<LotteryData> rows) {
    return QList<LotteryData>(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}
}  // namespace

LotteryDataHub::LotteryDataHub(std::shared_ptr<ILotteryRepository> repository,
                               std::shared_ptr<CacheManager> cache_manager, std::shared_ptr<APIAdapter> api_adapter,
                               std::optional<QString> api_key)
    : repository_(std::move(repository)),
      cache_(std::move(cache_manager)),
      api_(std::move(api_adapter)),
      api_key_(std::move(api_key)) {
    kLog.info("开奖数据中心初始化");
}

QString LotteryDataHub::latest_cache_key(const QString& game_code, int limit, int offset) {
    return QStringLiteral("lottery:") + game_code + QStringLiteral(":latest:") + QString::number(limit) +
           QStringLiteral(":offset:") + QString::number(offset);
}

// ------------------------------------------------------------------ synchronisation and saving

namespace {
// Newest first: whether the oldest draw of the answer reaches `stored`.
bool reaches(const QList<LotteryData>& draws, const QString& stored) {
    return stored.isEmpty() || draws.isEmpty() || !is_period_newer(draws.back().period, stored);
}

// The draws of `draws` strictly between two periods (an empty bound is none).
QList<LotteryData> between(const QList<LotteryData>& draws, const QString& after, const QString& before) {
    QList<LotteryData> out;
    for (const LotteryData& draw : draws)
        if ((after.isEmpty() || is_period_newer(draw.period, after)) &&
            (before.isEmpty() || is_period_newer(before, draw.period)))
            out.append(draw);
    return out;
}

QString missing_text(const DrawGap& gap) {
    return QStringLiteral("期号 ") + gap.after_period + QStringLiteral(" 之后至 ") + gap.before_period +
           QStringLiteral(" 之前");
}

// The gaps whose both ends lie within an answer of the API (newest first,
// every draw from its oldest to its newest): its draws hold all of theirs.
std::vector<DrawGap> spanned(const std::vector<DrawGap>& gaps, const QString& oldest, const QString& newest) {
    std::vector<DrawGap> out;
    if (oldest.isEmpty() || newest.isEmpty()) return out;
    for (const DrawGap& g : gaps)
        if (!is_period_newer(oldest, g.after_period) && !is_period_newer(g.before_period, newest)) out.push_back(g);
    return out;
}

void add_closing(DrawSaveOptions& options, const std::vector<DrawGap>& gaps) {
    for (const DrawGap& g : gaps) {
        if (options.open_gap && options.open_gap->after_period == g.after_period) continue;
        const bool known = std::any_of(options.close_gaps.begin(), options.close_gaps.end(),
                                       [&g](const DrawGap& c) { return c.after_period == g.after_period; });
        if (!known) options.close_gaps.push_back(g);
    }
}

QString cloud_fault_key(const QString& game_code) { return QLatin1String(kDrawGapNoticePrefix) + game_code; }
}  // namespace

QList<LotteryData> LotteryDataHub::without_contradictions_(QList<LotteryData> draws) {
    if (draws.size() < 2) return draws;
    // Periods listed with other numbers elsewhere in the same answer.
    std::unordered_map<QString, std::unordered_map<QString, const QString*>> numbers;  // game -> period -> numbers
    QSet<std::pair<QString, QString>> torn;
    for (const LotteryData& draw : std::as_const(draws)) {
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
        if (contradictions_logged_.size() >= 1000) contradictions_logged_.clear();
        if (contradictions_logged_.contains({draw.game_code, draw.period})) continue;
        contradictions_logged_.insert({draw.game_code, draw.period});
        kLog.warning(QStringLiteral("拒绝号码前后矛盾的开奖数据: ") + escape_for_log(draw.game_code, 40) +
                     QStringLiteral(", 期号: ") + escape_for_log(draw.period, 40) +
                     QStringLiteral(", 同一应答中号码不一致，待数据源一致后再保存"));
    }
    return kept;
}

async_core::Task<QList<LotteryData>> LotteryDataHub::fetch_answer_(QString game_code, int count) {
    QList<LotteryData> answer = co_await api_->fetch_lottery_data(game_code, count, api_key_);
    // A period the answer gives twice with other numbers decides nothing: it waits until the source agrees with itself.
    co_return without_contradictions_(std::move(answer));
}

async_core::AsyncMutex& LotteryDataHub::game_lock_(const QString& game_code) {
    std::unique_ptr<async_core::AsyncMutex>& lock = game_locks_[game_code];
    if (!lock) lock = std::make_unique<async_core::AsyncMutex>();
    return *lock;
}

async_core::Task<async_core::AsyncMutex::Guard> LotteryDataHub::lock_game_(QString game_code) {
    {
        // A clearing of every game holds it throughout.
        auto gate = co_await clear_gate_.lock();
    }
    async_core::AsyncMutex& lock = game_lock_(game_code);
    auto guard = co_await lock.lock();
    co_return std::move(guard);
}

async_core::Task<> LotteryDataHub::ensure_road_() {
    if (road_.loaded()) co_return;
    auto guard = co_await road_load_lock_.lock();
    if (road_.loaded()) co_return;
    StoredRoad stored;
    try {
        stored = co_await repository_->load_road();
    } catch (const std::exception& e) {
        kLog.error(std::string("读取开奖进度失败: ") + e.what(), true);
        throw;
    }
    std::vector<DrawGap> cloud;
    for (const DrawGap& g : stored.gaps)
        if (g.source == GapSource::Cloud) cloud.push_back(g);
    road_.load(std::move(stored));
    for (const DrawGap& g : cloud) co_await tell_cloud_gap_(g);
}

async_core::Task<int> LotteryDataHub::sync_game(QString game_code, int count, bool emit_signals) {
    auto guard = co_await lock_game_(game_code);
    co_return co_await _sync_game_unlocked(std::move(game_code), count, emit_signals);
}

async_core::Task<int> LotteryDataHub::_sync_game_unlocked(QString game_code, int count, bool emit_signals) {
    try {
        kLog.info("开始同步开奖数据: " + game_code + ", 数量: " + QString::number(count));
        QList<LotteryData> answer = co_await fetch_answer_(game_code, count);
        QList<LotteryData> api_data = co_await repository_->plausible_draws(answer);
        // A refresh after a pause stores the newest draws alone: the draws
        // before them are known to be missing until a poll (or
        // fill_pending_gap) fetches them.
        DrawSaveOptions options;
        if (!api_data.isEmpty()) {
            co_await ensure_road_();
            const QString stored = co_await newest_stored_(game_code);
            if (!reaches(api_data, stored)) options.open_gap = DrawGap{game_code, stored, api_data.back().period};
            add_closing(options, spanned(road_.gaps(game_code), api_data.back().period, api_data.front().period));
        }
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

async_core::Task<int> LotteryDataHub::_sync_game_gap_unlocked(QString game_code, int count, bool emit_signals) {
    try {
        co_await ensure_road_();
        const QString stored = co_await newest_stored_(game_code);
        count = std::clamp(count, 1, kMaxGapSyncCount);
        kLog.info("开始同步开奖数据: " + game_code + ", 数量: " + QString::number(count));
        QList<LotteryData> api_data = co_await fetch_answer_(game_code, count);
        FetchedBack fetched = co_await fetch_back_to_(game_code, stored, count, std::move(api_data));
        // What could not be fetched stays known as missing: for the polls when
        // a larger request failed, for the cloud sync when the API offers no more.
        DrawSaveOptions options;
        if (!fetched.reached) options.open_gap = DrawGap{game_code, stored, fetched.draws.back().period, fetched.reach};
        if (!fetched.draws.isEmpty())
            add_closing(options,
                        spanned(road_.gaps(game_code), fetched.draws.back().period, fetched.draws.front().period));
        const std::optional<DrawGap> gap = options.open_gap;
        const int saved = co_await finish_sync_(game_code, std::move(fetched.draws), emit_signals, options);
        if (gap && saved > 0) {
            if (gap->source == GapSource::Cloud) {
                kLog.warning("缺口超出接口可取范围，留待云端同步补齐: " + game_code + ", 已同步 " +
                             QString::number(saved) + " 条, 缺少" + missing_text(*gap) + "的开奖");
                co_await tell_cloud_gap_(*gap);
            } else {
                kLog.warning("同步未取全，缺口留待补齐: " + game_code + ", 已同步 " + QString::number(saved) +
                             " 条, 缺少" + missing_text(*gap) + "的开奖");
            }
        }
        co_return saved;
    } catch (const std::exception& e) {
        report_sync_failure(game_code, e, emit_signals);
    }
    co_return 0;
}

async_core::Task<QString> LotteryDataHub::newest_stored_(QString game_code) {
    const std::vector<LotteryData> newest = co_await repository_->get_latest(game_code, 1, 0);
    co_return newest.empty() ? QString() : newest.front().period;
}

async_core::Task<LotteryDataHub::FetchedBack> LotteryDataHub::fetch_back_to_(QString game_code, QString stored,
                                                                             int count, QList<LotteryData> answer) {
    // Sizes are the API's (a left-out period does not make an answer shorter);
    // whether it reaches back is read from the draws kept.
    qsizetype answered = answer.size();
    // Named results throughout: GCC 12 frees the argument of a co_await assigned to itself early.
    QList<LotteryData> kept = co_await repository_->plausible_draws(answer);
    FetchedBack fetched{std::move(kept)};
    // While a full answer stops short of the stored draw, four times as many.
    while (!reaches(fetched.draws, stored)) {
        // A shorter answer holds all the API offers: only the cloud has the rest.
        if (answered < count) {
            kLog.warning("接口未提供更早的开奖: " + game_code + ", 期号 " + stored + " 之后至 " +
                         fetched.draws.back().period + " 之前的开奖未能取得");
            fetched.reached = false;
            fetched.reach = GapSource::Cloud;
            co_return fetched;
        }
        if (count >= kMaxGapSyncCount) {
            // No larger answer is asked for, by this synchronisation or a poll.
            kLog.warning("缺口超出单次同步可取范围: " + game_code + ", 期号 " + stored + " 之后至 " +
                         fetched.draws.back().period + " 之前的开奖未能取得");
            fetched.reached = false;
            fetched.reach = GapSource::Cloud;
            co_return fetched;
        }
        count = std::min(count * 4, kMaxGapSyncCount);
        kLog.info("开始同步开奖数据: " + game_code + ", 数量: " + QString::number(count));
        QList<LotteryData> more = co_await fetch_answer_(game_code, count);
        // A failed answer, or one cut shorter than the last: what was fetched
        // already is kept, the rest is still missing and asked for again.
        if (more.isEmpty() || more.size() < answered) {
            fetched.reached = false;
            fetched.reach = GapSource::Api;
            co_return fetched;
        }
        answered = more.size();
        QList<LotteryData> more_kept = co_await repository_->plausible_draws(more);
        fetched.draws = std::move(more_kept);
    }
    co_return fetched;
}

async_core::Task<QList<LotteryData>> LotteryDataHub::fetch_newest(QString game_code, int count) {
    QList<LotteryData> answer = co_await fetch_answer_(game_code, count);
    QList<LotteryData> kept = co_await repository_->plausible_draws(answer);
    co_return kept;
}

async_core::Task<int> LotteryDataHub::save_polled(QString game_code, QList<LotteryData> api_data) {
    auto guard = co_await lock_game_(game_code);
    if (api_data.isEmpty()) co_return 0;
    co_await ensure_road_();
    // The gaps known from before first, so that the poll's draw is judged on
    // the whole history when they can be fetched now.
    co_await fill_known_gaps_(game_code);
    DrawSaveOptions options = co_await fill_hole_below_(game_code, api_data);
    add_closing(options, spanned(road_.gaps(game_code), api_data.back().period, api_data.front().period));
    co_return co_await save_unlocked_(std::move(game_code), std::move(api_data), true, options);
}

async_core::Task<DrawSaveOptions> LotteryDataHub::fill_hole_below_(QString game_code, QList<LotteryData> answer) {
    // The draws missed since the newest stored one (an outage, a machine that
    // slept, a save that failed) come first, silently; what cannot be fetched
    // now is saved with the answer as a known gap.
    DrawSaveOptions options;
    const QString stored = co_await newest_stored_(game_code);
    if (reaches(answer, stored)) co_return options;
    const QString oldest_answered = answer.back().period;
    DrawGap gap{game_code, stored, oldest_answered};
    kLog.info("同步结果未衔接已存开奖，补齐缺口: " + game_code + ", 已存最新期号: " + stored +
              ", 本次最早期号: " + oldest_answered);
    try {
        const int count = std::max<int>(static_cast<int>(answer.size()) * 4, 20);
        QList<LotteryData> first = co_await fetch_answer_(game_code, count);
        if (first.isEmpty()) throw std::runtime_error("接口未返回开奖数据");
        FetchedBack back = co_await fetch_back_to_(game_code, stored, count, std::move(first));
        // Only what lies before the answer: its own draws are saved (and announced) next.
        QList<LotteryData> hole = between(back.draws, stored, oldest_answered);
        DrawSaveOptions hole_options;
        if (!back.reached && !hole.isEmpty())
            hole_options.open_gap = DrawGap{game_code, stored, hole.back().period, back.reach};
        if (!back.draws.isEmpty())
            add_closing(hole_options,
                        spanned(road_.gaps(game_code), back.draws.back().period, back.draws.front().period));
        if (!hole.isEmpty()) co_await save_unlocked_(game_code, std::move(hole), false, hole_options);
        std::optional<DrawGap> left = hole_options.open_gap;
        if (!back.reached && !left) {
            gap.source = back.reach;
            options.open_gap = gap;
            left = gap;
        }
        if (left && left->source == GapSource::Cloud) {
            kLog.warning("缺口超出接口可取范围，留待云端同步补齐: " + game_code + ", 缺少" + missing_text(*left) +
                         "的开奖");
            // Told once the gap is stored (with the answer, when it is the answer's).
            if (!options.open_gap) co_await tell_cloud_gap_(*left);
        } else if (left) {
            kLog.warning("补齐缺口未完成，下次同步重试: " + game_code + ", 仍缺" + missing_text(*left) + "的开奖");
        }
    } catch (const std::exception& e) {
        options.open_gap = gap;
        kLog.warning("补齐缺口失败，下次同步重试: " + game_code + ", 仍缺" + missing_text(gap) +
                     "的开奖, 错误: " + e.what());
    }
    co_return options;
}

async_core::Task<> LotteryDataHub::fill_pending_gap(QString game_code) {
    auto guard = co_await lock_game_(game_code);
    co_await ensure_road_();
    co_await fill_known_gaps_(std::move(game_code));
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
    DrawSaveOptions options;
    if (const std::optional<DrawGap> held = road_.run_gap(game_code)) options.close_gaps.push_back(*held);
    QString newest;
    for (const LotteryData& draw : std::as_const(piece))
        if (newest.isEmpty() || is_period_newer(draw.period, newest)) newest = draw.period;
    if (next && !newest.isEmpty()) {
        const std::optional<QString> above = co_await repository_->oldest_period_after(game_code, newest);
        if (above && (next->isEmpty() || is_period_newer(*above, *next)))
            options.open_gap = DrawGap{game_code, newest, *above};
    }
    int saved = 0;
    try {
        saved = co_await save_unlocked_(game_code, std::move(piece), false, options);
    } catch (...) {
        // The failed piece's draws lie in the gap held: it stays, for the polling.
        road_.hold_run_gap(game_code, std::nullopt);
        throw;
    }
    road_.hold_run_gap(game_code, options.open_gap);
    co_return saved;
}

void LotteryDataHub::leave_history_gap(const QString& game_code) { road_.hold_run_gap(game_code, std::nullopt); }

async_core::Task<> LotteryDataHub::finish_history_run(QString game_code, QString oldest, QString newest) {
    auto guard = co_await lock_game_(game_code);
    try {
        co_await ensure_road_();
    } catch (const std::exception&) {
        co_return;
    }
    DrawSaveOptions options;
    if (const std::optional<DrawGap> held = road_.run_gap(game_code)) options.close_gaps.push_back(*held);
    road_.hold_run_gap(game_code, std::nullopt);
    // Every draw the cloud holds from its oldest to its newest is stored now:
    // the gaps within that stretch have nothing more to come, and one it
    // reaches into from below is missing only what lies above the cloud's newest.
    add_closing(options, spanned(road_.gaps(game_code), oldest, newest));
    std::vector<std::pair<DrawGap, DrawGap>> narrowed;  // (as kept, as it is now)
    const std::vector<DrawGap> gaps = road_.gaps(game_code);
    if (!oldest.isEmpty() && !newest.isEmpty())
        for (const DrawGap& g : gaps) {
            if (is_period_newer(oldest, g.after_period) || !is_period_newer(newest, g.after_period) ||
                !is_period_newer(g.before_period, newest))
                continue;
            const std::optional<QString> top = co_await repository_->newest_period_before(game_code, g.before_period);
            if (top && is_period_newer(*top, g.after_period))
                narrowed.emplace_back(g, DrawGap{game_code, *top, g.before_period, g.source});
        }
    try {
        if (!options.close_gaps.empty()) co_await save_unlocked_(game_code, {}, false, options);
        for (const auto& [kept, now] : narrowed) {
            DrawSaveOptions narrowing;
            narrowing.close_gaps.push_back(kept);
            narrowing.open_gap = now;
            co_await save_unlocked_(game_code, {}, false, narrowing);
            told_cloud_gaps_.erase(game_code);
            if (now.source == GapSource::Cloud) {
                clear_storage_fault(cloud_fault_key(game_code));
                co_await tell_cloud_gap_(now);
            }
        }
    } catch (const std::exception& e) {
        kLog.warning("关闭开奖缺口失败，留待补齐: " + game_code + ", 错误: " + e.what());
    }
}

// ------------------------------------------------------------------ judging

async_core::Task<DrawRoad::Plan> LotteryDataHub::judging(QString game_code) {
    try {
        co_await ensure_road_();
    } catch (const std::exception&) {
        DrawRoad::Plan unread;
        unread.wait = DrawRoad::Wait::Unread;
        co_return unread;
    }
    co_return road_.plan(game_code);
}

void LotteryDataHub::judged(const QString& game_code, const QStringList& periods) { road_.judged(game_code, periods); }

void LotteryDataHub::counted(const QString& game_code, quint64 mark) { road_.counted(game_code, mark); }

async_core::Task<> LotteryDataHub::write_road(RoadWrite write) {
    if (write.empty()) co_return;
    try {
        co_await repository_->write_road(write);
    } catch (const std::exception& e) {
        // Written again with the next statistics write; a kill before that judges the draws again at the next start.
        kLog.warning(std::string("记录开奖判断进度失败，稍后重试: ") + e.what());
        co_return;
    }
    road_.written(write);
}

std::function<async_core::Task<>(Transaction&)> LotteryDataHub::road_write_body(RoadWrite write) {
    return [repository = repository_, write = std::move(write)](Transaction& tx) {
        return repository->write_road(tx, write);
    };
}

void LotteryDataHub::set_history_missing(const QString& game_code, bool missing) {
    if (road_.history_missing(game_code) == missing) return;
    const DrawRoad::Plan before = road_.plan(game_code);
    road_.set_history_missing(game_code, missing);
    release_if_waiting_(game_code, before);
}

void LotteryDataHub::log_waiting_(const QString& game_code, const std::vector<WaitingDraw>& announced) const {
    const DrawRoad::Plan plan = road_.plan(game_code);
    if (!plan.held) return;
    const QString why = plan.wait == DrawRoad::Wait::Gap       ? QStringLiteral("开奖缺口未补齐")
                        : plan.wait == DrawRoad::Wait::History ? QStringLiteral("开奖历史尚未同步完成")
                                                               : QStringLiteral("开奖时间未到");
    for (const WaitingDraw& w : announced)
        if (!is_period_newer(plan.held->period, w.period))
            kLog.warning(why + QStringLiteral("，暂不判断提醒: ") + game_code + QStringLiteral(", 期号: ") + w.period);
}

void LotteryDataHub::release_if_waiting_(const QString& game_code, const DrawRoad::Plan& before) {
    if (!before.held) return;
    const DrawRoad::Plan after = road_.plan(game_code);
    if (after.held && after.held->period == before.held->period && after.wait == before.wait) return;
    Q_EMIT signalBus().draws_released(game_code);
}

async_core::Task<> LotteryDataHub::give_gap_to_cloud_(DrawGap gap) {
    gap.source = GapSource::Cloud;
    try {
        co_await repository_->set_gap_source(gap);
    } catch (const std::exception& e) {
        kLog.warning("记录开奖缺口来源失败: " + gap.game_code + ", 错误: " + e.what());
        co_return;
    }
    const DrawRoad::Plan before = road_.plan(gap.game_code);
    road_.source_changed(gap);
    gap_fill_failures_.erase(gap.game_code);
    kLog.warning("缺口超出接口可取范围，留待云端同步补齐: " + gap.game_code + ", 接口多次未提供" + missing_text(gap) +
                 "的开奖");
    co_await tell_cloud_gap_(gap);
    release_if_waiting_(gap.game_code, before);
}

async_core::Task<> LotteryDataHub::tell_cloud_gap_(DrawGap gap) {
    QStringList& told = told_cloud_gaps_[gap.game_code];
    const QString id = gap.after_period + u'|' + gap.before_period;
    if (told.contains(id)) co_return;
    told << id;
    // How many draws: the time between its ends over the game's usual spacing.
    int missing = 0;
    try {
        const std::optional<LotteryData> after = co_await repository_->get_by_period(gap.game_code, gap.after_period);
        const std::optional<LotteryData> before = co_await repository_->get_by_period(gap.game_code, gap.before_period);
        const std::vector<LotteryData> newest = co_await repository_->get_latest(gap.game_code, 2, 0);
        if (after && before && newest.size() == 2) {
            const qint64 step =
                beijing_time::parse(newest[1].open_time).secsTo(beijing_time::parse(newest[0].open_time));
            const qint64 span = beijing_time::parse(after->open_time).secsTo(beijing_time::parse(before->open_time));
            if (step > 0 && span > step) missing = static_cast<int>((span + step / 2) / step) - 1;
        }
    } catch (const std::exception& e) {
        kLog.debug(std::string("估算缺口期数失败: ") + e.what());
    }
    const QString name = GameNameMapper::instance().get_name(gap.game_code);
    const QString count = missing > 0 ? QStringLiteral("约 %1 期").arg(missing) : QStringLiteral("部分");
    report_storage_fault({cloud_fault_key(gap.game_code), QStringLiteral("开奖数据有缺口"),
                          name + QStringLiteral(" 缺少") + count + QStringLiteral("开奖（") + missing_text(gap) +
                              QStringLiteral("），开奖接口无法补齐。请在仪表盘点击“云端同步”获取。"),
                          StorageFault::Kind::Warning});
}

void LotteryDataHub::tell_cloud_gaps_filled_(const QString& game_code) {
    const auto told = told_cloud_gaps_.find(game_code);
    if (told == told_cloud_gaps_.end()) return;
    for (const DrawGap& g : road_.gaps(game_code))
        if (g.source == GapSource::Cloud) return;
    told_cloud_gaps_.erase(told);
    clear_storage_fault(cloud_fault_key(game_code));
}

async_core::Task<> LotteryDataHub::fill_known_gaps_(QString game_code) {
    const std::optional<DrawGap> run = road_.run_gap(game_code);
    for (const DrawGap& gap : road_.gaps(game_code)) {
        // A run of older history fills its own gap; only the cloud sync fills the cloud's.
        if (run && run->after_period == gap.after_period) continue;
        if (gap.source == GapSource::Cloud) continue;
        // A gap that cannot be fetched now leaves the older ones for the next time too.
        const bool go_on = co_await fill_gap_(gap);
        if (!go_on) co_return;
    }
}

async_core::Task<bool> LotteryDataHub::fill_gap_(DrawGap gap) {
    const QString& game_code = gap.game_code;
    kLog.info("补齐缺口: " + game_code + ", 缺少" + missing_text(gap) + "的开奖");
    // Counts the fills in a row that bring nothing: such a gap is given up to the cloud sync.
    const auto failed = [this, &gap]() -> async_core::Task<> {
        GapFillFailures& tries = gap_fill_failures_[gap.game_code];
        const QDateTime now = app_clock::now();
        if (tries.after_period != gap.after_period) tries = {gap.after_period, 0, now};
        // Some fills in a row over a stretch of time: a request refused for a
        // moment (a busy source) does not give the gap up.
        if (++tries.count >= kGapFillTries && tries.first.secsTo(now) >= kGapGiveUpSeconds)
            co_await give_gap_to_cloud_(gap);
    };
    try {
        constexpr int kCount = 20;
        QList<LotteryData> first = co_await fetch_answer_(game_code, kCount);
        // Nothing at all from the API is a failed request, not an empty gap.
        if (first.isEmpty()) throw std::runtime_error("接口未返回开奖数据");
        FetchedBack back = co_await fetch_back_to_(game_code, gap.after_period, kCount, std::move(first));
        // Strictly inside the gap, and never a draw newer than the stored ones:
        // those are the polls' news, announced by their own save.
        const QString top = co_await newest_stored_(game_code);
        QList<LotteryData> found = between(back.draws, gap.after_period, gap.before_period);
        if (!top.isEmpty()) found = between(found, QString(), top);
        const qsizetype count = found.size();
        DrawSaveOptions options;
        if (back.reached)
            options.close_gaps.push_back(gap);
        else if (!found.isEmpty())
            options.open_gap = DrawGap{game_code, gap.after_period, found.back().period, back.reach};
        if (!back.draws.isEmpty())
            add_closing(options, spanned(road_.gaps(game_code), back.draws.back().period, back.draws.front().period));
        if (!options.close_gaps.empty() || options.open_gap)
            co_await save_unlocked_(game_code, std::move(found), false, options);
        if (back.reached) {
            gap_fill_failures_.erase(game_code);
            kLog.info("缺口已补齐: " + game_code + ", " + missing_text(gap) + "补存 " + QString::number(count) +
                      " 条开奖");
            co_return true;
        }
        if (options.open_gap) {
            gap_fill_failures_.erase(game_code);
            const DrawGap& left = *options.open_gap;
            if (left.source == GapSource::Cloud) {
                kLog.warning("缺口超出接口可取范围，留待云端同步补齐: " + game_code + ", 补存 " +
                             QString::number(count) + " 条, 接口未提供" + missing_text(left) + "的其余开奖");
                co_await tell_cloud_gap_(left);
                co_return true;
            }
            kLog.warning("补齐缺口未完成，下次同步重试: " + game_code + ", 补存 " + QString::number(count) +
                         " 条, 仍缺" + missing_text(left) + "的开奖");
            co_return false;
        }
        if (back.reach == GapSource::Cloud) {
            // The API offers none of the gap's draws: only the cloud sync can bring them.
            co_await give_gap_to_cloud_(gap);
            co_return true;
        }
        kLog.warning("补齐缺口未完成，下次同步重试: " + game_code + ", 仍缺" + missing_text(gap) + "的开奖");
    } catch (const std::exception& e) {
        kLog.warning("补齐缺口失败，下次同步重试: " + game_code + ", 仍缺" + missing_text(gap) +
                     "的开奖, 错误: " + e.what());
    }
    co_await failed();
    co_return false;
}

async_core::Task<int> LotteryDataHub::finish_sync_(QString game_code, QList<LotteryData> api_data, bool emit_signals,
                                                   DrawSaveOptions options) {
    if (api_data.isEmpty()) {
        kLog.warning("API返回空数据: " + game_code);
        if (emit_signals) Q_EMIT signalBus().sync_failed(game_code, QStringLiteral("API返回空数据"));
        co_return 0;
    }
    const int saved = co_await save_unlocked_(game_code, std::move(api_data), emit_signals, std::move(options));
    kLog.info("同步完成: " + game_code + ", 成功: " + QString::number(saved) + "条");
    co_return saved;
}

async_core::Task<int> LotteryDataHub::save_api_data(QString game_code, QList<LotteryData> api_data, bool emit_signals) {
    auto guard = co_await lock_game_(game_code);
    co_return co_await save_unlocked_(std::move(game_code), std::move(api_data), emit_signals, {});
}

async_core::Task<> LotteryDataHub::announce_(const QString& game_code, const QList<LotteryData>& kept,
                                             DrawSaveOptions& options) {
    const QString through = road_.announced_through(game_code);
    const QDateTime now = app_clock::now();
    const auto early = [&now](const LotteryData& d) {
        const QDateTime t = beijing_time::parse(d.open_time);
        return t.isValid() && now < t;
    };
    std::vector<const LotteryData*> newest_first;
    newest_first.reserve(static_cast<size_t>(kept.size()));
    for (const LotteryData& d : kept) newest_first.push_back(&d);
    std::stable_sort(newest_first.begin(), newest_first.end(), [](const LotteryData* a, const LotteryData* b) {
        return period_sort_key(b->period) < period_sort_key(a->period);
    });
    // The news of an announcement is its newest draw whose time has come, and
    // any newer draw whose time has not (it waits for it); a period once
    // announced is not news again.
    std::optional<QString> stored_top;
    for (const LotteryData* d : newest_first) {
        if (!through.isEmpty() && !is_period_newer(d->period, through)) break;
        const bool is_early = early(*d);
        if (d != newest_first.front() && !is_early) {
            // Below an early draw: news only when this save brings it.
            if (!stored_top) stored_top = co_await newest_stored_(game_code);
            if (!stored_top->isEmpty() && !is_period_newer(d->period, *stored_top)) break;
        }
        if (!options.announce.empty() && options.announce.back().period == d->period) continue;
        options.announce.push_back({game_code, d->period, d->open_time, is_early, false});
        if (!is_early) break;
    }
}

void LotteryDataHub::confirm_(const QString& game_code, const QList<LotteryData>& kept,
                              DrawSaveOptions& options) const {
    const QDateTime now = app_clock::now();
    for (const LotteryData& d : kept)
        if (const std::optional<WaitingDraw> w = road_.waiting_draw(game_code, d.period);
            w && w->early && !(now < beijing_time::parse(d.open_time)))
            options.confirm.push_back(*w);
}

async_core::Task<int> LotteryDataHub::save_unlocked_(QString game_code, QList<LotteryData> api_data, bool emit_signals,
                                                     DrawSaveOptions options) {
    if (api_data.isEmpty() && options.close_gaps.empty() && !options.open_gap) co_return 0;
    co_await ensure_road_();
    const DrawRoad::Plan before = road_.plan(game_code);
    // Checked here as the store checks them, so the announcement names only draws it keeps.
    QList<LotteryData> kept = co_await repository_->plausible_draws(std::move(api_data));
    if (emit_signals && !kept.isEmpty()) co_await announce_(game_code, kept, options);
    confirm_(game_code, kept, options);
    if (const std::optional<RecountMark> mark = road_.mark(game_code)) options.marked_oldest = mark->oldest_period;
    options.next_mark = road_.next_mark();
    // A failed save throws: nothing was stored, so nothing is dropped or announced.
    SavedDraws stored = co_await repository_->save_draws(std::move(kept), options);
    if (after_store_write_for_tests) {
        const auto hook = after_store_write_for_tests;
        co_await hook(game_code);
    }
    road_.saved(game_code, options, stored.mark);
    if (!options.announce.empty()) log_waiting_(game_code, options.announce);
    co_await _clear_cache(game_code);
    // Only the draws the store took are announced.
    if (emit_signals && !stored.kept.isEmpty()) {
        Q_EMIT signalBus().lottery_data_updated(game_code, stored.kept);
        Q_EMIT signalBus().sync_completed(game_code, stored.saved);
        co_await _notify_subscribers(game_code, std::move(stored.kept));
    }
    // A run of older history moving its gap up by a piece fills none.
    if (!options.close_gaps.empty() && !options.open_gap) Q_EMIT signalBus().draw_gap_filled(game_code);
    if (!options.close_gaps.empty()) tell_cloud_gaps_filled_(game_code);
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
    const SubscriptionId id = _next_subscription++;
    _subscribers.emplace_back(id, std::move(callback));
    kLog.debug("添加订阅者");
    return id;
}

void LotteryDataHub::unsubscribe(SubscriptionId id) {
    const auto it =
        std::find_if(_subscribers.begin(), _subscribers.end(), [id](const auto& entry) { return entry.first == id; });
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
    const bool cacheable = limit.has_value() && offset == 0;
    const QString key = cacheable ? latest_cache_key(game_code, *limit, offset) : QString();
    if (cacheable && use_cache) {
        const std::any cached = co_await cache_->get(key);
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
    const QList<LotteryData> latest = co_await get_latest(std::move(game_code), 1, 0, cache == CacheUse::Use);
    if (latest.isEmpty()) co_return std::nullopt;
    co_return latest.front();
}

DrawBatchStream LotteryDataHub::iter_latest_batches(QString game_code, std::optional<int> limit, int offset,
                                                    int batch_size) {
    const std::shared_ptr<ILotteryRepository> repo = repository_;
    if (repo->supports(LotteryRepositoryFeature::IterLatestBatches)) {
        auto batches = repo->iter_latest_batches(game_code, limit, offset, batch_size);
        auto it = co_await batches.begin();
        while (it != batches.end()) {
            co_yield std::move(*it);
            co_await ++it;
        }
        co_return;
    }
    if (!repo->supports(LotteryRepositoryFeature::GetLatest))
        throw std::runtime_error("lottery repository does not support batched latest reads");

    // Paging through get_latest; the next page is read only when asked for.
    int fetched = 0;
    int current_offset = std::max(0, offset);
    while (!limit || fetched < *limit) {
        const int current_limit = limit ? std::min(batch_size, *limit - fetched) : batch_size;
        if (current_limit <= 0) co_return;
        std::vector<LotteryData> rows = co_await repo->get_latest(game_code, current_limit, current_offset);
        if (rows.empty()) co_return;
        const int received = static_cast<int>(rows.size());
        co_yield std::move(rows);
        fetched += received;
        current_offset += received;
        if (received < current_limit) co_return;
    }
}

async_core::Task<std::optional<LotteryData>> LotteryDataHub::get_by_period(QString game_code, QString period) {
    co_return co_await repository_->get_by_period(std::move(game_code), std::move(period));
}

async_core::Task<int> LotteryDataHub::get_count(QString game_code) {
    if (repository_->supports(LotteryRepositoryFeature::GetCount)) co_return co_await repository_->get_count(game_code);
    if (repository_->supports(LotteryRepositoryFeature::Count)) co_return co_await repository_->count(game_code);
    co_return 0;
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
    if (!repo->supports(LotteryRepositoryFeature::IterSinceOpenTimeBatches))
        throw std::runtime_error("lottery repository must provide iter_since_open_time_batches for range streaming");
    auto batches = repo->iter_since_open_time_batches(game_code, start_time, end_time, batch_size);
    auto it = co_await batches.begin();
    while (it != batches.end()) {
        co_yield std::move(*it);
        co_await ++it;
    }
}

DrawBatchStream LotteryDataHub::iter_calculation_batches(QString game_code, CalculationScan scan) {
    const std::shared_ptr<ILotteryRepository> repo = repository_;
    if (!repo->supports(LotteryRepositoryFeature::IterCalculationBatches))
        throw std::runtime_error("lottery repository must provide iter_calculation_batches for long calculations");
    auto batches = repo->iter_calculation_batches(game_code, std::move(scan));
    auto it = co_await batches.begin();
    while (it != batches.end()) {
        co_yield std::move(*it);
        co_await ++it;
    }
}

DrawTextStream LotteryDataHub::iter_calculation_texts(QString game_code, CalculationScan scan) {
    const std::shared_ptr<ILotteryRepository> repo = repository_;
    if (!repo->supports(LotteryRepositoryFeature::IterCalculationBatches))
        throw std::runtime_error("lottery repository must provide iter_calculation_batches for long calculations");
    auto batches = repo->iter_calculation_texts(game_code, std::move(scan));
    auto it = co_await batches.begin();
    while (it != batches.end()) {
        co_yield std::move(*it);
        co_await ++it;
    }
}

// ------------------------------------------------------------------ clearing

async_core::Task<int> LotteryDataHub::clear_lottery_data(std::optional<QString> game_code, bool emit_signals) {
    std::optional<QString> target;
    if (game_code && !game_code->trimmed().isEmpty()) target = game_code->trimmed();
    if (target) {
        auto guard = co_await lock_game_(*target);
        co_return co_await _clear_lottery_data_unlocked(std::move(target), emit_signals);
    }
    // Every game: no save of any game runs meanwhile, and none starts.
    auto gate = co_await clear_gate_.lock();
    std::vector<QString> games;
    for (const auto& [code, lock] : game_locks_) games.push_back(code);
    std::sort(games.begin(), games.end());
    std::vector<async_core::AsyncMutex::Guard> held;
    for (const QString& code : games) {
        auto guard = co_await game_lock_(code).lock();
        held.push_back(std::move(guard));
    }
    co_return co_await _clear_lottery_data_unlocked(std::move(target), emit_signals);
}

async_core::Task<int> LotteryDataHub::_clear_lottery_data_unlocked(std::optional<QString> target, bool emit_signals) {
    // Taken before anything is deleted: the games that had draws.
    QStringList affected;
    if (target)
        affected << *target;
    else
        affected = co_await repository_->get_all_game_codes();

    if (!repository_->supports(LotteryRepositoryFeature::DeleteAllData))
        throw std::runtime_error("当前开奖数据仓储不支持清空数据");
    // The store's gaps, recount marks and announcements of those draws go with them.
    const int deleted = co_await repository_->delete_all_data(target);
    road_.cleared(target);
    for (const QString& code : std::as_const(affected)) tell_cloud_gaps_filled_(code);

    // The draws are gone whatever happens next: the derived statistics are
    // reset, and the pages still learn of the clearing when that fails.
    std::exception_ptr reset_error;
    if (reset_derived_data) {
        try {
            co_await reset_derived_data(target);
        } catch (const std::exception& e) {
            kLog.error(std::string("重置开奖衍生统计失败: ") + e.what(), true);
            reset_error = std::current_exception();
        }
    }

    if (target)
        co_await _clear_cache(*target);
    else
        co_await cache_->clear();

    if (emit_signals) {
        for (const QString& code : affected) {
            Q_EMIT signalBus().lottery_data_updated(code, QList<LotteryData>{});
            co_await _notify_subscribers(code, QList<LotteryData>{});
        }
    }
    kLog.warning("开奖数据已清空: target=" + (target ? *target : QStringLiteral("ALL")) +
                 ", deleted=" + QString::number(deleted) + ", games=" + QString::number(affected.size()));
    if (reset_error) std::rethrow_exception(reset_error);
    co_return deleted;
}

void LotteryDataHub::set_api_key(std::optional<QString> key) {
    if (key && key->isEmpty()) key.reset();
    api_key_ = std::move(key);
    kLog.info(api_key_ ? "API密钥已更新" : "API密钥已清除");
}
