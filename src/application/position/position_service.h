#pragma once

// 位置管理服务: the 13 built-in position groups and the user's custom
// combinations, loaded from and kept in step with `custom_positions`.
// Built once, `initialize()` awaited before anything else uses it.

#include "src/core/pattern_hub/i_position_source.h"
#include "src/core/records/pattern_models.h"

#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <memory>
#include <optional>
#include <vector>

class PositionRepository;

class PositionService : public IPositionSource {
public:
    // "万位" … "五星", in table order.
    static const PositionConfigs PRESET_POSITIONS;

    // Without a repository every change stays in memory.
    explicit PositionService(std::shared_ptr<PositionRepository> position_repository = nullptr);

    // Loads the custom positions once (again after a failed load).
    async_core::Task<> initialize();

    // A new table: the built-in positions, then the custom ones (a custom
    // entry with a built-in name takes that entry's place).
    PositionConfigs get_all_positions() const override;
    // Built-in or custom, with the same precedence; none when unknown.
    std::optional<PositionConfig> get_position(const QString& name) const;

    // Adds or replaces a custom position. False for a built-in name, for a
    // configuration no draw could ever be evaluated with, and when storing
    // fails (memory is then left as it was).
    async_core::Task<bool> add_custom_position(QString name, std::vector<int> positions, int star);
    // False for a built-in or unknown name, and when the stored row could not
    // be removed (memory is then left as it was).
    async_core::Task<bool> delete_custom_position(QString name);

    // Why a custom configuration cannot be used (indexes outside 0-4, a
    // repeated index, no index, a star other than the number of indexes), or
    // none when it can.
    static std::optional<QString> check_custom_position(const std::vector<int>& positions, int star);

    // The draw's digits at the configuration's indexes, in their order;
    // indexes the draw does not supply are left out.
    static std::vector<int> extract_numbers(const QString& lottery_numbers, const PositionConfig& position_config);

    // The custom table, in load order (newest first), then in order of adding.
    PositionConfigs custom_positions;
    const std::shared_ptr<PositionRepository> position_repository;
    // True once the custom positions are loaded (or there is no repository).
    bool _initialized = false;
};
