/*
 * Holds the configuration tree and a list of named, type-erased instances. The configuration is an
 * immutable shared object that is replaced as a whole, so whoever took it from config() earlier
 * keeps the old tree. Instances pass through store and lookup as std::any, and the templated get
 * in the header casts them back to the type they were registered with. Lookups are linear scans
 * over the list.
 */
#include "src/infrastructure/di/container.h"

#include "src/core/app_identity.h"
#include "src/core/logger_manager.h"

#include <filesystem>

namespace {
const Logger kLog = get_logger("src.infrastructure.di.container");

std::shared_ptr<const ConfigValue> empty_config() { return std::make_shared<const ConfigValue>(ConfigValue::map()); }
}  // namespace

DIContainer::DIContainer() : config_(empty_config()) { kLog.info("依赖注入容器初始化"); }

DIContainer::~DIContainer() = default;

// config_ is set to a map on each path here, as in the constructor and the file loader, so
// get_config can dereference it without a null check.
void DIContainer::set_config(std::optional<ConfigValue> config) {
    if (config && config->is_map())
        config_ = std::make_shared<const ConfigValue>(std::move(*config));
    else
        config_ = empty_config();
    kLog.info("配置已加载");
}

// Walks one segment per round. For "a.b" the first round finds "a" and moves start to 2; the
// second finds no further dot, looks up "b" and returns it. A null found at the last segment is
// returned as it is, while a null before that gives the default without a warning.
ConfigValue DIContainer::get_config(std::string_view key, ConfigValue default_value) const {
    const ConfigValue* current = config_.get();
    size_t start = 0;
    while (true) {
        const size_t dot = key.find('.', start);
        if (!current->is_map()) {
            // A null on the way leaves the setting unset; any other value there is the wrong kind.
            if (!current->is_null())
                kLog.warning("配置项 " + std::string(key.substr(0, start - 1)) + " 无效 (应为映射, 实际为" +
                             config_kind_name(current->type()) + "), " + std::string(key) + " 使用默认值");
            return default_value.with_key(std::string(key));
        }
        current = current->find(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (!current) return default_value.with_key(std::string(key));
        if (dot == std::string_view::npos) return current->with_key(std::string(key));
        start = dot + 1;
    }
}

// Registering a name again replaces the instance in its old position, so registered_names keeps
// the order of first registration.
void DIContainer::store(const std::string& name, std::any instance) {
    bool replaced = false;
    for (auto& [n, slot] : instances_) {
        if (n == name) {
            slot = std::move(instance);
            replaced = true;
            break;
        }
    }
    if (!replaced) instances_.emplace_back(name, std::move(instance));
    kLog.debug("注册实例: " + name);
}

// The reference points into instances_ and may dangle after the next store; get copies the
// shared_ptr out at once.
const std::any& DIContainer::lookup(const std::string& name) const {
    for (const auto& [n, slot] : instances_)
        if (n == name) return slot;
    throw KeyError("实例不存在: " + name);
}

bool DIContainer::has(const std::string& name) const {
    for (const auto& [n, slot] : instances_)
        if (n == name) return true;
    return false;
}

std::vector<std::string> DIContainer::registered_names() const {
    std::vector<std::string> names;
    for (const auto& [n, slot] : instances_) names.push_back(n);
    return names;
}

void DIContainer::_load_config_if_exists() {
    namespace fs = std::filesystem;
    const std::vector<fs::path> candidates = {
        fs::path("config") / "config.yaml",
        fs::path(program_folder().toStdString()) / "src" / "config" / "config.yaml",
    };
    // The first file that loads wins, even if it is empty. One that fails to load is logged and
    // the next is tried; config_ is assigned only after a successful load, so it stays as it was
    // when no candidate works.
    for (const auto& path : candidates) {
        std::error_code ec;
        if (!fs::exists(path, ec)) continue;
        try {
            ConfigValue doc = load_yaml_file(path);
            if (doc.is_map() && doc.size() > 0)
                config_ = std::make_shared<const ConfigValue>(std::move(doc));
            else
                config_ = empty_config();
            kLog.info("从 " + path.string() + " 加载配置成功");
            return;
        } catch (const std::exception& e) {
            kLog.error("加载配置文件失败 " + path.string() + ": " + e.what());
        }
    }
    kLog.warning("未找到配置文件，使用空配置");
}
