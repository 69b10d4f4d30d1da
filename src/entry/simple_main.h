#pragma once

// The entry unit: single-instance guard, configuration, logging set-up and
// the main routine that builds the services, runs until the quit event and
// shuts everything down in order.

#include "src/core/utils/config_value.h"

#include <QString>

#include "src/infrastructure/async_core/coro.h"

class QApplication;
class QCoreApplication;

inline constexpr const char* SINGLE_INSTANCE_KEY = "mirotal-selvane-single-instance";

// True when this process now holds the guard; false only when another
// instance holds it. A segment left by an instance that was killed is cleared.
bool ensure_single_instance(QCoreApplication& app, const QString& key = QString::fromUtf8(SINGLE_INSTANCE_KEY));

// Reads config/config.yaml from `program_dir`; throws on a missing, unreadable
// or malformed file.
ConfigValue load_config(const QString& program_dir);

// The configured level ("warning" -> "WARNING"), or "INFO" for anything else.
std::string logging_level_from_config(const ConfigValue& config);
// Creates logs/ in `program_dir` and sets up the console and the log files.
void setup_logging(const ConfigValue& config, const QString& program_dir);

// The main routine on the event loop; returns when the program has shut down.
async_core::Task<> app_main(QApplication& app, QString program_dir);

// The whole process: identity, application object, guard, main routine.
int run_application(int argc, char** argv);
