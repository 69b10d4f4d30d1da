#include "src/infrastructure/database/schema.h"

#include <array>

namespace {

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

    // Omission conditions; a NULL threshold means the maximum omission serves as one.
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

}  // namespace

std::span<const std::string_view> schema_statements() { return kStatements; }
