#pragma once

// The faults of the program's stores and folders that are open now (a full
// disk, a read-only folder, a damaged file), one per key. Each is announced on
// the signal bus once, when it begins; a fault reported again while open says
// nothing new. The user interface shows the open ones when it starts, so a
// fault met during the start is not lost. Good news of a store (a Success or
// Info notice) is kept the same way, under a key of its own. GUI thread only.

#include "src/core/signals/signal_types.h"

#include <vector>

// The key of the draw database's fault while it cannot be written.
inline constexpr char kDatabaseFaultKey[] = "database";
// The keys of the notices of draws only the cloud sync can bring: this and the game's code.
inline constexpr char kDrawGapNoticePrefix[] = "draw_gap:";
// The key of the notice of a machine clock that stands off the draw source's.
inline constexpr char kClockFaultKey[] = "clock";
// The key of the draw database's damage: open for the rest of the run once met.
inline constexpr char kDatabaseDamagedKey[] = "database_damaged";

// True when the fault is new (and was announced); an open fault of the same
// key keeps its first text.
bool report_storage_fault(const StorageFault& fault);
// Ends the fault of `key` (announced when one was open).
void clear_storage_fault(const QString& key);
// The open faults, in the order they began.
std::vector<StorageFault> open_storage_faults();
