#pragma once

// 设置视图: the settings page, one scrolling column of cards under "系统设置":
// appearance, the draw-data API key, the database (backup, optimisation,
// clearing stored draws), the notification switches with the alert sound,
// and advanced upkeep (cache, resetting the settings). Every change takes
// effect at once through the service that owns it; a service that is missing
// or refuses is reported as an error, never as a success.
//
// Building the page changes nothing and shows nothing: the loaders set the
// controls with their signals blocked, so no handler runs.

#include "src/infrastructure/async_core/coro.h"
#include "src/presentation/ui/fluent/scroll_areas.h"
#include "src/presentation/ui/views/page_tasks.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class AsyncDB;
class BodyLabel;
class CacheManager;
class CaptionLabel;
class ComboBox;
class DIContainer;
class LineEdit;
class LotteryDataHub;
class LotteryRepository;
class NotificationService;
class PopupNotificationService;
class PushButton;
class QVBoxLayout;
class Slider;
class SoundService;
class SwitchButton;
class TitleLabel;

class SettingsView : public ScrollArea {
    Q_OBJECT
public:
    explicit SettingsView(DIContainer& container);

    // Tasks of this page that have not finished (tests wait for them).
    int running_tasks() const { return tasks_.running(); }

Q_SIGNALS:
    void settings_changed(const QVariantMap& settings);
    void theme_changed(const QString& theme);
    void api_config_changed(const QVariantMap& config);

private:
    friend struct SettingsViewTestAccess;

    DIContainer& container;
    bool _loading_notification_settings = false;
    QWidget* main_widget = nullptr;
    QVBoxLayout* vBoxLayout = nullptr;
    TitleLabel* title_label = nullptr;

    // ---- service getters: the service, or null when it is not there ----
    std::shared_ptr<LotteryRepository> _get_lottery_repository() const;
    std::shared_ptr<LotteryDataHub> _get_lottery_hub() const;
    std::shared_ptr<NotificationService> _get_notification_service() const;
    std::shared_ptr<SoundService> _get_sound_service() const;
    std::shared_ptr<PopupNotificationService> _get_popup_service() const;
    std::shared_ptr<AsyncDB> get_async_db_() const;
    std::shared_ptr<CacheManager> get_cache_manager_() const;

    // A message bar at the top right for 3000 ms: "成功", or "错误" when `success` is false.
    void _notify(const QString& message, bool success = true);
    // Whether the settings file on disk now holds `value` at `key` (a failed
    // save is only logged by the store).
    static bool stored_(const QString& key, const nlohmann::ordered_json& value);

    // ---- appearance card ----
    ComboBox* theme_combo = nullptr;
    void _init_appearance_settings();
    void _on_theme_changed(const QString& theme_name);

    // ---- API card ----
    LineEdit* api_key_edit = nullptr;
    void _init_api_settings();
    // The key the page shows: the saved one, else the configured one.
    QString current_api_key_() const;
    void _save_api_settings();

    // ---- database card ----
    BodyLabel* db_path_label = nullptr;
    PushButton* backup_btn_ = nullptr;
    PushButton* optimize_btn_ = nullptr;
    PushButton* clear_lottery_data_btn = nullptr;
    void _init_database_settings();
    async_core::Task<> _backup_database();
    async_core::Task<> _optimize_database();
    bool _confirm_clear_lottery_data(int total_count);
    async_core::Task<> _clear_lottery_data();

    // ---- notification card ----
    SwitchButton* desktop_notify_switch = nullptr;
    SwitchButton* sound_notify_switch = nullptr;
    LineEdit* sound_file_edit = nullptr;
    PushButton* sound_browse_btn = nullptr;
    PushButton* sound_reset_btn = nullptr;
    Slider* volume_slider = nullptr;
    CaptionLabel* volume_label = nullptr;
    PushButton* sound_test_btn = nullptr;
    SwitchButton* popup_notify_switch = nullptr;
    PushButton* popup_test_btn = nullptr;
    SwitchButton* tray_notify_switch = nullptr;
    void _init_notification_settings();
    // Fills the card from the settings and services, with no handler running.
    void load_notification_settings_();
    void _load_draw_notify_settings();
    void _load_omission_system_notify_settings();
    void _load_sound_settings();
    void _load_popup_settings();
    void _on_draw_notify_changed(bool checked);
    void _on_sound_notify_changed(bool checked);
    void _browse_sound_file();
    void _reset_sound_file();
    void _on_volume_changed(int value);
    void _test_sound();
    void _on_popup_notify_changed(bool checked);
    void _test_popup();
    void _on_omission_system_notify_changed(bool checked);
    // Asks for a WAV file; "" when cancelled. Tests replace it.
    std::function<QString(QWidget* parent)> choose_sound_file_;

    // ---- advanced card ----
    SwitchButton* debug_mode_switch = nullptr;
    PushButton* clear_cache_btn = nullptr;
    PushButton* reset_settings_btn = nullptr;
    void _init_advanced_settings();
    async_core::Task<> _clear_cache();
    void _reset_settings();

    template <class T>
    std::shared_ptr<T> get_service_(const std::string& key) const;
    template <class Service>
    void switch_channel_(const std::shared_ptr<Service>& service, SwitchButton* sw, bool checked,
                         const QString& channel, const QString& service_name, const QString& stored_key);
    // Starts one of the page's coroutines for a button.
    void start_(std::function<async_core::Task<>()> body, const QString& name) { tasks_.start(std::move(body), name); }

    PageTasks tasks_;
};
