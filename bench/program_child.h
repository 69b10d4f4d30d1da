#pragma once

// The program itself as a child process of a benchmark: a data folder with a
// configuration that points the draw-data API at the loopback, the program
// started offscreen through its main routine, and its resident memory.

#include "src/core/app_identity.h"
#include "src/entry/simple_main.h"
#include "src/infrastructure/async_core/coro.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace bench {

// How the configured games draw and are polled: a fixed interval without the
// draw-time check, or (with `cron_expression`) a cron schedule whose polls
// check an answer's draw time against the expected one.
struct ChildSchedule {
    int interval_seconds = 1;
    double polling_interval_seconds = 0.2;
    double polling_timeout_seconds = 0.9;
    std::string cron_expression;  // empty: fixed_interval
    double tolerance_seconds = 5;
    bool validate_block_time = false;

    // What config/config.yaml ships with: a draw at second 0 of every minute.
    static ChildSchedule shipped() {
        return {.interval_seconds = 60,
                .polling_interval_seconds = 1.0,
                .polling_timeout_seconds = 50,
                .cron_expression = "0 * * * * *",
                .tolerance_seconds = 5,
                .validate_block_time = true};
    }
};

// The program's time limit for a request to the draw-data API (api.timeout).
constexpr int kChildApiTimeoutSeconds = 5;

// The cloud export service the program's cloud sync asks.
struct ChildCloud {
    quint16 port = 9;
    std::string api_key = "none";
};

// config/config.yaml under `program`: the games, the API on the loopback port,
// cloud sync on the loopback (a closed port unless given), the log at
// `log_level` (warnings only by default).
inline void write_program_config(const QString& program, quint16 port, const QStringList& games,
                                 const ChildSchedule& schedule, const std::string& log_level = "WARNING",
                                 const ChildCloud& cloud = {}) {
    QDir().mkpath(program + QStringLiteral("/config"));
    QDir().mkpath(program + QStringLiteral("/data"));
    QFile config(program + QStringLiteral("/config/config.yaml"));
    if (!config.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the configuration");
    std::string text = "logging: {level: " + log_level +
                       "}\n"
                       "database: {path: data/lottery.db}\n"
                       "api: {base_url: \"http://127.0.0.1:" +
                       std::to_string(port) + "\", timeout: " + std::to_string(kChildApiTimeoutSeconds) +
                       ", max_retries: 1}\n"
                       "notification: {history_path: data/notification_history.json}\n"
                       "cloud_sync: {base_url: \"http://127.0.0.1:" +
                       std::to_string(cloud.port) + "\", api_key: " + cloud.api_key +
                       "}\n"
                       "games:\n";
    const std::string timing =
        schedule.cron_expression.empty()
            ? "      schedule_type: fixed_interval\n      interval_seconds: " +
                  std::to_string(schedule.interval_seconds) + "\n"
            : "      schedule_type: cron_like\n      cron_expression: \"" + schedule.cron_expression +
                  "\"\n      tolerance_seconds: " + std::to_string(schedule.tolerance_seconds) + "\n";
    for (const QString& g : games)
        text += "  " + g.toStdString() + ":\n    name: " + g.toStdString() + "\n    code: " + g.toStdString() +
                "\n    enabled: true\n    lottery_schedule:\n      enabled: true\n" + timing +
                "      validate_block_time: " + (schedule.validate_block_time ? "true" : "false") +
                "\n      polling_interval_seconds: " + std::to_string(schedule.polling_interval_seconds) +
                "\n      polling_timeout_seconds: " + std::to_string(schedule.polling_timeout_seconds) + "\n";
    config.write(text.c_str());
}

// The child's side: the program's main routine on an event loop that waits
// for events as the program's own does (no polling). `before` runs once the
// application object exists (probes, meters).
inline int run_program_child(int argc, char** argv, const QString& program_dir,
                             const std::function<void()>& before = {}) {
    QApplication app(argc, argv);
    configure_qt_application_metadata(app);
    QApplication::setQuitOnLastWindowClosed(false);
    if (before) before();
    QEventLoop loop;
    auto main_task = async_core::create_task([&app, program_dir]() { return app_main(app, program_dir); }, "main");
    main_task.add_done_callback([&loop] { QTimer::singleShot(0, &loop, &QEventLoop::quit); });
    if (!main_task.done()) loop.exec();
    return 0;
}

// The parent's side: starts `self --child program` (under `wrap` when given)
// offscreen, with its own TMPDIR (and the variables of `extra_env`) and its
// standard error in `stderr_path`.
inline void start_program_child(QProcess& p, const QString& self, const QString& program, const QString& tmpdir,
                                const QString& stderr_path, const std::optional<QString>& wrap = std::nullopt,
                                const QStringList& extra_args = {}, const QProcessEnvironment& extra_env = {}) {
    p.setWorkingDirectory(program);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), tmpdir);
    env.insert(extra_env);
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(stderr_path);
    const QStringList args = QStringList{QStringLiteral("--child"), program} + extra_args;
    if (wrap)
        p.start(*wrap, QStringList{self} + args);
    else
        p.start(self, args);
    if (!p.waitForStarted(10000)) throw std::runtime_error("the program did not start");
}

// Resident memory of a process in kilobytes (-1 once it is gone).
inline long long rss_kb(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

}  // namespace bench
