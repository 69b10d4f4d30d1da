/*
 * Takes alert messages from the signal bus or a direct show_popup() call and passes them to the
 * window that the provider returns. While the application has a modal window open, messages wait
 * in a first-in, first-out queue and a single-shot timer looks again until the modal is gone. A
 * new message that finds others waiting joins the end of the queue, which is then emptied at once,
 * so arrival order is kept. Failures of the window or the settings store are logged here and do
 * not reach the caller.
 */
#include "src/application/notification/popup_notification_service.h"

#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/settings/user_settings.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <stdexcept>

namespace {

const Logger kLog = get_logger("src.application.notification.popup_notification_service");

// A hand-edited settings file may hold any JSON here: read it as Python's bool() would.
bool json_truthy(const UserSettings::Json& v) {
    // The type decides, not the wording: 0, "", [], {} and null are false, while the text "false"
    // is true because it is not empty.
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get<std::string>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return false;
}

}  // namespace

PopupNotificationService::PopupNotificationService(QObject* parent, OmissionPopupWindowProvider window_provider)
    : QObject(parent), _window_provider(std::move(window_provider)) {
    // Loaded before the connection below, so the first signal already meets the stored switch.
    _load_settings();
    connect(&signalBus(), &SignalBus::show_omission_popup, this, &PopupNotificationService::_on_popup_requested);
    kLog.info(std::string("弹窗提醒服务初始化完成, enabled=") + (_enabled ? "True" : "False"));
}

void PopupNotificationService::_on_popup_requested(const QString& title, const QString& message,
                                                   const OmissionAlertPayload& payload) {
    show_popup(title, message, payload);
}

void PopupNotificationService::show_popup(const QString& title, const QString& message,
                                          const OmissionAlertPayload& payload) {
    // The switch is read only on entry; messages already waiting are flushed without asking it
    // again.
    if (!_enabled) {
        kLog.debug("弹窗提醒已禁用，跳过显示");
        return;
    }
    if (_has_active_modal_widget()) {
        _queue_popup(title, message, payload);
        return;
    }
    // Reached with no modal open but messages still waiting, for example when the modal closed 100
    // ms ago and the timer has 400 ms to run.
    if (!_pending_popups.empty()) {
        // Behind the ones held back earlier, then all of them at once.
        _queue_popup(title, message, payload);
        _flush_pending_popups();
        return;
    }
    _show_popup_now(title, message, payload);
}

void PopupNotificationService::_show_popup_now(const QString& title, const QString& message,
                                               const OmissionAlertPayload& payload) {
    try {
        // Throwing sends a missing provider down the same logging path as a window that fails. The
        // message is not queued again.
        if (!_window_provider) throw std::runtime_error("遗漏弹窗窗口不可用");
        _window_provider().add_message(title, message, payload);
        kLog.debug("弹窗提醒消息已追加: " + title);
    } catch (const std::exception& e) {
        kLog.error(std::string("显示弹窗提醒失败: ") + e.what(), true);
    }
}

void PopupNotificationService::_queue_popup(const QString& title, const QString& message,
                                            const OmissionAlertPayload& payload) {
    // Makes room before adding: with 200 waiting, the oldest is dropped and the size stays at 200.
    if (_pending_popups.size() >= static_cast<std::size_t>(_MAX_PENDING_POPUPS)) _pending_popups.pop_front();
    _pending_popups.push_back(PendingPopup{title, message, payload});
    kLog.info("检测到模态窗口，延后显示遗漏弹窗: " + title);
    _schedule_pending_flush();
}

void PopupNotificationService::_schedule_pending_flush() {
    // While the flag is set, later messages rely on the timer already running: five messages
    // queued within one interval start one timer, not five.
    if (_flush_timer_active) return;
    _flush_timer_active = true;
    QTimer::singleShot(_retry_interval, this, &PopupNotificationService::_flush_pending_popups);
}

bool PopupNotificationService::_has_active_modal_widget() const {
    // A modal dialog is a modal window too: no widget needed to see it.
    return QGuiApplication::modalWindow() != nullptr;
}

void PopupNotificationService::_flush_pending_popups() {
    // Cleared first, or _schedule_pending_flush() below would return at once and no further retry
    // would be started. After a direct call from show_popup(), an earlier timer may still fire; it
    // finds an empty queue and returns.
    _flush_timer_active = false;
    if (_pending_popups.empty()) return;
    if (_has_active_modal_widget()) {
        _schedule_pending_flush();
        return;
    }
    int shown = 0;
    while (!_pending_popups.empty()) {
        // Moved out and popped before it is shown, so a call that comes back into this service
        // during the hand-over cannot meet the same entry again.
        PendingPopup popup = std::move(_pending_popups.front());
        _pending_popups.pop_front();
        _show_popup_now(popup.title, popup.message, popup.payload);
        ++shown;
    }
    kLog.info("已显示延后的遗漏弹窗消息: " + std::to_string(shown) + " 条");
}

bool PopupNotificationService::test_popup() {
    try {
        // Calls the provider itself because _show_popup_now() swallows the exception, and the
        // result here depends on seeing it.
        if (!_window_provider) throw std::runtime_error("遗漏弹窗窗口不可用");
        OmissionAlertPayload payload;
        payload.game_code = QStringLiteral("TEST");
        payload.position = QStringLiteral("万位");
        payload.pattern_type = QStringLiteral("大小");
        payload.pattern_value = QStringLiteral("大");
        payload.omission = 99;
        payload.threshold = 80;
        payload.max_omission = 120;
        payload.last_draw_number = QStringLiteral("12345");
        _window_provider().add_message(QStringLiteral("弹窗提醒 - 测试"), QStringLiteral("这是一条测试弹窗提醒消息。"),
                                       payload);
        kLog.info("测试弹窗消息已追加");
        return true;
    } catch (const std::exception& e) {
        kLog.error(std::string("测试弹窗失败: ") + e.what(), true);
    }
    return false;
}

void PopupNotificationService::set_enabled(bool enabled) {
    // Set before saving; a failed save is only logged, so the new value still holds for this run.
    _enabled = enabled;
    _save_setting(QStringLiteral("enabled"), enabled);
    kLog.info(std::string("弹窗提醒") + (enabled ? "启用" : "禁用"));
}

void PopupNotificationService::_load_settings() {
    try {
        const auto value =
            get_user_settings().get(QString::fromLatin1(_SETTINGS_PREFIX) + QStringLiteral(".enabled"), true);
        // If reading throws, this assignment is skipped and the former value stays, which at
        // construction is true.
        _enabled = json_truthy(value);
    } catch (const std::exception& e) {
        kLog.error(std::string("加载弹窗设置失败: ") + e.what(), true);
    }
}

void PopupNotificationService::_save_setting(const QString& key, bool value) {
    try {
        get_user_settings().set(QString::fromLatin1(_SETTINGS_PREFIX) + u'.' + key, value);
    } catch (const std::exception& e) {
        kLog.error(std::string("保存弹窗设置失败: ") + e.what(), true);
    }
}
