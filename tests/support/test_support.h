#pragma once

// Shared helpers for the test suites: running coroutines to their end,
// temporary folders, capturing log records.

#include "src/core/logger_manager.h"
#include "src/infrastructure/async_core/task.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "src/infrastructure/async_core/coro.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test {

namespace detail {
template <class T>
using Settled = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

// Awaits `task`, keeps its outcome and leaves `loop` once it has one.
template <class T>
async_core::Task<> settle(async_core::Task<T> task, Settled<T>& result, std::exception_ptr& error, bool& done,
                          QEventLoop& loop) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            result = true;
        } else {
            result.emplace(co_await task);
        }
    } catch (...) {
        error = std::current_exception();  // rethrown by run() once the loop is left
    }
    done = true;
    loop.quit();
}
}  // namespace detail

// A task that runs longer than this has hung: the test process stops with a
// message instead of stalling the whole run until CTest's time-out.
inline constexpr int kRunDeadlineMs = 300000;
[[noreturn]] void abort_hung_task();

// Runs the event loop until `task` has finished and returns its result
// (rethrowing its error, TaskCancelled included).
template <class T>
T run(async_core::Task<T> task) {
    detail::Settled<T> result{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto waiter = detail::settle(std::move(task), result, error, done, loop);
    if (!done) {
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [] { abort_hung_task(); });
        deadline.start(kRunDeadlineMs);
        loop.exec();
    }
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// How long a test waits for an event before it fails: only a guard against a
// hang, so generous enough for a sanitizer build on a loaded machine.
inline constexpr int kEventWaitMs = 60000;

// Processes events until `done()` holds or `timeout_ms` passes; returns done().
bool spin_until(const std::function<bool()>& done, int timeout_ms = kEventWaitMs);

// A parameterised test's name from its row's label: the row's index, then
// the label's letters and digits, each run of other characters one '_', at
// most `longest` characters of it.
std::string row_name(size_t index, std::string_view label, size_t longest = 70);

// Runs `fn` while no file of this process may grow (a file size limit of 0):
// every write fails with EFBIG, as ENOSPC on a full disk, instead of ending
// the process.
void without_room_to_write(const std::function<void()>& fn);
// Processes events for `ms` milliseconds.
void spin_for(int ms);

// Captures every record written while it lives.
class LogCapture {
public:
    explicit LogCapture(LogLevel threshold = LogLevel::TRACE);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Waits for the writer, then returns what was captured so far.
    std::vector<LogRecord> records() const;
    std::vector<std::string> messages(std::optional<LogLevel> level = std::nullopt) const;
    bool contains(const std::string& fragment, std::optional<LogLevel> level = std::nullopt) const;
    int count(const std::string& fragment, std::optional<LogLevel> level = std::nullopt) const;
    void clear();

private:
    std::string name_;
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// A temporary folder that is also the working directory while it lives.
class ScopedWorkdir {
public:
    ScopedWorkdir();
    ~ScopedWorkdir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Points the system's temporary folder (TMPDIR) at a folder of its own while
// it lives, so that files left there can be counted.
class ScopedTempFolder {
public:
    ScopedTempFolder();
    ~ScopedTempFolder();
    QStringList files() const;
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
};

// Runs the process in the time zone `zone` (an IANA name) while it lives, and
// restores the zone it found. The machine zones the time logic is tested under.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool had_zone_;
    QByteArray previous_;
};
inline constexpr const char* kMachineZones[] = {"Asia/Shanghai", "Europe/Berlin", "America/New_York"};

// Runs `fn` with file permissions holding for this thread even under root:
// the capabilities that override them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH)
// are dropped from the thread's effective set and raised again after. A
// process without them is unchanged.
void with_file_permissions_enforced(const std::function<void()>& fn);
// Runs `fn` (permissions enforced, on this thread) while none of `folders`
// takes a new file, as no folder on a full disk does; a file already in one
// can still be written in place.
void without_new_files(const QStringList& folders, const std::function<void()>& fn);

void write_file(const QString& path, const QByteArray& content);
QByteArray read_file(const QString& path);
// Overwrites 4096 bytes of the file at `offset` with a fixed stream of noise
// (the same damage every run); false when the file cannot be written there.
bool overwrite_with_noise(const QString& path, qint64 offset);

}  // namespace test
