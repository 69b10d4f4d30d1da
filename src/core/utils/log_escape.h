#pragma once

// Texts that come from outside (a server's answer, a file) go into log lines
// through these, so a line break or a terminal escape in them can never forge
// a record or garble the console.

#include <QString>
#include <QStringView>

// True when `c` is a control character (C0, DEL, C1) or a line or paragraph separator.
bool is_control_char(char32_t c);
bool has_control_chars(QStringView text);

// `text` with every control character written as an escape (\n, \r, \t, \x1b,
// \u2028) and cut after `max_chars` characters, the cut marked with the
// whole length.
QString escape_for_log(QStringView text, qsizetype max_chars = 200);
