/*
 * Shows a view in a frameless popup beside a target widget. make() builds the flyout and runs
 * exec(), which measures the content first, then picks the bounds, asks placement() for the final
 * position and shows the popup there, sliding in when animations are enabled. The size must be
 * known before placement, as both centring and clamping depend on it. Painting and the window mask
 * share one corner radius so that their outlines match.
 */
#include "src/presentation/ui/fluent/flyout.h"

#include "src/presentation/ui/fluent/fluent_style.h"
#include "src/presentation/ui/fluent/fluent_theme.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
constexpr int kRadius = 8;

// The flyout's light rounded panel with a hairline border of `borderAlpha`.
void paint_panel(QWidget* w, int borderAlpha) {
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(themedColor(QColor(0, 0, 0, borderAlpha)), 1));
    p.setBrush(themedColor(QColor(249, 249, 249)));
    p.drawRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

QRegion rounded_region(const QRect& r, int radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(r), radius, radius);
    // The points are rounded to whole pixels, as a window mask has no partly covered ones.
    return QRegion(path.toFillPolygon().toPolygon());
}
}  // namespace

FlyoutViewBase::FlyoutViewBase(QWidget* parent) : QWidget(parent) {}

bool FlyoutViewBase::closeEnclosingFlyout() {
    for (QWidget* w = this; w; w = w->parentWidget()) {
        // Compares the exact class, so a class derived from Flyout is passed over and the search
        // goes on upwards.
        if (w->metaObject() == &Flyout::staticMetaObject) {
            w->close();
            return true;
        }
    }
    // Without a flyout above it only the direct parent is closed, and the result is false even
    // then.
    if (QWidget* parent = parentWidget()) parent->close();
    return false;
}

void FlyoutViewBase::paintEvent(QPaintEvent*) {
    // Painted, not styled: page sheets (QWidget{background…}) cascade into views.
    paint_panel(this, 30);
}

Flyout::Flyout(QWidget* view, QWidget* parent, FlyoutAnimationType aniType, bool deleteOnClose)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      view_(view),
      aniType_(aniType) {
    setObjectName(QStringLiteral("Flyout"));
    if (deleteOnClose) setAttribute(Qt::WA_DeleteOnClose);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    if (view_) lay->addWidget(view_);  // reparents the view into the flyout
}

Flyout* Flyout::make(QWidget* view, QWidget* target, QWidget* parent, FlyoutAnimationType aniType, bool deleteOnClose) {
    // With deleteOnClose the flyout deletes itself after closing, so the returned pointer must not
    // be used beyond that.
    auto* flyout = new Flyout(view, parent, aniType, deleteOnClose);
    flyout->exec(target);
    return flyout;
}

QPoint Flyout::placement(const QRect& targetRect, const QSize& size, FlyoutAnimationType aniType, const QRect& bounds) {
    // For a target at x 100, 40 wide, and a flyout 200 wide, the left side gives 100 - 200 - 8 =
    // -108 and the right side 139 + 1 + 8 = 148.
    int x = aniType == FlyoutAnimationType::SLIDE_LEFT ? targetRect.left() - size.width() - kGap
                                                       : targetRect.right() + 1 + kGap;
    int y = targetRect.top() + targetRect.height() / 2 - size.height() / 2;
    if (!bounds.isEmpty()) {
        // The inner max keeps the upper limit from falling below the lower one, which std::clamp
        // does not allow. In bounds 0 to 799 a width of 200 may start at 600 at most; a width of
        // 900 starts at 0.
        x = std::clamp(x, bounds.left(), std::max(bounds.left(), bounds.right() + 1 - size.width()));
        y = std::clamp(y, bounds.top(), std::max(bounds.top(), bounds.bottom() + 1 - size.height()));
    }
    return {x, y};
}

void Flyout::exec(QWidget* target) {
    // Brings the layout up to date so that sizeHint() counts the view just added.
    if (layout()) layout()->activate();
    QSize size = sizeHint();
    if (view_) size = size.expandedTo(view_->minimumSize()).boundedTo(QSize(4096, 4096));
    resize(size);

    QRect targetRect;
    QScreen* screen = nullptr;
    if (target) {
        targetRect = QRect(target->mapToGlobal(QPoint(0, 0)), target->size());
        screen = target->screen();
    }
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    // Inside the window it belongs to (below its title bar) where it fits there, else on the screen.
    QRect bounds = available;
    QWidget* host = parentWidget() ? parentWidget()->window() : (target ? target->window() : nullptr);
    if (host && host != this && host->isVisible()) {
        // Only the part of the window on the screen counts, so a window half off the screen does
        // not pull the flyout out of view.
        const QRect inside = available.isEmpty() ? host->geometry() : host->geometry().intersected(available);
        if (inside.width() >= size.width() && inside.height() >= size.height()) bounds = inside;
    }
    const QPoint end = placement(targetRect, size, aniType_, bounds);

    if (fluentAnimationsEnabled()) {
        // Slides in the flyout's own direction over a short distance.
        const int dx = aniType_ == FlyoutAnimationType::SLIDE_LEFT ? 24 : -24;
        // Moved to the start of the slide before show(), so it does not flash elsewhere first.
        // SLIDE_LEFT starts 24 px to the right of its end point and travels left.
        move(end + QPoint(dx, 0));
        slide_ = new QVariantAnimation(this);
        slide_->setDuration(180);
        slide_->setEasingCurve(QEasingCurve::OutQuad);
        slide_->setStartValue(end + QPoint(dx, 0));
        slide_->setEndValue(end);
        connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { move(v.toPoint()); });
        show();
        slide_->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        move(end);
        show();
    }
    raise();
    activateWindow();
}

void Flyout::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Opaque window with rounded corners: no compositor needed.
    setMask(rounded_region(rect(), kRadius));
}

// The layout has no margins, so a FlyoutViewBase inside paints its own panel over this one.
void Flyout::paintEvent(QPaintEvent*) { paint_panel(this, 40); }
