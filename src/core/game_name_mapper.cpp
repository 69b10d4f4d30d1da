/*
 * Keeps two maps, code to name and name to code, filled together from the YAML configuration or
 * from the built-in table. The constructor and reload both go through _load_mappings, which falls
 * back to the defaults when the file is absent or any step of reading it throws. Lookups only read
 * the maps.
 */
#include "src/core/game_name_mapper.h"

#include "src/core/app_identity.h"
#include "src/core/logger_manager.h"
#include "src/core/utils/config_value.h"
#include "src/core/utils/py_compat.h"

#include <filesystem>

namespace {
const Logger kLog = get_logger("src.core.game_name_mapper");

constexpr std::pair<const char*, const char*> kBuiltInGames[] = {
    {"Ethereum1", "以太坊分分彩"}, {"Ethereum3", "以太坊3分彩"},
    {"Ethereum5", "以太坊5分彩"},  {"Ethereum1-New", "新以太坊分分彩"},
    {"TRON1", "波场分分彩"},       {"TRON3", "波场3分彩"},
    {"TRON5", "波场5分彩"},        {"TRON1-Hash", "哈希分分彩"},
    {"Binance1", "币安分分彩"},    {"Binance3", "币安3分彩"},
    {"Binance5", "币安5分彩"},
};

// Game keys are shown as text; a number or a truth value is written as Python would.
QString key_text(const ConfigValue& v) {
    // A list or map cannot serve as a key. The exception ends in the catch of _load_mappings, so
    // one such value replaces the whole configuration with the defaults.
    if (!v.is_scalar())
        throw std::runtime_error("unhashable type: '" + std::string(v.is_list() ? "list" : "dict") + "'");
    return QString::fromStdString(py_str(v));
}

// A `name` or `code` setting: a text setting, so any scalar as written ("0012" keeps its zeros).
QString setting_text(const ConfigValue& v) {
    if (v.is_null() || !v.is_scalar()) return key_text(v);  // "None", or refused as before
    return QString::fromStdString(v.to_string(""));
}

// The file the program itself reads, beside the executable, so a start from
// another folder (a desktop shortcut) still names the configured games; else
// the working directory's. When neither exists, the one beside the executable.
std::filesystem::path config_path() {
    const std::filesystem::path relative = std::filesystem::path("config") / "config.yaml";
    const std::filesystem::path beside = std::filesystem::path(program_folder().toStdString()) / relative;
    // The error_code overloads make a failed file check count as "not there" instead of throwing.
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside;
    if (std::filesystem::exists(relative, ec)) return relative;
    return beside;
}

}  // namespace

GameNameMapper& GameNameMapper::instance() {
    // Allocated once and not deleted, so references stay valid even while static objects are being
    // destroyed.
    static GameNameMapper* mapper = new GameNameMapper();
    return *mapper;
}

GameNameMapper::GameNameMapper() { _load_mappings(); }

QString GameNameMapper::get_name(const QString& game_code) const {
    if (const QString* name = name_map_.find(game_code)) return *name;
    return game_code;
}

std::optional<QString> GameNameMapper::get_code(const QString& game_name) const {
    if (const QString* code = code_map_.find(game_name)) return *code;
    return std::nullopt;
}

void GameNameMapper::reload() {
    // Cleared first, so games dropped from the file do not linger.
    name_map_.clear();
    code_map_.clear();
    _load_mappings();
}

void GameNameMapper::_load_mappings() {
    const std::filesystem::path path = config_path();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        kLog.warning("配置文件不存在: " + path.string());
        _load_default_mappings();
        return;
    }
    try {
        ConfigValue doc = load_yaml_file(path);
        if (!doc.is_map()) throw std::runtime_error("配置文件内容不是映射");
        const ConfigValue* games = doc.find("games");
        // Stands in for an absent games section and must outlive the loop that reads it through
        // the pointer. The maps then end up empty, without the defaults.
        ConfigValue none = ConfigValue::map();
        if (!games) games = &none;
        if (!games->is_map()) throw std::runtime_error("games 配置不是映射");
        for (const auto& [key, entry] : games->as_map()) {
            if (!entry.is_map()) continue;
            const ConfigValue* name_v = entry.find("name");
            const ConfigValue* code_v = entry.find("code");
            // The entry's key fills whichever field is missing: key "A" with only name "B" maps
            // "A" to "B" and back.
            QString name = name_v ? setting_text(*name_v) : key_text(key);
            QString code = code_v ? setting_text(*code_v) : key_text(key);
            // Later entries win. Two codes sharing a name both stay in name_map_, but code_map_
            // keeps only the last code.
            name_map_.insert_or_assign(code, name);
            code_map_.insert_or_assign(name, code);
        }
        kLog.info("成功加载 " + std::to_string(name_map_.size()) + " 个游戏名称映射");
    } catch (const std::exception& e) {
        kLog.error(std::string("加载游戏名称映射失败: ") + e.what(), true);
        _load_default_mappings();
    }
}

void GameNameMapper::_load_default_mappings() {
    // A load that threw midway may have left some entries behind, so they go before the defaults
    // are added.
    name_map_.clear();
    code_map_.clear();
    for (const auto& [code, name] : kBuiltInGames)
        name_map_.insert_or_assign(QString::fromUtf8(code), QString::fromUtf8(name));
    for (const auto& [code, name] : kBuiltInGames)
        code_map_.insert_or_assign(QString::fromUtf8(name), QString::fromUtf8(code));
    kLog.info("使用默认游戏名称映射: " + std::to_string(name_map_.size()) + " 个");
}
