/*
 * Checks how the program starts, refuses to start and stops. The single-instance tests drive
 * separate processes, a small probe and finally a copy of the program itself, and read their
 * output and exit status. The other start-up tests run app_main or run_main_routine inside the
 * test process; where the routine has to keep running, RunningMain holds it as a task and stops it
 * by raising SIGTERM. Storage faults, the fatal error notice, the logging set-up and the default
 * locale belong to the whole process, so a test that changes one of the faults, the notice or the
 * locale puts it back before it ends.
 */
#include "src/core/logger_manager.h"
#include "src/core/signals/storage_faults.h"
#include "src/entry/simple_main.h"
#include "src/infrastructure/database/schema.h"
#include "src/infrastructure/database/sqlite_handle.h"
#include "tests/support/full_disk_vfs.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>

#include <unistd.h>

namespace {

// Passes the key and then the optional waits to the probe as plain arguments. A probe that could
// not be started is not reported here; it shows up when the caller waits for its output or exit.
std::unique_ptr<QProcess> start_probe(const QString& key, const QStringList& waits = {}) {
    auto p = std::make_unique<QProcess>();
    p->start(PROBE_PATH, QStringList{key} + waits);
    p->waitForStarted(test::kEventWaitMs);
    return p;
}

// Takes exactly one line from the probe, so a later line such as "asked" stays in the buffer for
// the test to read. Silence for the whole wait counts as not holding the guard.
bool holds_guard(QProcess& p) {
    if (!p.waitForReadyRead(test::kEventWaitMs)) return false;
    return p.readLine().trimmed() == "held";
}

// Closing the write channel gives the probe the end of its input, on which it leaves. The exit
// code means something only after the process has ended, hence the wait in between.
int finish(QProcess& p) {
    p.closeWriteChannel();
    p.waitForFinished(test::kEventWaitMs);
    return p.exitCode();
}

// A random key per test keeps tests, and suites running side by side, from meeting each other's
// guard.
QString new_key() { return "vk-test-" + QUuid::createUuid().toString(QUuid::Id128); }

}  // namespace

// A second start while the first runs asks it to come to the front and
// leaves (status 3); after a normal end a new start runs.
TEST(SingleInstance, SecondProcessDefersToTheFirstWhichComesToTheFront) {
    const QString key = new_key();
    auto first = start_probe(key);
    ASSERT_TRUE(holds_guard(*first));
    auto second = start_probe(key);
    // The second process has to leave by itself: nothing closes its input here.
    ASSERT_TRUE(second->waitForFinished(test::kEventWaitMs));
    EXPECT_EQ(second->exitCode(), 3);
    // The line may already have been buffered. waitForReadyRead waits for new data only, so
    // without asking canReadLine first it could sit out its full time with the answer in hand.
    ASSERT_TRUE(first->canReadLine() || first->waitForReadyRead(test::kEventWaitMs));
    EXPECT_EQ(first->readLine().trimmed(), "asked") << "the running one was asked to come to the front";
    EXPECT_EQ(finish(*first), 0);

    auto third = start_probe(key);
    EXPECT_TRUE(holds_guard(*third)) << "after a normal end a new start runs";
    EXPECT_EQ(finish(*third), 0);
}

TEST(SingleInstance, KilledInstanceDoesNotBlockLaterStarts) {
    // SIGKILL cannot be handled, so the first process gets no chance to give the guard back;
    // whatever it leaves behind must not count as held.
    const QString key = new_key();
    auto first = start_probe(key);
    ASSERT_TRUE(holds_guard(*first));
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    // Waits until the process is really gone, so the next start does not meet one that is still
    // being taken down.
    first->waitForFinished(test::kEventWaitMs);

    auto next = start_probe(key);
    EXPECT_TRUE(holds_guard(*next)) << "what the killed one held is no one's";
    // A further start is turned away, which shows that the guard was truly taken over and not
    // merely ignored after the kill.
    auto blocked = start_probe(key);
    ASSERT_TRUE(blocked->waitForFinished(test::kEventWaitMs));
    EXPECT_EQ(blocked->exitCode(), 3);
    EXPECT_EQ(finish(*next), 0);
}

// An instance that holds the guard but does not answer (stopped here, as a
// killed one is until the system has taken its process down) does not turn
// the next start away: that start says it waits, and runs once it is gone.
TEST(SingleInstance, AStartWaitsForAnInstanceThatDoesNotAnswerAndRunsOnceItIsGone) {
    const QString key = new_key();
    auto first = start_probe(key);
    ASSERT_TRUE(holds_guard(*first));
    ::kill(static_cast<pid_t>(first->processId()), SIGSTOP);
    // The first wait is short so that the silence is noticed soon; the second is the suite's long
    // one, so the probe is still waiting when the first process is killed below.
    auto next = start_probe(key, {QStringLiteral("200"), QString::number(test::kEventWaitMs)});
    // Collects the output over several reads, as the message may arrive in pieces that do not
    // contain it alone.
    QByteArray said;
    ASSERT_TRUE(test::spin_until([&] {
        // Only standard error is drained here. The "held" line comes on standard output and is
        // still there for holds_guard.
        said += next->readAllStandardError();
        // An early exit also ends the polling, so a probe that gives up fails at the next check at
        // once and not after the full wait.
        return said.contains("正在运行的实例没有响应，等待它退出") || next->state() == QProcess::NotRunning;
    }));
    ASSERT_EQ(next->state(), QProcess::Running) << "it waits instead of leaving";
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    first->waitForFinished(test::kEventWaitMs);
    EXPECT_TRUE(holds_guard(*next)) << "it runs once the other is gone";
    EXPECT_EQ(finish(*next), 0);
}

// One that neither answers nor goes away is not taken over (two instances
// would judge the same draws twice): the start ends with status 4 and the
// instance keeps the guard.
TEST(SingleInstance, AnInstanceThatStaysSilentIsNotTakenOver) {
    const QString key = new_key();
    auto first = start_probe(key);
    ASSERT_TRUE(holds_guard(*first));
    ::kill(static_cast<pid_t>(first->processId()), SIGSTOP);
    // Here both waits are short, and the first process stays stopped throughout, so the start runs
    // out of patience and ends with 4.
    auto second = start_probe(key, {QStringLiteral("200"), QStringLiteral("300")});
    ASSERT_TRUE(second->waitForFinished(test::kEventWaitMs));
    EXPECT_EQ(second->exitCode(), 4);
    // The holder is still the stopped process: giving up changed nothing about who owns the guard.
    EXPECT_EQ(single_instance_holder(key), first->processId());
    ::kill(static_cast<pid_t>(first->processId()), SIGCONT);
    auto third = start_probe(key);
    ASSERT_TRUE(third->waitForFinished(test::kEventWaitMs));
    // 3 instead of 4 tells the two cases apart: the awakened instance answered, so this start
    // deferred to it.
    EXPECT_EQ(third->exitCode(), 3) << "awake again, it answers";
    EXPECT_EQ(finish(*first), 0);
}

// What a start that found another instance says: the status, and for one
// that did not answer a message naming its process through the notice.
TEST(SingleInstance, AStartThatFindsAnotherInstanceSaysSo) {
    // Collects what the notice would show. The notice holds a reference to this vector, so it has
    // to be taken off again before the test returns.
    std::vector<QString> shown;
    set_fatal_error_notice([&](const QString& message) { shown.push_back(message); });
    // These are the program's exit statuses, unlike the probe's 3 and 4: 0 when the running
    // instance came to the front, 1 when it did not answer. The process number only goes into the
    // text.
    EXPECT_EQ(defer_to_running_instance(InstanceStart::Deferred, 4321), 0);
    EXPECT_TRUE(shown.empty()) << "the running one came to the front: that says it";
    EXPECT_EQ(defer_to_running_instance(InstanceStart::Unanswered, 4321), 1);
    set_fatal_error_notice({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front(),
              QStringLiteral("程序已在运行（进程 4321），但没有响应，本次启动已退出。请结束它后再启动。"));
}

// The program itself, twenty times over: a start right after its running
// instance was killed comes up; a start while one runs leaves, and the
// running one comes to the front. The guard lives in a runtime folder of the
// test's own.
TEST(SingleInstance, TheProgramComesUpRightAfterItsRunningInstanceIsKilled) {
    QTemporaryDir program;
    QTemporaryDir runtime;
    ASSERT_TRUE(program.isValid() && runtime.isValid());
    // The program is copied into a folder of its own, so the configuration below is the one it
    // runs with and its files stay out of the build folder.
    const QString exe = QDir(program.path()).filePath(QFileInfo(QString::fromUtf8(PROGRAM_PATH)).fileName());
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(PROGRAM_PATH), exe));
    // The copy has to be executable, so it gets the permissions of the original.
    ASSERT_TRUE(QFile::setPermissions(exe, QFile::permissions(QString::fromUtf8(PROGRAM_PATH))));
    // The address points at port 1 of this machine with a single try, so the program comes up
    // without depending on any real service.
    test::write_file(QDir(program.path()).filePath("config/config.yaml"),
                     "api: {base_url: 'http://127.0.0.1:1', timeout: 5, max_retries: 1}\n"
                     "games:\n  Ethereum1: {name: 以太坊分分彩, code: Ethereum1, enabled: true}\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    // Keeps one started program together with everything it has printed so far.
    struct Run {
        std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
        QByteArray said;
        // Reading empties the process's buffer, so the output is added to what was read before. A
        // text split over two reads is still found, and the same text can be asked for again
        // later.
        bool says(const char* text) {
            said += process->readAll();
            return said.contains(text);
        }
    };
    const auto start = [&] {
        auto run = std::make_unique<Run>();
        run->process->setProcessEnvironment(env);
        run->process->setWorkingDirectory(program.path());
        // Both output channels go into one stream, so says() finds a message whichever of them it
        // was written to.
        run->process->setProcessChannelMode(QProcess::MergedChannels);
        run->process->start(exe, {});
        return run;
    };
    // Waits for either the success message or the end of the process, then demands the message
    // from a process still running. A program that exits early therefore fails quickly, with its
    // output at hand.
    const auto comes_up = [](Run& run) {
        return test::spin_until([&] {
                   return run.says("托盘应用管理器启动成功") || run.process->state() == QProcess::NotRunning;
               }) &&
               run.process->state() == QProcess::Running && run.says("托盘应用管理器启动成功");
    };

    std::unique_ptr<Run> running = start();
    ASSERT_TRUE(comes_up(*running)) << running->said.toStdString();
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("restart " + std::to_string(round));
        ::kill(static_cast<pid_t>(running->process->processId()), SIGKILL);
        // The new program is started before the killed one has been waited for, so the two
        // overlap: this is the moment at which a guard still held by a dying process could turn a
        // start away.
        std::unique_ptr<Run> next = start();
        running->process->waitForFinished(test::kEventWaitMs);
        // Replacing the pointer destroys the old QProcess. That has to come after the wait above,
        // because destroying one whose process still runs kills it and blocks.
        running = std::move(next);
        ASSERT_TRUE(comes_up(*running)) << "exit " << running->process->exitCode() << ": "
                                        << running->said.toStdString();
    }

    std::unique_ptr<Run> later = start();
    // The second start ends without being asked to, with status 0: deferring to a running instance
    // is no failure.
    ASSERT_TRUE(later->process->waitForFinished(test::kEventWaitMs));
    EXPECT_EQ(later->process->exitCode(), 0);
    EXPECT_TRUE(later->says("程序已在运行，已显示正在运行的窗口。")) << later->said.toStdString();
    EXPECT_TRUE(test::spin_until([&] { return running->says("程序已在运行，新的启动请求已转为显示简单主页"); }))
        << "the running one comes to the front";
    // terminate() sends SIGTERM on Unix; a status of 0 shows that the program handled it and
    // closed in order rather than dying of the signal.
    running->process->terminate();
    EXPECT_TRUE(running->process->waitForFinished(test::kEventWaitMs));
    EXPECT_EQ(running->process->exitCode(), 0);
}

TEST(EntryConfig, LoggingLevelNormalisation) {
    // Known level names are accepted in any case and written in capitals, so warning becomes
    // WARNING. An unknown name, an empty text, a number, a boolean, null, or a logging section
    // that is absent or of the wrong kind all give INFO.
    const std::pair<const char*, const char*> cases[] = {
        {"logging: {level: warning}", "WARNING"},
        {"logging: {level: Success}", "SUCCESS"},
        {"logging: {level: verbose}", "INFO"},
        {"logging: {level: ''}", "INFO"},
        {"logging: {level: 10}", "INFO"},
        {"logging: {level: true}", "INFO"},
        {"logging:", "INFO"},
        {"logging: [1, 2]", "INFO"},
        {"logging: debug", "INFO"},
        {"api: {timeout: 3}", "INFO"},
        {"", "INFO"},
        {"- a", "INFO"},
        {"logging: {}", "INFO"},
        {"logging: {level: null}", "INFO"},
    };
    for (auto [yaml, level] : cases) EXPECT_EQ(logging_level_from_config(parse_yaml(yaml)), level) << yaml;
}

// The file is rewritten between the checks, and each load reads it anew. A missing file and a
// malformed one both throw, but a malformed one throws YamlError, so the two can be told apart.
TEST(EntryConfig, ReadsFromTheProgramFolder) {
    test::ScopedWorkdir program;
    EXPECT_THROW(load_config(program.path()), std::runtime_error);
    test::write_file(program.file("config/config.yaml"), "# comments only\n");
    // A file of comments is valid YAML without a value: it loads as null and is not an error.
    EXPECT_TRUE(load_config(program.path()).is_null());
    test::write_file(program.file("config/config.yaml"), "games:\n  TRON1: {name: 波场分分彩}\n");
    EXPECT_TRUE(load_config(program.path()).find("games")->is_map());
    test::write_file(program.file("config/config.yaml"), "a: {b: 1\n");
    EXPECT_THROW(load_config(program.path()), YamlError);
}

class AppMainTest : public ::testing::Test {
protected:
    // Needs the process's application object to exist already and to be a QApplication; the cast
    // gives null for any other kind, and the result is dereferenced.
    QApplication& app() { return *qobject_cast<QApplication*>(QCoreApplication::instance()); }
};

// The main routine running as a task until stop() terminates it as a logout does.
class RunningMain {
public:
    // The task keeps this object's address and a reference to the application, so the object must
    // stay in place until the routine has ended. Call stop() before it goes out of scope.
    RunningMain(QApplication& app, QString program_dir)
        : task_(async_core::create_task([this, &app, program_dir]() -> async_core::Task<> {
              co_await app_main(app, program_dir);
              // Reached only when app_main returns. If it ends by an exception or a cancel,
              // finished() stays false and stop() reports a failure.
              finished_ = true;
          })) {}
    bool finished() const { return finished_; }
    // The signal goes to the test process itself, whose default reaction to SIGTERM is to die. The
    // tests therefore wait for a start-up message first, so that the routine is up and handling
    // it.
    void stop() {
        ::raise(SIGTERM);
        EXPECT_TRUE(test::spin_until([this] { return finished_; })) << "the main routine ends";
    }

private:
    // Declared before task_ and so initialised before it: a task that ran at once could not have
    // its flag reset afterwards.
    bool finished_ = false;
    async_core::TaskHandle task_;
};

// The reader's own message for a configuration it refuses.
std::string yaml_error_of(const char* text) {
    // Tests compare the program's message with this text instead of a fixed one, so a change in
    // the parser's wording does not break them. For a text that parses, the result is empty.
    try {
        parse_yaml(text);
    } catch (const YamlError& e) {
        return e.what();
    }
    return {};
}

TEST_F(AppMainTest, ConfigFolderEndsTheRunLikeAMissingFile) {
    test::ScopedWorkdir program;
    // The path exists but is a folder, so the failure comes from reading it and not from looking
    // for it.
    QDir(program.path()).mkpath("config/config.yaml");
    test::LogCapture capture;
    // app_main returns here instead of throwing: a configuration that cannot be read is logged as
    // the run's error, and the run ends.
    test::run(app_main(app(), program.path()));
    EXPECT_EQ(capture.count("应用运行错误: [Errno 21] Is a directory: ", LogLevel::ERROR), 1);
    EXPECT_FALSE(capture.contains("依赖注入容器初始化")) << "no container was created";
}

TEST_F(AppMainTest, BadConfigurationEndsTheRunWithItsError) {
    test::ScopedWorkdir program;
    // The outer brace is missing, so the parser fails at the end of the text.
    const char* broken = "games: {Ethereum1: {name: x}\n";
    test::write_file(program.file("config/config.yaml"), broken);
    const std::string parse_error = yaml_error_of(broken);
    test::LogCapture capture;
    // app_main hands back the error as an optional text. An empty optional is unequal to any text,
    // so a run without an error fails this check too.
    EXPECT_EQ(test::run(app_main(app(), program.path())), parse_error) << "the run ends with its error";
    auto errors = capture.records();
    bool found = false;
    for (const auto& r : errors) {
        if (r.level == LogLevel::ERROR && r.message.starts_with("应用运行错误: ")) {
            found = true;
            EXPECT_EQ(r.message, "应用运行错误: " + parse_error) << "the error text is written unchanged";
            EXPECT_FALSE(r.trace.empty());
        }
    }
    // Without this flag the loop would pass when no error record had been written at all.
    EXPECT_TRUE(found);
    EXPECT_FALSE(capture.contains("Selvane 已关闭")) << "no container was created";
    EXPECT_FALSE(capture.contains("依赖注入容器初始化"));
}

// What stopping the services met (records that could not be kept) is told
// once the program is done: the Error notices opened since the stop began.
TEST(ExitNotices, TheErrorsOpenedWhileStoppingAreToldTogether) {
    report_storage_fault({QStringLiteral("logs"), QStringLiteral("日志目录不可写"), QStringLiteral("早就有"),
                          StorageFault::Kind::Error});
    // The keys known when the stop begins. faults_opened_since leaves these out, so "logs" is not
    // told a second time.
    const std::set<QString> before{QStringLiteral("logs")};
    report_storage_fault({QStringLiteral("alert_records_lost"), QStringLiteral("遗漏提醒记录未能保存"),
                          QStringLiteral("3 条遗漏提醒记录已丢失"), StorageFault::Kind::Error});
    report_storage_fault({QStringLiteral("written"), QStringLiteral("通知历史已补写"), QStringLiteral("好"),
                          StorageFault::Kind::Success});
    // Of the three faults, "logs" is dropped by its key and "written" by its kind, Success, which
    // leaves alert_records_lost alone.
    const std::vector<StorageFault> told = faults_opened_since(before);
    ASSERT_EQ(told.size(), 1u) << "neither what was open before nor good news";
    // Each fault is told as its title, a line break and its message.
    EXPECT_EQ(exit_notice_message(told), QStringLiteral("遗漏提醒记录未能保存\n3 条遗漏提醒记录已丢失"));
    // The faults are kept for the whole process, and later tests count the open ones, so all three
    // are cleared.
    for (const char* key : {"logs", "alert_records_lost", "written"}) clear_storage_fault(QString::fromLatin1(key));
}

// A start that fails leaves with a non-zero status and tells the user why and
// where the log is: on standard error and through the notice (a message box
// where a display is available), once.
TEST_F(AppMainTest, AFailedStartExitsNonZeroAndShowsTheErrorAndTheLog) {
    test::ScopedWorkdir program;
    // The unquoted address ends in a colon, which YAML reads as the start of another mapping where
    // none may stand.
    const char* broken = "api:\n  base_url: http://127.0.0.1:\n";
    test::write_file(program.file("config/config.yaml"), broken);
    const std::string parse_error = yaml_error_of(broken);
    // Makes sure the text really is refused; with an empty error the contains check below would
    // hold for any message.
    ASSERT_FALSE(parse_error.empty());
    std::vector<QString> shown;
    // Takes the place of the default notice, so the message is collected and no box waits for a
    // click.
    set_fatal_error_notice([&](const QString& message) { shown.push_back(message); });
    test::LogCapture capture;

    EXPECT_EQ(run_main_routine(app(), program.path()), 1);

    // Removed before the checks that can leave the test early, because the notice refers to the
    // local vector.
    set_fatal_error_notice({});
    ASSERT_EQ(shown.size(), 1u);
    const QString log_path = QDir(program.path()).absoluteFilePath(QStringLiteral("logs/app.log"));
    EXPECT_EQ(main_log_path(), log_path);
    EXPECT_EQ(shown[0], fatal_error_message(parse_error, log_path));
    EXPECT_TRUE(shown[0].contains(QString::fromStdString(parse_error)));
    EXPECT_TRUE(shown[0].contains(log_path));
    // Log output may still be on its way to the file, so it is flushed before the file is read.
    LoggerManager::instance().flush();
    EXPECT_TRUE(test::read_file(log_path).contains(QByteArray("应用运行错误: ") + parse_error.c_str()))
        << "the log the message points to holds the error, though the configuration never set the logging up";
}

// A start that fails on a store says which file or folder is wrong and how,
// with SQLite's own words after it for the log.
TEST_F(AppMainTest, AStartThatFailsOnAStoreNamesTheFileOrFolderAndWhatIsWrong) {
    // One way to spoil the store and the message it must lead to. The parts are checked
    // separately: the start of the text with the absolute path, SQLite's words anywhere after it,
    // and for some rows the end.
    struct Case {
        const char* name;
        // Runs after the configuration is written and before the program starts. It gets the
        // folder to spoil and the disk that can be made to look full.
        std::function<void(const test::ScopedWorkdir&, test::FullDiskVfs&)> prepare;
        const char* says;     // followed by `path`
        const char* path;     // under the program's folder
        const char* sqlite;   // SQLite's words, when they follow
        bool needs_non_root;  // the file system's permissions hold only for others than root
        // What it says after that, when it says more (the program's folder given).
        std::function<QString(const test::ScopedWorkdir&)> then = {};
    };
    // Two finished backups of the store and one cut short.
    const auto with_backups = [](const test::ScopedWorkdir& w) {
        // The unfinished .part copy has the latest date, 20250402, yet the message must recommend
        // 20250301. Picking simply the newest name would offer the user a backup cut short.
        for (const char* name : {"lottery_backup_20250101_080000.db", "lottery_backup_20250301_093000.db",
                                 "lottery_backup_20250402_101500.db.part"})
            test::write_file(w.file(QStringLiteral("data/backup/") + name), "SQLite format 3");
    };
    const Case cases[] = {
        {"a folder in the store's place",
         [](const test::ScopedWorkdir& w, test::FullDiskVfs&) { QDir(w.path()).mkpath("data/lottery.db"); },
         "数据库路径是文件夹，不是文件: ", "data/lottery.db", "unable to open database file", false},
        {"a disk without room", [](const test::ScopedWorkdir&, test::FullDiskVfs& disk) { disk.set_full(true); },
         "数据库所在磁盘已满: ", "data/lottery.db", "database or disk is full", false},
        {"a file in the data folder's place",
         [](const test::ScopedWorkdir& w, test::FullDiskVfs&) { test::write_file(w.file("data"), "x"); },
         "无法创建数据库目录: ", "data", nullptr, false},
        {"a folder in the notification history's place",
         [](const test::ScopedWorkdir& w, test::FullDiskVfs&) {
             QDir(w.path()).mkpath("data/notification_history.sqlite3");
         },
         "通知历史数据库路径是文件夹，不是文件: ", "data/notification_history.sqlite3", "unable to open database file",
         false},
        {"a read-only data folder",
         [](const test::ScopedWorkdir& w, test::FullDiskVfs&) {
             QDir(w.path()).mkpath("data");
             QFile::setPermissions(w.file("data"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
         },
         "数据库所在文件夹只读: ", "data", nullptr, true},
        {"a damaged file with backups beside it",
         [&](const test::ScopedWorkdir& w, test::FullDiskVfs&) {
             // 8192 bytes of one repeated value lack the header every SQLite database begins with,
             // so SQLite refuses the file as not a database.
             test::write_file(w.file("data/lottery.db"), QByteArray(8192, '\x5a'));
             with_backups(w);
         },
         "数据库文件已损坏: ", "data/lottery.db", "file is not a database", false,
         [](const test::ScopedWorkdir& w) {
             return QStringLiteral("。请用备份 ") +
                    QFileInfo(w.file("data/backup/lottery_backup_20250301_093000.db")).absoluteFilePath() +
                    QStringLiteral(" 替换它，或移走它后重启以新建数据库。");
         }},
        {"a damaged file and no backup",
         [](const test::ScopedWorkdir& w, test::FullDiskVfs&) {
             test::write_file(w.file("data/lottery.db"), QByteArray(8192, '\x5a'));
         },
         "数据库文件已损坏: ", "data/lottery.db", "file is not a database", false,
         [](const test::ScopedWorkdir&) { return QStringLiteral("。请移走它后重启以新建数据库（没有可用的备份）。"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Root is not bound by the folder's permissions, so the failure this row expects would not
        // occur.
        if (c.needs_non_root && ::geteuid() == 0) continue;  // root writes into any folder
        // Declared outside the block below, so the simulated disk outlives the databases opened on
        // it.
        test::FullDiskVfs disk;
        std::optional<std::string> fatal;
        QString expected;
        QString then;
        {
            test::ScopedWorkdir program;
            test::write_file(program.file("config/config.yaml"), "games:\n  Ethereum1: {name: 以太坊分分彩}\n");
            c.prepare(program, disk);
            // Built while the program folder exists and after prepare, from the message's fixed
            // opening and the full path of the item that is wrong.
            expected = QString::fromUtf8(c.says) + QFileInfo(program.file(c.path)).absoluteFilePath();
            if (c.then) then = c.then(program);
            fatal = test::run(app_main(app(), program.path()));
            // The disk gets its room back and the data folder its write permission, so that the
            // temporary folder can be cleared away at the end of the block.
            disk.set_full(false);
            QFile::setPermissions(program.file("data"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        // The text is taken out of the optional right after this, so the test cannot go on without
        // it.
        ASSERT_TRUE(fatal);
        const QString text = QString::fromStdString(*fatal);
        EXPECT_TRUE(text.startsWith(expected)) << text.toStdString();
        if (c.sqlite) {
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.sqlite))) << text.toStdString();
        }
        if (c.then) {
            EXPECT_TRUE(text.endsWith(then)) << text.toStdString();
        }
    }
}

// A store a newer release wrote (rollback journal, as SQLite makes it) is
// refused, and the refusal's "未作改动" holds to the byte: the start does not
// even switch its journal.
TEST_F(AppMainTest, AStoreOfANewerVersionIsRefusedWithEveryByteAsItWas) {
    test::ScopedWorkdir program;
    test::write_file(program.file("config/config.yaml"), "games:\n  Ethereum1: {name: 以太坊分分彩}\n");
    const QString store = program.file("data/lottery.db");
    ASSERT_TRUE(QDir().mkpath(program.file("data")));
    // One above whatever this program knows, so the test keeps its meaning when the schema gets
    // another version.
    const int newer = newest_schema_version() + 1;
    {
        auto db = SqliteDb::open(store.toStdString(), 1000);
        db->exec("CREATE TABLE later_table (id INTEGER PRIMARY KEY, note TEXT)");
        db->exec("INSERT INTO later_table (note) VALUES ('written by a newer release')");
        db->exec(("PRAGMA user_version = " + std::to_string(newer)).c_str());
        // Closed before the bytes are read, so the snapshot holds the finished file and no
        // connection changes it later.
        db->close();
    }
    const QByteArray before = test::read_file(store);
    // Byte 18 of an SQLite file's header is its write version: 1 for a rollback journal, 2 for
    // write-ahead logging. Starting from 1 lets the comparison below reveal a switch of the
    // journal mode, since that rewrites the header.
    ASSERT_EQ(before.at(18), 1) << "a rollback-journal store";

    const std::optional<std::string> fatal = test::run(app_main(app(), program.path()));

    ASSERT_TRUE(fatal);
    EXPECT_NE(fatal->find("数据库版本为 " + std::to_string(newer) + "，高于本程序所知的版本 " +
                          std::to_string(newest_schema_version()) + "，未作改动"),
              std::string::npos)
        << *fatal;
    EXPECT_EQ(test::read_file(store), before) << "the file as the newer release left it";
    // Opening in write-ahead mode would put a -wal file beside the store; its absence shows that
    // this was not done either.
    EXPECT_FALSE(QFileInfo::exists(store + "-wal"));
}

// A store file the user may not read (mode 000) is called unreadable, not read-only.
TEST_F(AppMainTest, AStartOnAStoreTheUserCannotReadSaysItCannotBeRead) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000: run as another user to see this case";
    test::ScopedWorkdir program;
    test::write_file(program.file("config/config.yaml"), "games:\n  Ethereum1: {name: 以太坊分分彩}\n");
    // SQLite takes an empty file for a new database, so the content gives no reason to fail and
    // the missing permission is the only one.
    test::write_file(program.file("data/lottery.db"), "");
    ASSERT_TRUE(QFile::setPermissions(program.file("data/lottery.db"), QFileDevice::Permissions()));
    const std::optional<std::string> fatal = test::run(app_main(app(), program.path()));
    // The permissions are restored before the first check that can end the test, so the folder can
    // be removed in either case.
    QFile::setPermissions(program.file("data/lottery.db"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(fatal);
    const QString text = QString::fromStdString(*fatal);
    EXPECT_TRUE(text.startsWith(QStringLiteral("数据库文件无法读取（没有权限）: ") +
                                QFileInfo(program.file("data/lottery.db")).absoluteFilePath()))
        << text.toStdString();
}

// A log folder the program cannot write does not keep it from starting: the
// run logs to the console only, the user is told once which folder, and a
// failed start points to no log file.
TEST_F(AppMainTest, AnUnwritableLogFolderLeavesTheConsoleAndTellsTheUserOnce) {
    struct Case {
        const char* name;
        std::function<void(const test::ScopedWorkdir&)> spoil;
        const char* problem;
        bool needs_non_root;
    };
    // In the first row the name is taken by a file, so no folder can be made. In the second the
    // folder exists but takes no new files. The user's message differs only in the problem it
    // names.
    const Case cases[] = {
        {"a file in the folder's place", [](const test::ScopedWorkdir& w) { test::write_file(w.file("logs"), "x"); },
         "不是文件夹", false},
        {"a read-only folder",
         [](const test::ScopedWorkdir& w) {
             QDir(w.path()).mkpath("logs");
             QFile::setPermissions(w.file("logs"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
         },
         "只读", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_non_root && ::geteuid() == 0) continue;  // root writes into any folder
        test::ScopedWorkdir program;
        test::write_file(program.file("config/config.yaml"), "logging: {level: debug}\n");
        c.spoil(program);
        test::LogCapture capture;
        RunningMain main_routine(app(), program.path());
        // The message marks a finished start, which proves that the log folder did not stop it. It
        // also makes the routine ready for the stop below.
        ASSERT_TRUE(test::spin_until([&] { return capture.contains("Selvane 初始化完成"); })) << "the monitor starts";
        EXPECT_EQ(LoggerManager::instance().handler_names(), std::vector<std::string>{"console"});
        // An empty path means that no log file is in use; fatal_error_message turns it into a
        // remark that the log goes to the console only.
        EXPECT_EQ(main_log_path(), QString());
        EXPECT_EQ(fatal_error_message("x", main_log_path()),
                  QStringLiteral("程序启动失败: x\n\n日志文件: 无（日志只输出到控制台）"));
        std::vector<StorageFault> faults = open_storage_faults();
        // Exactly one fault, however many log files could not be opened. The check also protects
        // the reads of faults[0].
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_EQ(faults[0].key, QStringLiteral("logs"));
        EXPECT_EQ(faults[0].title, QStringLiteral("日志目录不可写"));
        EXPECT_EQ(faults[0].message, QStringLiteral("无法写入日志目录 ") +
                                         QFileInfo(program.file("logs")).absoluteFilePath() + QStringLiteral("（") +
                                         QString::fromUtf8(c.problem) +
                                         QStringLiteral("），本次运行的日志只输出到控制台。"));
        main_routine.stop();
        // The fault would otherwise stay open and be counted by the next row or by a later test.
        clear_storage_fault(QStringLiteral("logs"));
        QFile::setPermissions(program.file("logs"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

// Started from another folder (a desktop shortcut does that), a program
// folder where no logs/ can be made does not cost the run its log file: the
// files go to logs/ of the working folder.
TEST_F(AppMainTest, AProgramFolderWithoutLogsKeepsTheWorkingFoldersLog) {
    // This is the current folder of the process, while the program folder is a separate one, as
    // when the program is launched from elsewhere.
    test::ScopedWorkdir working;
    QTemporaryDir program;
    test::write_file(QDir(program.path()).filePath("config/config.yaml"), "logging: {level: debug}\n");
    // A plain file takes the name, so logs/ cannot be created in the program folder.
    test::write_file(QDir(program.path()).filePath("logs"), "x");
    test::LogCapture capture;
    RunningMain main_routine(app(), program.path());
    ASSERT_TRUE(test::spin_until([&] { return capture.contains("Selvane 初始化完成"); })) << "the monitor starts";
    EXPECT_NE(LoggerManager::instance().handler_names(), std::vector<std::string>{"console"});
    EXPECT_EQ(main_log_path(), QFileInfo(working.file("logs/app.log")).absoluteFilePath());
    // Since a log file is being written after all, the user has nothing to be told.
    EXPECT_TRUE(open_storage_faults().empty());
    main_routine.stop();
}

// A logout or a service stop sends SIGTERM: it closes the start-up error box
// that nobody answers, and the failed start still leaves with status 1.
TEST_F(AppMainTest, TerminationClosesTheStartUpErrorBoxAndTheStatusStaysOne) {
    test::ScopedWorkdir program;
    test::write_file(program.file("config/config.yaml"), "games: {Ethereum1: {name: x}\n");
    // Terminates the process the moment the box is shown.
    struct TerminateOnShow : QObject {
        // Installed on the application, the filter sees the events of every object in the GUI
        // thread and picks out a message box being shown. The shown flag makes it raise the signal
        // once only.
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched) && !shown) {
                shown = true;
                ::raise(SIGTERM);
            }
            // The event is passed on, so the box still opens normally.
            return false;
        }
        bool shown = false;
    } terminate;
    app().installEventFilter(&terminate);
    bool unanswered = false;  // the box outlived the wait: the signal did not close it
    QTimer guard;
    guard.setSingleShot(true);
    // A safety net that fires inside the box's own event loop. If the signal did not close the
    // box, this does, and the test fails instead of hanging.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        unanswered = true;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w)) box->done(0);
    });
    // Shows the real box, unlike the collecting notice of other tests. The timer has to start
    // first, because the call does not return until the box is closed.
    set_fatal_error_notice([&](const QString& message) {
        guard.start(test::kEventWaitMs);
        show_fatal_error_box(message);
    });

    EXPECT_EQ(run_main_routine(app(), program.path()), 1);

    set_fatal_error_notice({});
    app().removeEventFilter(&terminate);
    EXPECT_TRUE(terminate.shown);
    // Tells the two ways of closing apart: the status is 1 in either case, but only the signal may
    // have closed the box.
    EXPECT_FALSE(unanswered);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible());
}

// A logout or a service stop sends one SIGTERM: it stops the program, and the
// box of what the stop met (alert records that could not be kept, shown once
// the main routine has ended) does not hold the process for a click nobody
// gives, nor for a second signal.
TEST_F(AppMainTest, OneTerminationEndsTheProgramThoughItsStopLeftSomethingToTell) {
    test::ScopedWorkdir program;
    test::write_file(program.file("config/config.yaml"), "logging: {level: debug}\n");
    test::LogCapture capture;
    RunningMain main_routine(app(), program.path());
    ASSERT_TRUE(test::spin_until([&] { return capture.contains("Selvane 初始化完成"); }));
    // The one SIGTERM is used up here. The box opened below gets no further signal and still has
    // to return by itself.
    main_routine.stop();

    bool unanswered = false;  // the box outlived the wait
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        unanswered = true;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w)) box->done(0);
    });
    // Started ahead of the box, since the next call may block; should nothing else close the box,
    // the timer does so and sets the flag.
    guard.start(test::kEventWaitMs);
    show_fatal_error_box(exit_notice_message(
        {{QStringLiteral("omission_alert_records_lost"), QStringLiteral("遗漏提醒记录未能保存"),
          QStringLiteral("有 3 条遗漏提醒记录未能写入数据库，也无法暂存，已丢失"), StorageFault::Kind::Error}}));
    guard.stop();
    EXPECT_FALSE(unanswered);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible());
}

TEST(EntryTranslations, StandardDialogButtonsSpeakChinese) {
    auto& app = *QCoreApplication::instance();
    // Depends on Qt's own translation file being installed on the machine; on failure the message
    // names the folder that was searched.
    ASSERT_TRUE(install_qt_translations(app))
        << "qtbase_zh_CN.qm missing in " << qt_translations_folder().toStdString();
    EXPECT_TRUE(install_qt_translations(app)) << "a second call keeps the one translator";
    // Created after the translator is in place, because the standard buttons get their texts when
    // they are made.
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
}

TEST(EntryTranslations, DatesAndSizesAreWrittenTheChineseWay) {
    // A default-constructed QLocale is a copy of the current default, which is set back at the end
    // so that other tests format as before.
    const QLocale before;
    use_chinese_locale();
    EXPECT_EQ(QLocale().name(), QStringLiteral("zh_CN"));
    // The short format leaves out the seconds: 10:57:01 is written as 10:57.
    EXPECT_EQ(QLocale().toString(QDateTime(QDate(2026, 12, 27), QTime(10, 57, 1)), QLocale::ShortFormat),
              QStringLiteral("2026/12/27 10:57"));
    QLocale::setDefault(before);
}

TEST(EntryFatalError, NoDisplayMeansNoMessageBox) {
    // The suites run offscreen: nothing could be seen, so the default notice shows nothing.
    EXPECT_FALSE(display_available());
}

TEST_F(AppMainTest, RunsUntilTerminatedThenShutsDownInOrder) {
    test::ScopedWorkdir program;
    // The schedule fires at second 0 of every minute, and a single game is configured, hence the
    // count of 1 in the scheduler message below.
    test::write_file(program.file("config/config.yaml"),
                     "logging: {level: debug}\n"
                     "api: {base_url: 'http://127.0.0.1:1', max_retries: 1}\n"
                     "games:\n  TRON1: {lottery_schedule: {cron_expression: '0 * * * * *'}}\n");
    test::LogCapture capture;
    RunningMain main_routine(app(), program.path());
    ASSERT_TRUE(test::spin_until([&] { return capture.contains("Selvane 初始化完成"); }));
    EXPECT_TRUE(QFileInfo(program.file("logs")).isDir());
    // Start-up is complete, yet app_main has not returned: only the signal below ends it.
    EXPECT_FALSE(main_routine.finished()) << "it waits for the quit event";
    main_routine.stop();
    // Copied after the routine has ended, so the list also holds the last closing messages.
    auto messages = capture.messages();
    // Gives the index of the first message equal to the text, or the size of the list when there
    // is none.
    auto pos = [&](const std::string& m) { return std::find(messages.begin(), messages.end(), m) - messages.begin(); };
    EXPECT_LT(pos("Selvane 初始化完成"), pos("正在关闭依赖注入容器..."));
    EXPECT_LT(pos("依赖注入容器已关闭"), pos("Selvane 已关闭"));
    // Guards the comparison above it: an absent closing message would get the size as its position
    // and still count as later.
    EXPECT_NE(pos("Selvane 已关闭"), static_cast<long>(messages.size()));
    // The draw scheduler starts right after the services and is the first to stop.
    EXPECT_LT(pos("Selvane 初始化完成"), pos("自动开奖已启动，共启用 1 个游戏"));
    EXPECT_LT(pos("自动开奖已启动，共启用 1 个游戏"), pos("自动开奖服务已启动"));
    EXPECT_LT(pos("正在关闭依赖注入容器..."), pos("自动开奖服务已关闭"));
    // The scheduler closes before the coordinator, whose tasks and threads would otherwise be
    // taken away while draws are still being scheduled.
    EXPECT_LT(pos("自动开奖服务已关闭"), pos("正在关闭异步协调器..."));
}

TEST_F(AppMainTest, StartsTheTrayApplicationAfterTheServicesAndShowsTheHomeWindow) {
    test::ScopedWorkdir program;
    test::write_file(program.file("config/config.yaml"), "games:\n  Ethereum1: {name: 以太坊分分彩}\n");
    test::LogCapture capture;
    RunningMain main_routine(app(), program.path());
    // A full start logs this message twice, so waiting for the second one makes sure that the tray
    // application is completely up before the windows are examined.
    ASSERT_TRUE(test::spin_until([&] { return capture.count("托盘应用管理器启动成功") == 2; }));
    auto messages = capture.messages();
    auto pos = [&](const std::string& m) { return std::find(messages.begin(), messages.end(), m) - messages.begin(); };
    EXPECT_LT(pos("Selvane 初始化完成"), pos("托盘应用管理器初始化"));
    EXPECT_LT(pos("托盘应用管理器初始化"), pos("简单主页创建完成"));
    QWidget* home = nullptr;
    // The window is found by its object name among all top-level widgets, because the main routine
    // gives no access to it.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("simple-home-page")) home = w;
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(home->isVisible());
    EXPECT_EQ(home->windowTitle(), QStringLiteral("彩票开奖 - 简单主页"));
    EXPECT_FALSE(main_routine.finished());
    main_routine.stop();
    EXPECT_TRUE(capture.contains("Selvane 已关闭"));
}

TEST_F(AppMainTest, ACancelledMainRoutineStillShutsTheContainerDown) {
    test::ScopedWorkdir program;
    test::write_file(program.file("config/config.yaml"), "logging: {level: debug}\n");
    test::LogCapture capture;
    // The lambda refers to the test's locals, so the test has to see the task done before it
    // returns.
    auto t = async_core::create_task([&]() -> async_core::Task<> { co_await app_main(app(), program.path()); });
    ASSERT_TRUE(test::spin_until([&] { return capture.contains("Selvane 初始化完成"); }));
    // Cancels from outside while the routine waits for its quit event, a way out that involves no
    // signal.
    t.cancel();
    ASSERT_TRUE(test::spin_until([&] { return t.done(); }));
    // The task must end as cancelled and not as finished: swallowing the cancel would hide it from
    // whoever waits for the task.
    EXPECT_TRUE(t.cancelled()) << "the cancel is passed on once the container is shut down";
    EXPECT_TRUE(capture.contains("依赖注入容器已关闭"));
    EXPECT_TRUE(capture.contains("Selvane 已关闭"));
}
