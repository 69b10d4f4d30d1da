/*
 * Suspends the caller on one event that the reply's finish, its destruction or the timer can set,
 * then reads the outcome from the reply itself.
 */
#include "src/infrastructure/api/reply_wait.h"

#include "src/infrastructure/async_core/sync.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <memory>

async_core::Task<bool> wait_for_reply(QNetworkReply* reply, std::chrono::milliseconds limit) {
    QPointer<QNetworkReply> watched(reply);
    if (reply->isFinished()) co_return true;
    auto wake = std::make_shared<async_core::AsyncEvent>();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &timer, [wake] { wake->set(); });
    QObject::connect(reply, &QObject::destroyed, &timer, [wake] { wake->set(); });
    QObject::connect(&timer, &QTimer::timeout, &timer, [wake] { wake->set(); });
    if (limit.count() >= 0) timer.start(limit);
    co_await wake->wait();
    // A reply destroyed during the wait leaves the QPointer null, which gives false just as a
    // time-out does.
    co_return watched && watched->isFinished();
}
