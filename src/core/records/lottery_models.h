#pragma once

// The draw record shared by every component, and the one routine that turns
// a draw's numbers into integers.

#include <QList>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

// A required key is missing from a mapping; what() names the key.
class MissingKeyError : public std::out_of_range {
public:
    explicit MissingKeyError(const QString& key) : std::out_of_range(key.toStdString()), key_(key) {}
    const QString& key() const { return key_; }

private:
    QString key_;
};

struct LotteryData {
    QString game_code;
    QString period;
    QString numbers;
    QString open_time;
    std::optional<qint64> id;
    std::optional<QString> created_at;

    bool operator==(const LotteryData&) const = default;

    // parse_lottery_numbers(numbers); a new list on every call.
    std::vector<int> get_numbers_list() const;

    // Builds a record from a draw mapping (four required keys, `id` and
    // `created_at` optional; a present null counts as none). Throws MissingKeyError
    // naming the first missing required key.
    static LotteryData from_dict(const QVariantMap& data);
    // All six keys, `id` and `created_at` present as null when unset.
    QVariantMap to_dict() const;
};

// A draw's period and numbers as stored (UTF-8 text), all that a statistics
// scan reads of it. Short texts live inside the strings, so a batch of these
// is one allocation however many draws it holds.
struct DrawText {
    std::string period;
    std::string numbers;
};

// A draw's numbers as integers. Never fails: what cannot be read is skipped.
//  - a list: each item converted on its own (int, bool, truncated real, or a
//    text holding one signed decimal number); anything else is skipped;
//  - text with a comma (full-width accepted): each piece read whole;
//  - text without a comma: every decimal digit character (Unicode Nd) gives one
//    value 0-9, everything else is skipped.
// Neither count nor range is checked. Values outside the int range are skipped.
// The same reading of a text into `out` (its contents replaced), without
// allocating once `out` has room: the statistics call it for every draw.
void parse_lottery_numbers_into(QStringView text, std::vector<int>& out);

std::vector<int> parse_lottery_numbers(std::nullopt_t);
std::vector<int> parse_lottery_numbers(const QString& raw_numbers);
std::vector<int> parse_lottery_numbers(const char* raw_numbers);
// Scalars are read through their text, as Python's str() writes them: 40552
// gives its five digits, 5.9 gives 5 and 9, a truth value gives nothing.
template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)std::vector<int> parse_lottery_numbers(T raw_numbers) {
    return parse_lottery_numbers(QString::number(raw_numbers));
}
std::vector<int> parse_lottery_numbers(double raw_numbers);
std::vector<int> parse_lottery_numbers(bool raw_numbers);
std::vector<int> parse_lottery_numbers(const QVariantList& raw_numbers);
// Dispatches on the held type: null/invalid -> none, list -> list form,
// text and numbers -> their text form.
std::vector<int> parse_lottery_numbers(const QVariant& raw_numbers);
