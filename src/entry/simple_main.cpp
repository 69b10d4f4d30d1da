#include "src/entry/simple_main.h"

#include "src/application/auto_lottery/auto_lottery_service.h"
#include "src/application/notification/popup_notification_service.h"
#include "src/core/app_identity.h"
#include "src/core/logger_manager.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/path_facts.h"
#include "src/entry/composition_root.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/infrastructure/async_core/task.h"
#include "src/presentation/tray/tray_app_manager.h"
#include "src/presentation/ui/components/omission_popup_window.h"
#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/theme_setting.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#endif

namespace {

#ifdef Q_OS_UNIX
// SIGINT and SIGTERM end the program in order, through the quit event.
class TerminationWatcher : public QObject {
public:
    static TerminationWatcher& instance() {
        static auto* watcher = new TerminationWatcher();
        return *watcher;
    }
    std::function<void()> on_request;
    bool requested = false;  // a request came since the main routine began

private:
    TerminationWatcher() {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) return;
        notifier_ = new QSocketNotifier(fds_[1], QSocketNotifier::Read, this);
        QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] {
            char c;
            if (::read(fds_[1], &c, 1) <= 0) return;
            requested = true;
            if (on_request) on_request();
        });
        struct sigaction sa {};
        sa.sa_handler = &TerminationWatcher::handle;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
    }
    static void handle(int) {
        char c = 1;
        [[maybe_unused]] auto n = ::write(fds_[0], &c, 1);
    }
    static inline int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};
#endif

// Asks the main routine to shut down on the platform's termination request.
// Elsewhere the platform's own console handling applies (the session's end
// still quits the application, which sets the quit event).
void watch_termination([[maybe_unused]] std::function<void()> on_request) {
#ifdef Q_OS_UNIX
    TerminationWatcher::instance().on_request = std::move(on_request);
#endif
}

// Whether the platform asked the program to terminate since the main routine
// began (`forget` at its beginning).
bool termination_requested() {
#ifdef Q_OS_UNIX
    return TerminationWatcher::instance().requested;
#else
    return false;
#endif
}

void forget_termination_requests() {
#ifdef Q_OS_UNIX
    TerminationWatcher::instance().requested = false;
#endif
}

}  // namespace

QString qt_translations_folder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

bool install_qt_translations(QCoreApplication& app) {
    static QPointer<QTranslator> installed;
    if (installed) return true;
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), qt_translations_folder()) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    installed = translator;
    return true;
}

void use_chinese_locale() { QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China)); }

ConfigValue load_config(const QString& program_dir) {
    return load_yaml_file(QDir(program_dir).filePath(QStringLiteral("config/config.yaml")).toStdString());
}

std::string logging_level_from_config(const ConfigValue& config) {
    std::string text = "INFO";
    if (config.is_map() && config.size() > 0) {
        const ConfigValue* section = config.find("logging");
        // A logging entry that is null or no mapping means the default level.
        if (section && section->is_map()) {
            if (const ConfigValue* v = section->find("level")) text = v->with_key("logging.level").to_string("INFO");
        }
    }
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return log_level_from_name(text) ? text : "INFO";
}

void setup_logging(const ConfigValue& config, const QString& program_dir) {
    const std::string level = logging_level_from_config(config);
    // The program folder gets its logs/ where it can; the files go where the
    // logging manager keeps them (logs/ of the working folder), and only a
    // failure there leaves this run on the console.
    if (QDir dir(program_dir); !dir.exists(QStringLiteral("logs"))) dir.mkdir(QStringLiteral("logs"));
    const QString folder = QString::fromStdString(LoggerManager::instance().log_dir());
    std::string failure;
    try {
        setup_logger({.console_enabled = true,
                      .console_level = level,
                      .file_enabled = true,
                      .file_level = level,
                      .colorize = true});
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The monitor does not stay down over its log: this run logs to the console only.
    setup_logger({.console_enabled = true, .console_level = level, .file_enabled = false, .colorize = true});
    const QString shown = QFileInfo(folder).absoluteFilePath();
    QString problem = folder_problem(path_facts(shown));
    if (problem.isEmpty()) problem = QString::fromStdString(failure);
    get_logger("__main__").error("日志文件初始化失败，本次运行仅输出到控制台: " + failure);
    report_storage_fault({QStringLiteral("logs"), QStringLiteral("日志目录不可写"),
                          QStringLiteral("无法写入日志目录 ") + shown + QStringLiteral("（") + problem +
                              QStringLiteral("），本次运行的日志只输出到控制台。")});
}

async_core::Task<std::optional<std::string>> app_main(QApplication& app, QString program_dir) {
    auto quit_event = std::make_shared<async_core::AsyncEvent>();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [quit_event] { quit_event->set(); });
    forget_termination_requests();
    watch_termination([quit_event] { quit_event->set(); });
    const Logger log = get_logger("__main__");
    std::unique_ptr<DIContainer> container;
    // Kept until the services are shut down: its windows show the services' data.
    std::unique_ptr<TrayAppManager> tray_app_manager;
    // A cancel, or a failure that is no std::exception, still shuts the
    // container down first; it is raised again afterwards.
    std::exception_ptr interrupted;
    std::optional<std::string> fatal;
    bool logging_ready = false;

    // First, so that even the dialog of a failed start speaks Chinese.
    use_chinese_locale();
    const bool translated = install_qt_translations(app);
    try {
        ConfigValue config = load_config(program_dir);
        setup_logging(config, program_dir);
        logging_ready = true;
        if (!translated)
            log.warning("未找到 Qt 中文翻译: " + qt_translations_folder().toStdString() + "/qtbase_zh_CN.qm");
        log.info("Selvane 简单主页启动...");
        // The loop turns over between the steps of the start, none of which holds it up long.
        co_await async_core::yield_now();
        container = std::make_unique<DIContainer>();
        container->set_config(config);
        co_await composition_root::initialize(*container);
        // The popup service sits below the windows: hand it the one popup window here.
        container->get<PopupNotificationService>("popup_notification_service")
            ->set_window_provider([]() -> IOmissionPopupWindow& { return OmissionPopupWindow::instance(); });
        log.info("Selvane 初始化完成");
        container->get<AutoLotteryService>("auto_lottery_service")->start_from_config();
        log.info("自动开奖服务已启动");
        // Turns of the loop between the services, the styles and the windows: the
        // start-up synchronisations set off first, and no part holds the loop up long.
        co_await async_core::yield_now();
        applyFluentStyleSheet(app);
        // The theme the user chose last, before the first window shows.
        apply_stored_theme();
        co_await async_core::yield_now();
        tray_app_manager = std::make_unique<TrayAppManager>(*container);
        QObject::connect(tray_app_manager.get(), &TrayAppManager::quit_application, &app,
                         [quit_event] { quit_event->set(); });
        co_await tray_app_manager->prepare_simple_home();
        if (!tray_app_manager->start()) {
            log.error("托盘应用管理器启动失败");
            fatal = "托盘应用管理器启动失败";
        } else {
            log.info("托盘应用管理器启动成功");
            // A later start defers to this one: its home window comes to the front.
            on_later_start([manager = tray_app_manager.get(), log] {
                log.info("程序已在运行，新的启动请求已转为显示简单主页");
                manager->_show_simple_home();
            });
            // However the wait ends: the windows go with the services.
            struct ForgetLaterStarts {
                ~ForgetLaterStarts() { on_later_start({}); }
            } forget_later_starts;
            co_await quit_event->wait();
        }
    } catch (const std::exception& e) {
        // The error must reach a log file the user can be pointed to, even
        // when the configuration that sets the logging up is what failed.
        if (!logging_ready) {
            try {
                setup_logging(ConfigValue{}, program_dir);
            } catch (const std::exception& setup_error) {
                log.error(std::string("日志初始化失败: ") + setup_error.what());
            }
        }
        log.error(std::string("应用运行错误: ") + e.what(), true);
        fatal = e.what();
    } catch (...) {
        interrupted = std::current_exception();
    }

    if (container) {
        // What goes wrong while the services stop (records that cannot be kept)
        // has no window left to show it in: it is said once the program is done.
        std::set<QString> open_before;
        for (const StorageFault& fault : open_storage_faults()) open_before.insert(fault.key);
        try {
            co_await composition_root::shutdown(*container);
            log.info("Selvane 已关闭");
        } catch (const std::exception& e) {
            log.error(std::string("关闭容器时出错: ") + e.what(), true);
        }
        exit_notices() = faults_opened_since(open_before);
    }
    if (interrupted) std::rethrow_exception(interrupted);
    co_return fatal;
}

QString main_log_path() {
    const std::vector<std::string> handlers = LoggerManager::instance().handler_names();
    if (std::find(handlers.begin(), handlers.end(), "app_log") == handlers.end()) return {};
    return QFileInfo(QString::fromStdString(LoggerManager::instance().log_dir()) + QStringLiteral("/app.log"))
        .absoluteFilePath();
}

QString fatal_error_message(const std::string& error, const QString& log_path) {
    return QStringLiteral("程序启动失败: ") + QString::fromStdString(error) + QStringLiteral("\n\n日志文件: ") +
           (log_path.isEmpty() ? QStringLiteral("无（日志只输出到控制台）") : log_path);
}

bool display_available() {
    const QString platform = QGuiApplication::platformName();
    return platform != u"offscreen" && platform != u"minimal";
}

void show_fatal_error_box(const QString& message) {
    // The request that stopped the program came first (a logout, a service
    // stop): nobody is left to answer, and no second request is coming.
    if (termination_requested()) return;
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(APP_DISPLAY_NAME), message, QMessageBox::Ok);
    // The main loop has been told to quit, which a nested loop would obey
    // at once: the box gets a loop of the application's own until answered.
    QObject::connect(&box, &QDialog::finished, &box, [] { QCoreApplication::exit(0); });
    // A logout or a service stop must not wait for someone to click.
    watch_termination([] { QCoreApplication::exit(0); });
    box.open();
    QApplication::exec();
    watch_termination({});
}

namespace {
FatalErrorNotice& fatal_error_notice() {
    static FatalErrorNotice notice = [](const QString& message) {
        if (display_available()) show_fatal_error_box(message);
    };
    return notice;
}
}  // namespace

void set_fatal_error_notice(FatalErrorNotice notice) { fatal_error_notice() = std::move(notice); }

std::vector<StorageFault> faults_opened_since(const std::set<QString>& open_before) {
    std::vector<StorageFault> out;
    for (const StorageFault& fault : open_storage_faults())
        if (fault.kind == StorageFault::Kind::Error && !open_before.contains(fault.key)) out.push_back(fault);
    return out;
}

std::vector<StorageFault>& exit_notices() {
    static std::vector<StorageFault> notices;
    return notices;
}

QString exit_notice_message(const std::vector<StorageFault>& faults) {
    QStringList parts;
    for (const StorageFault& fault : faults) parts << fault.title + QStringLiteral("\n") + fault.message;
    return parts.join(QStringLiteral("\n\n"));
}

int run_main_routine(QApplication& app, const QString& program_dir) {
    auto main_task = async_core::create_task([&app, program_dir] { return app_main(app, program_dir); }, "main");
    // A main routine that ended before its first wait needs no loop, and no
    // quit request left behind for the next loop to obey.
    if (!main_task.done()) main_task.add_done_callback([] { QCoreApplication::exit(0); });
    // The loop can also end early (the session ends); run it again until main has shut down.
    while (!main_task.done()) QApplication::exec();

    if (main_task.failed()) {
        std::fprintf(stderr, "%s\n", describe_exception(main_task.exception()).c_str());
        LoggerManager::instance().flush();
        return 1;
    }
    LoggerManager::instance().flush();
    if (main_task.cancelled()) return 0;
    if (const auto fatal = main_task.result<std::optional<std::string>>()) {
        const QString message = fatal_error_message(*fatal, main_log_path());
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        if (const FatalErrorNotice& notice = fatal_error_notice()) notice(message);
        return 1;
    }
    if (const std::vector<StorageFault> notices = std::exchange(exit_notices(), {}); !notices.empty()) {
        const QString message = exit_notice_message(notices);
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        if (const FatalErrorNotice& notice = fatal_error_notice()) notice(message);
    }
    return 0;
}

int defer_to_running_instance(InstanceStart start, std::optional<qint64> holder) {
    if (start == InstanceStart::Deferred) {
        std::fprintf(stderr, "%s\n", "程序已在运行，已显示正在运行的窗口。");
        return 0;
    }
    // Not taken over: two instances would judge the same draws and send their alerts twice.
    const QString message = QStringLiteral("程序已在运行%1，但没有响应，本次启动已退出。请结束它后再启动。")
                                .arg(holder ? QStringLiteral("（进程 %1）").arg(*holder) : QString());
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (const FatalErrorNotice& notice = fatal_error_notice()) notice(message);
    return 1;
}

int run_application(int argc, char** argv) {
    configure_windows_app_user_model_id();
    QApplication app(argc, argv);
    configure_qt_application_metadata(app);
    if (const InstanceStart start = ensure_single_instance(app); start != InstanceStart::Runs)
        return defer_to_running_instance(start, single_instance_holder());
    QApplication::setQuitOnLastWindowClosed(false);

    return run_main_routine(app, program_folder());
}
