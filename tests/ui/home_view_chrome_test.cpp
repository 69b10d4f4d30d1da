// The frameless window: its mask, its own buttons, dragging, the height limit
// and a close that only hides.

#include "tests/ui/window_world.h"

#include <QMouseEvent>

namespace {

// Drives the home window the way a window system would, with synthetic mouse events, resizes and
// clicks on its own buttons, and checks geometry and state after each step. The drag test relies
// on the order press, move, release, because the press stores the grab offset that later moves use
// and the release clears it.
class HomeChromeTest : public ui_test::UiWorld {
protected:
    // Sends a mouse event with an exact global position and set of held buttons.
    static void mouse(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
        // The local position is derived from the global one at the moment of sending, so both
        // agree even after the window has moved. sendEvent delivers at once, and callers can check
        // the result without running the loop.
        const QPointF local = w->mapFromGlobal(global);
        QMouseEvent e(type, local, local, QPointF(global), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
};

TEST_F(HomeChromeTest, MaskComesAfterConstructionAndFollowsResizes) {
    auto* view = make_home();
    EXPECT_TRUE(view->mask().isEmpty()) << "applied by a zero-delay timer";
    EXPECT_EQ(view->maximumHeight(), 480);
    // Lets the zero-delay timer fire. Before this the mask is still empty, which Qt treats as no
    // mask at all.
    QCoreApplication::processEvents();
    ASSERT_FALSE(view->mask().isEmpty());
    EXPECT_EQ(view->mask().boundingRect(), view->rect());
    EXPECT_FALSE(view->mask().contains(QPoint(0, 0))) << "the corners are cut";
    EXPECT_TRUE(view->mask().contains(QPoint(view->width() / 2, 1)));

    EXPECT_EQ(view->width(), 560);
    // The close button ends 8 pixels from the right edge: 560 - 32 - 8 = 520. The minimize button
    // starts 35 pixels further left, at 485. At width 700 the same sums give 660 and 625.
    EXPECT_EQ(view->close_btn->pos(), QPoint(520, 8));
    EXPECT_EQ(view->minimize_btn->pos(), QPoint(485, 8));
    EXPECT_EQ(view->close_btn->size(), QSize(32, 32));
    view->show();
    view->resize(700, 900);
    EXPECT_EQ(view->height(), 480) << "never taller than 480";
    EXPECT_EQ(view->close_btn->pos(), QPoint(660, 8));
    EXPECT_EQ(view->minimize_btn->pos(), QPoint(625, 8));
    EXPECT_EQ(view->mask().boundingRect(), view->rect());
    ASSERT_TRUE(settle(*view));
}

TEST_F(HomeChromeTest, DraggingWithTheLeftButtonOnlyMovesTheWindow) {
    auto* view = make_home();
    view->move(100, 100);
    view->show();
    ASSERT_TRUE(settle(*view));
    const QPoint start = view->frameGeometry().topLeft();
    const QPoint grab = start + QPoint(200, 20);

    // Right button: handed on, no move.
    mouse(view, QEvent::MouseButtonPress, grab, Qt::RightButton, Qt::RightButton);
    // A move event carries no button of its own; the buttons held during it are what decide
    // whether the window follows.
    mouse(view, QEvent::MouseMove, grab + QPoint(30, 30), Qt::NoButton, Qt::RightButton);
    mouse(view, QEvent::MouseButtonRelease, grab + QPoint(30, 30), Qt::RightButton, Qt::NoButton);
    EXPECT_FALSE(view->drag_position);
    EXPECT_EQ(view->frameGeometry().topLeft(), start);

    // Left press and move: the window follows.
    mouse(view, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(view->drag_position);
    EXPECT_EQ(*view->drag_position, QPoint(200, 20));
    mouse(view, QEvent::MouseMove, grab + QPoint(40, 25), Qt::NoButton, Qt::LeftButton);
    // The new corner is the pointer minus the stored offset: start + (200, 20) + (40, 25) - (200,
    // 20) = start + (40, 25).
    EXPECT_EQ(view->pos(), start + QPoint(40, 25));

    // Left and right together: no move.
    mouse(view, QEvent::MouseMove, grab + QPoint(90, 90), Qt::NoButton, Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(view->pos(), start + QPoint(40, 25));

    // After the release, moving does nothing.
    mouse(view, QEvent::MouseButtonRelease, grab + QPoint(40, 25), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(view->drag_position);
    mouse(view, QEvent::MouseMove, grab + QPoint(120, 120), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(view->pos(), start + QPoint(40, 25));
}

TEST_F(HomeChromeTest, CloseOnlyHidesAndTheWindowComesBackAsItWas) {
    auto* view = make_home();
    view->show();
    ASSERT_TRUE(settle(*view));
    // Picks a game other than the default first, so that a window falling back to its initial
    // state would be noticed after the close.
    view->ui->SelectGamesBox->setCurrentIndex(2);
    ASSERT_TRUE(test::spin_until([&] { return view->current_game == QStringLiteral("Binance1"); }));
    ASSERT_TRUE(settle(*view));
    const QString period = view->ui->num7->text();
    view->move(140, 90);
    const QPoint where = view->pos();

    view->close_btn->click();
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(log.contains("简单主页已隐藏"));
    view->show();
    // Read directly after show(), without running the loop, so these values were kept through the
    // hiding and not loaded again.
    EXPECT_EQ(view->current_game, QStringLiteral("Binance1"));
    EXPECT_EQ(view->ui->num7->text(), period);
    EXPECT_EQ(view->pos(), where);

    view->minimize_btn->click();
    EXPECT_TRUE(view->isMinimized() || view->windowState().testFlag(Qt::WindowMinimized));
}

}  // namespace
