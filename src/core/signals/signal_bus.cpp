/*
 * Creates the process-wide bus on the first call and logs each construction.
 */
#include "src/core/signals/signal_bus.h"

#include "src/core/logger_manager.h"

namespace {
const Logger kLog = get_logger("src.core.signals.signal_bus");
}

SignalBus::SignalBus(QObject* parent) : QObject(parent) { kLog.info("统一信号总线初始化"); }

SignalBus& signalBus() {
    // No static destructor ends it, so the reference stays valid during exit.
    static SignalBus* bus = new SignalBus();
    return *bus;
}
