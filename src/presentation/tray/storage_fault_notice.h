#pragma once

// Tells the user of the run's storage faults (a store that cannot be written,
// a damaged store, a log folder that cannot be written ...): a warning balloon
// in the tray when a fault begins, and a bar on the home window that stays
// until it is closed or the fault is over. Faults that began before it was
// made (during the start) are shown by show_open_faults().

#include "src/core/signals/signal_types.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>

class InfoBar;
class QWidget;
class SystemTrayManager;

class StorageFaultNotice : public QObject {
    Q_OBJECT
public:
    // How long the balloon asks to stay: longer than the program's other balloons.
    static constexpr int kBalloonMs = 10000;

    StorageFaultNotice(SystemTrayManager* tray, std::function<QWidget*()> home_window, QObject* parent = nullptr);

    void show_open_faults();
    // The bar now shown for a fault (none when closed or over).
    InfoBar* bar(const QString& key) const;

private:
    void show_fault_(const StorageFault& fault);
    void clear_fault_(const QString& key);

    SystemTrayManager* tray_;
    std::function<QWidget*()> home_window_;
    std::map<QString, QPointer<InfoBar>> bars_;
};
