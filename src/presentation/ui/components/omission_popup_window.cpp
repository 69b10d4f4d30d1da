#include "src/presentation/ui/components/omission_popup_window.h"

#include "src/application/notification/notification_history_item.h"
#include "src/core/logger_manager.h"
#include "src/core/utils/clock.h"
#include "src/infrastructure/settings/user_settings.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef VK_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace {

// Lays its items out left to right and wraps them onto further rows, so the
// chips of an entry never widen the list past the window.
class FlowLayout final : public QLayout {
public:
    explicit FlowLayout(int spacing) : spacing_(spacing) { setContentsMargins(0, 0, 0, 0); }
    ~FlowLayout() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }
    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
    }
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count()) return nullptr;
        QLayoutItem* item = items_[static_cast<std::size_t>(index)];
        items_.erase(items_.begin() + index);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override {
        QSize size;
        for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    int arrange(const QRect& rect, bool apply) const {
        int x = rect.x();
        int y = rect.y();
        int row_height = 0;
        for (QLayoutItem* item : items_) {
            const QSize hint = item->sizeHint();
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += row_height + spacing_;
                row_height = 0;
            }
            if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + spacing_;
            row_height = std::max(row_height, hint.height());
        }
        return y + row_height - rect.y();
    }
    std::vector<QLayoutItem*> items_;
    int spacing_;
};

constexpr const char* kStyleSheet = R"(
#OmissionPopupWindow { background: #f4f6f8; }
#popupHeader { background: #ffffff; border-bottom: 1px solid #e3e7eb; }
#popupTitle { color: #1f2937; }
#popupCount { color: #6b7280; }
#popupHeader QPushButton {
    background: #ffffff; color: #374151; border: 1px solid #d7dce1; border-radius: 6px;
    padding: 4px 12px; min-height: 20px;
}
#popupHeader QPushButton:hover { background: #f1f5f9; border-color: #c4cbd3; }
#popupHeader QPushButton:pressed { background: #e6ebf0; }
#popupHeader QPushButton:disabled { color: #b0b7bf; border-color: #e5e8eb; }
QScrollArea, #popupList { background: transparent; border: none; }
#popupEntry {
    background: #ffffff; border: 1px solid #e3e7eb; border-left: 4px solid #d7dce1; border-radius: 8px;
}
#popupEntry[newest="true"] { border-left: 4px solid #009faa; background: #f2fbfb; }
#entryTitle { color: #1f2937; }
#entryTime { color: #8a94a0; }
#entryMessage { color: #334155; }
#chip { background: #eef1f4; color: #4b5563; border-radius: 9px; padding: 1px 8px; }
#chip[accent="true"] { background: #fff1e6; color: #c2410c; }
#popupEmpty { color: #9aa3ad; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 4px 2px 4px 0; }
QScrollBar::handle:vertical { background: #c9d0d7; border-radius: 4px; min-height: 32px; }
QScrollBar::handle:vertical:hover { background: #aab3bd; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
)";

QLabel* make_chip(const QString& text, bool accent = false) {
    auto* chip = new QLabel(text);
    chip->setObjectName(QStringLiteral("chip"));
    chip->setProperty("accent", accent);
    QFont f = chip->font();
    f.setPixelSize(11);
    chip->setFont(f);
    return chip;
}

// The window's own size, where the screen leaves room for it.
constexpr QSize kSize(420, 540);

const Logger kLog = get_logger("src.presentation.ui.components.omission_popup_window");

// Where the user last left the window: its frame's top-left corner.
const QString kPlaceSetting = QStringLiteral("omission_popup.position");

std::optional<QPoint> stored_place() {
    try {
        const UserSettings::Json value = get_user_settings().get(kPlaceSetting);
        if (!value.is_object()) return std::nullopt;
        const auto coordinate = [&](const char* key) -> std::optional<int> {
            // A hand-edited file may hold anything: far off every screen is no place.
            const auto it = value.find(key);
            if (it == value.end() || !it->is_number_integer()) return std::nullopt;
            const auto v = it->get<std::int64_t>();
            if (v < -100000 || v > 100000) return std::nullopt;
            return static_cast<int>(v);
        };
        const std::optional<int> x = coordinate("x");
        const std::optional<int> y = coordinate("y");
        if (x && y) return QPoint(*x, *y);
    } catch (const std::exception& e) {
        kLog.warning(std::string("读取弹窗位置失败: ") + e.what());
    }
    return std::nullopt;
}

// The top-left corner that puts `frame` inside `area`, moved as little as it
// takes (at the area's top-left where it is the larger).
QPoint kept_inside(const QRect& frame, const QRect& area) {
    return {std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())),
            std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()))};
}

QString shown_time(const OmissionAlertPayload& payload) {
    const auto parsed = parse_timestamp(payload.timestamp);
    return (parsed ? *parsed : app_clock::now()).toString(QStringLiteral("HH:mm:ss"));
}

// Whether the window manager holds `window` iconified now, as the X server
// says (its WM_STATE): Qt hears of an iconify only when the event loop next
// runs, and an alert may come before that (a draw's pass keeps the loop busy).
bool iconified_on_x_server(const QWindow* window) {
#ifdef VK_HAVE_XCB
    if (!window || !window->handle()) return false;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    constexpr char kName[] = "WM_STATE";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(kName)), kName), nullptr);
    if (!atom) return false;
    const xcb_atom_t wm_state = atom->atom;
    free(atom);
    if (wm_state == XCB_ATOM_NONE) return false;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, static_cast<xcb_window_t>(window->winId()), wm_state, wm_state, 0, 1), nullptr);
    constexpr quint32 kIconicState = 3;
    const bool iconic = reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4 &&
                        *static_cast<const quint32*>(xcb_get_property_value(reply)) == kIconicState;
    free(reply);
    return iconic;
#else
    Q_UNUSED(window);
    return false;
#endif
}

void repolish(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
}

}  // namespace

OmissionPopupWindow& OmissionPopupWindow::instance() {
    // Lives as long as the process: closing only hides it.
    static OmissionPopupWindow* window = new OmissionPopupWindow();
    return *window;
}

OmissionPopupWindow::OmissionPopupWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("OmissionPopupWindow"));
    setWindowTitle(QStringLiteral("遗漏提醒"));
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    setWindowModality(Qt::NonModal);
    // Appearing must not take the keyboard from whatever the user is typing in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromUtf8(kStyleSheet));
    setMinimumSize(360, 280);
    resize(kSize);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("popupHeader"));
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(16, 12, 12, 12);
    header_layout->setSpacing(8);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("遗漏提醒"), header);
    title->setObjectName(QStringLiteral("popupTitle"));
    QFont title_font = title->font();
    title_font.setPixelSize(16);
    title_font.setBold(true);
    title->setFont(title_font);
    _count_label = new QLabel(header);
    _count_label->setObjectName(QStringLiteral("popupCount"));
    QFont count_font = _count_label->font();
    count_font.setPixelSize(12);
    _count_label->setFont(count_font);
    titles->addWidget(title);
    titles->addWidget(_count_label);
    header_layout->addLayout(titles, 1);
    _copy_button = new QPushButton(QStringLiteral("复制全部"), header);
    _copy_button->setObjectName(QStringLiteral("copyAllButton"));
    _copy_button->setCursor(Qt::PointingHandCursor);
    _clear_button = new QPushButton(QStringLiteral("清空"), header);
    _clear_button->setObjectName(QStringLiteral("clearButton"));
    _clear_button->setCursor(Qt::PointingHandCursor);
    header_layout->addWidget(_copy_button, 0, Qt::AlignVCenter);
    header_layout->addWidget(_clear_button, 0, Qt::AlignVCenter);
    root->addWidget(header);

    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list = new QWidget();
    _list->setObjectName(QStringLiteral("popupList"));
    _list_layout = new QVBoxLayout(_list);
    _list_layout->setContentsMargins(12, 12, 12, 12);
    _list_layout->setSpacing(8);
    _empty_label = new QLabel(QStringLiteral("暂无提醒"), _list);
    _empty_label->setObjectName(QStringLiteral("popupEmpty"));
    _empty_label->setAlignment(Qt::AlignCenter);
    _empty_label->setMinimumHeight(120);
    _list_layout->addWidget(_empty_label);
    _list_layout->addStretch(1);
    _scroll->setWidget(_list);
    root->addWidget(_scroll, 1);

    qApp->installEventFilter(this);
    // Left open when the program ends: its place is kept all the same.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (isVisible()) _save_place();
    });
    connect(_copy_button, &QPushButton::clicked, this, &OmissionPopupWindow::_copy_all);
    connect(_clear_button, &QPushButton::clicked, this, &OmissionPopupWindow::clear_entries);
    _update_header();
}

QWidget* OmissionPopupWindow::_make_entry(const QString& title, const QString& message,
                                          const OmissionAlertPayload& payload) {
    auto* card = new QFrame(_list);
    card->setObjectName(QStringLiteral("popupEntry"));
    card->setProperty("newest", true);
    card->setProperty("entryText", title + u'\n' + message);
    card->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);

    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    auto* title_label = new QLabel(title, card);
    title_label->setObjectName(QStringLiteral("entryTitle"));
    QFont title_font = title_label->font();
    title_font.setPixelSize(13);
    title_font.setBold(true);
    title_label->setFont(title_font);
    title_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* time_label = new QLabel(shown_time(payload), card);
    time_label->setObjectName(QStringLiteral("entryTime"));
    QFont time_font = time_label->font();
    time_font.setPixelSize(11);
    time_label->setFont(time_font);
    top->addWidget(title_label, 1);
    top->addWidget(time_label, 0, Qt::AlignTop);
    layout->addLayout(top);

    auto* message_label = new QLabel(message, card);
    message_label->setObjectName(QStringLiteral("entryMessage"));
    message_label->setWordWrap(true);
    message_label->setTextFormat(Qt::PlainText);
    message_label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    message_label->setContextMenuPolicy(Qt::NoContextMenu);
    QFont message_font = message_label->font();
    message_font.setPixelSize(13);
    message_label->setFont(message_font);
    layout->addWidget(message_label);

    auto* chips = new FlowLayout(6);
    if (!payload.position.isEmpty()) chips->addWidget(make_chip(payload.position));
    if (!payload.pattern_type.isEmpty() || !payload.pattern_value.isEmpty())
        chips->addWidget(make_chip(payload.pattern_type + u'=' + payload.pattern_value));
    chips->addWidget(make_chip(QStringLiteral("遗漏 %1").arg(payload.omission), true));
    if (payload.threshold > 0) chips->addWidget(make_chip(QStringLiteral("阈值 %1").arg(payload.threshold)));
    if (payload.max_omission > 0) chips->addWidget(make_chip(QStringLiteral("最大 %1").arg(payload.max_omission)));
    if (!payload.last_draw_number.isEmpty())
        chips->addWidget(make_chip(QStringLiteral("开奖 ") + payload.last_draw_number));
    layout->addLayout(chips);

    connect(card, &QWidget::customContextMenuRequested, card, [card](const QPoint& pos) {
        QMenu menu(card);
        menu.addAction(QStringLiteral("复制此条"),
                       [card] { QGuiApplication::clipboard()->setText(card->property("entryText").toString()); });
        menu.exec(card->mapToGlobal(pos));
    });
    return card;
}

void OmissionPopupWindow::add_message(const QString& title, const QString& message,
                                      const OmissionAlertPayload& payload) {
    // The earlier newest entry loses its mark.
    if (_list_layout->count() > 0) {
        if (QWidget* previous = _list_layout->itemAt(0)->widget(); previous && previous != _empty_label) {
            previous->setProperty("newest", false);
            repolish(previous);
        }
    }
    _empty_label->hide();
    _list_layout->insertWidget(0, _make_entry(title, message, payload));
    while (entry_count() > MAX_ENTRIES) {
        // The stretch and the empty-state label sit after the entries.
        QLayoutItem* oldest = _list_layout->itemAt(entry_count() - 1);
        QWidget* widget = oldest->widget();
        _list_layout->removeWidget(widget);
        delete widget;
    }
    _update_header();
    _scroll->verticalScrollBar()->setValue(0);

    // Minimised as Qt knows it, or iconified by the window manager before Qt heard of it.
    if (isMinimized() || (isVisible() && iconified_on_x_server(windowHandle()))) _withdraw_minimised();
    if (!isVisible()) {
        // The first time in the corner; later where the user left it.
        if (!_placed) _place_on_screen();
        show();
    }
    // Platforms without window stacking (offscreen) only complain about raise();
    // behind an open modal dialog it stays behind.
    if (QGuiApplication::platformName() != QLatin1String("offscreen") && windowHandle() &&
        windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint))
        raise();
}

int OmissionPopupWindow::entry_count() const {
    int count = 0;
    for (int i = 0; i < _list_layout->count(); ++i) {
        QWidget* w = _list_layout->itemAt(i)->widget();
        if (w && w != _empty_label) ++count;
    }
    return count;
}

QStringList OmissionPopupWindow::entry_texts() const {
    QStringList texts;
    for (int i = 0; i < _list_layout->count(); ++i) {
        QWidget* w = _list_layout->itemAt(i)->widget();
        if (w && w != _empty_label) texts << w->property("entryText").toString();
    }
    return texts;
}

QString OmissionPopupWindow::all_text() const { return entry_texts().join(QStringLiteral("\n\n")); }

void OmissionPopupWindow::clear_entries() {
    for (int i = _list_layout->count() - 1; i >= 0; --i) {
        QWidget* w = _list_layout->itemAt(i)->widget();
        if (w && w != _empty_label) {
            _list_layout->removeWidget(w);
            delete w;
        }
    }
    _empty_label->show();
    _update_header();
}

void OmissionPopupWindow::_withdraw_minimised() {
    // Restoring a minimised window asks the window manager to bring it back,
    // and it then gives it the focus (openbox does, whatever the window says).
    // Hidden, and its native window made anew without the minimised state, it
    // is shown like a new window instead, which takes no focus, at the same place.
    hide();
    if (QWindow* window = windowHandle()) {
        window->destroy();
        // Without a native window this changes nothing on screen.
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
}

void OmissionPopupWindow::_update_header() {
    const int count = entry_count();
    _count_label->setText(count == 0 ? QStringLiteral("新的遗漏提醒会显示在这里")
                                     : QStringLiteral("共 %1 条，最新在上").arg(count));
    _copy_button->setEnabled(count > 0);
    _clear_button->setEnabled(count > 0);
}

QSize OmissionPopupWindow::fitted_size(const QRect& available) {
    // On a laptop screen the corner must leave the window's buttons and
    // toolbars beside it free: at most a third of the width, half the height.
    if (available.isEmpty()) return kSize;
    return kSize.boundedTo(QSize(std::max(360, available.width() / 3), std::max(280, available.height() / 2)));
}

QMargins OmissionPopupWindow::_frame_margins() const {
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

QScreen* OmissionPopupWindow::_home_screen() const {
    QScreen* screen = _saved_place ? QGuiApplication::screenAt(*_saved_place) : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

QPoint OmissionPopupWindow::_home_position(const QRect& area, const QSize& outer) const {
    // Where the user left it in an earlier run, whole on the screen it is on now; else the corner.
    if (_saved_place) return kept_inside(QRect(*_saved_place, outer), area);
    return {area.right() + 1 - kCornerGap - outer.width(), area.bottom() + 1 - kCornerGap - outer.height()};
}

void OmissionPopupWindow::_place_on_screen() {
    _placed = true;
    _saved_place = stored_place();
    QScreen* screen = _home_screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    resize(fitted_size(area));
    // The frame is not known before the window manager frames the window: placed
    // as if it had none, then again once it is known.
    const QMargins frame = _frame_margins();
    _awaiting_frame = frame.isNull();
    move(_home_position(area, size().grownBy(frame)));
}

void OmissionPopupWindow::_place_with_known_frame() {
    if (!_awaiting_frame || !isVisible() || _frame_margins().isNull()) return;
    _awaiting_frame = false;
    QScreen* screen = _home_screen();
    if (!screen) return;
    move(_home_position(screen->availableGeometry(), frameGeometry().size()));
}

void OmissionPopupWindow::_save_place() {
    if (!_placed) return;
    const QPoint place = frameGeometry().topLeft();
    if (place == _saved_place) return;
    try {
        get_user_settings().set(kPlaceSetting, UserSettings::Json{{"x", place.x()}, {"y", place.y()}});
        _saved_place = place;
    } catch (const std::exception& e) {
        kLog.warning(std::string("保存弹窗位置失败: ") + e.what());
    }
}

void OmissionPopupWindow::hideEvent(QHideEvent* event) {
    // Closed or put away: its place is kept for the next run.
    _save_place();
    QWidget::hideEvent(event);
}

bool OmissionPopupWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The window manager's framing arrives as a move (or resize) of the window;
    // a platform without one knows the frame once the window is shown.
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)
        _place_with_known_frame();
    if (event->type() == QEvent::Show) {
        _appeared();
        _follow_modal_dialogs();
    }
    return handled;
}

bool OmissionPopupWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::WindowBlocked:
        case QEvent::WindowUnblocked:
            // A modal dialog opening or closing blocks or frees the other windows.
            _follow_modal_dialogs();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::ContextMenu:
            if (_drops_click(watched, event)) return true;
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void OmissionPopupWindow::_appeared() {
    _appeared_at = app_clock::now();
    _dropping_press = false;
}

bool OmissionPopupWindow::_just_appeared() const {
    if (!_appeared_at.isValid()) return false;
    // A clock set back is no reason to hold clicks back.
    const qint64 since = _appeared_at.msecsTo(app_clock::now());
    return since >= 0 && since < kClickGuardMs;
}

bool OmissionPopupWindow::_drops_click(QObject* watched, QEvent* event) {
    // The press that came just as the window appeared was aimed at what it now
    // covers: it, and the release and double click that follow it, do nothing.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    if (event->type() == QEvent::MouseButtonRelease) {
        if (!_dropping_press) return false;
        if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) _dropping_press = false;
        return true;
    }
    if (_dropping_press) return true;
    if (!_just_appeared()) return false;
    if (event->type() != QEvent::ContextMenu) _dropping_press = true;
    return true;
}

void OmissionPopupWindow::_follow_modal_dialogs() {
    QWindow* window = windowHandle();
    if (!window) return;
    // Above every window, but never above a dialog the user is answering: while
    // one is open the popup is an ordinary window, and the dialog, shown after
    // it, stands above it. The window's own flags change, so it is not shown anew.
    const bool on_top = !QApplication::activeModalWidget() && !QGuiApplication::modalWindow();
    if (window->flags().testFlag(Qt::WindowStaysOnTopHint) == on_top) return;
    window->setFlag(Qt::WindowStaysOnTopHint, on_top);
    // Back above the window the user was answering a dialog in, it covers what may be clicked next.
    if (on_top && isVisible()) _appeared();
}

void OmissionPopupWindow::_copy_all() { QGuiApplication::clipboard()->setText(all_text()); }
