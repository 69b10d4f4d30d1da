#include "src/application/notification/alert_message.h"

#include <utility>

QString format_alert_message(const QString& message_template, const OmissionAlertPayload& payload,
                             const QString& game_text) {
    QString text = message_template;
    const QString max_omission = QString::number(payload.max_omission);
    const std::pair<const char16_t*, QString> replacements[] = {
        {u"{彩种}", game_text},
        {u"{开奖号码}", payload.last_draw_number},
        {u"{位置}", payload.position},
        {u"{形态}", payload.pattern_type + u'=' + payload.pattern_value},
        {u"{当前遗漏}", QString::number(payload.omission)},
        {u"{历史最大遗漏}", max_omission},
        {u"{最大遗漏}", max_omission},
        {u"{阈值}", QString::number(payload.threshold)},
        {u"{期号}", payload.period.trimmed()},
        {u"{开奖号}", payload.last_draw_number},
        {u"{开奖时间}", payload.open_time.trimmed()},
    };
    for (const auto& [placeholder, value] : replacements) text.replace(QString::fromUtf16(placeholder), value);
    return text;
}
