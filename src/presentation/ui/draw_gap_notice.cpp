#include "src/presentation/ui/draw_gap_notice.h"

#include "src/core/signals/storage_faults.h"

#include <QStringList>

#include <algorithm>

namespace {

// The advice every text ends with: what follows the first "，" inside the
// end they share ("开奖接口无法补齐。请在仪表盘点击…获取。"); empty when they share none.
QString shared_advice(const QStringList& texts) {
    qsizetype common = texts.front().size();
    for (const QString& text : texts) {
        qsizetype n = 0;
        const QString& first = texts.front();
        while (n < common && n < text.size() && first[first.size() - 1 - n] == text[text.size() - 1 - n]) ++n;
        common = n;
    }
    const QString end = texts.front().right(common);
    const qsizetype comma = end.indexOf(u'，');
    return comma < 0 ? QString() : end.mid(comma + 1);
}

// A game's own part, without the details in brackets at its end: "币安分分彩 缺少约 301 期开奖".
QString game_line(const QString& text, const QString& advice) {
    QString line = text.left(text.size() - advice.size() - 1);
    if (line.endsWith(u'）')) {
        const qsizetype open = line.lastIndexOf(u'（');
        if (open > 0) line.truncate(open);
    }
    return line.trimmed();
}

}  // namespace

bool is_draw_gap_key(const QString& key) { return key.startsWith(QLatin1String(kDrawGapNoticePrefix)); }

std::optional<StorageFault> draw_gaps_notice(const std::vector<StorageFault>& faults) {
    std::vector<const StorageFault*> holes;
    for (const StorageFault& fault : faults)
        if (is_draw_gap_key(fault.key)) holes.push_back(&fault);
    if (holes.empty()) return std::nullopt;
    StorageFault notice = *holes.front();
    notice.key = QString::fromLatin1(kDrawGapsNoticeKey);
    if (holes.size() == 1) return notice;
    QStringList texts;
    for (const StorageFault* hole : holes) texts << hole->message;
    const QString advice = shared_advice(texts);
    if (advice.isEmpty()) {
        // Texts with no advice in common: each whole, a paragraph each.
        notice.message = texts.join(u'\n');
        return notice;
    }
    QStringList lines;
    for (const QString& text : std::as_const(texts)) lines << game_line(text, advice);
    lines << advice;
    notice.message = lines.join(u'\n');
    return notice;
}

std::optional<StorageFault> draw_gaps_notice() { return draw_gaps_notice(open_storage_faults()); }
