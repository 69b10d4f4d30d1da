// The store's notices that say why the page lacks draws, in a row above the
// cards, covering none of their controls: the holes only the cloud sync can
// fill, one notice for every game (draw_gap_notice.h), beside the page's own
// 云端同步 button, and a machine clock behind the draw source, whose draws
// wait. Each shows while it lasts, also when it began before the page was
// built; one the user closed stays closed while it lasts, the holes' notice
// until another game's hole is met.

#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/presentation/ui/draw_gap_notice.h"
#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/storage_notice_kind.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_view.h"
#include "ui_dashboard_form.h"

#include <QToolButton>

namespace {
bool is_clock_key(const QString& key) { return key == QLatin1String(kClockFaultKey); }
}  // namespace

void DashboardView::follow_store_notices_() {
    const QString holes_key = QString::fromLatin1(kDrawGapsNoticeKey);
    connect(&signalBus(), &SignalBus::storage_fault, this, [this, holes_key](const StorageFault& notice) {
        if (is_draw_gap_key(notice.key)) {
            // Another game's hole: the notice, now naming it too, is shown again.
            store_notices_closed_.erase(holes_key);
            if (const std::optional<StorageFault> holes = draw_gaps_notice()) show_store_notice_(*holes);
        } else if (is_clock_key(notice.key)) {
            show_store_notice_(notice);
        }
    });
    connect(&signalBus(), &SignalBus::storage_fault_cleared, this, [this, holes_key](const QString& key) {
        if (is_draw_gap_key(key)) {
            // A filled hole: the notice names the games still lacking draws, or goes with the last.
            if (const std::optional<StorageFault> holes = draw_gaps_notice()) {
                if (!store_notices_closed_.contains(holes_key)) show_store_notice_(*holes);
            } else {
                end_store_notice_(holes_key);
            }
        } else if (is_clock_key(key)) {
            end_store_notice_(key);
        }
    });
    // Those that began before the page was built.
    for (const StorageFault& notice : open_storage_faults())
        if (is_clock_key(notice.key)) show_store_notice_(notice);
    if (const std::optional<StorageFault> holes = draw_gaps_notice()) show_store_notice_(*holes);
}

void DashboardView::show_store_notice_(const StorageFault& notice) {
    if (store_notices_closed_.contains(notice.key)) return;
    if (InfoBar* shown = store_bars_[notice.key]; shown && !shown->isHidden()) {
        shown->setTitle(notice.title);
        shown->setContent(notice.message);
        return;
    }
    // Title above the text, the row's whole width for it.
    InfoBar* bar = InfoBar::create(info_bar_kind(notice.kind), notice.title, notice.message, Qt::Vertical, true,
                                   InfoBarPosition::NONE, -1, ui->noticeRow);
    bar->setObjectName(QStringLiteral("storeNotice_") + notice.key);
    ui->noticeLayout->addWidget(bar);
    store_bars_[notice.key] = bar;
    if (QToolButton* close = bar->closeButton())
        connect(close, &QToolButton::clicked, this, [this, key = notice.key] {
            store_notices_closed_.insert(key);
            fit_notice_row_();
        });
    fit_notice_row_();
}

void DashboardView::end_store_notice_(const QString& key) {
    store_notices_closed_.erase(key);
    const auto it = store_bars_.find(key);
    if (it == store_bars_.end()) return;
    if (it->second) it->second->dismiss();
    store_bars_.erase(it);
    fit_notice_row_();
}

void DashboardView::fit_notice_row_() {
    // An empty row would still take the grid's spacing above the cards.
    const bool any = std::any_of(store_bars_.begin(), store_bars_.end(),
                                 [](const auto& entry) { return entry.second && !entry.second->isHidden(); });
    ui->noticeRow->setVisible(any);
}
