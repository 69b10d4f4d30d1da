#pragma once

// The text of one omission alert, made from the user's message template. The
// notification service (history, popup, tray balloon) and the monitoring
// page's alert bar both word an alert here, so one alert reads the same
// everywhere and names the same draw.

#include "src/core/records/lottery_models.h"
#include "src/core/signals/signal_types.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

// The newest announced draws of each game, for the draw time an alert
// payload does not carry. GUI thread only.
class RecentAlertDraws {
public:
    static constexpr std::size_t kPerGame = 20;

    // Keeps the draws (any order) beside those seen before; a period seen
    // again takes the newer record.
    void remember(const QString& game_code, const QList<LotteryData>& rows);
    void remember(const LotteryData& draw);

    // The alert's own draw: the one of the payload's period; by the drawn
    // numbers only when the payload names no period (the newest such draw).
    std::optional<LotteryData> find(const OmissionAlertPayload& payload) const;

private:
    void remember_one_(std::vector<LotteryData>& draws, const LotteryData& draw);
    std::vector<LotteryData>* draws_of_(const QString& game_code);

    // Per game, newest period first.
    std::vector<std::pair<QString, std::vector<LotteryData>>> draws_;
};

// The template with its placeholders filled: "{彩种}" (`game_text`: the
// caller's choice of the code or the game's name), "{开奖号码}", "{位置}",
// "{形态}", "{当前遗漏}", "{历史最大遗漏}", "{最大遗漏}", "{阈值}", and the
// settings drawer's "{期号}", "{开奖号}" and "{开奖时间}" from the payload's
// period and its draw (empty when unknown, never left in braces). Any other
// text, other words in braces included, stays as written.
QString format_alert_message(const QString& message_template, const OmissionAlertPayload& payload,
                             const QString& game_text, const std::optional<LotteryData>& draw);
