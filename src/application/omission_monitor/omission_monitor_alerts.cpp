// The alert rule with its de-duplication, the alert's signal and records, and
// the pattern snapshots announced by the pattern data hub.

#include "src/application/omission_monitor/omission_monitor_internal.h"
#include "src/application/omission_monitor/omission_monitor_service.h"
#include "src/core/signals/alert_payload_repr.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "src/core/utils/iso_time.h"
#include "src/infrastructure/database/repositories/stats_repository.h"

#include <cmath>

using omission_monitor_detail::log;
using omission_monitor_detail::num;
using omission_monitor_detail::num_or_none;

namespace {

double seconds_between(const QDateTime& earlier, const QDateTime& later) {
    return static_cast<double>(earlier.msecsTo(later)) / 1000.0;
}

}  // namespace

// ------------------------------------------------------------------ the alert rule

void OmissionMonitorService::_send_alert(const QString& game_code, const OmissionCondition& c,
                                         const std::optional<QDateTime>& sent_at, const QString& open_time) {
    try {
        const int threshold = c.get_effective_threshold();
        const QString key = c.get_unique_key();
        // The draw is known by its period as well as its numbers: two draws
        // with the same numbers are two draws.
        const DrawIdentity draw{c.figures.last_processed_period, c.figures.last_draw_number};
        const bool knows_draw = !draw.period.isEmpty() || !draw.numbers.isEmpty();
        const QDateTime now = sent_at ? *sent_at : app_clock::now();
        if (knows_draw) {
            if (const DrawIdentity* last = _alert_last_draw.find(key); last && *last == draw) {
                if (Logger::enabled(LogLevel::DEBUG))
                    log().debug("同期已通知，跳过: " + key + ", 开奖号码=" + draw.numbers);
                return;
            }
        } else if (const QDateTime* last = _alert_cooldown.find(key)) {
            const double elapsed = seconds_between(*last, now);
            if (elapsed < _cooldown_seconds) {
                if (Logger::enabled(LogLevel::DEBUG))
                    log().debug("通知在冷却期内，跳过: " + key + ", 距上次通知" +
                                num(static_cast<qint64>(std::nearbyint(elapsed))) + "秒，冷却期" +
                                num(_cooldown_seconds) + "秒");
                return;
            }
        }

        const OmissionAlertPayload payload = alert_payload_(game_code, c, now, open_time);
        _emit_omission_alert(payload);
        if (knows_draw) _alert_last_draw.insert_or_assign(key, draw);
        _alert_cooldown.insert_or_assign(key, now);
        if (Logger::enabled(LogLevel::INFO))
            log().info("发送遗漏提醒: " + game_code + " " + c.position + " " + c.pattern_type + "=" + c.pattern_value +
                       ", 遗漏" + num(c.figures.current_omission) + "期（阈值" + num_or_none(c.threshold) +
                       "），开奖号码=" + draw.numbers);

        // The records keep the condition as it is now, whatever it becomes
        // before they are written.
        AlertRecord record{game_code, alert_snapshot_(c), threshold, _should_record_max_omission_hit(c),
                           condition_repository && c.id && *c.id != 0};
        // A hit is its draw's: counted on the day the draw was drawn (the day
        // it alerted when its time is unknown).
        record.snapshot.open_time =
            beijing_time::parse(payload.open_time).isValid() ? payload.open_time : beijing_time::text(now);
        if (record.max_hit || record.history) queue_alert_record_(std::move(record));
    } catch (const std::exception& e) {
        log().error("发送遗漏提醒失败: " + std::string(e.what()), true);
    }
}

void OmissionMonitorService::queue_alert_record_(AlertRecord record) {
    alert_records_.push_back(std::move(record));
    if (alert_records_running_) return;
    // One task writes the records of a burst of alerts, in the order sent.
    std::shared_ptr<OmissionMonitorService> self = shared_from_this();
    auto write = [self]() { return self->write_alert_records_(); };
    if (_create_background_task(std::move(write), QStringLiteral("omission_alert_records")))
        alert_records_running_ = true;
    else
        alert_records_.clear();  // shutting down: dropped unwritten, as unstarted work is
}

async_core::Task<> OmissionMonitorService::write_alert_records_() {
    struct Done {
        bool& running;
        ~Done() { running = false; }
    } done{alert_records_running_};
    bool hits = false;
    while (!alert_records_.empty()) {
        std::vector<AlertRecord> records = std::exchange(alert_records_, {});
        for (AlertRecord& r : records) {
            if (r.max_hit) co_await _record_max_omission_hit(r.game_code, r.snapshot, r.threshold);
            if (r.history) co_await _save_alert_history(std::move(r.snapshot));
            hits = hits || r.max_hit;
        }
    }
    // The day's hit count the pages show is read from these records.
    if (hits) Q_EMIT signalBus().omission_hits_recorded();
}

OmissionAlertPayload OmissionMonitorService::alert_payload_(const QString& game_code, const OmissionCondition& c,
                                                            const QDateTime& at, const QString& open_time) {
    // Without the time from the pass, the time the condition was shown with, when it is of that draw.
    QString draw_time = open_time;
    if (draw_time.isEmpty() && c.latest_open_time && c.latest_period == c.figures.last_processed_period)
        draw_time = *c.latest_open_time;
    return OmissionAlertPayload{game_code,
                                c.position,
                                c.pattern_type,
                                c.pattern_value,
                                c.figures.current_omission,
                                c.get_effective_threshold(),
                                c.figures.max_omission,
                                c.figures.last_draw_number,
                                alert_time_text_for_(at),
                                c.figures.last_processed_period,
                                draw_time};
}

const QString& OmissionMonitorService::alert_time_text_for_(const QDateTime& at) {
    // The alerts of one draw share their time: its text is made once.
    if (at != alert_time_) {
        alert_time_ = at;
        alert_time_text_ = iso_local_text(at);
    }
    return alert_time_text_;
}

void OmissionMonitorService::_emit_omission_alert(const OmissionAlertPayload& payload) {
    try {
        Q_EMIT signalBus().omission_alert(payload);
        if (Logger::enabled(LogLevel::DEBUG)) log().debug("发送遗漏提醒信号: " + py_repr(payload, PyQuote::Plain));
    } catch (const std::exception& e) {
        log().error("发送遗漏提醒信号失败: " + py_repr(payload, PyQuote::Plain) + ", 错误: " + e.what(), true);
    }
}

bool OmissionMonitorService::_should_record_max_omission_hit(const OmissionCondition& c) {
    const int max_omission = c.figures.max_omission;
    const int threshold = c.get_effective_threshold();
    return max_omission > 0 && threshold == max_omission && c.figures.current_omission >= threshold;
}

OmissionMonitorService::AlertSnapshot OmissionMonitorService::alert_snapshot_(const OmissionCondition& c) {
    return {c.id,
            c.game_code,
            c.position,
            c.pattern_type,
            c.pattern_value,
            c.figures.current_omission,
            c.get_effective_threshold(),
            c.latest_period,
            c.figures.last_processed_period,
            c.figures.last_hit_period,
            QString()};
}

async_core::Task<> OmissionMonitorService::_record_max_omission_hit(QString game_code, AlertSnapshot c, int threshold) {
    if (!stats_repository) co_return;
    try {
        const QString period = !c.latest_period.isEmpty() ? c.latest_period : c.last_hit_period;
        co_await stats_repository->record_omission_hit(game_code, c.position, c.pattern_type, c.pattern_value,
                                                       threshold, c.current_omission, period, c.open_time);
    } catch (const std::exception& e) {
        log().error("记录最大遗漏命中失败: " + std::string(e.what()), true);
    }
}

async_core::Task<> OmissionMonitorService::_save_alert_history(AlertSnapshot c) {
    try {
        if (!condition_repository || !c.condition_id) throw std::runtime_error("没有可保存的条件");
        OmissionAlertRow row;
        row.condition_id = *c.condition_id;
        row.game_code = c.game_code;
        row.position = c.position;
        row.pattern_type = c.pattern_type;
        row.pattern_value = c.pattern_value;
        row.omission = c.current_omission;
        row.threshold = c.effective_threshold;
        row.period = !c.latest_period.isEmpty()           ? c.latest_period
                     : !c.last_processed_period.isEmpty() ? c.last_processed_period
                                                          : c.last_hit_period;
        co_await condition_repository->add_alert(std::move(row));
    } catch (const std::exception& e) {
        log().error("保存遗漏提醒历史失败: " + std::string(e.what()), true);
    }
}

void OmissionMonitorService::reset_cooldown(const QString& unique_key) {
    if (!unique_key.isEmpty()) {
        _alert_last_draw.erase(unique_key);
        _alert_cooldown.erase(unique_key);
        log().info("重置去重记录: " + unique_key);
        return;
    }
    _alert_last_draw.clear();
    _alert_cooldown.clear();
    log().info("重置所有去重记录");
}

void OmissionMonitorService::clear_expired_cooldowns() {
    try {
        const QDateTime now = app_clock::now();
        QStringList expired;
        for (const auto& [key, at] : _alert_cooldown)
            if (seconds_between(at, now) > 2.0 * _cooldown_seconds) expired << key;
        for (const QString& key : expired) {
            _alert_cooldown.erase(key);
            _alert_last_draw.erase(key);
        }
        if (!expired.isEmpty()) log().debug("清理过期去重记录: " + num(expired.size()) + "个");
    } catch (const std::exception& e) {
        log().error("清理去重记录失败: " + std::string(e.what()), true);
    }
}

// ------------------------------------------------------------------ pattern snapshots

void OmissionMonitorService::_on_pattern_updated_signal(const QString& game_code, const QString& position,
                                                        const PositionPatternStats& patterns, bool whole_history) {
    if (_shutting_down) return;
    try {
        _on_pattern_updated(game_code, position, patterns, whole_history);
    } catch (const std::exception& e) {
        log().error("处理形态更新信号失败: " + game_code + " " + position + ", 错误: " + e.what(), true);
    }
}

void OmissionMonitorService::_on_pattern_batch_completed(const QString& game_code) {
    if (_shutting_down) return;
    try {
        _schedule_flush();
    } catch (const std::exception& e) {
        log().error("批量计算完成处理失败: " + game_code + ", 错误: " + e.what(), true);
    }
}

void OmissionMonitorService::_on_pattern_updated(const QString& game_code, const QString& position,
                                                 const PositionPatternStats& patterns, bool whole_history) {
    try {
        // Statistics over a window of draws (the newest N, or from a start
        // time) say nothing of the figures over the whole history.
        if (!_conditions.empty() && whole_history) _check_conditions(game_code, position, patterns);
        if (!thresholds.empty()) _check_thresholds(game_code, position, patterns);
        if (_pending_updates.size() >= 50) _schedule_flush();
    } catch (const std::exception& e) {
        log().error("处理形态更新失败: " + std::string(e.what()), true);
    }
}

std::pair<QString, QString> OmissionMonitorService::_get_latest_draw_info_from_patterns(
    const PositionPatternStats& patterns) {
    QString latest_period, latest_numbers;
    for (const auto& [type, values] : patterns) {
        for (const auto& [value, stats] : values) {
            const QString period = !stats.latest_period.isEmpty() ? stats.latest_period : stats.last_period;
            const QString numbers =
                !stats.latest_draw_number.isEmpty() ? stats.latest_draw_number : stats.last_draw_number;
            if (!numbers.isEmpty() && period > latest_period) {
                latest_period = period;
                latest_numbers = numbers;
            }
        }
    }
    return {latest_period, latest_numbers};
}

void OmissionMonitorService::_check_conditions(const QString& game_code, const QString& position,
                                               const PositionPatternStats& patterns) {
    if (patterns.empty()) return;
    const auto [latest_period, latest_numbers] = _get_latest_draw_info_from_patterns(patterns);
    const bool raise = _max_omission_range_key == QStringLiteral("all");
    for (const ConditionPtr& c : get_all_conditions()) {
        if (!c->is_active || c->game_code != game_code || c->position != position) continue;
        const PatternTypeStats* values = patterns.find(c->pattern_type);
        if (!values) continue;
        if (const PatternValueStats* stats = values->find(c->pattern_value)) {
            c->figures.current_omission = stats->omission;
            if (raise)
                c->figures.max_omission = std::max({c->figures.max_omission, stats->max_omission, stats->omission});
            c->figures.avg_omission = stats->avg_omission;
            c->figures.appear_count = stats->appear_count;
            c->figures.last_hit_period = stats->last_period;
            // A whole-history snapshot carries the miss-run totals behind its
            // average: the condition goes on from them.
            c->figures.omission_total = stats->omission_total;
            c->figures.omission_count = stats->omission_count;
        } else {
            c->figures.current_omission = 0;
        }
        if (!latest_period.isEmpty()) {
            c->latest_period = latest_period;
            c->figures.last_processed_period = latest_period;
        }
        if (!latest_numbers.isEmpty()) c->figures.last_draw_number = latest_numbers;
        if (condition_repository && c->id && *c->id != 0)
            _pending_updates.push_back(_build_condition_statistics_update(*c));
        if (c->is_triggered()) _send_alert(game_code, *c);
    }
}

void OmissionMonitorService::_check_thresholds(const QString& game_code, const QString& position,
                                               const PositionPatternStats& patterns) {
    const int* configured = thresholds.find(position);
    const int threshold = configured ? *configured : 10;
    // One moment for the alerts of one check.
    const QDateTime now = app_clock::now();
    for (const auto& [type, values] : patterns)
        for (const auto& [value, stats] : values)
            if (stats.omission >= threshold)
                _emit_omission_alert(OmissionAlertPayload{game_code, position, type, value, stats.omission, threshold,
                                                          0, QString(), alert_time_text_for_(now)});
}
