#pragma once

// Small helpers shared by the database engine's tests.

#include "src/infrastructure/async_core/task.h"
#include "src/infrastructure/database/async_db.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_support.h"

#include <sqlite3.h>

#include <ostream>
#include <string>
#include <vector>

// Readable values in test failures.
inline void PrintTo(const DbValue& v, std::ostream* os) { *os << v.repr(); }
inline void PrintTo(const Row& row, std::ostream* os) {
    *os << "{";
    for (size_t i = 0; i < row.size(); ++i) *os << (i ? ", " : "") << row.name(i) << ": " << row.value(i).repr();
    *os << "}";
}

namespace dbtest {

// Pulls every batch of a stream into `out` (the batches received before an error stay there).
template <class T>
async_core::Task<> drain_into(async_core::AsyncGenerator<std::vector<T>> stream, std::vector<std::vector<T>>& out) {
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        out.push_back(std::move(*it));
        co_await ++it;
    }
}

// The message of the std::exception that running `task` raises, or "" when it succeeds.
template <class T>
std::string error_of(async_core::Task<T> task) {
    try {
        test::run(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// True when another connection to the file can take the write lock at once:
// no transaction of the engine holds it.
inline bool writable_by_another_connection(const QString& file) {
    sqlite3* other = nullptr;
    bool free = sqlite3_open(file.toUtf8().constData(), &other) == SQLITE_OK &&
                sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (free) sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    return free;
}

inline bool settle(const async_core::TaskHandle& t, int timeout_ms = test::kEventWaitMs) {
    return test::spin_until([&] { return t.done(); }, timeout_ms);
}

inline std::vector<size_t> sizes(const std::vector<std::vector<Row>>& batches) {
    std::vector<size_t> out;
    for (const auto& b : batches) out.push_back(b.size());
    return out;
}

// Fills table `t (n INTEGER)` with 1..count in one statement.
inline void fill_numbers(test::TempDatabase& tdb, int count) {
    test::run(tdb.db().execute("CREATE TABLE IF NOT EXISTS t (n INTEGER)"));
    if (count <= 0) return;
    test::run(tdb.db().execute(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?) INSERT INTO t SELECT x FROM c",
        {count}));
}

}  // namespace dbtest
