/*
 * Turns text into a form that stays on one log line. The text is walked by code point rather than
 * by UTF-16 unit, and is_control_char decides for both the test and the escaping which characters
 * count as control characters.
 */
#include "src/core/utils/log_escape.h"

#include "src/core/utils/py_compat.h"

#include <QChar>

#include <algorithm>

bool is_control_char(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    return c == 0x2028 || c == 0x2029;
}

bool has_control_chars(QStringView text) {
    for (qsizetype i = 0; i < text.size();)
        if (is_control_char(next_code_point(text, i))) return true;
    return false;
}

QString escape_for_log(QStringView text, qsizetype max_chars) {
    QString out;
    out.reserve(std::min(text.size(), max_chars) + 16);
    qsizetype shown = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        // Tested before the next character is read, so a text of exactly max_chars characters gets
        // no cut mark.
        if (shown == max_chars) {
            out += QStringLiteral("…(共 ") + QString::number(text.size()) + QStringLiteral(" 字符)");
            break;
        }
        const qsizetype start = i;
        const char32_t c = next_code_point(text, i);
        ++shown;
        if (!is_control_char(c)) {
            // Copying the slice from start keeps both halves of a surrogate pair together.
            out += text.mid(start, i - start);
            continue;
        }
        switch (c) {
            case '\n':
                out += QStringLiteral("\\n");
                break;
            case '\r':
                out += QStringLiteral("\\r");
                break;
            case '\t':
                out += QStringLiteral("\\t");
                break;
            default:
                // Two hex digits suffice up to 0xff (0x1b gives \x1b); the separators need four.
                if (c <= 0xff)
                    out += QStringLiteral("\\x%1").arg(static_cast<uint>(c), 2, 16, QLatin1Char('0'));
                else
                    out += QStringLiteral("\\u%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}
