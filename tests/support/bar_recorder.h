#pragma once

// Records every message bar shown while it lives, as "title|content" in the
// order they appear: a bar closes itself after a few seconds, so on a slow
// machine it may be gone by the time a test looks at the page.

#include <QObject>
#include <QStringList>

namespace test {

class BarRecorder : public QObject {
public:
    BarRecorder();
    ~BarRecorder() override;
    const QStringList& shown() const { return shown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QStringList shown_;
};

}  // namespace test
