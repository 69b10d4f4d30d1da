#include "src/presentation/ui/fluent/info_bar.h"

#include "src/presentation/ui/fluent/fluent_icon.h"
#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>

#include <optional>
#include <vector>

namespace {

struct KindLook {
    QColor background;
    QColor border;
    QColor icon;
};

KindLook look(InfoBar::Kind kind) {
    switch (kind) {
        case InfoBar::Kind::Success:
            return {QColor(223, 246, 221), QColor(0, 0, 0, 14), QColor(15, 123, 15)};
        case InfoBar::Kind::Warning:
            return {QColor(255, 244, 206), QColor(0, 0, 0, 14), QColor(157, 93, 0)};
        case InfoBar::Kind::Error:
            return {QColor(253, 231, 233), QColor(0, 0, 0, 14), QColor(196, 43, 28)};
        case InfoBar::Kind::Info:
            break;
    }
    return {QColor(244, 244, 244), QColor(0, 0, 0, 14), QColor(0, 95, 184)};
}

constexpr int kMaxWidth = 560;
constexpr int kIconBox = 36;  // icon column: 16 px glyph plus padding
constexpr char kKeepClearProperty[] = "infoBarKeepClearOf";
constexpr char kKeepAboveProperty[] = "infoBarKeepAbove";
constexpr char kKeepInsideProperty[] = "infoBarKeepInside";
// The least room a bar needs: its minimum height.
constexpr int kMinBarHeight = 48;

// The page's area of `property`, while it is shown in the page's visible part.
std::optional<QRect> shown_area(QWidget* parent, const char* property, const QRect& visible) {
    auto* area = qobject_cast<QWidget*>(parent->property(property).value<QObject*>());
    if (!area || !area->isVisible() || !parent->isAncestorOf(area)) return std::nullopt;
    const QRect r(area->mapTo(parent, QPoint(0, 0)), area->size());
    if (!r.intersects(visible)) return std::nullopt;
    return r;
}

// The part of `parent` a user sees: a page in a scroll host is cut by the
// host's viewport (and every ancestor cuts it the same way).
QRect visibleArea(const QWidget* parent) {
    QRect area = parent->rect();
    const QWidget* child = parent;
    for (const QWidget* a = parent->parentWidget(); a && !child->isWindow(); child = a, a = a->parentWidget())
        area &= QRect(parent->mapFrom(a, QPoint(0, 0)), a->size());
    return area.isEmpty() ? parent->rect() : area;
}

// Where `text` (its line breaks kept) breaks into lines of `width`: each
// line's start and length in `flat`, the text as laid out.
QList<std::pair<int, int>> wrappedLines(const QString& text, const QFont& font, int width, QString* flat) {
    *flat = text;
    flat->replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(*flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QList<std::pair<int, int>> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        lines.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    return lines;
}

// How many lines `text` takes wrapped at `width`.
int lineCount(const QString& text, const QFont& font, int width) {
    if (text.isEmpty()) return 0;
    QString flat;
    return static_cast<int>(wrappedLines(text, font, width, &flat).size());
}

// `text` in at most `maxLines` lines of `width`: whole where it fits, else its
// last line cut with an ellipsis.
QString fitLines(const QString& text, const QFont& font, int width, int maxLines, bool* cut) {
    *cut = false;
    if (width <= 0) return text;
    QString flat;
    const QList<std::pair<int, int>> lines = wrappedLines(text, font, width, &flat);
    if (lines.size() <= maxLines) return text;
    *cut = true;
    QStringList shown;
    for (int i = 0; i < maxLines - 1; ++i) shown << flat.mid(lines[i].first, lines[i].second).trimmed();
    QString rest = flat.mid(lines[maxLines - 1].first);
    rest.replace(QChar::LineSeparator, u' ');
    const QFontMetrics metrics(font);
    QString last = metrics.elidedText(rest, Qt::ElideRight, width);
    // Lines of their own that would all fit the last one still read as cut.
    if (!last.endsWith(QChar(0x2026)))
        last = metrics.elidedText(
            flat.mid(lines[maxLines - 1].first, lines[maxLines - 1].second).trimmed() + QChar(0x2026), Qt::ElideRight,
            width);
    shown << last;
    return shown.join(u'\n');
}

}  // namespace

InfoBar::InfoBar(Kind kind, const QString& title, const QString& content, Qt::Orientation orient, bool isClosable,
                 InfoBarPosition position, int duration, QWidget* parent)
    : QFrame(parent),
      kind_(kind),
      title_(title),
      content_(content),
      orient_(orient),
      closable_(isClosable),
      position_(position),
      duration_(duration) {
    setObjectName(QStringLiteral("InfoBar"));
    // Page sheets cascade into the bar: its own sheet decides its insides.
    setStyleSheet(
        QStringLiteral("InfoBar{background:transparent;border:none;padding:0;margin:0;}"
                       "QLabel{background:transparent;border:none;color:#000000;padding:0;margin:0;}"
                       "QPushButton{padding:0 4px;margin:0;min-height:0;}"));

    titleLabel_ = new QLabel(title, this);
    titleLabel_->setObjectName(QStringLiteral("infoBarTitle"));
    titleLabel_->setFont(fluentFont(14, QFont::DemiBold));
    titleLabel_->setVisible(!title.isEmpty());
    titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    contentLabel_ = new QLabel(content, this);
    contentLabel_->setObjectName(QStringLiteral("infoBarContent"));
    contentLabel_->setFont(fluentFont(14));
    contentLabel_->setWordWrap(true);
    contentLabel_->setVisible(!content.isEmpty());
    contentLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    contentLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* outer = new QHBoxLayout(this);
    outer_ = outer;
    outer->setContentsMargins(kIconBox + 4, 10, closable_ ? 8 : 16, 10);
    outer->setSpacing(8);
    QBoxLayout* text = orient == Qt::Horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout)
                                                : static_cast<QBoxLayout*>(new QVBoxLayout);
    text->setSpacing(orient == Qt::Horizontal ? 12 : 4);
    text->addWidget(titleLabel_, 0, Qt::AlignTop);
    text->addWidget(contentLabel_, 1, Qt::AlignTop);
    outer->addLayout(text, 1);

    if (closable_) {
        closeButton_ = new QToolButton(this);
        closeButton_->setObjectName(QStringLiteral("infoBarCloseButton"));
        closeButton_->setIcon(fluentIcon(FluentIcon::CLOSE));
        closeButton_->setIconSize(QSize(12, 12));
        closeButton_->setFixedSize(28, 28);
        closeButton_->setCursor(Qt::PointingHandCursor);
        closeButton_->setStyleSheet(
            QStringLiteral("QToolButton{background:transparent;border:none;border-radius:4px;padding:0;margin:0;}"
                           "QToolButton:hover{background:rgba(0,0,0,15);}"
                           "QToolButton:pressed{background:rgba(0,0,0,28);}"));
        connect(closeButton_, &QToolButton::clicked, this, &InfoBar::dismiss);
        outer->addWidget(closeButton_, 0, Qt::AlignTop);
    }

    if (position_ == InfoBarPosition::NONE) {
        // In a layout: as wide as the layout makes it, as tall as its text.
        setMinimumHeight(kMinBarHeight);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    } else if (parent) {
        watch(parent);
        // The oldest bars at this position make room.
        QList<InfoBar*> live;
        for (InfoBar* bar : parent->findChildren<InfoBar*>(QString(), Qt::FindDirectChildrenOnly))
            if (bar != this && !bar->dismissed_ && bar->position_ == position_) live << bar;
        for (qsizetype i = 0; i + kMaxBars <= live.size(); ++i) live[i]->dismiss();
    }
    if (duration_ >= 0) {
        timer_ = new QTimer(this);
        timer_->setSingleShot(true);
        connect(timer_, &QTimer::timeout, this, &InfoBar::dismiss);
        timer_->start(duration_);
    }
    if (position_ == InfoBarPosition::NONE)
        fitShownLines_();
    else if (parent)
        relayout(parent);  // fits this bar with the others
    else
        fitToParent();
    show();
    raise();
}

InfoBar* InfoBar::create(Kind kind, const QString& title, const QString& content, Qt::Orientation orient,
                         bool isClosable, InfoBarPosition position, int duration, QWidget* parent) {
    return new InfoBar(kind, title, content, orient, isClosable, position, duration, parent);
}

InfoBar* InfoBar::info(const QString& title, const QString& content, Qt::Orientation orient, bool isClosable,
                       InfoBarPosition position, int duration, QWidget* parent) {
    return create(Kind::Info, title, content, orient, isClosable, position, duration, parent);
}
InfoBar* InfoBar::success(const QString& title, const QString& content, Qt::Orientation orient, bool isClosable,
                          InfoBarPosition position, int duration, QWidget* parent) {
    return create(Kind::Success, title, content, orient, isClosable, position, duration, parent);
}
InfoBar* InfoBar::warning(const QString& title, const QString& content, Qt::Orientation orient, bool isClosable,
                          InfoBarPosition position, int duration, QWidget* parent) {
    return create(Kind::Warning, title, content, orient, isClosable, position, duration, parent);
}
InfoBar* InfoBar::error(const QString& title, const QString& content, Qt::Orientation orient, bool isClosable,
                        InfoBarPosition position, int duration, QWidget* parent) {
    return create(Kind::Error, title, content, orient, isClosable, position, duration, parent);
}

void InfoBar::dismiss() {
    if (dismissed_) return;
    QWidget* parent = parentWidget();
    drop_();
    relayout(parent);
}

void InfoBar::drop_() {
    dismissed_ = true;
    hide();
    deleteLater();
}

void InfoBar::watch(QWidget* parent) {
    parent->installEventFilter(this);
    // A page in a scroll host: the viewport's own resizes move the visible part too.
    if (auto* host = parent->parentWidget() ? qobject_cast<QAbstractScrollArea*>(parent->parentWidget()->parentWidget())
                                            : nullptr;
        host && host->viewport() == parent->parentWidget())
        host->viewport()->installEventFilter(this);
}

void InfoBar::setContent(const QString& content) {
    content_ = content;
    contentLabel_->setVisible(!content.isEmpty());
    if (timer_) timer_->start(duration_);
    refit_();
}

void InfoBar::setTitle(const QString& title) {
    title_ = title;
    titleLabel_->setText(title);
    titleLabel_->setVisible(!title.isEmpty());
    refit_();
}

void InfoBar::addWidget(QWidget* widget) {
    outer_->insertWidget(outer_->count() - (closeButton_ ? 1 : 0), widget, 0, Qt::AlignTop);
    widget->show();  // a layout shows it only later: it is measured now
    refit_();
}

void InfoBar::refit_() {
    if (position_ == InfoBarPosition::NONE) {
        // Its layout places it: the text it may show, and the layout told of the new height.
        fitShownLines_();
        updateGeometry();
    } else if (parentWidget()) {
        relayout(parentWidget());
    } else {
        fitToParent();
    }
}

QString InfoBar::shownContent() const { return contentLabel_->text(); }

void InfoBar::setMaxLines(int lines) {
    lines = std::max(0, lines);
    if (position_ != InfoBarPosition::NONE || lines == maxLines_) return;
    maxLines_ = lines;
    refit_();
}

int InfoBar::shownLines() const {
    return lineCount(contentLabel_->text(), contentLabel_->font(), contentLabel_->contentsRect().width());
}

void InfoBar::fitShownLines_() {
    bool cut = false;
    contentLabel_->setText(maxLines_ > 0 ? fitLines(content_, contentLabel_->font(),
                                                    contentLabel_->contentsRect().width(), maxLines_, &cut)
                                         : content_);
    contentLabel_->setToolTip(cut ? content_ : QString());
}

QString InfoBar::contentToolTip() const { return contentLabel_->toolTip(); }

QString InfoBar::elidePath(const QString& path) {
    // Half a bar: the folder's start and the file's name stay readable.
    return QFontMetrics(fluentFont(14)).elidedText(path, Qt::ElideMiddle, kMaxWidth / 2 + 40);
}

void InfoBar::keepClearOf(QWidget* page, QWidget* area) {
    if (page) page->setProperty(kKeepClearProperty, QVariant::fromValue(static_cast<QObject*>(area)));
}

void InfoBar::keepAbove(QWidget* page, QWidget* area) {
    if (page) page->setProperty(kKeepAboveProperty, QVariant::fromValue(static_cast<QObject*>(area)));
}

void InfoBar::keepInside(QWidget* page) {
    if (page) page->setProperty(kKeepInsideProperty, true);
}

void InfoBar::fitToParent(int maxLines) {
    // Sheets change sizes at polish: measure what will be shown (a widget
    // added later is not polished with the bar).
    ensurePolished();
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->ensurePolished();
    QWidget* parent = parentWidget();
    int maxWidth = kMaxWidth;
    const int room = parent ? visibleArea(parent).width() : 0;
    if (room > 0) maxWidth = std::clamp(room - 2 * kMargin, 200, kMaxWidth);
    QLayout* lay = layout();
    contentLabel_->setText(content_);
    // As wide as the text on one line, up to the limit; a wrapping label's own
    // size hint would break a short message into two lines.
    contentLabel_->setWordWrap(false);
    lay->invalidate();
    lay->activate();
    int natural = lay->sizeHint().width();
    // A wrapping label asks for far less width than its text: offer the text's own width, wrapping
    // only what does not fit.
    if (!content_.isEmpty()) {
        const QFontMetrics metrics(contentLabel_->font());
        int text_width = 0;
        for (const QString& line : content_.split(u'\n'))
            text_width = std::max(text_width, metrics.horizontalAdvance(line));
        natural += std::max(0, text_width + 2 - contentLabel_->sizeHint().width());
    }
    int w = std::min(natural, maxWidth);
    w = std::max(w, std::min(240, maxWidth));
    // Wrapped at that width; beyond maxLines the text is cut and whole in the tooltip.
    contentLabel_->setWordWrap(true);
    setFixedWidth(w);
    lay->invalidate();
    lay->activate();
    bool cut = false;
    contentLabel_->setText(
        fitLines(content_, contentLabel_->font(), contentLabel_->contentsRect().width(), std::max(1, maxLines), &cut));
    contentLabel_->setToolTip(cut ? content_ : QString());
    lay->invalidate();
    const int h = lay->hasHeightForWidth() ? lay->totalHeightForWidth(w) : lay->sizeHint().height();
    setFixedSize(w, std::max(h, 48));
}

void InfoBar::relayout(QWidget* parent) {
    if (!parent) return;
    const QRect visible = visibleArea(parent);
    int top = visible.top() + kMargin;
    // Above the page's toolbar where there is room, so it and the list below stay usable.
    std::optional<int> bottom;
    if (const auto r = shown_area(parent, kKeepAboveProperty, visible); r && r->top() - kSpacing - top >= kMinBarHeight)
        bottom = r->top() - kSpacing;
    // Else below the page's toolbar while it is in view.
    if (const auto r = shown_area(parent, kKeepClearProperty, visible);
        !bottom && r && r->bottom() + 1 + kSpacing > top)
        top = r->bottom() + 1 + kSpacing;
    // Else, on a page that asks for it, above its bottom edge.
    if (!bottom && parent->property(kKeepInsideProperty).toBool()) bottom = visible.bottom() + 1 - kSpacing;

    std::vector<InfoBar*> live[2];
    for (InfoBar* bar : parent->findChildren<InfoBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (bar->dismissed_ || bar->position_ == InfoBarPosition::NONE) continue;
        bar->fitToParent();
        live[bar->position_ == InfoBarPosition::TOP ? 0 : 1].push_back(bar);
    }
    if (bottom) {
        // A bar taller than the room shows fewer lines.
        for (std::vector<InfoBar*>& bars : live)
            for (InfoBar* bar : bars)
                for (int lines = kMaxLines - 1; lines >= 1 && top + bar->height() > *bottom; --lines)
                    bar->fitToParent(lines);
        // The oldest go first; the newest stays even where it alone does not fit.
        for (std::vector<InfoBar*>& bars : live) {
            int needed = 0;
            for (InfoBar* bar : bars) needed += bar->height() + kSpacing;
            while (bars.size() > 1 && top + needed - kSpacing > *bottom) {
                needed -= bars.front()->height() + kSpacing;
                bars.front()->drop_();
                bars.erase(bars.begin());
            }
        }
    }
    for (int slot = 0; slot < 2; ++slot) {
        int next_top = top;
        for (InfoBar* bar : live[slot]) {
            const int x = slot == 0 ? visible.left() + (visible.width() - bar->width()) / 2
                                    : visible.left() + visible.width() - bar->width() - kMargin;
            bar->move(std::max(visible.left(), x), next_top);
            bar->raise();
            next_top += bar->height() + kSpacing;
        }
    }
}

QSize InfoBar::sizeHint() const {
    QSize hint = QFrame::sizeHint();
    // Layouts size a widget whose height follows its width for its preferred
    // width, where the text wraps into more lines than at the width it has.
    if (position_ == InfoBarPosition::NONE && width() > 0 && hasHeightForWidth())
        hint = QSize(width(), std::max(heightForWidth(width()), kMinBarHeight));
    return hint;
}

bool InfoBar::event(QEvent* event) {
    const bool handled = QFrame::event(event);
    // Laid out at another width, its text needs another height (and is cut
    // elsewhere): the layouts above it ask again.
    if (event->type() == QEvent::Resize && position_ == InfoBarPosition::NONE && !dismissed_) {
        if (maxLines_ > 0 && static_cast<QResizeEvent*>(event)->oldSize().width() != width()) fitShownLines_();
        updateGeometry();
    }
    // A child's size settles late (a sheet applied at its first show): when the
    // text no longer fits the height, the bars are fitted again.
    if (event->type() == QEvent::LayoutRequest && !dismissed_ && position_ != InfoBarPosition::NONE) {
        QLayout* lay = layout();
        const int needed = std::max(lay->hasHeightForWidth() ? lay->totalHeightForWidth(width()) : height(), 48);
        if (needed != height()) {
            if (QWidget* parent = parentWidget())
                relayout(parent);
            else
                fitToParent();
        }
    }
    return handled;
}

bool InfoBar::eventFilter(QObject* watched, QEvent* event) {
    QWidget* parent = parentWidget();
    const bool placing =
        event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::Move;
    if (parent && placing && (watched == parent || watched == parent->parentWidget())) {
        // Every bar watches the page, but one pass places them all: the first live bar makes it.
        for (InfoBar* bar : parent->findChildren<InfoBar*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (bar->dismissed_ || bar->position_ == InfoBarPosition::NONE) continue;
            if (bar == this) relayout(parent);
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void InfoBar::paintEvent(QPaintEvent*) {
    const KindLook k = look(kind_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(themedColor(k.border), 1));
    p.setBrush(themedColor(k.background));
    p.drawRoundedRect(box, 6, 6);

    // The kind's glyph: a filled circle with a white mark, aligned with the first text line.
    const qreal cy = 10 + QFontMetricsF(titleLabel_->font()).height() / 2.0;
    const QPointF c(kIconBox / 2.0 + 2, cy);
    p.setPen(Qt::NoPen);
    p.setBrush(k.icon);
    p.drawEllipse(c, 8, 8);
    QPen mark(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    switch (kind_) {
        case Kind::Success: {
            QPainterPath path;
            path.moveTo(c + QPointF(-3.6, 0.2));
            path.lineTo(c + QPointF(-1.0, 2.8));
            path.lineTo(c + QPointF(3.8, -2.4));
            p.drawPath(path);
            break;
        }
        case Kind::Error:
            p.drawLine(c + QPointF(-3, -3), c + QPointF(3, 3));
            p.drawLine(c + QPointF(3, -3), c + QPointF(-3, 3));
            break;
        case Kind::Warning:
            p.drawLine(c + QPointF(0, -4), c + QPointF(0, 1));
            p.drawPoint(c + QPointF(0, 4));
            break;
        case Kind::Info:
            p.drawLine(c + QPointF(0, -1), c + QPointF(0, 4));
            p.drawPoint(c + QPointF(0, -4));
            break;
    }
}
