#pragma once

// The monitoring page's notification log: the flyout at the window's right
// edge and the pinned log window, each with a drawer of its own; loading pages
// of history into them, refreshing them after alerts, and the upkeep (pruning,
// clearing, keeping the newest entries), which the history's writer thread
// carries out while the page awaits it.
//
// Owned by the page; its coroutines run as the page's tasks, so they end with
// the page. The windows it opens belong to the page's window and may outlive
// the presenter: their signals stop reaching it when it goes.

#include "src/presentation/ui/views/page_tasks.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class GameNameMapper;
class NotificationLogDrawer;
class NotificationService;
class PageTasks;
class QDialog;
class QTimer;
class QWidget;
struct NotificationHistoryItem;
namespace async_core {
class AsyncMutex;
}

class NoticeLogPresenter : public QObject {
    Q_OBJECT
public:
    // A message bar on the page: success, or an error.
    using ShowMessage = std::function<void(const QString& message, bool success)>;

    NoticeLogPresenter(QWidget* page, std::shared_ptr<NotificationService> notification_service,
                       GameNameMapper& game_name_mapper, PageTasks& tasks, ShowMessage show_message);
    ~NoticeLogPresenter() override;

    // Opens the log (the flyout, or raises the pinned window) with its newest page.
    async_core::TaskHandle show();
    // Brings the open logs up to date shortly (alerts come in bursts).
    void schedule_refresh();
    // The flyout stands below `area` (the page's button row, its own button
    // among them) where the window has room for it there.
    void keep_below(QWidget* area) { keep_below_ = area; }

private:
    friend struct NoticeWidgetTestAccess;

    async_core::Task<> _show_notification_log_async();
    QWidget* _get_notification_log_anchor(NotificationLogDrawer* drawer);
    // The flyout's height below the page's buttons (the window's height where there is no such room).
    int room_below_buttons_(QWidget* host, const NotificationLogDrawer& drawer) const;
    NotificationLogDrawer* _create_notification_log_drawer(QWidget* parent = nullptr);
    void _on_notification_log_pin_requested();
    void _open_notification_log_window();
    void _on_notification_log_window_destroyed();
    void _on_notification_log_drawer_destroyed();
    // Upkeep (pruning, keep-30) is awaited, then one page is read: reset replaces, else appends.
    async_core::Task<> _load_notification_log_page(QPointer<NotificationLogDrawer> drawer, bool reset);
    async_core::TaskHandle _start_notification_log_page_load(NotificationLogDrawer* drawer, bool reset);
    void _refresh_notification_log_views(bool force_reset = false);
    void _refresh_notification_log_view(NotificationLogDrawer* drawer, bool force_reset);
    static std::array<QString, 4> _notification_log_item_key(const NotificationHistoryItem& item);
    async_core::Task<> _prune_notification_history();
    // The drawer that asked; its own filter decides the game.
    void _on_notification_log_filter_changed(NotificationLogDrawer* drawer, const QString& game_code);
    void _on_notification_log_load_more_requested(NotificationLogDrawer* drawer);
    void _on_notification_log_copied(const QString& text);
    async_core::Task<> _on_notification_log_clear_requested_async();
    async_core::Task<> _on_notification_log_auto_keep_30_changed_async(bool enabled);

    async_core::TaskHandle start(std::function<async_core::Task<>()> body, const QString& name);

    QWidget* page_;
    QPointer<QWidget> keep_below_;
    std::shared_ptr<NotificationService> notification_service;
    GameNameMapper& game_name_mapper;
    PageTasks& tasks_;
    ShowMessage _show_message;

    QPointer<NotificationLogDrawer> _notification_log_drawer;
    QPointer<QDialog> _notification_log_window;
    QPointer<NotificationLogDrawer> _notification_log_window_drawer;
    QPointer<QWidget> _notification_log_anchor;
    bool _notification_log_auto_keep_30 = false;
    int _notification_log_page_size = 50;
    QTimer* _notification_log_refresh_timer = nullptr;
    // The log button's opening is under way (a second click does nothing meanwhile).
    bool _opening_notification_log = false;
    // One page load of the log at a time, in the order asked.
    std::shared_ptr<async_core::AsyncMutex> _notification_log_lock;
};
