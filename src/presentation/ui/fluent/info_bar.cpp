#include "src/presentation/ui/fluent/info_bar.h"

#include "src/presentation/ui/fluent/fluent_icon.h"
#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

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
                       "QLabel{background:transparent;border:none;color:#000000;padding:0;margin:0;}"));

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

    if (parent) parent->installEventFilter(this);
    if (duration_ >= 0) {
        QPointer<InfoBar> self(this);
        QTimer::singleShot(duration_, this, [self] {
            if (self) self->dismiss();
        });
    }
    if (parent)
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
    dismissed_ = true;
    QWidget* parent = parentWidget();
    hide();
    relayout(parent);
    deleteLater();
}

void InfoBar::fitToParent() {
    QWidget* parent = parentWidget();
    int maxWidth = kMaxWidth;
    if (parent && parent->width() > 0) maxWidth = std::clamp(parent->width() - 2 * kMargin, 200, kMaxWidth);
    QLayout* lay = layout();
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
    const int h = lay->hasHeightForWidth() ? lay->totalHeightForWidth(w) : lay->sizeHint().height();
    setFixedSize(w, std::max(h, 48));
}

void InfoBar::relayout(QWidget* parent) {
    if (!parent) return;
    int nextTop[2] = {kMargin, kMargin};
    for (InfoBar* bar : parent->findChildren<InfoBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (bar->dismissed_) continue;
        const int slot = bar->position_ == InfoBarPosition::TOP ? 0 : 1;
        bar->fitToParent();
        const int x = bar->position_ == InfoBarPosition::TOP ? (parent->width() - bar->width()) / 2
                                                             : parent->width() - bar->width() - kMargin;
        bar->move(std::max(0, x), nextTop[slot]);
        bar->raise();
        nextTop[slot] += bar->height() + kSpacing;
    }
}

bool InfoBar::eventFilter(QObject* watched, QEvent* event) {
    QWidget* parent = parentWidget();
    if (watched == parent && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        // Every bar watches the page, but one pass places them all: the first live bar makes it.
        for (InfoBar* bar : parent->findChildren<InfoBar*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (bar->dismissed_) continue;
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
