/*
 * Gives a test a short-lived view of one settings page. Calling in() copies the page's widget
 * pointers and binds references to its loading flag and sound file chooser, so assigning the
 * chooser through the view changes the page itself. The view owns nothing and must not outlive the
 * page, which is why tests build it afresh in each expression.
 */
#pragma once

// What the settings page's tests reach inside the page: its column, the
// controls they drive or read, the loading flag, the sound file chooser they
// replace and the save they call directly. Built for one use:
// `in(page).theme_combo`.

#include "src/presentation/ui/views/settings_view/settings_view.h"

#include <QString>

#include <functional>

struct SettingsViewTestAccess {
    // Members are initialised in the order of their declarations below, so a new control belongs
    // at the same place in both lists.
    explicit SettingsViewTestAccess(SettingsView& p)
        : page(p),
          vBoxLayout(p.vBoxLayout),
          _loading_notification_settings(p._loading_notification_settings),
          theme_combo(p.theme_combo),
          api_key_edit(p.api_key_edit),
          backup_btn_(p.backup_btn_),
          optimize_btn_(p.optimize_btn_),
          clear_lottery_data_btn(p.clear_lottery_data_btn),
          desktop_notify_switch(p.desktop_notify_switch),
          sound_notify_switch(p.sound_notify_switch),
          sound_file_edit(p.sound_file_edit),
          sound_browse_btn(p.sound_browse_btn),
          sound_reset_btn(p.sound_reset_btn),
          volume_slider(p.volume_slider),
          volume_label(p.volume_label),
          sound_test_btn(p.sound_test_btn),
          popup_notify_switch(p.popup_notify_switch),
          popup_test_btn(p.popup_test_btn),
          tray_notify_switch(p.tray_notify_switch),
          debug_mode_switch(p.debug_mode_switch),
          clear_cache_btn(p.clear_cache_btn),
          reset_settings_btn(p.reset_settings_btn),
          choose_sound_file_(p.choose_sound_file_) {}

    void _save_api_settings() { page._save_api_settings(); }

    SettingsView& page;
    QVBoxLayout* vBoxLayout;
    // Being a reference, this shows the flag's present value, while the widget pointers keep what
    // they were when the view was made.
    bool& _loading_notification_settings;
    ComboBox* theme_combo;
    LineEdit* api_key_edit;
    PushButton* backup_btn_;
    PushButton* optimize_btn_;
    PushButton* clear_lottery_data_btn;
    SwitchButton* desktop_notify_switch;
    SwitchButton* sound_notify_switch;
    LineEdit* sound_file_edit;
    PushButton* sound_browse_btn;
    PushButton* sound_reset_btn;
    Slider* volume_slider;
    CaptionLabel* volume_label;
    PushButton* sound_test_btn;
    SwitchButton* popup_notify_switch;
    PushButton* popup_test_btn;
    SwitchButton* tray_notify_switch;
    SwitchButton* debug_mode_switch;
    PushButton* clear_cache_btn;
    PushButton* reset_settings_btn;
    // Asks for a WAV file; "" when cancelled.
    std::function<QString(QWidget* parent)>& choose_sound_file_;
};

// For pages held by a smart pointer. The pointer is dereferenced unchecked and must not be null.
inline SettingsViewTestAccess in(SettingsView* page) { return SettingsViewTestAccess(*page); }
inline SettingsViewTestAccess in(SettingsView& page) { return SettingsViewTestAccess(page); }
