#pragma once

// The pages of the full window, in navigation order: the one place where a
// page joins the window. A page whose factory is still empty has no item.

#include "src/presentation/ui/fluent/fluent_icon.h"
#include "src/presentation/ui/fluent/fluent_window.h"

#include <QString>

#include <functional>
#include <vector>

class DIContainer;
class QWidget;

struct MainWindowPage {
    QString route_key;  // the page's class name: its object name and navigation key
    QString text;
    FluentIcon icon;
    NavigationItemPosition position = NavigationItemPosition::TOP;
    // Builds the page with the container as its only argument; empty while the page does not exist yet.
    std::function<QWidget*(DIContainer&)> factory;
};

std::vector<MainWindowPage> main_window_pages();
