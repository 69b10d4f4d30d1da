#pragma once

// The hit tests of the two custom condition kinds, on the digits of the
// condition's position in one draw (as text):
//  - history verification ("history"): the digits are one of the bet numbers;
//  - golden split ("golden"): enough of the groups contain the digits read as a
//    number, "N中M" asking for at least M groups (one without a usable M).

#include "src/application/omission_monitor/models.h"

#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class CustomHitTest {
public:
    // The test of a "history" or "golden" condition; none for another kind,
    // for numbers that give no test (no bet number, no group list).
    static std::shared_ptr<const CustomHitTest> build(const OmissionCondition& condition);

    bool hit(const QString& position_numbers) const;

    // Bit k set when the `digits`-digit text of k (zero-padded) hits: the
    // answer for every draw whose position digits are plain 0-9. Built once
    // per digit count.
    const std::vector<uint64_t>& table(int digits) const;

    // Golden groups as read from JSON: a group that is not a list, or with a
    // member that is no integer, is none and counts for nothing.
    using Groups = std::vector<std::optional<std::set<long long>>>;
    static bool is_golden_split_hit(const Groups& groups, const QString& position_numbers, const QString& split_type);
    static int parse_golden_split_min_hit(const QString& split_type);
    // The groups of a JSON text ("" counts as "[]"); none when it is not a
    // non-empty list.
    static std::optional<Groups> parse_groups(const QString& json);

private:
    enum class Kind { History, Golden };
    Kind kind_ = Kind::History;
    QSet<QString> verify_numbers_;
    Groups groups_;
    int min_hit_ = 0;

    mutable std::array<std::unique_ptr<std::vector<uint64_t>>, 6> tables_;  // by digit count
};
