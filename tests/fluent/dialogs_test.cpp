// Message boxes and flyouts: answers, hooks that subclasses override, sizes
// that callers read right after construction, placement and clean-up.

#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/flyout.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/message_box.h"
#include "src/presentation/ui/fluent/text_inputs.h"
#include "tests/fluent/fluent_test_env.h"
#include "tests/support/test_support.h"
#include "tests/support/window_snapshot.h"

#include <QFrame>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

using fluent_test::KitTest;

// Drives the kit's modal boxes and flyouts without a blocking event loop. Tests that call exec()
// or getInt() first install an exec hook, which receives the box, shows it, plays the user's part
// and returns the result that the call hands back. Other tests call show(), make() or the static
// placement functions directly. The hook is shared static state and its lambdas capture locals of
// a test by reference, so TearDown clears it after every message box test. Checks on deletion hold
// a QPointer and run the posted events first, because Qt carries out deferred deletions from
// there.
class MessageBoxTest : public KitTest {
protected:
    void TearDown() override { MessageBoxBase::setExecHookForTests(nullptr); }
};

// Puts the same box through four answers. exec() returns whatever the hook returns, so the
// expected codes are compared without a real modal loop: Accepted after the yes button, Rejected
// after cancel, close() or Escape.
TEST_F(MessageBoxTest, ExecAcceptsOnlyTheConfirmButton) {
    struct Case {
        const char* name;
        std::function<void(MessageBoxBase*)> answer;
        int expected;
    };
    const std::vector<Case> cases = {
        {"confirm", [](MessageBoxBase* b) { b->yesButton()->click(); }, QDialog::Accepted},
        {"cancel", [](MessageBoxBase* b) { b->cancelButton()->click(); }, QDialog::Rejected},
        {"close control", [](MessageBoxBase* b) { b->close(); }, QDialog::Rejected},
        {"escape", [](MessageBoxBase* b) { QTest::keyClick(b, Qt::Key_Escape); }, QDialog::Rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook is installed anew for each case because it captures that case. The box has to
        // be visible before it is answered, since QDialog turns a close into a rejection only for
        // a visible dialog. Clicks and key events sent this way are handled synchronously, so
        // result() is settled when it is read.
        MessageBoxBase::setExecHookForTests([&c](MessageBoxBase* box) {
            box->show();
            c.answer(box);
            return box->result();
        });
        MessageBox box(QStringLiteral("确认重建"), QStringLiteral("将清空全部遗漏数据。\n\n是否继续？"));
        EXPECT_EQ(box.exec(), c.expected);
    }
}

TEST_F(MessageBoxTest, ConfirmationsAreModalAndDrawTheirOwnFrame) {
    // A window manager's frame would offer minimise and maximise on a dialog.
    QWidget page;
    page.show();
    for (const char* title : {"确认删除", "确认重建", "清空开奖数据", "最终确认"}) {
        SCOPED_TRACE(title);
        bool modal_when_shown = false;
        MessageBoxBase::setExecHookForTests([&](MessageBoxBase* box) {
            box->show();
            // Qt applies modality when a window is shown, so the constructor or exec() must have
            // set it before the hook ran. The state is stored here because the cancel click that
            // follows ends the dialog, leaving nothing modal to inspect once exec() has returned.
            modal_when_shown = box->isModal() && QApplication::activeModalWidget() == box;
            box->cancelButton()->click();
            return box->result();
        });
        MessageBox box(QString::fromUtf8(title), QStringLiteral("此操作不可撤销。"), &page);
        EXPECT_TRUE(box.windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_EQ(box.windowType(), Qt::Dialog);
        EXPECT_EQ(box.exec(), QDialog::Rejected);
        EXPECT_TRUE(modal_when_shown);
        EXPECT_EQ(box.titleLabel()->text(), QString::fromUtf8(title)) << "the title is read inside the box";
    }
}

// The blank line between the two paragraphs has to survive in the label's text while word wrap is
// on, so wrapping must not be achieved by rewriting the text. Captions are defaults that callers
// may replace through the button itself.
TEST_F(MessageBoxTest, DefaultCaptionsAndTextsKeepTheirBreaks) {
    MessageBox box(QStringLiteral("确认清空"), QStringLiteral("第一行\n\n第三行"));
    EXPECT_EQ(box.yesButton()->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.cancelButton()->text(), QStringLiteral("取消"));
    EXPECT_EQ(box.contentLabel()->text(), QStringLiteral("第一行\n\n第三行"));
    EXPECT_TRUE(box.contentLabel()->wordWrap());
    box.yesButton()->setText(QStringLiteral("开始重建"));
    EXPECT_EQ(box.yesButton()->text(), QStringLiteral("开始重建"));
}

TEST_F(MessageBoxTest, PanelIsLaidOutWhenTheConstructorReturns) {
    MessageBox box(QStringLiteral("选择重建范围"), QStringLiteral("请选择重建所用的历史范围。"));
    // Callers grow the panel from its current size: it must be its real one, not Qt's 100x30.
    EXPECT_GE(box.widget()->width(), box.widget()->sizeHint().width());
    EXPECT_GE(box.widget()->height(), box.widget()->sizeHint().height());
    // Qt gives a child widget that was never laid out a height of 30, so a height above 60 can
    // only come from a real layout pass inside the constructor.
    EXPECT_GT(box.widget()->height(), 60);

    auto* frame = new QFrame(box.widget());
    auto* lay = new QVBoxLayout(frame);
    lay->addWidget(new BodyLabel(QStringLiteral("最近一周"), frame));
    lay->addWidget(new BodyLabel(QStringLiteral("最近一月"), frame));
    box.textLayout()->addWidget(frame, 0, Qt::AlignTop);
    // Uses the panel the way callers do: read the current size, then fix a larger one that has
    // room for the added frame. If the constructor left a placeholder height, this sum would be
    // too small and the frame would stick out below the panel, which the bottom check after show()
    // would catch.
    box.widget()->setFixedSize(std::max(box.widget()->width(), 420),
                               box.widget()->height() + frame->sizeHint().height() + 12);
    box.show();
    EXPECT_TRUE(frame->isVisible());
    EXPECT_LE(frame->geometry().bottom(), box.widget()->height());
    test::save_snapshot(&box, QStringLiteral("kit_message_box"));
}

// A box whose cancel keeps it open and whose close is seen by its own handler.
class ProgressBox : public MessageBoxBase {
public:
    // Counts are public so that a test can tell which path a user action took: the cancel hook or
    // the close event.
    int closeEvents = 0;
    int cancels = 0;

protected:
    // Does not call the base, so the rejection that the base would apply is replaced by a count
    // and the box stays open.
    void onCancelClicked() override { ++cancels; }
    // Counts first, then hands the event to the base, which still decides what closing does.
    // Without that call the box's normal closing would be lost.
    void closeEvent(QCloseEvent* e) override {
        ++closeEvents;
        MessageBoxBase::closeEvent(e);
    }
};

// Covers the base used without exec(): show() alone must leave it non-modal, cancel goes to the
// virtual hook, and Escape arrives in closeEvent() exactly as close() does, so a subclass needs
// one handler for both.
TEST_F(MessageBoxTest, BaseShowsNonModallyAndRoutesEscapeThroughCloseEvent) {
    // Allocated on the heap because the test asks whether closing deletes the box; the guard
    // becomes null if it does.
    auto* box = new ProgressBox;
    QPointer<ProgressBox> guard(box);
    box->widget()->setMinimumWidth(400);
    box->yesButton()->hide();
    box->cancelButton()->setText(QStringLiteral("取消同步"));
    box->show();
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::FramelessWindowHint));

    box->cancelButton()->click();
    EXPECT_EQ(box->cancels, 1);
    EXPECT_TRUE(box->isVisible());  // the base's own rejection did not apply

    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(box->closeEvents, 1);
    EXPECT_FALSE(box->isVisible());
    box->show();
    box->close();
    // The count goes from 1 to 2: the box could be shown again after Escape and its second closing
    // was reported once, not twice.
    EXPECT_EQ(box->closeEvents, 2);
    // deleteLater() takes effect through a posted event. Running those events now makes a deletion
    // requested by either close show up in the guard, which would otherwise still look alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard.isNull());  // closing never deletes the box
    delete box;
}

// placement() is static and works on plain rectangles, so the cases need no window. Centring
// halves the size difference: for the first, (1200 - 402) / 2 = 399 and (719 - 359) / 2 = 180. The
// result is then pushed back onto the screen: in the third, y would be 400 - 9 = 391 and the
// bottom 750, past 744, so y becomes 744 - 359 = 385. Odd differences are cut towards zero, as in
// the fourth, where -259 / 2 gives -129.
TEST_F(MessageBoxTest, PlacementCentresOverTheWindowInsideItAndOnTheScreen) {
    const QRect screen(0, 0, 1366, 744);
    const QSize box(402, 359);
    struct Case {
        const char* name;
        QRect window;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {"centred over the window", QRect(83, 20, 1200, 719), QPoint(83 + 399, 20 + 180)},
        {"a window lower on the screen", QRect(100, 300, 900, 440), QPoint(100 + 249, 300 + 40)},
        {"a window lower than the box is tall", QRect(100, 400, 900, 340), QPoint(100 + 249, 744 - 359)},
        {"a window smaller than the box, over it", QRect(500, 300, 200, 100), QPoint(500 - 101, 300 - 129)},
        {"a window reaching off the screen", QRect(1100, 500, 600, 600), QPoint(1366 - 402, 744 - 359)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessageBoxBase::placement(c.window, box, screen), c.expected);
    }
}

// The page sits off-centre in its window: its centre is at x = 200 + 240 = 440, the window's at
// 340. Centring over the parent that was passed in would therefore land 100 pixels too far right.
// The move between the two shows proves that the position is worked out on every show, not kept
// from the first.
TEST_F(MessageBoxTest, EachShowOpensCentredOverTheParentsWindow) {
    QWidget window;
    // Inside the offscreen screen (800x600).
    window.setGeometry(60, 40, 680, 520);
    auto* page = new QWidget(&window);
    page->setGeometry(200, 0, 480, 520);
    window.show();
    MessageBox box(QStringLiteral("确认删除"), QStringLiteral("确定要删除这个监听任务吗？"), page);
    box.show();
    EXPECT_EQ(box.geometry().center(), window.geometry().center()) << "over the window, not the page";
    box.hide();
    window.move(90, 60);
    box.show();
    EXPECT_EQ(box.geometry().center(), window.geometry().center()) << "again after the window moved";
}

// Offscreen there is no window system to move the box: it follows the pointer itself.
TEST_F(MessageBoxTest, DraggingAnythingButAControlMovesTheBox) {
    MessageBox box(QStringLiteral("确认删除"), QStringLiteral("确定要删除这个监听任务吗？"));
    box.show();
    const QPoint start = box.pos();
    // Sends a press, a move and a release straight to a widget. QApplication passes mouse events
    // that a widget ignores on to its parent, so a press on a label can reach the box behind it.
    // The start point is mapped afresh on each call, as an earlier drag may have moved the box.
    const auto drag = [&](QWidget* on, QPoint by) {
        const QPoint from = on->mapToGlobal(on->rect().center());
        QMouseEvent press(QEvent::MouseButtonPress, on->rect().center(), from, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(on, &press);
        QMouseEvent move(QEvent::MouseMove, on->rect().center() + by, from + by, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(on, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, on->rect().center() + by, from + by, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(on, &release);
    };
    drag(box.titleLabel(), QPoint(-120, -60));
    EXPECT_EQ(box.pos(), start + QPoint(-120, -60)) << "by its title";
    // Offsets add up from the first position: (-120, -60) and then (30, 40) make (-90, -20). The
    // button drag after this must leave that sum unchanged.
    drag(box.widget(), QPoint(30, 40));
    EXPECT_EQ(box.pos(), start + QPoint(-90, -20)) << "by its panel";
    drag(box.cancelButton(), QPoint(200, 200));
    EXPECT_EQ(box.pos(), start + QPoint(-90, -20)) << "a button is pressed, not dragged";
}

// However far it is dragged (offscreen it follows the pointer itself) or
// moved (as a window manager does), the band along its top keeps enough of
// itself inside the available area to be taken back.
TEST_F(MessageBoxTest, DraggedOrMovedFarTheBoxKeepsItsTopWithinReach) {
    MessageBox box(QStringLiteral("确认重建"), QStringLiteral("此操作将删除所有遗漏监听数据。"));
    box.show();
    const QRect area = box.screen()->availableGeometry();
    const QSize size = box.size();
    // A box smaller than kReachable in one direction can show no more than its own size there, so
    // the required part is bounded by the box.
    const QSize least = size.boundedTo(MessageBoxBase::kReachable);
    // Intersects the strip along the box's top with the available area. The strip has to be
    // visible in its full height but may lose width down to the required part. If 100 by 40 were
    // required of a box 400 wide, x = -300 would pass and x = -301 would not.
    const auto reachable = [&] {
        const QRect band = QRect(box.pos(), QSize(size.width(), least.height())) & area;
        return band.width() >= least.width() && band.height() == least.height();
    };
    struct Case {
        const char* name;
        QPoint by;
    };
    const Case cases[] = {
        {"left", {-5000, 0}},
        {"right", {5000, 0}},
        {"up", {0, -5000}},
        {"down", {0, 5000}},
        {"top-left", {-5000, -5000}},
        {"top-right", {5000, -5000}},
        {"bottom-left", {-5000, 5000}},
        {"bottom-right", {5000, 5000}},
    };
    QLabel* title = box.titleLabel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from the centre, so the position where the previous case ended has no
        // influence. The title's global position is read after this move for the same reason.
        box.move(MessageBoxBase::placement(area, size, area));
        const QPoint from = title->mapToGlobal(title->rect().center());
        QMouseEvent press(QEvent::MouseButtonPress, title->rect().center(), from, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(title, &press);
        QMouseEvent move(QEvent::MouseMove, title->rect().center() + c.by, from + c.by, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(title, &move);
        // Checked while the button is still held: the limit has to apply during the drag and not
        // just on release.
        EXPECT_TRUE(reachable()) << "dragged to " << box.pos().x() << "," << box.pos().y();
        QMouseEvent release(QEvent::MouseButtonRelease, title->rect().center() + c.by, from + c.by, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(title, &release);

        // Pushes the box further the same way with a plain move(), which involves no mouse events,
        // so the limit cannot live in the drag code alone.
        box.move(box.pos() + c.by);
        EXPECT_TRUE(reachable()) << "moved to " << box.pos().x() << "," << box.pos().y();
    }
    // A move inside the area is the user's own.
    box.move(area.topLeft() + QPoint(10, 20));
    // Compared exactly, so a position that needs no correction is neither snapped nor recentred.
    EXPECT_EQ(box.pos(), area.topLeft() + QPoint(10, 20));
}

// getInt() must behave like QInputDialog::getInt(): the entered value with ok true on
// confirmation, the initial value with ok false otherwise. The hook checks the box while it is
// open, the loop checks what the call returned.
TEST_F(MessageBoxTest, TheNumberQuestionShowsItsTitleWholeAndAnswersAsQInputDialog) {
    QWidget page;
    page.show();
    const QString label = QStringLiteral("当前遗漏: 7\n最大遗漏: 12\n\n请输入通知期数（0表示使用最大遗漏）:");
    struct Case {
        const char* name;
        std::function<void(IntegerInputBox*)> answer;
        bool ok;
        int value;
    };
    const std::vector<Case> cases = {
        {"typed and Enter",
         [](IntegerInputBox* b) {
             // No clearing beforehand: the result 30, rather than 3012 or 1230, shows that the
             // initial 12 is replaced by the first digit typed.
             QTest::keyClicks(b->spinBox(), QStringLiteral("30"));
             QTest::keyClick(b->spinBox(), Qt::Key_Return);
         },
         true, 30},
        {"unchanged and confirmed", [](IntegerInputBox* b) { b->yesButton()->click(); }, true, 12},
        {"above the range",
         [](IntegerInputBox* b) {
             // The spin box clamps 12000 to its maximum, so confirming returns 9999.
             b->spinBox()->setValue(12000);
             b->yesButton()->click();
         },
         true, 9999},
        {"cancelled",
         [](IntegerInputBox* b) {
             // The edited 3 must be dropped on cancel; the call returns the initial 12.
             b->spinBox()->setValue(3);
             b->cancelButton()->click();
         },
         false, 12},
        {"escape", [](IntegerInputBox* b) { QTest::keyClick(b->spinBox(), Qt::Key_Escape); }, false, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IntegerInputBox* asked = nullptr;
        MessageBoxBase::setExecHookForTests([&](MessageBoxBase* box) {
            asked = qobject_cast<IntegerInputBox*>(box);
            // The cast to int keeps both returns of the lambda the same type, which return type
            // deduction requires.
            if (!asked) return int(QDialog::Rejected);
            box->show();
            EXPECT_TRUE(box->isModal());
            EXPECT_TRUE(box->windowFlags().testFlag(Qt::FramelessWindowHint)) << "no minimise or maximise button";
            EXPECT_EQ(asked->titleLabel()->text(), QStringLiteral("设置通知期数"));
            EXPECT_GE(asked->titleLabel()->width(), asked->titleLabel()->sizeHint().width()) << "the title is whole";
            EXPECT_EQ(asked->contentLabel()->text(), label);
            EXPECT_EQ(asked->spinBox()->minimum(), 0);
            EXPECT_EQ(asked->spinBox()->maximum(), 9999);
            EXPECT_EQ(asked->spinBox()->value(), 12);
            EXPECT_EQ(asked->focusWidget(), asked->spinBox()) << "ready to type the number";
            c.answer(asked);
            return box->result();
        });
        // Starts as the opposite of the expected flag, so a call that never writes it fails the
        // check.
        bool ok = !c.ok;
        const int value = IntegerInputBox::getInt(&page, QStringLiteral("设置通知期数"), label, 12, 0, 9999, 1, &ok);
        ASSERT_NE(asked, nullptr);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(value, c.value);
    }
    MessageBoxBase::setExecHookForTests([](MessageBoxBase* box) {
        box->show();
        test::save_snapshot(box, QStringLiteral("kit_integer_input_box"));
        return int(QDialog::Rejected);
    });
    IntegerInputBox::getInt(&page, QStringLiteral("设置通知期数"), label, 12, 0, 9999);
}

class FlyoutTest : public KitTest {};

// The flyout's vertical centre goes on the target's: 400 + 32 / 2 = 416, less half of 300, gives y
// = 266. Sideways it keeps kGap from the target's near edge. In the last case both coordinates
// come out negative (y is 20 - 150 = -130), so both are raised to 0.
TEST_F(FlyoutTest, PlacementBesideTheTargetWithItsVerticalCentre) {
    const QRect screen(0, 0, 1920, 1040);
    const QSize size(520, 300);
    struct Case {
        const char* name;
        QRect target;
        FlyoutAnimationType type;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {"left of a button", QRect(1000, 400, 100, 32), FlyoutAnimationType::SLIDE_LEFT,
         QPoint(1000 - 520 - Flyout::kGap, 416 - 150)},
        {"right of a button", QRect(100, 400, 100, 32), FlyoutAnimationType::SLIDE_RIGHT,
         QPoint(200 + Flyout::kGap, 416 - 150)},
        // A 1x1 anchor at the host's right edge: the flyout sits against that edge.
        {"anchor at host edge", QRect(1399, 500, 1, 1), FlyoutAnimationType::SLIDE_LEFT,
         QPoint(1399 - 520 - Flyout::kGap, 500 - 150)},
        {"kept on screen", QRect(100, 10, 50, 20), FlyoutAnimationType::SLIDE_LEFT, QPoint(0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Flyout::placement(c.target, size, c.type, screen), c.expected);
    }
}

// A tall drawer beside a button near the window's top: inside the window,
// below its title bar, maximised or low on the screen; where the window is
// too small for it, on the screen.
TEST_F(FlyoutTest, OpensInsideTheWindowOfItsParent) {
    struct Case {
        const char* name;
        QRect window;  // client area
        bool inside;
    };
    const std::vector<Case> cases = {
        {"maximised", QRect(0, 20, 1366, 724), true},
        {"low on the screen", QRect(20, 160, 1200, 580), true},
        {"too small for it", QRect(20, 400, 900, 300), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.setGeometry(c.window);
        auto* page = new QWidget(&window);
        page->setGeometry(window.rect());
        auto* button = new PushButton(QStringLiteral("设置"), page);
        // Near the top on purpose. In the second case the button's centre is at y = 160 + 130 =
        // 290, so a flyout 543 tall would start at 290 - 271 = 19, above the window. It has to
        // come down to 160 or lower, and 160 + 543 = 703 still fits above the window's end at 740.
        // In the third case 543 exceeds the height of 300, so just the screen limit can hold.
        button->setGeometry(window.width() - 160, 110, 120, 40);
        window.show();
        auto* view = new FlyoutViewBase;
        view->setFixedSize(520, 543);
        Flyout* flyout = Flyout::make(view, button, page, FlyoutAnimationType::SLIDE_LEFT);
        const QRect screen = window.screen()->availableGeometry();
        EXPECT_EQ(window.geometry().contains(flyout->geometry()), c.inside) << flyout->geometry().y();
        EXPECT_TRUE(screen.contains(flyout->geometry()));
        EXPECT_LT(flyout->geometry().right(), button->mapToGlobal(QPoint(0, 0)).x()) << "left of its button";
        flyout->close();
    }
}

TEST_F(FlyoutTest, ReparentsItsViewAndDeletesBothWhenClosed) {
    QWidget page;
    page.resize(900, 600);
    page.show();
    auto* button = new PushButton(QStringLiteral("批量设置"), &page);
    button->move(700, 40);
    button->show();

    auto* view = new FlyoutViewBase;
    auto* lay = new QVBoxLayout(view);
    lay->addWidget(new SubtitleLabel(QStringLiteral("通知设置"), view));
    lay->addWidget(new BodyLabel(QStringLiteral("提醒消息模板"), view));
    view->setFixedWidth(520);
    // Fixes the height from the finished layout before make(), because the flyout takes over the
    // view's size, as checked below.
    view->setFixedHeight(view->sizeHint().height());
    bool viewGone = false;
    QObject::connect(view, &QObject::destroyed, [&] { viewGone = true; });

    Flyout* flyout = Flyout::make(view, button, &page, FlyoutAnimationType::SLIDE_LEFT);
    QPointer<Flyout> guard(flyout);
    EXPECT_TRUE(flyout->isVisible());
    EXPECT_EQ(flyout->size(), view->size());
    // The view's parent chain reaches the exact Flyout class.
    QObject* up = view;
    while (up && up->metaObject() != &Flyout::staticMetaObject) up = up->parent();
    EXPECT_EQ(up, flyout);
    EXPECT_LE(flyout->geometry().right(), button->mapToGlobal(QPoint(0, 0)).x());
    test::save_snapshot(flyout, QStringLiteral("kit_flyout"));

    flyout->close();
    // Both deletions happen after close() has returned, so the event loop has to turn. Waiting for
    // both also keeps the destroyed handler from running after the local flag it writes to is
    // gone.
    EXPECT_TRUE(test::spin_until([&] { return guard.isNull() && viewGone; }));
}

TEST_F(FlyoutTest, KeptWhenAskedNotToDeleteOnClose) {
    QWidget page;
    page.show();
    auto* view = new FlyoutViewBase;
    view->setFixedSize(200, 100);
    // The final false turns off deletion on close. The caller then keeps the flyout after it is
    // hidden, which is why the test deletes it itself.
    Flyout* flyout = Flyout::make(view, &page, &page, FlyoutAnimationType::SLIDE_RIGHT, false);
    QPointer<Flyout> guard(flyout);
    flyout->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard.isNull());
    EXPECT_FALSE(flyout->isVisible());
    delete flyout;
}

}  // namespace
