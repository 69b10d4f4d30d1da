/*
 * Compares period strings through is_period_newer to tell what a batch of draws covers, and words
 * the notices about gaps. Nothing here keeps state or touches the store; the hub feeds the results
 * into the DrawSaveOptions of its next save.
 */
#include "src/application/draws/gap_ranges.h"

#include "src/core/signals/storage_faults.h"
#include "src/core/utils/period_order.h"

#include <algorithm>

namespace gap_ranges {

// The list is newest first, so back() is its oldest draw. With 100 stored, an answer from 105 down
// to 101 does not reach it, one down to 100 does. An empty store or answer counts as reached, so
// no gap is opened for it.
bool reaches(const QList<LotteryData>& draws, const QString& stored) {
    return stored.isEmpty() || draws.isEmpty() || !is_period_newer(draws.back().period, stored);
}

QList<LotteryData> between(const QList<LotteryData>& draws, const QString& after, const QString& before) {
    QList<LotteryData> out;
    for (const LotteryData& draw : draws)
        if ((after.isEmpty() || is_period_newer(draw.period, after)) &&
            (before.isEmpty() || is_period_newer(before, draw.period)))
            out.append(draw);
    return out;
}

QString missing_text(const DrawGap& gap) {
    return QStringLiteral("期号 ") + gap.after_period + QStringLiteral(" 之后至 ") + gap.before_period +
           QStringLiteral(" 之前");
}

// The draws at both ends of a gap must lie in the answer: 100 to 105 is spanned by 110 down to
// 100, not by 110 down to 101.
std::vector<DrawGap> spanned(const std::vector<DrawGap>& gaps, const QString& oldest, const QString& newest) {
    std::vector<DrawGap> out;
    if (oldest.isEmpty() || newest.isEmpty()) return out;
    for (const DrawGap& g : gaps)
        if (!is_period_newer(oldest, g.after_period) && !is_period_newer(g.before_period, newest)) out.push_back(g);
    return out;
}

// Gaps are matched by their lower end alone.
void add_closing(DrawSaveOptions& options, const std::vector<DrawGap>& gaps) {
    for (const DrawGap& g : gaps) {
        if (options.open_gap && options.open_gap->after_period == g.after_period) continue;
        const bool known = std::any_of(options.close_gaps.begin(), options.close_gaps.end(),
                                       [&g](const DrawGap& c) { return c.after_period == g.after_period; });
        if (!known) options.close_gaps.push_back(g);
    }
}

QString cloud_fault_key(const QString& game_code) { return QLatin1String(kDrawGapNoticePrefix) + game_code; }

StorageFault cloud_gap_notice(const QString& game_code, const QString& game_name, const QString& amount,
                              const QString& where) {
    StorageFault notice{cloud_fault_key(game_code), QStringLiteral("开奖数据有缺口"), QString(),
                        StorageFault::Kind::Warning};
    notice.line = game_name + QStringLiteral(" 缺少") + amount + QStringLiteral("开奖");
    notice.advice = QStringLiteral("开奖接口无法补齐。请在仪表盘点击“云端同步”获取。");
    notice.message = notice.line + u'（' + where + QStringLiteral("），") + notice.advice;
    return notice;
}

}  // namespace gap_ranges
