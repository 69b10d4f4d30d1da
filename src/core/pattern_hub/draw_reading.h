#pragma once

// Reading a stored draw's texts on the statistics' hot path, without
// allocating per draw.

#include <QStringView>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace draw_reading {

// The stored form, five digits 0-9 joined by commas ("4,0,5,5,2"), read
// directly; false for anything else (parse_lottery_numbers_into reads that).
bool read_plain_draw(QStringView text, uint8_t digits[5]);
// The same for the UTF-8 text as stored.
bool read_plain_draw(std::string_view text, uint8_t digits[5]);

// `text` without white space (Unicode white space and U+001C-U+001F) at both ends.
QStringView strip(QStringView text);

// A period in the usual form, read once: ASCII only, at least 11 characters,
// a sequence part of at most 18 plain digits. Two such periods with the same
// date follow each other when the sequence grows by one; every other pair
// needs period_follows.
struct PlainPeriod {
    bool plain = false;
    uint64_t date = 0;  // the eight date characters, a byte each, the first lowest
    int64_t sequence = 0;
};
PlainPeriod read_plain_period(QStringView text);
// The same for the UTF-8 text as stored; a text gives what its QString would.
PlainPeriod read_plain_period(std::string_view text);
inline bool same_date(const PlainPeriod& a, const PlainPeriod& b) { return a.date == b.date; }

// Whether `curr` directly follows `prev` (same date: sequence + 1; next
// calendar day: sequence 1; periods shorter than 11 characters: whole numbers
// differing by one). nullopt when a text cannot be read.
std::optional<bool> period_follows(QStringView prev, QStringView curr);

}  // namespace draw_reading
