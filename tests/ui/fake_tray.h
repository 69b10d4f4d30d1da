#pragma once

// A tray that records what the program asks of it, for machines without one.

#include "src/presentation/tray/tray_icon.h"

#include <QMenu>
#include <QPointer>

#include <stdexcept>
#include <vector>

namespace ui_test {

struct Balloon {
    QString title;
    QString message;
    QSystemTrayIcon::MessageIcon icon;
    int msecs;
    // The message as a user reads it: the word joiners that keep a name on
    // one line are invisible.
    QString read() const { return QString(message).remove(QChar(0x2060)); }
};

class FakeTrayIcon : public TrayIcon {
public:
    using TrayIcon::TrayIcon;

    void setIcon(const QIcon& icon) override { icon_ = icon; }
    QIcon icon() const override { return icon_; }
    void setToolTip(const QString& tip) override { tip_ = tip; }
    QString toolTip() const override { return tip_; }
    void setContextMenu(QMenu* menu) override {
        if (fail_on_menu) throw std::runtime_error("菜单创建失败");
        menu_ = menu;
    }
    void show() override { visible_ = true; }
    void hide() override {
        if (fail_on_hide) throw std::runtime_error("托盘隐藏失败");
        visible_ = false;
    }
    bool isVisible() const override { return visible_; }
    QRect geometry() const override { return visible_ ? geometry_ : QRect(); }
    void showMessage(const QString& title, const QString& message, QSystemTrayIcon::MessageIcon icon,
                     int msecs) override {
        balloons.push_back({title, message, icon, msecs});
    }

    // The platform reports a click (or other activation) on the icon.
    void activate(QSystemTrayIcon::ActivationReason reason) { Q_EMIT activated(reason); }
    QMenu* menu() const { return menu_; }

    std::vector<Balloon> balloons;
    // Where the tray put the icon once shown; empty: the tray never tells.
    QRect geometry_{1340, 744, 22, 22};
    bool fail_on_menu = false;
    bool fail_on_hide = false;

private:
    QIcon icon_;
    QString tip_;
    QPointer<QMenu> menu_;
    bool visible_ = false;
};

class FakeTrayPlatform : public TrayPlatform {
public:
    bool isSystemTrayAvailable() const override { return available; }
    TrayIcon* createIcon(QObject* parent) override {
        auto* icon = new FakeTrayIcon(parent);
        icon->fail_on_menu = fail_on_menu;
        icon->fail_on_hide = fail_on_hide;
        last = icon;
        return icon;
    }

    bool available = true;
    bool fail_on_menu = false;
    bool fail_on_hide = false;
    QPointer<FakeTrayIcon> last;
};

}  // namespace ui_test
