#pragma once

// Summaries of the recorded usage over a window of recent days, as the review
// tab and the omission monitor read them. Lists come newest date first or
// largest count first. An average is unset when the window holds no row, and
// 0 in the default result of a failed query.

#include <QString>

#include <optional>
#include <vector>

// The dates a usage query covers. The last `days` days: for the daily
// counters the dates of today and the `days` dates before it, for the
// time-stamped rows the last `days` x 24 hours. Today: from local midnight on
// (for omission hits, which belong to draws: from the draws' midnight, Beijing time).
// All: no lower bound.
struct UsageWindow {
    enum class Kind { LastDays, Today, All };
    Kind kind = Kind::LastDays;
    int days = 30;

    static UsageWindow last_days(int days) { return {Kind::LastDays, days}; }
    static UsageWindow today() { return {Kind::Today, 0}; }
    static UsageWindow all() { return {Kind::All, 0}; }
    bool operator==(const UsageWindow&) const = default;
};

struct DailyCount {
    QString date;  // "YYYY-MM-DD"
    int count = 0;
    bool operator==(const DailyCount&) const = default;
};

struct FeatureUsageDay {
    QString date;
    int count = 0;
    int success_count = 0;
    int fail_count = 0;
    bool operator==(const FeatureUsageDay&) const = default;
};

struct FeatureUsageStats {
    int total_count = 0;
    int total_success = 0;
    int total_fail = 0;
    std::vector<FeatureUsageDay> daily;
    bool operator==(const FeatureUsageStats&) const = default;
};

struct SplitTypeCount {
    QString split_type;
    int count = 0;
    bool operator==(const SplitTypeCount&) const = default;
};

struct GoldenSplitStats {
    int total_count = 0;
    std::vector<SplitTypeCount> by_type;
    std::vector<DailyCount> daily;
    bool operator==(const GoldenSplitStats&) const = default;
};

struct HistoryVerifyGame {
    QString game_code;
    QString position;
    int count = 0;
    double avg_win_rate = 0.0;
    bool operator==(const HistoryVerifyGame&) const = default;
};

struct HistoryVerifyDay {
    QString date;
    int count = 0;
    double avg_win_rate = 0.0;
    bool operator==(const HistoryVerifyDay&) const = default;
};

struct HistoryVerifyStats {
    int total_count = 0;
    std::optional<double> avg_win_rate = 0.0;
    std::vector<HistoryVerifyGame> by_game;
    std::vector<HistoryVerifyDay> daily;
    bool operator==(const HistoryVerifyStats&) const = default;
};

struct PatternTypeCount {
    QString pattern_type;
    int count = 0;
    bool operator==(const PatternTypeCount&) const = default;
};

struct GamePositionCount {
    QString game_code;
    QString position;
    int count = 0;
    bool operator==(const GamePositionCount&) const = default;
};

struct OmissionHitStats {
    int total_count = 0;
    std::vector<PatternTypeCount> by_type;
    std::vector<GamePositionCount> by_game;
    std::vector<DailyCount> daily;
    bool operator==(const OmissionHitStats&) const = default;
};

struct PatternAnalysisGame {
    QString game_code;
    QString position;
    int count = 0;
    double avg_patterns = 0.0;
    bool operator==(const PatternAnalysisGame&) const = default;
};

struct PatternAnalysisDay {
    QString date;
    int count = 0;
    double avg_patterns = 0.0;
    double avg_high_omission = 0.0;
    bool operator==(const PatternAnalysisDay&) const = default;
};

struct PatternAnalysisStats {
    int total_count = 0;
    std::optional<double> avg_patterns = 0.0;
    std::optional<double> avg_high_omission = 0.0;
    std::vector<PatternAnalysisGame> by_game;
    std::vector<PatternAnalysisDay> daily;
    bool operator==(const PatternAnalysisStats&) const = default;
};
