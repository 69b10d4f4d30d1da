#pragma once

// What is computed from the stored draws and must go when they go: the
// pattern statistics of `pattern_data` and the running statistics of the
// omission conditions (the conditions themselves, their thresholds and their
// alerts stay).

#include "src/infrastructure/async_core/coro.h"

#include <QString>

#include <memory>
#include <optional>

class AsyncDB;

// In one transaction, for one game or (none) every game.
async_core::Task<> reset_draw_derived_data(std::shared_ptr<AsyncDB> db, std::optional<QString> game_code);
