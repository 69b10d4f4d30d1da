/*
 * Drives a GoldenSplitWidget through its own fields and buttons and checks what a user would see:
 * message bars, result cards, labels, the clipboard and the saved files. Each test gets a fresh
 * fixture holding a test world, the page built on it and an accessor into the page. Splits and
 * large parses finish later, so a test clicks, spins the event loop until the page has handled the
 * result, and only then reads it. Old bars have to be dropped before such a click, because the
 * wait ends at the first bar it finds.
 */
#include "src/core/utils/clock.h"
#include "src/presentation/ui/fluent/cards.h"
#include "src/presentation/ui/fluent/fluent_window.h"
#include "src/presentation/ui/fluent/scroll_areas.h"
#include "tests/views/golden_split_access.h"
#include "tests/views/page_world.h"
#include "ui_golden_split_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDirIterator>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QUrl>

#include <gtest/gtest.h>

#include <set>

namespace {

// Decodes the literal as UTF-8, so the Chinese texts compare as characters and not as single
// bytes.
QString q(const char* s) { return QString::fromUtf8(s); }

// Receives what the page hands to the desktop to open, instead of a file manager.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The handler is registered for the whole process and is called by its name "open", so that
    // method has to stay a slot known to the meta-object system. This is why the class needs
    // Q_OBJECT and the moc file included at the end.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Without this, a later request to open a file URL would be sent to a destroyed object.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

class GoldenSplitPageTest : public ::testing::Test {
protected:
    GoldenSplitPageTest() { page.resize(1062, 924); }

    // Replaces the whole input in one change, so the page reacts as to a paste and not key by key.
    void type(const QString& text) { inside.ui->inputTextEdit->setPlainText(text); }
    // Clicks the split button and waits for the result to be handled.
    void split(const QString& text, const QString& split_type = QStringLiteral("3中2"), bool batch = false) {
        type(text);
        inside.ui->splitTypeComboBox->setCurrentText(split_type);
        inside.ui->batchSplitCheckBox->setChecked(batch);
        // A bar left from an earlier step would end the wait below before the new result is there.
        test::drop_bars(&page);
        inside.ui->splitBtn->click();
        // Both conditions are needed: the button may still be enabled from before the click, and a
        // bar alone does not show that the page is ready for the next split. A failed ASSERT
        // leaves only this helper; the calling test goes on.
        ASSERT_TRUE(test::spin_until([&] { return inside.ui->splitBtn->isEnabled() && !test::bars(&page).isEmpty(); }));
    }
    // The result cards in the order of the layout. Headings and notes are labels and fail the
    // cast; the spacer has no widget, and casting null gives null.
    std::vector<CardWidget*> cards() const {
        std::vector<CardWidget*> out;
        for (int i = 0; i < inside.ui->resultListLayout->count(); ++i)
            if (auto* card = qobject_cast<CardWidget*>(inside.ui->resultListLayout->itemAt(i)->widget()))
                out.push_back(card);
        return out;
    }
    // One entry for each card or label from top to bottom: a card by its object name, a label by
    // its text. The spacer adds nothing, so a comparison with this list checks order and grouping
    // at once.
    QStringList list_texts() const {
        QStringList out;
        for (int i = 0; i < inside.ui->resultListLayout->count(); ++i) {
            QWidget* w = inside.ui->resultListLayout->itemAt(i)->widget();
            if (auto* card = qobject_cast<CardWidget*>(w))
                out << card->objectName();
            else if (auto* label = qobject_cast<QLabel*>(w))
                out << label->text();
        }
        return out;
    }
    // Which mark each card shows: "won", "lost" or "none".
    QStringList marks() const {
        QStringList out;
        for (CardWidget* card : cards()) {
            // The part after the underscore is the card's number: "resultCard_2" gives "2", and
            // its labels are winningLabel_2 and losingLabel_2. The search starts at the card, so
            // equal names in other cards do not matter.
            const QString n = card->objectName().section('_', 1);
            // isHidden() reads the label's own state. isVisible() would be false for every label
            // as long as the page itself is not shown.
            const bool won = !card->findChild<QLabel*>("winningLabel_" + n)->isHidden();
            const bool lost = !card->findChild<QLabel*>("losingLabel_" + n)->isHidden();
            out << (won ? "won" : lost ? "lost" : "none");
        }
        return out;
    }
    // Checks the newest bar only, so call it before another step can raise one. With no bar at all
    // the ASSERT ends this helper before the pointer is used.
    void expect_bar(InfoBar::Kind kind, const QString& title, const QString& content, int duration) {
        InfoBar* bar = test::last_bar(&page);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->kind(), kind);
        EXPECT_EQ(bar->title(), title);
        EXPECT_EQ(bar->content(), content);
        EXPECT_EQ(bar->duration(), duration);
        EXPECT_EQ(bar->position(), InfoBarPosition::TOP);
    }

    // The order of these three matters: the page is built on the world's container and the
    // accessor on the page. Members are destroyed in reverse, so the page goes while its container
    // is still alive.
    test::PageWorld world;
    GoldenSplitWidget page{world.container};
    GoldenSplitWidgetTestAccess inside{page};
};

TEST_F(GoldenSplitPageTest, StartsEmptyWithTheNineSplitTypes) {
    EXPECT_EQ(page.objectName(), q("GoldenSplitWidget"));
    EXPECT_TRUE(inside.ui->sampleResultCard->isHidden());
    // The types run from 2中1 to 10中9: N groups, with each number in N-1 of them.
    ASSERT_EQ(inside.ui->splitTypeComboBox->count(), 9);
    EXPECT_EQ(inside.ui->splitTypeComboBox->currentText(), q("2中1"));
    EXPECT_EQ(inside.ui->splitTypeComboBox->itemText(8), q("10中9"));
    EXPECT_FALSE(inside.ui->openSaveDirBtn->isEnabled());
    // Equal minimum and maximum sizes mean the button cannot be stretched or squeezed by its
    // layout.
    EXPECT_EQ(inside.ui->openSaveDirBtn->minimumSize(), QSize(80, 32));
    EXPECT_EQ(inside.ui->openSaveDirBtn->maximumSize(), QSize(80, 32));
    EXPECT_EQ(inside.ui->countLabel->text(), q("共 0 个号码"));
    EXPECT_EQ(inside.ui->resultStatsLabel->text(), q("共 0 组，总计 0 注"));

    // The input row: count, space, 粘贴, 3星大底, 清空, each button wide enough for its text.
    QHBoxLayout* row = inside.ui->inputActionLayout;
    ASSERT_EQ(row->count(), 5);
    EXPECT_EQ(row->itemAt(0)->widget(), inside.ui->countLabel);
    EXPECT_NE(row->itemAt(1)->spacerItem(), nullptr);
    EXPECT_EQ(row->itemAt(2)->widget(), inside.ui->pasteBtn);
    EXPECT_EQ(row->itemAt(3)->widget(), inside.three_star_preset_btn);
    EXPECT_EQ(row->itemAt(4)->widget(), inside.ui->clearBtn);
    EXPECT_EQ(inside.three_star_preset_btn->objectName(), q("threeStarPresetBtn"));
    EXPECT_GE(inside.three_star_preset_btn->minimumWidth(), 96);
    for (QPushButton* b : {inside.ui->pasteBtn, inside.three_star_preset_btn, inside.ui->clearBtn})
        EXPECT_GE(b->minimumWidth(), QFontMetrics(b->font()).horizontalAdvance(b->text()) + 32);
    // The label reserves room for the largest count, since a pool of 000-999 holds at most 1000
    // numbers. The buttons beside it therefore do not move as the count grows.
    const int reserved = QFontMetrics(inside.ui->countLabel->font()).horizontalAdvance(q("共 1000 个号码")) + 8;
    EXPECT_EQ(inside.ui->countLabel->minimumWidth(), reserved);
}

TEST_F(GoldenSplitPageTest, ThePoolIsCountedOrItsErrorShownAsTheUserTypes) {
    // The rows cover duplicates ("5, 5 005" is one number), full-width digits and commas, and
    // refusal. One bad piece empties the pool, so "12a 7" counts 0 although 7 is valid, and of
    // seven bad pieces five are named. The last row is valid again, to show that the red colour
    // and the tooltip of an error go away.
    struct Case {
        const char* text;
        const char* label;
        size_t count;
        bool error;
    } cases[] = {
        {"", "共 0 个号码", 0, false},
        {" \n\t ", "共 0 个号码", 0, false},
        {"5, 5 005", "共 1 个号码", 1, false},
        {"1，2\n3\t4", "共 4 个号码", 4, false},
        {"１２ ３", "共 2 个号码", 2, false},
        {"999", "共 1 个号码", 1, false},
        {"12a 7", "大底错误：发现非法字符或号码：12a", 0, true},
        {"1000", "大底错误：发现非法字符或号码：1000", 0, true},
        {"a b c d e f g", "大底错误：发现非法字符或号码：a, b, c, d, e 等共7个", 0, true},
        {"1 2 3", "共 3 个号码", 3, false},
    };
    const int reserved = inside.ui->countLabel->minimumWidth();
    for (const Case& c : cases) {
        // A text this short is parsed during the change itself, so the label can be read without
        // spinning the event loop.
        type(q(c.text));
        EXPECT_EQ(inside.ui->countLabel->text(), q(c.label)) << c.text;
        EXPECT_EQ(inside.current_numbers.size(), c.count) << c.text;
        EXPECT_EQ(inside.ui->countLabel->toolTip(), c.error ? q(c.label) : QString()) << c.text;
        EXPECT_EQ(inside.ui->countLabel->styleSheet().contains("#ef4444"), c.error) << c.text;
        EXPECT_EQ(inside.ui->countLabel->minimumWidth(), reserved) << "the reserved width never changes";
    }
}

TEST_F(GoldenSplitPageTest, ALargePasteIsParsedOnceTheTypingPauses) {
    test::LogCapture log;
    // Megabytes of digits in pieces far longer than a number: refused, and shown cut.
    const QString paste = (QString(100'000, u'7') + u' ').repeated(20);
    // Three changes in a row without returning to the event loop. The text has about two million
    // characters, so a parse at each change would show up as more than one warning in the log
    // below.
    inside.ui->inputTextEdit->setPlainText(paste);
    inside.ui->inputTextEdit->appendPlainText(QStringLiteral("1"));
    inside.ui->inputTextEdit->appendPlainText(QStringLiteral("2"));
    EXPECT_EQ(inside.ui->countLabel->text(), q("正在解析大底…")) << "no parse while the typing goes on, and it shows";
    ASSERT_TRUE(test::spin_until([&] { return inside.ui->countLabel->text().startsWith(q("大底错误")); }));
    // Each refused piece is 100,000 digits long, so the limit holds only if the message cuts the
    // pieces it names. The tooltip carries the same cut text.
    EXPECT_LT(inside.ui->countLabel->text().size(), 300);
    EXPECT_EQ(inside.ui->countLabel->toolTip(), inside.ui->countLabel->text());
    EXPECT_EQ(log.count("解析号码失败", LogLevel::WARNING), 1) << "one parse for the whole paste";
    // The log has to cut the pieces as well, or one bad paste would write megabytes.
    for (const std::string& line : log.messages()) EXPECT_LT(line.size(), 1000u);

    // A pool short enough is counted at once again.
    type(q("1 2 3"));
    EXPECT_EQ(inside.ui->countLabel->text(), q("共 3 个号码"));
}

TEST_F(GoldenSplitPageTest, ThreeInTwoOfTheWholePoolGivesThreeCardsEachNumberInTwo) {
    inside.three_star_preset_btn->click();
    // 1000 numbers of three digits and 999 separators: 3000 + 999 = 3999.
    EXPECT_EQ(inside.ui->inputTextEdit->toPlainText().size(), 3999);
    EXPECT_EQ(inside.ui->countLabel->text(), q("共 1000 个号码"));
    expect_bar(InfoBar::Kind::Success, q("成功"), q("已填入3星大底号码（000-999，共1000个号码）"), 2000);

    split(inside.ui->inputTextEdit->toPlainText(), q("3中2"));
    expect_bar(InfoBar::Kind::Success, q("成功"), q("分割完成，共3组"), 2000);
    EXPECT_EQ(inside.ui->splitBtn->text(), q("开始分割"));
    EXPECT_EQ(inside.current_split_type, q("3中2"));
    ASSERT_EQ(inside.current_groups.size(), 3u);
    // Counts for each number how many groups hold it. In 3中2 that has to be exactly two, which
    // also explains the total of 2 · 1000 = 2000 in the label.
    std::vector<int> seen(1000, 0);
    for (const auto& group : inside.current_groups)
        for (int n : group) ++seen[static_cast<size_t>(n)];
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int c) { return c == 2; }));
    EXPECT_EQ(list_texts(), (QStringList{"resultCard_1", "resultCard_2", "resultCard_3"}));
    EXPECT_EQ(inside.ui->resultStatsLabel->text(), q("共 3 组，总计 2000 注"));
    EXPECT_EQ(marks(), (QStringList{"none", "none", "none"}));
    // The spacer has to stay the last item; cards placed after it would be pushed away from the
    // top of the list.
    EXPECT_EQ(inside.ui->resultListLayout->itemAt(inside.ui->resultListLayout->count() - 1)->spacerItem(),
              inside.ui->resultListSpacer);

    // Counted in the usage statistics.
    ASSERT_TRUE(test::spin_until([&] { return world.count("golden_split_records") == 1; }));
    // Packs two columns into the single number a scalar query returns: 1000 · 10 + 3 = 10003.
    EXPECT_EQ(world.tdb.scalar("SELECT number_count * 10 + group_count FROM golden_split_records"), 10003);
}

TEST_F(GoldenSplitPageTest, ASplitLeavesTheScrolledPageWhereItWasAndItsBarsInView) {
    // The page as the window hosts it, on a short screen, scrolled to its button.
    ScrollArea host;
    auto* hosted = new GoldenSplitWidget(world.container);
    host.setWidget(hosted);
    host.setWidgetResizable(true);
    host.resize(1146, 560);
    host.show();
    host.activateWindow();
    QScrollBar* bar = host.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page scrolls";
    in(hosted).ui->inputTextEdit->setPlainText(q("000 111 222 333 444 555"));
    // Delivers the pending layout requests now. Without them the scroll range and the button's
    // position could still be those from before the text was set.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    host.ensureWidgetVisible(in(hosted).ui->splitBtn);
    // Has to be above zero, otherwise a page that jumped to the top would pass the check below.
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);
    // Sends real press and release events, so focus changes caused by a mouse press take part as
    // well. Calling click() would skip them.
    QTest::mouseClick(in(hosted).ui->splitBtn, Qt::LeftButton);
    ASSERT_TRUE(
        test::spin_until([&] { return in(hosted).ui->splitBtn->isEnabled() && !test::bars(hosted).isEmpty(); }));
    // Where it was, or at the end should the page have become shorter.
    EXPECT_EQ(bar->value(), std::min(scrolled, bar->maximum())) << "the page did not jump";
    // The visible part in the page's own coordinates, the ones its bars are placed in. With the
    // page scrolled by 300 the rectangle starts at y = 300, so a bar at the top of the page would
    // lie outside it.
    const QRect visible(hosted->mapFrom(host.viewport(), QPoint(0, 0)), host.viewport()->size());
    for (InfoBar* shown : test::bars(hosted))
        EXPECT_TRUE(visible.contains(shown->geometry())) << shown->content().toStdString();
    test::save_snapshot(&host, QStringLiteral("golden_split_hosted_after_split"));
}

TEST_F(GoldenSplitPageTest, SplitsThatCannotStart) {
    type("");
    inside.ui->splitBtn->click();
    expect_bar(InfoBar::Kind::Warning, q("提示"), q("请先输入号码"), 1000);

    // One bad piece stops the split on the GUI side, before a worker exists. The bar is there as
    // soon as click() returns, so no waiting is needed.
    type("1 2 x");
    inside.ui->splitBtn->click();
    expect_bar(InfoBar::Kind::Error, q("大底错误"), q("发现非法字符或号码：x，请检查后再试"), 3000);
    EXPECT_EQ(inside.worker_thread, nullptr) << "no worker was started";

    // A batch takes the split types whose N is no larger than the pool. One number fits none of
    // them, not even 2中1, so the batch fails in the worker and comes back as an error.
    split("7", q("2中1"), /*batch=*/true);
    expect_bar(InfoBar::Kind::Error, q("错误"), q("批量分割失败，请检查号码数量"), 3000);
    EXPECT_TRUE(world.log.contains("分割失败: 批量分割失败，请检查号码数量", LogLevel::ERROR));

    // A single split has no such lower limit: the same number goes into group 1 and group 2 stays
    // empty.
    split("7", q("2中1"));
    expect_bar(InfoBar::Kind::Success, q("成功"), q("分割完成，共2组"), 2000);
    EXPECT_EQ(inside.current_groups, (SplitGroups{{7}, {}})) << "one number: the last group stays empty";
}

TEST_F(GoldenSplitPageTest, ABatchIsShownPerSplitType) {
    // Five numbers allow 2中1 to 5中4, which makes 2 + 3 + 4 + 5 = 14 groups. Card numbers start
    // again at 1 under each heading.
    split("1 2 3 4 5", q("2中1"), true);
    expect_bar(InfoBar::Kind::Success, q("成功"), q("批量分割完成，共4种方式，14组"), 2000);
    EXPECT_EQ(list_texts(),
              (QStringList{"【2中1】 共2组", "resultCard_1", "resultCard_2", "【3中2】 共3组", "resultCard_1",
                           "resultCard_2", "resultCard_3", "【4中3】 共4组", "resultCard_1", "resultCard_2",
                           "resultCard_3", "resultCard_4", "【5中4】 共5组", "resultCard_1", "resultCard_2",
                           "resultCard_3", "resultCard_4", "resultCard_5"}));
    EXPECT_TRUE(inside.current_groups.empty()) << "a batch leaves the last single split alone";

    // More groups than a split type shows: the rest is counted in a note.
    BatchSplitResult batch;
    // Handed straight to the display, because no real split type has more than ten groups. Of the
    // 12 groups ten become cards and two are counted in the note, while the totals still include
    // all of them: 12 · 2 = 24.
    batch.insert_or_assign(q("12中1"), SplitGroups(12, std::vector<int>{1, 2}));
    // A type without groups still gets its heading.
    batch.insert_or_assign(q("3中2"), SplitGroups{});
    inside._display_batch_results(batch);
    QStringList expected{"【12中1】 共12组"};
    for (int i = 1; i <= 10; ++i) expected << QStringLiteral("resultCard_%1").arg(i);
    expected << "... 还有2组未显示"
             << "【3中2】 共0组";
    EXPECT_EQ(list_texts(), expected);
    EXPECT_EQ(inside.ui->resultStatsLabel->text(), q("共 12 组，总计 24 注"));
}

TEST_F(GoldenSplitPageTest, AWinningNumberMarksTheCardsOfItsGroups) {
    inside.ui->verifyBtn->click();
    expect_bar(InfoBar::Kind::Warning, q("提示"), q("请先进行分割"), 1000);

    split("0 1 2 3 4 5 6 7 8 9", q("3中2"));
    inside.ui->verifyBtn->click();
    expect_bar(InfoBar::Kind::Warning, q("提示"), q("请输入开奖号码"), 1000);

    // 7 is the eighth number: groups (7·2) mod 3 = 2 and 0.
    inside.ui->verifyLineEdit->setText(" 007 ");
    inside.ui->verifyBtn->click();
    expect_bar(InfoBar::Kind::Success, q("中奖了！"), q("恭喜！命中 2 组，满足 3中2 要求"), 3000);
    EXPECT_EQ(marks(), (QStringList{"won", "lost", "won"}));

    // 11 is not in the pool, so no group holds it. The old marks are removed from all the cards;
    // they are not turned into "lost".
    inside.ui->verifyLineEdit->setText(q("11"));
    inside.ui->verifyBtn->click();
    expect_bar(InfoBar::Kind::Warning, q("未中奖"), q("很遗憾，本次未中奖"), 2000);
    EXPECT_EQ(marks(), (QStringList{"none", "none", "none"}));

    inside.ui->verifyLineEdit->setText("");
    // 5 is at position 5, so (5·2) mod 3 = 1 and it lies in the groups with index 1 and 2. The
    // second and third cards win.
    inside.ui->verifyLineEdit->setText("5");
    inside.ui->verifyBtn->click();
    inside.ui->verifyLineEdit->setText("  ");
    inside.ui->verifyBtn->click();
    EXPECT_EQ(marks(), (QStringList{"lost", "won", "won"})) << "a blank number leaves the last marks";

    // Clearing drops the groups together with the input, so the check afterwards asks for a split
    // again.
    inside.ui->clearBtn->click();
    expect_bar(InfoBar::Kind::Info, q("提示"), q("已清空输入"), 1500);
    EXPECT_EQ(inside.ui->countLabel->text(), q("共 0 个号码"));
    EXPECT_EQ(inside.ui->resultStatsLabel->text(), q("共 0 组，总计 0 注"));
    inside.ui->verifyLineEdit->setText("5");
    inside.ui->verifyBtn->click();
    expect_bar(InfoBar::Kind::Warning, q("提示"), q("请先进行分割"), 1000);
}

TEST_F(GoldenSplitPageTest, TheWinningCheckTakesTheThreeDigitsOfThePoolAndRefusesAWholeDraw) {
    EXPECT_EQ(inside.ui->verifyLineEdit->placeholderText(), q("输入三位开奖号（000-999，如345）"));
    // 007 lies in 4 of the 5 groups of a 5中4 split: the draw 12007 is checked through its 007.
    split("0 1 2 3 4 5 6 7 8 9", q("5中4"));
    inside.ui->verifyLineEdit->setText(q("007"));
    inside.ui->verifyBtn->click();
    expect_bar(InfoBar::Kind::Success, q("中奖了！"), q("恭喜！命中 4 组，满足 5中4 要求"), 3000);
    const QStringList after_win = marks();
    struct Case {
        const char* text;
        bool refused;
    };
    // The refused texts have to come first: each is compared with the marks of the 007 win, and an
    // accepted number sets new marks. Length counts as well as value, so "0007" is refused
    // although "007" is not, while a full-width digit is accepted.
    const Case cases[] = {
        {"12007", true}, {"1234", true}, {"0007", true}, {"-7", true},  {"+7", true},  {"7a", true},
        {"abc", true},   {"7 7", true},  {" 7 ", false}, {"07", false}, {"７", false}, {"999", false},
    };
    for (const Case& c : cases) {
        inside.ui->verifyLineEdit->setText(q(c.text));
        test::drop_bars(&page);
        inside.ui->verifyBtn->click();
        InfoBar* bar = test::last_bar(&page);
        ASSERT_NE(bar, nullptr) << c.text;
        if (c.refused) {
            expect_bar(InfoBar::Kind::Warning, q("提示"),
                       q("请输入三位开奖号（000-999），如开奖号码中与大底对应的三位"), 3000);
            EXPECT_EQ(marks(), after_win) << c.text << ": a refused number leaves the marks";
        } else {
            // An accepted number ends in a win or a loss, and neither uses this title. 999 is
            // accepted too, although it is not in the pool.
            EXPECT_NE(bar->title(), q("提示")) << c.text;
        }
    }
}

TEST_F(GoldenSplitPageTest, ABatchSavedToFilesReplacesTheShownSplitWithWhereTheFilesWent) {
    // The folder's name is built from this clock, so a fixed time makes the path predictable.
    app_clock::FakeClock clock(QDateTime(QDate(2024, 3, 15), QTime(9, 30, 15)));
    // Puts two cards on the page first, so that their removal by the saved batch can be seen.
    split("0 1 2 3 4 5 6 7 8 9 10 11", q("2中1"));
    ASSERT_EQ(cards().size(), 2u);
    inside.ui->saveToFileCheckBox->setChecked(true);
    split("0 1 2 3 4 5 6 7 8 9 10 11", q("2中1"), true);

    const QString folder = QDir::toNativeSeparators(q("分割/20240315_093015"));
    EXPECT_TRUE(cards().empty()) << "the earlier split's cards are gone";
    EXPECT_EQ(list_texts(),
              (QStringList{q("批量分割结果已保存到文件夹: ") + folder + q("\n共9种方式，54组，每组一个 txt 文件")}));
    // Nine split types of twelve numbers: every number lies in M of the N groups of each.
    EXPECT_EQ(inside.ui->resultStatsLabel->text(),
              q("共 54 组，总计 ") + QString::number(12 * (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9)) + q(" 注"));
    // 复制全部 beside "共 54 组" says where those groups are instead of copying nothing.
    QApplication::clipboard()->setText("untouched");
    inside.ui->copyAllBtn->click();
    expect_bar(InfoBar::Kind::Warning, q("提示"), q("批量分割结果已保存为文件，未复制，请点击“打开”查看"), 3000);
    EXPECT_EQ(QApplication::clipboard()->text(), q("untouched"));
    // 验证中奖 does not ask for a split just made: it says the groups are in
    // the files, which it does not check, and how to get groups it can.
    inside.ui->verifyLineEdit->setText(q("5"));
    inside.ui->verifyBtn->click();
    expect_bar(InfoBar::Kind::Warning, q("提示"), q("批量分割结果已保存为文件，未验证，请取消“批量分割”后重新分割"),
               3000);
    test::save_snapshot(&page, q("golden_split_saved_batch_verify"));

    // Once the panel shows groups again, or nothing, both buttons are as before.
    inside.ui->clearBtn->click();
    inside.ui->copyAllBtn->click();
    expect_bar(InfoBar::Kind::Warning, q("提示"), q("没有可复制的内容"), 1000);
    inside.ui->verifyBtn->click();
    expect_bar(InfoBar::Kind::Warning, q("提示"), q("请先进行分割"), 1000);
    // The helper unticks the batch box by default. The box for saving is still ticked, yet a
    // single split is shown as cards and can be copied and checked.
    split("0 1 2 3", q("2中1"));
    inside.ui->copyAllBtn->click();
    expect_bar(InfoBar::Kind::Success, q("成功"), q("已复制2组到剪贴板"), 1500);
    inside.ui->verifyLineEdit->setText(q("2"));
    inside.ui->verifyBtn->click();
    expect_bar(InfoBar::Kind::Success, q("中奖了！"), q("恭喜！命中 1 组，满足 2中1 要求"), 3000);
}

TEST_F(GoldenSplitPageTest, GroupsAreCopiedAsThreeDigitTexts) {
    inside.ui->copyAllBtn->click();
    expect_bar(InfoBar::Kind::Warning, q("提示"), q("没有可复制的内容"), 1000);

    QApplication::clipboard()->setText("untouched");
    // Deliberately different from the groups displayed next, so the copied text tells which of the
    // two was read: a card's button copies the group on the card, the button for all copies
    // current_groups.
    inside.current_groups = {{1, 25}, {300}};
    inside._display_results(q("2中1"), {{5, 42, 999}, {}});
    EXPECT_EQ(inside.ui->resultStatsLabel->text(), q("共 2 组，总计 3 注"));
    page.findChild<QPushButton*>("copyBtn_1")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), q("005 042 999"));
    expect_bar(InfoBar::Kind::Success, q("成功"), q("已复制到剪贴板"), 1000);
    page.findChild<QPushButton*>("copyBtn_2")->click();
    // The second group is empty, so copying it replaces the clipboard's text with an empty one.
    EXPECT_EQ(QApplication::clipboard()->text(), QString());

    inside.ui->copyAllBtn->click();
    EXPECT_EQ(QApplication::clipboard()->text(), q("第1组: 001 025\n第2组: 300"));
    expect_bar(InfoBar::Kind::Success, q("成功"), q("已复制2组到剪贴板"), 1500);
}

TEST_F(GoldenSplitPageTest, PasteReplacesTheInputWithTheClipboardText) {
    type("1 2 3");
    // With nothing to paste the input stays as it is and no bar appears.
    QApplication::clipboard()->clear();
    test::drop_bars(&page);
    inside.ui->pasteBtn->click();
    EXPECT_EQ(inside.ui->inputTextEdit->toPlainText(), q("1 2 3"));
    EXPECT_TRUE(test::bars(&page).isEmpty());

    QApplication::clipboard()->setText("9,8");
    inside.ui->pasteBtn->click();
    EXPECT_EQ(inside.ui->inputTextEdit->toPlainText(), q("9,8"));
    EXPECT_EQ(inside.ui->countLabel->text(), q("共 2 个号码"));
    expect_bar(InfoBar::Kind::Success, q("成功"), q("已粘贴剪贴板内容"), 1500);
}

// Pool text of `size` characters: every three-digit number, repeated, one a line.
QString pool_text(qsizetype size, const QString& tail = {}) {
    QString text;
    // Every line has four characters, so the loop can pass the wanted size by up to three. The
    // spare four cover that, and the buffer does not grow while it is filled.
    text.reserve(size + tail.size() + 4);
    // Pads to three digits and starts again after 999, so the text holds all 1000 numbers from
    // 4000 characters on, however large it gets.
    for (int i = 0; text.size() < size; ++i) text += QStringLiteral("%1\n").arg(i % 1000, 3, 10, QLatin1Char('0'));
    // The text ends in a line break, so the tail is a piece of its own: "x" is refused as "x" and
    // not as part of a number.
    return text + tail;
}

TEST_F(GoldenSplitPageTest, AnEightMegabytePasteIsParsedOffTheGuiThreadAndTheInputTakesItsPool) {
    type(q("5 6"));
    // Two million lines, which is every number 2000 times. The result is still a pool of 1000, and
    // that short pool is what goes into the editor.
    QApplication::clipboard()->setText(pool_text(8'000'000));
    test::drop_bars(&page);
    inside.ui->pasteBtn->click();
    // The click has returned before the parse: the page says it is working.
    EXPECT_EQ(inside.ui->countLabel->text(), q("正在解析大底…"));
    EXPECT_FALSE(inside.ui->pasteBtn->isEnabled());
    EXPECT_EQ(inside.ui->inputTextEdit->toPlainText(), q("5 6")) << "the megabytes never reach the editor";
    ASSERT_TRUE(test::spin_until([&] { return inside.ui->countLabel->text() == q("共 1000 个号码"); }));
    EXPECT_TRUE(inside.ui->pasteBtn->isEnabled());
    EXPECT_EQ(inside.current_numbers.size(), 1000u);
    EXPECT_EQ(inside.ui->inputTextEdit->toPlainText().size(), 3999) << "the pool: 1000 three-digit numbers";
    expect_bar(InfoBar::Kind::Success, q("成功"), q("已粘贴剪贴板内容，整理为 1000 个号码"), 2000);

    // Any paste too large to parse at once takes that road, the editor's own
    // paste key too: the paste goes where the caret is.
    type(q("5"));
    // The leading space keeps the paste apart from the 5 before the caret. Without it the first
    // piece would read "5000", which is not a three-digit number. The 5 is already among the
    // pasted numbers, so the count stays 1000.
    QApplication::clipboard()->setText(q(" ") + pool_text(200'000));
    inside.ui->inputTextEdit->moveCursor(QTextCursor::End);
    test::drop_bars(&page);
    QTest::keyClick(inside.ui->inputTextEdit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(inside.ui->countLabel->text(), q("正在解析大底…"));
    ASSERT_TRUE(test::spin_until([&] { return !page.parsing(); }));
    EXPECT_EQ(inside.ui->countLabel->text(), q("共 1000 个号码"));

    // A paste that does not parse leaves the input as it was and says why.
    type(q("1 2 3"));
    // The bad piece is the very last one, so the refusal is known only once the whole text has
    // been read.
    QApplication::clipboard()->setText(pool_text(200'000, q("x")));
    test::drop_bars(&page);
    inside.ui->pasteBtn->click();
    ASSERT_TRUE(test::spin_until([&] { return !page.parsing(); }));
    EXPECT_EQ(inside.ui->inputTextEdit->toPlainText(), q("1 2 3"));
    EXPECT_EQ(inside.ui->countLabel->text(), q("共 3 个号码"));
    expect_bar(InfoBar::Kind::Error, q("大底错误"), q("发现非法字符或号码：x，请检查后再试"), 3000);
}

TEST_F(GoldenSplitPageTest, ASplitAskedForWhileALargeInputIsParsedWaitsForItsPool) {
    // A large text already in the input (typed, or pasted in pieces) is parsed off the GUI thread.
    QString text;
    // 24,000 characters, enough to be parsed in the background, but only the ten digits as
    // distinct numbers.
    for (int i = 0; i < 12'000; ++i) text += QStringLiteral("%1 ").arg(i % 10);
    type(text);
    inside.ui->splitTypeComboBox->setCurrentText(q("2中1"));
    test::drop_bars(&page);
    // Clicked while the parse is still running. The button turns busy at once, and the split
    // starts from the parsed pool without a second click.
    inside.ui->splitBtn->click();
    EXPECT_FALSE(inside.ui->splitBtn->isEnabled());
    EXPECT_EQ(inside.ui->splitBtn->text(), q("分割中..."));
    ASSERT_TRUE(test::spin_until([&] { return inside.ui->splitBtn->isEnabled() && !test::bars(&page).isEmpty(); }));
    expect_bar(InfoBar::Kind::Success, q("成功"), q("分割完成，共2组"), 2000);
    EXPECT_EQ(inside.current_numbers.size(), 10u);
    EXPECT_EQ(cards().size(), 2u);
}

TEST_F(GoldenSplitPageTest, AtTheWindowsDefaultSizeAndMaximisedOnALaptopTheSplitButtonIsInView) {
    // The full window opens at 1200 x 800; maximised on a 1366 x 768 screen
    // under a window manager its client is 1366 x 748. The page is unscrolled.
    for (const QSize size : {QSize(1200, 800), QSize(1366, 748)}) {
        FluentWindow window;
        auto* hosted = new GoldenSplitWidget(world.container);
        window.addSubInterface(hosted, FluentIcon::CUT, q("黄金分割"));
        window.switchTo(hosted);
        window.resize(size);
        window.show();
        // Positions are final only after the layout requests have been delivered and the remaining
        // events handled.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        QWidget* viewport = hosted->parentWidget();
        for (QWidget* w :
             {static_cast<QWidget*>(in(hosted).ui->splitBtn), static_cast<QWidget*>(in(hosted).ui->verifyBtn)}) {
            // The button's rectangle in the coordinates of the widget that holds the page.
            // contains() asks for all of it to be inside, so a button cut off at the lower edge
            // fails.
            const QRect at(w->mapTo(viewport, QPoint(0, 0)), w->size());
            EXPECT_TRUE(viewport->rect().contains(at))
                << size.width() << "x" << size.height() << ": " << w->objectName().toStdString() << " at " << at.top()
                << ".." << at.bottom() << ", the view ends at " << viewport->height();
        }
        const QFontMetrics metrics(in(hosted).ui->verifyLineEdit->font());
        // Keeps 24 pixels of the field's width out of the comparison as room around the text.
        EXPECT_LE(metrics.horizontalAdvance(in(hosted).ui->verifyLineEdit->placeholderText()),
                  in(hosted).ui->verifyLineEdit->width() - 24)
            << "the field shows its whole hint";
        test::save_snapshot(&window, "golden_split_window_" + QString::number(size.width()));
    }
}

// The input card and its buttons keep their place whatever the result side
// shows: nothing, a batch of many split types or one split; at the window's
// default size under a window manager and maximised on a laptop.
TEST_F(GoldenSplitPageTest, TheInputCardKeepsItsPlaceWhateverTheResultsShow) {
    for (const QSize size : {QSize(1200, 719), QSize(1366, 748)}) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        FluentWindow window;
        window.addSubInterface(&page, FluentIcon::CUT, q("黄金分割"));
        // The fixture owns the page: it leaves the window before the window goes.
        struct Detach {
            QWidget& page;
            ~Detach() {
                page.hide();
                page.setParent(nullptr);
            }
        } detach{page};
        window.switchTo(&page);
        window.resize(size);
        window.show();
        // Writes the left and right edges of four widgets, in window coordinates, into one string,
        // so a single comparison covers them all. Vertical positions are not part of it.
        const auto place = [&] {
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
            QStringList out;
            for (QWidget* w : std::initializer_list<QWidget*>{inside.ui->leftPanel, inside.ui->clearBtn,
                                                              inside.ui->verifyBtn, inside.ui->splitBtn})
                out << w->objectName() + QString(" %1..%2")
                                             .arg(w->mapTo(&window, QPoint(0, 0)).x())
                                             .arg(w->mapTo(&window, QPoint(w->width(), 0)).x());
            return out.join(", ").toStdString();
        };
        // In the second round the page still shows the split from the first, so it has to be
        // emptied before the reference is taken.
        inside.ui->clearBtn->click();
        const std::string empty = place();
        split("0 1 2 3 4 5 6 7 8 9 10 11 12 13 14", q("2中1"), true);
        EXPECT_EQ(place(), empty) << "after a batch";
        split("0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29", q("5中4"));
        EXPECT_EQ(place(), empty) << "after one split";
    }
}

TEST_F(GoldenSplitPageTest, ABatchIsSavedAsOneFilePerGroupInAFolderOfItsOwn) {
    app_clock::FakeClock clock(QDateTime(QDate(2024, 3, 15), QTime(9, 30, 15)));
    inside.ui->saveToFileCheckBox->setChecked(true);
    QStringList pool;
    // Multiples of seven make value and position differ, so the file's content shows that groups
    // are formed by position in the pool and not by the number itself.
    for (int n = 0; n < 12; ++n) pool << QString::number(n * 7);
    split(pool.join(' '), q("2中1"), true);

    const QString folder = QDir::toNativeSeparators(q("分割/20240315_093015"));
    expect_bar(InfoBar::Kind::Success, q("成功"), q("批量分割完成，共9种方式，54组\n已保存到: ") + folder, 3000);
    EXPECT_EQ(inside.last_saved_dir, folder);
    EXPECT_TRUE(inside.ui->openSaveDirBtn->isEnabled());
    EXPECT_TRUE(cards().empty()) << "a saved batch is not shown as cards";

    int files = 0;
    for (QDirIterator it(q("分割/20240315_093015"), QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++files;
    // The nine types have 2 + 3 + … + 10 = 54 groups, and each one is a file.
    EXPECT_EQ(files, 54);
    // Looks for the last group of each type: for n = 3 the path ends in 3中2/组3.txt, as %1 is
    // filled in both places.
    for (int n = 2; n <= 10; ++n)
        EXPECT_TRUE(QFile::exists(q("分割/20240315_093015/%1中%2/组%1.txt").arg(n).arg(n - 1))) << n;
    // 3中2 of twelve numbers: group 1 holds the numbers at positions 0, 1, 3, 4, 6, 7, 9, 10.
    EXPECT_EQ(test::read_file(q("分割/20240315_093015/3中2/组1.txt")),
              QByteArray("000\n007\n021\n028\n042\n049\n063\n070"));

    // A second save within the same second gets a folder of its own.
    split(pool.join(' '), q("2中1"), true);
    EXPECT_EQ(inside.last_saved_dir, QDir::toNativeSeparators(q("分割/20240315_093015_2")));
    EXPECT_EQ(test::read_file(q("分割/20240315_093015/3中2/组1.txt")),
              test::read_file(q("分割/20240315_093015_2/3中2/组1.txt")));

    // No folder can be made: the save fails, the last folder and the button stay.
    QDir(q("分割")).removeRecursively();
    // A plain file with the parent folder's name makes it impossible to create anything below it.
    test::write_file(q("分割"), "a file in the way");
    split(pool.join(' '), q("2中1"), true);
    expect_bar(InfoBar::Kind::Error, q("保存失败"), q("文件保存失败，请检查磁盘空间和权限"), 3000);
    EXPECT_TRUE(world.log.contains("保存批量分割结果失败", LogLevel::ERROR));
    EXPECT_EQ(inside.last_saved_dir, QDir::toNativeSeparators(q("分割/20240315_093015_2")));
    EXPECT_TRUE(inside.ui->openSaveDirBtn->isEnabled());
}

TEST_F(GoldenSplitPageTest, TheSaveFolderIsHandedToTheDesktopWithoutWaiting) {
    // Has to exist before the first call, so that no real file manager is opened by the test.
    UrlCatcher catcher;
    // The handler is called directly, because its button is disabled until something has been
    // saved and a click would do nothing.
    inside._on_open_save_dir_clicked();
    expect_bar(InfoBar::Kind::Warning, q("提示"), q("没有可打开的目录"), 2000);

    QDir().mkpath(q("分割/20240101_000000"));
    inside.last_saved_dir = QDir::toNativeSeparators(q("分割/20240101_000000"));
    test::drop_bars(&page);
    inside._on_open_save_dir_clicked();
    ASSERT_EQ(catcher.opened.size(), 1);
    // The saved path is relative to the working directory, but the desktop has to receive an
    // absolute one.
    EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(QDir::current().absoluteFilePath(q("分割/20240101_000000"))));
    EXPECT_TRUE(test::bars(&page).isEmpty()) << "no message on success";
    EXPECT_TRUE(world.log.contains("已打开目录: " + inside.last_saved_dir->toStdString(), LogLevel::INFO));

    // The folder disappears after it was saved, so the path is still known but no longer leads
    // anywhere.
    QDir(q("分割/20240101_000000")).removeRecursively();
    inside._on_open_save_dir_clicked();
    expect_bar(InfoBar::Kind::Error, q("错误"), q("目录不存在: ") + *inside.last_saved_dir, 2000);
}

TEST_F(GoldenSplitPageTest, ClosingWaitsForARunningSplit) {
    inside.three_star_preset_btn->click();
    // A batch over all 1000 numbers gives the worker enough to do to be under way when the page
    // closes.
    inside.ui->batchSplitCheckBox->setChecked(true);
    inside.ui->splitBtn->click();
    EXPECT_EQ(inside.ui->splitBtn->text(), q("分割中..."));
    EXPECT_FALSE(inside.ui->splitBtn->isEnabled());
    page.close();
    ASSERT_NE(inside.worker_thread, nullptr);
    // Read directly after close(), without spinning the event loop, so the waiting must have
    // happened inside close() itself.
    EXPECT_TRUE(inside.worker_thread->isFinished());
    EXPECT_TRUE(world.log.contains("黄金分割Widget已关闭", LogLevel::INFO));
    // What the worker sent before it ended is still handled.
    ASSERT_TRUE(test::spin_until([&] { return inside.ui->splitBtn->isEnabled(); }));
}

TEST_F(GoldenSplitPageTest, SplitsFitTheMainWindowAtBothSizes) {
    // Puts the page into a main window of the given size and checks that the window kept that size
    // and that the page got the minimum it needs. A window that grew to make room would fail the
    // first check.
    const auto host = [&](const QString& name, QSize size) {
        const test::HostedPage hosted = test::snapshot_in_window(&page, FluentIcon::CUT, q("黄金分割"), name, size);
        EXPECT_EQ(hosted.window, size) << name.toStdString();
        EXPECT_TRUE(hosted.fits()) << name.toStdString() << ": page " << hosted.page.width() << "x"
                                   << hosted.page.height() << ", needs " << hosted.page_minimum.width() << "x"
                                   << hosted.page_minimum.height();
    };
    split("0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29", q("5中4"));
    inside.ui->verifyLineEdit->setText("12");
    inside.ui->verifyBtn->click();
    // Taken before the page is hosted, to show that moving it into windows of two sizes leaves its
    // counts alone. 30 numbers in four groups each make 120.
    const QString shown = inside.ui->countLabel->text() + " | " + inside.ui->resultStatsLabel->text();
    host(QStringLiteral("golden_split_page"), QSize(1200, 800));
    host(QStringLiteral("golden_split_page_large"), QSize(1400, 1000));
    EXPECT_EQ(inside.ui->countLabel->text() + " | " + inside.ui->resultStatsLabel->text(), shown);
    EXPECT_EQ(shown, q("共 30 个号码 | 共 5 组，总计 120 注"));

    inside.ui->clearBtn->click();
    split("0 1 2 3 4 5 6 7 8 9 10 11 12 13 14", q("2中1"), true);
    host(QStringLiteral("golden_split_page_batch"), QSize(1200, 800));
    // Fifteen numbers over all nine types: 15 · 45 = 675, in the same 54 groups as with any pool
    // of ten or more.
    EXPECT_EQ(inside.ui->countLabel->text() + " | " + inside.ui->resultStatsLabel->text(),
              q("共 15 个号码 | 共 54 组，总计 675 注"));
}

}  // namespace

#include "golden_split_page_test.moc"
