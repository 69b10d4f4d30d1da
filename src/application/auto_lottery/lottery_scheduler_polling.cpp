// One run of a game's job: wait for the game's first synchronisation, then
// poll the draw-data API until the new draw is there and save it (or sync
// once directly when polling is switched off).

#include "src/application/auto_lottery/lottery_scheduler.h"
#include "src/application/auto_lottery/schedule_config.h"
#include "src/application/draws/lottery_data_hub.h"
#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "src/core/utils/period_order.h"
#include "src/core/utils/source_clock.h"
#include "src/infrastructure/async_core/sync.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace {
const Logger kLog = get_logger("src.application.auto_lottery.lottery_scheduler");

QString shown(const std::optional<QString>& v) { return v ? *v : QStringLiteral("None"); }

// A draw whose time lies this much past the tolerance after the expected time
// is a later draw's, listed early: the answer is read on below it.
constexpr double kLaterSlotSeconds = 30;

// How many of the newest stored draws the baseline looks through for one whose time has come.
constexpr int kBaselineLookBack = 50;

QString seconds_text(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// Local date and time with microseconds, the fraction left out when it is zero.
QString moment_text(const QDateTime& t) {
    QString text = seconds_text(t);
    if (const int ms = t.time().msec(); ms != 0) text += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
    return text;
}

// The draw time of an answer ("YYYY-MM-DD HH:MM:SS", Beijing time) as an
// instant, so that it compares with the local clock in any time zone.
QDateTime parse_open_time(const std::optional<QString>& text) {
    if (!text) throw std::invalid_argument("缺少开奖时间");
    const QDateTime t = beijing_time::parse(*text);
    if (!t.isValid())
        throw std::invalid_argument(("开奖时间 '" + *text + "' 不符合格式 YYYY-MM-DD HH:MM:SS").toStdString());
    return t;
}
}  // namespace

async_core::Task<> LotteryScheduler::_trigger_lottery_sync(QString game_code) {
    if (_stopping) co_return;
    async_core::TaskHandle self;
    if (async_core::TaskStatePtr current = async_core::current_task_ptr()) {
        self = async_core::TaskHandle(std::move(current));
        _running_tasks.push_back(self);
    }
    try {
        const ConfigValue* entry = game_configs.find(game_code);
        if (!entry) throw std::out_of_range(("缺少游戏配置: " + game_code).toStdString());
        const ConfigValue* found = entry->find("lottery_schedule");
        if (!found || !found->is_map()) throw std::out_of_range("缺少配置: lottery_schedule");
        // The entry may be replaced while this run waits: it keeps the schedule it began with.
        const ConfigValue schedule = *found;

        std::optional<QString> base_period_before_initial;
        bool use_base_period_override = false;
        if (!_initialized_games.contains(game_code)) {
            if (const async_core::TaskHandle* startup = _startup_sync_tasks.find(game_code);
                startup && !startup->done()) {
                kLog.info("等待启动立即同步完成: " + game_code);
                const async_core::TaskHandle waited = *startup;
                co_await waited;
            }
            if (!_initialized_games.contains(game_code)) {
                // The baseline before the silent initial sync lets this run still announce the current draw.
                base_period_before_initial = co_await _get_latest_period(game_code);
                const bool stored = co_await _initial_sync(game_code, false);
                if (stored) _initialized_games.insert(game_code);
                use_base_period_override = true;
            }
        }

        const double polling_interval =
            schedule_config::number(schedule, "polling_interval_seconds", 1.0, schedule_config::kPollingIntervalRange);
        const double polling_timeout =
            schedule_config::number(schedule, "polling_timeout_seconds", 50, schedule_config::kPollingTimeoutRange);
        const double tolerance =
            schedule_config::number(schedule, "tolerance_seconds", 5, schedule_config::kToleranceRange);
        const bool validate_block_time = schedule_config::flag(schedule, "validate_block_time", true);

        kLog.info("触发开奖同步: " + game_code + ", 时间: " + moment_text(scheduler.now()));
        if (polling_interval > 0) {
            co_await _polling_sync(game_code, tolerance, validate_block_time, polling_interval, polling_timeout,
                                   base_period_before_initial, use_base_period_override);
        } else {
            co_await _direct_sync(game_code);
        }
    } catch (const async_core::TaskCancelled&) {
        kLog.info("开奖同步任务已取消: " + game_code);
    } catch (const std::exception& e) {
        kLog.error("开奖同步失败: " + game_code + ", 错误: " + e.what(), true);
    }
    if (self.valid()) forget_task(self);
}

async_core::Task<std::optional<QString>> LotteryScheduler::_get_latest_period(QString game_code) {
    try {
        // A later draw stored before its time (a source listed it early) is no
        // baseline: the draws of now below it would never count as new.
        const QDateTime now = source_clock().now();
        const QList<LotteryData> newest = co_await lottery_hub->get_latest(game_code, kBaselineLookBack, 0, false);
        for (const LotteryData& draw : newest) {
            const QDateTime drawn = beijing_time::parse(draw.open_time);
            if (!drawn.isValid() || drawn <= now) co_return draw.period;
        }
        co_return std::nullopt;
    } catch (const std::exception& e) {
        kLog.warning("获取基准期号失败: " + game_code + ", 错误: " + e.what());
    }
    co_return std::nullopt;
}

async_core::Task<> LotteryScheduler::_direct_sync(QString game_code) {
    try {
        const int count = co_await lottery_hub->sync_game(game_code, kPollCount);
        // Without polling nothing else fills the draws an outage kept out.
        co_await lottery_hub->fill_pending_gap(game_code);
        if (count > 0)
            kLog.info("开奖同步成功: " + game_code + ", 同步了 " + QString::number(count) + " 条数据");
        else
            kLog.warning("开奖同步未获取到新数据: " + game_code);
    } catch (const std::exception& e) {
        kLog.error("直接同步失败: " + game_code + ", 错误: " + e.what(), true);
    }
}

async_core::Task<> LotteryScheduler::_polling_sync(QString game_code, double tolerance_seconds,
                                                   bool validate_block_time, double polling_interval,
                                                   double polling_timeout, std::optional<QString> base_period_override,
                                                   bool use_base_period_override) {
    const QDateTime start_time = scheduler.now();
    // The source's clock may be set right while this run polls (its first fresh answer): the
    // moment the run began is then another on the source's clock.
    const qint64 started_own = app_clock::boot_ms();
    const QDateTime started_source = source_clock().at_own(started_own);
    QDateTime expected_time = start_time;
    const QDateTime timeout_time = start_time.addMSecs(std::llround(polling_timeout * 1000.0));
    // The expected draw time on the draws' clock, as the time check below writes it.
    kLog.info("开始轮询同步: " + game_code + ", 预期时间: " + beijing_time::text(expected_time) +
              ", 容差: " + schedule_config::number_text(tolerance_seconds) +
              "秒, 超时: " + schedule_config::number_text(polling_timeout) + "秒");

    int attempt = 0;
    // A missing history is asked again at attempts 2, 3, 5, 9, 17 ...: an API
    // that answers with draws the store refuses (a clock behind) is not asked
    // for a hundred draws at every poll.
    int next_history_attempt = 2;
    std::optional<QString> last_period;
    QString last_numbers;  // the last answer's top's
    // The last answer's top was listed before its time.
    bool top_early = false;
    std::optional<QString> initial_period = use_base_period_override ? base_period_override : std::nullopt;
    if (use_base_period_override) kLog.debug("使用首轮基准期号: " + game_code + " -> " + shown(initial_period));

    while (!_stopping && scheduler.now() < timeout_time) {
        ++attempt;
        bool accepted = false;
        bool saved = false;
        std::optional<QString> current_period;
        try {
            if (attempt == 1 && !initial_period && !use_base_period_override) {
                initial_period = co_await _get_latest_period(game_code);
                kLog.debug("基准期号: " + game_code + " -> " + shown(initial_period));
            }
            // A game whose history never came (the API failed at the start) asks for it again.
            if (attempt >= next_history_attempt && lottery_hub->history_missing(game_code)) {
                next_history_attempt = 2 * attempt - 1;
                co_await _retry_missing_history(game_code);
            }
            QList<LotteryData> api_data = co_await lottery_hub->fetch_newest(game_code, kPollCount);
            if (on_source_clock_)
                expected_time = start_time.addMSecs(started_source.msecsTo(source_clock().at_own(started_own)));
            if (api_data.isEmpty()) {
                kLog.debug("API无数据: " + game_code + ", 尝试: " + QString::number(attempt));
            } else {
                current_period = api_data.front().period;
                const QString top_numbers = std::exchange(last_numbers, api_data.front().numbers);
                // The baseline itself, stored early, now with other numbers: the source's at its time.
                const bool corrects =
                    current_period == initial_period && co_await _corrects_early_draw(game_code, api_data.front());
                // The same answer again is dismissed, unless its top was early (a
                // draw below may fit now) or its numbers changed (the true copy
                // of a draw listed early).
                if (last_period && !last_period->isEmpty() && current_period == last_period && !top_early &&
                    top_numbers == api_data.front().numbers) {
                    kLog.debug("期号未更新: " + game_code + ", 期号: " + shown(current_period) +
                               ", 尝试: " + QString::number(attempt));
                } else if (!_is_new_period(current_period, initial_period) && !corrects) {
                    kLog.debug("期号不是新期: " + game_code + ", 当前: " + shown(current_period) +
                               ", 基准: " + shown(initial_period) + ", 尝试: " + QString::number(attempt));
                    last_period = current_period;
                } else {
                    // The answer's draw for this run: its newest new draw whose time
                    // fits. A draw listed before its time on top (a source running
                    // ahead) does not hide the real one drawn now below it.
                    bool time_ok = !validate_block_time;
                    top_early = false;
                    for (const LotteryData& draw : std::as_const(api_data)) {
                        const bool this_draw = _is_new_period(draw.period, initial_period) ||
                                               (corrects && draw.period == api_data.front().period);
                        if (time_ok || !this_draw) break;
                        double ahead = 0;
                        try {
                            const QDateTime open_time = parse_open_time(draw.open_time);
                            ahead = static_cast<double>(expected_time.msecsTo(open_time)) / 1000.0;
                            kLog.info("⏰ 时间验证: " + game_code + ", 期号: " + draw.period +
                                      ", 开奖时间: " + draw.open_time + ", 预期: " + beijing_time::text(expected_time) +
                                      ", 差值: " + QString::number(std::fabs(ahead), 'f', 1) +
                                      "s, 容差: " + schedule_config::number_text(tolerance_seconds) + "s");
                            time_ok = std::fabs(ahead) <= tolerance_seconds;
                        } catch (const std::exception& e) {
                            kLog.warning("时间解析失败: " + game_code + ", open_time=" + draw.open_time +
                                         ", 错误: " + e.what());
                            break;
                        }
                        if (time_ok) {
                            current_period = draw.period;
                            break;
                        }
                        // Far ahead is a later draw's slot: this run's draw may be listed below it.
                        if (ahead <= tolerance_seconds + kLaterSlotSeconds) break;
                        if (draw.period == api_data.front().period) top_early = true;
                    }
                    if (!time_ok) last_period = api_data.front().period;
                    if (time_ok) {
                        accepted = true;
                        // The history comes before the game's own draw, so that draw is judged on it.
                        if (lottery_hub->history_missing(game_code)) co_await _retry_missing_history(game_code);
                        saved = co_await _save_verified_data(game_code, std::move(api_data));
                    }
                }
            }
        } catch (const std::exception& e) {
            kLog.error("轮询出错: " + game_code + ", 尝试: " + QString::number(attempt) + ", 错误: " + e.what(), true);
        }
        if (accepted) {
            // Only a stored draw counts as a successful poll.
            if (saved)
                kLog.info("✅ 轮询成功: " + game_code + ", 期号: " + shown(current_period) +
                          ", 尝试次数: " + QString::number(attempt));
            else
                kLog.error("❌ 轮询保存失败: " + game_code + ", 期号: " + shown(current_period) +
                           ", 尝试次数: " + QString::number(attempt));
            co_return;
        }
        co_await async_core::sleep_seconds(polling_interval);
    }
    const double elapsed = static_cast<double>(start_time.msecsTo(scheduler.now())) / 1000.0;
    kLog.warning("⚠️ 轮询超时: " + game_code + ", 尝试次数: " + QString::number(attempt) +
                 ", 耗时: " + QString::number(elapsed, 'f', 1) + "秒, 最后期号: " + shown(last_period));
}

async_core::Task<bool> LotteryScheduler::_corrects_early_draw(QString game_code, LotteryData draw) {
    if (!lottery_hub->waits_as_early(game_code, draw.period)) co_return false;
    try {
        const std::optional<LotteryData> stored = co_await lottery_hub->get_by_period(game_code, draw.period);
        co_return stored && stored->numbers != draw.numbers;
    } catch (const std::exception& e) {
        kLog.warning("读取已存开奖失败: " + game_code + ", 错误: " + e.what());
    }
    co_return false;
}

async_core::Task<> LotteryScheduler::_retry_missing_history(QString game_code) {
    const bool stored = co_await _initial_sync(game_code, false);
    if (stored) _initialized_games.insert(game_code);
}

bool LotteryScheduler::_is_new_period(const std::optional<QString>& current_period,
                                      const std::optional<QString>& base_period) {
    if (!current_period || current_period->isEmpty()) return false;
    if (!base_period || base_period->isEmpty()) return true;
    return is_period_newer(*current_period, *base_period);
}

async_core::Task<bool> LotteryScheduler::_save_verified_data(QString game_code, QList<LotteryData> api_data) {
    try {
        const int saved_count = co_await lottery_hub->save_polled(game_code, std::move(api_data));
        kLog.info("已保存并发布信号: " + game_code + ", 条数: " + QString::number(saved_count));
        co_return true;
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        kLog.error("保存或发布事件失败: " + game_code + ", 错误: " + message, true);
        Q_EMIT signalBus().sync_failed(game_code, message);
    }
    co_return false;
}
