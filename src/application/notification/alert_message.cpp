/*
 * Turns an alert payload into text without keeping state: the filled-in template, the key that
 * tells draws apart, the short form, and the summary built from several short forms.
 */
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
    // The braces are part of each match, so "{开奖号}" never hits the start of "{开奖号码}" and either
    // may come first.
    for (const auto& [placeholder, value] : replacements) text.replace(QString::fromUtf16(placeholder), value);
    return text;
}

QString alert_draw_key(const OmissionAlertPayload& payload) {
    if (!payload.period.isEmpty()) return payload.period;
    QString digits;
    // Separators are dropped: without a period, "1,2,3" and "1 2 3" both give the key "123".
    for (QChar c : payload.last_draw_number)
        if (c.isDigit()) digits.append(c);
    return digits;
}

QString alert_brief(const OmissionAlertPayload& payload) {
    return payload.position + payload.pattern_type + u'=' + payload.pattern_value + QStringLiteral(" 遗漏") +
           QString::number(payload.omission) + QStringLiteral("期");
}

QString gathered_alerts_text(const QStringList& briefs) {
    constexpr int kListed = 3;
    // The count covers the whole list, though at most three are joined: five briefs read as 5,
    // show three and end in "……"; exactly three get no ending.
    QString text = QStringLiteral("本期 ") + QString::number(briefs.size()) + QStringLiteral(" 条遗漏提醒：") +
                   briefs.mid(0, kListed).join(QStringLiteral("；"));
    if (briefs.size() > kListed) text += QStringLiteral("……");
    return text;
}
