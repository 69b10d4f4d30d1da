#include "src/application/draws/lottery_data_hub.h"

#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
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
}  // namespace

async_core::Task<int> LotteryDataHub::sync_game(QString game_code, int count, bool emit_signals) {
    auto guard = co_await _sync_queue_lock.lock();
    co_return co_await _sync_game_unlocked(std::move(game_code), count, emit_signals);
}

async_core::Task<int> LotteryDataHub::_sync_game_unlocked(QString game_code, int count, bool emit_signals) {
    try {
        kLog.info("开始同步开奖数据: " + game_code + ", 数量: " + QString::number(count));
        QList<LotteryData> answer = co_await api_->fetch_lottery_data(game_code, count, api_key_);
        QList<LotteryData> api_data = co_await repository_->plausible_draws(answer);
        // A refresh after a pause stores the newest draws alone: the draws
        // before them are known to be missing until a poll (or
        // fill_pending_gap) fetches them.
        DrawSaveOptions options;
        if (!api_data.isEmpty()) {
            const QString stored = co_await newest_stored_(game_code);
            if (!reaches(api_data, stored)) options.open_gap = DrawGap{game_code, stored, api_data.back().period};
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
    auto guard = co_await _sync_queue_lock.lock();
    co_return co_await _sync_game_gap_unlocked(std::move(game_code), count, emit_signals);
}

async_core::Task<int> LotteryDataHub::_sync_game_gap_unlocked(QString game_code, int count, bool emit_signals) {
    try {
        const QString stored = co_await newest_stored_(game_code);
        count = std::clamp(count, 1, kMaxGapSyncCount);
        kLog.info("开始同步开奖数据: " + game_code + ", 数量: " + QString::number(count));
        QList<LotteryData> api_data = co_await api_->fetch_lottery_data(game_code, count, api_key_);
        FetchedBack fetched = co_await fetch_back_to_(game_code, stored, count, std::move(api_data));
        // A later request that failed: what it should have brought stays known as missing.
        DrawSaveOptions options;
        if (!fetched.complete && !reaches(fetched.draws, stored))
            options.open_gap = DrawGap{game_code, stored, fetched.draws.back().period};
        const int saved = co_await finish_sync_(game_code, std::move(fetched.draws), emit_signals, options);
        if (options.open_gap)
            kLog.warning("同步未取全，缺口留待补齐: " + game_code + ", 已同步 " + QString::number(saved) + " 条, 缺少" +
                         missing_text(*options.open_gap) + "的开奖");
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
    FetchedBack fetched{std::move(kept), true};
    // While a full answer stops short of the stored draw, four times as many.
    while (!reaches(fetched.draws, stored)) {
        // A shorter answer holds all the API offers.
        if (answered < count) {
            kLog.warning("接口未提供更早的开奖: " + game_code + ", 期号 " + stored + " 之后至 " +
                         fetched.draws.back().period + " 之前的开奖未能取得");
            co_return fetched;
        }
        if (count >= kMaxGapSyncCount) {
            // No larger answer is asked for: the rest lies beyond what one synchronisation takes.
            kLog.warning("缺口超出单次同步可取范围: " + game_code + ", 期号 " + stored + " 之后至 " +
                         fetched.draws.back().period + " 之前的开奖未能取得");
            co_return fetched;
        }
        count = std::min(count * 4, kMaxGapSyncCount);
        kLog.info("开始同步开奖数据: " + game_code + ", 数量: " + QString::number(count));
        QList<LotteryData> more = co_await api_->fetch_lottery_data(game_code, count, api_key_);
        // A failed answer, or one cut shorter than the last: what was fetched
        // already is kept, the rest is still missing. One no longer than the
        // last is all the API gives (it stops at that many): said above.
        if (more.isEmpty() || more.size() < answered) {
            fetched.complete = false;
            co_return fetched;
        }
        answered = more.size();
        QList<LotteryData> more_kept = co_await repository_->plausible_draws(more);
        fetched.draws = std::move(more_kept);
    }
    co_return fetched;
}

async_core::Task<QList<LotteryData>> LotteryDataHub::fetch_newest(QString game_code, int count) {
    QList<LotteryData> answer = co_await api_->fetch_lottery_data(game_code, count, api_key_);
    QList<LotteryData> kept = co_await repository_->plausible_draws(answer);
    co_return kept;
}

async_core::Task<int> LotteryDataHub::save_polled(QString game_code, QList<LotteryData> api_data) {
    auto guard = co_await _sync_queue_lock.lock();
    if (api_data.isEmpty()) co_return 0;
    // The gaps known from before first, so that the poll's draw is judged on
    // the whole history when they can be fetched now.
    co_await fill_known_gaps_(game_code);
    const DrawSaveOptions options = co_await fill_hole_below_(game_code, api_data);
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
        QList<LotteryData> first = co_await api_->fetch_lottery_data(game_code, count, api_key_);
        if (first.isEmpty()) throw std::runtime_error("接口未返回开奖数据");
        FetchedBack back = co_await fetch_back_to_(game_code, stored, count, std::move(first));
        // Only what lies before the answer: its own draws are saved (and announced) next.
        QList<LotteryData> hole = between(back.draws, stored, oldest_answered);
        const bool whole = back.complete || reaches(back.draws, stored);
        DrawSaveOptions hole_options;
        if (!whole && !hole.isEmpty()) hole_options.open_gap = DrawGap{game_code, stored, hole.back().period};
        if (!hole.isEmpty()) co_await save_unlocked_(game_code, std::move(hole), false, hole_options);
        if (hole_options.open_gap) {
            kLog.warning("补齐缺口未完成，下次同步重试: " + game_code + ", 仍缺" +
                         missing_text(*hole_options.open_gap) + "的开奖");
        } else if (!whole) {
            options.open_gap = gap;
            kLog.warning("补齐缺口未完成，下次同步重试: " + game_code + ", 仍缺" + missing_text(gap) + "的开奖");
        }
    } catch (const std::exception& e) {
        options.open_gap = gap;
        kLog.warning("补齐缺口失败，下次同步重试: " + game_code + ", 仍缺" + missing_text(gap) +
                     "的开奖, 错误: " + e.what());
    }
    co_return options;
}

async_core::Task<> LotteryDataHub::fill_pending_gap(QString game_code) {
    auto guard = co_await _sync_queue_lock.lock();
    co_await fill_known_gaps_(std::move(game_code));
}

async_core::Task<bool> LotteryDataHub::has_open_gap(QString game_code) {
    const std::vector<DrawGap> gaps = co_await repository_->draw_gaps(std::move(game_code));
    co_return !gaps.empty();
}

async_core::Task<int> LotteryDataHub::save_history_piece(QString game_code, QList<LotteryData> piece,
                                                         std::optional<QString> next) {
    auto guard = co_await _sync_queue_lock.lock();
    DrawSaveOptions options;
    if (const auto held = history_gaps_.find(game_code); held != history_gaps_.end()) options.close_gap = held->second;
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
        history_gaps_.erase(game_code);
        throw;
    }
    if (options.open_gap)
        history_gaps_.insert_or_assign(game_code, *options.open_gap);
    else
        history_gaps_.erase(game_code);
    if (options.close_gap && !options.open_gap) Q_EMIT signalBus().draw_gap_filled(game_code);
    co_return saved;
}

void LotteryDataHub::leave_history_gap(const QString& game_code) { history_gaps_.erase(game_code); }

async_core::Task<> LotteryDataHub::finish_history_run(QString game_code) {
    auto guard = co_await _sync_queue_lock.lock();
    const auto held = history_gaps_.find(game_code);
    if (held == history_gaps_.end()) co_return;
    DrawSaveOptions options;
    options.close_gap = held->second;
    history_gaps_.erase(held);
    try {
        co_await save_unlocked_(game_code, {}, false, options);
    } catch (const std::exception& e) {
        kLog.warning("关闭开奖缺口失败，留待补齐: " + game_code + ", 缺少" + missing_text(*options.close_gap) +
                     "的开奖, 错误: " + e.what());
        co_return;
    }
    Q_EMIT signalBus().draw_gap_filled(game_code);
}

async_core::Task<std::vector<RecountMark>> LotteryDataHub::recount_marks() {
    co_return co_await repository_->recount_marks();
}

std::optional<RecountMark> LotteryDataHub::recount_mark(const QString& game_code) const {
    return repository_->recount_mark(game_code);
}

async_core::Task<> LotteryDataHub::recount_done(QString game_code, quint64 mark) {
    co_await repository_->recount_done(std::move(game_code), mark);
}

async_core::Task<> LotteryDataHub::fill_known_gaps_(QString game_code) {
    std::vector<DrawGap> gaps;
    try {
        gaps = co_await repository_->draw_gaps(game_code);
    } catch (const std::exception& e) {
        kLog.warning("读取开奖缺口失败: " + game_code + ", 错误: " + e.what());
        co_return;
    }
    for (const DrawGap& gap : gaps) {
        // A run of older history fills its own gap.
        if (const auto held = history_gaps_.find(game_code);
            held != history_gaps_.end() && held->second.after_period == gap.after_period)
            continue;
        // A gap that cannot be fetched now leaves the older ones for the next time too.
        const bool closed = co_await fill_gap_(gap);
        if (!closed) co_return;
    }
}

async_core::Task<bool> LotteryDataHub::fill_gap_(DrawGap gap) {
    const QString& game_code = gap.game_code;
    kLog.info("补齐缺口: " + game_code + ", 缺少" + missing_text(gap) + "的开奖");
    try {
        constexpr int kCount = 20;
        QList<LotteryData> first = co_await api_->fetch_lottery_data(game_code, kCount, api_key_);
        // Nothing at all from the API is a failed request, not an empty gap.
        if (first.isEmpty()) throw std::runtime_error("接口未返回开奖数据");
        FetchedBack back = co_await fetch_back_to_(game_code, gap.after_period, kCount, std::move(first));
        QList<LotteryData> found = between(back.draws, gap.after_period, gap.before_period);
        const qsizetype count = found.size();
        const bool whole = back.complete || reaches(back.draws, gap.after_period);
        DrawSaveOptions options;
        if (whole)
            options.close_gap = gap;
        else if (!found.isEmpty())
            options.open_gap = DrawGap{game_code, gap.after_period, found.back().period};
        if (options.close_gap || options.open_gap) co_await save_unlocked_(game_code, std::move(found), false, options);
        if (whole) {
            if (reaches(back.draws, gap.after_period))
                kLog.info("缺口已补齐: " + game_code + ", " + missing_text(gap) + "补存 " + QString::number(count) +
                          " 条开奖");
            else
                kLog.warning("缺口超出接口可取范围，不再补齐: " + game_code + ", 补存 " + QString::number(count) +
                             " 条, 接口未提供" + missing_text(gap) + "的其余开奖");
            Q_EMIT signalBus().draw_gap_filled(game_code);
            co_return true;
        }
        kLog.warning("补齐缺口未完成，下次同步重试: " + game_code + ", 补存 " + QString::number(count) + " 条, 仍缺" +
                     missing_text(options.open_gap.value_or(gap)) + "的开奖");
    } catch (const std::exception& e) {
        kLog.warning("补齐缺口失败，下次同步重试: " + game_code + ", 仍缺" + missing_text(gap) +
                     "的开奖, 错误: " + e.what());
    }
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
    auto guard = co_await _sync_queue_lock.lock();
    co_return co_await save_unlocked_(std::move(game_code), std::move(api_data), emit_signals, {});
}

async_core::Task<int> LotteryDataHub::save_unlocked_(QString game_code, QList<LotteryData> api_data, bool emit_signals,
                                                     DrawSaveOptions options) {
    if (api_data.isEmpty() && !options.close_gap && !options.open_gap) co_return 0;
    // A failed save throws: nothing was stored, so nothing is dropped or announced.
    // Only the draws the store took are announced.
    SavedDraws stored = co_await repository_->save_draws(std::move(api_data), std::move(options));
    co_await _clear_cache(game_code);
    if (emit_signals && !stored.kept.isEmpty()) {
        Q_EMIT signalBus().lottery_data_updated(game_code, stored.kept);
        Q_EMIT signalBus().sync_completed(game_code, stored.saved);
        co_await _notify_subscribers(game_code, std::move(stored.kept));
    }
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
    auto guard = co_await _sync_queue_lock.lock();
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
    // The store's gaps and recount marks of those draws go with them.
    const int deleted = co_await repository_->delete_all_data(target);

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
