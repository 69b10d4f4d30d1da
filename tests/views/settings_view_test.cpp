// The settings page: built quietly from the stored state, its switches and
// sound controls reaching their services and the settings file, missing or
// refusing services reported as errors, the API key, the theme, clearing the
// cache and resetting the settings.

#include "src/presentation/ui/views/settings_view/settings_view.h"
#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/core/utils/py_compat.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/text_inputs.h"
#include "src/presentation/ui/fluent/toggles.h"
#include "src/presentation/ui/theme_setting.h"
#include "tests/views/settings_view_access.h"
#include "tests/views/views_world.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

using namespace views_test;

// The page reads the settings, the configuration and the services while it is being built, so a
// test prepares these first and makes the page afterwards.
class SettingsViewTest : public PageWorld {
protected:
    std::unique_ptr<SettingsView> make_page() {
        auto page = std::make_unique<SettingsView>(container);
        page->resize(1000, 1100);
        return page;
    }
    QString settings_file() const { return workdir.file("data/user_settings.json"); }
    // Parses the file again at each call, so it shows what was really written and not what the
    // program holds in memory. Text that is not a JSON object gives an empty object.
    QJsonObject stored() const { return QJsonDocument::fromJson(test::read_file(settings_file())).object(); }
    // A settings file written before the program starts.
    void store(const char* json) {
        // The folder has to exist before the file can be written into it.
        QDir().mkpath(workdir.file("data"));
        test::write_file(settings_file(), json);
        // Settings already held in memory are dropped after the write, so the next reader takes
        // them from the new file.
        reset_user_settings();
    }
    // A file the sound service accepts (it checks the name and that it exists).
    QString wav(const QString& name) {
        QDir().mkpath(workdir.file("sounds"));
        const QString path = workdir.file("sounds/" + name);
        // Only the beginning of a WAV header: enough for the service's checks, but not playable
        // sound.
        test::write_file(path, "RIFF....WAVEfmt ");
        return path;
    }
};

TEST_F(SettingsViewTest, BuildingThePageShowsTheStoredStateAndChangesNothing) {
    // The sound, volume and popup values all differ from the defaults (on, 80% and on), so a page
    // that ignored the file would fail the checks below.
    store(R"({"notification": {"draw_notify_enabled": true},
              "notification_sound": {"enabled": false, "volume": 0.5, "custom_path": "sounds/alert.wav"},
              "popup_notification": {"enabled": false}})");
    wav("alert.wav");
    add_notification_services();
    // The tray switch takes its state from the notification service and not from the settings
    // file, so it is turned on here.
    notification->update_settings(parse_yaml("notify_enabled: true\n"));
    // The file, the volume and the log are noted or cleared after all preparation, so any
    // difference found later comes from building the page.
    const QByteArray before = test::read_file(settings_file());
    const double volume_before = player->volume;
    log.clear();

    auto page = make_page();
    EXPECT_TRUE(in(page.get()).desktop_notify_switch->isChecked());
    EXPECT_FALSE(in(page.get()).sound_notify_switch->isChecked());
    EXPECT_EQ(in(page.get()).sound_file_edit->text(), QStringLiteral("sounds/alert.wav"));
    // The stored fraction 0.5 becomes slider position 50 and the label "50%".
    EXPECT_EQ(in(page.get()).volume_slider->value(), 50);
    EXPECT_EQ(in(page.get()).volume_label->text(), QStringLiteral("50%"));
    EXPECT_FALSE(in(page.get()).popup_notify_switch->isChecked());
    EXPECT_TRUE(in(page.get()).tray_notify_switch->isChecked());
    EXPECT_FALSE(in(page.get())._loading_notification_settings);

    EXPECT_TRUE(bars(page.get()).empty()) << "no message at start";
    EXPECT_EQ(test::read_file(settings_file()), before) << "no setting rewritten";
    EXPECT_EQ(player->volume, volume_before);
    // Setting a switch from the stored state must not be handled as a change by the user, which
    // would log it, save it and show a message.
    EXPECT_FALSE(log.contains("开关变更"));
    EXPECT_TRUE(log.contains("设置视图初始化完成"));

    // The column: title, then the five cards in order.
    QStringList titles;
    for (int i = 0; i < in(page.get()).vBoxLayout->count(); ++i) {
        QWidget* w = in(page.get()).vBoxLayout->itemAt(i)->widget();
        // Layout items without a widget, such as spacing, give null here and are passed over.
        if (!w) continue;
        // The page title is a label directly in the column, while a card is known by the first
        // subtitle inside it. A widget with neither adds nothing to the list.
        if (auto* title = qobject_cast<TitleLabel*>(w))
            titles << title->text();
        else if (auto* sub = w->findChild<SubtitleLabel*>())
            titles << sub->text();
    }
    EXPECT_EQ(titles, (QStringList{"系统设置", "外观设置", "API设置", "数据库设置", "通知设置", "高级设置"}));
    test::save_snapshot(page.get(), "settings_view");
}

TEST_F(SettingsViewTest, EmptySettingsShowTheDefaults) {
    add_notification_services();
    auto page = make_page();
    EXPECT_TRUE(in(page.get()).desktop_notify_switch->isChecked());
    EXPECT_TRUE(in(page.get()).sound_notify_switch->isChecked());
    EXPECT_TRUE(in(page.get()).sound_file_edit->text().isEmpty());
    EXPECT_EQ(in(page.get()).sound_file_edit->placeholderText(), QStringLiteral("默认: data/notice.wav"));
    EXPECT_EQ(in(page.get()).volume_label->text(), QStringLiteral("80%"));
    EXPECT_TRUE(in(page.get()).popup_notify_switch->isChecked());
    EXPECT_FALSE(in(page.get()).tray_notify_switch->isChecked());
    EXPECT_FALSE(in(page.get()).debug_mode_switch->isChecked());
    EXPECT_EQ(in(page.get()).theme_combo->currentText(), QStringLiteral("浅色"));
    EXPECT_TRUE(bars(page.get()).empty());
    // Showing defaults must not write them: the file appears only once something is changed.
    EXPECT_FALSE(QFile::exists(settings_file()));
}

TEST_F(SettingsViewTest, SwitchesReachTheirServicesAndTheSettingsFile) {
    add_notification_services();
    auto page = make_page();

    in(page.get()).desktop_notify_switch->setChecked(false);
    // The fallback is true, so a key that was never written reads as true and fails the check. The
    // same holds for the sound and popup switches below.
    EXPECT_FALSE(stored()["notification"].toObject()["draw_notify_enabled"].toBool(true));
    in(page.get()).sound_notify_switch->setChecked(false);
    EXPECT_FALSE(sound->is_enabled());
    EXPECT_FALSE(stored()["notification_sound"].toObject()["enabled"].toBool(true));
    in(page.get()).popup_notify_switch->setChecked(false);
    EXPECT_FALSE(popup->is_enabled());
    EXPECT_FALSE(stored()["popup_notification"].toObject()["enabled"].toBool(true));
    in(page.get()).tray_notify_switch->setChecked(true);
    // The tray choice is read back from the notification service's own settings, unlike the three
    // switches above, which are looked up in the file.
    EXPECT_TRUE(py_truthy(*notification->get_settings().find("notify_enabled")));

    // Each switch gives exactly one message, in the order they were changed.
    EXPECT_EQ(bar_texts(page.get()), (QStringList{"成功|开奖桌面通知已关闭", "成功|声音通知已关闭",
                                                  "成功|弹窗提醒已关闭", "成功|遗漏系统通知已开启"}));
    EXPECT_EQ(bars(page.get()).front().duration, 3000);
    EXPECT_EQ(bars(page.get()).front().position, InfoBarPosition::TOP_RIGHT);
    EXPECT_TRUE(log.contains("声音通知开关变更: 关闭"));

    // The volume: the label and the service, as a fraction.
    for (const auto& [value, fraction] : std::vector<std::pair<int, double>>{{55, 0.55}, {0, 0.0}, {100, 1.0}}) {
        // The percentage is divided by 100 for the service: 55 gives the label "55%" and the
        // volume 0.55. The values 0 and 100 cover both ends of the range.
        in(page.get()).volume_slider->setValue(value);
        EXPECT_EQ(in(page.get()).volume_label->text(), QString::number(value) + "%");
        EXPECT_DOUBLE_EQ(sound->get_volume(), fraction);
    }
    in(page.get()).volume_slider->setValue(180);  // out of range: the slider keeps it at 100
    EXPECT_EQ(in(page.get()).volume_label->text(), QStringLiteral("100%"));
}

TEST_F(SettingsViewTest, AMissingServiceIsReportedAndTheSwitchStaysTrue) {
    auto page = make_page();  // no notification, sound or popup service
    // Each switch is moved away from its default: sound and popup from on to off, the tray from
    // off to on.
    in(page.get()).sound_notify_switch->setChecked(false);
    in(page.get()).popup_notify_switch->setChecked(false);
    in(page.get()).tray_notify_switch->setChecked(true);
    in(page.get()).sound_test_btn->click();
    in(page.get()).popup_test_btn->click();
    in(page.get()).sound_reset_btn->click();
    // Six actions give six errors and no more, so putting a switch back to its old position is not
    // itself treated as another change.
    EXPECT_EQ(bar_texts(page.get()),
              (QStringList{"错误|声音服务不可用", "错误|弹窗提醒服务不可用", "错误|通知服务不可用",
                           "错误|声音服务不可用", "错误|弹窗提醒服务不可用", "错误|声音服务不可用"}));
    EXPECT_TRUE(in(page.get()).sound_notify_switch->isChecked()) << "nothing was switched";
    EXPECT_TRUE(in(page.get()).popup_notify_switch->isChecked());
    EXPECT_FALSE(in(page.get()).tray_notify_switch->isChecked());
    // The label follows the slider even when there is no sound service to take the volume.
    in(page.get()).volume_slider->setValue(30);
    EXPECT_EQ(in(page.get()).volume_label->text(), QStringLiteral("30%"));
}

TEST_F(SettingsViewTest, SoundFileTestsAndPopupTest) {
    add_notification_services();
    auto page = make_page();
    QString chosen;
    // The assignment goes through a reference into the page, so the test's function is called in
    // place of the file dialog. It captures chosen by reference, and each new value set below is
    // what the next click returns.
    in(page.get()).choose_sound_file_ = [&](QWidget*) { return chosen; };

    // chosen is still empty here, which the page takes as a cancelled dialog: no message and no
    // change.
    in(page.get()).sound_browse_btn->click();  // cancelled
    EXPECT_TRUE(bars(page.get()).empty());

    // Each file fails one check only: missing.wav has the right ending but does not exist, and
    // alert.mp3 exists with the wrong ending.
    chosen = workdir.file("sounds/missing.wav");
    in(page.get()).sound_browse_btn->click();
    test::write_file(workdir.file("alert.mp3"), "ID3");
    chosen = workdir.file("alert.mp3");
    in(page.get()).sound_browse_btn->click();
    EXPECT_EQ(bar_texts(page.get()),
              (QStringList{"错误|声音文件设置失败，文件不存在", "错误|声音文件设置失败，仅支持 WAV 格式"}));
    // A refused file must not show up in the field.
    EXPECT_TRUE(in(page.get()).sound_file_edit->text().isEmpty());

    close_bars(page.get());
    // The ending is in capitals to show that the format check ignores case.
    chosen = wav("ALERT.WAV");
    in(page.get()).sound_browse_btn->click();
    EXPECT_EQ(in(page.get()).sound_file_edit->text(), chosen);
    EXPECT_EQ(sound->get_custom_sound(), chosen);
    in(page.get()).sound_test_btn->click();
    EXPECT_EQ(player->plays, 1);
    in(page.get()).sound_reset_btn->click();
    EXPECT_TRUE(in(page.get()).sound_file_edit->text().isEmpty());
    EXPECT_TRUE(sound->get_custom_sound().isEmpty());
    // No data/notice.wav in this folder: nothing can play, and the page says so.
    in(page.get()).sound_test_btn->click();
    // The count stays at 1 from the earlier test play, so the failed attempt did not reach the
    // player.
    EXPECT_EQ(player->plays, 1);
    in(page.get()).popup_test_btn->click();
    EXPECT_EQ(popup_window.titles, std::vector<QString>{"弹窗提醒 - 测试"});
    // These are the messages since the bars were closed: file set, test play, reset, failed test
    // play and popup test.
    EXPECT_EQ(bar_texts(page.get()), (QStringList{"成功|声音文件已设置", "成功|正在测试播放声音", "成功|已恢复默认声音",
                                                  "错误|测试播放失败，请检查声音文件", "成功|正在测试弹窗提醒"}));
}

// Where the machine has no audio output, the sound test says so instead of
// "playing".
TEST_F(SettingsViewTest, TheSoundTestSaysWhenThereIsNoAudioOutput) {
    add_notification_services();
    auto page = make_page();
    // A valid sound is set first, so the missing output is the only reason left for the failure.
    ASSERT_TRUE(sound->set_custom_sound(wav("alert.wav")));
    player->output = false;
    in(page.get()).sound_test_btn->click();
    EXPECT_EQ(player->plays, 0);
    EXPECT_EQ(bar_texts(page.get()), QStringList{"错误|没有可用的音频输出设备，无法播放声音"});
}

TEST_F(SettingsViewTest, TheApiKeyIsSavedAppliedMaskedAndNeverLogged) {
    // The key is added to the configuration before the page is built, and with nothing saved the
    // page shows this one.
    container.set_config(parse_yaml(std::string(ui_test::kThreeGames) + "api_key: cfgkeyvalue\n"));
    auto page = make_page();
    EXPECT_EQ(in(page.get()).api_key_edit->text(), QStringLiteral("cfgkeyvalue"));
    EXPECT_EQ(in(page.get()).api_key_edit->echoMode(), QLineEdit::Password);
    QSignalSpy announced(page.get(), &SettingsView::api_config_changed);

    // A key of spaces only is refused like an empty one, because the spaces around a key are
    // removed before it is checked.
    for (const char* blank : {"", "   "}) {
        in(page.get()).api_key_edit->setText(blank);
        in(page.get())._save_api_settings();
    }
    EXPECT_EQ(bar_texts(page.get()), (QStringList{"错误|请输入有效的API Key", "错误|请输入有效的API Key"}));
    EXPECT_EQ(announced.count(), 0);
    // The hub still has the key it started with, so neither building the page nor the refused
    // saves changed it.
    EXPECT_EQ(hub_access(*hub).api_key(), ui_test::kKey);

    close_bars(page.get());
    // The spaces around the key are there on purpose: the hub, the file and the signal must get
    // "newsecretkey" without them, while the field keeps the text as typed.
    in(page.get()).api_key_edit->setText("  newsecretkey ");
    in(page.get())._save_api_settings();
    EXPECT_EQ(bar_texts(page.get()), QStringList{"成功|API设置已保存"});
    EXPECT_EQ(in(page.get()).api_key_edit->text(), QStringLiteral("  newsecretkey "))
        << "the field keeps what was typed";
    EXPECT_EQ(hub_access(*hub).api_key(), QStringLiteral("newsecretkey"));
    EXPECT_EQ(stored()["api"].toObject()["api_key"].toString(), QStringLiteral("newsecretkey"));
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced[0][0].toMap()["api_key"].toString(), QStringLiteral("newsecretkey"));
    // Every record collected so far is searched, so the key may not appear at any log level.
    for (const LogRecord& r : log.records()) EXPECT_EQ(r.message.find("newsecretkey"), std::string::npos) << r.message;

    // A later page shows the saved key, not the configured one.
    auto again = make_page();
    EXPECT_EQ(in(again.get()).api_key_edit->text(), QStringLiteral("newsecretkey"));
}

// YAML reads a key of digits as a number; the key is still the text written.
TEST_F(SettingsViewTest, AKeyOfDigitsIsShownAndRestoredAsWritten) {
    // Read as numbers, these could come back changed: 00123 would lose its leading zeros and 1_000
    // could turn into 1000.
    for (const char* written : {"12345678", "00123", "1_000"}) {
        SCOPED_TRACE(written);
        container.set_config(parse_yaml(std::string(ui_test::kThreeGames) + "api_key: " + written + "\n"));
        // The file is written anew in each round, since the reset in the round before emptied it.
        // The saved key differs from the configured one, so the field shows which of the two is in
        // use.
        store(R"({"api": {"api_key": "savedkey"}})");
        auto page = make_page();
        EXPECT_EQ(in(page.get()).api_key_edit->text(), QStringLiteral("savedkey"));

        box_answers = {true};
        in(page.get()).reset_settings_btn->click();
        // With the saved key removed by the reset, the hub falls back to the configured key,
        // character for character.
        EXPECT_EQ(hub_access(*hub).api_key(), QString::fromUtf8(written)) << "the running hub keeps the configured key";
        EXPECT_EQ(in(page.get()).api_key_edit->text(), QString::fromUtf8(written));
        EXPECT_EQ(bar_texts(page.get()), QStringList{"成功|设置已恢复默认"});
        // The temporary page lives until the end of the whole statement, so the pointer taken from
        // it is still valid while the text is read.
        EXPECT_EQ(in(make_page().get()).api_key_edit->text(), QString::fromUtf8(written))
            << "a later page shows it too";
    }
}

TEST_F(SettingsViewTest, ChoosingAThemeSwitchesItAndTheNextStartKeepsIt) {
    // The theme is the application's: the case starts light and leaves the run's theme.
    struct RunThemeAfterwards {
        // Taken when the object is made, which must come before the first setTheme below. The
        // destructor then puts it back even if an assertion leaves the test early.
        Theme theme = currentTheme();
        ~RunThemeAfterwards() {
            // The test's system scheme is removed before the old theme is set, so a restored theme
            // that follows the system does not use it.
            setSystemColorSchemeSourceForTests({});
            setTheme(theme);
        }
    } run_theme_afterwards;
    setTheme(Theme::LIGHT);
    auto page = make_page();
    EXPECT_EQ(in(page.get()).theme_combo->currentText(), QStringLiteral("浅色"));
    QSignalSpy themes(page.get(), &SettingsView::theme_changed);

    in(page.get()).theme_combo->setCurrentText("深色");
    ASSERT_EQ(themes.count(), 1);
    EXPECT_EQ(themes[0][0].toString(), QStringLiteral("深色"));
    EXPECT_TRUE(isDarkTheme());
    // Lightness runs from 0 to 255, so a value under 60 means the application's palette really
    // turned dark, not just the theme's name.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 60);
    EXPECT_EQ(in(page.get()).theme_combo->currentText(), QStringLiteral("深色"));
    EXPECT_EQ(bar_texts(page.get()), QStringList{"成功|主题已切换到: 深色"});
    EXPECT_EQ(stored()["appearance"].toObject()["theme"].toString(), QStringLiteral("dark"));

    // The next start installs the stored choice and the page shows it.
    setTheme(Theme::LIGHT);
    // The theme was just set to light and the settings in memory are dropped, so a dark result can
    // only come from the file.
    reset_user_settings();
    apply_stored_theme();
    EXPECT_TRUE(isDarkTheme());
    EXPECT_EQ(in(make_page().get()).theme_combo->currentText(), QStringLiteral("深色"));

    // Following the system: its scheme where it tells, light where it does not.
    close_bars(page.get());
    // The source answers true for dark, and an empty optional stands for a system that does not
    // tell.
    setSystemColorSchemeSourceForTests([] { return std::optional<bool>(true); });
    in(page.get()).theme_combo->setCurrentText("跟随系统");
    EXPECT_TRUE(isDarkTheme());
    // The choice itself is stored, not the dark look it led to, so a later start asks the system
    // again.
    EXPECT_EQ(stored()["appearance"].toObject()["theme"].toString(), QStringLiteral("auto"));
    EXPECT_EQ(bar_texts(page.get()), QStringList{"成功|主题已切换到: 跟随系统"});
    setSystemColorSchemeSourceForTests([] { return std::optional<bool>(); });
    reset_user_settings();
    apply_stored_theme();
    // The theme stays on following the system even though it looks light, since an unknown scheme
    // does not replace the stored choice.
    EXPECT_EQ(currentTheme(), Theme::AUTO);
    EXPECT_FALSE(isDarkTheme());

    in(page.get()).theme_combo->setCurrentText("浅色");
    EXPECT_FALSE(isDarkTheme());
    EXPECT_EQ(stored()["appearance"].toObject()["theme"].toString(), QStringLiteral("light"));
    // Three choices in the box give three signals. The calls to apply_stored_theme and setTheme in
    // between add none.
    EXPECT_EQ(themes.count(), 3);
}

TEST_F(SettingsViewTest, ClearingTheCacheEmptiesIt) {
    // One entry goes in first, so the size of 0 at the end shows that something was removed.
    test::run(cache->set("lottery:TRON1:latest:10:offset:0", 1, 60));
    auto page = make_page();
    in(page.get()).clear_cache_btn->click();
    // The clearing runs as a task of the page, so the cache is looked at only once no task is
    // left.
    ASSERT_TRUE(test::spin_until([&] { return page->running_tasks() == 0; }));
    EXPECT_EQ(cache->get_stats().size, 0);
    EXPECT_EQ(bar_texts(page.get()), QStringList{"成功|缓存已清除"});
}

TEST_F(SettingsViewTest, ResettingAsksThenRestoresTheDefaultsEverywhere) {
    container.set_config(parse_yaml(std::string(ui_test::kThreeGames) + "api_key: cfgkeyvalue\n"));
    // The switches and the volume are stored away from their defaults, so each check after the
    // reset needs a real change. The history_verify entry has no control in these tests and shows
    // that the reset covers the whole file.
    store(R"({"notification": {"draw_notify_enabled": false},
              "notification_sound": {"enabled": false, "volume": 0.3},
              "popup_notification": {"enabled": false},
              "api": {"api_key": "savedkey"},
              "history_verify": {"period_count": "500"}})");
    add_notification_services();
    auto page = make_page();
    // Makes sure the page started from the stored volume, or the later 80% would prove nothing.
    ASSERT_EQ(in(page.get()).volume_label->text(), QStringLiteral("30%"));

    box_answers = {false};
    in(page.get()).reset_settings_btn->click();
    ASSERT_EQ(shown_boxes.size(), 1u);
    EXPECT_EQ(shown_boxes[0].title, QStringLiteral("重置设置"));
    // The refused box leaves the file alone, and the empty bar list below shows that no success is
    // claimed either.
    EXPECT_TRUE(stored().contains("history_verify")) << "refused: nothing changes";
    EXPECT_TRUE(bars(page.get()).empty());

    box_answers = {true};
    in(page.get()).reset_settings_btn->click();
    // The reset leaves the file without entries instead of writing the defaults into it, so
    // defaults apply because nothing is stored.
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(sound->is_enabled());
    // The services already running are changed too, not only the file: 0.8 here matches the "80%"
    // on the label below.
    EXPECT_DOUBLE_EQ(sound->get_volume(), 0.8);
    EXPECT_TRUE(popup->is_enabled());
    EXPECT_EQ(hub_access(*hub).api_key(), QStringLiteral("cfgkeyvalue"));
    // The same page is checked without being rebuilt, so the reset must also refresh the controls
    // on show.
    EXPECT_TRUE(in(page.get()).desktop_notify_switch->isChecked());
    EXPECT_TRUE(in(page.get()).sound_notify_switch->isChecked());
    EXPECT_EQ(in(page.get()).volume_label->text(), QStringLiteral("80%"));
    EXPECT_EQ(in(page.get()).api_key_edit->text(), QStringLiteral("cfgkeyvalue"));
    // A single message is expected: the switches move back to their defaults without announcing
    // themselves one by one.
    EXPECT_EQ(bar_texts(page.get()), QStringList{"成功|设置已恢复默认"});
}

}  // namespace
