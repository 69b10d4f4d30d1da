#include "src/presentation/ui/main_window.h"

#include "src/core/app_identity.h"
#include "src/core/logger_manager.h"
#include "src/presentation/ui/store_damage_notice.h"

#include <QGuiApplication>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>

#include <memory>

namespace {
const Logger kLog = get_logger("src.presentation.ui.main_window");

int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
}  // namespace

MainWindow::MainWindow(DIContainer& container) : MainWindow(container, main_window_pages()) {}

MainWindow::MainWindow(DIContainer& container_, std::vector<MainWindowPage> pages)
    : FluentWindow(nullptr), container(container_) {
    _init_window();
    _init_navigation(std::move(pages));
    new StoreDamageNotice(this);
    kLog.info("主窗口初始化完成");
}

QPoint MainWindow::initial_position(const QRect& available, const QSize& window) {
    int x = floor_half(available.width()) - floor_half(window.width());
    int y = floor_half(available.height()) - floor_half(window.height());
    // Keep the whole window, and at least its title bar, inside the available area.
    x = std::max(available.left(), std::min(x, available.left() + available.width() - window.width()));
    y = std::max(available.top(), std::min(y, available.top() + available.height() - window.height()));
    return {x, y};
}

QSize MainWindow::fitted_size(const QRect& available, const QMargins& frame) {
    if (available.isEmpty()) return kSize;
    return kSize.boundedTo(
        QSize(available.width() - frame.left() - frame.right(), available.height() - frame.top() - frame.bottom()));
}

void MainWindow::_init_window() {
    setWindowTitle(QString::fromUtf8(APP_DISPLAY_NAME));
    apply_window_icon(this);
    resize(kSize);
    _fit_to_screen({});
}

void MainWindow::_fit_to_screen(const QMargins& frame) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    resize(fitted_size(available, frame));
    move(initial_position(available, size().grownBy(frame)));
}

void MainWindow::showEvent(QShowEvent* event) {
    FluentWindow::showEvent(event);
    _fit_with_known_frame();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    FluentWindow::moveEvent(event);
    _fit_with_known_frame();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    FluentWindow::resizeEvent(event);
    _fit_with_known_frame();
}

void MainWindow::_fit_with_known_frame() {
    // At the show X11 has not framed the window yet (the frame reads as the
    // window itself); the window manager's reparenting moves it, and from
    // then on the frame is known: fit once with it, if the title bar or an
    // edge would leave the available area. Without a window manager no frame
    // ever comes and nothing needs fitting.
    if (fitted_with_frame_ || !isVisible()) return;
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
    if (margins.isNull()) return;
    fitted_with_frame_ = true;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && !screen->availableGeometry().contains(frame)) _fit_to_screen(margins);
}

void MainWindow::_init_navigation(std::vector<MainWindowPage> pages) {
    // Every page is built before any is registered: a page that fails leaves no half-made navigation.
    struct Built {
        std::unique_ptr<QWidget> page;
        const MainWindowPage* spec;
    };
    std::vector<Built> built;
    for (const MainWindowPage& spec : pages) {
        if (!spec.factory) continue;  // the page does not exist yet
        std::unique_ptr<QWidget> page(spec.factory(container));
        page->setObjectName(spec.route_key);
        built.push_back({std::move(page), &spec});
    }
    for (Built& b : built) addSubInterface(b.page.release(), b.spec->icon, b.spec->text, b.spec->position);
}
