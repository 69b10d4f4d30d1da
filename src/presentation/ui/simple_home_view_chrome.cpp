// The frameless window: rounded mask, painted background and outline, its own
// minimise and close buttons, dragging with the left button, and a close that
// only hides.

#include "src/core/app_identity.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/fluent_theme.h"
#include "src/presentation/ui/simple_home_view.h"
#include "src/presentation/ui/simple_home_view_log.h"
#include "src/presentation/ui/xml/simple_home_ui.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

using simple_home::kLog;

// Called before setupUi, while height() is still the default that becomes the limit.
void SimpleHomeView::_init_window_properties() {
    apply_window_icon(this);
    setWindowFlags(Qt::FramelessWindowHint);
    _is_windows_layered_safe_mode = true;
    // The window stays opaque to the window system, so its round corners come from the mask and
    // not from transparent pixels.
    setAttribute(Qt::WA_TranslucentBackground, false);
    setAttribute(Qt::WA_NoSystemBackground, false);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Still Qt's initial size of a new window here (640 x 480): the window never grows taller than that.
    setMaximumHeight(height());
    setObjectName(QStringLiteral("simple-home-page"));
}

void SimpleHomeView::_setup_rounded_corners() {
    // The selector matches the object name set in _init_window_properties, so the two strings have
    // to change together.
    setStyleSheet(QStringLiteral("QWidget#simple-home-page {\n    background-color: transparent;\n}"));
    // A zero timer puts the mask off until control returns to the event loop, after the
    // constructor has finished.
    QTimer::singleShot(0, this, [this] { _apply_rounded_mask(); });
}

// A mask is fixed to the size it was made for, so resizeEvent builds a new one each time. It is a
// region of whole pixels, without soft edges.
void SimpleHomeView::_apply_rounded_mask() {
    const QRect r = rect();
    if (r.isEmpty()) return;
    QPainterPath path;
    path.addRoundedRect(QRectF(r), corner_radius, corner_radius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// These buttons are children of the window itself and belong to no layout, so
// _position_window_controls has to place them by hand.
void SimpleHomeView::_setup_window_controls() {
    minimize_btn = new ToolButton(FluentIcon::MINIMIZE, this);
    minimize_btn->setObjectName(QStringLiteral("minimizeButton"));
    minimize_btn->setFixedSize(32, 32);
    minimize_btn->setStyleSheet(
        QStringLiteral("ToolButton {\n    background-color: transparent;\n    border: none;\n"
                       "    border-radius: 6px;\n}\n"
                       "ToolButton:hover {\n    background-color: rgba(0, 0, 0, 10);\n}\n"
                       "ToolButton:pressed {\n    background-color: rgba(0, 0, 0, 20);\n}"));
    close_btn = new ToolButton(FluentIcon::CLOSE, this);
    close_btn->setObjectName(QStringLiteral("closeButton"));
    close_btn->setFixedSize(32, 32);
    close_btn->setStyleSheet(
        QStringLiteral("ToolButton {\n    background-color: transparent;\n    border: none;\n"
                       "    border-radius: 6px;\n}\n"
                       "ToolButton:hover {\n    background-color: rgba(232, 17, 35, 180);\n"
                       "    color: white;\n}\n"
                       "ToolButton:pressed {\n    background-color: rgba(232, 17, 35, 200);\n"
                       "    color: white;\n}"));
    _position_window_controls();
}

void SimpleHomeView::_position_window_controls() {
    // A resize can arrive before the buttons have been made.
    if (!minimize_btn || !close_btn) return;
    const int w = width();
    // At a width of 400 the close button covers x 360 to 392, leaving 8 pixels at the right edge,
    // and the minimise button covers 325 to 357, leaving a gap of 3 between them.
    close_btn->move(w - 40, 8);
    minimize_btn->move(w - 75, 8);
}

void SimpleHomeView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    QPainterPath path;
    // Drawn one pixel inside the window, so the antialiased outline is not cut off by the hard
    // edge of the mask.
    path.addRoundedRect(QRectF(rect().adjusted(1, 1, -1, -1)), corner_radius, corner_radius);
    painter.fillPath(path, themedColor(QColor(255, 255, 255, 255)));
    painter.setPen(QPen(themedColor(QColor(200, 200, 200, 100)), 1));
    painter.drawPath(path);
    painter.setClipPath(path);
    QWidget::paintEvent(event);
}

// Both the button positions and the mask depend on the new size; update() then repaints the whole
// outline, not just the newly exposed part.
void SimpleHomeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _position_window_controls();
    _apply_rounded_mask();
    update();
}

void SimpleHomeView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Keeps the offset from the window's corner to the pointer. With the window at (300, 200)
        // and a press at (350, 220) it is (50, 20); moving the pointer to (400, 260) then puts the
        // window at (350, 240).
        drag_position = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SimpleHomeView::mouseMoveEvent(QMouseEvent* event) {
    // The left button must be the only one held, and the press must have been seen here; otherwise
    // there is no offset to drag by.
    if (event->buttons() == Qt::LeftButton && drag_position) {
        move(event->globalPosition().toPoint() - *drag_position);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void SimpleHomeView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        drag_position.reset();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Ignoring the event makes Qt keep the window, so its state and running tasks survive and it can
// be shown again. The close button ends up here too, since it calls QWidget::close.
void SimpleHomeView::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
    kLog.info("简单主页已隐藏");
}
