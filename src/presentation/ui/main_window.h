#pragma once

// 主窗口: the full window. It builds every existing page with the service
// container, names each after its class (its route key) and registers them in
// the side navigation in the documented order. Closing only hides it.

#include "src/presentation/ui/fluent/fluent_window.h"
#include "src/presentation/ui/main_window_pages.h"

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class DIContainer;

class MainWindow : public FluentWindow {
    Q_OBJECT
public:
    explicit MainWindow(DIContainer& container);
    // The same window with another page table (tests).
    MainWindow(DIContainer& container, std::vector<MainWindowPage> pages);

    static constexpr QSize kSize{1200, 800};
    // Centred on the available area (each half floored on its own, counted from
    // the desktop origin), then kept inside the area so the title bar stays on
    // the screen.
    static QPoint initial_position(const QRect& available, const QSize& window);
    // The window's size on a screen: kSize where it fits, else the available
    // area less the frame, so no edge (nor the bottom navigation item) runs off.
    static QSize fitted_size(const QRect& available, const QMargins& frame = {});

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    DIContainer& container;

private:
    void _init_window();
    void _init_navigation(std::vector<MainWindowPage> pages);
    // Sizes and centres the window on its screen's available area.
    void _fit_to_screen(const QMargins& frame);
    // Once the window manager's frame is known (X11 learns it after the
    // window is mapped, from a later move or resize), fits once more with it
    // when the frame would leave the available area.
    void _fit_with_known_frame();

    bool fitted_with_frame_ = false;
};
