// The notification service's state, settings, alert road, construction and
// shut-down. The history's write-behind, reads, upkeep and import live in
// notification_history.cpp.

#include "src/application/notification/notification_service.h"

#include "src/application/notification/alert_message.h"

#include "src/core/signals/alert_payload_repr.h"

#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/utils/py_compat.h"

#include <QObject>
#include <QTimer>

#include "src/infrastructure/async_core/jobs.h"

#include <algorithm>
#include <stdexcept>

namespace {

const Logger kLog = get_logger("src.application.notification.notification_service");

// There is no "enabled_games" entry here, so game_enabled_ lets every game through until
// update_settings brings one.
ConfigValue default_notification_settings() {
    ConfigValue settings = ConfigValue::map();
    settings.set("popup_enabled", false);
    settings.set("sound_enabled", false);
    settings.set("notify_enabled", false);
    settings.set("message_template", NotificationService::DEFAULT_MESSAGE_TEMPLATE);
    return settings;
}

QString alert_title(const OmissionAlertPayload& payload) { return QStringLiteral("遗漏提醒 - ") + payload.game_code; }

}  // namespace

NotificationService::NotificationService() : NotificationService(Options{}) {}

// Members are initialised in the order the class declares them, so _history_storage_path is ready
// when _history_db derives its path from it; keep that order in the class. A retention of zero or
// less becomes 86400 seconds.
NotificationService::NotificationService(Options options)
    : settings_manager(std::move(options.settings_manager)),
      _history_storage_path(options.history_storage_path.isEmpty() ? QString::fromUtf8(DEFAULT_HISTORY_PATH)
                                                                   : options.history_storage_path),
      _history_db(_derive_history_db_path(_history_storage_path), options.timings.busy_timeout_ms),
      _history_retention(options.history_retention.count() > 0 ? options.history_retention
                                                               : std::chrono::seconds(24 * 3600)),
      _connect_signal(options.connect_signal),
      timings_(options.timings),
      before_batch_write_(std::move(options.before_batch_write)),
      spare_folder_(std::move(options.spare_folder)),
      _default_settings(default_notification_settings()),
      context_(std::make_unique<QObject>()),
      balloons_([](const QString& title, const QString& message) {
          Q_EMIT signalBus().show_system_notification(title, message);
          kLog.debug("系统通知已发射: " + title);
      }) {
    // Both timers are children of context_, which is also the receiver of their connections.
    // Destroying it deletes the timers and ends the connections, so no callback can reach a
    // service that is gone.
    _history_flush_timer = new QTimer(context_.get());
    _history_flush_timer->setSingleShot(true);
    QObject::connect(_history_flush_timer, &QTimer::timeout, context_.get(), [this] { _start_history_flush_thread(); });
    held_deadline_ = new QTimer(context_.get());
    held_deadline_->setSingleShot(true);
    // The deadline bounds how long a slow write can hold back an alert: the user sees it even
    // though its entry is not stored yet.
    QObject::connect(held_deadline_, &QTimer::timeout, context_.get(), [this] {
        kLog.warning("通知历史未能在 " + std::to_string(timings_.flush_wait.count()) + " 毫秒内写入，先发出 " +
                     std::to_string(held_alerts_.size()) + " 条提醒");
        release_held_alerts_(true);
    });

    // The order matters: the table must exist before the rows are loaded, and the bus is connected
    // last, so the first alert it delivers meets a ready history. A throw from here leaves the
    // service unconstructed.
    _history_db.ensure_schema();
    writer_ = std::make_unique<async_core::SerialExecutor>("notification_history_flush");
    _load_notification_history();
    writer_->submit([this] { take_in_unwritten_history_(); });

    if (_connect_signal) {
        alert_connection_ = QObject::connect(&signalBus(), &SignalBus::omission_alert, context_.get(),
                                             [this](const OmissionAlertPayload& p) { _on_omission_alert_signal(p); });
    }
    kLog.info("通知服务初始化");
}

NotificationService::~NotificationService() {
    // Listening ends first so that no bus alert adds an entry while the queue is being drained.
    // Without a connection the handle is empty and this does nothing.
    QObject::disconnect(alert_connection_);
    _history_flush_timer->stop();
    // Nothing recorded is left behind: the writer stores what is still pending
    // before it stops.
    bool pending = false;
    {
        // The lock covers only the look at the queue. Holding it while the writer is stopped below
        // could block a job that needs the same lock.
        std::lock_guard lock(_history_lock);
        pending = !_pending_history.empty();
    }
    if (pending) writer_->submit([this] { _flush_notification_history(true); });
    writer_.reset();
    // Runs after the writer is gone, so no job can still be moving entries, and what is left in
    // the queue is what the database did not take.
    keep_unwritten_history_();
}

// ------------------------------------------------------------ settings

ConfigValue NotificationService::_get_notification_settings() const {
    // Neither a missing store nor one that throws stops an alert: both cases use the settings held
    // in memory.
    if (!settings_manager) return _default_settings;
    try {
        return settings_manager->get("notification", _default_settings);
    } catch (const std::exception& e) {
        kLog.error(std::string("获取通知设置失败: ") + e.what());
        return _default_settings;
    }
}

ConfigValue NotificationService::get_settings() const { return _get_notification_settings(); }

void NotificationService::update_settings(const ConfigValue& settings) {
    if (!settings.is_map()) throw std::invalid_argument("通知设置必须是映射");
    std::string keys;
    for (const auto& [key, value] : settings.as_map()) {
        const std::string name = key.is_string() ? key.as_string() : py_str(key);
        // Keys are merged one at a time, so those the caller leaves out keep their values. This
        // happens before the store is tried, so a failed save still leaves the new settings in
        // force wherever the memory copy is used.
        _default_settings.set(name, value);
        keys += (keys.empty() ? "'" : ", '") + name + "'";
    }
    if (settings_manager) {
        try {
            settings_manager->set("notification", settings);
        } catch (const std::exception& e) {
            kLog.error(std::string("持久化通知设置失败: ") + e.what());
        }
    }
    kLog.info("通知设置已更新: [" + keys + "]");
}

void NotificationService::set_enabled(bool enabled) {
    _enabled = enabled;
    kLog.info(std::string("通知服务") + (enabled ? "启用" : "禁用"));
}

// The monitoring page's per-game switches: no entries, or every entry on,
// means every game; otherwise only the games switched on.
bool NotificationService::game_enabled_(const ConfigValue& settings, const QString& game_code) const {
    const ConfigValue* games = settings.find("enabled_games");
    if (!games || !games->is_map() || games->size() == 0) return true;
    // With A on and B off, A passes while B and an unlisted C do not. With A and B both on, C
    // passes too, and with every entry off nothing does.
    bool all_on = true;
    bool this_on = false;
    const std::string code = game_code.toStdString();
    for (const auto& [key, on] : games->as_map()) {
        const bool enabled = py_truthy(on);
        all_on = all_on && enabled;
        if (enabled && key.is_string() && key.as_string() == code) this_on = true;
    }
    return all_on || this_on;
}

// ------------------------------------------------------------ alert road

void NotificationService::_on_omission_alert_signal(const OmissionAlertPayload& payload) {
    try {
        _on_omission_alert(payload);
    } catch (const std::exception& e) {
        kLog.error("处理遗漏提醒信号失败: " + py_repr(payload, PyQuote::Single) + ", 错误: " + e.what(), true);
    }
}

void NotificationService::_on_omission_alert(const OmissionAlertPayload& payload) {
    try {
        // One reading of the settings serves the whole road.
        const ConfigValue settings = _get_notification_settings();
        if (!game_enabled_(settings, payload.game_code)) {
            kLog.debug("彩种提醒已关闭，跳过通知: " + payload.game_code);
            return;
        }
        // The message is built before anything is recorded, so a template that is not text ends
        // the alert here: it is logged, but neither stored nor announced.
        const QString message = _format_message(payload, settings);
        // An enabled service asks for an early write because the announcement waits for it; a
        // muted alert can wait for the normal delay.
        const std::uint64_t seq = _save_notification_history(payload, message, _enabled);
        if (!_enabled) return;
        const ConfigValue* notify = settings.find("notify_enabled");
        const bool balloon = notify && py_truthy(*notify);
        bool writing = false;
        {
            std::lock_guard lock(_history_lock);
            // An entry that was not recorded, or one that arrives after shut-down, has no coming
            // write to release it, so such an alert is announced at once instead of being held.
            writing = seq != 0 && !_history_shutdown;
        }
        if (!writing) {
            announce_(payload, message, balloon);
            return;
        }
        // Shown once the history holds it.
        held_alerts_.push_back(HeldAlert{seq, payload, message, balloon});
        // A running deadline is not restarted, otherwise a steady stream of alerts could postpone
        // the first one without end. With the default timings the oldest held alert waits at most
        // about 5 seconds.
        if (!held_deadline_->isActive()) held_deadline_->start(timings_.flush_wait);
    } catch (const std::exception& e) {
        kLog.error(std::string("处理遗漏提醒事件失败: ") + e.what(), true);
    }
}

// The sound, popup and balloon steps each catch their own standard exceptions, so one failing
// channel does not silence the next. The balloon choice was made when the alert arrived and is not
// read again here.
void NotificationService::announce_(const OmissionAlertPayload& payload, const QString& message, bool balloon) {
    _play_sound();
    _show_popup(payload, message);
    if (balloon) _send_system_notification(payload, message);
    kLog.info("通知已发送: " + message);
}

void NotificationService::release_held_alerts_(bool all) {
    if (held_alerts_.empty()) return;
    if (!all) {
        // Together, so that a draw's alerts share their balloon.
        const std::uint64_t first = held_alerts_.front().seq;
        const std::uint64_t last = held_alerts_.back().seq;
        // Held alerts are in recording order, so the first and last numbers span them all. The
        // range also covers entries recorded between them without being held: with 4 and 6 held, a
        // pending 5 delays both.
        const auto held = [&](const Entry& e) { return e.seq >= first && e.seq <= last; };
        std::lock_guard lock(_history_lock);
        // Both queues are searched because a batch being written has left the pending queue but is
        // not stored yet.
        if (std::any_of(_pending_history.begin(), _pending_history.end(), held) ||
            std::any_of(in_flight_history_.begin(), in_flight_history_.end(), held))
            return;
    }
    // The deadline stops before the announcements, not after them: an alert arriving from a slot
    // during the loop may start it again, and a later stop would cancel that one's limit.
    held_deadline_->stop();
    // The list is emptied before the first announcement, so an alert that arrives during a signal
    // joins a new list instead of changing the one being walked.
    for (const HeldAlert& alert : std::exchange(held_alerts_, {})) {
        try {
            announce_(alert.payload, alert.message, alert.balloon);
        } catch (const std::exception& e) {
            kLog.error(std::string("处理遗漏提醒事件失败: ") + e.what(), true);
        }
    }
}

QString NotificationService::_format_message(const OmissionAlertPayload& payload) const {
    // Reads the settings afresh for direct callers; the alert road passes the reading it already
    // has, so its filter, template and balloon switch agree.
    return _format_message(payload, _get_notification_settings());
}

QString NotificationService::_format_message(const OmissionAlertPayload& payload, const ConfigValue& settings) const {
    const ConfigValue* configured = settings.find("message_template");
    // Settings from a store may lack the template, and then the one in memory is used. A template
    // that is present with another type is an error, not a reason to fall back.
    const ConfigValue* chosen = configured ? configured : _default_settings.find("message_template");
    if (!chosen || !chosen->is_string()) throw std::invalid_argument("消息模板不是文本");
    // The service's messages name the game by its code.
    return format_alert_message(QString::fromStdString(chosen->as_string()), payload, payload.game_code);
}

void NotificationService::_play_sound() {
    try {
        Q_EMIT signalBus().play_notification_sound();
        kLog.debug("提醒声音已播放");
    } catch (const std::exception& e) {
        kLog.error(std::string("播放提醒声音失败: ") + e.what(), true);
    }
}

void NotificationService::_show_popup(const OmissionAlertPayload& payload, const QString& message) {
    try {
        const QString title = alert_title(payload);
        Q_EMIT signalBus().show_omission_popup(title, message, payload);
        kLog.debug("弹窗提醒信号已发射: " + title);
    } catch (const std::exception& e) {
        kLog.error(std::string("触发弹窗提醒失败: ") + e.what(), true);
    }
}

void NotificationService::_send_system_notification(const OmissionAlertPayload& payload, const QString& message) {
    try {
        // Gathered with the other alerts of the draw into one balloon.
        balloons_.add(payload, message);
    } catch (const std::exception& e) {
        kLog.error(std::string("发送系统通知失败: ") + e.what(), true);
    }
}

// ------------------------------------------------------------ shut-down

async_core::Task<> NotificationService::shutdown() {
    // Everything recorded so far must reach the database: items recorded while
    // a batch was written, or a batch that failed, get further rounds.
    bool caught_up = co_await flush_notification_history_async();
    // At most three further rounds follow the first flush. The loop ends early once nothing is
    // pending or when the writer does not catch up in time, so a stuck database cannot keep
    // shut-down going indefinitely.
    for (int round = 0; round < 3 && caught_up && pending_count() > 0; ++round)
        caught_up = co_await flush_notification_history_async();
    {
        std::lock_guard lock(_history_lock);
        // Set only after the rounds, while the bus is still connected, so alerts arriving during
        // the awaits are still recorded and count in the loop. From here on, a direct call to the
        // alert road announces immediately.
        _history_shutdown = true;
    }
    if (_connect_signal) {
        QObject::disconnect(alert_connection_);
    }
    if (const std::size_t left = pending_count(); left > 0) {
        kLog.warning("通知历史仍有 " + std::to_string(left) + " 条未写入");
        // This takes the entries out of the pending queue, so the destructor does not find them
        // again and try a second write.
        keep_unwritten_history_();
    }
    // Stored or kept in the side file by now.
    release_held_alerts_(true);
}
