#pragma once

// The desktop's tray behind a small interface: the program uses Qt's tray
// icon; tests and machines without a tray hand in their own.

#include <QIcon>
#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>

#include <memory>

class QMenu;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setIcon(const QIcon& icon) = 0;
    virtual QIcon icon() const = 0;
    virtual void setToolTip(const QString& tip) = 0;
    virtual QString toolTip() const = 0;
    // The menu stays owned by the caller.
    virtual void setContextMenu(QMenu* menu) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    // Where the icon sits on the screen; empty, or at the screen's origin, until
    // the tray has taken it in.
    virtual QRect geometry() const = 0;
    // A balloon; `msecs` is a display-time hint the platform may ignore.
    virtual void showMessage(const QString& title, const QString& message, QSystemTrayIcon::MessageIcon icon,
                             int msecs) = 0;

Q_SIGNALS:
    void activated(QSystemTrayIcon::ActivationReason reason);
};

class TrayPlatform {
public:
    virtual ~TrayPlatform() = default;
    // Asked afresh on every call.
    virtual bool isSystemTrayAvailable() const = 0;
    // A new hidden icon owned by `parent`.
    virtual TrayIcon* createIcon(QObject* parent) = 0;
};

// The desktop's own tray (QSystemTrayIcon).
std::shared_ptr<TrayPlatform> system_tray_platform();
