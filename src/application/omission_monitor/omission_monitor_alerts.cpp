// The alert rule with its de-duplication, the alert's signal and records, and
// the pattern snapshots announced by the pattern data hub.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/omission_monitor/omission_monitor_internal.h"
#include "src/application/omission_monitor/omission_monitor_service.h"
#include "src/core/signals/alert_payload_repr.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/clock.h"
#include "src/core/utils/iso_time.h"
#include "src/core/utils/side_file.h"
#include "src/infrastructure/database/repositories/stats_repository.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cmath>

using omission_monitor_detail::log;
using omission_monitor_detail::num;
using omission_monitor_detail::num_or_none;

namespace {

// "YYYY-MM-DD HH:MM:SS" in digits.
bool looks_like_draw_time(const QString& text) {
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != static_cast<qsizetype>(kShape.size())) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (kShape[static_cast<size_t>(i)] == 'd' ? !(c >= u'0' && c <= u'9')
                                                  : c != QChar(kShape[static_cast<size_t>(i)]))
            return false;
    }
    return true;
}

double seconds_between(const QDateTime& earlier, const QDateTime& later) {
    return static_cast<double>(earlier.msecsTo(later)) / 1000.0;
}

}  // namespace

// ------------------------------------------------------------------ the alert rule

void OmissionMonitorService::_send_alert(const QString& game_code, const OmissionCondition& c,
                                         const std::optional<QDateTime>& sent_at, const QString& open_time,
                                         bool earlier_run, std::vector<OmissionAlertPayload>* held) {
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

        OmissionAlertPayload payload = alert_payload_(game_code, c, now, open_time);
        if (!held) _emit_omission_alert(payload);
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
        // it alerted when its time is unknown). Fixed now, so a write tried
        // again finds the record it may have stored.
        // The draw's stored time, its shape checked: reading it as a date costs
        // more than the rest of the alert.
        record.snapshot.open_time =
            looks_like_draw_time(payload.open_time) ? payload.open_time : beijing_time::text(now);
        // Judged again after the run that judged it first ended before its write: its rows may be there.
        record.retried = earlier_run;
        if (record.max_hit || record.history) queue_alert_record_(std::move(record));
        if (held) held->push_back(std::move(payload));
    } catch (const std::exception& e) {
        log().error("发送遗漏提醒失败: " + std::string(e.what()), true);
    }
}

void OmissionMonitorService::queue_alert_record_(AlertRecord record) {
    alert_records_.push_back(std::move(record));
    start_alert_records_writer_();
}

void OmissionMonitorService::start_alert_records_writer_() {
    if (alert_records_running_ || alert_records_.empty()) return;
    if (alert_records_retry_) alert_records_retry_->stop();
    // One task writes the records of a burst of alerts, in the order sent.
    // Shutting down, none starts: the records stay for the side file.
    std::shared_ptr<OmissionMonitorService> self = shared_from_this();
    auto write = [self]() { return self->write_alert_records_(); };
    if (_create_background_task(std::move(write), QStringLiteral("omission_alert_records")))
        alert_records_running_ = true;
}

async_core::Task<> OmissionMonitorService::alert_records_written_() {
    while ((alert_records_running_ || !alert_records_.empty()) && !alert_records_refused_) {
        if (!alert_records_running_) {
            start_alert_records_writer_();
            // Shutting down: the records stay for the side file.
            if (!alert_records_running_) co_return;
        }
        const std::shared_ptr<async_core::AsyncEvent> idle = alert_records_idle_;
        co_await idle->wait();
    }
}

async_core::Task<> OmissionMonitorService::write_alert_records_() {
    struct Done {
        bool& running;
        std::shared_ptr<async_core::AsyncEvent>& idle;
        ~Done() {
            running = false;
            // Whoever waits for the records learns the writer has stopped (written, refused or cancelled).
            std::exchange(idle, std::make_shared<async_core::AsyncEvent>())->set();
        }
    } done{alert_records_running_, alert_records_idle_};
    bool hits = false;
    bool refused = false;
    std::vector<AlertRecord> records;
    size_t next = 0;
    // What is not written goes back ahead of the records queued meanwhile,
    // whatever ends this task (a cancel at shut-down included).
    const auto put_back = [&] {
        if (next < records.size())
            alert_records_.insert(alert_records_.begin(), std::make_move_iterator(records.begin() + next),
                                  std::make_move_iterator(records.end()));
        records.clear();
        next = 0;
    };
    try {
        while (!refused) {
            if (next == records.size()) {
                if (alert_records_.empty()) break;
                records = std::exchange(alert_records_, {});
                next = 0;
            }
            AlertRecord& r = records[next];
            // From here on a write may have reached the store before its
            // outcome was known (a cancel): a later one only fills what is missing.
            const bool unless_stored = std::exchange(r.retried, true);
            if (r.max_hit) {
                if (!co_await _record_max_omission_hit(r.game_code, r.snapshot, r.threshold, unless_stored)) {
                    refused = true;
                    continue;
                }
                r.max_hit = false;
                hits = true;
            }
            if (r.history) {
                if (co_await _save_alert_history(r.snapshot, unless_stored)) {
                    r.history = false;
                } else if (!alert_condition_exists_(r.snapshot)) {
                    // Its condition was deleted meanwhile, and its alert rows with it.
                    log().warning("遗漏提醒的条件已删除，不再保存提醒历史: " + r.snapshot.game_code + " " +
                                  r.snapshot.position + " " + r.snapshot.pattern_type + "=" + r.snapshot.pattern_value);
                    r.history = false;
                } else {
                    refused = true;
                    continue;
                }
            }
            ++next;
        }
    } catch (...) {
        put_back();
        throw;
    }
    put_back();
    alert_records_refused_ = refused;
    if (refused) {
        // Tried again later: a store that refuses now (a full disk) may take them then.
        if (!alert_records_retry_) {
            alert_records_retry_ = std::make_unique<QTimer>();
            alert_records_retry_->setSingleShot(true);
            QObject::connect(alert_records_retry_.get(), &QTimer::timeout, [this] { start_alert_records_writer_(); });
        }
        if (!_shutting_down) alert_records_retry_->start(alert_records_retry_ms_);
    } else if (alert_records_.empty() && !taken_in_files_.isEmpty()) {
        // The records kept at the last exit are all in the store now.
        for (const QString& file : std::exchange(taken_in_files_, {}))
            if (!side_file::discard(file)) log().warning("无法删除已补写的遗漏提醒记录文件: " + file);
    }
    // The day's hit count the pages show is read from these records.
    if (hits) Q_EMIT signalBus().omission_hits_recorded();
}

async_core::Task<QSet<std::pair<qint64, QString>>> OmissionMonitorService::alerts_kept_(QString game_code,
                                                                                        QStringList periods) {
    QSet<std::pair<qint64, QString>> kept;
    if (periods.isEmpty()) co_return kept;
    // The records taken in from the last stop's side file first reach the store.
    co_await alert_records_written_();
    for (const AlertRecord& r : alert_records_)
        if (r.game_code == game_code && r.snapshot.condition_id && periods.contains(alert_period(r.snapshot)))
            kept.insert({*r.snapshot.condition_id, alert_period(r.snapshot)});
    if (!condition_repository) co_return kept;
    try {
        const std::vector<std::pair<qint64, QString>> stored =
            co_await condition_repository->alerts_of_periods(game_code, periods);
        for (const auto& alert : stored) kept.insert(alert);
    } catch (const std::exception& e) {
        log().warning("读取已保存的遗漏提醒失败: " + game_code + ", 错误: " + e.what());
    }
    co_return kept;
}

bool OmissionMonitorService::alert_condition_exists_(const AlertSnapshot& condition) const {
    if (!condition.condition_id) return false;
    for (const auto& [key, c] : _conditions)
        if (c->id == condition.condition_id) return true;
    return false;
}

QString OmissionMonitorService::store_path_() const {
    const std::shared_ptr<AsyncDB> db = condition_repository ? condition_repository->db
                                        : stats_repository   ? stats_repository->db
                                                             : nullptr;
    return db ? QString::fromStdString(db->db_path().string()) : QString();
}

void OmissionMonitorService::keep_unwritten_alert_records_() {
    if (alert_records_retry_) alert_records_retry_->stop();
    if (alert_records_.empty()) return;
    const QString db_path = store_path_();
    const std::vector<AlertRecord> kept = std::exchange(alert_records_, {});
    const QString count = num(static_cast<qint64>(kept.size()));
    QString error = QStringLiteral("没有数据库路径");
    const QString file =
        db_path.isEmpty() ? QString()
                          : keep_unwritten_alert_records(kept, db_path,
                                                         unwritten_alert_record_files(db_path, unwritten_spare_folder_),
                                                         error, taken_in_files_);
    if (file.isEmpty()) {
        tell_unkept_alert_records_(kept, error);
        return;
    }
    // The records of the last run's files are in this one now.
    for (const QString& taken : std::exchange(taken_in_files_, {}))
        if (taken != file) side_file::discard(taken);
    log().warning("遗漏提醒记录有 " + count + " 条未能写入 " + QFileInfo(db_path).absoluteFilePath() + "，已暂存到 " +
                  file + "，下次启动时补写");
}

void OmissionMonitorService::tell_unkept_alert_records_(const std::vector<AlertRecord>& unkept, const QString& error) {
    // A draw whose judgement the store never took is judged again at the next
    // start: its alerts are sent again then and their records written, so
    // they are not lost. Those of a draw recorded as judged are.
    const JudgingWrite road = lottery_hub ? lottery_hub->pending_judging_write() : JudgingWrite{};
    qint64 again = 0;
    for (const AlertRecord& r : unkept)
        if (std::find(road.judged.begin(), road.judged.end(), std::pair{r.game_code, alert_period(r.snapshot)}) !=
            road.judged.end())
            ++again;
    const qint64 lost = static_cast<qint64>(unkept.size()) - again;
    if (again > 0) {
        log().error("遗漏提醒记录有 " + num(again) +
                    " 条未能写入，也无法暂存；其开奖尚未记为已判断，下次启动时重新判断，" +
                    "这些提醒会再次发出: " + error);
        report_storage_fault(
            {QStringLiteral("omission_alert_records_sent_again"), QStringLiteral("遗漏提醒将再次发出"),
             QStringLiteral("有 %1 条遗漏提醒记录未能写入数据库，也无法暂存。下次启动时会重新判断这些开奖，"
                            "其提醒会再次发出并写入: %2")
                 .arg(num(again), error),
             StorageFault::Kind::Error});
    }
    if (lost > 0) {
        log().error("遗漏提醒记录有 " + num(lost) + " 条未能写入，也无法暂存，已丢失: " + error);
        report_storage_fault(
            {QStringLiteral("omission_alert_records_lost"), QStringLiteral("遗漏提醒记录未能保存"),
             // What became of them first: the text may be cut at the bar's last line.
             QStringLiteral("有 %1 条遗漏提醒记录未能写入数据库，也无法暂存，已丢失: %2").arg(num(lost), error),
             StorageFault::Kind::Error});
    }
}

void OmissionMonitorService::reserve_alert_record_room_() {
    const QString db_path = store_path_();
    if (db_path.isEmpty()) return;
    QString error;
    if (side_file::reserve(side_file::reservations_for(unwritten_alert_record_files(db_path, unwritten_spare_folder_)),
                           side_file::kReservedBytes, error)
            .isEmpty())
        log().warning("无法为遗漏提醒记录预留暂存空间，磁盘写满时停止程序将无法暂存未写入的记录: " + error);
}

void OmissionMonitorService::take_in_unwritten_alert_records_() {
    const QString db_path = store_path_();
    if (db_path.isEmpty()) return;
    std::vector<AlertRecord> taken;
    // A condition deleted since took its alert rows with it.
    QSet<qint64> condition_ids;
    for (const auto& [key, c] : _conditions)
        if (c->id) condition_ids.insert(*c->id);
    const QStringList files = unwritten_alert_record_files(db_path, unwritten_spare_folder_);
    for (const QString& file : files + side_file::reservations_for(files)) {
        if (!QFileInfo(file).isFile()) continue;
        QString error;
        std::optional<KeptAlertRecords> kept = read_unwritten_alert_records(file, error);
        // Room kept for a stop, with nothing in it.
        if (kept && side_file::is_reservation(file) && kept->records.empty() && kept->damage.isEmpty()) continue;
        if (!kept) {
            log().error("读取未写入的遗漏提醒记录失败: " + file + ", 错误: " + error);
            // It may be whole: it stays where it is (a stop keeps its records
            // elsewhere) and is read again at the next start.
            report_storage_fault(
                {QStringLiteral("omission_alert_records_unreadable:") + file,
                 QStringLiteral("遗漏提醒记录暂存文件无法读取"),
                 QStringLiteral("无法读取上次退出时暂存的遗漏提醒记录（%1），其中的记录暂未补写。文件保留原处，"
                                "下次启动时再读取: %2")
                     .arg(error, file),
                 StorageFault::Kind::Warning});
            continue;
        }
        QString taken_from = file;
        const bool damaged = !kept->damage.isEmpty();
        if (damaged) {
            // Set aside, never overwritten: what can be read of it is written now.
            QString aside_error;
            const QString aside = side_file::set_aside_damaged(file, aside_error);
            const qint64 readable = static_cast<qint64>(kept->records.size());
            log().warning("未写入的遗漏提醒记录文件已损坏 (" + kept->damage + "): " + file + ", 可读取的 " +
                          num(readable) + " 条将补写, " +
                          (aside.isEmpty() ? "文件无法改名: " + aside_error : "原文件已改名为 " + aside));
            if (!aside.isEmpty()) taken_from = aside;
            const QString outcome = readable > 0 ? QStringLiteral("其中可读的 %1 条遗漏提醒记录将补写。").arg(readable)
                                                 : QStringLiteral("其中没有可读的遗漏提醒记录。");
            const QString where =
                aside.isEmpty() ? QStringLiteral("原文件无法改名（%1），程序不会覆盖它: %2").arg(aside_error, file)
                                : QStringLiteral("原文件已改名保留: %1").arg(aside);
            report_storage_fault({QStringLiteral("omission_alert_records_damaged:") + file,
                                  QStringLiteral("遗漏提醒记录暂存文件已损坏"),
                                  QStringLiteral("暂存文件无法完整读取（%1），").arg(kept->damage) + outcome + where,
                                  StorageFault::Kind::Warning});
        }
        log().info("补写上次退出时未写入的遗漏提醒记录: " + num(static_cast<qint64>(kept->records.size())) +
                   "条, 来自 " + taken_from);
        for (AlertRecord& r : kept->records) {
            const std::optional<qint64>& id = r.snapshot.condition_id;
            if (r.history && !(id && condition_ids.contains(*id))) r.history = false;
            if (r.history || r.max_hit) taken.push_back(std::move(r));
        }
        // A damaged file stays for whoever wants to look at it, set aside or,
        // when it could not be renamed, where it is.
        if (!damaged) taken_in_files_ << file;
    }
    if (taken.empty()) {
        for (const QString& file : std::exchange(taken_in_files_, {})) side_file::discard(file);
        return;
    }
    // Ahead of anything alerted since: they are older.
    alert_records_.insert(alert_records_.begin(), std::make_move_iterator(taken.begin()),
                          std::make_move_iterator(taken.end()));
    start_alert_records_writer_();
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

AlertSnapshot OmissionMonitorService::alert_snapshot_(const OmissionCondition& c) {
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

async_core::Task<bool> OmissionMonitorService::_record_max_omission_hit(QString game_code, AlertSnapshot c,
                                                                        int threshold, bool unless_stored) {
    if (!stats_repository) co_return true;
    try {
        const QString period = !c.latest_period.isEmpty() ? c.latest_period : c.last_hit_period;
        co_return co_await stats_repository->record_omission_hit(game_code, c.position, c.pattern_type, c.pattern_value,
                                                                 threshold, c.current_omission, period, c.open_time,
                                                                 unless_stored);
    } catch (const std::exception& e) {
        log().error("记录最大遗漏命中失败: " + std::string(e.what()), true);
    }
    co_return false;
}

async_core::Task<bool> OmissionMonitorService::_save_alert_history(AlertSnapshot c, bool unless_stored) {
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
        row.period = alert_period(c);
        if (unless_stored)
            co_return (co_await condition_repository->add_alert_unless_stored(std::move(row))).has_value();
        co_return (co_await condition_repository->add_alert(std::move(row))).has_value();
    } catch (const std::exception& e) {
        log().error("保存遗漏提醒历史失败: " + std::string(e.what()), true);
    }
    co_return false;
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
