#pragma once

// The network access manager an HTTP client's requests share until the client
// closes it.

#include <QNetworkAccessManager>

#include <memory>

class QUrl;

struct HttpSession {
    // Replies still being torn down may touch the manager: it goes with the event loop.
    struct Deleter {
        void operator()(QNetworkAccessManager* nam) const { nam->deleteLater(); }
    };
    std::unique_ptr<QNetworkAccessManager, Deleter> nam{new QNetworkAccessManager};
    bool closed = false;

    // Marks the session closed and aborts the requests in flight, so their
    // waits end now rather than holding shut-down up.
    void close();
    // Aborts the requests in flight; the session stays open.
    void abort_requests();
};

// Our clients follow redirects themselves: on a reply Qt follows, it keeps
// the redirect's headers joined to the final answer's ("text/plain,
// application/json"), and the answer would be judged by both.
bool is_followed_redirect(int status);
// Scheme, host and port alike: a redirect may not hand a request (and its key) to another server.
bool same_origin(const QUrl& a, const QUrl& b);
