#pragma once

// 声音服务: plays the alert sound (a WAV file: the user's choice, else
// data/notice.wav under the working directory, else the one next to the
// executable) at the chosen volume whenever
// the signal bus asks for it and the user's switch is on. Its three settings
// live in the user-settings section "notification_sound". GUI thread only.

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// The one thing that makes a sound; tests swap it for a recorder.
class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    virtual void set_source(const QUrl& url) = 0;
    virtual void set_volume(double volume) = 0;
    // Starts playing and returns at once.
    virtual void play() = 0;
    // False where the machine has no audio output to play on.
    virtual bool has_output() const { return true; }
};

class SoundService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* _SETTINGS_PREFIX = "notification_sound";
    static constexpr const char* _DEFAULT_SOUND_FILE = "data/notice.wav";

    // Without a player the service makes its own QSoundEffect.
    explicit SoundService(QObject* parent = nullptr, std::unique_ptr<ISoundPlayer> player = nullptr);
    ~SoundService() override;

    // Plays the configured sound, or `sound_file` instead, when switched on.
    void play(const std::optional<QString>& sound_file = std::nullopt);
    // What a test of the sound came to.
    enum class TestResult { Playing, NoSoundFile, NoAudioOutput, Failed };
    // Plays the loaded sound whatever the switch says, where there is a file
    // to play and an audio output to play it on (what was not is logged).
    TestResult test_play();
    void set_enabled(bool enabled);
    bool is_enabled() const { return _enabled; }
    // Clamped to 0.0-1.0, applied at once and stored.
    void set_volume(double volume);
    double get_volume() const { return _volume; }
    // An existing .wav file (any letter case), or "" for the default file;
    // false, with nothing changed, for a missing file or another format.
    bool set_custom_sound(const QString& file_path);
    QString get_custom_sound() const { return _custom_path; }
    // The default file made absolute against the working directory, links
    // resolved, whether it exists or not.
    QString get_default_sound_path() const;
    // Reads the three settings again (their defaults where the store has none) and applies them.
    void reload_settings();
    // The file the settings loaded, as configured; empty while none is available.
    QString current_source() const { return _current_source; }

private Q_SLOTS:
    void _on_play_requested();

private:
    void _apply_sound_source();
    void _load_settings();
    template <class V>
    void _save_setting(const char* key, const V& value);

    std::unique_ptr<ISoundPlayer> _sound_effect;
    bool _enabled = true;
    double _volume = 0.8;
    QString _custom_path;
    QString _current_source;
};
