/*
 * Wraps a live page or dialog in a small view that a test builds for one expression and then
 * drops. Building a view starts no work and copies no page state: the page's shared fields are
 * held by reference, the widgets by pointer, and each method call is forwarded to the page. The
 * two `in` overloads pick the view by the argument's type, so a test writes the same call for
 * both. A view owns nothing and must not outlive what it was built from.
 */
#pragma once

// What the dashboard's tests and benchmarks reach inside the page and its
// cloud sync dialog: the form, the cloud button, the state the two
// synchronisations share, and the handlers they call directly. Built for one
// use: `in(page)._refreshing`.

#include "src/presentation/ui/views/dashboard_view/cloud_sync_progress_dialog.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_view.h"

struct DashboardViewTestAccess {
    explicit DashboardViewTestAccess(DashboardView& p)
        : page(p),
          ui(p.ui.get()),
          cloud_sync_button(p.cloud_sync_button),
          _refreshing(p._refreshing),
          _current_game_code(p._current_game_code) {}

    async_core::TaskHandle _sync_all_games() { return page._sync_all_games(); }
    async_core::TaskHandle _cloud_sync_all_games() { return page._cloud_sync_all_games(); }
    async_core::TaskHandle _refresh_current_info() { return page._refresh_current_info(); }
    async_core::TaskHandle _refresh_omission_stats() { return page._refresh_omission_stats(); }
    async_core::TaskHandle _refresh_all_data() { return page._refresh_all_data(); }
    QString _get_current_game_code() { return page._get_current_game_code(); }
    QString _get_omission_game_code() { return page._get_omission_game_code(); }
    std::optional<QHash<QString, QString>> code_map(const QComboBox* box) const { return page.code_map_(box); }
    void _show_message(const QString& message, bool success = true) { page._show_message(message, success); }
    void _update_current_info_display(const LatestLotteryInfo& info) { page._update_current_info_display(info); }
    void _update_omission_table(const std::vector<OmissionStatsRow>& rows) { page._update_omission_table(rows); }

    DashboardView& page;
    Ui_DashboardForm* ui;
    // A reference to the page's own QPointer, so a check here sees it turn null once the button is
    // destroyed; a plain pointer would go on looking valid.
    QPointer<PushButton>& cloud_sync_button;
    // Held by reference: a read after a handler has run gives the new value and a write reaches
    // the page. A copied bool would stay as it was at the `in` call.
    bool& _refreshing;
    std::optional<QString>& _current_game_code;
};

inline DashboardViewTestAccess in(DashboardView* page) { return DashboardViewTestAccess(*page); }

struct CloudSyncProgressDialogTestAccess {
    explicit CloudSyncProgressDialogTestAccess(const CloudSyncProgressDialog& d)
        : game_label(d.game_label),
          batch_progress_label(d.batch_progress_label),
          batch_progress_bar(d.batch_progress_bar),
          segment_progress_label(d.segment_progress_label),
          segment_progress_bar(d.segment_progress_bar),
          status_label(d.status_label),
          stats_label(d.stats_label) {}

    BodyLabel* game_label;
    BodyLabel* batch_progress_label;
    ProgressBar* batch_progress_bar;
    BodyLabel* segment_progress_label;
    ProgressBar* segment_progress_bar;
    BodyLabel* status_label;
    BodyLabel* stats_label;
};

inline CloudSyncProgressDialogTestAccess in(const CloudSyncProgressDialog* dialog) {
    return CloudSyncProgressDialogTestAccess(*dialog);
}
