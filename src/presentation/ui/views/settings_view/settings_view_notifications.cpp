// The notification card: the desktop notice of new draws, the alert sound
// with its file and volume, the alert popup and the tray notice of alerts,
// with their tests. Loaded once without running a handler; every change goes
// to its service at once.

#include "src/application/notification/notification_service.h"
#include "src/application/notification/popup_notification_service.h"
#include "src/application/notification/sound_service.h"
#include "src/core/utils/py_compat.h"
#include "src/infrastructure/settings/user_settings.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/cards.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/text_inputs.h"
#include "src/presentation/ui/fluent/toggles.h"
#include "src/presentation/ui/views/file_dialog.h"
#include "src/presentation/ui/views/settings_view/settings_view.h"
#include "src/presentation/ui/views/settings_view/settings_view_log.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

using settings_view::kLog;

namespace {
// The loader reads this key, the change handler writes it and stored_ checks it; one constant
// keeps the three on the same setting.
const QString kDrawNotifyKey = QStringLiteral("notification.draw_notify_enabled");

QString state_word(bool on) { return on ? QStringLiteral("开启") : QStringLiteral("关闭"); }

// Starts a captioned line in the card and hands back its layout, so the caller adds the controls
// from left to right and decides itself where the free space goes.
QHBoxLayout* row(QVBoxLayout* card_layout, const QString& caption, QWidget* card) {
    auto* layout = new QHBoxLayout();
    layout->addWidget(new BodyLabel(caption, card));
    card_layout->addLayout(layout);
    return layout;
}

// Puts a switch back where it was, without its handler running again.
void put_back(SwitchButton* sw, bool checked) {
    // The blocker lasts until the function returns. If the signal got out while a service is
    // missing, the handler would see the opposite state, put the switch back again, and so on
    // without end.
    const QSignalBlocker blocker(sw);
    sw->setChecked(checked);
}
}  // namespace

void SettingsView::_init_notification_settings() {
    auto* card = new CardWidget();
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(new SubtitleLabel(QStringLiteral("通知设置"), card));

    QHBoxLayout* desktop_layout = row(layout, QStringLiteral("开奖桌面通知:"), card);
    desktop_notify_switch = new SwitchButton(card);
    connect(desktop_notify_switch, &SwitchButton::checkedChanged, this, &SettingsView::_on_draw_notify_changed);
    desktop_layout->addWidget(desktop_notify_switch);
    desktop_layout->addStretch();

    QHBoxLayout* sound_layout = row(layout, QStringLiteral("遗漏声音通知:"), card);
    sound_notify_switch = new SwitchButton(card);
    // The starting state is set before connect, so it cannot reach the handler and be passed on to
    // the sound service. It is also what stays on show when the loader finds no service.
    sound_notify_switch->setChecked(true);
    connect(sound_notify_switch, &SwitchButton::checkedChanged, this, &SettingsView::_on_sound_notify_changed);
    sound_layout->addWidget(sound_notify_switch);
    sound_layout->addStretch();

    QHBoxLayout* sound_file_layout = row(layout, QStringLiteral("声音文件:"), card);
    sound_file_edit = new LineEdit(card);
    // The path gets in only through the browse button, the reset button or the loader, so the
    // field shows what the sound service holds and not something half typed.
    sound_file_edit->setReadOnly(true);
    sound_file_edit->setPlaceholderText(QStringLiteral("默认: data/notice.wav"));
    sound_file_edit->setMinimumWidth(200);
    sound_file_layout->addWidget(sound_file_edit, 1);
    sound_browse_btn = new PushButton(FluentIcon::FOLDER, QStringLiteral("浏览"), card);
    sound_browse_btn->setFixedWidth(80);
    connect(sound_browse_btn, &QPushButton::clicked, this, &SettingsView::_browse_sound_file);
    sound_file_layout->addWidget(sound_browse_btn);
    sound_reset_btn = new PushButton(QStringLiteral("默认"), card);
    sound_reset_btn->setFixedWidth(60);
    connect(sound_reset_btn, &QPushButton::clicked, this, &SettingsView::_reset_sound_file);
    sound_file_layout->addWidget(sound_reset_btn);

    QHBoxLayout* volume_layout = row(layout, QStringLiteral("音量:"), card);
    volume_slider = new Slider(Qt::Horizontal, card);
    volume_slider->setRange(0, 100);
    // Set before the handler is connected, so nothing is sent to the service; for the same reason
    // the label below has to be given its matching 80% by hand.
    volume_slider->setValue(80);
    volume_slider->setMinimumWidth(160);
    connect(volume_slider, &QSlider::valueChanged, this, &SettingsView::_on_volume_changed);
    volume_layout->addWidget(volume_slider, 1);
    volume_label = new CaptionLabel(QStringLiteral("80%"), card);
    volume_label->setFixedWidth(40);
    volume_layout->addWidget(volume_label);
    sound_test_btn = new PushButton(FluentIcon::VOLUME, QStringLiteral("测试"), card);
    sound_test_btn->setFixedWidth(80);
    connect(sound_test_btn, &QPushButton::clicked, this, &SettingsView::_test_sound);
    volume_layout->addWidget(sound_test_btn);

    QHBoxLayout* popup_layout = row(layout, QStringLiteral("遗漏弹窗提醒:"), card);
    popup_notify_switch = new SwitchButton(card);
    popup_notify_switch->setChecked(true);
    connect(popup_notify_switch, &SwitchButton::checkedChanged, this, &SettingsView::_on_popup_notify_changed);
    popup_layout->addWidget(popup_notify_switch);
    popup_test_btn = new PushButton(FluentIcon::CHAT, QStringLiteral("测试"), card);
    popup_test_btn->setFixedWidth(80);
    connect(popup_test_btn, &QPushButton::clicked, this, &SettingsView::_test_popup);
    popup_layout->addWidget(popup_test_btn);
    popup_layout->addStretch();

    QHBoxLayout* tray_layout = row(layout, QStringLiteral("遗漏系统通知:"), card);
    tray_notify_switch = new SwitchButton(card);
    connect(tray_notify_switch, &SwitchButton::checkedChanged, this, &SettingsView::_on_omission_system_notify_changed);
    tray_layout->addWidget(tray_notify_switch);
    tray_layout->addStretch();

    layout->addWidget(new CaptionLabel(QStringLiteral("遗漏监听总开关已迁移到“遗漏监听”页面统一控制。"), card));
    vBoxLayout->addWidget(card);

    // A chooser that was set before the card is built is kept; the real file dialog is only the
    // fallback. _browse_sound_file goes through this member and never opens a dialog directly.
    if (!choose_sound_file_)
        choose_sound_file_ = [](QWidget* parent) {
            return ask_open_file(parent, QStringLiteral("选择声音文件"), QStringLiteral("WAV 音频文件 (*.wav)"));
        };
    // Comes last because the loaders write to the switches, the slider, the path field and the
    // volume label without checking that they exist.
    load_notification_settings_();
}

void SettingsView::load_notification_settings_() {
    // switch_channel_ and the tray handler return at once while this flag is set. The draw and
    // volume handlers do not look at it, so for those two the signal blockers are what keeps
    // loading from writing anything back.
    _loading_notification_settings = true;
    // The stored state is shown, not applied again: no handler runs.
    const QSignalBlocker b1(desktop_notify_switch), b2(sound_notify_switch), b3(volume_slider), b4(popup_notify_switch),
        b5(tray_notify_switch);
    try {
        _load_draw_notify_settings();
        _load_omission_system_notify_settings();
        _load_sound_settings();
        _load_popup_settings();
    } catch (...) {
        // The loaders deal with a std::exception from their own try blocks, but the tray loader
        // fetches its service outside one, and other types pass through. The flag must be cleared
        // before the exception goes on, or later clicks on the channel switches would be ignored
        // without a word.
        _loading_notification_settings = false;
        throw;
    }
    _loading_notification_settings = false;
}

void SettingsView::_load_draw_notify_settings() {
    try {
        // A missing key counts as true, so draw notices are on until someone turns them off. A
        // failed read ends in the same state through the catch below.
        desktop_notify_switch->setChecked(settings_truthy(get_user_settings().get(kDrawNotifyKey, true)));
    } catch (const std::exception& e) {
        kLog.error(std::string("加载开奖桌面通知设置失败: ") + e.what(), true);
        desktop_notify_switch->setChecked(true);
    }
}

void SettingsView::_load_omission_system_notify_settings() {
    const auto service = _get_notification_service();
    if (!service) {
        // Without its service the tray switch shows off, whereas the sound and popup loaders leave
        // their switches as they stand.
        tray_notify_switch->setChecked(false);
        return;
    }
    try {
        const ConfigValue settings = service->get_settings();
        // Settings that are not a map, or a map without the key, give a null pointer and so the
        // off state. The pointer is used only while the local settings value is alive.
        const ConfigValue* enabled = settings.is_map() ? settings.find("notify_enabled") : nullptr;
        tray_notify_switch->setChecked(enabled && py_truthy(*enabled));
    } catch (const std::exception& e) {
        kLog.error(std::string("加载遗漏系统通知设置失败: ") + e.what(), true);
        tray_notify_switch->setChecked(false);
    }
}

void SettingsView::_load_sound_settings() {
    try {
        const auto service = _get_sound_service();
        // No service is not an error here: the controls keep what they show, which on the first
        // load is on, no path and 80%.
        if (!service) return;
        sound_notify_switch->setChecked(service->is_enabled());
        const QString custom = service->get_custom_sound();
        // An empty custom path clears the field, which lets the text naming the default file show
        // through.
        if (!custom.isEmpty())
            sound_file_edit->setText(custom);
        else
            sound_file_edit->clear();
        // Rounded, not cut off: the slider's 29 goes out as 0.29, and 0.29 * 100 in double is
        // 28.999999999999996, which a plain cast would turn into 28.
        const int volume_pct = static_cast<int>(std::lround(service->get_volume() * 100));
        volume_slider->setValue(volume_pct);
        // The slider's signal is blocked during loading, so the label is written here. Reading the
        // value back from the slider shows what its range let through: a volume of 1.2 gives 120,
        // the slider stops at 100 and the label says 100%.
        volume_label->setText(QString::number(volume_slider->value()) + QStringLiteral("%"));
    } catch (const std::exception& e) {
        kLog.error(std::string("加载声音设置失败: ") + e.what(), true);
    }
}

void SettingsView::_load_popup_settings() {
    try {
        const auto service = _get_popup_service();
        if (!service) return;
        popup_notify_switch->setChecked(service->is_enabled());
    } catch (const std::exception& e) {
        kLog.error(std::string("加载弹窗设置失败: ") + e.what(), true);
    }
}

void SettingsView::_on_draw_notify_changed(bool checked) {
    try {
        // When the value is not found in the file afterwards, the throw leads into the catch
        // below, so a failed write and an exception from the store end in the same log entry and
        // the same notice.
        get_user_settings().set(kDrawNotifyKey, checked);
        // The store only logs a failed write: look at the file.
        if (!stored_(kDrawNotifyKey, checked)) throw std::runtime_error("设置文件未能写入");
        _notify(QStringLiteral("开奖桌面通知已") + state_word(checked));
        kLog.info("开奖桌面通知开关变更: " + state_word(checked));
    } catch (const std::exception& e) {
        kLog.error(std::string("保存开奖桌面通知设置失败: ") + e.what(), true);
        _notify(QStringLiteral("保存开奖桌面通知设置失败"), false);
    }
}

// A channel's switch: its service takes the state, which the settings file must then hold.
template <class Service>
void SettingsView::switch_channel_(const std::shared_ptr<Service>& service, SwitchButton* sw, bool checked,
                                   const QString& channel, const QString& service_name, const QString& stored_key) {
    // Returns before touching the service, so showing a stored state can never save it again.
    if (_loading_notification_settings) return;
    if (!service) {
        // A switch has two states, so the opposite of the new one is where it stood before the
        // click.
        put_back(sw, !checked);
        _notify(service_name + QStringLiteral("不可用"), false);
        return;
    }
    // The service takes the state first, because the check that follows looks for what this call
    // has saved. If the check fails, the service and the switch both keep the new state, and the
    // notice says that it is in force but not saved.
    service->set_enabled(checked);
    if (!stored_(stored_key, checked)) {
        _notify(channel + QStringLiteral("已") + state_word(checked) + QStringLiteral("，但未能保存到设置文件"), false);
        return;
    }
    _notify(channel + QStringLiteral("已") + state_word(checked));
    kLog.info(channel + "开关变更: " + state_word(checked));
}

void SettingsView::_on_sound_notify_changed(bool checked) {
    // The last argument is looked up in the settings file after set_enabled, so it has to be the
    // key under which the sound service keeps its state; a different key would report a failed
    // save.
    switch_channel_(_get_sound_service(), sound_notify_switch, checked, QStringLiteral("声音通知"),
                    QStringLiteral("声音服务"), QStringLiteral("notification_sound.enabled"));
}

void SettingsView::_on_popup_notify_changed(bool checked) {
    switch_channel_(_get_popup_service(), popup_notify_switch, checked, QStringLiteral("弹窗提醒"),
                    QStringLiteral("弹窗提醒服务"), QStringLiteral("popup_notification.enabled"));
}

// Does not go through switch_channel_, because this service takes a map of settings instead of
// set_enabled. Failure is known here only by an exception; the file is not checked afterwards.
void SettingsView::_on_omission_system_notify_changed(bool checked) {
    if (_loading_notification_settings) return;
    const auto service = _get_notification_service();
    if (!service) {
        put_back(tray_notify_switch, !checked);
        _notify(QStringLiteral("通知服务不可用"), false);
        return;
    }
    try {
        // The map carries just the one changed key, so no other setting is passed along with it.
        ConfigValue settings = ConfigValue::map();
        settings.set("notify_enabled", checked);
        service->update_settings(settings);
        _notify(QStringLiteral("遗漏系统通知已") + state_word(checked));
        kLog.info("遗漏系统通知开关变更: " + state_word(checked));
    } catch (const std::exception& e) {
        kLog.error(std::string("保存遗漏系统通知设置失败: ") + e.what(), true);
        _notify(QStringLiteral("保存遗漏系统通知设置失败"), false);
    }
}

void SettingsView::_browse_sound_file() {
    // With no chooser set the path is empty, which is treated like a cancelled dialog: nothing
    // changes and no notice appears.
    const QString path = choose_sound_file_ ? choose_sound_file_(this) : QString();
    if (path.isEmpty()) return;
    const auto service = _get_sound_service();
    if (!service) {
        _notify(QStringLiteral("声音服务不可用"), false);
        return;
    }
    // The field changes only once the service has accepted the file, so after a refusal it still
    // shows the earlier path.
    if (service->set_custom_sound(path)) {
        sound_file_edit->setText(path);
        _notify(QStringLiteral("声音文件已设置"));
        return;
    }
    // The service answers only yes or no, so the path is looked at here to pick the message: an
    // existing file is reported as the wrong format, while a missing path or a folder is reported
    // as not found.
    _notify(QFileInfo(path).isFile() ? QStringLiteral("声音文件设置失败，仅支持 WAV 格式")
                                     : QStringLiteral("声音文件设置失败，文件不存在"),
            false);
}

void SettingsView::_reset_sound_file() {
    const auto service = _get_sound_service();
    if (!service) {
        _notify(QStringLiteral("声音服务不可用"), false);
        return;
    }
    // An empty path asks for the default sound, and _load_sound_settings reads an empty custom
    // path in the same sense.
    service->set_custom_sound(QString());
    sound_file_edit->clear();
    _notify(QStringLiteral("已恢复默认声音"));
}

void SettingsView::_on_volume_changed(int value) {
    // The label is updated before the service is looked up, so it follows the slider even when
    // there is no sound service.
    volume_label->setText(QString::number(value) + QStringLiteral("%"));
    // The divisor is a double so that 73 becomes 0.73; an integer division would give 0 for
    // everything below 100.
    if (const auto service = _get_sound_service()) service->set_volume(value / 100.0);
}

void SettingsView::_test_sound() {
    const auto service = _get_sound_service();
    if (!service) {
        _notify(QStringLiteral("声音服务不可用"), false);
        return;
    }
    // Two results have a notice of their own and return. A missing file and a failed playback both
    // leave the switch and share the last notice, which points to the sound file.
    switch (service->test_play()) {
        case SoundService::TestResult::Playing:
            _notify(QStringLiteral("正在测试播放声音"));
            return;
        case SoundService::TestResult::NoAudioOutput:
            _notify(QStringLiteral("没有可用的音频输出设备，无法播放声音"), false);
            return;
        case SoundService::TestResult::NoSoundFile:
        case SoundService::TestResult::Failed:
            break;
    }
    _notify(QStringLiteral("测试播放失败，请检查声音文件"), false);
}

void SettingsView::_test_popup() {
    const auto service = _get_popup_service();
    if (!service) {
        _notify(QStringLiteral("弹窗提醒服务不可用"), false);
        return;
    }
    // The success notice is held back until the service confirms the test, so a popup window that
    // cannot be shown is reported as such.
    if (!service->test_popup()) {
        _notify(QStringLiteral("测试弹窗失败：弹窗窗口不可用"), false);
        return;
    }
    _notify(QStringLiteral("正在测试弹窗提醒"));
}
