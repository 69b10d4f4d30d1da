/*
 * Keeps the table of digit positions that a draw can be judged by: a constant built-in set plus
 * custom entries held in memory and mirrored to a repository. Lookups read memory only. Adding and
 * deleting change memory first, then await the repository, and undo the memory change if storing
 * fails. Other calls can run during those awaits, so each undo first checks that the name has not
 * been changed again. Without a repository the same operations work in memory alone.
 */
#include "src/application/position/position_service.h"

#include "src/core/logger_manager.h"
#include "src/core/records/lottery_models.h"
#include "src/infrastructure/database/repositories/position_repository.h"

#include <QStringList>

#include <algorithm>
#include <set>
#include <string>

namespace {
const Logger kLog = get_logger("src.application.position.position_service");

PositionConfigs preset_table() {
    PositionConfigs t;
    // Each value is the list of zero-based digit indexes followed by the star, and the star equals
    // the number of indexes in every row, the same rule check_custom_position enforces for custom
    // entries.
    t.insert_or_assign(QStringLiteral("万位"), {{0}, 1});
    t.insert_or_assign(QStringLiteral("千位"), {{1}, 1});
    t.insert_or_assign(QStringLiteral("百位"), {{2}, 1});
    t.insert_or_assign(QStringLiteral("十位"), {{3}, 1});
    t.insert_or_assign(QStringLiteral("个位"), {{4}, 1});
    t.insert_or_assign(QStringLiteral("前二"), {{0, 1}, 2});
    t.insert_or_assign(QStringLiteral("后二"), {{3, 4}, 2});
    t.insert_or_assign(QStringLiteral("前三"), {{0, 1, 2}, 3});
    t.insert_or_assign(QStringLiteral("中三"), {{1, 2, 3}, 3});
    t.insert_or_assign(QStringLiteral("后三"), {{2, 3, 4}, 3});
    t.insert_or_assign(QStringLiteral("前四"), {{0, 1, 2, 3}, 4});
    t.insert_or_assign(QStringLiteral("后四"), {{1, 2, 3, 4}, 4});
    t.insert_or_assign(QStringLiteral("五星"), {{0, 1, 2, 3, 4}, 5});
    return t;
}

QString describe(const std::vector<int>& positions) {
    QStringList parts;
    for (int p : positions) parts << QString::number(p);
    return "[" + parts.join(QStringLiteral(", ")) + "]";
}

// Returns the table's size when the name is missing, which insert_at treats as the end.
size_t index_of(const PositionConfigs& table, const QString& name) {
    size_t i = 0;
    for (const auto& entry : table) {
        if (entry.first == name) return i;
        ++i;
    }
    return i;
}

// Puts `name` back at `index`, the other entries keeping their order.
void insert_at(PositionConfigs& table, size_t index, const QString& name, const PositionConfig& config) {
    PositionConfigs rebuilt;
    size_t i = 0;
    for (const auto& [key, value] : table) {
        // With A, C in the table and index 1, B goes in just before C, giving A, B, C.
        if (i++ == index) rebuilt.insert_or_assign(name, config);
        rebuilt.insert_or_assign(key, value);
    }
    // Reached when the table now has no entry at that index, for example because others were
    // deleted meanwhile; the entry then goes last.
    if (!rebuilt.contains(name)) rebuilt.insert_or_assign(name, config);
    table = std::move(rebuilt);
}
}  // namespace

const PositionConfigs PositionService::PRESET_POSITIONS = preset_table();

PositionService::PositionService(std::shared_ptr<PositionRepository> position_repository)
    : position_repository(std::move(position_repository)) {
    kLog.info("位置管理服务初始化");
}

async_core::Task<> PositionService::initialize() {
    if (_initialized) {
        kLog.debug("位置服务已初始化，跳过");
        co_return;
    }
    if (!position_repository) {
        kLog.warning("未提供position_repository，自定义位置将不会持久化");
        // With nothing to load, this counts as done, so later calls return early.
        _initialized = true;
        co_return;
    }
    try {
        const std::vector<CustomPositionRecord> rows = co_await position_repository->get_all();
        // Filled separately and swapped in whole, so a failed read leaves the current table
        // untouched. A successful load replaces everything, including entries added to memory
        // before it.
        PositionConfigs loaded;
        for (const CustomPositionRecord& row : rows) loaded.insert_or_assign(row.name, {row.positions, row.star});
        custom_positions = std::move(loaded);
        kLog.info("从数据库加载自定义位置: " + QString::number(custom_positions.size()) + "个");
        // Set only after the load succeeded; an exception skips it, and the next call tries again.
        _initialized = true;
    } catch (const std::exception& e) {
        kLog.error("加载自定义位置失败: " + std::string(e.what()), true);
    }
}

PositionConfigs PositionService::get_all_positions() const {
    PositionConfigs all = PRESET_POSITIONS;
    for (const auto& [name, config] : custom_positions) all.insert_or_assign(name, config);
    return all;
}

std::optional<PositionConfig> PositionService::get_position(const QString& name) const {
    if (const PositionConfig* custom = custom_positions.find(name)) return *custom;
    if (const PositionConfig* preset = PRESET_POSITIONS.find(name)) return *preset;
    return std::nullopt;
}

std::optional<QString> PositionService::check_custom_position(const std::vector<int>& positions, int star) {
    if (positions.empty()) return QStringLiteral("至少需要选择一个数字位置");
    for (int p : positions)
        if (p < 0 || p > 4) return "数字位置必须在0-4之间: " + describe(positions);
    // A set drops repeats, so 1, 1, 2 gives size 2 against 3 and is refused.
    if (std::set<int>(positions.begin(), positions.end()).size() != positions.size())
        return "数字位置不能重复: " + describe(positions);
    if (star != static_cast<int>(positions.size()))
        return "星级必须等于数字位置的个数: 星级=" + QString::number(star) +
               ", 位置个数=" + QString::number(positions.size());
    return std::nullopt;
}

async_core::Task<bool> PositionService::add_custom_position(QString name, std::vector<int> positions, int star) {
    if (PRESET_POSITIONS.contains(name)) {
        kLog.warning("不能覆盖预置位置: " + name);
        co_return false;
    }
    if (const std::optional<QString> problem = check_custom_position(positions, star)) {
        kLog.warning("无效的自定义位置: " + name + ", " + *problem);
        co_return false;
    }

    // Remembered before the overwrite so that a failed save can restore the replaced entry; it
    // stays empty when the name is new.
    std::optional<PositionConfig> previous;
    if (const PositionConfig* existing = custom_positions.find(name)) previous = *existing;
    const PositionConfig config{positions, star};
    // Visible to lookups from here on, while the save is still running.
    custom_positions.insert_or_assign(name, config);

    if (!position_repository) {
        kLog.warning("添加自定义位置（仅内存）: " + name);
        co_return true;
    }

    // Stays false both when the repository reports failure and when it throws, so both cases reach
    // the same undo below.
    bool saved = false;
    try {
        saved = co_await position_repository->save(name, positions, star);
        if (!saved) kLog.error("保存自定义位置到数据库失败: " + name);
    } catch (const std::exception& e) {
        kLog.error("保存自定义位置失败: " + std::string(e.what()), true);
    }
    if (saved) {
        kLog.info("添加自定义位置并保存到数据库: " + name);
        co_return true;
    }
    // Memory keeps matching the table: the entry as it was before (unless
    // another change to the name came in meanwhile).
    if (const PositionConfig* now = custom_positions.find(name); now && *now == config) {
        if (previous)
            custom_positions.insert_or_assign(name, *previous);
        else
            custom_positions.erase(name);
    }
    co_return false;
}

async_core::Task<bool> PositionService::delete_custom_position(QString name) {
    if (PRESET_POSITIONS.contains(name)) {
        kLog.warning("不能删除预置位置: " + name);
        co_return false;
    }
    const PositionConfig* existing = custom_positions.find(name);
    if (!existing) {
        kLog.warning("自定义位置不存在: " + name);
        co_return false;
    }
    // Copied because the pointer refers to an entry inside the table and must not be used after
    // the erase.
    const PositionConfig previous = *existing;
    // Has to be taken before the erase, while the name still has a place to find.
    const size_t place = index_of(custom_positions, name);
    custom_positions.erase(name);

    if (!position_repository) {
        kLog.warning("删除自定义位置（仅内存）: " + name);
        co_return true;
    }

    bool removed = false;
    try {
        removed = co_await position_repository->remove(name);
        if (!removed) kLog.warning("从数据库删除自定义位置失败: " + name);
    } catch (const std::exception& e) {
        kLog.error("删除自定义位置失败: " + std::string(e.what()), true);
    }
    if (removed) {
        kLog.info("删除自定义位置并从数据库移除: " + name);
        co_return true;
    }
    // Back in its place, unless the name was added again meanwhile.
    if (!custom_positions.contains(name)) insert_at(custom_positions, place, name, previous);
    co_return false;
}

std::vector<int> PositionService::extract_numbers(const QString& lottery_numbers,
                                                  const PositionConfig& position_config) {
    // With parsed digits 1, 2, 3, 4, 5 and indexes 3, 4 the result is 4, 5. A shorter draw gives
    // fewer digits than the star, so callers cannot rely on the length.
    const std::vector<int> numbers = parse_lottery_numbers(lottery_numbers);
    std::vector<int> out;
    for (int index : position_config.positions)
        if (index >= 0 && index < static_cast<int>(numbers.size())) out.push_back(numbers[static_cast<size_t>(index)]);
    return out;
}
