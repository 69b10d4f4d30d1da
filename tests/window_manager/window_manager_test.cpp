// Windows as a user's desktop treats them: openbox frames, stacks and focuses
// them on a virtual X screen with a tray along the bottom edge (run by
// scripts/run_under_openbox.sh; skipped on any other platform). What only a
// window manager shows: the frame's real size, the focus, the title bar's
// buttons and the tray balloon.

#include "src/core/signals/signal_bus.h"
#include "src/core/utils/clock.h"
#include "src/presentation/tray/tray_app_manager.h"
#include "src/presentation/ui/components/notice_settings_drawer.h"
#include "src/presentation/ui/components/omission_popup_window.h"
#include "src/presentation/ui/fluent/fluent.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/main_window.h"
#include "src/presentation/ui/simple_home_view.h"
#include "src/presentation/ui/views/dashboard_view/cloud_sync_progress_dialog.h"
#include "src/presentation/ui/xml/simple_home_ui.h"
#include "tests/ui/window_world.h"

#include <QAction>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWindow>

#include <cstring>
#include <optional>

#include <xcb/xcb.h>

namespace {

QString text_of(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// What an X client reads: a property of a window, as xprop prints it.
QString x_property(WId window, const char* name) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QString::fromLatin1(name)});
    if (!xprop.waitForFinished(10000)) return {};
    return QString::fromLocal8Bit(xprop.readAllStandardOutput()).trimmed();
}
QString root_property(const char* name) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QString::fromLatin1(name)});
    if (!xprop.waitForFinished(10000)) return {};
    return QString::fromLocal8Bit(xprop.readAllStandardOutput()).trimmed();
}

// Where the X server has a window's top-left corner, as xwininfo reads it.
std::optional<QPoint> x_position(WId window) {
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    if (!xwininfo.waitForFinished(10000)) return std::nullopt;
    const QString out = QString::fromLocal8Bit(xwininfo.readAllStandardOutput());
    const auto x = QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)")).match(out);
    const auto y = QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)")).match(out);
    if (!x.hasMatch() || !y.hasMatch()) return std::nullopt;
    return QPoint(x.captured(1).toInt(), y.captured(1).toInt());
}

// Runs xdotool with `args`: a user's pointer on the X screen.
bool xdotool(const QStringList& args) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), args);
    return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

// The user's left button, pressed at a point and held until released: a step
// that fails on the way leaves no button down (nor a window manager's move
// going) for the tests after it.
class HeldButton {
public:
    bool press_at(const QPoint& p) {
        down_ = xdotool({"mousemove", QString::number(p.x()), QString::number(p.y()), "mousedown", "1"});
        return down_;
    }
    bool release() {
        down_ = false;
        return xdotool({"mouseup", "1"});
    }
    ~HeldButton() {
        if (down_) xdotool({"mouseup", "1"});
    }

private:
    bool down_ = false;
};

// A second X client watching a window's pointer crossings, as any program may.
// The window manager takes the pointer over for a move by grabbing it: the
// pointer then leaves the window "for a grab", and only the motions after that
// reach the window manager.
class PointerWatch {
public:
    explicit PointerWatch(WId window) : connection_(xcb_connect(nullptr, nullptr)) {
        const uint32_t mask = XCB_EVENT_MASK_LEAVE_WINDOW;
        xcb_change_window_attributes(connection_, static_cast<xcb_window_t>(window), XCB_CW_EVENT_MASK, &mask);
        // A round trip: the selection holds before the caller acts.
        free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    ~PointerWatch() { xcb_disconnect(connection_); }
    PointerWatch(const PointerWatch&) = delete;
    PointerWatch& operator=(const PointerWatch&) = delete;

    // Whether the pointer has left the window for another client's grab.
    bool grabbed_away() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_LEAVE_NOTIFY &&
                reinterpret_cast<xcb_leave_notify_event_t*>(event)->mode == XCB_NOTIFY_MODE_GRAB)
                grabbed_ = true;
            free(event);
        }
        return grabbed_;
    }

private:
    xcb_connection_t* connection_;
    bool grabbed_ = false;
};

// Which window has the keyboard, as the X server says.
WId x_input_focus() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const WId focus = reply ? reply->focus : 0;
    free(reply);
    xcb_disconnect(connection);
    return focus;
}

// The ICCCM state the window manager gave a window (WM_STATE: 1 normal, 3
// iconic; 0 when it has none), read on a connection of its own: the
// program's event loop does not run meanwhile, so it has not heard of it yet.
quint32 x_wm_state(WId window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 8, "WM_STATE"), nullptr);
    quint32 state = 0;
    if (atom) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, static_cast<xcb_window_t>(window), atom->atom, XCB_ATOM_ANY, 0, 2),
            nullptr);
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            state = *static_cast<const quint32*>(xcb_get_property_value(reply));
        free(reply);
        free(atom);
    }
    xcb_disconnect(connection);
    return state;
}
constexpr quint32 kIconicState = 3;

// Waits until the window manager has handled everything asked of it before
// the call: it answers a request for a window's frame extents in turn, so its
// answer comes after what it made of a window shown earlier (its focus too).
bool window_manager_caught_up() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(reply);
        return value;
    };
    const xcb_atom_t request = atom("_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
    // A window of its own that is never shown.
    const xcb_window_t probe = xcb_generate_id(connection);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = probe;
    message.type = request;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    bool answered = false;
    test::spin_until([&] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == extents)
                answered = true;
            free(event);
        }
        return answered;
    });
    xcb_disconnect(connection);
    return answered;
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
    // Waits until the window manager has taken `w` in (it then tells the frame's extents).
    static QString managed_frame_extents(const QWidget& w) {
        QString extents;
        test::spin_until([&] {
            extents = x_property(w.winId(), "_NET_FRAME_EXTENTS");
            return extents.contains(QLatin1Char('='));
        });
        return extents;
    }
    // The window the window manager made active.
    static QString active_window() { return root_property("_NET_ACTIVE_WINDOW"); }
    static QString hex_id(const QWidget& w) { return QStringLiteral("0x%1").arg(w.winId(), 0, 16); }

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

TEST_F(UnderWindowManager, ThePopupAppearsInTheCornerWithoutTakingTheFocusAndStaysWhereTheUserPutsIt) {
    MainWindow window(container, ui_test::stand_in_pages());
    window.show();
    ASSERT_TRUE(framed(window));
    // The user types in a window of their own.
    QLineEdit editor;
    editor.setWindowTitle(QStringLiteral("typing"));
    editor.resize(300, 40);
    editor.show();
    editor.activateWindow();
    editor.setFocus();
    ASSERT_TRUE(test::spin_until([&] { return editor.hasFocus() && active_window().endsWith(hex_id(editor)); }));

    OmissionPopupWindow& popup = OmissionPopupWindow::instance();
    OmissionAlertPayload payload{"TRON1", "万位", "大小", "大", 9, 8, 12, "1,2,3,4,5", "", "202501050100"};
    popup.add_message(QStringLiteral("遗漏提醒 - TRON1"), QStringLiteral("当前：TRON1，万位大小=大达到遗漏状态。"),
                      payload);
    ASSERT_TRUE(framed(popup));
    const QRect area = available();
    const QPoint corner = area.bottomRight() - QPoint(OmissionPopupWindow::kCornerGap, OmissionPopupWindow::kCornerGap);
    EXPECT_TRUE(test::spin_until([&] { return popup.frameGeometry().bottomRight() == corner; }))
        << "frame " << text_of(popup.frameGeometry()).toStdString() << " on " << text_of(area).toStdString();
    EXPECT_TRUE(area.contains(popup.frameGeometry()));
    EXPECT_LE(popup.frameGeometry().width(), std::max(380, area.width() / 3 + 10))
        << "leaves the window beside it free";

    // The user's window keeps the keyboard and the activation, draw after draw.
    for (int i = 0; i < 3; ++i) {
        popup.add_message(QStringLiteral("遗漏提醒 - TRON1"), QStringLiteral("下一期"), payload);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(editor.hasFocus());
    EXPECT_EQ(QApplication::activeWindow(), &editor);
    EXPECT_TRUE(active_window().endsWith(hex_id(editor))) << active_window().toStdString();
    EXPECT_EQ(popup.frameGeometry().bottomRight(), corner) << "it stays where it is";
    test::save_snapshot(&popup, QStringLiteral("wm_popup"));

    // The user drags it by its title bar, closes it; the next draw brings it back there.
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "no xdotool for the drag";
    const QRect before = popup.frameGeometry();
    const QPoint grip = before.topLeft() + QPoint(before.width() / 3, frame_of(popup).top() / 2);
    HeldButton button;
    ASSERT_TRUE(button.press_at(grip));
    for (int step = 1; step <= 8; ++step)
        ASSERT_TRUE(
            xdotool({"mousemove", QString::number(grip.x() - 50 * step), QString::number(grip.y() - 15 * step)}));
    ASSERT_TRUE(button.release());
    // Where the window manager let it go (it may snap to an edge on the way).
    ASSERT_TRUE(test::spin_until([&] {
        return (popup.frameGeometry().topLeft() - before.topLeft()).manhattanLength() > 200;
    })) << text_of(popup.frameGeometry()).toStdString();
    const QRect moved = popup.frameGeometry();
    popup.close();
    ASSERT_TRUE(test::spin_until([&] { return !popup.isVisible(); }));
    editor.activateWindow();
    ASSERT_TRUE(test::spin_until([&] { return active_window().endsWith(hex_id(editor)); }));
    popup.add_message(QStringLiteral("遗漏提醒 - TRON1"), QStringLiteral("再下一期"), payload);
    ASSERT_TRUE(framed(popup));
    EXPECT_TRUE(test::spin_until([&] { return popup.frameGeometry() == moved; }))
        << text_of(popup.frameGeometry()).toStdString() << " instead of " << text_of(moved).toStdString();
    EXPECT_TRUE(active_window().endsWith(hex_id(editor)));
    popup.close();

    // The next run's window (it reads the user settings anew) opens there too, framed.
    reset_user_settings();
    OmissionPopupWindow next;
    next.add_message(QStringLiteral("遗漏提醒 - TRON1"), QStringLiteral("下次运行"), payload);
    ASSERT_TRUE(framed(next));
    EXPECT_TRUE(test::spin_until([&] { return next.frameGeometry().topLeft() == moved.topLeft(); }))
        << text_of(next.frameGeometry()).toStdString() << " instead of " << text_of(moved).toStdString();
    EXPECT_TRUE(active_window().endsWith(hex_id(editor)));
    next.close();
}

// However the user left the popup (open, closed with its ×, minimised as its
// title bar's button does), the next alert brings it back without the focus:
// what the user types goes on reaching the box they type in.
TEST_F(UnderWindowManager, ThePopupComesBackWithoutTakingTheFocusHoweverItWasLeft) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "no xdotool to type";
    QLineEdit box;
    box.setWindowTitle(QStringLiteral("搜索"));
    box.resize(300, 40);
    box.move(available().topLeft() + QPoint(40, 40));
    box.show();
    ASSERT_TRUE(framed(box));
    OmissionPopupWindow& popup = OmissionPopupWindow::instance();
    const OmissionAlertPayload payload{"TRON1", "万位", "大小", "大", 9, 8, 12, "1,2,3,4,5", "", "202501050100"};
    const auto alert = [&] {
        popup.add_message(QStringLiteral("遗漏提醒 - TRON1"), QStringLiteral("当前：TRON1，万位大小=大达到遗漏状态。"),
                          payload);
    };
    struct Way {
        const char* name;
        std::function<bool()> leave;
    };
    const Way ways[] = {
        {"left open", [] { return true; }},
        {"closed with its ×", [&] { return popup.close() && test::spin_until([&] { return !popup.isVisible(); }); }},
        {"minimised",
         [&] {
             return xdotool({"windowminimize", QString::number(popup.winId())}) &&
                    test::spin_until([&] { return popup.isMinimized(); });
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        alert();
        ASSERT_TRUE(framed(popup));
        const QRect place = popup.frameGeometry();
        ASSERT_TRUE(way.leave());
        box.clear();
        box.activateWindow();
        box.setFocus();
        ASSERT_TRUE(test::spin_until([&] { return box.hasFocus() && x_input_focus() == box.winId(); }));

        alert();
        EXPECT_TRUE(popup.isVisible());
        EXPECT_FALSE(popup.isMinimized());
        ASSERT_TRUE(test::spin_until([&] {
            return x_property(popup.winId(), "WM_STATE").contains(QStringLiteral("Normal"));
        })) << "shown again";
        EXPECT_TRUE(test::spin_until([&] { return popup.frameGeometry() == place; }))
            << text_of(popup.frameGeometry()).toStdString() << " instead of " << text_of(place).toStdString();
        ASSERT_TRUE(window_manager_caught_up());
        EXPECT_EQ(x_input_focus(), box.winId()) << "the keyboard stays with the box";
        ASSERT_TRUE(xdotool({"type", "abc"}));
        EXPECT_TRUE(test::spin_until([&] { return box.text() == QStringLiteral("abc"); }, 10000))
            << "typed into the box: \"" << box.text().toStdString() << "\"";
        EXPECT_EQ(QApplication::activeWindow(), &box);
    }
    popup.close();
}

// The window manager iconifies the popup (as its title bar's 最小化 does),
// twenty times over: the next alert brings it back each time, without the
// focus, whether the program has already heard of the iconify or the alert
// comes before it has (a draw's pass keeps the event loop busy meanwhile).
TEST_F(UnderWindowManager, AnAlertBringsThePopupBackFromAnIconifyTwentyTimes) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "no xdotool to iconify";
    QLineEdit box;
    box.setWindowTitle(QStringLiteral("搜索"));
    box.resize(300, 40);
    box.move(available().topLeft() + QPoint(40, 40));
    box.show();
    ASSERT_TRUE(framed(box));
    OmissionPopupWindow& popup = OmissionPopupWindow::instance();
    const OmissionAlertPayload payload{"TRON1", "万位", "大小", "大", 9, 8, 12, "1,2,3,4,5", "", "202501050100"};
    const auto alert = [&] {
        popup.add_message(QStringLiteral("遗漏提醒 - TRON1"), QStringLiteral("当前：TRON1，万位大小=大达到遗漏状态。"),
                          payload);
    };
    const auto shown_normal = [&] {
        return popup.isVisible() && !popup.isMinimized() &&
               x_property(popup.winId(), "WM_STATE").contains(QStringLiteral("Normal"));
    };
    for (int round = 0; round < 20; ++round) {
        const bool heard = round % 2 == 1;
        SCOPED_TRACE(QStringLiteral("round %1, the program %2 heard of the iconify")
                         .arg(round + 1)
                         .arg(heard ? QStringLiteral("has") : QStringLiteral("has not"))
                         .toStdString());
        alert();
        ASSERT_TRUE(framed(popup));
        ASSERT_TRUE(test::spin_until(shown_normal));
        box.activateWindow();
        box.setFocus();
        ASSERT_TRUE(test::spin_until([&] { return box.hasFocus() && x_input_focus() == box.winId(); }));

        const WId iconified = popup.winId();
        ASSERT_TRUE(xdotool({"windowminimize", QString::number(iconified)}));
        // Waits on the X server alone: the program's event loop stays still.
        QElapsedTimer waited;
        waited.start();
        while (x_wm_state(iconified) != kIconicState && waited.elapsed() < test::kEventWaitMs) QThread::msleep(5);
        ASSERT_EQ(x_wm_state(iconified), kIconicState) << "the window manager iconified it";
        if (heard) {
            ASSERT_TRUE(test::spin_until([&] { return popup.isMinimized(); }));
        }

        alert();
        ASSERT_TRUE(test::spin_until(shown_normal))
            << "brought back: " << x_property(popup.winId(), "WM_STATE").toStdString();
        EXPECT_NE(x_wm_state(popup.winId()), kIconicState);
        ASSERT_TRUE(window_manager_caught_up());
        EXPECT_EQ(x_input_focus(), box.winId()) << "the keyboard stays with the box";
    }
    ASSERT_TRUE(xdotool({"type", "abc"}));
    EXPECT_TRUE(test::spin_until([&] { return box.text().endsWith(QStringLiteral("abc")); }, 10000))
        << "typed into the box: \"" << box.text().toStdString() << "\"";
    popup.close();
}

// The user's click meant for the page that lands on the popup just as it
// appears does nothing; a click a moment later copies. On the program's
// clock, which stands still here until the test moves it.
TEST_F(UnderWindowManager, AClickThatLandsOnThePopupAsItAppearsDoesNothing) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "no xdotool to click";
    app_clock::FakeClock clock(QDateTime::currentDateTime());
    OmissionPopupWindow& popup = OmissionPopupWindow::instance();
    popup.close();
    ASSERT_TRUE(test::spin_until([&] { return !popup.isVisible(); }));
    popup.add_message(QStringLiteral("遗漏提醒 - TRON1"), QStringLiteral("当前：TRON1，万位大小=大达到遗漏状态。"),
                      {"TRON1", "万位", "大小", "大", 9, 8, 12, "1,2,3,4,5", "", "202501050100"});
    ASSERT_TRUE(framed(popup));
    ASSERT_TRUE(test::spin_until([&] { return popup.windowHandle()->isExposed(); }));
    auto* copy = popup.findChild<QPushButton*>(QStringLiteral("copyAllButton"));
    ASSERT_NE(copy, nullptr);
    // Sees each click reach the button's window before the popup judges it.
    struct ReleaseSeen : QObject {
        QObject* button = nullptr;
        int releases = 0;
        bool eventFilter(QObject* watched, QEvent* e) override {
            if (watched == button && e->type() == QEvent::MouseButtonRelease) ++releases;
            return false;
        }
    } seen;
    seen.button = copy;
    qApp->installEventFilter(&seen);
    const auto click_copy = [&] {
        const int before = seen.releases;
        QGuiApplication::clipboard()->setText(QStringLiteral("用户自己的"));
        const QPoint at = copy->mapToGlobal(copy->rect().center());
        return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"}) &&
               test::spin_until([&] { return seen.releases > before; });
    };
    ASSERT_TRUE(click_copy());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("用户自己的")) << "the click did nothing";
    clock.advance_ms(OmissionPopupWindow::kClickGuardMs);
    ASSERT_TRUE(click_copy());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), popup.all_text()) << "a moment later it copies";
    qApp->removeEventFilter(&seen);
    popup.close();
}

TEST_F(UnderWindowManager, ConfirmationsAndTheCloudSyncDialogAreModalWithoutTitleBarButtons) {
    MainWindow window(container, ui_test::stand_in_pages());
    window.show();
    ASSERT_TRUE(framed(window));
    const QString framed_extents = managed_frame_extents(window);
    ASSERT_FALSE(framed_extents.endsWith(QStringLiteral("= 0, 0, 0, 0"))) << "a framed window, for comparison";

    MessageBox confirm(QStringLiteral("确认删除"), QStringLiteral("确定要删除这个监听任务吗？"), &window);
    confirm.show();
    EXPECT_TRUE(managed_frame_extents(confirm).endsWith(QStringLiteral("= 0, 0, 0, 0")))
        << "no title bar, so no minimise or maximise button";
    EXPECT_TRUE(x_property(confirm.winId(), "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_MODAL")));
    EXPECT_TRUE(window.frameGeometry().contains(confirm.frameGeometry())) << "centred over its window";
    test::save_snapshot(&confirm, QStringLiteral("wm_confirm"));
    confirm.close();

    auto* dialog = new CloudSyncProgressDialog(&window);
    dialog->start_sync();
    dialog->show();
    EXPECT_TRUE(managed_frame_extents(*dialog).endsWith(QStringLiteral("= 0, 0, 0, 0")));
    EXPECT_TRUE(x_property(dialog->winId(), "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_MODAL")));
    test::save_snapshot(dialog, QStringLiteral("wm_cloud_sync_dialog"));
    dialog->close();
}

// The cloud sync reports from the moment its dialog is shown, and each report
// may change the dialog's height while the window manager is still taking it
// in: the dialog stays where it opened, centred over the page's window.
TEST_F(UnderWindowManager, TheCloudSyncDialogOpensOverItsWindowAndStaysThereWhileItGrows) {
    MainWindow window(container, ui_test::stand_in_pages());
    window.show();
    ASSERT_TRUE(framed(window));
    const QString one_line = QStringLiteral("正在保存分段 1/4...");
    const QString three_lines = QStringLiteral(
        "正在下载分段 2/4：以太坊分分彩的历史开奖数据较多，下载与保存需要一些时间，请耐心等待，"
        "期间可以继续使用其他页面，同步不会因此中断。");

    auto* dialog = new CloudSyncProgressDialog(window.currentPage());
    dialog->start_sync();
    dialog->show();
    const QRect placed = dialog->geometry();
    EXPECT_EQ(placed.topLeft(), MessageBoxBase::placement(window.geometry(), placed.size(), available()));
    EXPECT_TRUE(window.geometry().contains(placed)) << text_of(placed).toStdString();
    int reports = 0;
    ASSERT_TRUE(test::spin_until([&] {
        Q_EMIT signalBus().cloud_sync_progress(QStringLiteral("Ethereum1"), reports % 4 + 1, 4, 0, 0,
                                               reports % 2 ? three_lines : one_line);
        ++reports;
        return reports > 40 && dialog->windowHandle()->isExposed();
    }));
    Q_EMIT signalBus().cloud_sync_progress(QStringLiteral("Ethereum1"), 2, 4, 0, 0, three_lines);
    EXPECT_TRUE(test::spin_until([&] { return dialog->height() > placed.height(); })) << "the dialog grew";
    std::optional<QPoint> shown;
    EXPECT_TRUE(test::spin_until([&] {
        shown = x_position(dialog->winId());
        return shown == placed.topLeft();
    })) << "at "
        << (shown ? shown->x() : -1) << "," << (shown ? shown->y() : -1) << " instead of "
        << text_of(placed).toStdString();
    test::save_snapshot(dialog, QStringLiteral("wm_cloud_sync_dialog_grown"));
    dialog->close();
}

// The longest closing line a cloud sync has (a save that failed, two games'
// holes still open) shows whole on the desktop: the box grows to every line
// of it, on the screen, and the window system shows it at that size.
TEST_F(UnderWindowManager, TheCloudSyncDialogShowsItsLongestClosingLineWhole) {
    MainWindow window(container, ui_test::stand_in_pages());
    window.show();
    ASSERT_TRUE(framed(window));
    const QString longest = QStringLiteral(
        "全部完成: 成功 1/2, 新增 1900 条；保存失败: 数据库所在磁盘已满: "
        "/home/someone/programs/Varnholt-Korvelin/data/lottery.db。新的数据暂未保存，"
        "腾出磁盘空间后会自动继续保存。；以太坊分分彩 仍缺期号 202501050020 之后至 202501050322 之前的开奖等 2 处"
        "；波场分分彩 仍缺期号 202501050120 之后至 202501050421 之前的开奖");
    auto* dialog = new CloudSyncProgressDialog(window.currentPage());
    dialog->start_sync();
    dialog->show();
    ASSERT_TRUE(test::spin_until([&] { return dialog->windowHandle()->isExposed(); }));
    SignalBus& bus = signalBus();
    Q_EMIT bus.cloud_sync_batch_progress(2, 2, QStringLiteral("TRON1"), QStringLiteral("正在同步 TRON1 (2/2)..."));
    Q_EMIT bus.cloud_sync_progress(QStringLiteral("TRON1"), 1, 2, 500, 1000, QStringLiteral("正在下载分段 1/2..."));
    Q_EMIT bus.cloud_sync_finished(QStringLiteral("TRON1"), false, 0, QStringLiteral("保存失败"));
    Q_EMIT bus.cloud_sync_batch_progress(2, 2, QString(), longest);
    auto* status = dialog->findChild<BodyLabel*>(QString(), Qt::FindChildrenRecursively);
    for (BodyLabel* label : dialog->findChildren<BodyLabel*>())
        if (label->text() == longest) status = label;
    ASSERT_TRUE(status && status->text() == longest);
    const auto whole = [&] {
        const QRect shown(status->mapTo(dialog, QPoint(0, 0)), status->size());
        return status->height() >= status->heightForWidth(status->width()) && dialog->rect().contains(shown);
    };
    EXPECT_TRUE(test::spin_until(whole)) << "its lines need " << status->heightForWidth(status->width())
                                         << " px, it has " << status->height();
    EXPECT_TRUE(available().contains(dialog->geometry())) << text_of(dialog->geometry()).toStdString();
    ASSERT_TRUE(window_manager_caught_up());
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(dialog->winId())});
    ASSERT_TRUE(xwininfo.waitForFinished(10000));
    const auto height = QRegularExpression(QStringLiteral("Height:\\s+(\\d+)"))
                            .match(QString::fromLocal8Bit(xwininfo.readAllStandardOutput()));
    ASSERT_TRUE(height.hasMatch());
    EXPECT_EQ(height.captured(1).toInt(), dialog->height()) << "the window system shows it at its size";
    EXPECT_TRUE(whole());
    test::save_snapshot(dialog, QStringLiteral("wm_cloud_sync_dialog_longest_line"));
    dialog->close();
}

// Each time a dialog opens, the program knows where the window system shows
// it: what opens from it (a drag, a popup) starts where the user sees it.
TEST_F(UnderWindowManager, EachTimeADialogOpensTheProgramKnowsWhereItIs) {
    MainWindow window(container, ui_test::stand_in_pages());
    window.show();
    ASSERT_TRUE(framed(window));
    struct Dialog {
        const char* name;
        std::function<MessageBoxBase*()> make;
    };
    const std::vector<Dialog> dialogs = {
        {"a confirmation",
         [&] {
             auto* box =
                 new MessageBox(QStringLiteral("确认删除"), QStringLiteral("确定要删除这个监听任务吗？"), &window);
             box->setAttribute(Qt::WA_DeleteOnClose);
             return box;
         }},
        {"the cloud sync dialog", [&] { return new CloudSyncProgressDialog(window.currentPage()); }},
    };
    for (const Dialog& d : dialogs) {
        for (int opening = 1; opening <= 5; ++opening) {
            SCOPED_TRACE(std::string(d.name) + ", opening " + std::to_string(opening));
            QPointer<MessageBoxBase> dialog = d.make();
            dialog->show();
            ASSERT_TRUE(test::spin_until([&] { return dialog->windowHandle()->isExposed(); }));
            std::optional<QPoint> shown;
            ASSERT_TRUE(test::spin_until([&] {
                shown = x_position(dialog->winId());
                return shown == dialog->pos() && shown == dialog->mapToGlobal(QPoint(0, 0));
            })) << "shown at "
                << (shown ? shown->x() : -1) << "," << (shown ? shown->y() : -1) << ", the program has "
                << text_of(dialog->geometry()).toStdString() << ", its inside mapped to "
                << dialog->mapToGlobal(QPoint(0, 0)).x() << "," << dialog->mapToGlobal(QPoint(0, 0)).y();
            dialog->close();
            ASSERT_TRUE(test::spin_until([&] { return dialog.isNull(); }));
        }
    }
}

// A dialog draws no title bar: the user drags it by any part that is not a control.
TEST_F(UnderWindowManager, ADialogMovesWhereTheUserDragsIt) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "no xdotool for the drag";
    MainWindow window(container, ui_test::stand_in_pages());
    window.show();
    ASSERT_TRUE(framed(window));
    // At its first opening and when opened again.
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        QPointer<CloudSyncProgressDialog> dialog = new CloudSyncProgressDialog(window.currentPage());
        dialog->start_sync();
        dialog->show();
        ASSERT_TRUE(test::spin_until([&] { return dialog->windowHandle()->isExposed(); }));
        // Where the user sees it.
        std::optional<QPoint> shown;
        ASSERT_TRUE(test::spin_until([&] {
            shown = x_position(dialog->winId());
            return shown == dialog->pos();
        }));
        const QPoint before = *shown;
        // By its title, "云端数据同步", towards the window's top-left corner.
        auto* title = dialog->findChild<QLabel*>();
        ASSERT_NE(title, nullptr);
        ASSERT_EQ(title->text(), QStringLiteral("云端数据同步"));
        // Each step waits for the program to see the press, then for the window to follow the pointer.
        struct PressSeen : QObject {
            bool seen = false;
            bool eventFilter(QObject*, QEvent* e) override {
                seen = seen || e->type() == QEvent::MouseButtonPress;
                return false;
            }
        } press;
        title->installEventFilter(&press);
        PointerWatch watch(dialog->winId());
        const QPoint grip = before + title->mapTo(dialog, title->rect().center());
        HeldButton button;
        ASSERT_TRUE(button.press_at(grip));
        ASSERT_TRUE(test::spin_until([&] { return press.seen; }));
        // The window manager follows the pointer from when it holds it; a motion before that is the dialog's.
        ASSERT_TRUE(test::spin_until([&] { return watch.grabbed_away(); })) << "the window manager took the pointer";
        for (int step = 1; step <= 8; ++step) {
            const std::optional<QPoint> last = shown;
            ASSERT_TRUE(
                xdotool({"mousemove", QString::number(grip.x() - 20 * step), QString::number(grip.y() - 10 * step)}));
            ASSERT_TRUE(test::spin_until([&] {
                shown = x_position(dialog->winId());
                return shown != last;
            })) << "step "
                << step;
        }
        ASSERT_TRUE(button.release());
        EXPECT_TRUE(test::spin_until([&] { return dialog->pos() == before - QPoint(160, 80); }))
            << text_of(dialog->geometry()).toStdString() << " from " << before.x() << "," << before.y();
        EXPECT_EQ(x_position(dialog->winId()), before - QPoint(160, 80));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(x_property(dialog->winId(), "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_MODAL")));
        title->removeEventFilter(&press);
        dialog->close();
        ASSERT_TRUE(test::spin_until([&] { return dialog.isNull(); }));
    }
}

// Dragged as far as the pointer goes toward any edge or corner of the screen,
// even under the tray and again by what is left of it, a dialog keeps its top
// strip inside the available area, and is dragged back by it.
TEST_F(UnderWindowManager, ADraggedDialogStaysWithinReach) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "no xdotool for the drag";
    MainWindow window(container, ui_test::stand_in_pages());
    window.show();
    ASSERT_TRUE(framed(window));
    const QRect area = available();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Drags the box from `grip` until the pointer is at `to`, through the window manager.
    const auto drag = [&](MessageBox& box, const QPoint& grip, const QPoint& to) {
        PointerWatch watch(box.winId());
        HeldButton button;
        if (!button.press_at(grip) || !test::spin_until([&] { return watch.grabbed_away(); })) return false;
        for (int step = 1; step <= 6; ++step) {
            const QPoint at = grip + (to - grip) * step / 6;
            if (!xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())})) return false;
        }
        return button.release();
    };
    // What the user sees of the band along the box's top, by which it is taken back.
    const auto strip_of = [&](const QPoint& at, const QSize& size) {
        return QRect(at, QSize(size.width(), std::min(size.height(), MessageBoxBase::kReachable.height()))) & area;
    };
    const auto reachable = [&](const QRect& strip, const QSize& size) {
        const QSize least = size.boundedTo(MessageBoxBase::kReachable);
        return strip.width() >= least.width() && strip.height() >= least.height();
    };
    struct Direction {
        const char* name;
        int dx, dy;
    };
    const Direction directions[] = {
        {"left", -1, 0},      {"right", 1, 0},      {"up", 0, -1},          {"down, under the tray", 0, 1},
        {"top-left", -1, -1}, {"top-right", 1, -1}, {"bottom-left", -1, 1}, {"bottom-right", 1, 1},
    };
    for (const Direction& d : directions) {
        SCOPED_TRACE(d.name);
        MessageBox box(QStringLiteral("确认重建"),
                       QStringLiteral("此操作将删除所有遗漏监听数据。\n\n请选择本次重建使用的历史时间范围："), &window);
        box.show();
        ASSERT_TRUE(
            test::spin_until([&] { return box.windowHandle()->isExposed() && x_position(box.winId()) == box.pos(); }));
        const QPoint edge(d.dx < 0   ? screen.left()
                          : d.dx > 0 ? screen.right()
                                     : 0,
                          d.dy < 0   ? screen.top()
                          : d.dy > 0 ? screen.bottom()
                                     : 0);
        QPoint grip = box.titleLabel()->mapToGlobal(box.titleLabel()->rect().center());
        // Twice: the second time by what the first drag left of it.
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE("drag " + std::to_string(round));
            const QPoint to(d.dx ? edge.x() : grip.x(), d.dy ? edge.y() : grip.y());
            ASSERT_TRUE(drag(box, grip, to));
            std::optional<QPoint> shown;
            EXPECT_TRUE(test::spin_until(
                [&] {
                    shown = x_position(box.winId());
                    return shown && *shown == box.pos() && reachable(strip_of(*shown, box.size()), box.size());
                },
                10000))
                << "at " << (shown ? shown->x() : -1) << "," << (shown ? shown->y() : -1) << " on "
                << text_of(area).toStdString();
            const QRect strip = strip_of(box.pos(), box.size());
            grip = QPoint(strip.center().x(), strip.top() + 12);
        }
        test::save_snapshot(
            &window, QStringLiteral("wm_dialog_dragged_") + QString::number(d.dx + 1) + QString::number(d.dy + 1));
        // And back by its strip, into the middle of the screen.
        ASSERT_TRUE(drag(box, grip, area.center()));
        EXPECT_TRUE(test::spin_until(
            [&] { return x_position(box.winId()) == box.pos() && area.contains(box.frameGeometry()); }, 10000))
            << text_of(box.frameGeometry()).toStdString();
        box.close();
    }
}

// The monitoring page's settings drawer opens beside its 设置 button, inside
// the window below its title bar: maximised, and in a window low on the screen.
TEST_F(UnderWindowManager, TheSettingsDrawerOpensInsideItsWindow) {
    struct Case {
        const char* name;
        bool maximised;
        int top;  // of the window's frame, from the available area's top
    };
    setFluentAnimationsEnabled(false);  // the drawer's place is where its slide ends
    for (const Case& c : {Case{"maximised", true, 0}, Case{"low on the screen", false, 120}}) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.setWindowTitle(QStringLiteral("遗漏监听"));
        auto* button = new PushButton(QStringLiteral("设置"), &window);
        const QRect area = available();
        const QPoint corner(area.left() + 20, area.top() + c.top);
        if (c.maximised) {
            window.showMaximized();
        } else {
            window.resize(std::min(1200, area.width() - 40), area.height() - c.top - 60);
            window.move(corner);
            window.show();
        }
        ASSERT_TRUE(framed(window));
        // Qt calls the window maximised at once; the window manager gives it the size after.
        ASSERT_TRUE(test::spin_until([&] {
            return c.maximised ? window.isMaximized() && window.frameGeometry() == area
                               : window.frameGeometry().topLeft() == corner;
        })) << "frame "
            << text_of(window.frameGeometry()).toStdString() << " on " << text_of(area).toStdString();
        // Where the page has it: in the row of buttons below the header, at the right.
        button->setGeometry(window.width() - 160, 110, 120, 40);
        button->show();
        QCoreApplication::processEvents();

        auto* drawer = new NoticeSettingsDrawer;
        drawer->set_games({{"Ethereum1", "以太坊分分彩"}, {"TRON1", "波场分分彩"}, {"Binance1", "币安分分彩"}});
        Flyout* flyout = Flyout::make(drawer, button, &window, FlyoutAnimationType::SLIDE_LEFT);
        QPointer<Flyout> guard(flyout);
        ASSERT_TRUE(test::spin_until([&] { return flyout->isVisible(); }));
        EXPECT_TRUE(window.geometry().contains(flyout->geometry()))
            << text_of(flyout->geometry()).toStdString() << " in " << text_of(window.geometry()).toStdString();
        EXPECT_LT(flyout->geometry().right(), button->mapToGlobal(QPoint(0, 0)).x()) << "left of its button";
        test::save_snapshot(flyout, QStringLiteral("wm_settings_drawer_") + (c.maximised ? "maximised" : "low"));
        flyout->close();
        EXPECT_TRUE(test::spin_until([&] { return guard.isNull(); }));
    }
    setFluentAnimationsEnabled(true);
}

// The popup stays on top of every window, but a dialog the user answers is
// never under it: while one is open the popup is an ordinary window below
// the dialog, and it is on top again once the dialog is answered.
TEST_F(UnderWindowManager, ThePopupStaysBehindAnOpenModalDialog) {
    MainWindow window(container, ui_test::stand_in_pages());
    window.show();
    ASSERT_TRUE(framed(window));
    OmissionPopupWindow& popup = OmissionPopupWindow::instance();
    OmissionAlertPayload payload{"TRON1", "万位", "大小", "大", 9, 8, 12, "1,2,3,4,5", "", "202501050100"};
    popup.add_message(QStringLiteral("遗漏提醒 - TRON1"), QStringLiteral("当前：TRON1，万位大小=大达到遗漏状态。"),
                      payload);
    ASSERT_TRUE(framed(popup));
    const auto above = [&] {
        return x_property(popup.winId(), "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
    };
    // Window ids bottom to top, as the window manager stacks them.
    const auto stacking = [] {
        const QString list = root_property("_NET_CLIENT_LIST_STACKING");
        QStringList ids;
        for (const QString& id : list.mid(list.indexOf(u'#') + 1).split(u',', Qt::SkipEmptyParts)) ids << id.trimmed();
        return ids;
    };
    ASSERT_TRUE(test::spin_until(above)) << "on top before any dialog";

    struct Dialog {
        const char* name;
        std::function<MessageBoxBase*()> make;
    };
    const std::vector<Dialog> dialogs = {
        {"a confirmation",
         [&] {
             return new MessageBox(QStringLiteral("确认删除"), QStringLiteral("确定要删除这个监听任务吗？"), &window);
         }},
        {"the cloud sync dialog", [&] { return new CloudSyncProgressDialog(window.currentPage()); }},
    };
    for (const Dialog& d : dialogs) {
        SCOPED_TRACE(d.name);
        MessageBoxBase* dialog = d.make();
        dialog->show();
        ASSERT_FALSE(managed_frame_extents(*dialog).isEmpty());
        EXPECT_TRUE(test::spin_until([&] { return !above(); }));
        EXPECT_TRUE(test::spin_until([&] {
            const QStringList ids = stacking();
            const qsizetype p = ids.indexOf(hex_id(popup));
            const qsizetype q = ids.indexOf(hex_id(*dialog));
            return p >= 0 && q >= 0 && p < q;
        })) << root_property("_NET_CLIENT_LIST_STACKING").toStdString();
        EXPECT_TRUE(popup.isVisible()) << "it stays open, behind";
        dialog->close();
        delete dialog;
        EXPECT_TRUE(test::spin_until(above)) << "on top again once the dialog is answered";
    }
    popup.close();
}

// However the user left the full window or the home window (minimised by the
// window manager, as a title bar's button does; the home window minimised by
// its own − button; closed; behind another window), every way the program
// offers to show it brings it back normal and in front: the tray's menu and
// icon, and the home window's four buttons for the full window.
TEST_F(UnderWindowManager, EveryWayToShowAWindowBringsItBackNormalAndInFront) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "no xdotool to minimise";
    TrayAppManagerParts parts;
    parts.make_main_window = [](DIContainer& c) { return new MainWindow(c, ui_test::stand_in_pages()); };
    TrayAppManager manager(container, std::move(parts));
    ASSERT_TRUE(manager.start());
    SimpleHomeView& home = *manager.simple_home;
    manager._show_main_window();
    MainWindow& full = *manager.main_window;
    ASSERT_TRUE(framed(full));
    // Frameless: the window manager's own state says it has taken it in.
    ASSERT_TRUE(test::spin_until([&] { return home.isVisible() && x_wm_state(home.winId()) == 1; }));
    const auto menu_entry = [&](const QString& text) -> QAction* {
        if (!manager.tray_manager || !manager.tray_manager->tray_menu) return nullptr;
        for (QAction* action : manager.tray_manager->tray_menu->actions())
            if (action->text() == text) return action;
        return nullptr;
    };
    const auto trigger = [&](const QString& text) {
        return [&, text] {
            QAction* action = menu_entry(text);
            if (!action) return false;
            action->trigger();
            return true;
        };
    };
    // Another window in front of them both.
    QLineEdit other;
    other.setWindowTitle(QStringLiteral("另一个程序"));
    other.resize(400, 60);
    struct Way {
        const char* name;
        QWidget* window;
        std::function<bool()> show;
    };
    std::vector<Way> ways = {
        {"the tray menu's 完整主页", &full, trigger(QStringLiteral("完整主页"))},
        {"the home window's 查看历史", &full, [&] { return home.ui->ViewHistoryBtn->click(), true; }},
        {"the home window's 监听任务", &full, [&] { return home.ui->ListeningTaskBtn->click(), true; }},
        {"the home window's 添加任务", &full, [&] { return home.ui->AddTaskBtn->click(), true; }},
        {"the home window's 软件设置", &full, [&] { return home.ui->SettingBtn->click(), true; }},
        {"the tray menu's 简单主页", &home, trigger(QStringLiteral("简单主页"))},
        {"a click on the tray icon", &home,
         [&] {
             TrayIcon* icon = manager.tray_manager ? manager.tray_manager->tray_icon : nullptr;
             const QRect place = icon ? icon->geometry() : QRect();
             if (place.isEmpty()) return false;
             return xdotool(
                 {"mousemove", QString::number(place.center().x()), QString::number(place.center().y()), "click", "1"});
         }},
    };
    struct Leave {
        const char* name;
        std::function<bool(QWidget&)> leave;  // false: not a way to leave this window
    };
    const Leave leaves[] = {
        {"minimised by the window manager",
         [&](QWidget& w) {
             return xdotool({"windowminimize", QString::number(w.winId())}) &&
                    test::spin_until([&] { return w.isMinimized() && x_wm_state(w.winId()) == kIconicState; });
         }},
        {"minimised by the window manager, the program not told yet",
         [&](QWidget& w) {
             if (!xdotool({"windowminimize", QString::number(w.winId())})) return false;
             // Waits on the X server alone: the program's event loop stays still.
             QElapsedTimer waited;
             waited.start();
             while (x_wm_state(w.winId()) != kIconicState && waited.elapsed() < test::kEventWaitMs) QThread::msleep(5);
             return x_wm_state(w.winId()) == kIconicState;
         }},
        {"minimised by its own − button",
         [&](QWidget& w) {
             if (&w != &home) return false;
             home.minimize_btn->click();
             return test::spin_until([&] { return x_wm_state(home.winId()) == kIconicState; });
         }},
        {"closed",
         [&](QWidget& w) {
             w.close();
             return test::spin_until([&] { return !w.isVisible(); });
         }},
        {"behind another window",
         [&](QWidget&) {
             other.show();
             other.raise();
             other.activateWindow();
             return test::spin_until([&] { return active_window().endsWith(hex_id(other)); });
         }},
    };
    // Window ids bottom to top, as the window manager stacks them.
    const auto on_top = [&](const QWidget& w) {
        const QString list = root_property("_NET_CLIENT_LIST_STACKING");
        QStringList ids;
        for (const QString& id : list.mid(list.indexOf(u'#') + 1).split(u',', Qt::SkipEmptyParts)) ids << id.trimmed();
        const qsizetype at = ids.indexOf(hex_id(w));
        const QWidget& sibling = &w == &full ? static_cast<const QWidget&>(home) : full;
        return at >= 0 && at > ids.indexOf(hex_id(other)) && at > ids.indexOf(hex_id(sibling));
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (QString::fromLatin1(way.name).contains(QStringLiteral("tray")) && !menu_entry(QStringLiteral("简单主页"))) {
            ADD_FAILURE() << "no tray on this screen";
            continue;
        }
        for (const Leave& leave : leaves) {
            SCOPED_TRACE(leave.name);
            QWidget& w = *way.window;
            w.showNormal();
            w.raise();
            w.activateWindow();
            ASSERT_TRUE(test::spin_until([&] { return w.isVisible() && x_wm_state(w.winId()) == 1; }));
            ASSERT_TRUE(window_manager_caught_up());
            if (!leave.leave(w)) continue;
            ASSERT_TRUE(way.show());
            EXPECT_TRUE(test::spin_until([&] {
                return w.isVisible() && !w.isMinimized() && x_wm_state(w.winId()) == 1 &&
                       !x_property(w.winId(), "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_HIDDEN"));
            })) << "normal: "
                << x_property(w.winId(), "WM_STATE").toStdString() << " "
                << x_property(w.winId(), "_NET_WM_STATE").toStdString();
            EXPECT_TRUE(test::spin_until([&] { return on_top(w); }))
                << "in front: " << root_property("_NET_CLIENT_LIST_STACKING").toStdString();
            EXPECT_TRUE(test::spin_until([&] { return active_window().endsWith(hex_id(w)); }))
                << "active: " << active_window().toStdString() << " instead of " << hex_id(w).toStdString();
            other.hide();
        }
    }
    test::save_snapshot(&home, QStringLiteral("wm_home_brought_back"));
    EXPECT_TRUE(test::spin_until([&] { return home.running_tasks() == 0; }));
}

TEST_F(UnderWindowManager, TheTrayBalloonReadsInTheDarkTheme) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "no tray on this screen";
    setTheme(Theme::DARK);
    QSystemTrayIcon icon(fluentIcon(FluentIcon::HOME));
    icon.show();
    icon.showMessage(QStringLiteral("遗漏提醒 - 波场分分彩"), QStringLiteral("本期 24 条遗漏提醒：万位大小=大 遗漏7期"),
                     QSystemTrayIcon::Information, 60000);
    QWidget* balloon = nullptr;
    ASSERT_TRUE(test::spin_until([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QBalloonTip") && w->isVisible()) balloon = w;
        return balloon != nullptr;
    }));
    const QImage shot = balloon->grab().toImage();
    for (QLabel* label : balloon->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        SCOPED_TRACE(label->text().toStdString());
        const QRect area = label->geometry();
        const QColor ground = shot.pixelColor(area.left() + 1, area.top() + 1);
        double best = 1.0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                best = std::max(best, contrastRatio(shot.pixelColor(x, y), ground));
        EXPECT_GE(best, 7.0) << "text against its ground " << ground.name().toStdString();
    }
    test::save_snapshot(balloon, QStringLiteral("wm_tray_balloon_dark"));
    setTheme(Theme::LIGHT);
}

}  // namespace
