// The home window's form on its own: names, sample texts, fixed sizes.

#include "src/presentation/ui/xml/simple_home_ui.h"
#include "tests/support/window_snapshot.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Builds the form on a plain QWidget, with no home view around it, and reads its widgets back. The
// program's style is installed once for the suite, before the first form is built, so fonts and
// sizes are checked under the look the program uses.
class HomeFormTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::use_program_style(); }
};

// setupUi replaces a title set earlier ("before" becomes "Form") but sets the object name only
// when the root has none, which the second root shows.
TEST_F(HomeFormTest, RootNameTitleAndSampleTexts) {
    QWidget root;
    root.setWindowTitle(QStringLiteral("before"));
    Ui_Form ui;
    ui.setupUi(&root);
    EXPECT_EQ(root.objectName(), QStringLiteral("Form"));
    EXPECT_EQ(root.windowTitle(), QStringLiteral("Form"));
    EXPECT_EQ(root.size(), QSize(560, 370));
    const QStringList balls = {ui.num1->text(), ui.num2->text(), ui.num3->text(), ui.num4->text(), ui.num5->text()};
    EXPECT_EQ(balls, QStringList({"2", "2", "3", "4", "4"}));
    EXPECT_EQ(ui.num7->text(), QStringLiteral("2025001"));
    EXPECT_EQ(ui.OpenTime->text(), QStringLiteral("2025-01-02 21:15:00"));
    // The game list starts empty: the name seen in the box is placeholder text, not an item that
    // could be selected.
    EXPECT_EQ(ui.SelectGamesBox->count(), 0);
    EXPECT_EQ(ui.SelectGamesBox->placeholderText(), QStringLiteral("双色球"));
    EXPECT_EQ(ui.SelectGamesBox->font().pointSize(), 13);
    EXPECT_EQ(ui.BodyLabel->font().pixelSize(), 18);
    EXPECT_EQ(ui.BodyLabel->text(), QStringLiteral("当前彩种："));
    EXPECT_EQ(ui.ViewHistoryBtn->text(), QStringLiteral("📊 查看历史"));
    EXPECT_EQ(ui.SettingBtn->text(), QStringLiteral("⚙️ 软件设置"));
    EXPECT_EQ(ui.TitleLabel_7->text(), QStringLiteral("🎯 最新开奖"));
    EXPECT_TRUE(ui.num7->styleSheet().contains(QStringLiteral("color: #3b82f6;")));

    QWidget named;
    named.setObjectName(QStringLiteral("simple-home-page"));
    Ui_Form ui2;
    ui2.setupUi(&named);
    EXPECT_EQ(named.objectName(), QStringLiteral("simple-home-page"));
}

TEST_F(HomeFormTest, BallsAndCardsKeepTheirSizesAtAnyWidth) {
    QWidget root;
    Ui_Form ui;
    ui.setupUi(&root);
    // 560 is the form's own width and 900 stretches it. Balls and the first card must keep exact
    // sizes, while the other two frames only have a lower bound.
    for (int width : {560, 900}) {
        root.resize(width, 370);
        root.show();
        QCoreApplication::processEvents();
        for (QLabel* ball :
             {static_cast<QLabel*>(ui.num1), static_cast<QLabel*>(ui.num3), static_cast<QLabel*>(ui.num5)})
            EXPECT_EQ(ball->size(), QSize(60, 60));
        EXPECT_EQ(ui.ElevatedCardWidget->height(), 80);
        EXPECT_GE(ui.frame04->height(), 60);
        EXPECT_GE(ui.ElevatedCardWidget_2->height(), 50);
    }
}

// No handler is connected here, so the checked state flips through the button alone: off, on, off.
TEST_F(HomeFormTest, PillButtonsFlipOnEveryClick) {
    QWidget root;
    Ui_Form ui;
    ui.setupUi(&root);
    root.show();
    EXPECT_FALSE(ui.ViewHistoryBtn->isChecked());
    QTest::mouseClick(ui.ViewHistoryBtn, Qt::LeftButton);
    EXPECT_TRUE(ui.ViewHistoryBtn->isChecked());
    QTest::mouseClick(ui.ViewHistoryBtn, Qt::LeftButton);
    EXPECT_FALSE(ui.ViewHistoryBtn->isChecked());
}

}  // namespace
