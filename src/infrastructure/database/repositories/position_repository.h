#pragma once

// 自定义位置仓储: the user's custom position combinations in
// `custom_positions` (name, the JSON list of digit indexes, star level).
// Every operation catches its failures, logs them and returns a neutral value.

#include "src/infrastructure/database/async_db.h"

#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <memory>
#include <optional>
#include <vector>

struct CustomPositionRecord {
    qint64 id = 0;
    QString name;
    std::vector<int> positions;  // digit indexes, 0 = 万位
    int star = 0;
    QString created_at;  // database time (UTC), "YYYY-MM-DD HH:MM:SS"

    bool operator==(const CustomPositionRecord&) const = default;
};

class PositionRepository {
public:
    explicit PositionRepository(std::shared_ptr<AsyncDB> db);

    // Stores the combination, replacing one of the same name (which then gets
    // a new id and comes first in get_all).
    async_core::Task<bool> save(QString name, std::vector<int> positions, int star);
    // Newest first. A row whose stored list cannot be read is skipped with a
    // warning; the others still load.
    async_core::Task<std::vector<CustomPositionRecord>> get_all();
    async_core::Task<std::optional<CustomPositionRecord>> get_by_name(QString name);
    // True when a row was deleted.
    async_core::Task<bool> remove(QString name);
    async_core::Task<bool> exists(QString name);
    async_core::Task<int> get_count();

    const std::shared_ptr<AsyncDB> db;
};
