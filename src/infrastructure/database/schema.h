#pragma once

// The application database's format and the one ladder that brings a store
// to it. A store keeps its version in SQLite's `PRAGMA user_version`: 0 for a
// new file and for every store made before versions were kept, N once the
// first N steps have run. Each step runs in a transaction of its own that
// also writes its version, so a step that fails leaves the store, version
// included, as the step before left it.
//
//   Version 1: thirteen tables and twenty indexes (`schema_statements()`),
//   reached from whatever shape the releases before versions left.
//   Version 2: the times the program ran (program_runs), each game's missing
//   history and clearing (draw_games), a gap's first sight and failed fills.
//   Version 3: the run periods in the draw source's time, with the clock
//   offset measured and whether their end was seen (program_runs).
//
// Adding a version: write `async_core::Task<> step_name(Transaction& tx)` in
// schema.cpp, doing its change through `tx`, and append
// `{"what it does", &step_name}` to `kSteps` there. A step a release has run
// is never changed afterwards: the stores past it do not run it again.
//
// Steps run with foreign keys off (rebuilding a table others refer to needs
// that): a step that deletes rows deletes their dependants itself.

#include "src/infrastructure/database/async_db.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct SchemaStep {
    const char* what;  // logged once the step is done
    async_core::Task<> (*run)(Transaction& tx);
};

// steps[i] takes a store from version i to version i + 1.
std::span<const SchemaStep> schema_steps();
// The version a store has once every step has run.
int newest_schema_version();

// The first version's tables and indexes: thirty-three statements that change
// nothing when run again, in this order.
std::span<const std::string_view> schema_statements();

// The condition table's columns older layouts lacked, which the first
// version adds (what OmissionConditionRepository::initialize confirms; its
// list of every column is in omission_condition_repository.cpp).
std::vector<std::string> condition_columns_of_first_version();

// The store's version as it stands.
async_core::Task<int> schema_version(AsyncDB& db);

// Runs the steps above the store's version in order, each checked (the
// version read back, the foreign keys on again) before the next begins. A
// failing step's error is raised as it came, with the versions below it kept.
// A store whose version is above the steps' is refused untouched. Meant for
// the start, before anything else writes.
async_core::Task<> climb_schema(AsyncDB& db, std::span<const SchemaStep> steps = schema_steps());
