/*
 * Ends a shared session's network work and supplies the two checks for following a redirect.
 */
#include "src/infrastructure/api/http_session.h"

#include <QNetworkReply>
#include <QUrl>

void HttpSession::close() {
    // Set first: abort() emits finished at once, so code woken by it already finds the session
    // closed.
    closed = true;
    abort_requests();
    nam->clearConnectionCache();
}

void HttpSession::abort_requests() {
    const auto replies = nam->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        if (reply->isRunning()) reply->abort();
}

bool is_followed_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool same_origin(const QUrl& a, const QUrl& b) {
    // An omitted port reads as -1, so under https an explicit 443 and no port count as different
    // origins.
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}
