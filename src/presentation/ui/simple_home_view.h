#pragma once

// 简单主页: the compact frameless home window. It shows the newest stored draw
// of one selected game, follows the draws announced on the signal bus for that
// game, asks for a tray balloon after each announcement, and opens the full
// window at a chosen page. The store's notices take their place below the
// game selector. Closing only hides it.

#include "src/core/records/lottery_models.h"
#include "src/core/utils/ordered_map.h"
#include "src/infrastructure/async_core/coro.h"
#include "src/presentation/ui/views/page_tasks.h"

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DIContainer;
class InfoBar;
class LotteryDataHub;
class MainWindow;
class ToolButton;
class Ui_Form;

class SimpleHomeView : public QWidget {
    Q_OBJECT
public:
    explicit SimpleHomeView(DIContainer& container);
    ~SimpleHomeView() override;

    // Where the full window comes from. The program hands in the tray's own
    // window, so there is one full window; without a provider the view builds
    // its own on first use.
    void set_main_window_provider(std::function<MainWindow*()> provider);

    DIContainer& container;
    std::shared_ptr<LotteryDataHub> lottery_hub;
    MainWindow* main_window = nullptr;
    OrderedMap<QString, QString> games;  // game code -> display name, in configuration order
    std::optional<QString> current_game;
    int corner_radius = 15;
    std::optional<QPoint> drag_position;
    std::unique_ptr<Ui_Form> ui;
    bool _is_windows_layered_safe_mode = false;
    ToolButton* refresh_btn = nullptr;
    ToolButton* minimize_btn = nullptr;
    ToolButton* close_btn = nullptr;

    // The built-in games, used when the configuration cannot be read.
    static OrderedMap<QString, QString> builtin_games();

    // ---- loading and showing the latest draw ----
    async_core::Task<> _load_latest_data(bool sync_first = false, bool show_loading = true);
    void _update_display(const LotteryData& data);
    void _show_loading_state();
    void _show_error_state();

    // ---- the store's notices ----
    // Shows `bar`, made for a layout (InfoBarPosition::NONE) in notice_area,
    // after the notices shown, or fits the window again to its new text. The
    // window grows to hold its notices, within the screen's available height;
    // where that is short the subtitle makes room, then the notices showing
    // the most lines show fewer (whole in their tooltips), then the oldest go.
    void show_notice(InfoBar* bar);
    QWidget* notice_area = nullptr;  // below the game selector, hidden while empty

    // ---- opening the full window ----
    void _open_main_window(const std::optional<QString>& navigate_to = std::nullopt);
    bool _navigate_main_window(const QString& navigate_to);

    // ---- slots ----
    void _on_game_index_changed(int index);
    void _on_refresh_clicked();
    void _on_view_history_clicked();
    void _on_listening_task_clicked();
    void _on_add_task_clicked();
    void _on_setting_clicked();
    void _on_lottery_data_updated_signal(const QString& game_code, const QList<LotteryData>& data_list);
    void _on_sync_completed_signal(const QString& game_code, int count);
    void _on_sync_failed_signal(const QString& game_code, const QString& error);
    void _send_draw_notification(const QString& game_code);
    // Whether the draw shown is one not told yet (a draw is told once, when its time has come).
    bool shown_draw_is_news_(const QString& game_code);

    // Tasks this view has started and that have not finished (tests wait for them).
    int running_tasks() const { return tasks_.running(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _load_initial_lottery_data();
    // The first load: the draws the start-up synchronisation stores for the
    // game are shown as soon as they are, ahead of this window's own sync.
    async_core::Task<> initial_load_();
    OrderedMap<QString, QString> _load_games_from_config();
    void _init_window_properties();
    void _setup_rounded_corners();
    void _apply_rounded_mask();
    void _setup_refresh_button();
    void _setup_window_controls();
    void _position_window_controls();
    void _connect_signals();
    void setup_notice_area_();
    // Sizes the window for the notices shown, when they or its width changed.
    void fit_notices_();
    // The window's height for its width, as its layouts now stand.
    int needed_height_();
    void _connect_signal_bus();
    void _init_game_selector();

    async_core::Task<> _game_changed(int index);
    async_core::Task<> _refresh();
    // `cleared`: announced with no draw, after the game's stored draws were deleted.
    async_core::Task<> _lottery_data_updated(QString game_code, bool cleared);

    std::function<MainWindow*()> main_window_provider_;
    QString announced_draw_;  // the last draw told (game, period and numbers)
    int height_limit_ = 0;    // the window's own height limit, without notices
    QString notices_fitted_;  // what the notices said, and at which width, when last fitted
    bool notice_fit_posted_ = false;
    PageTasks tasks_;
};
