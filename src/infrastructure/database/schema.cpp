#include "src/infrastructure/database/schema.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/py_compat.h"
#include "src/infrastructure/database/repositories/sql_params.h"

#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const Logger kLog = get_logger("src.infrastructure.database.schema");

// ------------------------------------------------------------------ version 1

constexpr std::array<std::string_view, 33> kStatements = {
    // Draw history: one row per game and period.
    R"sql(CREATE TABLE IF NOT EXISTS lottery_data (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    game_code TEXT NOT NULL,
    period TEXT NOT NULL,
    numbers TEXT NOT NULL,
    open_time TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(game_code, period)
))sql",
    "CREATE INDEX IF NOT EXISTS idx_lottery_game_period ON lottery_data(game_code, period DESC)",
    "CREATE INDEX IF NOT EXISTS idx_lottery_game_open_time ON lottery_data(game_code, open_time DESC)",

    // Draws known to be missing between two stored ones, until they are
    // fetched; `source` says who can fetch them ('api' or only 'cloud').
    R"sql(CREATE TABLE IF NOT EXISTS draw_gaps (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    game_code TEXT NOT NULL,
    after_period TEXT NOT NULL,
    before_period TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    source TEXT NOT NULL DEFAULT 'api',
    UNIQUE(game_code, after_period)
))sql",
    // Older draws saved after a game's figures were counted: the game waits for a recount.
    R"sql(CREATE TABLE IF NOT EXISTS draw_recounts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    game_code TEXT NOT NULL,
    oldest_period TEXT NOT NULL,
    mark INTEGER NOT NULL,
    UNIQUE(game_code)
))sql",
    // Announced draws waiting for their alert judgement (judged = 0), and the
    // newest judged one, which says how far the announcements have come.
    R"sql(CREATE TABLE IF NOT EXISTS draw_announcements (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    game_code TEXT NOT NULL,
    period TEXT NOT NULL,
    open_time TEXT NOT NULL,
    early INTEGER NOT NULL DEFAULT 0,
    judged INTEGER NOT NULL DEFAULT 0,
    UNIQUE(game_code, period)
))sql",

    // Omission statistics per game, position, pattern type and value.
    R"sql(CREATE TABLE IF NOT EXISTS pattern_data (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    game_code TEXT NOT NULL,
    position TEXT NOT NULL,
    pattern_type TEXT NOT NULL,
    pattern_value TEXT NOT NULL,
    omission INTEGER DEFAULT 0,
    max_omission INTEGER DEFAULT 0,
    avg_omission REAL DEFAULT 0,
    appear_count INTEGER DEFAULT 0,
    last_period TEXT,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(game_code, position, pattern_type, pattern_value)
))sql",
    "CREATE INDEX IF NOT EXISTS idx_pattern_game_position ON pattern_data(game_code, position, pattern_type)",

    R"sql(CREATE TABLE IF NOT EXISTS custom_positions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    positions TEXT NOT NULL,
    star INTEGER NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))sql",

    R"sql(CREATE TABLE IF NOT EXISTS feature_usage_stats (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    feature_name TEXT NOT NULL,
    game_code TEXT,
    position TEXT,
    usage_date DATE NOT NULL,
    usage_count INTEGER DEFAULT 0,
    success_count INTEGER DEFAULT 0,
    fail_count INTEGER DEFAULT 0,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(feature_name, game_code, position, usage_date)
))sql",
    "CREATE INDEX IF NOT EXISTS idx_feature_usage_date ON feature_usage_stats(feature_name, usage_date DESC)",

    R"sql(CREATE TABLE IF NOT EXISTS golden_split_records (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    split_type TEXT NOT NULL,
    number_count INTEGER NOT NULL,
    group_count INTEGER NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))sql",

    R"sql(CREATE TABLE IF NOT EXISTS history_verify_records (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    game_code TEXT NOT NULL,
    position TEXT NOT NULL,
    verify_numbers TEXT NOT NULL,
    total_periods INTEGER DEFAULT 0,
    win_periods INTEGER DEFAULT 0,
    win_rate REAL DEFAULT 0,
    max_consecutive_miss INTEGER DEFAULT 0,
    max_consecutive_hit INTEGER DEFAULT 0,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))sql",
    "CREATE INDEX IF NOT EXISTS idx_history_verify_game ON history_verify_records(game_code, position, created_at "
    "DESC)",

    // Omission conditions; a NULL threshold means the maximum omission serves
    // as one. The code's list of these columns is the condition repository's
    // (kColumnNames in omission_condition_repository.cpp).
    R"sql(CREATE TABLE IF NOT EXISTS omission_conditions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    game_code TEXT NOT NULL,
    position TEXT NOT NULL,
    pattern_type TEXT NOT NULL,
    pattern_value TEXT NOT NULL,
    threshold INTEGER,
    omission_type TEXT DEFAULT 'preset',
    is_preset INTEGER DEFAULT 0,
    custom_numbers TEXT DEFAULT '',
    is_active INTEGER DEFAULT 1,
    current_omission INTEGER DEFAULT 0,
    max_omission INTEGER DEFAULT 0,
    avg_omission REAL DEFAULT 0.0,
    appear_count INTEGER DEFAULT 0,
    last_hit_period TEXT DEFAULT '',
    last_draw_number TEXT DEFAULT '',
    last_processed_period TEXT DEFAULT '',
    omission_total INTEGER DEFAULT 0,
    omission_count INTEGER DEFAULT 0,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(game_code, position, pattern_type, pattern_value)
))sql",
    "CREATE INDEX IF NOT EXISTS idx_omission_conditions_game_position "
    "ON omission_conditions(game_code, position, is_active)",
    "CREATE INDEX IF NOT EXISTS idx_omission_conditions_active "
    "ON omission_conditions(is_active, current_omission DESC)",
    "CREATE INDEX IF NOT EXISTS idx_omission_conditions_game_created "
    "ON omission_conditions(game_code, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_omission_conditions_active_created "
    "ON omission_conditions(is_active, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_omission_conditions_game_position_created "
    "ON omission_conditions(game_code, position, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_omission_conditions_filter_current "
    "ON omission_conditions(game_code, position, current_omission DESC, id DESC)",
    "CREATE INDEX IF NOT EXISTS idx_omission_conditions_filter_max "
    "ON omission_conditions(game_code, position, max_omission DESC, id DESC)",
    "CREATE INDEX IF NOT EXISTS idx_omission_conditions_filter_updated "
    "ON omission_conditions(game_code, position, updated_at DESC, id DESC)",
    "CREATE INDEX IF NOT EXISTS idx_omission_conditions_position_lookup ON omission_conditions(position)",
    "CREATE INDEX IF NOT EXISTS idx_omission_conditions_pattern_type_lookup ON omission_conditions(pattern_type)",
    "CREATE INDEX IF NOT EXISTS idx_omission_conditions_pattern_value_prefix ON omission_conditions(pattern_value)",

    // Alerts go with their condition.
    R"sql(CREATE TABLE IF NOT EXISTS omission_alerts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    condition_id INTEGER NOT NULL,
    game_code TEXT NOT NULL,
    position TEXT NOT NULL,
    pattern_type TEXT NOT NULL,
    pattern_value TEXT NOT NULL,
    omission INTEGER NOT NULL,
    threshold INTEGER NOT NULL,
    period TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (condition_id) REFERENCES omission_conditions(id) ON DELETE CASCADE
))sql",
    "CREATE INDEX IF NOT EXISTS idx_omission_alerts_condition ON omission_alerts(condition_id, created_at DESC)",
    "CREATE INDEX IF NOT EXISTS idx_omission_alerts_game ON omission_alerts(game_code, position, created_at DESC)",

    R"sql(CREATE TABLE IF NOT EXISTS omission_hit_records (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    game_code TEXT NOT NULL,
    position TEXT NOT NULL,
    pattern_type TEXT NOT NULL,
    pattern_value TEXT NOT NULL,
    threshold INTEGER NOT NULL,
    current_omission INTEGER NOT NULL,
    period TEXT NOT NULL,
    hit_time TIMESTAMP DEFAULT CURRENT_TIMESTAMP
))sql",
    "CREATE INDEX IF NOT EXISTS idx_omission_hit_time ON omission_hit_records(game_code, position, hit_time DESC)",

    R"sql(CREATE TABLE IF NOT EXISTS pattern_analysis_stats (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    game_code TEXT NOT NULL,
    position TEXT NOT NULL,
    analysis_date DATE NOT NULL,
    total_patterns INTEGER DEFAULT 0,
    high_omission_count INTEGER DEFAULT 0,
    analysis_count INTEGER DEFAULT 0,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    UNIQUE(game_code, position, analysis_date)
))sql",
    "CREATE INDEX IF NOT EXISTS idx_pattern_analysis_date "
    "ON pattern_analysis_stats(game_code, position, analysis_date DESC)",
};

// The statement that starts with `prefix`.
std::string statement_starting(std::string_view prefix) {
    for (std::string_view s : kStatements)
        if (s.starts_with(prefix)) return std::string(s);
    throw std::logic_error("schema statement missing: " + std::string(prefix));
}

// A table's create statement under another name.
std::string create_table_sql(const std::string& table, const std::string& name) {
    const std::string head = "CREATE TABLE IF NOT EXISTS " + table + " (";
    return "CREATE TABLE IF NOT EXISTS " + name + " (" + statement_starting(head).substr(head.size());
}

// Table names below come from this file, never from outside.
async_core::Task<bool> table_exists(Transaction& tx, std::string table) {
    const std::optional<Row> row =
        co_await tx.fetch_one("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", sql_params(table));
    co_return row.has_value();
}

async_core::Task<std::vector<std::string>> table_columns(Transaction& tx, std::string table) {
    const std::vector<Row> rows = co_await tx.fetch_all("PRAGMA table_info(" + table + ")");
    std::vector<std::string> names;
    for (const Row& row : rows) names.push_back(row["name"].to_qstring().toStdString());
    co_return names;
}

async_core::Task<std::int64_t> row_count(Transaction& tx, std::string table) {
    const std::optional<Row> row = co_await tx.fetch_one("SELECT COUNT(*) FROM " + table);
    co_return row ? row->value(0).to_int() : 0;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Python's list repr of names: ['a', 'b'].
std::string name_list(const std::vector<std::string>& names) {
    QStringList list;
    for (const std::string& name : names) list << QString::fromStdString(name);
    return py_repr(QVariant(list), PyQuote::Plain);
}

// Swaps `table` for a copy made by `create_sql` as "<table>_new" and filled by
// `copy_sql` (none when empty). Foreign keys are off during a step: the rows
// of other tables that refer to `table` stay, and their references name the
// copy once it takes the name. A copy short of rows is refused.
async_core::Task<> replace_table(Transaction& tx, std::string table, std::string create_sql, std::string copy_sql) {
    const std::string copy = table + "_new";
    co_await tx.execute("DROP TABLE IF EXISTS " + copy);
    co_await tx.execute(create_sql);
    if (!copy_sql.empty()) co_await tx.execute(copy_sql);
    const std::int64_t had = co_await row_count(tx, table);
    const std::int64_t kept = co_await row_count(tx, copy);
    if (kept != had)
        throw std::runtime_error(table + " 表复制后行数不符: " + std::to_string(had) + " -> " + std::to_string(kept));
    co_await tx.execute("DROP TABLE " + table);
    co_await tx.execute("ALTER TABLE " + copy + " RENAME TO " + table);
}

struct AddedColumn {
    const char* name;
    const char* definition;
};

// Adds the columns `table` lacks, each logged after `log_prefix`.
template <std::size_t N>
async_core::Task<> add_missing_columns(Transaction& tx, std::string table, std::array<AddedColumn, N> columns,
                                       std::string log_prefix) {
    const std::vector<std::string> present = co_await table_columns(tx, table);
    for (const AddedColumn& c : columns) {
        if (contains(present, c.name)) continue;
        co_await tx.execute("ALTER TABLE " + table + " ADD COLUMN " + c.name + " " + c.definition);
        kLog.info(log_prefix + c.name);
    }
}

template <std::size_t N>
std::vector<std::string> names_of(const std::array<AddedColumn, N>& columns) {
    std::vector<std::string> names;
    for (const AddedColumn& c : columns) names.emplace_back(c.name);
    return names;
}

// Fails the step unless `table` has every one of `names`.
async_core::Task<> require_columns(Transaction& tx, std::string table, std::vector<std::string> names) {
    const std::vector<std::string> present = co_await table_columns(tx, table);
    std::vector<std::string> missing;
    for (const std::string& name : names)
        if (!contains(present, name)) missing.push_back(name);
    if (!missing.empty()) throw std::runtime_error(table + " 表缺少字段: " + name_list(missing));
}

// The condition columns an old layout may lack; lacking any of them, the table
// is copied into the current layout.
constexpr std::array<const char*, 5> kConditionLayoutColumns = {"omission_type", "is_preset", "custom_numbers",
                                                                "is_active", "last_draw_number"};
// Added to the condition table later, with the running average's state.
constexpr std::array<AddedColumn, 3> kConditionLaterColumns = {{{"last_processed_period", "TEXT DEFAULT ''"},
                                                                {"omission_total", "INTEGER DEFAULT 0"},
                                                                {"omission_count", "INTEGER DEFAULT 0"}}};
// Added to the gaps with who can fill them: every gap found before was the API's.
constexpr std::array<AddedColumn, 1> kGapLaterColumns = {{{"source", "TEXT NOT NULL DEFAULT 'api'"}}};
// A gap's first sight and failed fills (version 2).
constexpr std::array<AddedColumn, 3> kGapFillColumns = {
    {{"opened_at", "TEXT"}, {"tries", "INTEGER NOT NULL DEFAULT 0"}, {"next_try_at", "TEXT"}}};

// Whether a run's end was seen or a clean stop ended it, and the source's
// clock against the machine's when it was written (version 3).
constexpr std::array<AddedColumn, 2> kRunClockColumns = {
    {{"ended", "INTEGER NOT NULL DEFAULT 0"}, {"clock_offset_ms", "INTEGER"}}};

constexpr std::array<const char*, 10> kAlertColumns = {"id",           "condition_id",  "game_code", "position",
                                                       "pattern_type", "pattern_value", "omission",  "threshold",
                                                       "period",       "created_at"};

// An older condition layout (one that may keep the activity in is_enabled),
// copied into the current one: every column the old table has is kept, only
// missing ones take a value.
async_core::Task<> migrate_condition_layout(Transaction& tx) {
    const std::vector<std::string> old = co_await table_columns(tx, "omission_conditions");
    std::vector<std::string> missing;
    for (const char* name : kConditionLayoutColumns)
        if (!contains(old, name)) missing.push_back(name);
    if (missing.empty()) co_return;
    kLog.info("检测到旧版本表结构，缺少字段: " + name_list(missing) + "，开始迁移...");
    auto old_or = [&](const std::string& column, const std::string& fallback) {
        return contains(old, column) ? column : fallback;
    };
    struct Copy {
        std::string column;
        std::string value;
    };
    std::vector<Copy> copies;
    if (contains(old, "id")) copies.push_back({"id", "id"});
    for (const char* c : {"game_code", "position", "pattern_type", "pattern_value"}) copies.push_back({c, c});
    copies.push_back({"threshold", old_or("threshold", "NULL")});
    copies.push_back({"omission_type", old_or("omission_type", "'preset'")});
    copies.push_back({"is_preset", old_or("is_preset", "0")});
    copies.push_back({"custom_numbers", old_or("custom_numbers", "''")});
    copies.push_back({"is_active", contains(old, "is_enabled") ? "is_enabled" : old_or("is_active", "1")});
    copies.push_back({"current_omission", old_or("current_omission", "0")});
    copies.push_back({"max_omission", old_or("max_omission", "0")});
    copies.push_back({"avg_omission", old_or("avg_omission", "0.0")});
    copies.push_back({"appear_count", old_or("appear_count", "0")});
    copies.push_back({"last_hit_period", old_or("last_hit_period", "''")});
    copies.push_back({"last_draw_number", old_or("last_draw_number", "''")});
    copies.push_back({"last_processed_period", old_or("last_processed_period", "''")});
    copies.push_back({"omission_total", old_or("omission_total", "0")});
    copies.push_back({"omission_count", old_or("omission_count", "0")});
    copies.push_back({"created_at", old_or("created_at", "CURRENT_TIMESTAMP")});
    copies.push_back({"updated_at", old_or("updated_at", "CURRENT_TIMESTAMP")});
    std::string target, source;
    for (const Copy& c : copies) {
        target += (target.empty() ? "" : ", ") + c.column;
        source += (source.empty() ? "" : ", ") + c.value;
    }
    // The alert table keeps its rows and its reference by name.
    co_await replace_table(
        tx, "omission_conditions", create_table_sql("omission_conditions", "omission_conditions_new"),
        "INSERT INTO omission_conditions_new (" + target + ") SELECT " + source + " FROM omission_conditions");
    kLog.info("表结构迁移完成，已保留原有数据");
}

// An alert table without a reference to the conditions that deletes with
// them (an older layout, or one left pointing at a renamed table) is rebuilt
// with its rows.
async_core::Task<> repair_alert_reference(Transaction& tx) {
    const std::vector<Row> references = co_await tx.fetch_all("PRAGMA foreign_key_list(omission_alerts)");
    bool broken = references.empty();
    for (const Row& fk : references) {
        if (fk["table"].to_qstring() != QStringLiteral("omission_conditions") ||
            fk["on_delete"].to_qstring().toUpper() != QStringLiteral("CASCADE"))
            broken = true;
    }
    if (!broken) co_return;
    kLog.warning("检测到 omission_alerts 外键引用需要修复，开始重建提醒历史表");
    const std::vector<std::string> present = co_await table_columns(tx, "omission_alerts");
    std::string copy_list;
    for (const char* c : kAlertColumns)
        if (contains(present, c)) copy_list += (copy_list.empty() ? "" : ", ") + std::string(c);
    const std::string copy_sql = copy_list.empty() ? std::string()
                                                   : "INSERT INTO omission_alerts_new (" + copy_list + ") SELECT " +
                                                         copy_list + " FROM omission_alerts";
    co_await replace_table(tx, "omission_alerts", create_table_sql("omission_alerts", "omission_alerts_new"), copy_sql);
    kLog.info("omission_alerts 表重建完成，外键已修复");
}

// Every store made before versions were kept, to version 1. Those stores
// differ in the draw tables (none of draw_gaps, draw_recounts and
// draw_announcements, or draw_gaps without `source`), in the condition
// table's layout and later columns and in the alert table's reference; their
// other tables have kept one layout throughout. What is missing is created
// last, the indexes on the columns the steps before made.
async_core::Task<> climb_to_first_version(Transaction& tx) {
    if (co_await table_exists(tx, "omission_conditions")) {
        co_await migrate_condition_layout(tx);
        co_await add_missing_columns(tx, "omission_conditions", kConditionLaterColumns, "遗漏监听条件表已补充字段: ");
    }
    if (co_await table_exists(tx, "omission_alerts")) co_await repair_alert_reference(tx);
    if (co_await table_exists(tx, "draw_gaps"))
        co_await add_missing_columns(tx, "draw_gaps", kGapLaterColumns, "开奖缺口表已补充字段: ");
    for (std::string_view statement : kStatements) co_await tx.execute(std::string(statement));
    co_await require_columns(tx, "omission_conditions", condition_columns_of_first_version());
    co_await require_columns(tx, "draw_gaps", names_of(kGapLaterColumns));
}

// Version 2: what decides which draws are judged. The times the program ran
// (the draws drawn within one are judged), each game's missing history and
// clearing, and a gap's first sight and failed fills (each wait has a bound
// the store keeps). A gap row of before has no first sight: its hold ended long ago.
async_core::Task<> record_runs_and_waits(Transaction& tx) {
    co_await tx.execute(R"sql(CREATE TABLE IF NOT EXISTS program_runs (
    started_at TEXT PRIMARY KEY,
    alive_at TEXT NOT NULL
))sql");
    co_await tx.execute(R"sql(CREATE TABLE IF NOT EXISTS draw_games (
    game_code TEXT PRIMARY KEY,
    history_missing_since TEXT,
    judged_from TEXT
))sql");
    co_await add_missing_columns(tx, "draw_gaps", kGapFillColumns, "开奖缺口表已补充字段: ");
    // Judged rows of the older rule only said how far the announcements had come.
    co_await tx.execute("DELETE FROM draw_announcements WHERE judged <> 0");
    co_await require_columns(tx, "draw_gaps", names_of(kGapFillColumns));
}

// Version 3: the times the program ran are the draw source's (the machine's
// clock may stand off it), each with the offset it was measured at, and say
// whether their end was seen. The periods of before were the machine's: kept
// as they are, their end unseen.
async_core::Task<> record_run_clock(Transaction& tx) {
    co_await add_missing_columns(tx, "program_runs", kRunClockColumns, "程序运行时段表已补充字段: ");
    co_await require_columns(tx, "program_runs", names_of(kRunClockColumns));
}

// ------------------------------------------------------------------ the ladder

// One step per version, in order; append new ones (see schema.h).
constexpr SchemaStep kSteps[] = {
    {"十三张表与二十个索引（旧版本的数据库迁移至此）", &climb_to_first_version},
    {"程序运行时段、各彩种开奖历史状态与缺口补齐次数", &record_runs_and_waits},
    {"程序运行时段按开奖源时间记录，并记下时钟偏差与是否正常结束", &record_run_clock},
};

async_core::Task<int> read_version(Transaction& tx) {
    const std::optional<Row> row = co_await tx.fetch_one("PRAGMA user_version");
    co_return row ? static_cast<int>(row->value(0).to_int()) : -1;
}

async_core::Task<> run_step(AsyncDB& db, const SchemaStep& step, int to) {
    // Foreign keys cannot be switched inside a transaction: off before, on after.
    co_await db.execute("PRAGMA foreign_keys = OFF");
    std::exception_ptr error;
    try {
        const TransactionBody body = [&](Transaction& tx) -> async_core::Task<> {
            co_await step.run(tx);
            co_await tx.execute("PRAGMA user_version = " + std::to_string(to));
            const int written = co_await read_version(tx);
            if (written != to) throw std::runtime_error("数据库版本写入后读出为 " + std::to_string(written));
        };
        co_await db.transaction(body);
    } catch (const std::exception& e) {
        error = std::current_exception();
        kLog.error("数据库结构升级到版本 " + std::to_string(to) + " 失败，仍为版本 " + std::to_string(to - 1) + ": " +
                       e.what(),
                   true);
    }
    co_await db.execute("PRAGMA foreign_keys = ON");
    const ExecResult check = co_await db.execute("PRAGMA foreign_keys");
    if (!check.first() || check.first()->value(0).to_int() != 1)
        throw std::runtime_error("数据库外键约束未能重新启用: " + db.db_path().string());
    if (error) std::rethrow_exception(error);
    kLog.info("数据库结构已升级到版本 " + std::to_string(to) + ": " + step.what);
}

}  // namespace

std::span<const std::string_view> schema_statements() { return kStatements; }

std::span<const SchemaStep> schema_steps() { return kSteps; }

std::vector<std::string> condition_columns_of_first_version() {
    std::vector<std::string> names(kConditionLayoutColumns.begin(), kConditionLayoutColumns.end());
    for (const std::string& name : names_of(kConditionLaterColumns)) names.push_back(name);
    return names;
}

int newest_schema_version() { return static_cast<int>(std::size(kSteps)); }

async_core::Task<int> schema_version(AsyncDB& db) {
    const ExecResult r = co_await db.execute("PRAGMA user_version");
    co_return r.first() ? static_cast<int>(r.first()->value(0).to_int()) : 0;
}

async_core::Task<> climb_schema(AsyncDB& db, std::span<const SchemaStep> steps) {
    const int newest = static_cast<int>(steps.size());
    const int found = co_await schema_version(db);
    if (found > newest)
        throw std::runtime_error("数据库版本为 " + std::to_string(found) + "，高于本程序所知的版本 " +
                                 std::to_string(newest) + "，未作改动: " + db.db_path().string());
    for (int version = found; version < newest; ++version)
        co_await run_step(db, steps[static_cast<std::size_t>(version)], version + 1);
}
