/*
 * Shows the stored notification history in log drawers, either in a flyout at the window's right
 * edge or pinned in a dialog of its own. Opening, paging, clearing and trimming run as tasks
 * through the page's task runner, and page loads take one shared mutex so that they go one after
 * another. Drawer signals come back here and usually end in a page load, while scheduled refreshes
 * only add new entries at the top where they can. Drawers may go away during any wait, so the
 * tasks hold them through QPointer and check again before use.
 */
#include "src/presentation/ui/views/notice_view/notice_log_presenter.h"

#include "src/application/notification/notification_service.h"
#include "src/core/game_name_mapper.h"
#include "src/infrastructure/async_core/sync.h"
#include "src/presentation/ui/components/notification_log_drawer.h"
#include "src/presentation/ui/show_in_front.h"
#include "src/presentation/ui/views/notice_view/notice_view_log.h"
#include "src/presentation/ui/views/page_tasks.h"

#include <QDialog>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

using notice_view::kLog;

namespace {
QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }
}  // namespace

NoticeLogPresenter::NoticeLogPresenter(QWidget* page, std::shared_ptr<NotificationService> notification_service,
                                       GameNameMapper& game_name_mapper, PageTasks& tasks, ShowMessage show_message)
    : QObject(nullptr),
      page_(page),
      notification_service(std::move(notification_service)),
      game_name_mapper(game_name_mapper),
      tasks_(tasks),
      _show_message(std::move(show_message)),
      _notification_log_lock(std::make_shared<async_core::AsyncMutex>()) {
    // Parented to the presenter, so it can't fire after the presenter is gone. Single-shot makes
    // one burst of schedule_refresh() calls end in one refresh.
    _notification_log_refresh_timer = new QTimer(this);
    _notification_log_refresh_timer->setSingleShot(true);
    connect(_notification_log_refresh_timer, &QTimer::timeout, this, [this] { _refresh_notification_log_views(); });
    // The service drops its expired history; the writer does the deleting.
    start([this] { return _prune_notification_history(); }, QStringLiteral("notice_prune_history"));
}

// The log windows belong to the page's window and may outlive the presenter:
// going, the QObject drops every connection they have to it.
NoticeLogPresenter::~NoticeLogPresenter() = default;

async_core::TaskHandle NoticeLogPresenter::start(std::function<async_core::Task<>()> body, const QString& name) {
    return tasks_.start(std::move(body), name, /*soon=*/true);
}

async_core::TaskHandle NoticeLogPresenter::show() {
    return start([this] { return _show_notification_log_async(); }, QStringLiteral("notice_show_log"));
}

// ------------------------------------------------------------------ opening

async_core::Task<> NoticeLogPresenter::_show_notification_log_async() {
    // The first page is awaited before the flyout exists, so a second request in that time would
    // find no drawer and build another. The flag makes it return at once instead.
    if (_opening_notification_log) co_return;
    _opening_notification_log = true;
    const PageTasks::Alive alive = tasks_.alive();
    // Runs on every way out, early returns and exceptions included. The coroutine may be unwound
    // after the presenter has gone, so the member is written only while the alive token holds.
    ScopeExit opened([this, alive] {
        if (alive) _opening_notification_log = false;
    });
    try {
        // A pinned window takes precedence over the flyout: it is brought to the front and
        // reloaded from its first page.
        if (_notification_log_window) {
            show_in_front(_notification_log_window);
            co_await _load_notification_log_page(_notification_log_window_drawer, true);
            co_return;
        }
        if (_notification_log_drawer && _notification_log_drawer->isVisible()) {
            co_await _load_notification_log_page(_notification_log_drawer, true);
            co_return;
        }
        // Owned here until the flyout takes it; its first page is loaded before it is sized.
        std::unique_ptr<NotificationLogDrawer> owned(_create_notification_log_drawer(nullptr));
        const QPointer<NotificationLogDrawer> drawer(owned.get());
        co_await _load_notification_log_page(drawer, true);
        if (!drawer) co_return;

        QWidget* host = page_->window();
        try {
            const int host_height = host->height();
            if (host_height > 0) {
                // The size hint is taken after the first page is in, so it reflects the loaded
                // rows. With a hint of 900 and room for 640 the drawer is fixed at 640; with a
                // hint of 400 it stays at 400.
                const int desired = std::min(drawer->sizeHint().height(), room_below_buttons_(host, *drawer));
                if (desired > 0) drawer->setFixedHeight(desired);
            }
        } catch (const std::exception& e) {
            kLog.debug("设置通知日志抽屉高度上限失败: " + std::string(e.what()));
        }
        connect(drawer, &QObject::destroyed, this, [this] { _on_notification_log_drawer_destroyed(); });
        // Needs the drawer's final height, so it comes after the height is fixed and before the
        // flyout is made.
        QWidget* anchor = _get_notification_log_anchor(drawer);
        // Ownership leaves the unique_ptr here. On an exception or early return before this line
        // the drawer is deleted with it.
        Flyout::make(owned.release(), anchor, host, FlyoutAnimationType::SLIDE_LEFT);
        _notification_log_drawer = drawer;
        kLog.info("显示通知日志");
    } catch (const std::exception& e) {
        kLog.error("显示通知日志失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("显示通知日志失败: ") + error_text(e), false);
    }
}

// Gives the greatest height the flyout may take. Without visible buttons in this same window, that
// is the whole window height. In a window 800 high with the buttons ending at 120, it is 680 less
// the flyout gap, unless the drawer's minimum height doesn't fit in that; then the full 800 is
// returned and the buttons may be covered.
int NoticeLogPresenter::room_below_buttons_(QWidget* host, const NotificationLogDrawer& drawer) const {
    // The flyout stands on the window's bottom edge: up to the buttons that
    // open it and no further, where what is left still holds a usable log.
    const int host_height = host->height();
    if (!keep_below_ || !keep_below_->isVisible() || keep_below_->window() != host) return host_height;
    const int buttons_bottom = keep_below_->mapTo(host, QPoint(0, keep_below_->height())).y();
    const int room = std::min(host_height, host_height - buttons_bottom - Flyout::kGap);
    return room >= drawer.minimumSizeHint().height() ? room : host_height;
}

// Places an invisible 1x1 widget where the middle of the flyout's height should be, at the
// window's right edge. For a 1000x800 window and a drawer 600 high, the centre is 800 - 300 = 500,
// so the anchor goes to (999, 500). It is reused until the page sits in another window, and it
// lets mouse events through to what lies beneath.
QWidget* NoticeLogPresenter::_get_notification_log_anchor(NotificationLogDrawer* drawer) {
    QWidget* host = page_->window();
    if (!_notification_log_anchor || _notification_log_anchor->parentWidget() != host) {
        auto* anchor = new QWidget(host);
        anchor->setFixedSize(1, 1);
        anchor->setAttribute(Qt::WA_TransparentForMouseEvents);
        anchor->show();
        _notification_log_anchor = anchor;
    }
    QWidget* anchor = _notification_log_anchor;
    const int x = std::max(0, host->width() - anchor->width());
    int drawer_height = drawer ? drawer->height() : 0;
    if (drawer && drawer_height <= 0) drawer_height = drawer->sizeHint().height();
    const int host_height = std::max(0, host->height());
    const int effective = drawer_height > 0 ? std::min(drawer_height, host_height) : host_height;
    const int centre_y = host_height - std::max(0, effective / 2);
    const int y = std::max(0, centre_y - anchor->height() / 2);
    anchor->move(x, y);
    return anchor;
}

// Both kinds of drawer are built and wired here: the flyout's without a parent, the pinned one
// inside its dialog. The presenter is the context of each connection, so a drawer that outlives it
// no longer calls into it.
NotificationLogDrawer* NoticeLogPresenter::_create_notification_log_drawer(QWidget* parent) {
    auto* drawer = new NotificationLogDrawer(parent);
    drawer->set_game_options(game_name_mapper.get_all_names());
    const QPointer<NotificationLogDrawer> d(drawer);
    connect(drawer, &NotificationLogDrawer::copied, this, [this](const QString& t) { _on_notification_log_copied(t); });
    connect(drawer, &NotificationLogDrawer::clearRequested, this, [this] {
        start([this] { return _on_notification_log_clear_requested_async(); }, QStringLiteral("notice_log_clear"));
    });
    connect(drawer, &NotificationLogDrawer::autoKeep30Changed, this, [this](bool enabled) {
        start([this, enabled] { return _on_notification_log_auto_keep_30_changed_async(enabled); },
              QStringLiteral("notice_log_keep_30"));
    });
    connect(drawer, &NotificationLogDrawer::filterGameChanged, this,
            [this, d](const QString& code) { _on_notification_log_filter_changed(d, code); });
    connect(drawer, &NotificationLogDrawer::loadMoreRequested, this,
            [this, d] { _on_notification_log_load_more_requested(d); });
    connect(drawer, &NotificationLogDrawer::pinRequested, this, [this] { _on_notification_log_pin_requested(); });
    // The choice is kept in the presenter, so a newly made drawer starts with the current setting.
    drawer->set_auto_keep_30_enabled(_notification_log_auto_keep_30);
    return drawer;
}

// The flyout's drawer isn't moved into the window. The window builds its own and loads it from the
// first page, then the flyout is closed.
void NoticeLogPresenter::_on_notification_log_pin_requested() {
    _open_notification_log_window();
    if (_notification_log_drawer) _notification_log_drawer->_close_flyout();
}

void NoticeLogPresenter::_open_notification_log_window() {
    if (_notification_log_window) {
        show_in_front(_notification_log_window);
        _start_notification_log_page_load(_notification_log_window_drawer, true);
        return;
    }
    QWidget* host = page_->window();
    auto* dialog = new QDialog(host);
    dialog->setWindowTitle(QStringLiteral("通知日志"));
    // Closing the dialog destroys it together with its child drawer, and the destroyed connection
    // below then clears both pointers. The next opening builds a new window.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Takes 82% of the host's height, kept between 520 and 820: a host of 900 gives 738, one of
    // 600 gives 520 and one of 1200 gives 820.
    const int height = std::min(std::max(520, static_cast<int>(0.82 * host->height())), 820);
    dialog->resize(720, height);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    NotificationLogDrawer* drawer = _create_notification_log_drawer(dialog);
    drawer->set_pinned_mode(true);
    layout->addWidget(drawer);
    connect(dialog, &QObject::destroyed, this, [this] { _on_notification_log_window_destroyed(); });
    _notification_log_window = dialog;
    _notification_log_window_drawer = drawer;
    _start_notification_log_page_load(drawer, true);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void NoticeLogPresenter::_on_notification_log_window_destroyed() {
    _notification_log_window = nullptr;
    _notification_log_window_drawer = nullptr;
}

void NoticeLogPresenter::_on_notification_log_drawer_destroyed() { _notification_log_drawer = nullptr; }

// ------------------------------------------------------------------ paging

async_core::TaskHandle NoticeLogPresenter::_start_notification_log_page_load(NotificationLogDrawer* drawer,
                                                                             bool reset) {
    // The task may run after the drawer has been destroyed; a raw pointer in the lambda would then
    // dangle, while the QPointer reads as null.
    const QPointer<NotificationLogDrawer> d(drawer);
    return start([this, d, reset] { return _load_notification_log_page(d, reset); }, QStringLiteral("notice_log_page"));
}

// Loads one page into the drawer: the first when reset is true, otherwise the one after the rows
// it already holds. Expired entries, and those beyond 30 when that option is on, are removed
// before reading, so the page and its total are read after the removal.
async_core::Task<> NoticeLogPresenter::_load_notification_log_page(QPointer<NotificationLogDrawer> drawer, bool reset) {
    if (!drawer) co_return;
    // A local share keeps the mutex alive while this coroutine waits for it, even if the presenter
    // is destroyed meanwhile.
    const std::shared_ptr<async_core::AsyncMutex> lock = _notification_log_lock;
    const PageTasks::Alive alive = tasks_.alive();
    async_core::AsyncMutex::Guard guard = co_await lock->lock();
    // The wait for the lock isn't wrapped in tasks_.alive, so the page is checked by hand before
    // any member is touched.
    if (!alive) throw async_core::TaskCancelled{};
    try {
        co_await _prune_notification_history();
        if (_notification_log_auto_keep_30)
            co_await tasks_.alive(notification_service->keep_latest_notification_history(30));
        if (!drawer) co_return;
        const QString game_code = drawer->filter_game_code();
        // Taken under the lock, so a load that waited counts the rows the one before it added. If
        // that one grew the drawer from 50 to 100 rows, this one starts at 100 and repeats none.
        const int offset = reset ? 0 : drawer->item_count();
        // Read off the GUI thread; the drawer shows its loading state meanwhile.
        drawer->set_loading_more(true);
        NotificationService::HistoryPage page = co_await tasks_.alive(
            notification_service->read_notification_history_page(_notification_log_page_size, offset, game_code));
        if (!drawer) co_return;
        drawer->set_loading_more(false);
        qint64 total_count = page.total;
        const std::vector<NotificationHistoryItem>& entries = page.items;
        const qint64 read = offset + static_cast<qint64>(entries.size());
        // A total of zero or less is replaced by the number of rows read so far, which also makes
        // has_more false. Otherwise, an offset of 50 with 50 entries out of 120 gives read = 100,
        // and more remain.
        if (total_count <= 0) total_count = read;
        const bool has_more = read < total_count;
        drawer->set_game_options(game_name_mapper.get_all_names());
        if (reset)
            drawer->set_items(entries, has_more, total_count);
        else
            drawer->append_items(entries, has_more, total_count);
    } catch (const std::exception& e) {
        // Ends the loading state, which would otherwise stay on after a failed read. The rows
        // already shown are kept.
        if (drawer) drawer->set_loading_more(false);
        kLog.error("加载通知日志分页失败: " + std::string(e.what()), true);
    }
}

// Identifies an entry when newly read rows are compared with shown ones. Two entries equal in all
// four fields count as the same one.
std::array<QString, 4> NoticeLogPresenter::_notification_log_item_key(const NotificationHistoryItem& item) {
    return {item.timestamp, item.game_code, item.message, item.last_draw_number};
}

void NoticeLogPresenter::_refresh_notification_log_views(bool force_reset) {
    if (_notification_log_drawer && _notification_log_drawer->isVisible())
        _refresh_notification_log_view(_notification_log_drawer, force_reset);
    if (!_notification_log_window) {
        _notification_log_window_drawer = nullptr;
        return;
    }
    if (!_notification_log_window_drawer) return;
    if (_notification_log_window->isVisible())
        _refresh_notification_log_view(_notification_log_window_drawer, force_reset);
}

// Adds only the entries the drawer doesn't show yet, instead of reloading it. Removed entries go
// unnoticed on this path, so callers that delete history pass force_reset. An empty drawer gets a
// full load as well.
void NoticeLogPresenter::_refresh_notification_log_view(NotificationLogDrawer* drawer, bool force_reset) {
    if (force_reset || drawer->item_count() <= 0) {
        _start_notification_log_page_load(drawer, true);
        return;
    }
    try {
        const QString game_code = drawer->filter_game_code();
        const qint64 total_count = notification_service->count_notification_history(game_code);
        const std::vector<NotificationHistoryItem> newest =
            notification_service->get_notification_history(_notification_log_page_size, 0, game_code, true);
        std::set<std::array<QString, 4>> shown;
        for (const NotificationHistoryItem& item : drawer->items()) shown.insert(_notification_log_item_key(item));
        std::vector<NotificationHistoryItem> fresh;
        for (const NotificationHistoryItem& item : newest)
            if (!shown.count(_notification_log_item_key(item))) fresh.push_back(item);
        if (fresh.empty()) return;
        // Counts the rows as limited to one page after the insert. With a page size of 50, 48 rows
        // shown and 5 fresh, 53 becomes 50, and a total of 60 then leaves more to load.
        const qint64 loaded =
            std::min<qint64>(drawer->item_count() + static_cast<qint64>(fresh.size()), _notification_log_page_size);
        drawer->prepend_items(fresh, _notification_log_page_size, loaded < total_count, total_count);
    } catch (const std::exception& e) {
        kLog.error("增量刷新通知日志失败: " + std::string(e.what()), true);
        // When the incremental way fails, the drawer is loaded afresh from its first page.
        _start_notification_log_page_load(drawer, true);
    }
}

// Each call restarts the 800 ms wait, so notifications in quick succession cause one refresh:
// calls at 0, 300 and 600 ms refresh once at about 1400 ms.
void NoticeLogPresenter::schedule_refresh() {
    if (_notification_log_refresh_timer->isActive()) _notification_log_refresh_timer->stop();
    _notification_log_refresh_timer->start(800);
}

// A failure is logged and not passed on, so a page load or option change that awaits this still
// continues.
async_core::Task<> NoticeLogPresenter::_prune_notification_history() {
    try {
        co_await tasks_.alive(notification_service->prune_expired_notification_history());
    } catch (const std::exception& e) {
        kLog.error("Prune notification history failed: " + std::string(e.what()), true);
    }
}

// ------------------------------------------------------------------ the drawers' requests

void NoticeLogPresenter::_on_notification_log_filter_changed(NotificationLogDrawer* drawer, const QString&) {
    // The code in the signal isn't needed, since the load reads the filter from the drawer when it
    // runs. Rows of the former filter must go, hence the reset.
    if (drawer) _start_notification_log_page_load(drawer, true);
}

void NoticeLogPresenter::_on_notification_log_load_more_requested(NotificationLogDrawer* drawer) {
    if (drawer) _start_notification_log_page_load(drawer, false);
}

void NoticeLogPresenter::_on_notification_log_copied(const QString&) {
    _show_message(QStringLiteral("消息已复制"), true);
}

async_core::Task<> NoticeLogPresenter::_on_notification_log_clear_requested_async() {
    try {
        co_await tasks_.alive(notification_service->clear_notification_history());
        // Forced, because the incremental refresh finds nothing fresh in an emptied history and
        // would leave the old rows on show.
        _refresh_notification_log_views(true);
        _show_message(QStringLiteral("日志已清空"), true);
    } catch (const std::exception& e) {
        kLog.error("清空通知日志失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("清空失败: ") + error_text(e), false);
    }
}

async_core::Task<> NoticeLogPresenter::_on_notification_log_auto_keep_30_changed_async(bool enabled) {
    // Set before the first wait, so page loads that run meanwhile already follow the new choice.
    _notification_log_auto_keep_30 = enabled;
    try {
        co_await _prune_notification_history();
        // Reads the member rather than the argument: if the user switches the option off again
        // during the pruning, nothing is trimmed.
        if (_notification_log_auto_keep_30)
            co_await tasks_.alive(notification_service->keep_latest_notification_history(30));
        _refresh_notification_log_views(true);
    } catch (const std::exception& e) {
        kLog.error("切换自动保留30条失败: " + std::string(e.what()), true);
    }
}
