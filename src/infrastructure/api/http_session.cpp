#include "src/infrastructure/api/http_session.h"

#include <QNetworkReply>

void HttpSession::close() {
    closed = true;
    abort_requests();
    nam->clearConnectionCache();
}

void HttpSession::abort_requests() {
    const auto replies = nam->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        if (reply->isRunning()) reply->abort();
}
