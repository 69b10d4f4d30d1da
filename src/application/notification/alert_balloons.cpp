#include "src/application/notification/alert_balloons.h"

#include "src/core/game_name_mapper.h"

#include <QObject>
#include <QTimer>

#include <algorithm>

namespace {

// Alerts named in a gathered balloon; the rest are counted.
constexpr int kListed = 3;

QString digits_of(const QString& text) {
    QString out;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9') out.append(c);
    return out;
}

}  // namespace

AlertBalloons::AlertBalloons(Send send) : send_(std::move(send)), context_(std::make_unique<QObject>()) {}

AlertBalloons::~AlertBalloons() = default;

void AlertBalloons::add(const OmissionAlertPayload& payload, const QString& message) {
    const QString draw = !payload.period.isEmpty() ? payload.period : digits_of(payload.last_draw_number);
    const QString brief = payload.position + payload.pattern_type + u'=' + payload.pattern_value +
                          QStringLiteral(" 遗漏") + QString::number(payload.omission) + QStringLiteral("期");
    auto group = std::find_if(groups_.begin(), groups_.end(),
                              [&](const Group& g) { return g.game_code == payload.game_code && g.draw == draw; });
    if (group == groups_.end()) {
        groups_.push_back(Group{payload.game_code, draw, message, {}});
        group = std::prev(groups_.end());
    }
    group->briefs << brief;
    if (flush_posted_) return;
    flush_posted_ = true;
    QTimer::singleShot(0, context_.get(), [this] { flush(); });
}

void AlertBalloons::flush() {
    flush_posted_ = false;
    const std::vector<Group> groups = std::exchange(groups_, {});
    for (const Group& g : groups) {
        const QString title = QStringLiteral("遗漏提醒 - ") + game_name_mapper().get_name(g.game_code);
        QString text = g.first_message;
        if (g.briefs.size() > 1) {
            text = QStringLiteral("本期 ") + QString::number(g.briefs.size()) + QStringLiteral(" 条遗漏提醒：") +
                   g.briefs.mid(0, kListed).join(QStringLiteral("；"));
            if (g.briefs.size() > kListed) text += QStringLiteral("……");
        }
        send_(title, text);
    }
}
