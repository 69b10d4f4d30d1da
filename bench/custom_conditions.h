/*
 * Builds rows of monitor conditions whose contents follow entirely from the caller's random
 * generator. custom_conditions walks an index, alternates the two kinds, and derives position,
 * sizes and threshold from that index; numbers_text and groups_json fill in the members. They
 * share one generator, so the same seed gives the same rows only while the order of the draws
 * stays unchanged.
 */
#pragma once

// The 500 custom conditions the monitor benchmarks give one game: half
// history-verification number sets, half golden-split groups, random members.

#include "src/infrastructure/database/omission_condition_repository.h"

#include <QString>
#include <QStringList>

#include <random>
#include <set>
#include <vector>

namespace bench_support {

constexpr int kCustomConditions = 500;

// The set drops repeats and sorts, so exactly `count` distinct numbers come out ascending,
// zero-padded to `digits`. `count` must not exceed 10^digits, or the loop never ends.
inline QString numbers_text(std::mt19937& rng, int digits, int count) {
    std::set<int> picked;
    int size = 1;
    for (int i = 0; i < digits; ++i) size *= 10;
    while (static_cast<int>(picked.size()) < count) picked.insert(static_cast<int>(rng() % size));
    QStringList out;
    for (int n : picked) out << QString::number(n).rightJustified(digits, u'0');
    return out.join(u',');
}

// Each group is drawn on its own, so one number can appear in several groups; `members` may be at
// most 1000.
inline QString groups_json(std::mt19937& rng, int groups, int members) {
    QStringList out;
    for (int g = 0; g < groups; ++g) {
        std::set<int> picked;
        while (static_cast<int>(picked.size()) < members) picked.insert(static_cast<int>(rng() % 1000));
        QStringList m;
        for (int n : picked) m << QString::number(n);
        out << "[" + m.join(", ") + "]";
    }
    return "[" + out.join(", ") + "]";
}

// 250 history-verification and 250 golden-split conditions of one game.
inline std::vector<OmissionConditionRow> custom_conditions(const QString& game, std::mt19937& rng) {
    const QStringList three = {"前三", "中三", "后三"};
    const QStringList two = {"前二", "后二"};
    std::vector<OmissionConditionRow> rows;
    for (int i = 0; i < kCustomConditions; ++i) {
        OmissionConditionRow r;
        r.game_code = game;
        if (i % 2 == 0) {
            const bool pair = i % 6 == 0;
            r.position = pair ? two[i % 2] : three[i % 3];
            r.omission_type = QStringLiteral("history");
            r.pattern_type = QStringLiteral("历史验证");
            r.custom_numbers = numbers_text(rng, pair ? 2 : 3, pair ? 10 + i % 20 : 30 + i % 70);
            r.pattern_value = QStringLiteral("h%1").arg(i);
            r.threshold = 80 + i % 60;
        } else {
            r.position = three[i % 3];
            r.omission_type = QStringLiteral("golden");
            r.pattern_type = QStringLiteral("黄金分割");
            // The split type names the condition (unique per position): N counts up, M is 1 or 2.
            const int groups = 3 + i % 3;
            r.pattern_value = QStringLiteral("%1中%2").arg(i + 2).arg(1 + i % 2);
            // For i = 1 this gives 4 groups of 107 members; the largest possible group, 299, stays
            // well under the 1000 available numbers.
            r.custom_numbers = groups_json(rng, groups, 100 + (i * 7) % 200);
            r.threshold = 15 + i % 20;
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

}  // namespace bench_support
