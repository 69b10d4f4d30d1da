/*
 * Follows log records from their text layout to the files on disk. setup_logger() clears the logs
 * folder and installs handlers as its options say, loggers from get_logger() write records, and
 * the tests read the outcome back from the files or from a LogCapture. The manager is one instance
 * for the whole process, so handlers chosen by one test stay until the next setup. The logs path
 * is relative, so the tests that run a setup do it inside a ScopedWorkdir.
 */
#include "src/core/logger_manager.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Plain files only, sorted by name: expected lists must be in that order, and a folder never
// appears in them.
QStringList log_files() { return QDir("logs").entryList(QDir::Files, QDir::Name); }

// Flushes first, so that records logged just before the call are in the file when it is read.
QString read_log(const QString& name) {
    LoggerManager::instance().flush();
    return QString::fromUtf8(test::read_file("logs/" + name));
}

// Takes a copy, so the override stays out of the caller's options. Turning the console off does
// not hide its level, which the banner still reports.
void quiet_setup(LoggerSetupOptions o = {}) {
    o.console_enabled = false;  // keep the test output readable
    setup_logger(o);
}

}  // namespace

TEST(LogLayout, FieldsArePaddedAndTheMessageIsWrittenAsIs) {
    // The level is padded to eight characters, so INFO gets four extra spaces and CRITICAL none.
    // The braces and %s in the message must come through untouched, which fails if the message is
    // ever used as a format string.
    LogRecord r{LogLevel::INFO, "2026-01-02 03:04:05.006", "src.mod", "run", 42, "值 {x} %s {}", "", false};
    EXPECT_EQ(format_log_record(r, false), "2026-01-02 03:04:05.006 | INFO     | src.mod:run:42 | 值 {x} %s {}\n");
    r.level = LogLevel::CRITICAL;
    EXPECT_EQ(format_log_record(r, false), "2026-01-02 03:04:05.006 | CRITICAL | src.mod:run:42 | 值 {x} %s {}\n");
    // A trace starts on its own line below the message, and the record still ends with one
    // newline.
    r.trace = "Traceback (most recent call last):\nstd::runtime_error: bad";
    EXPECT_TRUE(
        format_log_record(r, false).ends_with("{}\nTraceback (most recent call last):\nstd::runtime_error: bad\n"));
    std::string coloured = format_log_record(r, true);
    // Code 32 switches to green and 0 resets, so the colour ends with the timestamp.
    EXPECT_NE(coloured.find("\033[32m2026-01-02 03:04:05.006\033[0m"), std::string::npos);
    EXPECT_NE(coloured.find("\033[41m"), std::string::npos) << "critical is shown on red";
}

TEST(LoggerConfig, DebugModeOnlyForTheWordTrueInAnyCase) {
    const std::pair<const char*, bool> cases[] = {
        {nullptr, false}, {"", false},    {"false", false}, {"1", false},   {"yes", false},
        {" true", false}, {"true", true}, {"TRUE", true},   {"True", true},
    };
    const char* saved = std::getenv("DEBUG");
    // Copied before the loop, because setenv may invalidate the text getenv points to. The pointer
    // itself is afterwards only tested for null.
    std::string saved_value = saved ? saved : "";
    for (auto [value, expected] : cases) {
        // A null entry stands for an unset variable, which is tested apart from a set but empty
        // one.
        if (value)
            setenv("DEBUG", value, 1);
        else
            unsetenv("DEBUG");
        LoggerConfig c = LoggerConfig::from_environment();
        EXPECT_EQ(c.debug_mode, expected) << (value ? value : "(unset)");
        EXPECT_EQ(c.performance_log, expected);
        EXPECT_EQ(c.backtrace, expected);
        EXPECT_EQ(c.console_level, expected ? "DEBUG" : "INFO");
    }
    // Restores the variable, or its absence, for the tests that follow in this process.
    if (saved)
        setenv("DEBUG", saved_value.c_str(), 1);
    else
        unsetenv("DEBUG");
}

TEST(LoggerSetup, ClearsOldLogFilesAndWritesTheBanner) {
    test::ScopedWorkdir wd;
    // A folder with the name of a log file: the clean-up must delete files only.
    QDir().mkpath("logs/archive.log");
    for (const char* name : {"app.log", "app.log.1", "old.logx", "notes.txt"})
        test::write_file(QString("logs/") + name, "old");
    // Installed before the setup, since the banner is written during it.
    test::LogCapture capture;
    quiet_setup({.console_level = "INFO", .file_level = "INFO"});

    EXPECT_TRUE(QFileInfo("logs/archive.log").isDir());
    EXPECT_TRUE(QFile::exists("logs/notes.txt"));
    EXPECT_FALSE(QFile::exists("logs/app.log.1"));
    EXPECT_FALSE(QFile::exists("logs/old.logx"));
    EXPECT_EQ(log_files(), (QStringList{"app.log", "error.log", "notes.txt"}));

    auto banner = capture.messages();
    // Guards the copy of six elements below, which would run past the end of a shorter list.
    ASSERT_GE(banner.size(), 6u);
    std::vector<std::string> first6(banner.begin(), banner.begin() + 6);
    EXPECT_EQ(first6[0], std::string(60, '='));
    EXPECT_EQ(first6[1], "日志系统初始化完成");
    EXPECT_EQ(first6[2], "控制台级别: INFO | 文件级别: INFO");
    EXPECT_EQ(first6[3], "日志目录: " + QDir("logs").absolutePath().toStdString());
    EXPECT_EQ(first6[4], "彩色输出: 启用");
    EXPECT_EQ(first6[5], std::string(60, '='));
    EXPECT_TRUE(read_log("app.log").contains("日志系统初始化完成")) << "the new app.log starts with the banner";
}

TEST(LoggerSetup, FileThresholdsAndErrorTraces) {
    test::ScopedWorkdir wd;
    quiet_setup({.console_level = "WARNING", .file_level = "WARNING"});
    const Logger log = get_logger("tests.logger");
    log.info("below threshold");
    log.warning("warn {braces} stay");
    try {
        throw std::runtime_error("bad {json: 1}");
    } catch (const std::exception& e) {
        // Logged inside the handler because the trace describes the exception being handled at
        // that moment; the second argument asks for it.
        log.error(std::string("操作失败: ") + e.what(), true);
    }
    QString app = read_log("app.log");
    QString err = read_log("error.log");
    EXPECT_FALSE(app.contains("below threshold"));
    EXPECT_TRUE(app.contains("| WARNING  | tests.logger:"));
    EXPECT_TRUE(app.contains("warn {braces} stay"));
    // The warning reaches app.log but not error.log, which has a higher threshold of its own.
    EXPECT_FALSE(err.contains("warn {braces}"));
    EXPECT_TRUE(
        err.contains("操作失败: bad {json: 1}\nTraceback (most recent call last):\nstd::runtime_error: bad {json: 1}"));
    // TEST places this body in a method named TestBody, so that name is accepted as well as the
    // test's own.
    EXPECT_TRUE(err.contains(":FileThresholdsAndErrorTraces") || err.contains(":TestBody:"))
        << "the function name is written without its signature: " << err.toStdString();
}

TEST(LoggerSetup, OptionsChooseTheHandlers) {
    test::ScopedWorkdir wd;
    // Without file output the folder is still created and cleared.
    test::write_file("logs/app.log", "old");
    quiet_setup({.file_enabled = false});
    EXPECT_TRUE(log_files().isEmpty());
    // With console and file output both off, no handler is left.
    EXPECT_EQ(LoggerManager::instance().handler_names(), std::vector<std::string>{});

    // The further options switch on the debug and performance files; unknown ones are ignored.
    quiet_setup({.extra = {{"debug_mode", true}, {"performance_log", true}, {"no_such_option", true}}});
    EXPECT_EQ(log_files(), (QStringList{"app.log", "debug.log", "error.log", "performance.log"}));
    auto names = LoggerManager::instance().handler_names();
    // The names are compared in order, ordinary files first and optional ones after them.
    EXPECT_EQ(names, (std::vector<std::string>{"app_log", "error_log", "debug_log", "perf_log"}));

    // Only records from a logger bound this way go to performance.log. The three lines that follow
    // try one below its threshold, one at it, and one from an unbound logger.
    const Logger perf = get_logger("tests.perf").bind_perf();
    perf.trace("perf trace");
    perf.debug("perf debug");
    get_logger("tests.plain").info("plain info");
    QString perf_file = read_log("performance.log");
    EXPECT_TRUE(perf_file.contains("perf debug"));
    EXPECT_FALSE(perf_file.contains("perf trace"));
    EXPECT_FALSE(perf_file.contains("plain info"));
    EXPECT_TRUE(read_log("debug.log").contains("plain info"));

    // Restore the ordinary set for the other tests.
    quiet_setup({.extra = {{"debug_mode", false}, {"performance_log", false}}});
}

TEST(LoggerSetup, RemoveHandlerAndTheLevelStub) {
    test::ScopedWorkdir wd;
    quiet_setup();
    test::LogCapture capture;
    EXPECT_TRUE(LoggerManager::instance().remove_handler("app_log"));
    // The second call finds nothing to remove and says so instead of failing.
    EXPECT_FALSE(LoggerManager::instance().remove_handler("app_log"));
    get_logger("tests.x").info("after removal");
    EXPECT_FALSE(read_log("app.log").contains("after removal"));
    EXPECT_FALSE(LoggerManager::instance().update_level("error_log", "INFO"));
    EXPECT_TRUE(capture.contains("动态更新日志级别功能暂未实现: error_log -> INFO", LogLevel::WARNING));
}

TEST(LoggerSetup, UnknownLevelFails) {
    test::ScopedWorkdir wd;
    // An unknown level name raises an exception rather than being replaced by a default.
    EXPECT_THROW(quiet_setup({.file_level = "VERBOSE"}), std::invalid_argument);
    // Runs a valid setup after the refused one, so that later tests start with ordinary handlers.
    quiet_setup();
}

TEST(Logger, RecordsFromManyThreadsKeepTheirOrder) {
    test::LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread has its own logger name, because order is promised only within a thread;
            // records of different threads may interleave freely.
            const Logger log = get_logger("tests.thread" + std::to_string(t));
            for (int i = 0; i < 200; ++i) log.info(std::to_string(i));
        });
    // All threads must have finished before the records are read, or the total would be short.
    for (auto& th : threads) th.join();
    std::map<std::string, int> last;
    int total = 0;
    for (const auto& r : capture.records()) {
        // Skips records from elsewhere, whose text std::stoi could not convert.
        if (!r.name.starts_with("tests.thread")) continue;
        int v = std::stoi(r.message);
        auto it = last.find(r.name);
        // A thread's first record only sets the starting point; from then on each number must be
        // one more than the last.
        if (it != last.end()) {
            EXPECT_EQ(v, it->second + 1) << r.name;
        }
        last[r.name] = v;
        ++total;
    }
    // 4 threads times 200 records. The step check alone would miss records lost at the start or
    // end of a sequence.
    EXPECT_EQ(total, 800);
}

TEST(LoggerSetup, LogFilesRotateAtTheirBoundAndStartAfreshAtTheNextStart) {
    test::ScopedWorkdir wd;
    constexpr std::size_t kBound = 4000;
    quiet_setup({.console_level = "INFO", .file_level = "INFO", .max_file_bytes = kBound, .max_rotated_files = 2});
    const Logger log = get_logger("tests.rotation");
    // With 40 filler characters plus the layout, 200 records far exceed the 3*4000 bytes that
    // three files can hold, so the oldest file has to be dropped.
    for (int i = 0; i < 200; ++i) log.info("记录 " + std::to_string(i) + " " + std::string(40, 'x'));
    log.error("最后的错误");
    LoggerManager::instance().flush();

    EXPECT_EQ(log_files(), (QStringList{"app.1.log", "app.2.log", "app.log", "error.log"}))
        << "two older files are kept, the oldest dropped";
    // Matches a whole line: time, padded level, logger:function:line and message. A record split
    // between two files would leave a piece that does not fit.
    const QRegularExpression layout(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \| [A-Z]+ +\| [\w.]+:\w+:\d+ \| .*$)");
    for (const char* file : {"app.log", "app.1.log", "app.2.log"}) {
        const QString name = QString::fromLatin1(file);
        const QByteArray content = test::read_file("logs/" + name);
        // The bound applies to each file, so a rotation must come before the write that would
        // exceed it.
        EXPECT_LE(static_cast<std::size_t>(content.size()), kBound) << name.toStdString();
        EXPECT_TRUE(content.endsWith('\n')) << "whole records only";
        for (const QString& line : QString::fromUtf8(content).split('\n', Qt::SkipEmptyParts))
            EXPECT_TRUE(layout.match(line).hasMatch()) << line.toStdString();
    }
    EXPECT_TRUE(read_log("app.log").contains("最后的错误")) << "the newest records are in app.log";
    EXPECT_TRUE(read_log("app.2.log").contains("记录 1")) << "older records moved down in order";
    EXPECT_FALSE(read_log("app.log").contains("日志系统初始化完成")) << "the banner rotated out";

    // A second setup in the same folder stands for the next program start.
    quiet_setup({.console_level = "INFO", .file_level = "INFO"});
    EXPECT_EQ(log_files(), (QStringList{"app.log", "error.log"})) << "rotated files are deleted at start like the rest";
}
