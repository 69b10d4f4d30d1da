#include "src/presentation/ui/components/omission_popup_window.h"
#include "src/application/notification/popup_notification_service.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/utils/clock.h"
#include "src/infrastructure/settings/user_settings.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

OmissionAlertPayload payload(int omission, const QString& timestamp = "2024-05-01T10:00:00") {
    return OmissionAlertPayload{"Ethereum1", "万位", "大小", "大", omission, 10, 15, "4,0,5,5,2", timestamp};
}

class PopupWindowTest : public ::testing::Test {
protected:
    // The window keeps its place in the user settings: those of a folder of the test's own.
    void SetUp() override {
        reset_user_settings();
        reset();
    }
    void TearDown() override {
        save_screenshot();
        reset();
        reset_user_settings();
    }
    void reset() {
        OmissionPopupWindow& w = OmissionPopupWindow::instance();
        w.clear_entries();
        w.hide();
    }
    test::ScopedWorkdir workdir;
    // Under Xvfb, VK_SCREENSHOT_DIR=… keeps a picture of each test's window.
    void save_screenshot() {
        const QString dir = qEnvironmentVariable("VK_SCREENSHOT_DIR");
        if (dir.isEmpty() || !OmissionPopupWindow::instance().isVisible()) return;
        test::spin_for(100);  // let the layouts settle
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        OmissionPopupWindow::instance().grab().save(dir + "/popup_" + info->name() + ".png");
    }
};

TEST_F(PopupWindowTest, OneWindowForTheProcessNeverModalAndOnTop) {
    OmissionPopupWindow& a = OmissionPopupWindow::instance();
    EXPECT_EQ(&a, &OmissionPopupWindow::instance());
    EXPECT_EQ(a.windowModality(), Qt::NonModal);
    EXPECT_TRUE(a.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(a.objectName(), "OmissionPopupWindow");
}

// On top of other windows, but never over a dialog the user is answering,
// whether it blocks the whole program or only its window.
TEST_F(PopupWindowTest, WhileAModalDialogIsOpenItIsNoLongerAboveOtherWindows) {
    OmissionPopupWindow& w = OmissionPopupWindow::instance();
    w.add_message("遗漏提醒 - 1", "消息1", payload(1));
    const auto on_top = [&] { return w.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); };
    ASSERT_TRUE(on_top());
    QWidget main_window;
    main_window.show();
    for (const Qt::WindowModality modality : {Qt::ApplicationModal, Qt::WindowModal}) {
        SCOPED_TRACE(int(modality));
        QDialog dialog(&main_window);
        dialog.setWindowModality(modality);
        dialog.show();
        EXPECT_FALSE(on_top());
        EXPECT_TRUE(w.isVisible()) << "it stays open";
        dialog.close();
        EXPECT_TRUE(on_top());
    }
    // Shown while a dialog is open: behind from the start, on top once it is answered.
    w.hide();
    QDialog dialog(&main_window);
    dialog.setModal(true);
    dialog.show();
    w.add_message("弹窗提醒 - 测试", "这是一条测试弹窗提醒消息。", payload(2));
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(on_top());
    dialog.close();
    EXPECT_TRUE(on_top());
}

TEST_F(PopupWindowTest, ItsSizeLeavesMostOfALaptopScreenFree) {
    struct Case {
        QRect available;
        QSize size;
    };
    const Case cases[] = {
        {QRect(0, 0, 1920, 1056), QSize(420, 528)},  // its own where the screen has room
        {QRect(0, 0, 1366, 744), QSize(420, 372)},   // half the height on a laptop with its tray
        {QRect(0, 0, 1024, 576), QSize(360, 288)},   // never below its minimum
        {QRect(), QSize(420, 540)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OmissionPopupWindow::fitted_size(c.available), c.size)
            << c.available.width() << "x" << c.available.height();
}

TEST_F(PopupWindowTest, MessagesStandNewestFirstAndShowTheWindow) {
    OmissionPopupWindow& w = OmissionPopupWindow::instance();
    for (int i = 1; i <= 3; ++i) w.add_message(QString("遗漏提醒 - %1").arg(i), QString("消息%1").arg(i), payload(i));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.entry_texts(), (QStringList{"遗漏提醒 - 3\n消息3", "遗漏提醒 - 2\n消息2", "遗漏提醒 - 1\n消息1"}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "it holds back nothing of the popup service";

    for (int i = 4; i <= 10; ++i) w.add_message(QString::number(i), "m", payload(i));
    EXPECT_EQ(w.entry_count(), 10);
    EXPECT_EQ(w.entry_texts().front(), "10\nm");
    EXPECT_EQ(w.entry_texts().back(), "遗漏提醒 - 1\n消息1");
}

TEST_F(PopupWindowTest, ClosingHidesAndTheNextMessageBringsItBackWithTheEarlierOnes) {
    OmissionPopupWindow& w = OmissionPopupWindow::instance();
    w.add_message("A", "first", payload(1));
    w.close();
    EXPECT_FALSE(w.isVisible());
    w.add_message("B", "second", payload(2, ""));  // no timestamp, as the test message has none
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(&w, &OmissionPopupWindow::instance());
    EXPECT_EQ(w.entry_texts(), (QStringList{"B\nsecond", "A\nfirst"}));
}

// Where the user leaves it is where it comes back: in this run, and in the
// next, where a new window reads the place the last one left in the user
// settings. A place that is no longer on the screen is pulled onto it whole.
TEST_F(PopupWindowTest, ComesBackWhereTheUserLeftItInThisRunAndTheNext) {
    OmissionPopupWindow& w = OmissionPopupWindow::instance();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    w.add_message("A", "first", payload(1));
    const QSize outer = w.frameGeometry().size();
    struct Case {
        const char* name;
        QPoint left_at;
        QPoint next_run;
    };
    const Case cases[] = {
        {"inside the screen", area.topLeft() + QPoint(30, 40), area.topLeft() + QPoint(30, 40)},
        {"over the bottom-right edges", area.bottomRight() - QPoint(100, 50),
         area.bottomRight() + QPoint(1, 1) - QPoint(outer.width(), outer.height())},
        {"above and left of the screen", area.topLeft() - QPoint(200, 300), area.topLeft()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.move(c.left_at);  // as the user drags it
        w.close();
        w.add_message("B", "second", payload(2));
        EXPECT_EQ(w.frameGeometry().topLeft(), c.left_at) << "this run: where it was";
        w.close();

        reset_user_settings();  // the next run reads the file anew
        OmissionPopupWindow next;
        next.add_message("C", "third", payload(3));
        EXPECT_EQ(next.frameGeometry().topLeft(), c.next_run);
        EXPECT_TRUE(area.contains(next.frameGeometry()));
    }
}

// A click that lands on the window in its first moment after it appears was
// aimed at what the window now covers: it does nothing, however the window
// came (shown, shown again, on top again once a dialog is answered). A later
// click works.
TEST_F(PopupWindowTest, AClickInItsFirstMomentDoesNothingALaterOneWorks) {
    app_clock::FakeClock clock(QDateTime(QDate(2025, 1, 5), QTime(10, 0)));
    OmissionPopupWindow& w = OmissionPopupWindow::instance();
    auto* copy = w.findChild<QPushButton*>("copyAllButton");
    ASSERT_NE(copy, nullptr);
    const auto copied = [&] { return QGuiApplication::clipboard()->text() == w.all_text(); };
    const auto click_copy = [&] {
        QGuiApplication::clipboard()->setText(QStringLiteral("the user's own"));
        QTest::mouseClick(copy, Qt::LeftButton);
        return copied();
    };
    const auto alert = [&] { w.add_message("遗漏提醒 - Ethereum1", "消息", payload(12)); };
    QWidget main_window;
    main_window.show();
    struct Way {
        const char* name;
        std::function<void()> bring;
    };
    const Way ways[] = {
        {"shown", alert},
        {"shown again after closing",
         [&] {
             w.close();
             alert();
         }},
        {"shown again after minimising",
         [&] {
             w.showMinimized();
             ASSERT_TRUE(test::spin_until([&] { return w.isMinimized(); }));
             alert();
         }},
        {"on top again once a dialog is answered",
         [&] {
             QDialog dialog(&main_window);
             dialog.setModal(true);
             dialog.show();
             alert();
             clock.advance_ms(5000);  // the dialog is answered later
             dialog.close();
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.bring();
        ASSERT_TRUE(w.isVisible());
        EXPECT_FALSE(click_copy()) << "at once";
        clock.advance_ms(OmissionPopupWindow::kClickGuardMs - 1);
        EXPECT_FALSE(click_copy()) << "still in its first moment";
        clock.advance_ms(1);
        EXPECT_TRUE(click_copy()) << "a moment later";
    }

    // Left open, a new message changes nothing: its buttons stay where they were.
    alert();
    EXPECT_TRUE(click_copy());
    // Pressed in its first moment and released after it: no click either.
    w.close();
    alert();
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's own"));
    QTest::mousePress(copy, Qt::LeftButton);
    clock.advance_ms(2000);
    QTest::mouseRelease(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("the user's own"));
    EXPECT_TRUE(click_copy()) << "the next click works";
}

TEST_F(PopupWindowTest, TextsCanBeSelectedCopiedAndCleared) {
    OmissionPopupWindow& w = OmissionPopupWindow::instance();
    w.add_message("T1", "当前：Ethereum1，万位大小=大达到遗漏状态。当前遗漏12期。", payload(12));
    w.add_message("T2", "second", payload(13));
    const auto labels = w.findChildren<QLabel*>("entryMessage");
    ASSERT_EQ(labels.size(), 2);
    for (QLabel* l : labels) EXPECT_TRUE(l->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));

    auto* copy = w.findChild<QPushButton*>("copyAllButton");
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w.all_text());
    EXPECT_TRUE(w.all_text().startsWith("T2\nsecond\n\nT1\n"));

    w.findChild<QPushButton*>("clearButton")->click();
    EXPECT_EQ(w.entry_count(), 0);
    EXPECT_FALSE(copy->isEnabled());
}

TEST_F(PopupWindowTest, KeepsABoundedNumberOfEntries) {
    OmissionPopupWindow& w = OmissionPopupWindow::instance();
    for (int i = 0; i < OmissionPopupWindow::MAX_ENTRIES + 5; ++i) w.add_message(QString::number(i), "m", payload(i));
    EXPECT_EQ(w.entry_count(), OmissionPopupWindow::MAX_ENTRIES);
    EXPECT_EQ(w.entry_texts().back(), "5\nm");
}

TEST_F(PopupWindowTest, TheServiceReachesTheWindowThroughItsInterface) {
    test::ScopedWorkdir wd;
    reset_user_settings();
    PopupNotificationService service(nullptr,
                                     []() -> IOmissionPopupWindow& { return OmissionPopupWindow::instance(); });
    service.test_popup();
    Q_EMIT signalBus().show_omission_popup("遗漏提醒 - Ethereum1",
                                           "当前：Ethereum1，万位大小=大达到遗漏状态。当前遗漏12期。", payload(12));
    EXPECT_EQ(OmissionPopupWindow::instance().entry_texts(),
              (QStringList{"遗漏提醒 - Ethereum1\n当前：Ethereum1，万位大小=大达到遗漏状态。当前遗漏12期。",
                           "弹窗提醒 - 测试\n这是一条测试弹窗提醒消息。"}));
    reset_user_settings();
}

}  // namespace
