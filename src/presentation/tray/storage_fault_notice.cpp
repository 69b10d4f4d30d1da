#include "src/presentation/tray/storage_fault_notice.h"

#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/presentation/tray/system_tray_manager.h"
#include "src/presentation/ui/fluent/info_bar.h"

namespace {
const Logger kLog = get_logger("src.presentation.tray.storage_fault_notice");
}

StorageFaultNotice::StorageFaultNotice(SystemTrayManager* tray, std::function<QWidget*()> home_window, QObject* parent)
    : QObject(parent), tray_(tray), home_window_(std::move(home_window)) {
    connect(&signalBus(), &SignalBus::storage_fault, this, &StorageFaultNotice::show_fault_);
    connect(&signalBus(), &SignalBus::storage_fault_cleared, this, &StorageFaultNotice::clear_fault_);
}

void StorageFaultNotice::show_open_faults() {
    for (const StorageFault& fault : open_storage_faults()) show_fault_(fault);
}

InfoBar* StorageFaultNotice::bar(const QString& key) const {
    const auto it = bars_.find(key);
    return it == bars_.end() ? nullptr : it->second.data();
}

void StorageFaultNotice::show_fault_(const StorageFault& fault) {
    try {
        if (tray_ && tray_->is_available())
            tray_->show_message(fault.title, fault.message, QSystemTrayIcon::Warning, kBalloonMs);
        if (QWidget* home = home_window_ ? home_window_() : nullptr) {
            if (InfoBar* old = bar(fault.key)) old->dismiss();
            // Title above the text: the text has the bar's whole width (it names a path).
            bars_[fault.key] = InfoBar::create(InfoBar::Kind::Error, fault.title, fault.message, Qt::Vertical, true,
                                               InfoBarPosition::TOP, -1, home);
        }
    } catch (const std::exception& e) {
        kLog.error(std::string("显示存储故障提示失败: ") + e.what(), true);
    }
}

void StorageFaultNotice::clear_fault_(const QString& key) {
    if (InfoBar* old = bar(key)) old->dismiss();
    bars_.erase(key);
}
