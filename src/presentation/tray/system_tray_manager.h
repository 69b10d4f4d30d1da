#pragma once

// 系统托盘管理器: the application's icon in the tray with its menu ("简单主页",
// "完整主页", "退出应用"); clicks and menu choices become three signals, and
// every balloon of the program passes through show_message. A balloon is left
// on show for its duration: one asked for meanwhile waits its turn (a newer
// one with the same title takes the place of the one waiting, or of the one
// on show, at once). A balloon asking for longer than the usual time (a
// storage warning) keeps it only while none waits. Without a tray it still
// constructs, then shows nothing and emits nothing.

#include "src/presentation/tray/tray_icon.h"

#include <QElapsedTimer>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

class SystemTrayManager : public QObject {
    Q_OBJECT
public:
    explicit SystemTrayManager(QObject* parent = nullptr,
                               std::shared_ptr<TrayPlatform> platform = system_tray_platform());
    ~SystemTrayManager() override;

    void show();
    void hide();
    // Shows a balloon only while the icon exists and is visible; while another
    // is on show it waits (at most kMaxWaiting wait, the oldest gives way), a
    // warning or an error ahead of the others. One with the title of the
    // balloon on show replaces it at once, for what is left of its time.
    void show_message(const QString& title, const QString& message,
                      QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information, int duration = 3000);
    bool is_available() const;
    // Balloons waiting for the one on show to end.
    std::size_t waiting_balloons() const { return waiting_.size(); }
    // Whether a balloon is on show (or the first waits for the icon's place).
    bool balloon_on_show() const { return on_show_.isActive(); }
    // How long the balloon on show keeps its place, in ms; 0 when none is on show.
    int time_left_on_show() const { return on_show_.isActive() ? on_show_.remainingTime() : 0; }

    static constexpr std::size_t kMaxWaiting = 8;
    // The time a balloon that asks for longer stays on show while another waits:
    // the program's usual balloon time.
    static constexpr int kUsualMs = 3000;
    // Just shown, the icon may not sit in the tray yet (a balloon would point
    // at the screen's corner): the first balloon waits for it, at most this long.
    static constexpr int kIconPlacementWaitMs = 2000;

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

    struct Balloon {
        QString title;
        QString message;
        QSystemTrayIcon::MessageIcon icon;
        int duration;
    };
    void _display(const Balloon& balloon);
    void _show_next_waiting();
    // A balloon waits: the one on show keeps its place no longer than the usual time.
    void give_way_();

    std::shared_ptr<TrayPlatform> platform_;
    std::deque<Balloon> waiting_;
    QTimer on_show_;                  // runs while a balloon is on show (or waits for the icon's place)
    std::optional<Balloon> showing_;  // the balloon on show
    QElapsedTimer shown_for_;         // since it was shown
    bool icon_placed_ = false;
    int placement_waited_ms_ = 0;
};
