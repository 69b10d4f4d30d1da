#include "src/presentation/ui/main_window.h"

#include "src/core/app_identity.h"
#include "src/core/logger_manager.h"

#include <QGuiApplication>
#include <QScreen>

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

void MainWindow::_init_window() {
    setWindowTitle(QString::fromUtf8(APP_DISPLAY_NAME));
    apply_window_icon(this);
    resize(kSize);
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(initial_position(screen->availableGeometry(), size()));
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
