/*
 * Plays a notification sound through an ISoundPlayer when the signal bus or a caller asks for it.
 * Settings are read into members first, then _apply_sound_source() picks the custom file or the
 * default and hands file and volume to the player; a reload repeats both steps in that order.
 * _current_source links loading and playing: it is empty when no file was found, and playback of
 * the configured sound is then refused. Setters change the running state and also write to the
 * settings store, whose errors are logged and not passed on.
 */
#include "src/application/notification/sound_service.h"

#include "src/application/notification/path_suffix.h"
#include "src/core/app_identity.h"
#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/settings/user_settings.h"

#include <QAudioDevice>
#include <QDir>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace {

const Logger kLog = get_logger("src.application.notification.sound_service");

// Thin adapter from the interface to QSoundEffect. The effect belongs to the QObject given as
// owner, so this class has no destructor that deletes it.
class QSoundEffectPlayer final : public ISoundPlayer {
public:
    explicit QSoundEffectPlayer(QObject* owner) : effect_(new QSoundEffect(owner)) {}
    void set_source(const QUrl& url) override { effect_->setSource(url); }
    void set_volume(double volume) override { effect_->setVolume(static_cast<float>(volume)); }
    void play() override { effect_->play(); }
    // Asks the system on each call, so a device plugged in after start-up is counted.
    bool has_output() const override { return !QMediaDevices::audioOutputs().isEmpty(); }

private:
    QSoundEffect* effect_;  // owned by the service through the Qt parent
};

// A directory is not a file here, so a path to a folder is refused like a missing one.
bool is_file(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// The default sound: in the working directory's data/, else next to the
// executable (the build copies it there), else the working directory's path
// (missing; named in the warning).
QString default_sound_file() {
    const QString relative = QString::fromLatin1(SoundService::_DEFAULT_SOUND_FILE);
    if (is_file(relative)) return relative;
    if (const QString beside = app_resource_path(relative); is_file(beside)) return beside;
    return relative;
}

// canonicalFilePath() gives an empty string for a file that does not exist, so callers check
// is_file() first.
QUrl file_url(const QString& path) { return QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath()); }

QString one_decimal(double v) { return QString::number(v, 'f', 1); }

// Null and empty values are false. It reads the switch and also tells an unset custom path from
// one of the wrong type.
bool json_truthy(const UserSettings::Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get<std::string>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return false;
}

// float() of a stored value; a text must hold a number.
double json_to_double(const UserSettings::Json& v) {
    // Numbers pass as they are, true becomes 1.0, and the text " 0.5 " becomes 0.5 after trimming.
    // Null, lists, objects and text such as "loud" reach the throw, which _load_settings()
    // catches.
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) {
        const QString text = QString::fromStdString(v.get<std::string>()).trimmed();
        bool ok = false;
        const double d = text.toDouble(&ok);
        if (ok) return d;
    }
    throw std::invalid_argument("could not convert to float: " + v.dump());
}

}  // namespace

SoundService::SoundService(QObject* parent, std::unique_ptr<ISoundPlayer> player)
    : QObject(parent), _sound_effect(player ? std::move(player) : std::make_unique<QSoundEffectPlayer>(this)) {
    // Loading comes before applying, which needs the path and volume, and both come before the
    // connection, so a signal finds the source already chosen.
    _load_settings();
    _apply_sound_source();
    connect(&signalBus(), &SignalBus::play_notification_sound, this, &SoundService::_on_play_requested);
    kLog.info(std::string("声音服务初始化完成, enabled=") + (_enabled ? "True" : "False") +
              ", volume=" + one_decimal(_volume).toStdString() +
              ", source=" + (_current_source.isEmpty() ? std::string("default") : _current_source.toStdString()));
}

void SoundService::reload_settings() {
    _load_settings();
    // Without this step the player would keep the old file and volume although the members had
    // changed.
    _apply_sound_source();
}

// The QSoundEffect is a Qt child and goes with the QObject base; the wrapper goes first.
SoundService::~SoundService() = default;

void SoundService::_on_play_requested() { play(); }

void SoundService::_load_settings() {
    // The values are read in turn, and a throw ends the reading: if the volume is "loud", the
    // switch is already updated, while volume and custom path keep their former values.
    try {
        UserSettings& store = get_user_settings();
        const QString prefix = QString::fromLatin1(_SETTINGS_PREFIX) + u'.';
        _enabled = json_truthy(store.get(prefix + QStringLiteral("enabled"), true));
        _volume = json_to_double(store.get(prefix + QStringLiteral("volume"), 0.8));
        const auto custom = store.get(prefix + QStringLiteral("custom_path"), "");
        // Text is taken as it is. Other values that count as false, such as null or 0, mean the
        // default sound, while something like 5 is reported as an error.
        if (custom.is_string())
            _custom_path = QString::fromStdString(custom.get<std::string>());
        else if (json_truthy(custom))
            throw std::invalid_argument("custom_path is not text: " + custom.dump());
        else
            _custom_path.clear();
    } catch (const std::exception& e) {
        kLog.error(std::string("加载声音设置失败: ") + e.what(), true);
    }
}

// The template body can stay in this source file because its callers are all here; they pass a
// bool, a double and a std::string.
template <class V>
void SoundService::_save_setting(const char* key, const V& value) {
    try {
        get_user_settings().set(QString::fromLatin1(_SETTINGS_PREFIX) + u'.' + QString::fromLatin1(key), value);
    } catch (const std::exception& e) {
        kLog.error(std::string("保存声音设置失败: ") + e.what(), true);
    }
}

void SoundService::_apply_sound_source() {
    if (!_custom_path.isEmpty()) {
        // A missing custom file leads to the default, but _custom_path is kept, so a later reload
        // can pick the file up once it is back.
        if (is_file(_custom_path)) {
            _sound_effect->set_source(file_url(_custom_path));
            // Volume is passed along with each source, which is how a stored volume reaches the
            // player at start-up and on reload.
            _sound_effect->set_volume(_volume);
            _current_source = QDir::toNativeSeparators(_custom_path);
            kLog.info("已加载自定义声音: " + _custom_path);
            return;
        }
        kLog.warning("自定义声音文件不存在，回退到默认: " + _custom_path);
    }
    const QString default_file = default_sound_file();
    if (is_file(default_file)) {
        _sound_effect->set_source(file_url(default_file));
        _sound_effect->set_volume(_volume);
        _current_source = QDir::toNativeSeparators(default_file);
        kLog.info("已加载默认声音: " + default_file);
        return;
    }
    // The player's own source is left alone; the empty _current_source is what makes play() and
    // test_play() stop early.
    _current_source.clear();
    kLog.warning("默认声音文件不存在: " + default_file);
}

void SoundService::play(const std::optional<QString>& sound_file) {
    if (!_enabled) {
        kLog.debug("声音通知已禁用，跳过播放");
        return;
    }
    try {
        // An empty name counts as no name, so the configured sound is used.
        if (sound_file && !sound_file->isEmpty()) {
            // A named file that is missing ends the call; the configured sound is not played in
            // its place.
            if (!is_file(*sound_file)) {
                kLog.warning("指定的声音文件不存在: " + *sound_file);
                return;
            }
            _sound_effect->set_source(file_url(*sound_file));
        } else if (_current_source.isEmpty()) {
            kLog.warning("无可用声音文件，跳过播放");
            return;
        }
        _sound_effect->play();
        kLog.debug("播放通知音效");
    } catch (const std::exception& e) {
        kLog.error(std::string("播放声音失败: ") + e.what(), true);
    }
}

SoundService::TestResult SoundService::test_play() {
    try {
        // The file is checked before the device, so with both missing the answer is NoSoundFile.
        if (_current_source.isEmpty()) {
            kLog.warning("无可用声音文件，无法测试播放");
            return TestResult::NoSoundFile;
        }
        // Played without a device, the sound goes nowhere: the test says so instead.
        if (!_sound_effect->has_output()) {
            kLog.warning("没有可用的音频输出设备，无法测试播放");
            return TestResult::NoAudioOutput;
        }
        _sound_effect->play();
        kLog.info("测试播放通知音效");
        return TestResult::Playing;
    } catch (const std::exception& e) {
        kLog.error(std::string("测试播放失败: ") + e.what(), true);
    }
    return TestResult::Failed;
}

void SoundService::set_enabled(bool enabled) {
    _enabled = enabled;
    _save_setting("enabled", enabled);
    kLog.info(std::string("声音通知") + (enabled ? "启用" : "禁用"));
}

void SoundService::set_volume(double volume) {
    // Clamps first, so player and store receive the same value: 1.7 becomes 1.0 and -0.2 becomes
    // 0.0. NaN ends as 1.0, because std::min keeps its first argument when the comparison is
    // false.
    _volume = std::max(0.0, std::min(1.0, volume));
    _sound_effect->set_volume(_volume);
    _save_setting("volume", _volume);
    kLog.debug("设置音量: " + one_decimal(_volume));
}

bool SoundService::set_custom_sound(const QString& file_path) {
    // Both checks run before anything is changed, which lets a refusal leave the old sound in
    // place. An empty path skips them and selects the default.
    if (!file_path.isEmpty()) {
        if (!is_file(file_path)) {
            kLog.error("自定义声音文件不存在: " + file_path);
            return false;
        }
        // Only the name is examined, not the content: "Bell.WAV" passes, while "bell" and a file
        // named just ".wav" have no suffix and are refused.
        if (path_suffix(file_path).toLower() != QLatin1String(".wav")) {
            kLog.error("仅支持 WAV 格式声音文件: " + file_path);
            return false;
        }
    }
    _custom_path = file_path;
    _save_setting("custom_path", file_path.toStdString());
    // Runs after _custom_path is set, since it reads that member to choose the file.
    _apply_sound_source();
    kLog.info("自定义声音文件已设置: " + (file_path.isEmpty() ? QStringLiteral("(默认)") : file_path));
    return true;
}

QString SoundService::get_default_sound_path() const {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(default_sound_file().toStdString()), ec);
    // weakly_canonical() resolves the part of the path that exists and appends the rest, so a
    // missing file still gives a full path. With the error code it reports failure without
    // throwing, and the unresolved absolute path is returned then.
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    return QString::fromStdString((ec ? absolute : resolved).string());
}
