#pragma once

// Stretches of a game's periods as the gap filler and the draw data hub
// reason about them: what an answer reaches, what lies between two draws,
// which gaps it spans, and how a gap is named on screen. Pure functions.

#include "src/core/records/lottery_models.h"
#include "src/core/records/road_records.h"
#include "src/core/signals/signal_types.h"

#include <QList>
#include <QString>

#include <vector>

// Stretches of periods, newest first as the API answers.
namespace gap_ranges {
// Whether the oldest draw of the answer reaches `stored`.
bool reaches(const QList<LotteryData>& draws, const QString& stored);
// The draws of `draws` strictly between two periods (an empty bound is none).
QList<LotteryData> between(const QList<LotteryData>& draws, const QString& after, const QString& before);
// "期号 A 之后至 B 之前", as the log and the notices name a gap.
QString missing_text(const DrawGap& gap);
// The gaps whose both ends lie within an answer of the API (every draw from
// its oldest to its newest): its draws hold all of theirs.
std::vector<DrawGap> spanned(const std::vector<DrawGap>& gaps, const QString& oldest, const QString& newest);
// Adds the gaps to those the save closes (not the one it opens, none twice).
void add_closing(DrawSaveOptions& options, const std::vector<DrawGap>& gaps);
QString cloud_fault_key(const QString& game_code);
// The notice of a hole only the cloud sync can fill: "<game> 缺少<amount>开奖（<where>），<advice>".
StorageFault cloud_gap_notice(const QString& game_code, const QString& game_name, const QString& amount,
                              const QString& where);
}  // namespace gap_ranges
