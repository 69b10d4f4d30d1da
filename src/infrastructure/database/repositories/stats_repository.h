#pragma once

// 统计数据仓储: usage statistics of the analysis features. Daily counters
// (feature uses, pattern analyses; keyed by the local calendar date) and one
// row per omission hit (stamped with its draw's time), golden split and
// history verification (stamped with the time they were recorded), in UTC. Every operation catches its failures, logs
// them and returns false or the default summary.

#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/repositories/usage_stats.h"

#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <memory>
#include <optional>

class StatsRepository {
public:
    explicit StatsRepository(std::shared_ptr<AsyncDB> db);

    // The key a feature use counts under: unset gives the empty text.
    static QString _normalize_usage_key(const std::optional<QString>& value);

    // Counts one use of the feature today (local date) for the game and position.
    async_core::Task<bool> record_feature_usage(QString feature_name, std::optional<QString> game_code = std::nullopt,
                                                std::optional<QString> position = std::nullopt, bool success = true);
    async_core::Task<FeatureUsageStats> get_feature_usage_stats(QString feature_name, int days = 30);
    async_core::Task<FeatureUsageStats> get_feature_usage_stats(QString feature_name, UsageWindow window);

    async_core::Task<bool> record_golden_split(QString split_type, int number_count, int group_count);
    async_core::Task<GoldenSplitStats> get_golden_split_stats(int days = 30);
    async_core::Task<GoldenSplitStats> get_golden_split_stats(UsageWindow window);

    async_core::Task<bool> record_history_verify(QString game_code, QString position, QString verify_numbers,
                                                 int total_periods, int win_periods, double win_rate,
                                                 int max_consecutive_miss, int max_consecutive_hit);
    // Unset or empty game code: every game.
    async_core::Task<HistoryVerifyStats> get_history_verify_stats(std::optional<QString> game_code = std::nullopt,
                                                                  int days = 30);
    async_core::Task<HistoryVerifyStats> get_history_verify_stats(std::optional<QString> game_code, UsageWindow window);

    // A hit is its draw's: stamped (in UTC) with `draw_time`, the draw's time
    // in Beijing time ("yyyy-MM-dd HH:mm:ss"); empty or unreadable, with the
    // program clock's time. `unless_stored`: a hit of the same pattern, period
    // and time already stored is not written again (true, no use counted).
    async_core::Task<bool> record_omission_hit(QString game_code, QString position, QString pattern_type,
                                               QString pattern_value, int threshold, int current_omission,
                                               QString period, QString draw_time = QString(),
                                               bool unless_stored = false);
    // Hits belong to draws: "today" starts at the draws' midnight (Beijing
    // time) and `daily` dates are Beijing dates.
    async_core::Task<OmissionHitStats> get_omission_hit_stats(std::optional<QString> game_code = std::nullopt,
                                                              int days = 30);
    async_core::Task<OmissionHitStats> get_omission_hit_stats(std::optional<QString> game_code, UsageWindow window);

    // Today's figures replace earlier ones of the day; the day's count grows by one.
    async_core::Task<bool> record_pattern_analysis(QString game_code, QString position, int total_patterns,
                                                   int high_omission_count);
    async_core::Task<PatternAnalysisStats> get_pattern_analysis_stats(std::optional<QString> game_code = std::nullopt,
                                                                      int days = 30);
    async_core::Task<PatternAnalysisStats> get_pattern_analysis_stats(std::optional<QString> game_code,
                                                                      UsageWindow window);

    const std::shared_ptr<AsyncDB> db;
};
