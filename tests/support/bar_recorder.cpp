/*
 * Filters events on the application object, so an InfoBar's Show event is noted before the bar
 * itself handles it, whichever window it belongs to.
 */
#include "tests/support/bar_recorder.h"

#include "src/presentation/ui/fluent/info_bar.h"

#include <QCoreApplication>
#include <QEvent>

namespace test {

// The application must exist before the recorder and outlive it.
BarRecorder::BarRecorder() { QCoreApplication::instance()->installEventFilter(this); }

BarRecorder::~BarRecorder() { QCoreApplication::instance()->removeEventFilter(this); }

bool BarRecorder::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show)
        if (const auto* bar = qobject_cast<InfoBar*>(watched)) shown_ << bar->title() + "|" + bar->content();
    return QObject::eventFilter(watched, event);
}

}  // namespace test
