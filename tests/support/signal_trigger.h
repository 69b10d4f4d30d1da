#pragma once

// A QObject with a plain signal for tests that await a Qt signal through QCoro
// (QTimer::timeout and QObject's own signals carry a private tag that the
// undefined-behaviour sanitizer rejects inside QCoro's connection).

#include <QObject>
#include <QTimer>

namespace test {

class SignalTrigger : public QObject {
    Q_OBJECT
public:
    // Emits `fired` from the event loop.
    void fire_later() {
        QTimer::singleShot(0, this, [this] { Q_EMIT fired(); });
    }
    void fire() { Q_EMIT fired(); }

Q_SIGNALS:
    void fired();
};

}  // namespace test
