/*
 * Keeps the list of open faults and turns its changes into log lines and bus signals. A report
 * whose key is already listed stops early; a new one is stored, logged at the level of its kind
 * and then announced. The list changes before the signal goes out, so a receiver that asks for the
 * open faults sees the new state.
 */
#include "src/core/signals/storage_faults.h"

#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"

#include <algorithm>

namespace {
const Logger kLog = get_logger("src.core.signals.storage_faults");

std::vector<StorageFault>& open_faults() {
    static std::vector<StorageFault> faults;
    return faults;
}
}  // namespace

bool report_storage_fault(const StorageFault& fault) {
    std::vector<StorageFault>& faults = open_faults();
    if (std::any_of(faults.begin(), faults.end(), [&](const StorageFault& f) { return f.key == fault.key; }))
        return false;
    faults.push_back(fault);
    const QString line = fault.title + " - " + fault.message;
    switch (fault.kind) {
        case StorageFault::Kind::Error:
            kLog.error("存储故障: " + line);
            break;
        case StorageFault::Kind::Warning:
            kLog.warning("存储故障: " + line);
            break;
        case StorageFault::Kind::Success:
        case StorageFault::Kind::Info:
            kLog.info("存储提示: " + line);
            break;
    }
    Q_EMIT signalBus().storage_fault(fault);
    return true;
}

void clear_storage_fault(const QString& key) {
    std::vector<StorageFault>& faults = open_faults();
    const auto it = std::find_if(faults.begin(), faults.end(), [&](const StorageFault& f) { return f.key == key; });
    if (it == faults.end()) return;
    // Logged before the erase, which invalidates `it` and the title it leads to.
    kLog.info("存储故障已消除: " + it->title);
    faults.erase(it);
    Q_EMIT signalBus().storage_fault_cleared(key);
}

// Returns a copy, so later reports and clears do not disturb a caller walking through it.
std::vector<StorageFault> open_storage_faults() { return open_faults(); }
