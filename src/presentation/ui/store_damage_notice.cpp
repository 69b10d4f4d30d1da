/*
 * Finds the database damage among the open storage faults and keeps one error bar for it on the
 * window's current page. A fault signal with the damage key, a page change and the constructor
 * itself all lead to show_on_page_in_view_(), which reads the fault list afresh. The constructor's
 * own call covers damage met before the signals were connected.
 */
#include "src/presentation/ui/store_damage_notice.h"

#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/presentation/ui/fluent/fluent_window.h"
#include "src/presentation/ui/fluent/info_bar.h"

#include <QStackedWidget>
#include <QToolButton>

std::optional<StorageFault> store_damage() {
    for (const StorageFault& fault : open_storage_faults())
        if (fault.key == QLatin1String(kDatabaseDamagedKey)) return fault;
    return std::nullopt;
}

StoreDamageNotice::StoreDamageNotice(FluentWindow* window) : QObject(window), window_(window) {
    connect(&signalBus(), &SignalBus::storage_fault, this, [this](const StorageFault& fault) {
        if (fault.key == QLatin1String(kDatabaseDamagedKey)) show_on_page_in_view_();
    });
    connect(window_->stackedWidget(), &QStackedWidget::currentChanged, this, [this] { show_on_page_in_view_(); });
    show_on_page_in_view_();
}

void StoreDamageNotice::show_on_page_in_view_() {
    if (closed_) return;
    const std::optional<StorageFault> damage = store_damage();
    QWidget* page = window_->currentPage();
    if (!damage || !page) return;
    // A repeated signal on the same page keeps the bar it has.
    if (bar_ && bar_->parentWidget() == page) return;
    if (bar_) bar_->dismiss();
    // Title above the text: the text has the bar's whole width (it names a path).
    bar_ = InfoBar::create(InfoBar::Kind::Error, damage->title, damage->message, Qt::Vertical, true,
                           InfoBarPosition::TOP, -1, page);
    // Tied to the button's click, so that replacing the bar on a page change does not count as the
    // user closing it.
    if (QToolButton* close = bar_->closeButton())
        connect(close, &QToolButton::clicked, this, [this] { closed_ = true; });
}
