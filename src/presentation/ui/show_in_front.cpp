#include "src/presentation/ui/show_in_front.h"

#include <QWidget>

void show_in_front(QWidget* window) {
    if (!window) return;
    // Showing, raising and activating leave a minimised window iconic (Qt
    // holds the activation until the window is mapped again): only taking its
    // minimised state off asks the window manager to restore it.
    if (const Qt::WindowStates states = window->windowState(); states & Qt::WindowMinimized)
        window->setWindowState(states & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}
