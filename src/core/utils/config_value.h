#pragma once

// An ordered, plain-data tree as read from the YAML configuration: maps keep
// the file's order, keys keep their scalar type (a bare number stays a number).

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class ConfigValue {
public:
    enum class Type { Null, Bool, Int, Float, String, List, Map };
    using List = std::vector<ConfigValue>;
    using Map = std::vector<std::pair<ConfigValue, ConfigValue>>;

    ConfigValue() = default;
    ConfigValue(std::nullptr_t) {}
    ConfigValue(bool v) : data_(v) {}
    ConfigValue(int v) : data_(static_cast<int64_t>(v)) {}
    ConfigValue(int64_t v) : data_(v) {}
    ConfigValue(double v) : data_(v) {}
    ConfigValue(const char* v) : data_(std::string(v)) {}
    ConfigValue(std::string v) : data_(std::move(v)) {}
    ConfigValue(List v) : data_(std::move(v)) {}
    ConfigValue(Map v) : data_(std::move(v)) {}

    static ConfigValue list() { return ConfigValue(List{}); }
    static ConfigValue map() { return ConfigValue(Map{}); }

    Type type() const { return static_cast<Type>(data_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_int() const { return type() == Type::Int; }
    bool is_float() const { return type() == Type::Float; }
    bool is_number() const { return is_int() || is_float(); }
    bool is_string() const { return type() == Type::String; }
    bool is_list() const { return type() == Type::List; }
    bool is_map() const { return type() == Type::Map; }
    bool is_scalar() const { return !is_list() && !is_map(); }

    bool as_bool() const { return std::get<bool>(data_); }
    int64_t as_int() const { return std::get<int64_t>(data_); }
    double as_float() const { return std::get<double>(data_); }
    const std::string& as_string() const { return std::get<std::string>(data_); }
    const List& as_list() const { return std::get<List>(data_); }
    List& as_list() { return std::get<List>(data_); }
    const Map& as_map() const { return std::get<Map>(data_); }
    Map& as_map() { return std::get<Map>(data_); }

    // Number of entries of a map or list, 0 for scalars.
    size_t size() const;
    // Map entry whose key is the text `key` (keys of other types never match).
    const ConfigValue* find(std::string_view key) const;
    // Sets (or appends) the entry under the text key `key`; the value must be a map.
    void set(std::string key, ConfigValue value);

    // A dotted path ("api.timeout"); nullopt when a step is missing or a value
    // on the way is not a map. A present null is returned as null. The copy
    // carries the path as its key().
    std::optional<ConfigValue> at_path(std::string_view dotted) const;

    // How a number or truth value stands in the file ("0123", "1_000", "yes");
    // empty for texts, collections and values not read from a file.
    const std::string& source_text() const;
    // An integer beyond 64 bits, held as the nearest floating value; its digits
    // stay in source_text().
    bool is_big_int() const;
    // The dotted key the value was read under, named in warnings: where the
    // YAML reader found it ("games.TRON1.lottery_schedule.interval_seconds",
    // "items[2]"), or the key asked for by at_path. Empty when unknown.
    const std::string& key() const;
    void set_key(std::string key);
    ConfigValue with_key(std::string key) const;
    // A scalar as the YAML reader found it.
    static ConfigValue from_source(ConfigValue value, std::string source_text, bool big_int = false);

    // Configuration readers; one rule set for every setting:
    // - missing (the default passed in) or null: `fallback`, silently. A
    //   setting whose null means something else checks is_null() first.
    // - to_string: any scalar, as written in the file (a key of digits keeps
    //   its leading zeros).
    // - to_double: a number, or a text holding one; fractions are kept.
    // - to_int: the same, cut towards zero.
    // - anything else (a list or map, a truth value or a word where a number
    //   belongs, NaN, a number beyond the integer range) is logged as a
    //   warning naming key() and gives `fallback`.
    int64_t to_int(int64_t fallback) const;
    // to_int for settings held in an int: beyond its range is a warning and `fallback`.
    int to_int32(int fallback) const;
    double to_double(double fallback) const;

    // The values a numeric setting can sensibly take: [min, max], or (min,
    // max] with `above_min`.
    struct Range {
        double min = -std::numeric_limits<double>::infinity();
        double max = std::numeric_limits<double>::infinity();
        bool above_min = false;
        bool contains(double v) const { return (above_min ? v > min : v >= min) && v <= max; }
    };
    // The readers above, then the range: a number outside it is logged as a
    // warning naming key(), the range and the value, and gives `fallback`
    // (which lies inside it).
    int64_t to_int(int64_t fallback, const Range& range) const;
    int to_int32(int fallback, const Range& range) const;
    double to_double(double fallback, const Range& range) const;
    std::string to_string(const std::string& fallback) const;

    // Equal data; where a value came from does not count.
    bool operator==(const ConfigValue& other) const { return data_ == other.data_; }

private:
    struct Origin {
        std::string key;
        std::string text;
        bool big_int = false;
    };
    // The origin this value alone holds, made or unshared on the way.
    Origin& own_origin();
    void warn_invalid(const char* expected, const std::string& fallback_text) const;
    void warn_out_of_range(const Range& range, const std::string& fallback_text) const;

    std::variant<std::monostate, bool, int64_t, double, std::string, List, Map> data_;
    // Shared between copies; changed in place only while not shared.
    std::shared_ptr<Origin> origin_;
};

// "列表", "映射", "文本" …: the kind of a value as warnings name it.
const char* config_kind_name(ConfigValue::Type type);

struct YamlError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Most nodes that aliases may add to one document: a few hundred bytes of
// nested aliases would otherwise expand to gigabytes.
inline constexpr size_t kMaxYamlAliasNodes = 100000;

// Plain-data YAML (YAML 1.1 scalar rules, as PyYAML reads them); tags that
// would build objects are refused. Throws YamlError.
ConfigValue parse_yaml(const std::string& text);
// Throws std::runtime_error (file: missing, not a regular file, unreadable,
// not UTF-8) or YamlError (syntax) on failure.
ConfigValue load_yaml_file(const std::filesystem::path& path);

// A plain scalar resolved by the YAML 1.1 rules: null, bool, int, float or text.
ConfigValue resolve_yaml_scalar(std::string_view text);
