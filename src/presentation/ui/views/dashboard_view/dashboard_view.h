#pragma once

// 仪表盘: the first page of the full window. For the game chosen in each card
// it shows the sync status, the newest stored draw as five number balls and
// the omission statistics of 万位; it synchronises every stored game from the
// draw-data API ("全部同步") or downloads the missing history of every game
// from the cloud export service ("云端同步", followed in a progress dialog).
// It loads itself once, 100 ms after it is built (its figures then come
// without success bars), and reports every action of the user's in a message
// bar below the cards' top rows; a figure it could not read says so, and on a
// damaged store so does every "nothing found". Its sync-status and current-draw
// cards follow the draws announced for the games they show; the omission
// table is counted afresh over its game's newest draws at every refresh, at
// every announced draw of its game and after every cloud sync of it.
//
// The operations are split by concern over several files:
//   dashboard_view.cpp            construction, wiring, first load, combo boxes, message bar
//   dashboard_current_draw.cpp    the number balls and the current-draw card
//   dashboard_omission_table.cpp  the omission table and its computation
//   dashboard_sync.cpp            the sync-status card, "全部同步" and the full refresh
//   dashboard_cloud_sync.cpp      the cloud sync button and the sync it starts
//   dashboard_live.cpp            the cards and the table following stored draws
//   dashboard_notices.cpp         the store's notices above the cards

#include "src/application/dashboard/dashboard_service.h"
#include "src/core/signals/signal_types.h"
#include "src/presentation/ui/views/page_tasks.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class DIContainer;
class InfoBar;
class PushButton;
class QComboBox;
class QLabel;
class Ui_DashboardForm;

class DashboardView : public QWidget {
    Q_OBJECT
public:
    explicit DashboardView(DIContainer& container);
    ~DashboardView() override;

    // Tasks of this page that have not finished (tests wait for them).
    int running_tasks() const { return tasks_.running(); }
    // The first load (started 100 ms after construction) has ended, however it ended.
    bool initial_load_done() const { return initial_load_done_; }

private:
    friend struct DashboardViewTestAccess;

    // ---- construction and selection (dashboard_view.cpp) ----
    void _connect_signals();
    void _populate_game_combos(const QStringList& game_codes);
    // The form's sample texts give way to "no data yet" texts at the first load.
    enum class Games { Some, None, Unreadable };
    void clear_sample_texts_(Games games);
    // What a read that brought nothing reports: `what` failed, and, where the
    // store is known to be damaged, that this is why ("no data" would be false).
    static QString unreadable_(const QString& what);
    // `none` for a read that found nothing, unless the store is known to be
    // damaged: then the read of `what` may well have failed, and it says so.
    static QString nothing_found_(const QString& none, const QString& what);
    // The game of the current-draw card, the omission table and the sync-status
    // card: the combo box's choice through its map; "" when none can be found.
    QString _get_current_game_code();
    QString _get_omission_game_code();
    QString get_sync_game_code_();
    QString game_code_of_(const QComboBox* box, const QString& name) const;
    // A combo box's display name -> game code map; none before the first fill.
    std::optional<QHash<QString, QString>> code_map_(const QComboBox* box) const;
    // A success bar "成功" (2 s) or a warning bar "提示" (3 s) below the cards' top rows.
    void _show_message(const QString& message, bool success = true);
    // The same, handing the bar back (null when none could be shown).
    InfoBar* message_bar_(const QString& message, bool success);

    // ---- coroutine slots: each starts its task and hands it back at once ----
    async_core::TaskHandle _initial_load();
    async_core::TaskHandle _sync_all_games();
    async_core::TaskHandle _cloud_sync_all_games();
    async_core::TaskHandle _refresh_current_info();
    async_core::TaskHandle _refresh_omission_stats();
    async_core::TaskHandle _refresh_all_data();
    async_core::TaskHandle _on_sync_game_changed(const QString& game_name);
    async_core::TaskHandle _on_current_game_changed(const QString& game_name);
    async_core::TaskHandle _on_omission_game_changed(const QString& game_name);
    // Their coroutines.
    async_core::Task<> initial_load_async_();
    async_core::Task<> sync_all_games_async_();
    async_core::Task<> cloud_sync_all_games_async_();
    // `report_success`: false for the refreshes the first load starts by
    // itself, whose success bars would only cover the figures they bring.
    async_core::Task<> refresh_current_info_async_(bool report_success = true);
    async_core::Task<> refresh_omission_stats_async_(bool report_success = true);
    async_core::Task<> refresh_all_data_async_();
    async_core::Task<> on_sync_game_changed_async_(QString game_name);
    async_core::Task<> on_current_game_changed_async_(QString game_name, bool report_success);
    async_core::Task<> on_omission_game_changed_async_(QString game_name, bool report_success);

    // ---- the current-draw card (dashboard_current_draw.cpp) ----
    void _init_number_balls();
    void _update_current_info_display(const LatestLotteryInfo& lottery_info);
    // Balls, colours and their sheet.
    static const QStringList kBallColors;
    static QString ball_style_sheet_(const QString& color);

    // ---- the omission table (dashboard_omission_table.cpp) ----
    void _update_omission_table(const std::vector<OmissionStatsRow>& omission_data);
    // Caps the table's height at what its rows need.
    void fit_omission_table_();
    // Computes and stores 万位 over the game's newest 100 draws; never throws.
    async_core::Task<> _calculate_patterns(QString game_code);
    // The table's rows counted afresh: computed and stored, then read back.
    async_core::Task<std::vector<OmissionStatsRow>> current_omission_rows_(QString game_code);
    // The game of the table's combo box as its map gives it, without the getter's log lines.
    QString shown_omission_game_() const;

    // ---- the sync-status card and the synchronisations (dashboard_sync.cpp, dashboard_cloud_sync.cpp) ----
    void _update_sync_status_display(const DashboardData& dashboard_data);
    void _add_cloud_sync_button();

    // ---- following the draws (dashboard_live.cpp) ----
    void subscribe_draw_updates_();
    // A save or clearing of `game_code` re-reads the cards that show it and
    // counts the table afresh when it shows the game.
    void on_lottery_data_updated_(const QString& game_code);
    // The draws a cloud sync of `game_code` stored are not announced: its end counts the table afresh.
    void on_cloud_sync_finished_(const QString& game_code);
    void start_following_();

    // ---- the store's notices above the cards (dashboard_notices.cpp) ----
    // The holes only the cloud sync can fill and a machine clock behind the
    // draw source: why the page lacks draws, said while it lasts.
    void follow_store_notices_();
    // Shows the notice, or its new text where it is shown; none the user closed.
    void show_store_notice_(const StorageFault& notice);
    void end_store_notice_(const QString& key);
    // The row is there while it holds a notice.
    void fit_notice_row_();
    async_core::Task<> follow_draw_updates_async_();
    async_core::Task<> follow_cards_(QSet<QString> games);
    async_core::Task<> follow_omission_table_(QString game_code);

    DIContainer& container;
    std::shared_ptr<DashboardService> dashboard_service;
    // True while "全部同步" or "云端同步" runs; either click does nothing then.
    bool _refreshing = false;
    // The five number balls, left to right (empty when building them failed).
    QList<QLabel*> _ball_labels;
    std::optional<QString> _current_game_code;
    std::unique_ptr<Ui_DashboardForm> ui;
    // Null when it could not be added.
    QPointer<PushButton> cloud_sync_button;

    QHash<const QComboBox*, QHash<QString, QString>> code_maps_;
    bool initial_load_done_ = false;
    // True while the first load fills the combo boxes: the choices it makes are not the user's.
    bool filling_combos_ = false;
    // Games announced since the follow last read them (for the cards, for the
    // table), and whether it runs.
    QSet<QString> updated_games_;
    QSet<QString> omission_updated_games_;
    bool following_draws_ = false;
    // The bars of the store's notices, by key; those the user closed stay closed while they last.
    std::map<QString, QPointer<InfoBar>> store_bars_;
    std::set<QString> store_notices_closed_;
    PageTasks tasks_;
};
