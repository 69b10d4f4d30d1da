/*
 * Writes an alert payload as the text of a Python dict, leaving the form of each value to the
 * py_repr overload for QVariant.
 */
#include "src/core/signals/alert_payload_repr.h"

#include <QVariant>

#include <utility>

std::string py_repr(const OmissionAlertPayload& p, PyQuote quote) {
    // The payload's `period` and `open_time` are not part of the text.
    const std::pair<const char*, QVariant> fields[] = {
        {"game_code", p.game_code},       {"position", p.position},
        {"pattern_type", p.pattern_type}, {"pattern_value", p.pattern_value},
        {"omission", p.omission},         {"threshold", p.threshold},
        {"max_omission", p.max_omission}, {"last_draw_number", p.last_draw_number},
        {"timestamp", p.timestamp}};
    std::string out = "{";
    // `out` holds just the brace before the first entry, so a size above 1 means a comma is due.
    // `quote` reaches the values only; keys keep single quotes.
    for (const auto& [key, value] : fields)
        out += (out.size() > 1 ? ", '" : "'") + std::string(key) + "': " + py_repr(value, quote);
    return out + "}";
}
