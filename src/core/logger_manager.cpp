/*
 * Takes log calls from the program's threads, queues them, and lets one writer thread hand them to
 * streams, rotating files and callbacks. Logger::log calls submit, which packs a record into an
 * spdlog message; DispatchSink unpacks it into a LogRecord and calls write, which asks each
 * handler whether it accepts it. The handler list is guarded by handlers_mutex_, and
 * g_lowest_taken mirrors its lowest threshold, so every change to the list must refresh it. Flush
 * sends a numbered marker through the same queue, which is how removing handlers waits for records
 * already queued.
 */
#include "src/core/logger_manager.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <QDir>
#include <QFileInfo>

#include <cxxabi.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <typeinfo>

namespace {

// kLevelNames and both halves of kTags follow this same order, since level_index gives one
// position that is used in all three tables.
constexpr LogLevel kLevels[] = {LogLevel::TRACE,   LogLevel::DEBUG, LogLevel::INFO,    LogLevel::SUCCESS,
                                LogLevel::WARNING, LogLevel::ERROR, LogLevel::CRITICAL};
constexpr std::string_view kLevelNames[] = {"TRACE", "DEBUG", "INFO", "SUCCESS", "WARNING", "ERROR", "CRITICAL"};

// The record crosses spdlog's queue as one log message: the level (and the
// PERF mark) travels as a pointer into this static table in the file-name
// slot, the function name and line in the source slots, and the module name,
// message and trace in the payload, separated by NUL characters.
struct LevelTag {
    LogLevel level;
    bool perf;
};
// The first seven entries are plain and the next seven carry the PERF mark, so adding 7 to a
// level's index selects its PERF twin.
constexpr LevelTag kTags[] = {
    {LogLevel::TRACE, false},   {LogLevel::DEBUG, false},   {LogLevel::INFO, false},     {LogLevel::SUCCESS, false},
    {LogLevel::WARNING, false}, {LogLevel::ERROR, false},   {LogLevel::CRITICAL, false}, {LogLevel::TRACE, true},
    {LogLevel::DEBUG, true},    {LogLevel::INFO, true},     {LogLevel::SUCCESS, true},   {LogLevel::WARNING, true},
    {LogLevel::ERROR, true},    {LogLevel::CRITICAL, true},
};
// Recognised by its address, not its text, so the flush marker must be sent with this very array.
constexpr char kFlushTag[] = "flush";

int level_index(LogLevel level) {
    for (int i = 0; i < 7; ++i)
        if (kLevels[i] == level) return i;
    // A value outside the table is treated as INFO, which stands at index 2.
    return 2;
}

// spdlog has no SUCCESS level, so it shares info here. Nothing is lost, because the sink reads the
// real level from the tag.
spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::TRACE:
            return spdlog::level::trace;
        case LogLevel::DEBUG:
            return spdlog::level::debug;
        case LogLevel::INFO:
        case LogLevel::SUCCESS:
            return spdlog::level::info;
        case LogLevel::WARNING:
            return spdlog::level::warn;
        case LogLevel::ERROR:
            return spdlog::level::err;
        case LogLevel::CRITICAL:
            return spdlog::level::critical;
    }
    return spdlog::level::info;
}

// "async_core::Task<void> DIContainer::initialize()" -> "initialize".
std::string short_function_name(const char* full) {
    if (!full) return "?";
    std::string_view s(full);
    // Find the parameter list's opening parenthesis at template depth 0,
    // skipping "(anonymous namespace)".
    int depth = 0;
    // Parentheses inside template arguments, as in "Task<void(int)> f(int)", must not count, or
    // the name would be cut inside the return type.
    size_t open = std::string_view::npos;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '<')
            ++depth;
        else if (c == '>')
            --depth;
        else if (c == '(' && depth == 0) {
            if (s.substr(i, 21) == "(anonymous namespace)") {
                // The text has 21 characters; skipping 20 here and one more in the loop header
                // lands just after it.
                i += 20;
                continue;
            }
            open = i;
            break;
        }
    }
    std::string_view head = open == std::string_view::npos ? s : s.substr(0, open);
    // Drop template arguments at the end of the name.
    while (!head.empty() && head.back() == '>') {
        // Walks back from the end until the brackets balance: for "run<int>" the depth rises to 1
        // at the last character and returns to 0 at index 3, leaving "run". Unbalanced brackets
        // empty the head, and the full signature is returned below.
        int d = 0;
        size_t i = head.size();
        while (i > 0) {
            --i;
            if (head[i] == '>')
                ++d;
            else if (head[i] == '<' && --d == 0)
                break;
        }
        head = head.substr(0, i);
    }
    size_t cut = head.rfind("::");
    size_t space = head.rfind(' ');
    size_t start = 0;
    if (cut != std::string_view::npos) start = cut + 2;
    // The later of the two separators wins. In "std::string foo" the "::" gives start 5, but the
    // space at 11 moves it to 12, leaving "foo"; in "void A::b" the "::" comes last.
    if (space != std::string_view::npos && space + 1 > start) start = space + 1;
    std::string name(head.substr(start));
    if (name.empty()) return std::string(s);
    return name;
}

std::string format_time(spdlog::log_clock::time_point tp) {
    auto secs = std::chrono::time_point_cast<std::chrono::seconds>(tp);
    // What remains after cutting to whole seconds is the millisecond part, 0 to 999 for times
    // after the epoch.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp - secs).count();
    std::time_t t = spdlog::log_clock::to_time_t(tp);
    std::tm tm{};
    // The reentrant variant fills a local structure, so other threads converting times cannot
    // overwrite it. The time printed is local time.
    localtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

// The ANSI sequences stay in force until a reset code, which format_log_record adds after each
// coloured part.
const char* level_colour(LogLevel level) {
    switch (level) {
        case LogLevel::TRACE:
            return "\033[36m\033[1m";
        case LogLevel::DEBUG:
            return "\033[34m\033[1m";
        case LogLevel::INFO:
            return "\033[1m";
        case LogLevel::SUCCESS:
            return "\033[32m\033[1m";
        case LogLevel::WARNING:
            return "\033[33m\033[1m";
        case LogLevel::ERROR:
            return "\033[31m\033[1m";
        case LogLevel::CRITICAL:
            return "\033[41m\033[1m";
    }
    return "";
}

std::string demangle(const char* name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // Copied before the buffer is freed. A name that cannot be demangled is kept in its raw form.
    std::string result = (status == 0 && out) ? out : name;
    std::free(out);
    return result;
}

}  // namespace

// The match is exact and case-sensitive: "DEBUG" is found, "debug" is not, and setup rejects an
// unknown name for an output that is enabled.
std::optional<LogLevel> log_level_from_name(std::string_view name) {
    for (int i = 0; i < 7; ++i)
        if (kLevelNames[i] == name) return kLevels[i];
    return std::nullopt;
}

std::string_view log_level_name(LogLevel level) { return kLevelNames[level_index(level)]; }

std::string format_log_record(const LogRecord& r, bool colour) {
    std::string level(log_level_name(r.level));
    // Pads to the length of "CRITICAL", the longest name, so the columns line up; "INFO" gains
    // four spaces.
    if (level.size() < 8) level.append(8 - level.size(), ' ');
    std::string out;
    out.reserve(r.message.size() + r.name.size() + 64);
    if (colour) {
        const char* lc = level_colour(r.level);
        const char* reset = "\033[0m";
        out += "\033[32m" + r.time + reset + " | " + lc + level + reset + " | \033[36m" + r.name + reset + ":\033[36m" +
               r.function + reset + ":\033[36m" + std::to_string(r.line) + reset + " | " + lc + r.message + reset;
    } else {
        out += r.time + " | " + level + " | " + r.name + ":" + r.function + ":" + std::to_string(r.line) + " | " +
               r.message;
    }
    out += '\n';
    // A trace follows on lines of its own, with a newline added only when it lacks one, so the
    // next record starts on a fresh line.
    if (!r.trace.empty()) {
        out += r.trace;
        if (r.trace.back() != '\n') out += '\n';
    }
    return out;
}

// Rethrows the stored exception to learn its type, since an exception_ptr cannot be inspected
// directly. A null pointer gives an empty text, which format_log_record treats as no trace.
std::string describe_exception(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return "Traceback (most recent call last):\n" + demangle(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        // Formatting only: the error itself stays with whoever is handling it.
        auto* type = abi::__cxa_current_exception_type();
        // An exception outside the std::exception family has no what(), so only its type can be
        // reported.
        return "Traceback (most recent call last):\n" + (type ? demangle(type->name()) : std::string("unknown")) +
               ": (no message)";
    }
}

// Outside a catch block there is no current exception, so asking for a trace there adds nothing to
// the record.
std::string describe_current_exception() { return describe_exception(std::current_exception()); }

// ---------------------------------------------------------------- Logger

Logger::Logger(std::string name, bool perf) : name_(std::move(name)), perf_(perf) {}

// These wrappers pass the received source location on, so the record names that place and not a
// line in this file.
void Logger::trace(LogText m, std::source_location l) const { log(LogLevel::TRACE, std::move(m), false, l); }
void Logger::debug(LogText m, std::source_location l) const { log(LogLevel::DEBUG, std::move(m), false, l); }
void Logger::info(LogText m, std::source_location l) const { log(LogLevel::INFO, std::move(m), false, l); }
void Logger::success(LogText m, std::source_location l) const { log(LogLevel::SUCCESS, std::move(m), false, l); }
void Logger::warning(LogText m, bool e, std::source_location l) const { log(LogLevel::WARNING, std::move(m), e, l); }
void Logger::error(LogText m, bool e, std::source_location l) const { log(LogLevel::ERROR, std::move(m), e, l); }
void Logger::critical(LogText m, bool e, std::source_location l) const { log(LogLevel::CRITICAL, std::move(m), e, l); }
void Logger::exception(LogText m, std::source_location l) const { log(LogLevel::ERROR, std::move(m), true, l); }

void Logger::log(LogLevel level, LogText msg, bool exc_info, std::source_location loc) const {
    // A logging call never raises into its caller.
    try {
        // The exception text has to be made here, because the current exception belongs to the
        // calling thread and the writer thread cannot see it.
        LoggerManager::instance().submit(level, perf_, name_, loc.function_name(), static_cast<int>(loc.line()),
                                         msg.text, exc_info ? describe_current_exception() : std::string());
    } catch (const std::exception& e) {
        // Printed straight to the error stream, since another log call could fail in the same way.
        std::fprintf(stderr, "logging failed: %s\n", e.what());
    }
}

Logger get_logger(std::string_view name) { return Logger(std::string(name)); }

// ---------------------------------------------------------------- config

LoggerConfig LoggerConfig::from_environment() {
    LoggerConfig c;
    const char* env = std::getenv("DEBUG");
    // Only the word "true", in any letter case, turns debug mode on; an unset variable, "1" or
    // "yes" leaves it off.
    std::string v = env ? env : "false";
    // The cast to unsigned char keeps tolower defined for bytes above 127, which may be negative
    // as char.
    for (auto& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    c.debug_mode = v == "true";
    c.console_level = c.debug_mode ? "DEBUG" : "INFO";
    c.file_level = "DEBUG";
    c.colorize = true;
    c.backtrace = c.debug_mode;
    c.performance_log = c.debug_mode;
    return c;
}

// ---------------------------------------------------------------- handlers

struct LoggerManager::Handler {
    // The kind decides which target field counts: stream, file or callback. The colour flag is
    // used for formatted lines, while threshold and perf_only apply to all kinds.
    enum class Kind { Stream, File, Callback } kind = Kind::Stream;
    LogLevel threshold = LogLevel::DEBUG;
    std::FILE* stream = nullptr;                                 // Stream
    std::shared_ptr<spdlog::sinks::rotating_file_sink_st> file;  // File: only the writer thread uses it
    bool colour = false;
    bool perf_only = false;
    std::function<void(const LogRecord&)> callback;

    bool accepts(const LogRecord& r) const {
        // Compares the numeric values of the levels, so the enumeration must rise with severity;
        // the early drop in submit relies on the same order.
        if (static_cast<int>(r.level) < static_cast<int>(threshold)) return false;
        // Restricts this handler to PERF records. Ordinary handlers still receive them too,
        // subject to their threshold.
        if (perf_only && !r.perf) return false;
        return true;
    }
};

namespace {

// The lowest level some handler takes: a record below it is dropped before it
// is queued, so a quiet level costs no hand-over to the writer thread.
std::atomic<int> g_lowest_taken{0};

template <class Handlers>
void refresh_lowest_taken(const Handlers& handlers) {
    // With no handlers this maximum stays, so every record is dropped before queueing. With
    // thresholds INFO and ERROR the result is INFO.
    int lowest = std::numeric_limits<int>::max();
    for (const auto& entry : handlers) lowest = std::min(lowest, static_cast<int>(entry.second->threshold));
    // Relaxed order is enough because the number protects no other data; the handler list itself
    // is read under its mutex.
    g_lowest_taken.store(lowest, std::memory_order_relaxed);
}

}  // namespace

// The far end of the queue, run on the writer thread. It either notes a flush marker or rebuilds a
// LogRecord and passes it to the manager.
class DispatchSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit DispatchSink(LoggerManager* manager) : manager_(manager) {}

    void wait_for(uint64_t token) {
        std::unique_lock lock(flush_mutex_);
        // The condition also holds if the marker passed before the wait began. Calling this on the
        // writer thread, for instance from a callback handler, would block forever, as that thread
        // is the one that advances flushed_.
        flushed_cv_.wait(lock, [&] { return flushed_ >= token; });
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // Must come before the cast below, because a flush marker's file-name slot does not point
        // to a LevelTag.
        if (msg.source.filename == kFlushTag) {
            std::lock_guard lock(flush_mutex_);
            // Concurrent flushes may queue their markers out of order; taking the maximum keeps
            // the count from going back.
            flushed_ = std::max<uint64_t>(flushed_, static_cast<uint64_t>(msg.source.line));
            flushed_cv_.notify_all();
            return;
        }
        const auto* tag = reinterpret_cast<const LevelTag*>(msg.source.filename);
        LogRecord r;
        r.level = tag ? tag->level : LogLevel::INFO;
        r.perf = tag ? tag->perf : false;
        // Uses the time stamped at submission, so waiting in the queue does not shift it.
        r.time = format_time(msg.time);
        r.function = short_function_name(msg.source.funcname);
        r.line = msg.source.line;
        std::string_view payload(msg.payload.data(), msg.payload.size());
        // For "core", NUL, "hi", NUL, "tb" the separators are at 4 and 7: the name is "core", the
        // message has 7 - 4 - 1 = 2 characters, and the rest is the trace. Without a second
        // separator the message runs to the end. Later NULs stay inside the trace.
        size_t a = payload.find('\0');
        size_t b = a == std::string_view::npos ? a : payload.find('\0', a + 1);
        r.name = std::string(payload.substr(0, a));
        if (a != std::string_view::npos) {
            r.message = std::string(payload.substr(a + 1, b == std::string_view::npos ? b : b - a - 1));
            if (b != std::string_view::npos) r.trace = std::string(payload.substr(b + 1));
        }
        manager_->write(r);
    }
    // Nothing is left to do, because write flushes streams and files after each record.
    void flush_() override {}

private:
    LoggerManager* manager_;
    std::mutex flush_mutex_;
    std::condition_variable flushed_cv_;
    uint64_t flushed_ = 0;
};

namespace {
std::shared_ptr<DispatchSink> g_dispatch;
// Incremented before use, so the first token is 1 and a waiter cannot be satisfied by the initial
// flushed_ of 0.
std::atomic<uint64_t> g_flush_token{0};
}  // namespace

LoggerManager& LoggerManager::instance() {
    // Never destroyed: modules may log from static destructors. What is still
    // queued at exit is written out by the exit hook.
    static LoggerManager* manager = [] {
        auto* m = new LoggerManager();
        std::atexit([] { LoggerManager::instance().flush(); });
        return m;
    }();
    return *manager;
}

// Builds the queue, its sink and a first handler, so records can be logged before setup runs.
// Nothing in here may log through Logger, since that would re-enter instance() while its static is
// still being initialised.
LoggerManager::LoggerManager() : config_(LoggerConfig::from_environment()) {
    // One writer thread keeps every record in order across all handlers.
    pool_ = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    g_dispatch = std::make_shared<DispatchSink>(this);
    // The queue holds 8192 messages. The block policy makes a caller wait when it is full, so no
    // record is discarded for lack of room.
    auto logger = std::make_shared<spdlog::async_logger>("vk", g_dispatch, pool_, spdlog::async_overflow_policy::block);
    // An spdlog logger starts at info, which would swallow TRACE and DEBUG; filtering is left to
    // the handlers' thresholds.
    logger->set_level(spdlog::level::trace);
    logger->set_error_handler(
        [](const std::string& msg) { std::fprintf(stderr, "log handler failed: %s\n", msg.c_str()); });
    queue_ = logger;
    // Until set-up, records go to the standard error stream, DEBUG and above.
    auto h = std::make_shared<Handler>();
    h->kind = Handler::Kind::Stream;
    h->stream = stderr;
    h->threshold = LogLevel::DEBUG;
    handlers_.emplace_back("stderr", h);
    refresh_lowest_taken(handlers_);
}

LoggerManager::~LoggerManager() = default;

bool Logger::enabled(LogLevel level) {
    // The same test submit makes, so a caller can skip building a costly message that would be
    // dropped anyway.
    return static_cast<int>(level) >= g_lowest_taken.load(std::memory_order_relaxed);
}

void LoggerManager::submit(LogLevel level, bool perf, const std::string& name, const char* function, int line,
                           const std::string& message, const std::string& trace) {
    if (static_cast<int>(level) < g_lowest_taken.load(std::memory_order_relaxed)) return;
    std::string payload;
    payload.reserve(name.size() + message.size() + trace.size() + 2);
    payload += name;
    payload += '\0';
    payload += message;
    // The second separator is written only when a trace exists; its absence tells the sink there
    // is none.
    if (!trace.empty()) {
        payload += '\0';
        payload += trace;
    }
    // An ERROR record with the PERF mark has index 5 + 7 = 12, the entry {ERROR, true}.
    const LevelTag* tag = &kTags[level_index(level) + (perf ? 7 : 0)];
    // function_name() of std::source_location has static storage, as the queue requires.
    spdlog::source_loc src{reinterpret_cast<const char*>(tag), line, function};
    // spdlog copies the payload into its queue, so the local string may go away on return. The
    // source slots hold bare pointers, which is why they must refer to static storage.
    queue_->log(spdlog::log_clock::now(), src, to_spdlog(level), spdlog::string_view_t(payload.data(), payload.size()));
}

// Blocks until the writer thread reaches this call's marker; records the caller queued earlier
// come before it and are then written. The caller must not hold handlers_mutex_: the writer needs
// it in write, and both threads would wait on each other. Hence the methods below flush first and
// lock afterwards.
void LoggerManager::flush() {
    uint64_t token = ++g_flush_token;
    spdlog::source_loc src{kFlushTag, static_cast<int>(token), nullptr};
    queue_->log(spdlog::log_clock::now(), src, spdlog::level::critical, spdlog::string_view_t("", 0));
    g_dispatch->wait_for(token);
}

void LoggerManager::write(const LogRecord& r) {
    // Held while the handlers run, so the list cannot change under the loop. A callback must
    // therefore not add or remove handlers.
    std::lock_guard lock(handlers_mutex_);
    for (auto& [key, h] : handlers_) {
        if (!h->accepts(r)) continue;
        if (h->kind == Handler::Kind::Callback) {
            try {
                h->callback(r);
            } catch (const std::exception& e) {
                // A failing handler is reported on the error stream and the loop goes on, so the
                // remaining handlers still get the record.
                std::fprintf(stderr, "log handler %s failed: %s\n", key.c_str(), e.what());
            }
            continue;
        }
        // Formatted separately for each handler, because colour is a setting of the handler.
        std::string line = format_log_record(r, h->colour);
        if (h->kind == Handler::Kind::File) {
            // The line is written as it stands (the sink adds nothing) and
            // rotates the file first when it would pass the size bound.
            try {
                h->file->log(spdlog::details::log_msg(spdlog::source_loc{}, "", spdlog::level::info,
                                                      spdlog::string_view_t(line.data(), line.size())));
                // Flushing after each record hands it to the system at once, so it does not sit in
                // the process's buffer if the program dies.
                h->file->flush();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "log handler %s failed to write a record: %s\n", key.c_str(), e.what());
            }
            continue;
        }
        if (std::fwrite(line.data(), 1, line.size(), h->stream) != line.size() || std::fflush(h->stream) != 0) {
            std::fprintf(stderr, "log handler %s failed to write a record\n", key.c_str());
        }
    }
}

std::vector<std::string> LoggerManager::handler_names() const {
    std::lock_guard lock(handlers_mutex_);
    std::vector<std::string> names;
    for (auto& [key, h] : handlers_)
        if (h->kind != Handler::Kind::Callback) names.push_back(key);
    return names;
}

void LoggerManager::remove_all_handlers() {
    // Lets records already queued reach the old handlers before they are removed.
    flush();
    std::lock_guard lock(handlers_mutex_);
    // Callback taps (tests, tools) are not output handlers: they survive set-up.
    std::erase_if(handlers_, [](const auto& entry) { return entry.second->kind != Handler::Kind::Callback; });
    refresh_lowest_taken(handlers_);
}

bool LoggerManager::remove_handler(const std::string& handler_name) {
    flush();
    std::lock_guard lock(handlers_mutex_);
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
        if (it->first == handler_name) {
            // The erase invalidates the iterator, so the method returns right after it. Only the
            // first handler with the name goes, and callback handlers can be removed here as well.
            handlers_.erase(it);
            refresh_lowest_taken(handlers_);
            return true;
        }
    }
    return false;
}

bool LoggerManager::update_level(const std::string& handler_name, const std::string& level) {
    get_logger("src.core.logger_manager").warning("动态更新日志级别功能暂未实现: " + handler_name + " -> " + level);
    return false;
}

void LoggerManager::shutdown() {
    auto& m = instance();
    // Queued before the flush in remove_all_handlers, so this message still reaches the outputs
    // being closed.
    get_logger("src.core.logger_manager").info("日志系统正在关闭...");
    m.remove_all_handlers();
}

void LoggerManager::add_callback_handler(const std::string& handler_name, LogLevel threshold,
                                         std::function<void(const LogRecord&)> callback) {
    auto h = std::make_shared<Handler>();
    h->kind = Handler::Kind::Callback;
    h->threshold = threshold;
    h->callback = std::move(callback);
    // Records already queued by this thread go to the earlier handlers only; the new callback
    // starts with what follows.
    flush();
    std::lock_guard lock(handlers_mutex_);
    handlers_.emplace_back(handler_name, std::move(h));
    refresh_lowest_taken(handlers_);
}

void LoggerManager::cleanup_previous_run_logs() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // An error, such as a folder that does not exist, ends the walk quietly.
    for (fs::directory_iterator it(log_dir_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::string lower = name;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Matches ".log" anywhere in the lower-cased name, so rotated files such as "app.1.log"
        // are removed as well.
        if (lower.find(".log") == std::string::npos) continue;
        // Kept apart from the walk's error code, so one file that cannot be examined or deleted
        // does not stop the clean-up.
        std::error_code file_ec;
        if (!it->is_regular_file(file_ec) || file_ec) continue;
        fs::remove(it->path(), file_ec);  // a file in use stays, without a message
    }
}

void LoggerManager::add_console_handler(LogLevel level, bool colorize) {
    auto h = std::make_shared<Handler>();
    h->kind = Handler::Kind::Stream;
    h->stream = stdout;
    h->threshold = level;
    h->colour = colorize;
    // The handler is complete before it enters the list, so the writer thread cannot meet a
    // half-filled one.
    std::lock_guard lock(handlers_mutex_);
    handlers_.emplace_back("console", std::move(h));
    refresh_lowest_taken(handlers_);
}

void LoggerManager::add_file_handler(const std::string& key, const std::string& file, LogLevel threshold,
                                     bool perf_only) {
    std::string path = log_dir_ + "/" + file;
    // Emptied on opening (a file the clean-up could not delete included); the
    // sink then appends to it.
    std::FILE* f = std::fopen(path.c_str(), "w");
    // Opening the file by hand first yields the system's reason through errno.
    if (!f) throw std::runtime_error("无法打开日志文件: " + path + ": " + std::strerror(errno));
    std::fclose(f);
    auto h = std::make_shared<Handler>();
    h->kind = Handler::Kind::File;
    try {
        h->file = std::make_shared<spdlog::sinks::rotating_file_sink_st>(path, max_file_bytes_, max_rotated_files_);
    } catch (const std::exception& e) {
        throw std::runtime_error("无法打开日志文件: " + path + ": " + e.what());
    }
    // format_log_record already delivers the complete line with its newline; spdlog's default
    // pattern would add a second prefix, and a non-empty ending a blank line.
    h->file->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
    h->threshold = threshold;
    h->perf_only = perf_only;
    // Reached only after the file has opened, so a failure above leaves the handler list
    // unchanged.
    std::lock_guard lock(handlers_mutex_);
    handlers_.emplace_back(key, std::move(h));
    refresh_lowest_taken(handlers_);
}

void LoggerManager::add_file_handlers(LogLevel level) {
    // The files overlap on purpose of their thresholds: an ERROR record goes to error.log and, if
    // the given level admits it, to app.log too.
    add_file_handler("app_log", "app.log", level, false);
    add_file_handler("error_log", "error.log", LogLevel::ERROR, false);
    if (config_.debug_mode) add_file_handler("debug_log", "debug.log", LogLevel::DEBUG, false);
    if (config_.performance_log) add_file_handler("perf_log", "performance.log", LogLevel::DEBUG, true);
}

void LoggerManager::setup(const LoggerSetupOptions& o) {
    config_.console_level = o.console_level;
    config_.file_level = o.file_level;
    config_.colorize = o.colorize;
    // These switches are applied before the file handlers are added, since debug_mode and
    // performance_log decide whether debug.log and performance.log are opened. Unknown names are
    // ignored.
    for (const auto& [name, value] : o.extra) {
        if (name == "debug_mode")
            config_.debug_mode = value;
        else if (name == "colorize")
            config_.colorize = value;
        else if (name == "backtrace")
            config_.backtrace = value;
        else if (name == "performance_log")
            config_.performance_log = value;
    }
    // Raised to at least 1, because spdlog's rotating sink refuses a size bound of 0.
    max_file_bytes_ = std::max<std::size_t>(o.max_file_bytes, 1);
    max_rotated_files_ = o.max_rotated_files;
    auto console_level = log_level_from_name(o.console_level);
    auto file_level = log_level_from_name(o.file_level);

    // The console alone needs no folder (it is what is left when the folder cannot be written).
    if (o.file_enabled) std::filesystem::create_directories(log_dir_);
    // Comes before the clean-up so that this process's own log files are flushed and closed before
    // they are deleted.
    remove_all_handlers();
    cleanup_previous_run_logs();
    if (o.console_enabled) {
        if (!console_level) throw std::invalid_argument("Level '" + o.console_level + "' does not exist");
        add_console_handler(*console_level, o.colorize);
    }
    if (o.file_enabled) {
        if (!file_level) throw std::invalid_argument("Level '" + o.file_level + "' does not exist");
        add_file_handlers(*file_level);
    }

    auto log = get_logger("src.core.logger_manager");
    const std::string rule(60, '=');
    log.info(rule);
    log.info("日志系统初始化完成");
    log.info("控制台级别: " + o.console_level + " | 文件级别: " + o.file_level);
    // log_dir_ may be relative, so the absolute form is logged to show where the files really are.
    log.info("日志目录: " + QFileInfo(QString::fromStdString(log_dir_)).absoluteFilePath().toStdString());
    log.info(std::string("彩色输出: ") + (o.colorize ? "启用" : "禁用"));
    log.info(rule);
}

void setup_logger(const LoggerSetupOptions& options) { LoggerManager::instance().setup(options); }
