#include "src/core/utils/config_value.h"

#include <yaml-cpp/yaml.h>

#include <QStringDecoder>

#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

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
        if (dot == std::string_view::npos) return *cur;
        start = dot + 1;
    }
}

int64_t ConfigValue::to_int(int64_t fallback) const {
    switch (type()) {
        case Type::Int: return as_int();
        case Type::Bool: return as_bool() ? 1 : 0;
        case Type::Float: {
            double d = as_float();
            if (!std::isfinite(d) || std::fabs(d) > 9e18) return fallback;
            return static_cast<int64_t>(d);
        }
        case Type::String: {
            try {
                size_t used = 0;
                long long v = std::stoll(as_string(), &used);
                return used == as_string().size() ? v : fallback;
            } catch (const std::exception&) {
                return fallback;
            }
        }
        default: return fallback;
    }
}

double ConfigValue::to_double(double fallback) const {
    switch (type()) {
        case Type::Int: return static_cast<double>(as_int());
        case Type::Float: return as_float();
        case Type::Bool: return as_bool() ? 1.0 : 0.0;
        case Type::String: {
            try {
                size_t used = 0;
                double v = std::stod(as_string(), &used);
                return used == as_string().size() ? v : fallback;
            } catch (const std::exception&) {
                return fallback;
            }
        }
        default: return fallback;
    }
}

std::string ConfigValue::to_string(const std::string& fallback) const {
    if (is_string()) return as_string();
    if (is_int()) return std::to_string(as_int());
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
        if (std::regex_match(s, bin)) return ConfigValue(static_cast<int64_t>(sign * std::stoll(v.substr(2), nullptr, 2)));
        if (std::regex_match(s, hex)) return ConfigValue(static_cast<int64_t>(sign * std::stoll(v.substr(2), nullptr, 16)));
        if (std::regex_match(s, dec)) return ConfigValue(static_cast<int64_t>(sign * std::stoll(v, nullptr, 10)));
        if (std::regex_match(s, oct)) return ConfigValue(static_cast<int64_t>(sign * std::stoll(v, nullptr, 8)));
        if (std::regex_match(s, sexa)) {
            int64_t total = 0;
            std::stringstream parts(v);
            std::string part;
            while (std::getline(parts, part, ':')) total = total * 60 + std::stoll(part);
            return ConfigValue(sign * total);
        }
    } catch (const std::out_of_range&) {
        // Beyond 64 bits: keep the number as a floating value.
        return ConfigValue(sign * std::stod(v));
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
        return ConfigValue(std::stod(strip_underscores(s)));
    return std::nullopt;
}

ConfigValue resolve_plain_scalar(const std::string& s) {
    static const std::regex boolean("^(yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$");
    static const std::regex null("^(~|null|Null|NULL|)$");
    if (std::regex_match(s, null)) return ConfigValue();
    if (std::regex_match(s, boolean)) {
        char c = s[0];
        bool v = c == 'y' || c == 'Y' || c == 't' || c == 'T' || ((c == 'o' || c == 'O') && (s[1] == 'n' || s[1] == 'N'));
        return ConfigValue(v);
    }
    if (auto i = resolve_int(s)) return *i;
    if (auto f = resolve_float(s)) return *f;
    return ConfigValue(s);
}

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
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("[Errno 2] No such file or directory: '" + path.string() + "'");
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw std::runtime_error("无法读取文件: " + path.string());
    std::string text = buffer.str();
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString decoded = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (utf8.hasError()) throw std::runtime_error("'utf-8' codec can't decode file: " + path.string());
    return parse_yaml(text);
}
