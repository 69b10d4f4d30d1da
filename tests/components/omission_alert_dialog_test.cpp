// The alert dialog: window flags, figures and texts from the payload, the
// refusal of non-integer figures, and the automatic close.

#include "src/presentation/ui/components/omission_alert_dialog.h"
#include "tests/support/test_support.h"
#include "tests/support/window_snapshot.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// A complete payload. Tests that need a bad or long value copy it and overwrite single keys, so
// the other fields stay valid.
QVariantMap full_payload() {
    return {{"game_code", "Ethereum1"},
            {"position", "万位"},
            {"pattern_type", "大小"},
            {"pattern_value", "大"},
            {"omission", 12},
            {"threshold", 10},
            {"max_omission", 18},
            {"last_draw_number", "4,0,5,5,2"},
            {"timestamp", "2025-01-02T21:15:00"}};
}

// The texts come in the order findChildren returns the labels, so callers compare position as well
// as value.
QStringList figures(QDialog& d) {
    QStringList out;
    for (QLabel* l : d.findChildren<QLabel*>("metricValue")) out << l->text();
    return out;
}

// Every window of this suite is built with the program's look.
class ProgramStyle : public ::testing::Environment {
public:
    void SetUp() override { test::use_program_style(); }
};
// Registration happens while statics are initialised, before the tests run. googletest takes
// ownership of the environment and deletes it, so it must not be deleted here.
const auto* const kProgramStyle = ::testing::AddGlobalTestEnvironment(new ProgramStyle);

class AlertDialogTest : public ::testing::Test {
protected:
    // The delay is static and thus shared by the dialogs of this suite. Without this reset, a test
    // that shortens it to 30 or 40 ms would make the dialogs of later tests close under them.
    void TearDown() override { OmissionAlertDialog::setAutoCloseDelayForTests(OmissionAlertDialog::AUTO_CLOSE_MS); }
};

TEST_F(AlertDialogTest, WindowFlagsSizeAndTexts) {
    // The dialog deletes itself on close, so it lives on the heap; this test does not close it and
    // deletes it by hand.
    auto* d =
        new OmissionAlertDialog(QStringLiteral("遗漏提醒 - Ethereum1"),
                                QStringLiteral("以太坊分分彩 万位 大小=大 当前遗漏12期，已达阈值10期"), full_payload());
    // Qt adds the title-bar hints a dialog window gets by default; nothing else is set.
    EXPECT_EQ(d->windowType(), Qt::Dialog);
    EXPECT_TRUE(d->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(d->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(d->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(d->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(d->minimumWidth(), 420);
    EXPECT_EQ(d->maximumWidth(), 560);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("遗漏提醒 - Ethereum1"));
    // The order is current omission, maximum, threshold, which differs from the order in the
    // payload.
    EXPECT_EQ(figures(*d), QStringList({"12", "18", "10"}));
    EXPECT_EQ(d->findChild<QLabel*>("alertDetails")->text(),
              QStringLiteral("位置：万位\u3000\u3000形态：大小 = 大\n当期号码：4,0,5,5,2"));
    ASSERT_NE(d->findChild<QLabel*>("alertMessage"), nullptr);
    EXPECT_EQ(d->findChild<QPushButton*>("alertOkButton")->text(), QStringLiteral("知道了"));
    EXPECT_EQ(d->findChild<QPushButton*>("alertOkButton")->width(), 100);
    d->show();
    test::save_snapshot(d, QStringLiteral("omission_alert_dialog"));
    delete d;
}

TEST_F(AlertDialogTest, EmptyPayloadAndEmptyMessage) {
    OmissionAlertDialog d(QStringLiteral("遗漏提醒 - "), QString(), QVariantMap{});
    // A missing key counts as 0. A key that is present but holds an invalid QVariant makes the
    // constructor throw, as the bad values of the next test show.
    EXPECT_EQ(figures(d), QStringList({"0", "0", "0"}));
    // Without a draw number the second line of the details is dropped, while the first keeps its
    // captions around empty values.
    EXPECT_EQ(d.findChild<QLabel*>("alertDetails")->text(), QStringLiteral("位置：\u3000\u3000形态： = "));
    // An empty message creates no label at all, rather than an empty one.
    EXPECT_EQ(d.findChild<QLabel*>("alertMessage"), nullptr);
}

TEST_F(AlertDialogTest, FiguresAreWholeNumbersOrTheConstructionFails) {
    QVariantMap p = full_payload();
    // A floating-point number is cut, not rounded: 12.7 gives 12. Text may have spaces around it,
    // so " 30 " gives 30, and true counts as 1.
    p["omission"] = 12.7;
    p["max_omission"] = QStringLiteral(" 30 ");
    p["threshold"] = true;
    OmissionAlertDialog ok(QStringLiteral("t"), QStringLiteral("m"), p);
    EXPECT_EQ(figures(ok), QStringList({"12", "30", "1"}));

    // Text has to be a whole number: "12.5" is refused although the double 12.7 is accepted.
    for (const QVariant& bad : {QVariant(QStringLiteral("abc")), QVariant(QStringLiteral("12.5")), QVariant()}) {
        QVariantMap b = full_payload();
        b["threshold"] = bad;
        EXPECT_THROW(OmissionAlertDialog(QStringLiteral("t"), QStringLiteral("m"), b), std::invalid_argument);
    }
}

TEST_F(AlertDialogTest, LongTextsWrapInsideTheMaximumWidth) {
    QVariantMap p = full_payload();
    // Sixty characters without a space, so the details can't rely on word gaps to stay within 560
    // pixels.
    p["position"] = QString(60, QChar(0x4E07));
    OmissionAlertDialog d(QStringLiteral("t"), QString(300, QChar(0x9057)), p);
    d.show();
    EXPECT_LE(d.width(), 560);
    EXPECT_GE(d.width(), 420);
}

TEST_F(AlertDialogTest, ButtonClosesAndDeletesAndTheTimerThenDoesNothing) {
    OmissionAlertDialog::setAutoCloseDelayForTests(40);
    test::LogCapture log;
    QPointer<OmissionAlertDialog> d = new OmissionAlertDialog(QStringLiteral("t"), QStringLiteral("m"), full_payload());
    d->show();
    d->findChild<QPushButton*>("alertOkButton")->click();
    // Deletion on close is deferred to the event loop, so the pointer becomes null only after
    // events have been processed.
    EXPECT_TRUE(test::spin_until([&] { return d.isNull(); }));
    // Waiting 80 ms, twice the delay, gives a timer that outlived the click time to fire and write
    // its log line.
    test::spin_for(80);
    EXPECT_FALSE(log.contains("弹窗自动关闭"));
}

TEST_F(AlertDialogTest, AutoCloseOnlyWhileShown) {
    OmissionAlertDialog::setAutoCloseDelayForTests(30);
    test::LogCapture log;
    QPointer<OmissionAlertDialog> shown = new OmissionAlertDialog(QStringLiteral("a"), QString(), {});
    // This dialog is built under the same 30 ms delay but not shown, so its survival proves that
    // construction alone doesn't lead to a close.
    QPointer<OmissionAlertDialog> hidden = new OmissionAlertDialog(QStringLiteral("b"), QString(), {});
    shown->show();
    EXPECT_TRUE(test::spin_until([&] { return shown.isNull(); }));
    EXPECT_EQ(log.count("弹窗自动关闭", LogLevel::DEBUG), 1);
    test::spin_for(60);
    EXPECT_FALSE(hidden.isNull());
    // The count stays at 1 after the extra wait, so the hidden dialog did not log a close either.
    EXPECT_EQ(log.count("弹窗自动关闭"), 1);
    delete hidden;
    // The test setter changes the delay in use and not this constant, which TearDown relies on to
    // restore it.
    EXPECT_EQ(OmissionAlertDialog::AUTO_CLOSE_MS, 15000);
}

}  // namespace
