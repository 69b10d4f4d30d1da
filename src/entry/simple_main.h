#pragma once

// The entry unit: single-instance guard, configuration, logging set-up and
// the main routine that builds the services, runs until the quit event and
// shuts everything down in order.

#include "src/core/signals/signal_types.h"
#include "src/core/utils/config_value.h"
#include "src/entry/single_instance.h"

#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/infrastructure/async_core/coro.h"

class QApplication;
class QCoreApplication;

// Loads Qt's own Chinese texts (qtbase_zh_CN.qm: the standard dialogs'
// buttons) from Qt's translations folder, once; false when they are missing.
bool install_qt_translations(QCoreApplication& app);
// The program speaks Chinese whatever the machine's own locale: Qt's widgets
// and dialogs write dates, times and sizes the Chinese way (QLocale's default).
void use_chinese_locale();
QString qt_translations_folder();

// Reads config/config.yaml from `program_dir`; throws on a missing, unreadable
// or malformed file.
ConfigValue load_config(const QString& program_dir);

// The configured level ("warning" -> "WARNING"), or "INFO" for anything else.
std::string logging_level_from_config(const ConfigValue& config);
// Creates logs/ in `program_dir` and sets up the console and the log files.
// A log folder that cannot be written leaves the console only, and the user
// is told once which folder (a storage fault "logs").
void setup_logging(const ConfigValue& config, const QString& program_dir);

// The main routine on the event loop; returns when the program has shut down:
// with the error text when a failure ended it (logged as "应用运行错误"),
// nothing when it ran until the quit event.
async_core::Task<std::optional<std::string>> app_main(QApplication& app, QString program_dir);

// Runs the main routine to its end on the application's event loop. The exit
// status: 0 after a normal end; 1 after a failure, which is written to
// standard error and handed to the fatal-error notice with the log's path.
int run_main_routine(QApplication& app, const QString& program_dir);

// Shows a fatal start-up error (the message names the error and the log).
// The default shows show_fatal_error_box where a display is available.
using FatalErrorNotice = std::function<void(const QString& message)>;
void set_fatal_error_notice(FatalErrorNotice notice);
// The Error notices (storage_faults.h) opened since the keys in `open_before`
// were: what stopping the services met, told once the program is done
// (through the same notice) since no window is left to show it.
std::vector<StorageFault> faults_opened_since(const std::set<QString>& open_before);
std::vector<StorageFault>& exit_notices();
QString exit_notice_message(const std::vector<StorageFault>& faults);
// A message box with a loop of its own, until it is answered or the process
// is asked to terminate (SIGTERM, SIGINT), which closes it. Once the main
// routine was asked to terminate (the box of what its stop met), none is
// shown: the message is on standard error and in the log.
void show_fatal_error_box(const QString& message);
// The main log file's absolute path; empty when the run logs to the console only.
QString main_log_path();
QString fatal_error_message(const std::string& error, const QString& log_path);
// False on the platforms that show nothing (offscreen, minimal).
bool display_available();

// What a start that found another instance says, on standard error (and, for
// one that does not answer, through the fatal-error notice): the exit status,
// 0 when the running one came to the front, 1 when it did not answer.
int defer_to_running_instance(InstanceStart start, std::optional<qint64> holder);

// The whole process: identity, application object, guard, main routine.
int run_application(int argc, char** argv);
