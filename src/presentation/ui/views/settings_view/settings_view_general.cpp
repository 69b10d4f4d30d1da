// The appearance, API and advanced cards: the theme choice (switched at once,
// kept in the user settings), the draw-data key
// (saved in the user settings and applied to the running hub), the debug
// switch, clearing the cache and resetting the settings.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/notification/popup_notification_service.h"
#include "src/application/notification/sound_service.h"
#include "src/infrastructure/cache/cache_manager.h"
#include "src/infrastructure/di/container.h"
#include "src/infrastructure/settings/user_settings.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/cards.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/message_box.h"
#include "src/presentation/ui/fluent/text_inputs.h"
#include "src/presentation/ui/fluent/toggles.h"
#include "src/presentation/ui/theme_setting.h"
#include "src/presentation/ui/views/settings_view/settings_view.h"
#include "src/presentation/ui/views/settings_view/settings_view_log.h"

#include <QFile>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

using settings_view::kLog;

namespace {
// Builds the appearance, API and advanced cards and carries out their actions. Saving a theme or a
// key writes the user settings, then reads the file back to decide between a success and an error
// bar. A saved key takes precedence over the configured one, which serves as fallback and becomes
// current again after a reset. Resetting empties the store first and then brings the running
// services, the controls and the theme into line, since none of these is updated by emptying the
// store alone.
const QString kApiKeySetting = QStringLiteral("api.api_key");

// Gives these cards the same margins and heading. The layout belongs to the card, but the card has
// no parent yet: the caller must add it to the page column.
QVBoxLayout* card_column(CardWidget* card, const QString& title) {
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(new SubtitleLabel(title, card));
    return layout;
}

// The configured key as written in the file, as the composition root reads it:
// a key of digits is a number to YAML and keeps its digits here (none or empty: no key).
QString configured_api_key(const DIContainer& container) {
    return QString::fromStdString(container.get_config("api_key").to_string(""));
}
}  // namespace

// ------------------------------------------------------------------ appearance

void SettingsView::_init_appearance_settings() {
    auto* card = new CardWidget();
    QVBoxLayout* layout = card_column(card, QStringLiteral("外观设置"));
    auto* theme_layout = new QHBoxLayout();
    theme_layout->addWidget(new BodyLabel(QStringLiteral("界面主题:"), card));
    theme_combo = new ComboBox(card);
    for (Theme theme : {Theme::LIGHT, Theme::DARK, Theme::AUTO}) theme_combo->addItem(theme_display_name(theme));
    // The choice in force: what the program installed at start, or the last switch.
    theme_combo->setCurrentText(theme_display_name(currentTheme()));
    // Connected only after the list is filled and the current theme selected. Both steps can
    // change the current text, and an earlier connection would run the handler while the page is
    // being built.
    connect(theme_combo, &QComboBox::currentTextChanged, this, &SettingsView::_on_theme_changed);
    theme_layout->addWidget(theme_combo);
    theme_layout->addStretch();
    layout->addLayout(theme_layout);
    vBoxLayout->addWidget(card);
}

void SettingsView::_on_theme_changed(const QString& theme_name) {
    const std::optional<Theme> theme = theme_from_display_name(theme_name);
    // A text that names no theme is ignored: nothing is emitted, switched or stored.
    if (!theme) return;
    // Directly connected listeners run before the theme is switched, so they should rely on the
    // name passed to them and not on the current theme.
    Q_EMIT theme_changed(theme_name);
    setTheme(*theme);
    store_theme(*theme);
    // The switch has already happened at this point and is not undone. A failed save therefore
    // means the choice lasts for this run only, which is what the error text tells the user.
    if (!stored_(theme_setting_key(), theme_code(*theme))) {
        kLog.error("保存主题设置失败: 设置文件未能写入");
        _notify(
            QStringLiteral("主题已切换到: ") + theme_name + QStringLiteral("，但设置文件未能写入，重启后恢复原主题"),
            false);
        return;
    }
    _notify(QStringLiteral("主题已切换到: ") + theme_name);
}

// ------------------------------------------------------------------ API

void SettingsView::_init_api_settings() {
    auto* card = new CardWidget();
    QVBoxLayout* layout = card_column(card, QStringLiteral("API设置"));
    auto* key_layout = new QHBoxLayout();
    key_layout->addWidget(new BodyLabel(QStringLiteral("API Key:"), card));
    api_key_edit = new LineEdit(card);
    api_key_edit->setPlaceholderText(QStringLiteral("请输入API Key"));
    // Reading the key may throw. Catching it here leaves the field empty but lets the rest of the
    // page be built.
    try {
        api_key_edit->setText(current_api_key_());
    } catch (const std::exception&) {
        api_key_edit->clear();  // the placeholder shows instead
    }
    // Masking affects only the display. The field's text is still the real key, so saving without
    // editing stores the key itself and not the dots.
    api_key_edit->setEchoMode(QLineEdit::Password);
    key_layout->addWidget(api_key_edit);
    layout->addLayout(key_layout);

    auto* save_btn = new PushButton(QStringLiteral("保存API设置"), card);
    connect(save_btn, &QPushButton::clicked, this, &SettingsView::_save_api_settings);
    layout->addWidget(save_btn, 0, Qt::AlignLeft);
    vBoxLayout->addWidget(card);
}

QString SettingsView::current_api_key_() const {
    const UserSettings::Json saved = get_user_settings().get(kApiKeySetting);
    // A saved value counts only if it is a non-empty string. A number, a null or "" falls through
    // to the configured key.
    if (saved.is_string() && !saved.get<std::string>().empty()) return QString::fromStdString(saved.get<std::string>());
    return configured_api_key(container);
}

void SettingsView::_save_api_settings() {
    // Surrounding blanks, easily picked up when pasting, are dropped: "  abc " is saved as "abc",
    // and blanks alone count as no key. An empty field is refused, so a saved key is removed by
    // resetting the settings, not by saving here. Saving the configured key unchanged also stores
    // it, and from then on it hides later changes to the configuration.
    const QString key = api_key_edit->text().trimmed();
    if (key.isEmpty()) {
        _notify(QStringLiteral("请输入有效的API Key"), false);
        return;
    }
    // The key is a secret: it goes to the settings file and the hub, never to the log.
    get_user_settings().set(kApiKeySetting, key.toStdString());
    // The signal and the hub come after this check, so neither receives a key that the file does
    // not hold.
    if (!stored_(kApiKeySetting, key.toStdString())) {
        kLog.error("保存API设置失败: 设置文件未能写入");
        _notify(QStringLiteral("保存API设置失败"), false);
        return;
    }
    // Emitted as soon as the key is known to be on disk, whether or not the hub is available to
    // take it.
    Q_EMIT api_config_changed({{QStringLiteral("api_key"), key}});
    const auto hub = _get_lottery_hub();
    // The key is saved, yet the bar is of the error kind, because the running program cannot use
    // it until a restart.
    if (!hub) {
        _notify(QStringLiteral("API Key 已保存，开奖数据服务不可用，重启后生效"), false);
        return;
    }
    // Hands the key to the running hub, so no restart is needed on this path.
    hub->set_api_key(key);
    kLog.info("API设置已保存");
    _notify(QStringLiteral("API设置已保存"));
}

// ------------------------------------------------------------------ advanced

void SettingsView::_init_advanced_settings() {
    auto* card = new CardWidget();
    QVBoxLayout* layout = card_column(card, QStringLiteral("高级设置"));

    auto* debug_layout = new QHBoxLayout();
    debug_layout->addWidget(new BodyLabel(QStringLiteral("调试模式:"), card));
    debug_mode_switch = new SwitchButton(card);
    debug_layout->addWidget(debug_mode_switch);
    debug_layout->addStretch();
    layout->addLayout(debug_layout);

    auto* operations = new QHBoxLayout();
    clear_cache_btn = new PushButton(FluentIcon::DELETE, QStringLiteral("清除缓存"), card);
    connect(clear_cache_btn, &QPushButton::clicked, this,
            [this] { start_([this] { return _clear_cache(); }, QStringLiteral("settings_clear_cache")); });
    operations->addWidget(clear_cache_btn);
    reset_settings_btn = new PushButton(FluentIcon::SETTING, QStringLiteral("重置设置"), card);
    connect(reset_settings_btn, &QPushButton::clicked, this, &SettingsView::_reset_settings);
    operations->addWidget(reset_settings_btn);
    operations->addStretch();
    layout->addLayout(operations);
    vBoxLayout->addWidget(card);
}

async_core::Task<> SettingsView::_clear_cache() {
    // Held in the coroutine frame, this pointer keeps the cache manager alive until the clearing
    // has finished.
    const auto cache = get_cache_manager_();
    if (!cache) {
        _notify(QStringLiteral("缓存服务不可用"), false);
        co_return;
    }
    const PageTasks::Alive alive = tasks_.alive();
    try {
        co_await tasks_.alive(cache->clear());
        kLog.info("缓存已清除");
        _notify(QStringLiteral("缓存已清除"));
    } catch (const std::exception& e) {
        // The page may have been closed during the wait. The bar needs the page, so the token is
        // tested first.
        if (!alive) co_return;
        kLog.error(std::string("清除缓存失败: ") + e.what(), true);
        _notify(QStringLiteral("清除缓存失败: ") + QString::fromUtf8(e.what()), false);
    }
}

void SettingsView::_reset_settings() {
    MessageBox box(QStringLiteral("重置设置"),
                   QStringLiteral("将把所有用户设置恢复为默认值：通知开关、提醒声音与音量、弹窗提醒、已保存的 API Key "
                                  "以及各页面记住的选项。\n\n开奖数据和遗漏监听条件不受影响。是否继续？"),
                   this);
    box.yesButton()->setText(QStringLiteral("重置"));
    box.cancelButton()->setText(QStringLiteral("取消"));
    // Closing or cancelling the dialog returns before anything has been changed.
    if (box.exec() != QDialog::Accepted) return;

    UserSettings& settings = get_user_settings();
    settings.clear();
    // Starts as false, so a file that cannot be opened counts as a failed reset without a branch
    // of its own.
    bool reset = false;
    {
        QFile file(settings.settings_file());
        if (file.open(QIODevice::ReadOnly)) {
            try {
                const auto on_disk = nlohmann::ordered_json::parse(file.readAll().toStdString());
                // Success means the file holds exactly an empty object. With {} the reset passes;
                // with {"api": {}} it does not, since a member is left. The check comes straight
                // after the clearing, before the steps below can influence its outcome.
                reset = on_disk.is_object() && on_disk.empty();
            } catch (const std::exception&) {
                reset = false;
            }
        }
    }
    // The running services take their defaults again, and so does the hub's key.
    if (const auto sound = _get_sound_service()) sound->reload_settings();
    if (const auto popup = _get_popup_service()) popup->reload_settings();
    // The saved key is gone, so the hub falls back to the configured one, possibly empty. Each
    // service is optional, and a missing one is skipped without spoiling the reset.
    if (const auto hub = _get_lottery_hub()) hub->set_api_key(configured_api_key(container));
    // Must follow the service reloads, since the card is filled from the settings and the services
    // and would otherwise show their old state.
    load_notification_settings_();
    // Only the field changes here. Storing a key takes a click on the save button, so the emptied
    // settings stay empty.
    api_key_edit->setText(configured_api_key(container));
    // The theme goes back to the light one with the rest.
    if (currentTheme() != Theme::LIGHT) setTheme(Theme::LIGHT);
    {
        // Without the blocker, selecting the light theme would run the theme handler, which would
        // write a theme into the settings just emptied and show a second bar.
        const QSignalBlocker blocker(theme_combo);
        theme_combo->setCurrentText(theme_display_name(Theme::LIGHT));
    }

    // Reported last, after the services and controls have been reset either way. On failure the
    // running program already uses the defaults, while the file was not confirmed empty.
    if (!reset) {
        kLog.error("重置设置失败: 设置文件未能写入");
        _notify(QStringLiteral("重置设置失败：设置文件未能写入"), false);
        return;
    }
    kLog.info("用户设置已恢复默认");
    _notify(QStringLiteral("设置已恢复默认"));
}
