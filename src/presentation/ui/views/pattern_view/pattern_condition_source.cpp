/*
 * Adapts the omission monitor service to the condition interface the page reads, and looks that
 * source up in the container. Reloading is awaited on the monitor; reading afterwards copies its
 * figures into plain structs, so the page holds no pointer to a monitor condition.
 */
#include "src/presentation/ui/views/pattern_view/pattern_condition_source.h"

#include "src/infrastructure/di/container.h"

#include <any>

#include "src/application/omission_monitor/omission_monitor_service.h"

// The page reads the omission monitor's conditions through this adapter.

namespace {
class MonitorConditionSource : public IPatternConditionSource {
public:
    explicit MonitorConditionSource(std::shared_ptr<OmissionMonitorService> monitor) : monitor_(std::move(monitor)) {}

    async_core::Task<> reload_conditions(QString game_code) override {
        co_await monitor_->reload_conditions_from_db(std::move(game_code));
    }

    std::vector<PatternConditionFigures> conditions_by_game(const QString& game_code) const override {
        std::vector<PatternConditionFigures> out;
        for (const auto& condition : monitor_->get_conditions_by_game(game_code)) {
            // The monitor's list may hold null pointers; they are skipped, so the result can be
            // shorter than that list.
            if (!condition) continue;
            out.push_back(PatternConditionFigures{condition->position, condition->pattern_type,
                                                  condition->pattern_value, condition->figures.current_omission,
                                                  condition->figures.max_omission, condition->figures.avg_omission,
                                                  condition->figures.appear_count});
        }
        return out;
    }

private:
    std::shared_ptr<OmissionMonitorService> monitor_;
};
}  // namespace

// An unregistered name gives null. A type mismatch on the first get only means that the entry may
// be stored as the interface.
std::shared_ptr<IPatternConditionSource> find_condition_source(DIContainer& container) {
    if (!container.has("omission_monitor_service")) return nullptr;
    try {
        return std::make_shared<MonitorConditionSource>(
            container.get<OmissionMonitorService>("omission_monitor_service"));
    } catch (const std::bad_any_cast&) {
        // registered as the page's own interface (tests)
    }
    // Outside the try, so a second mismatch reaches the caller.
    return container.get<IPatternConditionSource>("omission_monitor_service");
}
