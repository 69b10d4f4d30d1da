/*
 * Puts Qt's QSystemTrayIcon behind the TrayIcon and TrayPlatform interfaces, so the tray manager
 * can be run with another platform. Calls are forwarded unchanged, and clicks come back through
 * the wrapper's own activated signal.
 */
#include "src/presentation/tray/tray_icon.h"

namespace {

class QtTrayIcon : public TrayIcon {
public:
    explicit QtTrayIcon(QObject* parent) : TrayIcon(parent), icon_(new QSystemTrayIcon(this)) {
        // Signal to signal: the reason for the click travels on as it came.
        connect(icon_, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
    }
    void setIcon(const QIcon& icon) override { icon_->setIcon(icon); }
    QIcon icon() const override { return icon_->icon(); }
    void setToolTip(const QString& tip) override { icon_->setToolTip(tip); }
    QString toolTip() const override { return icon_->toolTip(); }
    void setContextMenu(QMenu* menu) override { icon_->setContextMenu(menu); }
    void show() override { icon_->show(); }
    void hide() override { icon_->hide(); }
    bool isVisible() const override { return icon_->isVisible(); }
    QRect geometry() const override { return icon_->geometry(); }
    void showMessage(const QString& title, const QString& message, QSystemTrayIcon::MessageIcon icon,
                     int msecs) override {
        icon_->showMessage(title, message, icon, msecs);
    }

private:
    // A child of the wrapper, so Qt deletes it along with the wrapper.
    QSystemTrayIcon* icon_;
};

class QtTrayPlatform : public TrayPlatform {
public:
    bool isSystemTrayAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    // The given parent owns the new icon; with a null parent the caller has to delete it.
    TrayIcon* createIcon(QObject* parent) override { return new QtTrayIcon(parent); }
};

}  // namespace

std::shared_ptr<TrayPlatform> system_tray_platform() {
    // Made on the first call; later calls share the same object.
    static auto platform = std::make_shared<QtTrayPlatform>();
    return platform;
}
