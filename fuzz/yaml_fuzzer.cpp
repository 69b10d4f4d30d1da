// Configuration files: the YAML reader, then every setting reader on every
// value of the document, as the container and the services read them.

#include "fuzz/fuzz_support.h"
#include "src/core/utils/config_value.h"
#include "src/core/utils/py_compat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {
void read_all(const ConfigValue& v, int depth) {
    (void)v.to_string("x");
    (void)v.to_double(1.5);
    (void)v.to_int(4);
    (void)v.to_int32(4);
    (void)py_truthy(v);
    (void)py_int(v);
    if (v.is_scalar()) (void)py_str(v);
    if (depth > 50) return;
    if (v.is_list())
        for (const ConfigValue& item : v.as_list()) read_all(item, depth + 1);
    if (v.is_map())
        for (const auto& [key, item] : v.as_map()) read_all(item, depth + 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet_logging();
    try {
        const ConfigValue doc = parse_yaml(std::string(reinterpret_cast<const char*>(data), size));
        read_all(doc, 0);
        for (const char* key : {"api.timeout", "api_key", "cache.default_ttl", "games", "logging.level"})
            if (auto v = doc.at_path(key)) read_all(*v, 0);
    } catch (const YamlError&) {
        // A clear refusal of the document.
    }
    return 0;
}
