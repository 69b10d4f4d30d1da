#include "src/application/notification/alert_message.h"

#include <algorithm>

namespace {

QString digits_of(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c >= u'0' && c <= u'9') out.append(c);
    return out;
}

// Periods are digits: a longer one is later, equal lengths compare as text.
bool period_after(const QString& a, const QString& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a > b;
}

}  // namespace

std::vector<LotteryData>* RecentAlertDraws::draws_of_(const QString& game_code) {
    auto it = std::find_if(draws_.begin(), draws_.end(), [&](const auto& e) { return e.first == game_code; });
    if (it == draws_.end()) it = draws_.insert(draws_.end(), {game_code, {}});
    return &it->second;
}

void RecentAlertDraws::remember_one_(std::vector<LotteryData>& draws, const LotteryData& draw) {
    LotteryData kept = draw;
    kept.period = draw.period.trimmed();
    kept.open_time = draw.open_time.trimmed();
    if (kept.period.isEmpty()) return;
    const auto same =
        std::find_if(draws.begin(), draws.end(), [&](const LotteryData& d) { return d.period == kept.period; });
    if (same != draws.end())
        *same = std::move(kept);
    else
        draws.push_back(std::move(kept));
}

void RecentAlertDraws::remember(const QString& game_code, const QList<LotteryData>& rows) {
    if (rows.isEmpty()) return;
    std::vector<LotteryData>& draws = *draws_of_(game_code.trimmed());
    for (const LotteryData& row : rows) remember_one_(draws, row);
    std::stable_sort(draws.begin(), draws.end(),
                     [](const LotteryData& a, const LotteryData& b) { return period_after(a.period, b.period); });
    if (draws.size() > kPerGame) draws.resize(kPerGame);
}

void RecentAlertDraws::remember(const LotteryData& draw) { remember(draw.game_code, QList<LotteryData>{draw}); }

std::optional<LotteryData> RecentAlertDraws::find(const OmissionAlertPayload& payload) const {
    const QString game = payload.game_code.trimmed();
    const auto it = std::find_if(draws_.begin(), draws_.end(), [&](const auto& e) { return e.first == game; });
    if (it == draws_.end()) return std::nullopt;
    const QString period = payload.period.trimmed();
    if (!period.isEmpty()) {
        for (const LotteryData& draw : it->second)
            if (draw.period == period) return draw;
        return std::nullopt;
    }
    const QString numbers = digits_of(payload.last_draw_number);
    if (numbers.isEmpty()) return std::nullopt;
    for (const LotteryData& draw : it->second)
        if (digits_of(draw.numbers) == numbers) return draw;
    return std::nullopt;
}

QString format_alert_message(const QString& message_template, const OmissionAlertPayload& payload,
                             const QString& game_text, const std::optional<LotteryData>& draw) {
    QString text = message_template;
    const QString max_omission = QString::number(payload.max_omission);
    const QString period = !payload.period.trimmed().isEmpty() ? payload.period.trimmed()
                           : draw                              ? draw->period
                                                               : QString();
    const std::pair<const char16_t*, QString> replacements[] = {
        {u"{彩种}", game_text},
        {u"{开奖号码}", payload.last_draw_number},
        {u"{位置}", payload.position},
        {u"{形态}", payload.pattern_type + u'=' + payload.pattern_value},
        {u"{当前遗漏}", QString::number(payload.omission)},
        {u"{历史最大遗漏}", max_omission},
        {u"{最大遗漏}", max_omission},
        {u"{阈值}", QString::number(payload.threshold)},
        {u"{期号}", period},
        {u"{开奖号}", payload.last_draw_number},
        {u"{开奖时间}", draw ? draw->open_time : QString()},
    };
    for (const auto& [placeholder, value] : replacements) text.replace(QString::fromUtf16(placeholder), value);
    return text;
}
