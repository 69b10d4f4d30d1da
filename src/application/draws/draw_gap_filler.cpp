#include "src/application/draws/draw_gap_filler.h"

#include "src/core/game_name_mapper.h"
#include "src/core/logger_manager.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/period_order.h"
#include "src/core/utils/source_clock.h"

#include <algorithm>
#include <stdexcept>

namespace {
const Logger kLog = get_logger("src.core.lottery_hub.lottery_data_hub");
}  // namespace

using gap_ranges::add_closing;
using gap_ranges::between;
using gap_ranges::missing_text;
using gap_ranges::reaches;
using gap_ranges::spanned;

DrawGapFiller::DrawGapFiller(std::shared_ptr<ILotteryRepository> repository, DrawRoad& road, Door door)
    : repository_(std::move(repository)), road_(road), door_(std::move(door)) {}

async_core::Task<QString> DrawGapFiller::newest_stored_(QString game_code) {
    const std::vector<LotteryData> newest = co_await repository_->get_latest(game_code, 1, 0);
    co_return newest.empty() ? QString() : newest.front().period;
}

async_core::Task<DrawGapFiller::FetchedBack> DrawGapFiller::fetch_back_to(QString game_code, QString stored, int count,
                                                                          QList<LotteryData> answer) {
    // Sizes are the API's (a left-out period does not make an answer shorter);
    // whether it reaches back is read from the draws kept.
    qsizetype answered = answer.size();
    // Named results throughout: GCC 12 frees the argument of a co_await assigned to itself early.
    QList<LotteryData> kept = co_await repository_->plausible_draws(answer);
    FetchedBack fetched{std::move(kept)};
    const auto beyond_reach = [&](const char* why) {
        kLog.warning(why + game_code + ", 期号 " + stored + " 之后至 " + fetched.draws.back().period +
                     " 之前的开奖未能取得");
        fetched.reached = false;
        fetched.reach = GapSource::Cloud;
    };
    // While a full answer stops short of the stored draw, four times as many.
    int served = count;
    while (!reaches(fetched.draws, stored)) {
        // A shorter answer holds all the API offers: only the cloud has the rest.
        if (answered < served) {
            beyond_reach("接口未提供更早的开奖: ");
            co_return fetched;
        }
        const auto known = largest_served_.find(game_code);
        const int largest = known == largest_served_.end() ? kMaxGapSyncCount : known->second;
        if (served >= largest) {
            // No larger answer is asked for, by this synchronisation or a poll.
            beyond_reach("缺口超出单次同步可取范围: ");
            co_return fetched;
        }
        int ask = std::min(served * 4, largest);
        kLog.info("开始同步开奖数据: " + game_code + ", 数量: " + QString::number(ask));
        bool refused = false;
        QList<LotteryData> more = co_await door_.fetch(game_code, ask, nullptr, &refused);
        if (more.isEmpty() && refused) {
            // The API will not serve that many: the largest it serves lies
            // between the two, and what lies beyond it is the cloud's.
            int low = served, high = ask;
            QList<LotteryData> best;
            while (high - low > 1) {
                const int mid = low + (high - low) / 2;
                bool mid_refused = false;
                QList<LotteryData> tried = co_await door_.fetch(game_code, mid, nullptr, &mid_refused);
                if (!tried.isEmpty()) {
                    low = mid;
                    best = std::move(tried);
                } else if (mid_refused) {
                    high = mid;
                } else {
                    // Failed otherwise (an error, a time-out): still the API's, asked again later.
                    fetched.reached = false;
                    fetched.reach = GapSource::Api;
                    co_return fetched;
                }
            }
            largest_served_[game_code] = low;
            kLog.warning("开奖接口拒绝多于 " + QString::number(low) + " 期的请求: " + game_code);
            if (best.isEmpty()) continue;  // the answer in hand is the largest
            more = std::move(best);
            ask = low;
        } else if (more.isEmpty() || more.size() < answered) {
            // A failed answer, or one cut shorter than the last: what was fetched
            // already is kept, the rest is still missing and asked for again.
            fetched.reached = false;
            fetched.reach = GapSource::Api;
            co_return fetched;
        }
        served = ask;
        answered = more.size();
        QList<LotteryData> more_kept = co_await repository_->plausible_draws(more);
        fetched.draws = std::move(more_kept);
    }
    co_return fetched;
}

async_core::Task<DrawSaveOptions> DrawGapFiller::fill_hole_below(QString game_code, QList<LotteryData> answer) {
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
        QList<LotteryData> first = co_await door_.fetch(game_code, count, nullptr, nullptr);
        if (first.isEmpty()) throw std::runtime_error("接口未返回开奖数据");
        FetchedBack back = co_await fetch_back_to(game_code, stored, count, std::move(first));
        // Only what lies before the answer: its own draws are saved next.
        QList<LotteryData> hole = between(back.draws, stored, oldest_answered);
        DrawSaveOptions hole_options;
        if (!back.reached && !hole.isEmpty())
            hole_options.open_gap = DrawGap{game_code, stored, hole.back().period, back.reach};
        if (!back.draws.isEmpty())
            add_closing(hole_options,
                        spanned(road_.gaps(game_code), back.draws.back().period, back.draws.front().period));
        if (!hole.isEmpty()) co_await door_.save(game_code, std::move(hole), hole_options);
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
            if (!options.open_gap) co_await tell_cloud_gap(*left);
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

async_core::Task<> DrawGapFiller::fill_known_gaps(QString game_code, bool due_only) {
    const std::optional<DrawGap> syncing = road_.sync_gap(game_code);
    const QString now = beijing_time::text(source_clock().now());
    for (const DrawGap& gap : road_.gaps(game_code)) {
        // A sync of older history fills its own gap; only the cloud sync fills the cloud's.
        if (syncing && syncing->after_period == gap.after_period) continue;
        if (gap.source == GapSource::Cloud) continue;
        // Put off after a failed fill: a refusing source is not asked at every poll.
        if (due_only && !gap.next_try_at.isEmpty() && now < gap.next_try_at) co_return;
        // A gap that cannot be fetched now leaves the older ones for the next time too.
        const bool go_on = co_await fill_gap_(gap);
        if (!go_on) co_return;
    }
}

async_core::Task<bool> DrawGapFiller::fill_gap_(DrawGap gap) {
    const QString& game_code = gap.game_code;
    kLog.info("补齐缺口: " + game_code + ", 缺少" + missing_text(gap) + "的开奖");
    try {
        constexpr int kCount = 20;
        QList<LotteryData> first = co_await door_.fetch(game_code, kCount, nullptr, nullptr);
        // Nothing at all from the API is a failed request, not an empty gap.
        if (first.isEmpty()) throw std::runtime_error("接口未返回开奖数据");
        FetchedBack back = co_await fetch_back_to(game_code, gap.after_period, kCount, std::move(first));
        // Strictly inside the gap, and never a draw newer than the stored ones:
        // those are the polls', saved by their own save.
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
        if (!options.close_gaps.empty() || options.open_gap) co_await door_.save(game_code, std::move(found), options);
        if (back.reached) {
            kLog.info("缺口已补齐: " + game_code + ", " + missing_text(gap) + "补存 " + QString::number(count) +
                      " 条开奖");
            co_return true;
        }
        if (options.open_gap && options.open_gap->source == GapSource::Cloud) {
            const DrawGap& left = *options.open_gap;
            kLog.warning("缺口超出接口可取范围，留待云端同步补齐: " + game_code + ", 补存 " + QString::number(count) +
                         " 条, 接口未提供" + missing_text(left) + "的其余开奖");
            co_await tell_cloud_gap(left);
            co_return true;
        }
        if (!options.open_gap && back.reach == GapSource::Cloud) {
            // The API answered and offers none of the gap's draws: only the cloud sync can bring them.
            co_await give_to_cloud_(gap);
            co_return true;
        }
        if (options.open_gap) {
            gap.before_period = options.open_gap->before_period;
            kLog.warning("补齐缺口未完成，下次同步重试: " + game_code + ", 补存 " + QString::number(count) +
                         " 条, 仍缺" + missing_text(gap) + "的开奖");
        } else {
            kLog.warning("补齐缺口未完成，下次同步重试: " + game_code + ", 仍缺" + missing_text(gap) + "的开奖");
        }
    } catch (const std::exception& e) {
        kLog.warning("补齐缺口失败，下次同步重试: " + game_code + ", 仍缺" + missing_text(gap) +
                     "的开奖, 错误: " + e.what());
    }
    // A refusal, a time-out or a store that refused the save: still the API's, asked for again later.
    co_await tried_(gap);
    co_return false;
}

async_core::Task<> DrawGapFiller::tried_(DrawGap gap) {
    for (const DrawGap& g : road_.gaps(gap.game_code))
        if (g.after_period == gap.after_period) gap = g;
    gap.tries = std::min(gap.tries + 1, 30);
    const qint64 wait = std::min<qint64>(kFirstRetry.count() << std::min(gap.tries - 1, 10), kLongestRetry.count());
    gap.next_try_at = beijing_time::text(source_clock().now().addSecs(wait));
    try {
        co_await repository_->set_gap_tries(gap);
    } catch (const std::exception& e) {
        // Kept for this run all the same: the next fill is put off either way.
        kLog.warning("记录补齐缺口的尝试失败: " + gap.game_code + ", 错误: " + e.what());
    }
    road_.gap_changed(gap);
}

async_core::Task<> DrawGapFiller::give_to_cloud_(DrawGap gap) {
    gap.source = GapSource::Cloud;
    try {
        co_await repository_->set_gap_source(gap);
    } catch (const std::exception& e) {
        kLog.warning("记录开奖缺口来源失败: " + gap.game_code + ", 错误: " + e.what());
        co_return;
    }
    const DrawRoad::Plan before = road_.plan(gap.game_code, source_clock().now());
    road_.gap_changed(gap);
    kLog.warning("缺口超出接口可取范围，留待云端同步补齐: " + gap.game_code + ", 接口未提供" + missing_text(gap) +
                 "的开奖");
    co_await tell_cloud_gap(gap);
    door_.released(gap.game_code, before);
}

async_core::Task<> DrawGapFiller::tell_cloud_gap(DrawGap gap) {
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
    report_storage_fault(gap_ranges::cloud_gap_notice(gap.game_code, name, count, missing_text(gap)));
}

void DrawGapFiller::cloud_gaps_closed(const QString& game_code) {
    const auto told = told_cloud_gaps_.find(game_code);
    if (told == told_cloud_gaps_.end()) return;
    for (const DrawGap& g : road_.gaps(game_code))
        if (g.source == GapSource::Cloud) return;
    told_cloud_gaps_.erase(told);
    clear_storage_fault(gap_ranges::cloud_fault_key(game_code));
}

async_core::Task<DrawGapFiller::History> DrawGapFiller::fetch_history(QString game_code, QString stored, int count) {
    kLog.info("开始同步开奖数据: " + game_code + ", 数量: " + QString::number(count));
    bool failed = false;
    QList<LotteryData> answer = co_await door_.fetch(game_code, count, &failed, nullptr);
    // An API that refuses large requests still serves smaller ones.
    while (failed && count / 2 >= kSmallestHistoryRequest) {
        count /= 2;
        kLog.warning("开奖接口拒绝了请求，改为请求较少的开奖: " + game_code + ", 数量: " + QString::number(count));
        QList<LotteryData> smaller = co_await door_.fetch(game_code, count, &failed, nullptr);
        answer = std::move(smaller);
    }
    FetchedBack fetched = co_await fetch_back_to(game_code, stored, count, std::move(answer));
    // What could not be fetched stays known as missing: for the polls when
    // a larger request failed, for the cloud sync when the API offers no more.
    History history;
    if (!fetched.reached)
        history.options.open_gap = DrawGap{game_code, stored, fetched.draws.back().period, fetched.reach};
    if (!fetched.draws.isEmpty())
        add_closing(history.options,
                    spanned(road_.gaps(game_code), fetched.draws.back().period, fetched.draws.front().period));
    history.draws = std::move(fetched.draws);
    co_return history;
}

async_core::Task<> DrawGapFiller::history_saved(std::optional<DrawGap> gap, int saved) {
    if (!gap || saved <= 0) co_return;
    const QString& game_code = gap->game_code;
    if (gap->source == GapSource::Cloud) {
        kLog.warning("缺口超出接口可取范围，留待云端同步补齐: " + game_code + ", 已同步 " + QString::number(saved) +
                     " 条, 缺少" + missing_text(*gap) + "的开奖");
        co_await tell_cloud_gap(*gap);
    } else {
        kLog.warning("同步未取全，缺口留待补齐: " + game_code + ", 已同步 " + QString::number(saved) + " 条, 缺少" +
                     missing_text(*gap) + "的开奖");
    }
}

async_core::Task<int> DrawGapFiller::save_history_piece(QString game_code, QList<LotteryData> piece,
                                                        std::optional<QString> next) {
    DrawSaveOptions options;
    if (const std::optional<DrawGap> held = road_.sync_gap(game_code)) options.close_gaps.push_back(*held);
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
        saved = co_await door_.save(game_code, std::move(piece), options);
    } catch (...) {
        // The failed piece's draws lie in the gap held: it stays, for the polling.
        road_.hold_sync_gap(game_code, std::nullopt);
        throw;
    }
    road_.hold_sync_gap(game_code, options.open_gap);
    co_return saved;
}

async_core::Task<> DrawGapFiller::finish_history_sync(QString game_code, QString oldest, QString newest) {
    DrawSaveOptions options;
    if (const std::optional<DrawGap> held = road_.sync_gap(game_code)) options.close_gaps.push_back(*held);
    road_.hold_sync_gap(game_code, std::nullopt);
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
        if (!options.close_gaps.empty()) co_await door_.save(game_code, {}, options);
        for (const auto& [kept, now] : narrowed) {
            DrawSaveOptions narrowing;
            narrowing.close_gaps.push_back(kept);
            narrowing.open_gap = now;
            co_await door_.save(game_code, {}, narrowing);
            forget_told(game_code);
            if (now.source == GapSource::Cloud) {
                clear_storage_fault(gap_ranges::cloud_fault_key(game_code));
                co_await tell_cloud_gap(now);
            }
        }
    } catch (const std::exception& e) {
        // Tried again with the game's next save (and set right at the next start at the latest).
        retry_closes(game_code, options.close_gaps);
        kLog.warning("关闭开奖缺口失败，留待补齐: " + game_code + ", 错误: " + e.what());
    }
}

std::vector<DrawGap> DrawGapFiller::take_closes_to_retry(const QString& game_code) {
    std::vector<DrawGap> closes;
    if (const auto retry = closes_to_retry_.find(game_code); retry != closes_to_retry_.end()) {
        closes = std::move(retry->second);
        closes_to_retry_.erase(retry);
    }
    return closes;
}

void DrawGapFiller::retry_closes(const QString& game_code, std::vector<DrawGap> closes) {
    if (closes.empty()) return;
    std::vector<DrawGap>& retry = closes_to_retry_[game_code];
    retry.insert(retry.end(), closes.begin(), closes.end());
}
