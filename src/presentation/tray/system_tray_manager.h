#pragma once

// 系统托盘管理器: the application's icon in the tray with its menu ("简单主页",
// "完整主页", "退出应用"); clicks and menu choices become three signals, and
// every balloon of the program passes through show_message. Without a tray
// it still constructs, then shows nothing and emits nothing.

#include "src/presentation/tray/tray_icon.h"

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

class SystemTrayManager : public QObject {
    Q_OBJECT
public:
    explicit SystemTrayManager(QObject* parent = nullptr,
                               std::shared_ptr<TrayPlatform> platform = system_tray_platform());
    ~SystemTrayManager() override;

    void show();
    void hide();
    // Shows a balloon only while the icon exists and is visible.
    void show_message(const QString& title, const QString& message,
                      QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information, int duration = 3000);
    bool is_available() const;

    // None when there was no tray at construction or set-up failed first.
    TrayIcon* tray_icon = nullptr;
    std::unique_ptr<QMenu> tray_menu;

Q_SIGNALS:
    void show_simple_home();
    void show_main_window();
    void quit_application();

private:
    void _init_tray();
    void _create_tray_menu();
    void _on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void _on_quit_clicked();

    std::shared_ptr<TrayPlatform> platform_;
};
