#pragma once

// The few Python conversions the program's texts and rules depend on, in one
// place: str() of values, truth values and int() of configuration values.

#include "src/core/utils/config_value.h"

#include <QStringView>
#include <QVariant>

#include <optional>
#include <string>

std::string py_repr_float(double v);
// str(v) as Python writes it: None, True/False, 1.0, nested reprs for containers.
std::string py_str(const ConfigValue& v);
std::string py_repr(const ConfigValue& v);
// How py_repr quotes a text: as Python's repr (single quotes, double ones for a
// text holding only single ones), always in single quotes with Python's
// escapes, or in single quotes as it is (log lines that were always so).
enum class PyQuote { Repr, Single, Plain };
// repr(v) of a value crossing a signal or a row: None, True/False, numbers as
// Python writes them, texts quoted in `quote` style, lists and maps nested.
std::string py_repr(const QVariant& v, PyQuote quote = PyQuote::Repr);
// Truth value: null, false, 0, 0.0, "", [] and {} are false.
bool py_truthy(const ConfigValue& v);
// int(v) for a number, a bool or a numeric text; nullopt where Python would raise.
std::optional<int64_t> py_int(const ConfigValue& v);

// Python's str.isspace(): Unicode white space and the separators U+001C-U+001F.
bool py_isspace(char32_t c);
// The value of a decimal digit character of any script (Unicode Nd), -1 for anything else.
int py_decimal_digit(char32_t c);
// Python's str.isdigit() for one character: a decimal digit of any script or
// another digit character (superscripts, circled digits …).
bool py_isdigit(char32_t c);
// `text` without white space at both ends (str.strip()); every such character is one UTF-16 unit.
QStringView py_strip(QStringView text);
// The code point at `i`, advancing `i`; a lone surrogate stands for itself.
char32_t next_code_point(QStringView text, qsizetype& i);
