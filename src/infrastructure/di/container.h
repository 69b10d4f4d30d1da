#pragma once

// 依赖注入容器: the configuration and every long-lived service, registered
// under its name. The services themselves are built and shut down by the
// composition root (src/entry/composition_root.h), the one place that knows
// every layer.

#include "src/core/utils/config_value.h"
#include "src/infrastructure/async_core/task.h"

#include <QString>

#include <any>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Raised by DIContainer::get for a name that is not registered.
struct KeyError : std::out_of_range {
    using std::out_of_range::out_of_range;
};

class DIContainer {
public:
    DIContainer();
    ~DIContainer();
    DIContainer(const DIContainer&) = delete;
    DIContainer& operator=(const DIContainer&) = delete;

    // 设置配置: a null or non-mapping configuration counts as empty.
    void set_config(std::optional<ConfigValue> config);
    // 获取配置值: dotted path through text keys; the default when a step is
    // missing or a value on the way is not a mapping; a present null is null.
    ConfigValue get_config(std::string_view key, ConfigValue default_value = {}) const;
    // The whole configuration; services that keep it share this object.
    std::shared_ptr<const ConfigValue> config() const { return config_; }

    // 注册实例
    template <class T>
    void register_instance(const std::string& name, std::shared_ptr<T> instance) {
        store(name, std::any(std::move(instance)));
    }
    // 获取实例; throws KeyError("实例不存在: " + name).
    template <class T>
    std::shared_ptr<T> get(const std::string& name) const {
        const std::any& slot = lookup(name);
        if (auto p = std::any_cast<std::shared_ptr<T>>(&slot)) return *p;
        throw std::bad_any_cast();
    }
    // 检查实例是否存在
    bool has(const std::string& name) const;
    std::vector<std::string> registered_names() const;

    // 如果配置文件存在，则加载配置
    void _load_config_if_exists();

    // Tasks started beside the start that are not services (they are not
    // registered); the shut-down takes them to end them first.
    void keep_task(async_core::TaskHandle task) { tasks_.push_back(std::move(task)); }
    std::vector<async_core::TaskHandle> take_tasks() { return std::exchange(tasks_, {}); }

private:
    void store(const std::string& name, std::any instance);
    const std::any& lookup(const std::string& name) const;

    std::vector<std::pair<std::string, std::any>> instances_;
    std::shared_ptr<const ConfigValue> config_;
    std::vector<async_core::TaskHandle> tasks_;
};
