#pragma once

// The text of one omission alert, made from the user's message template. The
// notification service (history, popup, tray balloon) and the monitoring
// page's alert bar both word an alert here, so one alert reads the same
// everywhere and names the same draw: the one its payload carries.

#include "src/core/signals/signal_types.h"

#include <QString>
#include <QStringList>

// The template with its placeholders filled: "{彩种}" (`game_text`: the
// caller's choice of the code or the game's name), "{开奖号码}", "{位置}",
// "{形态}", "{当前遗漏}", "{历史最大遗漏}", "{最大遗漏}", "{阈值}", and the
// settings drawer's "{期号}", "{开奖号}" and "{开奖时间}" from the payload's
// own draw (empty when unknown, never left in braces). Any other text, other
// words in braces included, stays as written.
QString format_alert_message(const QString& message_template, const OmissionAlertPayload& payload,
                             const QString& game_text);

// One draw raises dozens of alerts at once; the page's bar and the tray
// balloon gather them per draw, worded here.
// The draw an alert belongs to: its period, else the digits of its numbers
// (empty when unknown).
QString alert_draw_key(const OmissionAlertPayload& payload);
// One alert in a few words: "万位大小=大 遗漏7期".
QString alert_brief(const OmissionAlertPayload& payload);
// The gathered alerts of one draw: their count and the first three
// ("本期 N 条遗漏提醒：…；…", "……" when more follow).
QString gathered_alerts_text(const QStringList& briefs);
