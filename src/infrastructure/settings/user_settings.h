#pragma once

// 用户设置: the user's preferences, one JSON object kept in memory and written
// whole to data/user_settings.json after every change. Values are addressed by
// dotted keys ("notification.draw_notify_enabled") or as top-level sections.
// Member order is kept; the store gives no key a meaning and holds no
// defaults: each reader passes its own. GUI thread only.

#include <QString>

#include <nlohmann/json.hpp>

class UserSettings {
public:
    using Json = nlohmann::ordered_json;

    // Deepest nesting of objects and lists a settings file may hold; a deeper
    // one is unreadable (the recursive copy and write would overflow the stack).
    static constexpr int kMaxDepth = 64;

    // Creates the file's folder (failure reaches the caller) and reads the file
    // once. A missing or unreadable file gives an empty store; an unreadable one
    // is left as it is until the first saving change, which first moves it
    // aside to "<file>.bak" so its other keys can be recovered.
    explicit UserSettings(QString settings_file = QStringLiteral("data/user_settings.json"));
    UserSettings(const UserSettings&) = delete;
    UserSettings& operator=(const UserSettings&) = delete;

    // The value at the dotted key; `default_value` when a member on the way is
    // missing or no object, or the value is null.
    Json get(const QString& key, const Json& default_value = nullptr) const;
    // Stores the value at the dotted key, replacing non-objects on the way with
    // objects. Never fails towards the caller: a failed save is logged.
    void set(const QString& key, Json value, bool auto_save = true);
    // The top-level member named exactly `section` (no dot splitting), or {}.
    Json get_section(const QString& section) const;
    // Replaces the whole top-level member `section` with `values`.
    void set_section(const QString& section, Json values, bool auto_save = true);
    void clear(bool auto_save = true);

    const QString& settings_file() const { return settings_file_; }
    const Json& settings() const { return settings_; }

private:
    void _ensure_directory() const;
    void _load();
    void _save() const;

    void _keep_unreadable_file() const;

    QString settings_file_;
    Json settings_;
    // The file on disk could not be read: it is moved aside before the first save.
    mutable bool unreadable_file_ = false;
};

// Python's truth value of a stored value (a hand-edited file may hold any
// JSON): null, false, 0, "", [] and {} are false.
bool settings_truthy(const UserSettings::Json& value);

// The process-wide store, made on first use. A failed construction is passed to
// the caller and tried again on the next call.
UserSettings& get_user_settings();
// Drops the process-wide store so the next get_user_settings() reads the file again (tests).
void reset_user_settings();
