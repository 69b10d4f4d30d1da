#pragma once

// 托盘应用管理器: starts the user interface in the tray. It shows the tray icon
// and the compact home window at start, builds the full window on the first
// request and keeps it (the home window's buttons show the same one), turns
// every balloon request of the signal bus into a tray balloon, tells the user
// of storage faults (StorageFaultNotice), and answers the tray's quit by
// hiding the icon, closing its windows and emitting quit_application.

#include "src/infrastructure/async_core/coro.h"
#include "src/presentation/tray/storage_fault_notice.h"
#include "src/presentation/tray/system_tray_manager.h"

#include <QObject>

#include <functional>
#include <memory>

class DIContainer;
class MainWindow;
class SimpleHomeView;

// What the manager builds, replaceable for tests and headless machines.
struct TrayAppManagerParts {
    std::shared_ptr<TrayPlatform> tray_platform = system_tray_platform();
    std::function<SimpleHomeView*(DIContainer&)> make_simple_home;  // empty: the real home window
    std::function<MainWindow*(DIContainer&)> make_main_window;      // empty: the real full window
};

class TrayAppManager : public QObject {
    Q_OBJECT
public:
    explicit TrayAppManager(DIContainer& container, TrayAppManagerParts parts = {});
    ~TrayAppManager() override;

    // True when every step ran; false when one failed (what was set up stays).
    bool start();
    // Builds the home window ahead of start() and readies it for showing a few
    // of its widgets a turn: style sheets and fonts apply on first use, which
    // in the turn that shows it would hold the loop up. A failure to build it
    // is left for start() to meet and report.
    async_core::Task<> prepare_simple_home();

    DIContainer& container;
    SimpleHomeView* simple_home = nullptr;
    MainWindow* main_window = nullptr;
    std::unique_ptr<SystemTrayManager> tray_manager;
    // Made by start(): shows the storage faults of the run.
    std::unique_ptr<StorageFaultNotice> storage_notice;

    void _show_simple_home();
    void _show_main_window();
    void _on_quit_application();
    void _create_simple_home();
    void _create_main_window();

Q_SIGNALS:
    void quit_application();

private:
    TrayAppManagerParts parts_;
};
