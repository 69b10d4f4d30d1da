/*
 * Brings up the tray, the compact home window and the full window, and takes them down again on
 * quit. start() connects the tray's signals first, shows the icon and the home window, then lets
 * the storage notices in; later menu choices arrive as signals and end in the show methods or the
 * quit handler. The two windows are built once, on first need, and a null pointer means "not built
 * yet". prepare_simple_home() may run before start(), which then finds the home window ready.
 */
#include "src/presentation/tray/tray_app_manager.h"

#include "src/core/app_identity.h"
#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/presentation/ui/main_window.h"
#include "src/presentation/ui/show_in_front.h"
#include "src/presentation/ui/simple_home_view.h"

#include <QElapsedTimer>
#include <QPointer>

namespace {
const Logger kLog = get_logger("src.presentation.tray.tray_app_manager");
}

TrayAppManager::TrayAppManager(DIContainer& container_, TrayAppManagerParts parts)
    : QObject(nullptr), container(container_), parts_(std::move(parts)) {
    kLog.info("托盘应用管理器初始化");
}

// Members go after this body, in reverse order of declaration: storage_notice, which holds a raw
// pointer to the tray manager, is destroyed before tray_manager. Keep that order in the header.
TrayAppManager::~TrayAppManager() {
    // The windows live as long as the manager (the whole run in the program).
    delete simple_home;
    delete main_window;
}

bool TrayAppManager::start() {
    try {
        tray_manager = std::make_unique<SystemTrayManager>(nullptr, parts_.tray_platform);
        connect(tray_manager.get(), &SystemTrayManager::show_simple_home, this, &TrayAppManager::_show_simple_home);
        connect(tray_manager.get(), &SystemTrayManager::show_main_window, this, &TrayAppManager::_show_main_window);
        connect(tray_manager.get(), &SystemTrayManager::quit_application, this, &TrayAppManager::_on_quit_application);
        SystemTrayManager* tray = tray_manager.get();
        connect(&signalBus(), &SignalBus::show_system_notification, tray,
                [tray](const QString& title, const QString& message) { tray->show_message(title, message); });
        // The icon has to be visible before the first balloon is asked for: show_message() drops a
        // balloon while it is hidden.
        tray_manager->show();
        _create_simple_home();
        _show_simple_home();
        if (tray_manager->is_available())
            tray_manager->show_message(QString::fromUtf8(APP_DISPLAY_NAME),
                                       QStringLiteral("程序已启动，可通过托盘菜单访问功能"));
        // After the start-up balloon, so that a fault met during the start is the balloon left showing.
        storage_notice = std::make_unique<StorageFaultNotice>(tray, [this] { return simple_home; });
        storage_notice->show_open_faults();
        kLog.info("托盘应用管理器启动成功");
        return true;
    } catch (const std::exception& e) {
        kLog.error(std::string("启动托盘应用管理器失败: ") + e.what(), true);
        return false;
    }
}

async_core::Task<> TrayAppManager::prepare_simple_home() {
    try {
        // When the factory throws, simple_home stays null, so start() tries the build again.
        _create_simple_home();
    } catch (const std::exception&) {
        co_return;
    }
    // The window can be deleted while this coroutine is suspended. After the first yield it
    // touches only locals and guarded pointers, not the manager.
    const QPointer<QWidget> window = simple_home;
    co_await async_core::yield_now();
    if (!window) co_return;
    // Children before their parents: polishing a widget polishes all it holds.
    QList<QPointer<QWidget>> widgets;
    const QList<QWidget*> children = window->findChildren<QWidget*>();
    // findChildren() lists a parent before what it holds, so walking the list backwards goes from
    // the innermost widgets outwards.
    for (auto it = children.crbegin(); it != children.crend(); ++it) widgets << *it;
    widgets << window;
    constexpr qint64 kTurnMs = 4;
    QElapsedTimer turn;
    turn.start();
    for (const QPointer<QWidget>& w : widgets) {
        if (!window) co_return;
        if (!w) continue;
        w->ensurePolished();
        w->sizeHint();
        w->minimumSizeHint();
        // The clock is read after a widget is done, so one slow widget can overrun the turn. At
        // 1.5 ms a widget, the third brings the turn to 4.5 ms and the loop yields.
        if (turn.elapsed() >= kTurnMs) {
            co_await async_core::yield_now();
            // Restarted only after resuming, so time spent on other work in between is not
            // counted.
            turn.restart();
        }
    }
}

void TrayAppManager::_create_simple_home() {
    if (simple_home) return;
    simple_home = parts_.make_simple_home ? parts_.make_simple_home(container) : new SimpleHomeView(container);
    simple_home->setWindowTitle(QStringLiteral("彩票开奖 - 简单主页"));
    // One full window for the whole program: the home window's buttons show the tray's.
    simple_home->set_main_window_provider([this]() -> MainWindow* {
        _create_main_window();
        return main_window;
    });
    kLog.info("简单主页创建完成");
}

void TrayAppManager::_create_main_window() {
    if (main_window) return;
    // The pointer is set only when the build returns: one that throws leaves it null, and the next
    // request tries again.
    main_window = parts_.make_main_window ? parts_.make_main_window(container) : new MainWindow(container);
    kLog.info("完整主页创建完成");
}

void TrayAppManager::_show_simple_home() {
    try {
        if (!simple_home) _create_simple_home();
        show_in_front(simple_home);
        kLog.info("显示简单主页");
    } catch (const std::exception& e) {
        kLog.error(std::string("显示简单主页失败: ") + e.what(), true);
    }
}

void TrayAppManager::_show_main_window() {
    try {
        if (!main_window) _create_main_window();
        show_in_front(main_window);
        kLog.info("显示完整主页");
    } catch (const std::exception& e) {
        kLog.error(std::string("显示完整主页失败: ") + e.what(), true);
    }
}

void TrayAppManager::_on_quit_application() {
    bool emitted = false;
    try {
        kLog.info("准备退出应用");
        if (tray_manager) tray_manager->hide();
        if (simple_home) simple_home->close();
        if (main_window) main_window->close();
        // Set before the emit: should a connected slot throw, the handler below must not send the
        // signal a second time.
        emitted = true;
        Q_EMIT quit_application();
        kLog.info("应用退出信号已发出");
    } catch (const std::exception& e) {
        kLog.error(std::string("退出应用时出错: ") + e.what(), true);
        // A failing step never keeps the program from quitting, and the signal goes out once.
        if (!emitted) Q_EMIT quit_application();
    }
}
