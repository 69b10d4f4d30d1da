#pragma once

// 通知设置抽屉: the monitoring page's settings flyout. The user edits the
// alert message template (with buttons that insert the placeholders) and
// switches alerts on or off per game, then saves or cancels. The drawer keeps
// nothing beyond its widgets: its owner hands it the games and the current
// settings and receives the edited settings through `settingsSaved`. It
// closes the flyout that holds it by itself: at once on cancel, 2000 ms after
// a save.

#include "src/application/game_data/game_data_service.h"
#include "src/core/utils/config_value.h"
#include "src/core/utils/ordered_map.h"
#include "src/presentation/ui/fluent/flyout.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class PlainTextEdit;
class PrimaryPushButton;
class PushButton;
class QGridLayout;
class QHBoxLayout;
class ScrollArea;
class SwitchButton;

// The monitoring page's notification settings.
struct NoticeSettings {
    // The alert text with placeholders; absent: left as it is (drawer) or the default (alerts).
    std::optional<QString> message_template;
    // Game code -> switch. Empty, or every entry on: every game is enabled.
    OrderedMap<QString, bool> enabled_games;

    bool operator==(const NoticeSettings&) const = default;
    // The mapping the notification service takes (`update_settings`).
    ConfigValue to_config() const;
    // As a log line writes it: {'message_template': '…', 'enabled_games': {'A': True}}.
    QString to_text() const;
};

class NoticeSettingsDrawer : public FlyoutViewBase {
    Q_OBJECT
public:
    // The placeholders the buttons insert, in button order.
    static const QStringList kPlaceholders;
    static const QString kInitialTemplate;
    static constexpr int kSaveCloseDelayMs = 2000;

    explicit NoticeSettingsDrawer(QWidget* parent = nullptr);

    // Replaces every game cell: one switch per game with a code, all on, two to a row.
    void set_games(const std::vector<GameEntry>& games);
    // The template when given; the switches of the games it names (others stay).
    void set_settings(const NoticeSettings& settings);
    NoticeSettings get_settings() const;

    // Inserts at the caret (replacing a selection); the caret ends after it.
    void _insert_placeholder(const QString& placeholder);
    // All on when any is off, else all off.
    void _toggle_all_games();
    void _on_save();
    void _on_cancel();
    // Closes the enclosing Flyout (that exact class), else the parent widget.
    void _close_flyout();

    PlainTextEdit* message_template_edit = nullptr;
    PushButton* _select_all_btn = nullptr;
    ScrollArea* _game_scroll = nullptr;
    QWidget* _game_container = nullptr;
    QGridLayout* _game_grid = nullptr;
    OrderedMap<QString, SwitchButton*> _game_switches;
    PrimaryPushButton* save_button = nullptr;
    PushButton* cancel_button = nullptr;

Q_SIGNALS:
    void settingsSaved(const NoticeSettings& settings);
    void settingsCancelled();

private:
    void _init_ui();
    void _connect_signals();
};
