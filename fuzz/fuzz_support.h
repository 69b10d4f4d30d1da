#pragma once

// Shared set-up of the fuzz harnesses: logging kept off the terminal (records
// are still formatted, so the log path is fuzzed too), a Qt application for
// the harnesses that run coroutines, a runner for one task, and a store.

#include "src/core/logger_manager.h"
#include "src/infrastructure/async_core/coro.h"
#include "src/infrastructure/database/async_db.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdlib>
#include <exception>
#include <memory>

namespace fuzz {

inline void quiet_logging() {
    static const bool done = [] {
        LoggerManager::instance().remove_handler("stderr");
        // Every record still goes through the formatter.
        LoggerManager::instance().add_callback_handler("fuzz", LogLevel::TRACE, [](const LogRecord& r) {
            volatile size_t n = format_log_record(r, false).size();
            (void)n;
        });
        return true;
    }();
    (void)done;
}

inline QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

namespace detail {
template <class T>
async_core::Task<> settle(async_core::Task<T> task, std::exception_ptr& error, bool& done, QEventLoop& loop) {
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
}  // namespace detail

// Runs `task` on the event loop to its end; a failure that escapes it is a finding.
template <class T>
void run(async_core::Task<T> task) {
    app();
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto waiter = detail::settle(std::move(task), error, done, loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
}

// The program's tables in a temporary store, made once per run; a harness
// clears what it needs before each input.
inline std::shared_ptr<AsyncDB> database() {
    static QTemporaryDir dir;
    static std::shared_ptr<AsyncDB> db = [] {
        auto engine = std::make_shared<AsyncDB>(dir.filePath(QStringLiteral("fuzz.db")));
        run(engine->connect());
        run(engine->init_tables());
        return engine;
    }();
    return db;
}

}  // namespace fuzz
