#pragma once

// The tray balloons of the omission alerts: one per draw and game. The alerts
// of a monitor pass arrive in one burst, so those that came in by the next
// turn of the event loop go out together, titled with the game's name: one
// alert as its message, several as the monitoring page's bar gathers them
// ("本期 N 条遗漏提醒：…").

#include "src/core/signals/signal_types.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QObject;

class AlertBalloons {
public:
    using Send = std::function<void(const QString& title, const QString& message)>;

    explicit AlertBalloons(Send send);
    ~AlertBalloons();
    AlertBalloons(const AlertBalloons&) = delete;
    AlertBalloons& operator=(const AlertBalloons&) = delete;

    // One more alert for the draw's balloon; `message` is its formatted text.
    void add(const OmissionAlertPayload& payload, const QString& message);

private:
    // Sends the gathered balloons now, in the order their first alerts came.
    void flush();

    struct Group {
        QString game_code;
        QString draw;  // period, else the draw's digits; empty when unknown
        QString first_message;
        QStringList briefs;
    };

    Send send_;
    std::vector<Group> groups_;
    std::unique_ptr<QObject> context_;  // receiver of the posted flush
    bool flush_posted_ = false;
};
