#pragma once

// The draw database's damage on the full window. Once a read has met it, it
// lasts the run (the program leaves the file alone); meanwhile the page in
// view carries a bar that names the damaged file and what helps, taken along
// to each page the user turns to, until the user closes it. A page that reads
// nothing asks store_damage() before it calls that "no data".

#include "src/core/signals/signal_types.h"
#include "src/presentation/ui/fluent/info_bar.h"

#include <QObject>
#include <QPointer>

#include <optional>

class FluentWindow;

// The draw database's damage, once a read has met it.
std::optional<StorageFault> store_damage();

class StoreDamageNotice : public QObject {
    Q_OBJECT
public:
    explicit StoreDamageNotice(FluentWindow* window);

    // The bar on the page in view; null when none is shown.
    InfoBar* bar() const { return bar_; }

private:
    void show_on_page_in_view_();

    FluentWindow* window_;
    QPointer<InfoBar> bar_;
    bool closed_ = false;  // closed by the user: not brought back
};
