/*
 * Collects alerts into groups keyed by game code and draw key, then hands each group to the send
 * callback from a zero-delay timer that the first alert of a burst starts.
 */
#include "src/application/notification/alert_balloons.h"

#include "src/application/notification/alert_message.h"
#include "src/core/game_name_mapper.h"

#include <QObject>
#include <QTimer>

#include <algorithm>

AlertBalloons::AlertBalloons(Send send) : send_(std::move(send)), context_(std::make_unique<QObject>()) {}

AlertBalloons::~AlertBalloons() = default;

void AlertBalloons::add(const OmissionAlertPayload& payload, const QString& message) {
    const QString draw = alert_draw_key(payload);
    auto group = std::find_if(groups_.begin(), groups_.end(),
                              [&](const Group& g) { return g.game_code == payload.game_code && g.draw == draw; });
    if (group == groups_.end()) {
        groups_.push_back(Group{payload.game_code, draw, message, {}});
        group = std::prev(groups_.end());
    }
    group->briefs << alert_brief(payload);
    if (flush_posted_) return;
    flush_posted_ = true;
    // With `context_` as receiver, a flush still waiting when this object is destroyed is dropped
    // and cannot run on a dead `this`.
    QTimer::singleShot(0, context_.get(), [this] { flush(); });
}

void AlertBalloons::flush() {
    flush_posted_ = false;
    // Emptied before sending, so an alert added from inside `send_` opens a new group and posts
    // its own flush.
    const std::vector<Group> groups = std::exchange(groups_, {});
    for (const Group& g : groups) {
        const QString title = QStringLiteral("遗漏提醒 - ") + game_name_mapper().get_name(g.game_code);
        send_(title, g.briefs.size() > 1 ? gathered_alerts_text(g.briefs) : g.first_message);
    }
}
