#include "src/core/event_bus/event_bus.h"

#include "src/core/logger_manager.h"

#include <atomic>
#include <cstdlib>
#include <string>

#if defined(__GNUC__) || defined(__clang__)
#include <cxxabi.h>
#endif

namespace {
const Logger kLog = get_logger("src.core.event_bus.event_bus");

// The unqualified class name of a record type, e.g. "LotteryDataUpdatedEvent".
std::string short_type_name(std::type_index type) {
    std::string name = type.name();
#if defined(__GNUC__) || defined(__clang__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && demangled) name = demangled;
    std::free(demangled);
#endif
    for (const char* prefix : {"struct ", "class "})
        if (name.rfind(prefix, 0) == 0) name.erase(0, std::char_traits<char>::length(prefix));
    if (auto pos = name.rfind("::"); pos != std::string::npos) name.erase(0, pos + 2);
    return name;
}

// Identity of a handler made from an arbitrary callable: its copies share it.
struct CallableId {
    unsigned long long value;
    bool operator==(const CallableId&) const = default;
};

CallableId next_callable_id() {
    static std::atomic<unsigned long long> counter{0};
    return CallableId{++counter};
}
}  // namespace

EventBus::Handler::Handler(std::function<void(const Event&)> fn) : Handler(std::move(fn), next_callable_id()) {}

bool EventBus::Handler::operator==(const Handler& other) const {
    return impl_ == other.impl_ || impl_->identity->equals(*other.impl_->identity);
}

EventBus::EventBus() { kLog.info("事件总线初始化"); }

void EventBus::subscribe(std::type_index event_type, Handler callback) {
    auto& list = subscribers_[event_type];
    if (!list) list = std::make_shared<HandlerList>();
    list->push_back(std::move(callback));
    kLog.debug("订阅事件: " + short_type_name(event_type));
}

void EventBus::unsubscribe(std::type_index event_type, const Handler& callback) {
    auto it = subscribers_.find(event_type);
    if (it == subscribers_.end()) return;
    HandlerList& list = *it->second;
    for (auto entry = list.begin(); entry != list.end(); ++entry) {
        if (*entry == callback) {
            list.erase(entry);
            kLog.debug("取消订阅事件: " + short_type_name(event_type));
            return;
        }
    }
}

void EventBus::publish(const Event& event) {
    const std::type_index type = typeid(event);
    const std::string type_name = short_type_name(type);
    std::shared_ptr<HandlerList> list;
    if (auto it = subscribers_.find(type); it != subscribers_.end()) list = it->second;
    kLog.debug("发布事件: " + type_name + ", 订阅者数量: " + std::to_string(list ? list->size() : 0));
    if (!list) return;

    // Walk the live list by position, re-reading its length at every step:
    // handlers added during the publish are called in it, and a removal at or
    // before the current position skips the handler that would come next.
    for (size_t i = 0; i < list->size(); ++i) {
        const Handler handler = (*list)[i];  // the list may grow while it runs
        try {
            handler(event);
        } catch (const std::exception& e) {
            kLog.error("事件处理失败: " + type_name + ", 错误: " + e.what(), true);
        }
    }
}

void EventBus::clear() {
    const int count = get_subscriber_count();
    subscribers_.clear();
    kLog.info("清空所有订阅，共" + std::to_string(count) + "个");
}

int EventBus::get_subscriber_count(std::optional<std::type_index> event_type) const {
    if (event_type) {
        auto it = subscribers_.find(*event_type);
        return it == subscribers_.end() ? 0 : static_cast<int>(it->second->size());
    }
    size_t total = 0;
    for (const auto& [type, list] : subscribers_) total += list->size();
    return static_cast<int>(total);
}
