#pragma once

// How the program orders draw periods. Never as plain text: a period
// that is a whole number ranks after every other one and orders by value (any
// number of digits, leading zeros not counting), other periods order as
// texts, and the empty period ranks first.

#include <QString>

#include <algorithm>
#include <compare>
#include <utility>
#include <vector>

struct PeriodKey {
    int rank = 0;       // 0: text (the empty text included), 1: a whole number
    int sign = 0;       // rank 1: -1, 0 or 1
    quint64 value = 0;  // rank 1: the magnitude when it has at most 18 digits
    QString magnitude;  // rank 1, longer numbers: the digits without leading zeros
    QString text;       // rank 0: the trimmed text

    std::strong_ordering operator<=>(const PeriodKey& other) const;
    bool operator==(const PeriodKey& other) const { return (*this <=> other) == 0; }
};

PeriodKey period_sort_key(const QString& period);
// True when `current` comes strictly after `baseline`.
bool is_period_newer(const QString& current, const QString& baseline);
// The sequence number of the draw within its day: the digits after an
// eight-digit date (at least 11 digits in all), else the whole period as a
// number, else the number its digits form (0 for none).
qint64 parse_period_sequence(const QString& period);

// Orders `items` oldest period first, keeping the order of equal periods;
// each period's key is worked out once.
template <class T, class PeriodOf>
void sort_oldest_first(std::vector<T>& items, PeriodOf period_of) {
    std::vector<std::pair<PeriodKey, size_t>> order;
    order.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) order.emplace_back(period_sort_key(period_of(items[i])), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const auto& entry : order) sorted.push_back(std::move(items[entry.second]));
    items = std::move(sorted);
}
