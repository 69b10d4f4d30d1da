#pragma once

// 通知日志抽屉: the panel in which the monitoring page shows the notification
// history, one card per recorded alert, newest first, a page at a time. It
// talks to no service: the page pushes items, counts and game names in, and
// the drawer reports what the user asks for through its six signals. The
// page shows it as a flyout or inside the pinned log window.
//
//   notification_log_drawer.cpp       frame, header controls, pinned mode, closing, load-more state
//   notification_log_drawer_list.cpp  the items, the cards, the game filter, copying, scrolling

#include "src/application/notification/notification_history_item.h"
#include "src/core/utils/ordered_map.h"
#include "src/presentation/ui/fluent/flyout.h"

#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

class BodyLabel;
class CaptionLabel;
class CardWidget;
class ComboBox;
class PushButton;
class QVBoxLayout;
class ScrollArea;
class SwitchButton;
class ToolButton;

class NotificationLogDrawer : public FlyoutViewBase {
    Q_OBJECT
public:
    static constexpr int kWidth = 655;
    // Scrolling this close to the end asks for the next page.
    static constexpr int kLoadMoreMargin = 24;
    // A card shows at most this much of a message (the rest ends in "…"; 复制
    // copies it whole) and of its title: a long text is never laid out whole.
    static constexpr qsizetype kCardMessageChars = 300;
    static constexpr qsizetype kCardTitleChars = 120;

    explicit NotificationLogDrawer(QWidget* parent = nullptr);

    int item_count() const { return static_cast<int>(_items.size()); }
    // The game chosen in the filter; "" for all games.
    QString filter_game_code() const { return _filter_game_code; }
    // Pinned: no pin button.
    void set_pinned_mode(bool enabled);
    // Sets the switch without emitting autoKeep30Changed.
    void set_auto_keep_30_enabled(bool enabled);
    // The busy state of the load-more button.
    void set_loading_more(bool loading);

    // ---- the list (notification_log_drawer_list.cpp)
    // Replaces the list; a total given replaces the known total (at least 0).
    void set_items(const std::vector<NotificationHistoryItem>& items, bool has_more = false,
                   std::optional<qint64> total_count = std::nullopt);
    void append_items(const std::vector<NotificationHistoryItem>& items, bool has_more = false,
                      std::optional<qint64> total_count = std::nullopt);
    // Puts the items on top, keeping at most `max_items` (0: no bound); nothing happens for none.
    void prepend_items(const std::vector<NotificationHistoryItem>& items, int max_items = 50,
                       std::optional<bool> has_more = std::nullopt, std::optional<qint64> total_count = std::nullopt);
    // Game code -> display name, for card titles and filter entries.
    void set_game_options(const OrderedMap<QString, QString>& names);
    std::vector<NotificationHistoryItem> items() const { return _items; }

    void _request_load_more();
    void _close_flyout();
    void _on_auto_keep_30_changed(bool checked);
    void _on_filter_changed(const QString& text);
    void _on_scroll_value_changed(int value);
    void _update_game_filter_options();
    void _render();
    CardWidget* _build_card(const NotificationHistoryItem& item);
    QString _format_title(const NotificationHistoryItem& item) const;
    void _copy_text(const QString& text);

    // ---- state
    std::vector<NotificationHistoryItem> _items;
    QString _filter_game_code;
    OrderedMap<QString, QString> _game_code_to_name;
    bool _has_more = false;
    bool _loading_more = false;
    qint64 _total_count = 0;
    QPointer<PushButton> _load_more_btn;

    // ---- widgets
    CaptionLabel* _title_label = nullptr;
    ComboBox* _game_filter_combo = nullptr;
    CaptionLabel* _count_label = nullptr;
    PushButton* _clear_btn = nullptr;
    BodyLabel* _auto_keep_30_label = nullptr;
    SwitchButton* _auto_keep_30_switch = nullptr;
    PushButton* _pin_btn = nullptr;
    ToolButton* _close_btn = nullptr;
    ScrollArea* _scroll_area = nullptr;
    QWidget* _content = nullptr;
    QVBoxLayout* _list_layout = nullptr;
    BodyLabel* _empty_label = nullptr;

Q_SIGNALS:
    void copied(const QString& text);
    void clearRequested();
    void autoKeep30Changed(bool enabled);
    void filterGameChanged(const QString& game_code);
    void loadMoreRequested();
    void pinRequested();
};
