// The log drawer's list: the loaded items, their cards, the entries of the
// game filter, copying a card's message and loading more near the end.

#include "src/presentation/ui/components/notification_log_drawer.h"

#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/cards.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/scroll_areas.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

// Keeps the loaded items in `_items` and rebuilds all the cards from them after each change.
// `set_items`, `append_items` and `prepend_items` update the items, the paging flags and the total
// first and then call `_render`, which reads that state. The game filter merges the codes from the
// given names with those found in the items; choosing an entry stores its code and emits
// `filterGameChanged`, but hides no cards here, so narrowing the list is up to the listener.
// Scrolling near the end or clicking the button both go through `_request_load_more`.
void NotificationLogDrawer::set_items(const std::vector<NotificationHistoryItem>& items, bool has_more,
                                      std::optional<qint64> total_count) {
    _items = items;
    _has_more = has_more;
    _loading_more = false;
    // A negative total counts as 0; with no total given, the earlier one stays.
    if (total_count) _total_count = std::max<qint64>(0, *total_count);
    _update_game_filter_options();
    _render();
}

void NotificationLogDrawer::append_items(const std::vector<NotificationHistoryItem>& items, bool has_more,
                                         std::optional<qint64> total_count) {
    _items.insert(_items.end(), items.begin(), items.end());
    _has_more = has_more;
    // Cleared before `_render`, which gives the new load-more button its text and enabled state
    // from this flag.
    _loading_more = false;
    if (total_count) _total_count = std::max<qint64>(0, *total_count);
    _render();
}

void NotificationLogDrawer::prepend_items(const std::vector<NotificationHistoryItem>& items, int max_items,
                                          std::optional<bool> has_more, std::optional<qint64> total_count) {
    if (items.empty()) return;
    // The block keeps its own order, so the first item given ends up at the very top.
    _items.insert(_items.begin(), items.begin(), items.end());
    // Cuts from the end, where the oldest items are: with 50 loaded, 3 new and a bound of 50, the
    // list grows to 53 and the last 3 are dropped.
    if (max_items > 0 && static_cast<int>(_items.size()) > max_items) _items.resize(static_cast<size_t>(max_items));
    // `_loading_more` is left alone here, unlike in the other two: an alert arriving during a page
    // request does not end that request.
    if (has_more) _has_more = *has_more;
    if (total_count) _total_count = std::max<qint64>(0, *total_count);
    _render();
}

void NotificationLogDrawer::set_game_options(const OrderedMap<QString, QString>& names) {
    _game_code_to_name.clear();
    // An empty code means all games in the filter, so it cannot also stand for one game.
    for (const auto& [code, name] : names)
        if (!code.isEmpty()) _game_code_to_name.insert_or_assign(code, name);
    _update_game_filter_options();
}

void NotificationLogDrawer::_update_game_filter_options() {
    const QString remembered = _filter_game_code;
    // The set drops codes known from both sources and orders them, so games with the same name end
    // up in code order after the stable sort.
    std::set<QString> codes;
    for (const auto& [code, name] : _game_code_to_name) codes.insert(code);
    for (const NotificationHistoryItem& item : _items)
        if (!item.game_code.isEmpty()) codes.insert(item.game_code);
    codes.erase(QString());
    std::vector<std::pair<QString, QString>> entries;  // (name, code)
    for (const QString& code : codes) {
        const QString* name = _game_code_to_name.find(code);
        // A game without a name, or with an empty one, is listed under its code.
        entries.emplace_back(name && !name->isEmpty() ? *name : code, code);
    }
    // By character code, as the names sort without a locale.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // Clearing and refilling the combo changes its current text; unblocked, that would run
    // `_on_filter_changed`, overwrite the chosen game and report a choice the user did not make.
    const bool was_blocked = _game_filter_combo->blockSignals(true);
    struct Unblock {
        ComboBox* box;
        bool was;
        ~Unblock() { box->blockSignals(was); }
    } unblock{_game_filter_combo, was_blocked};
    _game_filter_combo->clear();
    _game_filter_combo->addItem(QStringLiteral("全部"), QString());
    for (const auto& [name, code] : entries) _game_filter_combo->addItem(name, code);
    // The choice is found again by code, not by position or name, since both may have changed with
    // the new entries.
    const int index = remembered.isEmpty() ? -1 : _game_filter_combo->findData(remembered);
    if (index >= 0) {
        _game_filter_combo->setCurrentIndex(index);
    } else {
        _game_filter_combo->setCurrentIndex(0);
        _filter_game_code.clear();
    }
}

void NotificationLogDrawer::_on_filter_changed(const QString& text) {
    if (text == QStringLiteral("全部")) {
        _filter_game_code.clear();
    } else {
        // The entry's data holds the game code, while the text is just its display name.
        const QVariant data = _game_filter_combo->currentData();
        _filter_game_code = data.isValid() ? data.toString() : QString();
    }
    Q_EMIT filterGameChanged(_filter_game_code);
}

void NotificationLogDrawer::_on_scroll_value_changed(int value) {
    if (!_has_more || _loading_more) return;
    // A maximum of 0 means the whole list fits without scrolling. With a maximum of 1000, requests
    // start at 976.
    const int maximum = _scroll_area->verticalScrollBar()->maximum();
    if (maximum > 0 && value >= maximum - kLoadMoreMargin) _request_load_more();
}

// Rebuilds the list from scratch: empties the layout, updates the count, then adds either the
// empty label or one card per item, with a load-more button if there are more pages.
void NotificationLogDrawer::_render() {
    // Old cards and buttons go on the next loop turn: the page may deliver a
    // page from inside the click of the load-more button being replaced.
    while (QLayoutItem* entry = _list_layout->takeAt(0)) {
        if (QWidget* w = entry->widget()) {
            w->hide();
            // The empty label is one long-lived widget that is reused, so it is hidden but not
            // deleted.
            if (w != _empty_label) {
                w->setParent(nullptr);
                w->deleteLater();
            }
        }
        // `takeAt` hands over the layout item, which has to be deleted separately; doing so does
        // not delete the widget it held.
        delete entry;
    }
    // The old button lives until its deferred deletion, so the QPointer would still point at it;
    // reset, it cannot be mistaken for the new one.
    _load_more_btn = nullptr;

    const qint64 loaded = static_cast<qint64>(_items.size());
    // The total shown is at least the number loaded. With 50 loaded of 120 the label reads "50/120
    // 条" while more pages remain, and "120 条" once none do.
    const qint64 total = std::max(_total_count, loaded);
    _count_label->setText(_has_more ? QString::number(loaded) + u'/' + QString::number(total) + QStringLiteral(" 条")
                                    : QString::number(total) + QStringLiteral(" 条"));

    // Painting is suspended while the cards are added; both ways out of the method have to switch
    // it on again.
    _content->setUpdatesEnabled(false);
    if (_items.empty()) {
        _empty_label->setParent(_content);
        _list_layout->addWidget(_empty_label);
        _empty_label->show();
        _list_layout->addStretch(1);
        _content->setUpdatesEnabled(true);
        return;
    }
    _empty_label->hide();
    // Parked under the drawer while cards are shown; the empty branch moves it back into the
    // content widget.
    _empty_label->setParent(this);
    for (const NotificationHistoryItem& item : _items) {
        CardWidget* card = _build_card(item);
        _list_layout->addWidget(card);
    }
    if (_has_more) {
        auto* button = new PushButton(QStringLiteral("加载更多"), _content);
        connect(button, &QPushButton::clicked, this, [this] { _request_load_more(); });
        _list_layout->addWidget(button);
        _load_more_btn = button;
        // The new button starts out enabled, so a request still pending has to be shown on it
        // again.
        set_loading_more(_loading_more);
    }
    _list_layout->addStretch(1);
    _content->setUpdatesEnabled(true);
}

CardWidget* NotificationLogDrawer::_build_card(const NotificationHistoryItem& item) {
    auto* card = new CardWidget(this);
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(8);
    layout->setContentsMargins(14, 12, 14, 12);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    auto* title = new BodyLabel(bounded_history_text(_format_title(item), kCardTitleChars), card);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    header->addWidget(title, 1);
    auto* time = new CaptionLabel(item.timestamp, card);
    time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(time, 0);
    layout->addLayout(header);

    auto* message = new BodyLabel(bounded_history_text(item.message, kCardMessageChars), card);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    auto* copy = new ToolButton(this);
    copy->setText(QStringLiteral("复制"));
    // The lambda keeps its own copy of the full message, because `item` refers into `_items`,
    // which may change while the card is still there.
    const QString text = item.message;
    connect(copy, &QToolButton::clicked, this, [this, text] { _copy_text(text); });
    actions->addWidget(copy);
    layout->addLayout(actions);
    return card;
}

// Joins the parts that are present, for example "A · B · C=5 · 遗漏12 · 阈值10"; the omission and
// threshold are shown even when they are 0.
QString NotificationLogDrawer::_format_title(const NotificationHistoryItem& item) const {
    QStringList pieces;
    if (!item.game_code.isEmpty()) {
        const QString* name = _game_code_to_name.find(item.game_code);
        pieces << (name && !name->isEmpty() ? *name : item.game_code);
    }
    if (!item.position.isEmpty()) pieces << item.position;
    if (!item.pattern_type.isEmpty() || !item.pattern_value.isEmpty()) {
        // With one side missing, the loops below strip the dangling sign: "=5" becomes "5" and
        // "C=" becomes "C".
        QString pattern = item.pattern_type + u'=' + item.pattern_value;
        while (pattern.startsWith(u'=')) pattern.remove(0, 1);
        while (pattern.endsWith(u'=')) pattern.chop(1);
        pieces << pattern;
    }
    pieces << QStringLiteral("遗漏") + QString::number(item.omission);
    pieces << QStringLiteral("阈值") + QString::number(item.threshold);
    return pieces.join(QStringLiteral(" · "));
}

void NotificationLogDrawer::_copy_text(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Without a clipboard nothing is copied, so `copied` is not emitted either.
    if (!clipboard) return;
    clipboard->setText(text);
    Q_EMIT copied(text);
}
