#pragma once

// 弹窗提醒服务: hands alert messages to the one omission popup window, or
// holds them back (the newest 200) while a modal dialog or window is open and
// looks again every 500 ms. Its switch is the user setting
// "popup_notification.enabled" (on by default). GUI thread only.

#include "src/application/notification/i_omission_popup_window.h"
#include "src/core/signals/signal_types.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <deque>

class PopupNotificationService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* _SETTINGS_PREFIX = "popup_notification";
    static constexpr int _MAX_PENDING_POPUPS = 200;

    struct PendingPopup {
        QString title;
        QString message;
        OmissionAlertPayload payload;  // the service's own copy
    };

    // Without a window provider every hand-over fails (and is logged) until
    // one is set.
    explicit PopupNotificationService(QObject* parent = nullptr, OmissionPopupWindowProvider window_provider = {});

    // The program's entry registers the window once the pages' layer is there.
    void set_window_provider(OmissionPopupWindowProvider window_provider) {
        _window_provider = std::move(window_provider);
    }

    // Shows the message now, holds it back behind an open modal, or drops it
    // while switched off.
    void show_popup(const QString& title, const QString& message, const OmissionAlertPayload& payload);
    // A fixed test message, whatever the switch, an open modal or the queue
    // say; false when the window could not take it (logged).
    bool test_popup();
    void set_enabled(bool enabled);
    bool is_enabled() const { return _enabled; }
    // Reads the switch again (on where the store has none).
    void reload_settings() { _load_settings(); }

    const std::deque<PendingPopup>& pending_popups() const { return _pending_popups; }
    // The retry period while a modal is open (tests shorten it).
    void set_retry_interval(std::chrono::milliseconds interval) { _retry_interval = interval; }

public Q_SLOTS:
    void _on_popup_requested(const QString& title, const QString& message, const OmissionAlertPayload& payload);

private:
    void _show_popup_now(const QString& title, const QString& message, const OmissionAlertPayload& payload);
    void _queue_popup(const QString& title, const QString& message, const OmissionAlertPayload& payload);
    void _flush_pending_popups();
    void _schedule_pending_flush();
    bool _has_active_modal_widget() const;
    void _load_settings();
    void _save_setting(const QString& key, bool value);

    bool _enabled = true;
    std::deque<PendingPopup> _pending_popups;
    bool _flush_timer_active = false;
    std::chrono::milliseconds _retry_interval{500};
    OmissionPopupWindowProvider _window_provider;
};
