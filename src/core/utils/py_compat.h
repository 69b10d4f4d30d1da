#pragma once

// The few Python conversions the program's texts and rules depend on, in one
// place: str() of values, truth values and int() of configuration values.

#include "src/core/utils/config_value.h"

#include <string>

std::string py_repr_float(double v);
// str(v) as Python writes it: None, True/False, 1.0, nested reprs for containers.
std::string py_str(const ConfigValue& v);
std::string py_repr(const ConfigValue& v);
// Truth value: null, false, 0, 0.0, "", [] and {} are false.
bool py_truthy(const ConfigValue& v);
// int(v) for a number, a bool or a numeric text; nullopt where Python would raise.
std::optional<int64_t> py_int(const ConfigValue& v);
