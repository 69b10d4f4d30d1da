/*
 * Folds the storage faults whose keys mark a draw gap into one fault and ignores the rest. The
 * overload without arguments runs the same folding over the currently open faults.
 */
#include "src/presentation/ui/draw_gap_notice.h"

#include "src/core/signals/storage_faults.h"

#include <QStringList>

#include <algorithm>

bool is_draw_gap_key(const QString& key) { return key.startsWith(QLatin1String(kDrawGapNoticePrefix)); }

std::optional<StorageFault> draw_gaps_notice(const std::vector<StorageFault>& faults) {
    std::vector<const StorageFault*> holes;
    for (const StorageFault& fault : faults)
        if (is_draw_gap_key(fault.key)) holes.push_back(&fault);
    if (holes.empty()) return std::nullopt;
    // A copy, so `faults` stays unchanged; fields not overwritten below come from the first hole.
    StorageFault notice = *holes.front();
    notice.key = QString::fromLatin1(kDrawGapsNoticeKey);
    if (holes.size() == 1) return notice;
    // A line a game, then the advice they share; notices worded otherwise stand whole.
    const bool shared = std::all_of(holes.begin(), holes.end(), [&notice](const StorageFault* hole) {
        // One empty line or differing advice switches every game to its full message, with no
        // closing advice line.
        return !hole->line.isEmpty() && !notice.advice.isEmpty() && hole->advice == notice.advice;
    });
    QStringList lines;
    for (const StorageFault* hole : holes) lines << (shared ? hole->line : hole->message);
    if (shared) lines << notice.advice;
    notice.message = lines.join(u'\n');
    return notice;
}

std::optional<StorageFault> draw_gaps_notice() { return draw_gaps_notice(open_storage_faults()); }
