/*
 * Checks which sound file the service loads, at what volume, and when it really starts to play. On
 * construction the service reads the user settings, settles on the custom file or the default one,
 * and passes source and volume to its player; a bus signal, play() or test_play() then starts it.
 * Most tests inject a player that only records these calls in a state shared with the fixture,
 * while the last one runs the real QSoundEffect. Files and stored settings must be in place before
 * the service is built, or be picked up with reload_settings().
 */
#include "src/application/notification/sound_service.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/settings/user_settings.h"
#include "tests/support/test_support.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>

#include <gtest/gtest.h>

namespace {

// What would play: the loaded file, the volume, each start.
struct RecordingPlayer : ISoundPlayer {
    struct State {
        QUrl source;
        // Negative, which no test expects, so a volume that was never passed on stands out from a
        // real 0.0.
        double volume = -1;
        int plays = 0;
        bool output = true;  // an audio output to play on
        // The source at the moment of each start, since source itself changes with every later
        // load.
        std::vector<QUrl> played;
    };
    // The player is moved into the service, so the fixture keeps its view through the shared
    // state, which also outlives the service.
    explicit RecordingPlayer(std::shared_ptr<State> s) : state(std::move(s)) {}
    void set_source(const QUrl& url) override { state->source = url; }
    void set_volume(double v) override { state->volume = v; }
    bool has_output() const override { return state->output; }
    void play() override {
        ++state->plays;
        state->played.push_back(state->source);
    }
    std::shared_ptr<State> state;
};

// An absolute path from the build, because each test changes the working directory and a relative
// one would no longer find the file.
const QString kShippedWav = QStringLiteral(VK_SOURCE_DIR "/data/notice.wav");

class SoundServiceTest : public ::testing::Test {
protected:
    void SetUp() override { reset_user_settings(); }
    void TearDown() override {
        service.reset();
        reset_user_settings();
    }
    SoundService& make() {
        // Each call wraps a new player around the same state, so the source and the play count
        // carry over when a test builds a second service.
        service = std::make_unique<SoundService>(nullptr, std::make_unique<RecordingPlayer>(player));
        return *service;
    }
    void ship_default() {
        QDir().mkpath(wd.file("data"));
        // QFile::copy() does not overwrite, so this works once per test folder.
        ASSERT_TRUE(QFile::copy(kShippedWav, wd.file("data/notice.wav")));
    }
    // Has to run before make(), as the service takes its settings when it is built.
    void store_settings(const char* json) { test::write_file(wd.file("data/user_settings.json"), json); }
    QUrl url_of(const QString& relative) const {
        // The service hands canonical paths to the player, so the expected URL needs the same
        // form, with symbolic links resolved. The file must exist, because canonicalFilePath() is
        // empty otherwise.
        return QUrl::fromLocalFile(QFileInfo(wd.file(relative)).canonicalFilePath());
    }

    test::ScopedWorkdir wd;
    std::shared_ptr<RecordingPlayer::State> player = std::make_shared<RecordingPlayer::State>();
    std::unique_ptr<SoundService> service;
};

TEST_F(SoundServiceTest, DefaultsLoadTheDefaultFileAndPlayOnTheSignal) {
    ship_default();
    test::LogCapture logs;
    make();
    EXPECT_TRUE(service->is_enabled());
    EXPECT_DOUBLE_EQ(service->get_volume(), 0.8);
    // The getter gives the path with the platform's separators, while the log line below keeps the
    // forward slashes.
    EXPECT_EQ(service->current_source(), QDir::toNativeSeparators("data/notice.wav"));
    EXPECT_EQ(player->source, url_of("data/notice.wav"));
    EXPECT_DOUBLE_EQ(player->volume, 0.8);
    EXPECT_TRUE(logs.contains("声音服务初始化完成, enabled=True, volume=0.8, source=data/notice.wav", LogLevel::INFO));
    Q_EMIT signalBus().play_notification_sound();
    EXPECT_EQ(player->plays, 1);
    EXPECT_EQ(service->get_default_sound_path(), QFileInfo(wd.file("data/notice.wav")).canonicalFilePath());
}

TEST_F(SoundServiceTest, WithoutAnyFileNothingPlays) {
    test::LogCapture logs;
    make();
    EXPECT_TRUE(service->current_source().isEmpty());
    EXPECT_TRUE(logs.contains("source=default"));
    EXPECT_TRUE(logs.contains("默认声音文件不存在: data/notice.wav", LogLevel::WARNING));
    // The signal and the test button take separate paths, and each refuses with a warning of its
    // own, checked below.
    Q_EMIT signalBus().play_notification_sound();
    service->test_play();
    EXPECT_EQ(player->plays, 0);
    EXPECT_TRUE(logs.contains("无可用声音文件，跳过播放", LogLevel::WARNING));
    EXPECT_TRUE(logs.contains("无可用声音文件，无法测试播放", LogLevel::WARNING));
    EXPECT_EQ(service->get_default_sound_path(), wd.file("data/notice.wav")) << "absolute, whether or not it exists";
}

// Started from another folder (the build folder, say), the program finds the
// default sound the build copied next to the executable.
TEST_F(SoundServiceTest, WithoutOneInTheWorkingDirectoryTheDefaultNextToTheProgramPlays) {
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/notice.wav"));
    // A leftover file would make the copy below fail, and would also give a default sound to tests
    // that expect none.
    ASSERT_FALSE(QFileInfo::exists(beside)) << "left from an earlier run: " << beside.toStdString();
    QDir().mkpath(QFileInfo(beside).path());
    ASSERT_TRUE(QFile::copy(kShippedWav, beside));
    // This file lies outside the test's own folder, so it is removed by a destructor, which also
    // runs when an assertion leaves the test early.
    struct Removal {
        QString path;
        ~Removal() { QFile::remove(path); }
    } removal{beside};
    test::LogCapture logs;
    make();
    const QString canonical = QFileInfo(beside).canonicalFilePath();
    EXPECT_EQ(player->source, QUrl::fromLocalFile(canonical));
    EXPECT_FALSE(logs.contains("默认声音文件不存在"));
    EXPECT_EQ(service->get_default_sound_path(), canonical);
    Q_EMIT signalBus().play_notification_sound();
    EXPECT_EQ(player->plays, 1);

    ship_default();
    // Both default files exist now, so this second service shows which one takes precedence.
    make();
    EXPECT_EQ(player->source, url_of("data/notice.wav")) << "the working directory's file comes first";
}

TEST_F(SoundServiceTest, AMissingStoredCustomFileFallsBackAndStaysStored) {
    ship_default();
    // The volume lies above the 1.0 that set_volume() allows, to show that loading takes the
    // stored value as it is.
    store_settings(R"({"notification_sound": {"custom_path": "gone.wav", "volume": 1.5}})");
    test::LogCapture logs;
    make();
    EXPECT_TRUE(logs.contains("自定义声音文件不存在，回退到默认: gone.wav", LogLevel::WARNING));
    EXPECT_EQ(player->source, url_of("data/notice.wav"));
    // The fallback changes only what is loaded. The user's choice stays, so the file can be used
    // again if it comes back.
    EXPECT_EQ(service->get_custom_sound(), "gone.wav");
    EXPECT_DOUBLE_EQ(service->get_volume(), 1.5) << "a stored volume is not clamped";
    EXPECT_DOUBLE_EQ(player->volume, 1.5);
}

TEST_F(SoundServiceTest, AStoredCustomFileOfAnyExtensionIsPlayed) {
    // set_custom_sound() would refuse this extension, but a path that is already stored is only
    // checked for existence. The content does not matter, since the recording player never decodes
    // it.
    test::write_file(wd.file("chime.mp3"), "not really audio");
    store_settings(R"({"notification_sound": {"custom_path": "chime.mp3", "enabled": false}})");
    make();
    EXPECT_EQ(service->current_source(), "chime.mp3");
    // Being switched off does not keep the file from being loaded. The switch counts only when a
    // sound is to be played.
    EXPECT_EQ(player->source, url_of("chime.mp3"));
    EXPECT_FALSE(service->is_enabled());
}

TEST_F(SoundServiceTest, AStoredVolumeThatIsNotANumberIsLogged) {
    // The bad volume stands between two good values in the order of reading: enabled is taken over
    // first, then the failure ends the loading, so custom_path is never reached and the volume
    // keeps its default of 0.8.
    store_settings(R"({"notification_sound": {"enabled": false, "volume": "loud", "custom_path": "x.wav"}})");
    test::LogCapture logs;
    make();
    EXPECT_TRUE(logs.contains("加载声音设置失败: ", LogLevel::ERROR));
    EXPECT_FALSE(service->is_enabled()) << "read before the failure";
    EXPECT_DOUBLE_EQ(service->get_volume(), 0.8);
    EXPECT_TRUE(service->get_custom_sound().isEmpty());
}

TEST_F(SoundServiceTest, VolumeIsClampedAppliedAndStored) {
    make();
    // One value above the range, one below and one inside it: 1.7 becomes 1.0, -0.2 becomes 0.0,
    // and 0.35 stays.
    const std::vector<std::pair<double, double>> cases = {{1.7, 1.0}, {-0.2, 0.0}, {0.35, 0.35}};
    for (const auto& [given, expected] : cases) {
        test::LogCapture logs;
        service->set_volume(given);
        EXPECT_DOUBLE_EQ(service->get_volume(), expected);
        EXPECT_DOUBLE_EQ(player->volume, expected);
        // The clamped value is what gets stored, so the next start does not load an out-of-range
        // volume set here.
        EXPECT_DOUBLE_EQ(get_user_settings().get("notification_sound.volume").get<double>(), expected);
        // The log shows one decimal while the getter and the settings keep 0.35, so the expected
        // text is formatted in the same way instead of being written out.
        EXPECT_TRUE(logs.contains("设置音量: " + QString::number(expected, 'f', 1).toStdString(), LogLevel::DEBUG));
    }
}

TEST_F(SoundServiceTest, OnlyExistingWavFilesAreAccepted) {
    ship_default();
    test::write_file(wd.file("ALERT.WAV"), "x");
    test::write_file(wd.file("song.mp3"), "x");
    test::write_file(wd.file(".wav"), "x");
    make();
    struct Case {
        QString path;
        bool accepted;
        const char* log;
    };
    // The cases run in order on one service. The first shows that the extension is compared
    // without regard to case; missing.mp3 is wrong in two ways and shows that existence is checked
    // before the format; .wav exists but is a bare extension without a name, and is refused.
    const std::vector<Case> cases = {
        {"ALERT.WAV", true, "自定义声音文件已设置: ALERT.WAV"},
        {"song.mp3", false, "仅支持 WAV 格式声音文件: song.mp3"},
        {"missing.mp3", false, "自定义声音文件不存在: missing.mp3"},
        {".wav", false, "仅支持 WAV 格式声音文件: .wav"},
        {"", true, "自定义声音文件已设置: (默认)"},
    };
    for (const auto& c : cases) {
        const QString before = service->get_custom_sound();
        test::LogCapture logs;
        EXPECT_EQ(service->set_custom_sound(c.path), c.accepted) << c.path.toStdString();
        EXPECT_TRUE(logs.contains(c.log)) << c.path.toStdString();
        // A refused path must leave the earlier choice alone: after song.mp3 the custom sound is
        // still ALERT.WAV from the case before.
        EXPECT_EQ(service->get_custom_sound(), c.accepted ? c.path : before);
    }
    EXPECT_EQ(get_user_settings().get("notification_sound.custom_path").get<std::string>(), "");
    EXPECT_EQ(player->source, url_of("data/notice.wav")) << "back to the default file";
}

TEST_F(SoundServiceTest, BackToADefaultThatIsMissingKeepsTheOldSourceButRefusesToPlay) {
    // No default file is shipped here, so going back to the default finds nothing to load.
    test::write_file(wd.file("mine.wav"), "x");
    make();
    ASSERT_TRUE(service->set_custom_sound("mine.wav"));
    ASSERT_TRUE(service->set_custom_sound(""));
    EXPECT_TRUE(service->current_source().isEmpty());
    // The player still holds a playable file. Only the service's own record that it has no source
    // keeps the old sound from being heard, so play() must check that and not the player.
    EXPECT_EQ(player->source, url_of("mine.wav"));
    service->play();
    service->test_play();
    EXPECT_EQ(player->plays, 0);
}

TEST_F(SoundServiceTest, TheSwitchMutesTheSignalButNotTheTest) {
    ship_default();
    make();
    service->set_enabled(false);
    test::LogCapture logs;
    // Sent through the bus and not by calling play(), as this is the way a real notification
    // arrives.
    Q_EMIT signalBus().play_notification_sound();
    EXPECT_EQ(player->plays, 0);
    EXPECT_TRUE(logs.contains("声音通知已禁用，跳过播放", LogLevel::DEBUG));
    // The user asks for this one directly, so it plays although notifications are muted.
    service->test_play();
    EXPECT_EQ(player->plays, 1);
    EXPECT_EQ(get_user_settings().get("notification_sound.enabled"), false);
}

// A test of the sound tells what kept it from playing: no file, or no audio
// output to play on (then nothing is started, as it would be heard nowhere).
TEST_F(SoundServiceTest, ATestSaysWhetherItPlaysAndWhyNot) {
    make();
    EXPECT_EQ(service->test_play(), SoundService::TestResult::NoSoundFile);
    ship_default();
    // The service looks for its file when settings are loaded, not at each play, so a file that
    // appears later needs a reload.
    service->reload_settings();
    // The file is there now, which leaves the missing output as the only reason for the refusal.
    player->output = false;
    test::LogCapture logs;
    EXPECT_EQ(service->test_play(), SoundService::TestResult::NoAudioOutput);
    EXPECT_EQ(player->plays, 0);
    EXPECT_TRUE(logs.contains("没有可用的音频输出设备，无法测试播放", LogLevel::WARNING));
    player->output = true;
    EXPECT_EQ(service->test_play(), SoundService::TestResult::Playing);
    EXPECT_EQ(player->plays, 1);
}

TEST_F(SoundServiceTest, AnExplicitFilePlaysAndStaysLoaded) {
    test::write_file(wd.file("other.ogg"), "x");
    make();
    test::LogCapture logs;
    service->play(QStringLiteral("nowhere.wav"));
    EXPECT_TRUE(logs.contains("指定的声音文件不存在: nowhere.wav", LogLevel::WARNING));
    service->play(QStringLiteral("other.ogg"));
    // A count of 1 after two calls also proves that the missing file started nothing.
    EXPECT_EQ(player->plays, 1) << "plays although no configured source is loaded";
    EXPECT_EQ(player->played.back(), url_of("other.ogg"));
}

// The real player with the shipped tone, under the offscreen platform.
TEST(SoundServiceSmoke, PlaysTheShippedWav) {
    test::ScopedWorkdir wd;
    reset_user_settings();
    QDir().mkpath("data");
    ASSERT_TRUE(QFile::copy(kShippedWav, "data/notice.wav"));
    {
        // The inner scope destroys the service, and the real effect with it, before the settings
        // are reset.
        SoundService service;
        ASSERT_EQ(service.current_source(), QDir::toNativeSeparators("data/notice.wav"));
        // The service built its own player here, as none was passed in. Its effect is found
        // through the QObject tree, so it has to be a descendant of the service.
        auto* effect = service.findChild<QSoundEffect*>();
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->source(), QUrl::fromLocalFile(QFileInfo("data/notice.wav").canonicalFilePath()));
        // QSoundEffect returns its volume as a float, so 0.8 is compared with float tolerance.
        EXPECT_FLOAT_EQ(effect->volume(), 0.8f);
        test::LogCapture logs;
        // Where the machine has no audio output the test says so and starts nothing.
        const bool output = !QMediaDevices::audioOutputs().isEmpty();
        EXPECT_EQ(service.test_play(),
                  output ? SoundService::TestResult::Playing : SoundService::TestResult::NoAudioOutput);
        EXPECT_TRUE(output ? logs.contains("测试播放通知音效", LogLevel::INFO)
                           : logs.contains("没有可用的音频输出设备，无法测试播放", LogLevel::WARNING));
        // The file decodes (or no audio device exists here); either way nothing fails.
        test::spin_until(
            [&] { return effect->status() != QSoundEffect::Loading && effect->status() != QSoundEffect::Null; }, 3000);
        // The result of the wait is ignored on purpose: without an audio device the effect may
        // never leave its loading state, and after three seconds only a real error counts as
        // failure.
        EXPECT_NE(effect->status(), QSoundEffect::Error);
    }
    reset_user_settings();
}

}  // namespace
