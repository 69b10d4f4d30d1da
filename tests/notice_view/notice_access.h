/*
 * Puts members of the page, its pager and its log presenter side by side in one object, so a test
 * reaches them all the same way. Plain state is bound by reference, so a test's write changes the
 * page itself, while form, timers and most widgets are pointers copied when the object is built.
 * The methods pass straight through to the page's handlers, and in() makes a new object for each
 * use.
 */
#pragma once

// What the monitoring page's tests and benchmark reach inside the page: its
// form, state, timers, the paging row's widgets, the log windows and the
// handlers they call directly. Built for one use: `in(page)._is_monitoring`.

#include "src/presentation/ui/views/notice_view/notice_log_presenter.h"
#include "src/presentation/ui/views/notice_view/notice_pager.h"
#include "src/presentation/ui/views/notice_view/notice_view.h"
#include "src/presentation/ui/views/notice_view/notice_view_form.h"

#include <QDialog>
#include <QPointer>

struct NoticeWidgetTestAccess {
    // The pager and the log presenter are dereferenced here, so both must already exist in the
    // page, even for a test that only wants its state.
    explicit NoticeWidgetTestAccess(NoticeWidget& p)
        : page(p),
          ui(p.ui.get()),
          _is_monitoring(p._is_monitoring),
          _conditions(p._conditions),
          _current_page(p._current_page),
          _sort_column(p._sort_column),
          _sort_order(p._sort_order),
          _settings(p._settings),
          _filter_debounce_timer(p._filter_debounce_timer),
          _game_switch_debounce_timer(p._game_switch_debounce_timer),
          _lottery_refresh_timer(p._lottery_refresh_timer),
          _refresh_btn(p._refresh_btn),
          _rebuild_progress_frame(p._rebuild_progress_frame),
          _page_size_combo(p.pager_->_page_size_combo),
          _first_page_btn(p.pager_->_first_page_btn),
          _prev_page_btn(p.pager_->_prev_page_btn),
          _page_info_label(p.pager_->_page_info_label),
          _next_page_btn(p.pager_->_next_page_btn),
          _last_page_btn(p.pager_->_last_page_btn),
          _total_count_label(p.pager_->_total_count_label),
          _notification_log_drawer(p.notification_log_->_notification_log_drawer),
          _notification_log_window(p.notification_log_->_notification_log_window),
          _notification_log_window_drawer(p.notification_log_->_notification_log_window_drawer) {}

    // These forwarders run the handler at once in the caller's stack, with no click or signal
    // needed.
    void _on_table_cell_clicked(int row, int column) { page._on_table_cell_clicked(row, column); }
    QString _get_condition_sort_key() const { return page._get_condition_sort_key(); }
    void _on_settings_saved(const NoticeSettings& settings) { page._on_settings_saved(settings); }
    void _show_settings_drawer() { page._show_settings_drawer(); }
    void _on_rebuild_clicked() { page._on_rebuild_clicked(); }
    void _insert_condition_to_table_top(const ConditionPtr& condition) {
        page._insert_condition_to_table_top(condition);
    }
    void _on_next_page() { page._on_next_page(); }
    void _on_last_page() { page._on_last_page(); }

    NoticeWidget& page;
    // Borrowed from the page's smart pointer: never delete it, nor use it after the page is gone.
    NoticeForm* ui;
    bool& _is_monitoring;
    ConditionList& _conditions;
    int& _current_page;
    int& _sort_column;
    Qt::SortOrder& _sort_order;
    NoticeSettings& _settings;
    // Copies of the pointers as they stood at construction; if the page replaced one, an object
    // kept from before would still hold the old address.
    QTimer* _filter_debounce_timer;
    QTimer* _game_switch_debounce_timer;
    QTimer* _lottery_refresh_timer;
    PushButton* _refresh_btn;
    QFrame* _rebuild_progress_frame;
    ComboBox* _page_size_combo;
    PushButton* _first_page_btn;
    PushButton* _prev_page_btn;
    BodyLabel* _page_info_label;
    PushButton* _next_page_btn;
    PushButton* _last_page_btn;
    BodyLabel* _total_count_label;
    // References to the page's own QPointers, so a window opened later shows up here, and one
    // destroyed reads as null.
    QPointer<NotificationLogDrawer>& _notification_log_drawer;
    QPointer<QDialog>& _notification_log_window;
    QPointer<NotificationLogDrawer>& _notification_log_window_drawer;
};

// The page must not be null, as it is dereferenced at once. The returned object lasts only for the
// expression, but a reference taken from it, such as to _current_page, stays valid as long as the
// page does.
inline NoticeWidgetTestAccess in(NoticeWidget* page) { return NoticeWidgetTestAccess(*page); }
