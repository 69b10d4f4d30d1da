// The log drawer's frame: header controls, pinned mode, closing and the
// load-more state. The list and its cards live in notification_log_drawer_list.cpp.

#include "src/presentation/ui/components/notification_log_drawer.h"

#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/combo_box.h"
#include "src/presentation/ui/fluent/fluent_icon.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/scroll_areas.h"
#include "src/presentation/ui/fluent/toggles.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

// Builds the drawer's frame and turns its controls into signals, so a click or switch reaches the
// owner as a signal while the data stays with the caller. The constructor creates the widgets the
// other methods rely on, starting in the same empty state that `_render` builds for no items.
// Loading more is a handshake: `_request_load_more` marks the drawer busy and emits, and the owner
// ends the busy state by delivering a page or calling `set_loading_more(false)`.
NotificationLogDrawer::NotificationLogDrawer(QWidget* parent) : FlyoutViewBase(parent) {
    setFixedWidth(kWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(12);
    outer->setContentsMargins(16, 16, 16, 16);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    _title_label = new CaptionLabel(QStringLiteral("通知日志"), this);
    header->addWidget(_title_label);
    _game_filter_combo = new ComboBox(this);
    _game_filter_combo->setMinimumWidth(140);
    _game_filter_combo->addItem(QStringLiteral("全部"), QString());
    // Connected after 全部 is added: the first entry of an empty combo becomes current at once,
    // which would run the filter handler during construction.
    connect(_game_filter_combo, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { _on_filter_changed(text); });
    header->addWidget(_game_filter_combo);
    _count_label = new CaptionLabel(QStringLiteral("0 条"), this);
    header->addWidget(_count_label);
    _clear_btn = new PushButton(QStringLiteral("清空"), this);
    connect(_clear_btn, &QPushButton::clicked, this, [this] { Q_EMIT clearRequested(); });
    header->addWidget(_clear_btn);
    _auto_keep_30_label = new BodyLabel(QStringLiteral("自动保留30"), this);
    header->addWidget(_auto_keep_30_label);
    _auto_keep_30_switch = new SwitchButton(this);
    connect(_auto_keep_30_switch, &SwitchButton::checkedChanged, this,
            [this](bool checked) { _on_auto_keep_30_changed(checked); });
    header->addWidget(_auto_keep_30_switch);
    _pin_btn = new PushButton(QStringLiteral("固定"), this);
    connect(_pin_btn, &QPushButton::clicked, this, [this] { Q_EMIT pinRequested(); });
    header->addWidget(_pin_btn);
    header->addStretch(1);
    _close_btn = new ToolButton(FluentIcon::CLOSE, this);
    connect(_close_btn, &QToolButton::clicked, this, [this] { _close_flyout(); });
    header->addWidget(_close_btn);
    outer->addLayout(header);

    _scroll_area = new ScrollArea(this);
    _scroll_area->setWidgetResizable(true);
    connect(_scroll_area->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { _on_scroll_value_changed(value); });
    outer->addWidget(_scroll_area);

    _content = new QWidget(_scroll_area);
    _list_layout = new QVBoxLayout(_content);
    _list_layout->setSpacing(10);
    _list_layout->setContentsMargins(0, 0, 0, 0);
    _empty_label = new BodyLabel(QStringLiteral("暂无通知记录"), _content);
    _empty_label->setAlignment(Qt::AlignCenter);
    _list_layout->addWidget(_empty_label);
    _list_layout->addStretch(1);
    _scroll_area->setWidget(_content);
}

void NotificationLogDrawer::set_pinned_mode(bool enabled) {
    _pin_btn->setVisible(!enabled);
    // In a window of its own the panel fills the window; in the flyout it keeps its width.
    if (enabled) {
        // `setFixedWidth` pins both minimum and maximum, so the maximum has to be raised again
        // before the panel can grow; it still cannot shrink below 655.
        setMinimumWidth(kWidth);
        setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        setFixedWidth(kWidth);
    }
}

void NotificationLogDrawer::set_auto_keep_30_enabled(bool enabled) {
    if (!_auto_keep_30_switch) return;
    // The previous blocking state is kept and put back, so a caller that has already blocked the
    // switch finds it still blocked afterwards.
    const bool was_blocked = _auto_keep_30_switch->blockSignals(true);
    _auto_keep_30_switch->setChecked(enabled);
    _auto_keep_30_switch->blockSignals(was_blocked);
}

void NotificationLogDrawer::set_loading_more(bool loading) {
    // The flag is set even without a button, because the scroll handler and `_request_load_more`
    // check it to hold back a second request.
    _loading_more = loading;
    if (!_load_more_btn) return;
    _load_more_btn->setText(loading ? QStringLiteral("加载中...") : QStringLiteral("加载更多"));
    _load_more_btn->setEnabled(!loading);
}

void NotificationLogDrawer::_request_load_more() {
    if (_loading_more || !_has_more) return;
    // Busy before the signal goes out: a listener may call `append_items` from inside the emit,
    // which clears the flag, and setting it afterwards would leave the drawer busy with no request
    // pending.
    set_loading_more(true);
    Q_EMIT loadMoreRequested();
}

void NotificationLogDrawer::_close_flyout() { closeEnclosingFlyout(); }

void NotificationLogDrawer::_on_auto_keep_30_changed(bool checked) { Q_EMIT autoKeep30Changed(checked); }
