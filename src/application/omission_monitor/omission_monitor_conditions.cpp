// Creating, changing, deleting, paging and counting conditions; the summary statistics.

#include "src/application/draws/lottery_data_hub.h"
#include "src/application/draws/pattern_data_hub.h"
#include "src/application/omission_monitor/enums.h"
#include "src/application/omission_monitor/omission_monitor_internal.h"
#include "src/application/omission_monitor/omission_monitor_service.h"
#include "src/core/utils/beijing_time.h"
#include "src/core/utils/py_compat.h"
#include "src/infrastructure/database/repositories/stats_repository.h"

#include <algorithm>
#include <stdexcept>

using omission_monitor_detail::log;
using omission_monitor_detail::num;

namespace {

// A batch item as Python prints a mapping, in the item's own key order:
// {'game_code': 'TRON1', 'threshold': None}.
QString describe(const VariantDict& item) {
    QStringList parts;
    for (const auto& [key, value] : item)
        parts << QString::fromStdString(py_repr(QVariant(key), PyQuote::Plain) + ": " + py_repr(value, PyQuote::Plain));
    return "{" + parts.join(", ") + "}";
}

// Hands back a reference into the item itself, so it lives no longer than the item does. A key
// that is present with a null value passes; just an absent key throws, which batch_add_conditions
// catches and logs for that one item.
const QVariant& required(const VariantDict& item, const char* key) {
    const QVariant* v = item.find(QString::fromLatin1(key));
    if (!v) throw MissingKeyError(QString::fromLatin1(key));
    return *v;
}

// Keeps unset apart from zero: a null becomes no value, while 0 stays 0. Text that is not a number
// also becomes 0, since toInt() reports failure that way.
std::optional<int> optional_int(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    return v.toInt();
}

// Sets the field of that name; false for a name the record does not have.
bool assign_field(OmissionCondition& c, const QString& name, const QVariant& v) {
    // A null value clears a text field instead of leaving the old text in place.
    auto text = [&v] { return v.isNull() ? QString() : v.toString(); };
    if (name == u"game_code")
        c.game_code = text();
    else if (name == u"position")
        c.position = text();
    else if (name == u"pattern_type")
        c.pattern_type = text();
    else if (name == u"pattern_value")
        c.pattern_value = text();
    else if (name == u"threshold")
        c.threshold = optional_int(v);
    else if (name == u"omission_type")
        c.omission_type = ConditionKind::from_value(text());
    else if (name == u"is_preset")
        c.is_preset = v.toBool();
    else if (name == u"custom_numbers")
        c.custom_numbers = text();
    else if (name == u"is_active")
        c.is_active = v.toBool();
    else if (name == u"current_omission")
        c.figures.current_omission = v.toInt();
    else if (name == u"max_omission")
        c.figures.max_omission = v.toInt();
    else if (name == u"avg_omission")
        c.figures.avg_omission = v.toDouble();
    else if (name == u"appear_count")
        c.figures.appear_count = v.toInt();
    else if (name == u"last_hit_period")
        c.figures.last_hit_period = text();
    else if (name == u"last_draw_number")
        c.figures.last_draw_number = text();
    else if (name == u"latest_period")
        c.latest_period = text();
    else if (name == u"last_processed_period")
        c.figures.last_processed_period = text();
    else if (name == u"omission_total")
        c.figures.omission_total = v.toLongLong();
    else if (name == u"omission_count")
        c.figures.omission_count = v.toInt();
    else if (name == u"id")
        c.id = v.isNull() ? std::nullopt : std::optional<qint64>(v.toLongLong());
    else if (name == u"created_at")
        c.created_at = v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
    else if (name == u"updated_at")
        c.updated_at = v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
    else
        return false;
    // Reached from each branch that matched a name. update_condition does not look at the result,
    // so a name unknown here leaves the cached condition as it was.
    return true;
}

// The in-memory filter of the paging and counting without a store: exact
// game and position, lower-cased search, no trimming.
bool passes(const OmissionCondition& c, const ConditionFilter& f, const std::optional<QSet<QString>>& enabled) {
    // For game and position an unset filter and an empty text mean the same: no restriction.
    if (f.game_code && !f.game_code->isEmpty() && c.game_code != *f.game_code) return false;
    if (f.position && !f.position->isEmpty() && c.position != *f.position) return false;
    // Three-state: unset keeps active and inactive conditions alike, true or false keeps just that
    // kind.
    if (f.is_active && c.is_active != *f.is_active) return false;
    if (enabled && !enabled->contains(c.game_code)) return false;
    if (!f.search_text.isEmpty()) {
        // Three of the fields must equal the whole search text, whereas the pattern value needs
        // only to begin with it. Searching "12" therefore keeps a pattern value "123", but not a
        // condition whose position is "123" and whose pattern value is "3".
        const QString s = f.search_text.toLower();
        if (c.game_code.toLower() != s && c.position.toLower() != s && c.pattern_type.toLower() != s &&
            !c.pattern_value.toLower().startsWith(s))
            return false;
    }
    return true;
}

ConditionList filtered(const ConditionList& all, const ConditionFilter& f) {
    std::optional<QSet<QString>> enabled;
    // The set is built once for the whole list, so each condition costs one lookup. A list that is
    // given but empty differs from no list: it lets no game through, so the result is empty.
    if (f.enabled_game_codes) enabled = QSet<QString>(f.enabled_game_codes->begin(), f.enabled_game_codes->end());
    ConditionList out;
    for (const ConditionPtr& c : all)
        if (passes(*c, f, enabled)) out.push_back(c);
    // Holds the same shared conditions as the input, in the same order; nothing is copied but the
    // pointers.
    return out;
}

// The sort keys of an in-memory page other than the two omissions (those
// sort by number): a field of the mapping form as text, where an unset
// value, a zero and false are all the empty text. An unknown key sorts nothing.
QString number_text(qint64 v) { return v == 0 ? QString() : QString::number(v); }
// Compared as text, not by size: "10.5" comes before "9.2", because '1' sorts before '9'. The same
// goes for number_text.
QString real_text(double v) { return v == 0.0 ? QString() : QString::fromStdString(py_repr_float(v)); }
// Ascending order puts the false ones first, the empty text being less than "True".
QString flag_text(bool v) { return v ? QStringLiteral("True") : QString(); }
// Unset and zero end up as the same key, so they are not told apart in the order.
QString optional_text(const std::optional<qint64>& v) { return v ? number_text(*v) : QString(); }
QString optional_text(const std::optional<int>& v) { return v ? number_text(*v) : QString(); }
QString optional_text(const std::optional<QString>& v) { return v.value_or(QString()); }

using TextKey = QString (*)(const OmissionCondition&);
// Ties a field name to the function that yields its key. A plain function pointer is enough
// because the lambdas in the table capture nothing; one with a capture would not convert.
struct TextSortKey {
    QStringView name;
    TextKey text;
};
using C = const OmissionCondition&;
// The names are views of string literals, which live as long as the program, so storing views is
// fine. max_omission and current_omission have no entry because get_conditions_page sorts them as
// numbers before it comes here; a new field that must sort by size belongs there too.
const TextSortKey kTextSortKeys[] = {
    {u"game_code", [](C c) { return c.game_code; }},
    {u"position", [](C c) { return c.position; }},
    {u"pattern_type", [](C c) { return c.pattern_type; }},
    {u"pattern_value", [](C c) { return c.pattern_value; }},
    {u"threshold", [](C c) { return optional_text(c.threshold); }},
    {u"omission_type", [](C c) { return c.omission_type.value(); }},
    {u"is_preset", [](C c) { return flag_text(c.is_preset); }},
    {u"custom_numbers", [](C c) { return c.custom_numbers; }},
    {u"is_active", [](C c) { return flag_text(c.is_active); }},
    {u"avg_omission", [](C c) { return real_text(c.figures.avg_omission); }},
    {u"appear_count", [](C c) { return number_text(c.figures.appear_count); }},
    {u"last_hit_period", [](C c) { return c.figures.last_hit_period; }},
    {u"last_draw_number", [](C c) { return c.figures.last_draw_number; }},
    {u"latest_period", [](C c) { return c.latest_period; }},
    {u"last_processed_period", [](C c) { return c.figures.last_processed_period; }},
    {u"omission_total", [](C c) { return number_text(c.figures.omission_total); }},
    {u"omission_count", [](C c) { return number_text(c.figures.omission_count); }},
    {u"id", [](C c) { return optional_text(c.id); }},
    {u"created_at", [](C c) { return optional_text(c.created_at); }},
    {u"updated_at", [](C c) { return optional_text(c.updated_at); }},
};

// A null result is a regular answer for an unknown key. get_conditions_page then gives all
// conditions the empty key, and its stable sort leaves them in their present order.
TextKey find_text_key(const QString& sort_key) {
    for (const TextSortKey& key : kTextSortKeys)
        if (key.name == sort_key) return key.text;
    return nullptr;
}

}  // namespace

// ------------------------------------------------------------------ creating

namespace {
// Builds the object without storing or remembering it; store_new_condition_ does both. The
// processed period is left empty, and feed_stored_draws_streamed_ returns false on meeting such a
// condition, which sends it to a computation from scratch.
ConditionPtr new_condition(const QString& game_code, const QString& position, const QString& pattern_type,
                           const QString& pattern_value, std::optional<int> threshold) {
    auto condition = std::make_shared<OmissionCondition>();
    condition->game_code = game_code;
    condition->position = position;
    condition->pattern_type = pattern_type;
    condition->pattern_value = pattern_value;
    condition->threshold = threshold;
    condition->is_active = true;
    return condition;
}
}  // namespace

// The last step of both ways of adding. The store comes first and the cache second, so a condition
// the store refuses never shows up in memory. A refusal returns a null pointer; exceptions are not
// caught here but in add_condition and add_condition_with_init.
async_core::Task<ConditionPtr> OmissionMonitorService::store_new_condition_(ConditionPtr condition,
                                                                            LogLevel refused_level,
                                                                            QString memory_only_text,
                                                                            std::source_location loc) {
    const QString game_code = condition->game_code;
    if (condition_repository) {
        const std::optional<qint64> id = co_await condition_repository->add(condition->to_row());
        // No id and id 0 both count as refused. The return comes before remember_ and
        // schedule_catch_up, so a refused condition triggers no pass.
        if (!id || *id == 0) {
            log().log(refused_level, "遗漏监听条件已存在或保存失败", false, loc);
            co_return ConditionPtr{};
        }
        // The id must be set before the condition is remembered: updating and removing look
        // through the cached conditions by id, and one without it would not be found.
        condition->id = id;
        remember_(condition);
        log().info("添加遗漏监听条件: " + condition->to_string(), loc);
    } else {
        remember_(condition);
        log().info(memory_only_text + condition->to_string(), loc);
    }
    schedule_catch_up(game_code);  // its figures come from the stored draws
    co_return condition;
}

// Adds a condition with no starting figures at all. The caller gets a null pointer both for a
// refusal and for an exception, and must test for it.
async_core::Task<ConditionPtr> OmissionMonitorService::add_condition(QString game_code, QString position,
                                                                     QString pattern_type, QString pattern_value,
                                                                     std::optional<int> threshold) {
    try {
        // The await has to stay inside the try block: an exception from the store comes out at
        // co_await, and the catch below turns it into the null result.
        co_return co_await store_new_condition_(
            new_condition(game_code, position, pattern_type, pattern_value, threshold), LogLevel::ERROR,
            QStringLiteral("添加遗漏监听条件（仅内存）: "));
    } catch (const std::exception& e) {
        log().error("添加遗漏监听条件失败: " + std::string(e.what()), true);
    }
    co_return ConditionPtr{};
}

// Adds a condition with provisional figures, so that it has something to show at once. The two
// lookups each have a try block of their own: if the newest draw or the pattern statistics cannot
// be had, the condition is still stored, with the defaults for that part.
async_core::Task<ConditionPtr> OmissionMonitorService::add_condition_with_init(
    QString game_code, QString position, QString pattern_type, QString pattern_value, std::optional<int> threshold,
    OmissionType omission_type, bool is_preset, QString custom_numbers) {
    try {
        ConditionPtr condition = new_condition(game_code, position, pattern_type, pattern_value, threshold);
        condition->omission_type = omission_type;
        condition->is_preset = is_preset;
        condition->custom_numbers = custom_numbers;

        // The newest draw, for display. The condition has processed no draw
        // yet (its processed period stays empty): its figures are provisional
        // until the next pass computes them from the stored history.
        try {
            if (lottery_hub) {
                const std::optional<LotteryData> latest =
                    co_await lottery_hub->newest_draw(game_code, LotteryDataHub::CacheUse::Use);
                // A game without a stored draw is no error; both display fields simply stay empty.
                if (latest) {
                    condition->figures.last_draw_number = latest->numbers;
                    condition->latest_period = latest->period;
                }
            } else {
                log().warning("lottery_hub未注入，无法获取最新开奖号码");
            }
        } catch (const std::exception& e) {
            log().warning("获取最新开奖号码失败: " + game_code + ", " + e.what());
        }

        try {
            // A missing hub is thrown so that it takes the same way out as a failed query: one
            // warning, then the default figures.
            if (!pattern_hub) throw std::runtime_error("pattern_hub未注入");
            const std::vector<PatternData> records =
                co_await pattern_hub->get_patterns(game_code, position, pattern_type);
            for (const PatternData& record : records) {
                // The query narrows by game, position and pattern type but not by value, so the
                // matching record is picked here. If none matches, the figures keep their defaults
                // and no line is logged.
                if (record.pattern_value != pattern_value) continue;
                const int omission = static_cast<int>(record.omission.value_or(0));
                condition->figures.current_omission = omission;
                // The maximum must not be below the running omission. With a recorded maximum of
                // 12 and a current omission of 15 it becomes 15; with no recorded maximum it
                // equals the current one.
                condition->figures.max_omission = std::max(static_cast<int>(record.max_omission.value_or(0)), omission);
                condition->figures.avg_omission = record.avg_omission.value_or(0.0);
                condition->figures.appear_count = static_cast<int>(record.appear_count.value_or(0));
                condition->figures.last_hit_period = record.last_period.value_or(QString());
                // Stored pattern statistics carry no miss-run totals.
                _hydrate_incremental_average_from_stats(*condition, 0, 0);
                log().info("初始化遗漏数据: " + game_code + " " + position + " " + pattern_type + "=" + pattern_value +
                           ", 当前遗漏=" + num(condition->figures.current_omission) +
                           ", 最大遗漏=" + num(condition->figures.max_omission));
                // The first record with this value decides; later ones are not looked at.
                break;
            }
        } catch (const std::exception& e) {
            log().warning("获取初始遗漏数据失败,使用默认值: " + QString::fromStdString(e.what()));
        }

        // Ownership of the condition passes on here, so it must not be used afterwards. A refusal
        // is logged as information, where add_condition logs it as an error.
        co_return co_await store_new_condition_(std::move(condition), LogLevel::INFO,
                                                QStringLiteral("添加遗漏监听条件(仅内存): "));
    } catch (const std::exception& e) {
        log().error("添加遗漏监听条件失败: " + std::string(e.what()), true);
    }
    co_return ConditionPtr{};
}

// Adds the items one after another and returns how many were really added. The list is taken by
// value so that it lives in the coroutine and the references into it stay valid across each await.
async_core::Task<int> OmissionMonitorService::batch_add_conditions(std::vector<VariantDict> conditions) {
    int count = 0;
    for (const VariantDict& item : conditions) {
        // The try block sits inside the loop: an item with a missing key is logged with its
        // content, and the rest of the batch goes on.
        try {
            const QString game_code = required(item, "game_code").toString();
            const QString position = required(item, "position").toString();
            const QString pattern_type = required(item, "pattern_type").toString();
            const QString pattern_value = required(item, "pattern_value").toString();
            // The threshold key has to be there even when no threshold is wanted; its value may
            // then be null.
            const std::optional<int> threshold = optional_int(required(item, "threshold"));
            // A null pointer, meaning refused or failed, is not counted.
            if (co_await add_condition(game_code, position, pattern_type, pattern_value, threshold)) ++count;
        } catch (const std::exception& e) {
            log().error("批量添加条件失败: " + describe(item) + ", 错误: " + e.what());
        }
    }
    log().info("批量添加监听条件完成: 成功" + num(count) + "/" + num(static_cast<qint64>(conditions.size())));
    co_return count;
}

// Watches a given list of numbers. The condition's pattern value is only a short label, while the
// full list travels comma-separated in custom_numbers.
async_core::Task<ConditionPtr> OmissionMonitorService::add_history_verify_condition(QString game_code, QString position,
                                                                                    QStringList verify_numbers,
                                                                                    std::optional<int> threshold) {
    // No threshold and a threshold of 0 are treated alike: both ask for the largest omission
    // computed from history for these numbers.
    int effective = threshold.value_or(0);
    if (effective == 0) effective = co_await _calculate_history_max_omission(game_code, position, verify_numbers);
    // The label shows three numbers at most. For 1, 2, 3, 4, 5 it reads "1,2,3...(5注)"; exactly
    // three numbers give "1,2,3" without a count.
    QString display = verify_numbers.mid(0, 3).join(u',');
    if (verify_numbers.size() > 3) display += "...(" + num(verify_numbers.size()) + "注)";
    co_return co_await add_condition_with_init(game_code, position, QStringLiteral("历史验证"), display, effective,
                                               OmissionType::HISTORY_VERIFY, false, verify_numbers.join(u','));
}

async_core::Task<ConditionPtr> OmissionMonitorService::add_golden_split_condition(QString game_code, QString position,
                                                                                  std::vector<std::vector<int>> groups,
                                                                                  QString split_type, int threshold) {
    // JSON as the hit tests read it back: [[1, 2], [3]].
    QStringList written;
    // An empty group is written as [] and keeps its place; with no groups the whole text is [].
    for (const std::vector<int>& group : groups) {
        QStringList members;
        for (int n : group) members << num(n);
        written << "[" + members.join(", ") + "]";
    }
    const QString json = "[" + written.join(", ") + "]";
    // The split type takes the place of the pattern value, and the groups go into custom_numbers.
    // This text format is read elsewhere, so it must not be changed on this side alone.
    co_return co_await add_condition_with_init(game_code, position, QStringLiteral("黄金分割"), split_type, threshold,
                                               OmissionType::GOLDEN_SPLIT, false, json);
}

// ------------------------------------------------------------------ changing

async_core::Task<bool> OmissionMonitorService::update_condition(qint64 condition_id, VariantDict updates) {
    // The same changes are needed in two forms: as columns for the store, and as the original map
    // for the cached condition.
    ConditionColumnUpdates columns;
    for (const auto& [key, value] : updates) columns.insert_or_assign(key, value);
    // Capturing the map by reference works because it is a parameter held in this coroutine, which
    // stays suspended until the awaited call is done. Handing the lambda to something that
    // outlives this call would break that.
    co_return co_await update_condition_columns_(condition_id, std::move(columns),
                                                 [&updates](OmissionCondition& condition) {
                                                     for (const auto& [name, value] : updates)
                                                         assign_field(condition, name, value);
                                                 });
}

async_core::Task<bool> OmissionMonitorService::update_condition_status(qint64 condition_id, bool is_active) {
    ConditionColumnUpdates columns;
    columns.insert_or_assign(QStringLiteral("is_active"), is_active);
    co_return co_await update_condition_columns_(
        condition_id, std::move(columns),
        [is_active](OmissionCondition& condition) { condition.is_active = is_active; });
}

async_core::Task<bool> OmissionMonitorService::update_condition_threshold(qint64 condition_id,
                                                                          std::optional<int> threshold) {
    ConditionColumnUpdates columns;
    // An unset threshold is passed on as a null value, which keeps it distinct from a threshold of
    // 0.
    columns.insert_or_assign(QStringLiteral("threshold"), threshold ? QVariant(*threshold) : QVariant());
    co_return co_await update_condition_columns_(
        condition_id, std::move(columns),
        [threshold](OmissionCondition& condition) { condition.threshold = threshold; });
}

// The common path of the three update methods. The store is changed first, and the caller's
// function then makes the same change in the cached condition, so the columns and that function
// must describe the same change. False means the store refused or an exception was caught.
async_core::Task<bool> OmissionMonitorService::update_condition_columns_(
    qint64 condition_id, ConditionColumnUpdates columns, std::function<void(OmissionCondition&)> apply) {
    try {
        // Without a repository the first half of the test fails and the columns are never used;
        // the change then exists in memory alone.
        if (condition_repository && !co_await condition_repository->update(condition_id, std::move(columns)))
            co_return false;
        for (const auto& [key, condition] : _conditions) {
            // The id is optional, and one that is unset compares unequal to any number, so a
            // condition without an id is passed over.
            if (condition->id != condition_id) continue;
            // Changes the shared object in place, so whoever else holds this condition sees the
            // new values too.
            apply(*condition);
            cache_changed_();  // its game may have changed
            log().info("更新遗漏监听条件: ID=" + num(condition_id));
            co_return true;
        }
        // The id is not among the cached conditions. That still counts as success, since a
        // repository, if there is one, has already accepted the change.
        co_return true;
    } catch (const std::exception& e) {
        log().error("更新遗漏监听条件失败: " + std::string(e.what()), true);
    }
    co_return false;
}

// Sets the threshold of a position in memory; the thresholds of single conditions are left alone
// and nothing is written to the repository here.
void OmissionMonitorService::set_threshold(const QString& position, int threshold) {
    thresholds.insert_or_assign(position, threshold);
    log().info("设置遗漏阈值: " + position + " = " + num(threshold));
}

// ------------------------------------------------------------------ deleting

async_core::Task<bool> OmissionMonitorService::remove_condition(qint64 condition_id) {
    // Drops the condition from the cache, and reports the change only if one was found. Erasing
    // ends the loop's hold on the map, hence the immediate return. The key is copied first because
    // the loop variable refers to the very entry being erased.
    auto forget = [this, condition_id] {
        for (const auto& [key, condition] : _conditions) {
            if (condition->id == condition_id) {
                _conditions.erase(QString(key));
                cache_changed_();
                return;
            }
        }
    };
    try {
        if (condition_repository) {
            // The stored row decides, whether or not the cache holds the condition.
            const std::optional<OmissionConditionRow> row = co_await condition_repository->get_by_id(condition_id);
            // An unknown id ends as false, and so does a preset, which the next test protects from
            // deletion.
            if (!row) co_return false;
            if (row->is_preset) {
                log().warning("内置预设不可删除: ID=" + num(condition_id));
                co_return false;
            }
            // The cache is touched only after the store has deleted the row; if that is refused,
            // the condition stays in both places.
            if (!co_await condition_repository->delete_(condition_id)) co_return false;
            forget();
            log().info("删除遗漏监听条件: ID=" + num(condition_id));
            co_return true;
        }
        // With no store the preset flag is read from the cached condition instead, and before
        // anything is erased.
        for (const auto& [key, condition] : _conditions) {
            if (condition->id == condition_id && condition->is_preset) {
                log().warning("内置预设不可删除: ID=" + num(condition_id));
                co_return false;
            }
        }
        forget();
        // Also reached when no cached condition has this id, so without a repository true does not
        // prove that something was removed.
        co_return true;
    } catch (const std::exception& e) {
        log().error("删除遗漏监听条件失败: " + std::string(e.what()), true);
    }
    co_return false;
}

// Removes one id after another, and counts only those for which remove_condition returned true;
// presets it refuses are left out. With a repository, the ids 5 and 5 count once, as the second
// finds no row any more.
async_core::Task<int> OmissionMonitorService::batch_remove_conditions(std::vector<qint64> condition_ids) {
    int count = 0;
    for (qint64 id : condition_ids) {
        try {
            if (co_await remove_condition(id)) ++count;
        } catch (const std::exception& e) {
            log().error("批量删除条件失败: ID=" + num(id) + ", 错误: " + e.what());
        }
    }
    log().info("批量删除监听条件完成: 成功" + num(count) + "/" + num(static_cast<qint64>(condition_ids.size())));
    co_return count;
}

// ------------------------------------------------------------------ paging and counting

async_core::Task<int> OmissionMonitorService::get_conditions_count(ConditionFilter filter) {
    // The store counts by its own query; the in-memory path applies the filter to the cached
    // conditions and takes the size.
    if (condition_repository) co_return co_await condition_repository->get_count(std::move(filter));
    co_return static_cast<int>(filtered(get_all_conditions(), filter).size());
}

// With a repository the page consists of new objects made from the rows, so changing them does not
// change the cached conditions. Without one it shares the cached objects themselves.
async_core::Task<ConditionPage> OmissionMonitorService::get_conditions_page(ConditionPageQuery query) {
    ConditionPage result;
    if (condition_repository) {
        const int page = std::max(1, query.page);
        // The size is forced into the permitted range before the offset is worked out from it.
        // Page 3 with size 20 skips (3 - 1) * 20 = 40 rows; page 0 or a negative page is read as
        // page 1.
        const int size = std::clamp(query.page_size, 1, OmissionConditionRepository::kMaxPageSize);
        // Counting is a separate query, which a caller that does not need the total can save.
        if (query.include_total) result.total = co_await condition_repository->get_count(query.filter);
        ConditionPageRequest request{query.filter, size, (page - 1) * size, query.sort_key, query.descending};
        const std::vector<OmissionConditionRow> rows = co_await condition_repository->get_page(std::move(request));
        for (const OmissionConditionRow& row : rows)
            result.conditions.push_back(std::make_shared<OmissionCondition>(OmissionCondition::from_row(row)));
        if (query.fill_missing_draw_numbers) co_await _fill_missing_draw_numbers(result.conditions);
        co_return result;
    }
    // A list of its own, so sorting it does not disturb the order of the cached conditions.
    ConditionList kept = filtered(get_all_conditions(), query.filter);
    if (query.sort_key == u"max_omission" || query.sort_key == u"current_omission") {
        const bool by_max = query.sort_key == u"max_omission";
        // A stable sort keeps conditions with equal omissions in their previous order, in both
        // directions. The comparison has to stay strict: with >= or <= equal elements would each
        // come before the other, which the sort does not allow.
        std::stable_sort(kept.begin(), kept.end(), [&](const ConditionPtr& a, const ConditionPtr& b) {
            const int ka = by_max ? a->figures.max_omission : a->figures.current_omission;
            const int kb = by_max ? b->figures.max_omission : b->figures.current_omission;
            return query.descending ? ka > kb : ka < kb;
        });
    } else {
        // Each condition's text key once, not once per comparison.
        const TextKey text_key = find_text_key(query.sort_key);
        std::vector<std::pair<QString, ConditionPtr>> keyed;
        keyed.reserve(kept.size());
        // The key is computed before the pointer is taken over, since std::move alone moves
        // nothing until the pair is built. From here on the entries of kept are empty, until the
        // loop after the sort fills them again.
        for (ConditionPtr& c : kept) keyed.emplace_back(text_key ? text_key(*c) : QString(), std::move(c));
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
            return query.descending ? a.first > b.first : a.first < b.first;
        });
        for (size_t i = 0; i < keyed.size(); ++i) kept[i] = std::move(keyed[i].second);
    }
    // Counts what passed the filter, before the page is cut out. Here the total is set whether or
    // not it was asked for.
    result.total = static_cast<int>(kept.size());
    const size_t size = static_cast<size_t>(std::max(1, query.page_size));
    // Converted to size_t before multiplying, so large page numbers do not overflow an int. With
    // 13 conditions, page 2 of size 10 starts at 10 and holds the entries 10 to 12; a page past
    // the end is empty.
    const size_t start = static_cast<size_t>(std::max(1, query.page) - 1) * size;
    for (size_t i = start; i < kept.size() && i < start + size; ++i) result.conditions.push_back(kept[i]);
    co_return result;
}

// ------------------------------------------------------------------ summary statistics

QVariantMap ConditionStatistics::to_variant_map() const {
    // The last two entries carry the same numbers as total_conditions and active_conditions under
    // shorter names, as get_statistics fills them.
    return QVariantMap{{"total_conditions", total_conditions},
                       {"active_conditions", active_conditions},
                       {"inactive_conditions", inactive_conditions},
                       {"today_alerts", today_alerts},
                       {"total_alerts", total_alerts},
                       {"total", total},
                       {"active", active}};
}

// Puts together the condition counts and the alert counts. A failure in reading the alerts is
// logged and the condition counts are still returned, whereas an exception from counting the
// conditions goes to the caller.
async_core::Task<ConditionStatistics> OmissionMonitorService::get_statistics() {
    ConditionStatistics stats;
    if (condition_repository) {
        stats.total_conditions = co_await get_conditions_count();
        ConditionFilter active_only;
        // Only this field is set, so the count covers the active conditions of all games and
        // positions.
        active_only.is_active = true;
        stats.active_conditions = co_await get_conditions_count(std::move(active_only));
    } else {
        for (const auto& [key, condition] : _conditions) {
            ++stats.total_conditions;
            stats.active_conditions += condition->is_active ? 1 : 0;
        }
    }
    if (stats_repository) {
        try {
            const OmissionHitStats hits = co_await stats_repository->get_omission_hit_stats(std::nullopt, 1);
            // The daily rows are the draws' dates (Beijing time), and so is today.
            const QString today = beijing_time::today().toString(Qt::ISODate);
            stats.total_alerts = hits.total_count;
            for (const DailyCount& day : hits.daily) {
                // Dates are compared as text, so both sides need the ISO form, such as 2000-01-31.
                // If there is no row for today, the count for today keeps its initial value.
                if (day.date == today) {
                    stats.today_alerts = day.count;
                    break;
                }
            }
        } catch (const std::exception& e) {
            log().error("获取提醒统计失败: " + std::string(e.what()));
        }
    }
    // Derived after either way of counting, so active and inactive add up to the total: 12
    // conditions with 9 active give 3 inactive.
    stats.inactive_conditions = stats.total_conditions - stats.active_conditions;
    stats.total = stats.total_conditions;
    stats.active = stats.active_conditions;
    co_return stats;
}
