#include "src/core/utils/config_value.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/py_compat.h"

#include <yaml-cpp/yaml.h>

#include <QStringDecoder>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

namespace {
const Logger kLog = get_logger("src.core.utils.config_value");
}  // namespace

const char* config_kind_name(ConfigValue::Type type) {
    switch (type) {
        case ConfigValue::Type::Null:
            return "空值";
        case ConfigValue::Type::Bool:
            return "布尔值";
        case ConfigValue::Type::Int:
            return "整数";
        case ConfigValue::Type::Float:
            return "小数";
        case ConfigValue::Type::String:
            return "文本";
        case ConfigValue::Type::List:
            return "列表";
        case ConfigValue::Type::Map:
            return "映射";
    }
    return "未知";
}

size_t ConfigValue::size() const {
    if (is_map()) return as_map().size();
    if (is_list()) return as_list().size();
    return 0;
}

const ConfigValue* ConfigValue::find(std::string_view key) const {
    if (!is_map()) return nullptr;
    for (const auto& [k, v] : as_map())
        if (k.is_string() && k.as_string() == key) return &v;
    return nullptr;
}

void ConfigValue::set(std::string key, ConfigValue value) {
    auto& m = as_map();
    for (auto& [k, v] : m) {
        if (k.is_string() && k.as_string() == key) {
            v = std::move(value);
            return;
        }
    }
    m.emplace_back(ConfigValue(std::move(key)), std::move(value));
}

std::optional<ConfigValue> ConfigValue::at_path(std::string_view dotted) const {
    const ConfigValue* cur = this;
    size_t start = 0;
    while (true) {
        size_t dot = dotted.find('.', start);
        std::string_view step = dotted.substr(start, dot == std::string_view::npos ? dot : dot - start);
        cur = cur->find(step);
        if (!cur) return std::nullopt;
        if (dot == std::string_view::npos) return cur->with_key(std::string(dotted));
        start = dot + 1;
    }
}

const std::string& ConfigValue::source_text() const {
    static const std::string empty;
    return origin_ ? origin_->text : empty;
}

bool ConfigValue::is_big_int() const { return origin_ && origin_->big_int && is_float(); }

const std::string& ConfigValue::key() const {
    static const std::string empty;
    return origin_ ? origin_->key : empty;
}

ConfigValue ConfigValue::with_key(std::string key) const {
    ConfigValue copy = *this;
    Origin origin = origin_ ? *origin_ : Origin{};
    origin.key = std::move(key);
    copy.origin_ = std::make_shared<const Origin>(std::move(origin));
    return copy;
}

ConfigValue ConfigValue::from_source(ConfigValue value, std::string source_text, bool big_int) {
    Origin origin = value.origin_ ? *value.origin_ : Origin{};
    origin.text = std::move(source_text);
    origin.big_int = big_int;
    value.origin_ = std::make_shared<const Origin>(std::move(origin));
    return value;
}

void ConfigValue::warn_invalid(const char* problem, const std::string& fallback_text) const {
    const std::string subject = key().empty() ? std::string("配置值") : "配置项 " + key() + " 的值";
    kLog.warning(subject + "无效 (" + problem + ", 实际为" + config_kind_name(type()) + "), 使用默认值" +
                 (fallback_text.empty() ? std::string() : ": " + fallback_text));
}

namespace {
// A number written in a text setting ("30", "1.5", "1_000"), by the YAML rules.
std::optional<ConfigValue> number_in_text(const std::string& text) {
    size_t a = text.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::nullopt;
    size_t b = text.find_last_not_of(" \t\r\n");
    ConfigValue v = resolve_yaml_scalar(std::string_view(text).substr(a, b - a + 1));
    if (v.is_number()) return v;
    return std::nullopt;
}

// int64 range of a double: [-2^63, 2^63).
bool fits_int64(double d) { return std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0; }
}  // namespace

int64_t ConfigValue::to_int(int64_t fallback) const {
    const ConfigValue* number = this;
    std::optional<ConfigValue> parsed;
    if (is_null()) return fallback;
    if (is_string()) {
        parsed = number_in_text(as_string());
        if (!parsed) {
            warn_invalid("应为整数", std::to_string(fallback));
            return fallback;
        }
        number = &*parsed;
    }
    if (number->is_int()) return number->as_int();
    if (number->is_float()) {
        const double d = std::trunc(number->as_float());
        if (fits_int64(d)) return static_cast<int64_t>(d);
        warn_invalid("超出整数范围", std::to_string(fallback));
        return fallback;
    }
    warn_invalid("应为整数", std::to_string(fallback));
    return fallback;
}

int ConfigValue::to_int32(int fallback) const {
    const int64_t v = to_int(fallback);
    if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) return static_cast<int>(v);
    warn_invalid("超出整数范围", std::to_string(fallback));
    return fallback;
}

double ConfigValue::to_double(double fallback) const {
    const ConfigValue* number = this;
    std::optional<ConfigValue> parsed;
    if (is_null()) return fallback;
    if (is_string()) {
        parsed = number_in_text(as_string());
        if (!parsed) {
            warn_invalid("应为数字", py_repr_float(fallback));
            return fallback;
        }
        number = &*parsed;
    }
    if (number->is_int()) return static_cast<double>(number->as_int());
    if (number->is_float()) {
        if (!std::isnan(number->as_float())) return number->as_float();
        warn_invalid("应为数字, 不能是 nan", py_repr_float(fallback));
        return fallback;
    }
    warn_invalid("应为数字", py_repr_float(fallback));
    return fallback;
}

std::string ConfigValue::to_string(const std::string& fallback) const {
    switch (type()) {
        case Type::Null:
            return fallback;
        case Type::String:
            return as_string();
        case Type::Int:
        case Type::Float:
        case Type::Bool:
            if (!source_text().empty()) return source_text();
            return py_str(*this);
        case Type::List:
        case Type::Map:
            break;
    }
    // The default of a text setting may be a secret (a built-in key): never shown.
    warn_invalid("应为文本", "");
    return fallback;
}

// ------------------------------------------------------------------ YAML

namespace {

const std::string kCoreTag = "tag:yaml.org,2002:";

std::string strip_underscores(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '_') out += c;
    return out;
}

std::optional<ConfigValue> resolve_int(const std::string& s) {
    static const std::regex bin("^[-+]?0b[0-1_]+$");
    static const std::regex oct("^[-+]?0[0-7_]+$");
    static const std::regex dec("^[-+]?(0|[1-9][0-9_]*)$");
    static const std::regex hex("^[-+]?0x[0-9a-fA-F_]+$");
    static const std::regex sexa("^[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+$");
    std::string v = strip_underscores(s);
    int sign = 1;
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
        if (v[0] == '-') sign = -1;
        v = v.substr(1);
    }
    try {
        if (std::regex_match(s, bin))
            return ConfigValue::from_source(static_cast<int64_t>(sign * std::stoll(v.substr(2), nullptr, 2)), s);
        if (std::regex_match(s, hex))
            return ConfigValue::from_source(static_cast<int64_t>(sign * std::stoll(v.substr(2), nullptr, 16)), s);
        if (std::regex_match(s, dec))
            return ConfigValue::from_source(static_cast<int64_t>(sign * std::stoll(v, nullptr, 10)), s);
        if (std::regex_match(s, oct))
            return ConfigValue::from_source(static_cast<int64_t>(sign * std::stoll(v, nullptr, 8)), s);
        if (std::regex_match(s, sexa)) {
            int64_t total = 0;
            std::stringstream parts(v);
            std::string part;
            while (std::getline(parts, part, ':')) total = total * 60 + std::stoll(part);
            return ConfigValue::from_source(sign * total, s);
        }
    } catch (const std::out_of_range&) {
        // Beyond 64 bits: keep the number as a floating value.
        return ConfigValue::from_source(sign * std::stod(v), s, true);
    }
    return std::nullopt;
}

std::optional<ConfigValue> resolve_float(const std::string& s) {
    static const std::regex plain("^[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+][0-9]+)?$");
    static const std::regex inf("^[-+]?\\.(inf|Inf|INF)$");
    static const std::regex nan("^\\.(nan|NaN|NAN)$");
    if (std::regex_match(s, inf))
        return ConfigValue(s[0] == '-' ? -std::numeric_limits<double>::infinity()
                                       : std::numeric_limits<double>::infinity());
    if (std::regex_match(s, nan)) return ConfigValue(std::numeric_limits<double>::quiet_NaN());
    if (std::regex_match(s, plain) && s.find_first_of("0123456789") != std::string::npos)
        return ConfigValue::from_source(std::stod(strip_underscores(s)), s);
    return std::nullopt;
}

ConfigValue resolve_plain_scalar(const std::string& s) {
    static const std::regex boolean("^(yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$");
    static const std::regex null("^(~|null|Null|NULL|)$");
    if (std::regex_match(s, null)) return ConfigValue();
    if (std::regex_match(s, boolean)) {
        char c = s[0];
        bool v = c == 'y' || c == 'Y' || c == 't' || c == 'T' || ((c == 'o' || c == 'O') && (s[1] == 'n' || s[1] == 'N'));
        return ConfigValue::from_source(v, s);
    }
    if (auto i = resolve_int(s)) return *i;
    if (auto f = resolve_float(s)) return *f;
    return ConfigValue(s);
}

}  // namespace

ConfigValue resolve_yaml_scalar(std::string_view text) { return resolve_plain_scalar(std::string(text)); }

namespace {

ConfigValue convert(const YAML::Node& node, int depth);

ConfigValue convert_scalar(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    const std::string& text = node.Scalar();
    if (tag == "?" ) return resolve_plain_scalar(text);
    if (tag == "!" || tag == kCoreTag + "str") return ConfigValue(text);
    if (tag == kCoreTag + "int") {
        if (auto i = resolve_int(text)) return *i;
        throw YamlError("invalid int value: " + text);
    }
    if (tag == kCoreTag + "float") {
        if (auto f = resolve_float(text)) return *f;
        if (auto i = resolve_int(text)) return ConfigValue(static_cast<double>(i->as_int()));
        throw YamlError("invalid float value: " + text);
    }
    if (tag == kCoreTag + "bool" || tag == kCoreTag + "null") {
        ConfigValue v = resolve_plain_scalar(text);
        if ((tag.ends_with("bool") && v.is_bool()) || (tag.ends_with("null") && v.is_null())) return v;
        throw YamlError("invalid " + tag.substr(kCoreTag.size()) + " value: " + text);
    }
    throw YamlError("could not determine a constructor for the tag '" + tag + "'");
}

ConfigValue convert(const YAML::Node& node, int depth) {
    if (depth > 200) throw YamlError("document nested too deeply");
    const std::string& tag = node.Tag();
    auto check_collection_tag = [&](const char* expected) {
        if (!tag.empty() && tag != "?" && tag != "!" && tag != kCoreTag + expected)
            throw YamlError("could not determine a constructor for the tag '" + tag + "'");
    };
    switch (node.Type()) {
        case YAML::NodeType::Undefined:
        case YAML::NodeType::Null:
            if (!tag.empty() && tag != "?" && tag != "!" && tag != kCoreTag + "null")
                throw YamlError("could not determine a constructor for the tag '" + tag + "'");
            return ConfigValue();
        case YAML::NodeType::Scalar: return convert_scalar(node);
        case YAML::NodeType::Sequence: {
            check_collection_tag("seq");
            ConfigValue::List list;
            for (const auto& item : node) list.push_back(convert(item, depth + 1));
            return ConfigValue(std::move(list));
        }
        case YAML::NodeType::Map: {
            check_collection_tag("map");
            ConfigValue::Map map;
            for (const auto& kv : node) {
                ConfigValue key = convert(kv.first, depth + 1);
                if (!key.is_scalar()) throw YamlError("found unhashable key");
                ConfigValue value = convert(kv.second, depth + 1);
                bool replaced = false;
                for (auto& [k, v] : map) {
                    if (k == key) {
                        v = std::move(value);
                        replaced = true;
                        break;
                    }
                }
                if (!replaced) map.emplace_back(std::move(key), std::move(value));
            }
            return ConfigValue(std::move(map));
        }
    }
    return ConfigValue();
}

}  // namespace

ConfigValue parse_yaml(const std::string& text) {
    try {
        YAML::Node root = YAML::Load(text);
        return convert(root, 0);
    } catch (const YAML::Exception& e) {
        throw YamlError(e.what());
    }
}

ConfigValue load_yaml_file(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) throw std::runtime_error("[Errno 2] No such file or directory: '" + path.string() + "'");
    // A folder opens as a stream that reads nothing: it would pass for an empty file.
    if (fs::is_directory(status)) throw std::runtime_error("[Errno 21] Is a directory: '" + path.string() + "'");
    if (!fs::is_regular_file(status)) throw std::runtime_error("不是普通文件: '" + path.string() + "'");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("无法打开文件: '" + path.string() + "'");
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw std::runtime_error("无法读取文件: " + path.string());
    std::string text = buffer.str();
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString decoded = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (utf8.hasError()) throw std::runtime_error("'utf-8' codec can't decode file: " + path.string());
    return parse_yaml(text);
}
