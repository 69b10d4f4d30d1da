// Windows as a user's desktop treats them: openbox frames, stacks and focuses
// them on a virtual X screen with a tray along the bottom edge (run by
// scripts/run_under_openbox.sh; skipped on any other platform). What only a
// window manager shows: the frame's real size, the focus, the title bar's
// buttons and the tray balloon.

#include "src/presentation/ui/fluent/fluent.h"
#include "src/presentation/ui/main_window.h"
#include "tests/ui/window_world.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

QString text_of(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

class UnderWindowManager : public ui_test::UiWorld {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb") || qEnvironmentVariableIsEmpty("VK_WINDOW_MANAGER"))
            GTEST_SKIP() << "needs an X screen with a window manager: scripts/run_under_openbox.sh runs this";
        set_up = true;
        UiWorld::SetUp();
    }
    void TearDown() override {
        if (set_up) UiWorld::TearDown();
    }

    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    static QMargins frame_of(const QWidget& w) {
        const QRect frame = w.frameGeometry();
        const QRect inner = w.geometry();
        return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                frame.bottom() - inner.bottom()};
    }
    // Waits until the window manager has put its frame around `w`.
    static bool framed(const QWidget& w) {
        return test::spin_until([&] { return w.isVisible() && !frame_of(w).isNull(); });
    }

    bool set_up = false;
};

TEST_F(UnderWindowManager, TheFullWindowFitsTheAvailableAreaWithItsFrame) {
    MainWindow window(container, ui_test::stand_in_pages());
    window.show();
    window.raise();
    window.activateWindow();
    ASSERT_TRUE(framed(window));
    const QRect area = available();
    EXPECT_TRUE(test::spin_until([&] { return area.contains(window.frameGeometry()); }))
        << "frame " << text_of(window.frameGeometry()).toStdString() << " on " << text_of(area).toStdString();
    // Its own size wherever that fits, frame included.
    if (area.height() >= MainWindow::kSize.height() + frame_of(window).top() + frame_of(window).bottom())
        EXPECT_EQ(window.size(), MainWindow::kSize);
    else
        EXPECT_EQ(window.frameGeometry().height(), area.height()) << "as tall as the screen leaves room for";
    test::save_snapshot(&window, QStringLiteral("wm_main_window"));
}

}  // namespace
