#pragma once

// Tells the user of the run's storage faults (a store that cannot be written,
// a damaged store, a log folder that cannot be written ...): a warning balloon
// in the tray when a fault begins, and a bar of the fault's kind among the home
// window's notices (below its game selector) that stays until it is closed or
// the fault is over. Good news of a
// store (a success or info notice) is a bar alone that closes by itself.
// Faults that began before it was made (during the start) are shown by
// show_open_faults(). Where the window has no room for every bar, the newest
// is shown and the fault whose bar made room comes back when another goes.
// The holes in the draws of every game are one notice (draw_gap_notice.h),
// told again, balloon and bar, whenever another game's hole is met.

#include "src/core/signals/signal_types.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <set>

class InfoBar;
class SimpleHomeView;
class SystemTrayManager;

class StorageFaultNotice : public QObject {
    Q_OBJECT
public:
    // How long the balloon asks to stay: longer than the program's other balloons.
    static constexpr int kBalloonMs = 10000;
    // How long a bar of good news stays.
    static constexpr int kGoodNewsMs = 8000;

    StorageFaultNotice(SystemTrayManager* tray, std::function<SimpleHomeView*()> home_window,
                       QObject* parent = nullptr);

    void show_open_faults();
    // The bar now shown for a fault (none when closed or over); the holes of
    // every game under kDrawGapsNoticeKey.
    InfoBar* bar(const QString& key) const;

private:
    void show_fault_(const StorageFault& fault);
    // A balloon and a bar for the notice as the user is told of it.
    void tell_(const StorageFault& fault);
    void show_bar_(const StorageFault& fault);
    // The open faults whose bars made room for newer ones (the user closed
    // none of them), shown again.
    void show_waiting_();
    void clear_fault_(const QString& key);
    void clear_bar_(const QString& key);

    SystemTrayManager* tray_;
    std::function<SimpleHomeView*()> home_window_;
    std::map<QString, QPointer<InfoBar>> bars_;
    std::set<QString> closed_;  // open faults whose bars the user closed
};
