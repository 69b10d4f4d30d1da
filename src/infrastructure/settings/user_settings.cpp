/*
 * Keeps the user's settings as one JSON object in memory and mirrors it to a file. The constructor
 * creates the folder and loads the file; after that, reads are answered from memory, and changes
 * are made there first and then written out whole if auto_save is set. Load and save errors are
 * logged rather than thrown, so callers carry on with what is in memory. A file that existed but
 * could not be loaded is marked by unreadable_file_, and the next save moves it aside before
 * writing.
 */
#include "src/infrastructure/settings/user_settings.h"

#include "src/core/logger_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <string>

namespace {
const Logger kLog = get_logger("src.infrastructure.settings.user_settings");

std::unique_ptr<UserSettings> g_user_settings;

// Empty parts are kept, so "a..b" gives "a", "" and "b", and an empty key gives one empty part.
// The list therefore has at least one element, which set relies on when it calls back().
QStringList split_key(const QString& key) { return key.split(QLatin1Char('.'), Qt::KeepEmptyParts); }

// Strict mode throws on a string that is not valid UTF-8, whereas log_text replaces the bad bytes
// so that logging does not fail.
std::string dump(const UserSettings::Json& value, int indent = -1) {
    return value.dump(indent, ' ', false, UserSettings::Json::error_handler_t::strict);
}

// Text form of a value in log lines: strings as they are, the rest as JSON.
std::string log_text(const UserSettings::Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, UserSettings::Json::error_handler_t::replace);
}

// Keys that hold secrets ("api.api_key"): their values never reach the log.
bool is_secret_key(const QString& key) {
    const QString last = key.section(QLatin1Char('.'), -1).toLower();
    return last.contains(QStringLiteral("key")) || last.contains(QStringLiteral("password")) ||
           last.contains(QStringLiteral("secret")) || last.contains(QStringLiteral("token"));
}

std::string member_count(const UserSettings::Json& object) { return std::to_string(object.size()); }
}  // namespace

UserSettings::UserSettings(QString settings_file)
    : settings_file_(std::move(settings_file)), settings_(Json::object()) {
    _ensure_directory();
    _load();
}

// A failure here leaves the constructor as an exception, unlike a failed load. mkpath also
// succeeds when the folder already exists.
void UserSettings::_ensure_directory() const {
    const QString dir = QFileInfo(settings_file_).absolutePath();
    if (!QDir().mkpath(dir)) throw std::runtime_error("无法创建目录: " + dir.toStdString());
}

void UserSettings::_load() {
    try {
        if (!QFileInfo::exists(settings_file_)) {
            kLog.info("用户设置文件不存在，使用默认设置");
            settings_ = Json::object();
            return;
        }
        QByteArray content;
        {
            QFile file(settings_file_);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error(file.errorString().toStdString() + ": " + settings_file_.toStdString());
            content = file.readAll();
            // readAll reports no failure through its result, so a read error shows only in the
            // file's state; without this check a partial text would go to the parser.
            if (file.error() != QFileDevice::NoError)
                throw std::runtime_error(file.errorString().toStdString() + ": " + settings_file_.toStdString());
        }
        // Refused while parsing, before a deep document is built at all.
        const Json::parser_callback_t depth_limit = [](int depth, Json::parse_event_t event, Json&) {
            // The parser passes the depth of the enclosing level, 0 for the outermost container.
            // With a limit of 2, {"a":{"b":{}}} would be refused at its third brace, which reports
            // depth 2.
            if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
                depth >= kMaxDepth)
                throw std::runtime_error("嵌套超过 " + std::to_string(kMaxDepth) + " 层");
            return true;
        };
        Json parsed = Json::parse(content.cbegin(), content.cend(), depth_limit);
        // Everything else addresses the settings as an object.
        if (!parsed.is_object())
            throw std::runtime_error(std::string("顶层不是 JSON 对象, 而是 ") + parsed.type_name());
        // Reached only after the whole document has parsed and proved to be an object, so
        // settings_ never holds a half-read file.
        settings_ = std::move(parsed);
        kLog.info("已加载用户设置: " + member_count(settings_) + " 个配置项");
    } catch (const std::exception& e) {
        kLog.error(std::string("加载用户设置失败: ") + e.what(), true);
        settings_ = Json::object();
        // Set for a regular file only; a missing file or a folder at that path leaves nothing to
        // back up.
        unreadable_file_ = QFileInfo(settings_file_).isFile();
    }
}

// QFile::rename does not overwrite, so an earlier backup has to be removed first, and just one is
// kept. The flag is cleared last: if a step throws, it stays set and the next save tries again
// before the file can be overwritten.
void UserSettings::_keep_unreadable_file() const {
    const QString backup = settings_file_ + QStringLiteral(".bak");
    if (QFileInfo(settings_file_).isFile()) {
        // Moved, not copied: a file that cannot be read may not be copyable either.
        if (QFileInfo::exists(backup) && !QFile::remove(backup))
            throw std::runtime_error("无法替换备份文件: " + backup.toStdString());
        if (!QFile::rename(settings_file_, backup))
            throw std::runtime_error("无法备份无法读取的用户设置文件: " + settings_file_.toStdString());
        kLog.warning("无法读取的用户设置文件已保留为: " + backup);
    }
    unreadable_file_ = false;
}

void UserSettings::_save() const {
    try {
        // Serialised before any file is touched, so a value that cannot be dumped leaves both the
        // settings file and the backup alone.
        const std::string text = dump(settings_, 2);
        // The user's other keys in an unreadable file survive beside the new one.
        if (unreadable_file_) _keep_unreadable_file();
        // Written to a temporary file and renamed over the old one, so a crash
        // mid-write never leaves a truncated settings file. Unbuffered: a
        // buffered write that a full disk refuses still lets commit() rename
        // an empty file over the old one (Qt 6.4).
        QSaveFile file(settings_file_);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw std::runtime_error(file.errorString().toStdString() + ": " + settings_file_.toStdString());
        // A short write skips commit(), and the QSaveFile then discards its temporary file on
        // destruction, leaving the old settings in place.
        if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
            !file.commit())
            throw std::runtime_error(file.errorString().toStdString() + ": " + settings_file_.toStdString());
        kLog.debug("用户设置已保存: " + member_count(settings_) + " 个配置项");
    } catch (const std::exception& e) {
        kLog.error(std::string("保存用户设置失败: ") + e.what(), true);
    }
}

UserSettings::Json UserSettings::get(const QString& key, const Json& default_value) const {
    try {
        const Json* current = &settings_;
        for (const QString& part : split_key(key)) {
            if (!current->is_object()) return default_value;
            auto member = current->find(part.toStdString());
            if (member == current->end()) return default_value;
            current = &*member;
        }
        // A stored null counts as unset and gives the default.
        return current->is_null() ? default_value : *current;
    } catch (const std::exception& e) {
        kLog.warning("获取设置 " + key + " 失败: " + QString::fromUtf8(e.what()));
        return default_value;
    }
}

// Builds the path as it goes. A missing step, or one that holds something other than an object,
// becomes an empty object: setting "a.b" to 1 on {"a":5} gives {"a":{"b":1}}, and the 5 is lost.
void UserSettings::set(const QString& key, Json value, bool auto_save) {
    try {
        const QStringList parts = split_key(key);
        Json* current = &settings_;
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            Json& member = (*current)[parts[i].toStdString()];
            if (!member.is_object()) member = Json::object();
            current = &member;
        }
        // The log text must be taken before the value is moved into the tree.
        const std::string text = is_secret_key(key) ? std::string("******") : log_text(value);
        (*current)[parts.back().toStdString()] = std::move(value);
        if (auto_save) _save();
        kLog.debug("设置 " + key.toStdString() + " = " + text);
    } catch (const std::exception& e) {
        kLog.error("设置 " + key.toStdString() + " 失败: " + e.what(), true);
    }
}

// The name is not split at dots, here or in set_section: "a.b" means one top-level member of that
// name, not the path that get and set would follow.
UserSettings::Json UserSettings::get_section(const QString& section) const {
    auto member = settings_.find(section.toStdString());
    return member == settings_.end() ? Json::object() : *member;
}

void UserSettings::set_section(const QString& section, Json values, bool auto_save) {
    try {
        // Counted before the move. The log line gives only this number, which keeps any secrets in
        // the section out of it.
        const std::string count = member_count(values);
        settings_[section.toStdString()] = std::move(values);
        if (auto_save) _save();
        kLog.debug("设置配置节 " + section.toStdString() + ": " + count + " 个配置项");
    } catch (const std::exception& e) {
        kLog.error("设置配置节 " + section.toStdString() + " 失败: " + e.what(), true);
    }
}

void UserSettings::clear(bool auto_save) {
    settings_ = Json::object();
    if (auto_save) _save();
    kLog.info("已清空所有用户设置");
}

// Created on first use. If the constructor throws, the pointer stays empty and the next call tries
// again.
UserSettings& get_user_settings() {
    if (!g_user_settings) g_user_settings = std::make_unique<UserSettings>();
    return *g_user_settings;
}

// References obtained earlier dangle after this; the next get_user_settings builds a new object,
// which reads the file again.
void reset_user_settings() { g_user_settings.reset(); }

// Strings count by length alone, so "0" and "false" are true. Null is false, as are 0, 0.0 and an
// empty array or object.
bool settings_truthy(const UserSettings::Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get<std::string>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return false;
}
