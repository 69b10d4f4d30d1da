#pragma once

// Process-wide logging: seven levels, a console handler and up to four files
// under logs/ (each rotated by size), every record written by one background
// writer so no caller waits for the console or the disk.

#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
namespace details {
class thread_pool;
}
}  // namespace spdlog

enum class LogLevel { TRACE = 5, DEBUG = 10, INFO = 20, SUCCESS = 25, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// Name <-> level; names are upper case and matched exactly.
std::optional<LogLevel> log_level_from_name(std::string_view name);
std::string_view log_level_name(LogLevel level);

// A message handed to a logger. It is data: braces and percent signs are
// written as they stand.
struct LogText {
    std::string text;
    LogText(const char* s) : text(s ? s : "") {}
    LogText(std::string s) : text(std::move(s)) {}
    LogText(std::string_view s) : text(s) {}
    LogText(const QString& s) : text(s.toStdString()) {}
};

// One record as the handlers see it.
struct LogRecord {
    LogLevel level = LogLevel::INFO;
    std::string time;      // "YYYY-MM-DD HH:mm:ss.SSS", local time
    std::string name;      // module name the logger is bound to
    std::string function;  // unqualified function name
    int line = 0;
    std::string message;
    std::string trace;  // error type and text when logged with exc_info
    bool perf = false;  // the handle carries the context key "PERF"
};

std::string format_log_record(const LogRecord& record, bool colour);

// A handle bound to a module name; cheap to copy, valid before and after set-up.
class Logger {
public:
    explicit Logger(std::string name = "unknown", bool perf = false);

    const std::string& name() const { return name_; }
    // A handle carrying the context key "PERF" (its records also reach performance.log).
    Logger bind_perf() const { return Logger(name_, true); }

    void trace(LogText msg, std::source_location loc = std::source_location::current()) const;
    void debug(LogText msg, std::source_location loc = std::source_location::current()) const;
    void info(LogText msg, std::source_location loc = std::source_location::current()) const;
    void success(LogText msg, std::source_location loc = std::source_location::current()) const;
    void warning(LogText msg, bool exc_info = false, std::source_location loc = std::source_location::current()) const;
    void error(LogText msg, bool exc_info = false, std::source_location loc = std::source_location::current()) const;
    void critical(LogText msg, bool exc_info = false, std::source_location loc = std::source_location::current()) const;
    // ERROR with the error being handled attached.
    void exception(LogText msg, std::source_location loc = std::source_location::current()) const;

    void log(LogLevel level, LogText msg, bool exc_info, std::source_location loc) const;
    // Whether some handler takes records of this level: a costly message is
    // not built for nobody.
    static bool enabled(LogLevel level);

private:
    std::string name_;
    bool perf_ = false;
};

Logger get_logger(std::string_view name);

// Type and text of the error currently being handled ("" outside a handler).
std::string describe_current_exception();
std::string describe_exception(std::exception_ptr error);

struct LoggerConfig {
    bool debug_mode = false;
    std::string console_level = "INFO";
    std::string file_level = "DEBUG";
    bool colorize = true;
    bool backtrace = false;
    bool performance_log = false;

    static LoggerConfig from_environment();
};

struct LoggerSetupOptions {
    bool console_enabled = true;
    std::string console_level = "INFO";
    bool file_enabled = true;
    std::string file_level = "DEBUG";
    bool colorize = true;
    // Further options by name; names that are no LoggerConfig field are ignored.
    std::map<std::string, bool> extra;
    // Each log file is rotated once it would pass this size: app.log becomes
    // app.1.log, and so on, keeping this many older files (5 files per log).
    std::size_t max_file_bytes = 10 * 1024 * 1024;
    std::size_t max_rotated_files = 4;
};

class LoggerManager {
public:
    static LoggerManager& instance();

    void setup(const LoggerSetupOptions& options);
    bool remove_handler(const std::string& handler_name);
    bool update_level(const std::string& handler_name, const std::string& level);
    static void shutdown();

    // Blocks until every record logged before the call has been written.
    void flush();

    // Extra destination for tests and tools; removed again with remove_handler,
    // kept across setup(), and not listed by handler_names().
    void add_callback_handler(const std::string& handler_name, LogLevel threshold,
                              std::function<void(const LogRecord&)> callback);

    const LoggerConfig& config() const { return config_; }
    std::string log_dir() const { return log_dir_; }
    std::vector<std::string> handler_names() const;

    // Internal: called by Logger.
    void submit(LogLevel level, bool perf, const std::string& name, const char* function, int line,
                const std::string& message, const std::string& trace);

private:
    LoggerManager();
    ~LoggerManager();

    struct Handler;
    void remove_all_handlers();
    void cleanup_previous_run_logs();
    void add_console_handler(LogLevel level, bool colorize);
    void add_file_handlers(LogLevel level);
    void add_file_handler(const std::string& key, const std::string& file, LogLevel threshold, bool perf_only);
    void write(const LogRecord& record);

    std::string log_dir_ = "logs";
    LoggerConfig config_;
    std::size_t max_file_bytes_ = 10 * 1024 * 1024;
    std::size_t max_rotated_files_ = 4;

    mutable std::mutex handlers_mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<Handler>>> handlers_;

    std::shared_ptr<spdlog::details::thread_pool> pool_;
    std::shared_ptr<spdlog::logger> queue_;
    friend class DispatchSink;
};

// The process-wide logger the manager itself writes through.
inline Logger logger{"src.core.logger_manager"};

void setup_logger(const LoggerSetupOptions& options = {});
