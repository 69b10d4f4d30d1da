#pragma once

// Positional parameters built outside the awaiting expression: GCC 12 cannot
// keep a braced list's backing array alive across a co_await, so a statement
// awaited in a coroutine takes its values from here instead of from `{...}`.

#include "src/infrastructure/database/db_value.h"

#include <utility>

template <class... Values>
PositionalParams sql_params(Values&&... values) {
    PositionalParams params;
    params.reserve(sizeof...(Values));
    (params.emplace_back(std::forward<Values>(values)), ...);
    return params;
}
