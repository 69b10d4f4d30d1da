#pragma once

// The holes in the draws that only the cloud sync can fill, told as one
// notice. The draw hub reports one storage notice per game (its key is
// kDrawGapNoticePrefix and the game's code); every surface that shows them
// (the tray's balloon, the home window, the dashboard) shows this one notice
// instead, which names every game with a hole, in the order the holes were met.

#include "src/core/signals/signal_types.h"

#include <QString>

#include <optional>
#include <vector>

// The key the surfaces show the one notice under.
inline constexpr char kDrawGapsNoticeKey[] = "draw_gaps";

// Whether `key` is one game's notice of a hole.
bool is_draw_gap_key(const QString& key);

// The one notice of the open holes among `faults`; none while no game has one.
// One game: its notice as the hub worded it. Several: a line per game, then
// the advice they share.
std::optional<StorageFault> draw_gaps_notice(const std::vector<StorageFault>& faults);
// The same over the open storage notices.
std::optional<StorageFault> draw_gaps_notice();
