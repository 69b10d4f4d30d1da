/*
 * Builds a window from a navigation bar and a stack of scroll hosts, and ties the two together by
 * route key. A registered page carries its key as a dynamic property, its navigation item holds
 * the same key, and a click travels from the item through the bar's itemClicked signal to the
 * window, which looks up the page and calls switchTo. switchTo then sets the stack's current host
 * and the bar's mark together, so the two stay in step. The bar never moves the mark on a click by
 * itself. Backgrounds are painted by hand through themedColor, so a repaint picks up the current
 * theme.
 */
#include "src/presentation/ui/fluent/fluent_window.h"

#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/fluent_theme.h"
#include "src/presentation/ui/fluent/scroll_areas.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
const QColor kWindowBackground(243, 243, 243);
const QColor kPageBackground(249, 249, 249);
constexpr int kNavigationWidth = 220;
// The key is copied to this property at registration, so routing does not depend on the page's
// object name staying the same afterwards.
constexpr char kRouteKeyProperty[] = "fluentRouteKey";
}  // namespace

// ---------------------------------------------------------------------------

NavigationItem::NavigationItem(FluentIcon icon, const QString& text, const QString& routeKey, QWidget* parent)
    : QAbstractButton(parent), routeKey_(routeKey) {
    setObjectName(QStringLiteral("navigationItem"));
    setText(text);
    setIcon(fluentIcon(icon));
    setIconSize(QSize(16, 16));
    setFont(fluentFont(14));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(38);
}

// setCurrentItem calls this on every item; the early return limits the repaint to the items whose
// mark really changes.
void NavigationItem::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void NavigationItem::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void NavigationItem::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void NavigationItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(4, 2, -4, -2);
    // Selection wins over pressed, and pressed over hover, so a selected item under the pointer
    // keeps its selected fill. The alpha values are light overlays on the bar's background.
    QColor fill = Qt::transparent;
    if (selected_)
        fill = QColor(0, 0, 0, isDown() ? 14 : 10);
    else if (isDown())
        fill = QColor(0, 0, 0, 7);
    else if (hover_)
        fill = QColor(0, 0, 0, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(themedColor(fill));
    p.drawRoundedRect(box, 5, 5);

    if (selected_) {
        // The selection mark: a short accent bar at the item's left edge.
        p.setBrush(fluent::kAccent);
        // Centred on the box: at the fixed height of 38 the box runs from 2 to 36, so the bar
        // covers 11 to 27.
        const qreal h = 16;
        p.drawRoundedRect(QRectF(box.left(), box.center().y() - h / 2, 3, h), 1.5, 1.5);
    }

    // Icon and text are placed from the box's left edge. With a 16 px icon the icon starts at 16,
    // its right() is 31 and the text starts at 45; the 18 taken from the width leaves 4 px free
    // before the box's right edge.
    const int iconX = int(box.left()) + 12;
    const QRect iconRect(iconX, (height() - iconSize().height()) / 2, iconSize().width(), iconSize().height());
    icon().paint(&p, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);

    // The text role keeps the label readable on dark surfaces; a disabled item only lowers the
    // alpha from 228 to 92.
    p.setPen(themedColor(QColor(0, 0, 0, isEnabled() ? 228 : 92), ColorRole::Text));
    p.setFont(font());
    const QRect textRect(iconRect.right() + 14, 0, int(box.right()) - iconRect.right() - 18, height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

// ---------------------------------------------------------------------------

NavigationInterface::NavigationInterface(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("navigationInterface"));
    setFixedWidth(kNavigationWidth);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 8, 4, 8);
    lay->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 6, 8, 14);
    header->setSpacing(10);
    headerIcon_ = new QLabel(this);
    headerIcon_->setObjectName(QStringLiteral("navigationHeaderIcon"));
    headerIcon_->setFixedSize(20, 20);
    headerText_ = new QLabel(this);
    headerText_->setObjectName(QStringLiteral("navigationHeaderText"));
    headerText_->setFont(fluentFont(12, QFont::DemiBold));
    headerText_->setStyleSheet(QStringLiteral("color: #1b1b1b;"));
    header->addWidget(headerIcon_);
    header->addWidget(headerText_, 1);
    lay->addLayout(header);

    topLayout_ = new QVBoxLayout;
    topLayout_->setSpacing(2);
    topLayout_->setContentsMargins(0, 0, 0, 0);
    bottomLayout_ = new QVBoxLayout;
    bottomLayout_->setSpacing(2);
    bottomLayout_->setContentsMargins(0, 0, 0, 0);
    lay->addLayout(topLayout_);
    // Takes all spare height, which holds the top group under the header and pushes the bottom
    // group to the foot.
    lay->addStretch(1);
    lay->addLayout(bottomLayout_);
}

NavigationItem* NavigationInterface::addItem(const QString& routeKey, FluentIcon icon, const QString& text,
                                             NavigationItemPosition position) {
    // The item is owned by the bar. Keys are not compared with existing ones here: addSubInterface
    // does that before it calls, and item() returns the first match.
    auto* item = new NavigationItem(icon, text, routeKey, this);
    if (position == NavigationItemPosition::TOP) {
        topLayout_->addWidget(item);
        topItems_ << item;
    } else {
        bottomLayout_->addWidget(item);
        bottomItems_ << item;
    }
    // The lambda keeps its own copy of the key. It only reports the click; the mark moves when
    // setCurrentItem is called.
    connect(item, &QAbstractButton::clicked, this, [this, routeKey] { Q_EMIT itemClicked(routeKey); });
    return item;
}

void NavigationInterface::setHeader(const QIcon& icon, const QString& title) {
    headerIcon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(20, 20));
    // A hidden label takes no room in the layout, so the title moves left and gains the icon's 20
    // px and the spacing of 10.
    headerIcon_->setVisible(!icon.isNull());
    // The room beside the icon: the bar's width less its margins, the icon and the spacing.
    const int room = width() - 8 - 22 - (icon.isNull() ? 0 : 30);
    // At the bar's width of 220 the title gets 160 px beside an icon and 190 px without one; a
    // longer title ends in an ellipsis.
    headerText_->setText(QFontMetrics(headerText_->font()).elidedText(title, Qt::ElideRight, room));
    // The tooltip holds the whole title, since the label may hold a shortened one; headerText()
    // reads it back from here.
    headerText_->setToolTip(title);
}

QString NavigationInterface::headerText() const { return headerText_->toolTip(); }

NavigationItem* NavigationInterface::item(const QString& routeKey) const {
    for (NavigationItem* it : topItems_ + bottomItems_)
        if (it->routeKey() == routeKey) return it;
    return nullptr;
}

void NavigationInterface::setCurrentItem(const QString& routeKey) {
    // Checked before the loop, which would otherwise unmark every item for an unknown key.
    if (!item(routeKey)) return;
    for (NavigationItem* it : topItems_ + bottomItems_) it->setSelected(it->routeKey() == routeKey);
}

QString NavigationInterface::currentRouteKey() const {
    for (NavigationItem* it : topItems_ + bottomItems_)
        if (it->isSelected()) return it->routeKey();
    // Empty while no item is marked, as before the first page is registered.
    return {};
}

QStringList NavigationInterface::routeKeys(NavigationItemPosition position) const {
    QStringList keys;
    for (NavigationItem* it : position == NavigationItemPosition::TOP ? topItems_ : bottomItems_)
        keys << it->routeKey();
    return keys;
}

QString NavigationInterface::itemText(const QString& routeKey) const {
    NavigationItem* it = item(routeKey);
    return it ? it->text() : QString();
}

void NavigationInterface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), themedColor(kWindowBackground));
}

// ---------------------------------------------------------------------------

FluentWindow::FluentWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fluentWindow"));
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    navigation_ = new NavigationInterface(this);
    lay->addWidget(navigation_);

    stack_ = new QStackedWidget(this);
    stack_->setObjectName(QStringLiteral("fluentStackedWidget"));
    // The page area is painted by the window (a rounded panel), so it stays clear.
    stack_->setStyleSheet(QStringLiteral("#fluentStackedWidget{background:transparent;border:none;}"));
    auto* pageArea = new QVBoxLayout;
    // The 1 px at the left and top leaves the panel's hairline border, painted by the window,
    // uncovered by the pages.
    pageArea->setContentsMargins(1, 1, 0, 0);
    pageArea->addWidget(stack_);
    lay->addLayout(pageArea, 1);

    // The cast relies on the stack holding only scroll hosts with a page inside, as
    // addSubInterface adds them. A key without a page changes nothing.
    connect(navigation_, &NavigationInterface::itemClicked, this, [this](const QString& key) {
        for (int i = 0; i < stack_->count(); ++i) {
            auto* host = static_cast<QScrollArea*>(stack_->widget(i));
            if (host->widget()->property(kRouteKeyProperty).toString() == key) {
                switchTo(host->widget());
                return;
            }
        }
    });
    resize(1000, 700);
}

void FluentWindow::changeEvent(QEvent* event) {
    // Keeps the header equal to the window's own title and icon, so callers set only those.
    if (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::WindowIconChange)
        navigation_->setHeader(windowIcon(), windowTitle());
    QWidget::changeEvent(event);
}

bool FluentWindow::addSubInterface(QWidget* page, FluentIcon icon, const QString& text,
                                   NavigationItemPosition position) {
    if (!page || page->objectName().isEmpty()) return false;
    const QString key = page->objectName();
    // Both refusals come before anything is created or changed, so a rejected page keeps its
    // parent and properties.
    if (navigation_->item(key)) return false;
    page->setProperty(kRouteKeyProperty, key);
    // Each page sits in a scroll host: a page larger than the window scrolls
    // instead of pushing the window past a small screen.
    auto* host = new ScrollArea;
    // Fixed names, not the route key, keep findChild(key) pointing at the page. The sheet below
    // selects by these names, so its clear background does not spread into the page.
    host->setObjectName(QStringLiteral("fluentPageHost"));
    host->viewport()->setObjectName(QStringLiteral("fluentPageViewport"));
    host->setStyleSheet(QStringLiteral("#fluentPageHost,#fluentPageViewport{background:transparent;border:none;}"));
    host->setWidgetResizable(true);
    // Reparents the page into the host's viewport and hands it over to the host; hostOf relies on
    // this nesting. It also turns the page's autoFillBackground on, so the next line must come
    // after it.
    host->setWidget(page);
    page->setAutoFillBackground(false);  // the window paints the page area
    stack_->addWidget(host);
    // The item must exist before switchTo runs, because setCurrentItem ignores a key it does not
    // know.
    navigation_->addItem(key, icon, text, position);
    // The first page registered is the one shown and marked.
    if (stack_->count() == 1) switchTo(page);
    return true;
}

// Climbs from page to viewport to scroll host and accepts the result only if it is in this stack,
// so a null page or one held elsewhere gives null.
QWidget* FluentWindow::hostOf(QWidget* page) const {
    auto* viewport = page ? page->parentWidget() : nullptr;
    QWidget* host = viewport ? viewport->parentWidget() : nullptr;
    return host && stack_->indexOf(host) >= 0 ? host : nullptr;
}

void FluentWindow::switchTo(QWidget* page) {
    QWidget* host = hostOf(page);
    if (!host) return;
    stack_->setCurrentWidget(host);
    navigation_->setCurrentItem(page->property(kRouteKeyProperty).toString());
}

QWidget* FluentWindow::currentPage() const {
    // An empty stack has no current widget; the null passes through the cast and is returned as
    // null.
    auto* host = static_cast<QScrollArea*>(stack_->currentWidget());
    return host ? host->widget() : nullptr;
}

void FluentWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), themedColor(kWindowBackground));
    // The page area: a lighter panel with a rounded top-left corner and a hairline border.
    const QRectF area(navigation_->width() + 0.5, 0.5, width() - navigation_->width() + 8, height() + 8);
    // The half-pixel offset puts the 1 px border on whole pixels. The panel runs about 8 px past
    // the right and bottom edges, which clips away its other three rounded corners: in a window
    // 1000 wide it spans 220.5 to 1008.5.
    p.setPen(QPen(themedColor(QColor(0, 0, 0, 18)), 1));
    p.setBrush(themedColor(kPageBackground));
    p.drawRoundedRect(area, 8, 8);
}
