// Message bars: the defaults the pages rely on, one bar per call, stacking,
// self-deletion, and pages that are scroll areas or not yet shown.

#include "src/presentation/ui/fluent/info_bar.h"
#include "src/presentation/ui/fluent/scroll_areas.h"
#include "tests/fluent/fluent_test_env.h"
#include "tests/support/test_support.h"
#include "tests/support/window_snapshot.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using fluent_test::KitTest;

// Checks where message bars land on a page, what text they show and when they go away. Every test
// gets a fresh page of 900 by 600, already shown; most create bars on it through the static
// InfoBar functions and read their geometry straight away, which works because the suite runs with
// animations off. The limits keepClearOf, keepAbove and keepInside are registered per page and
// shape the bars' stacks. Bars placed by a layout, and bars removed by timer or click, need posted
// events or event loop turns before they can be checked.
class InfoBarTest : public KitTest {
protected:
    void SetUp() override {
        page.resize(900, 600);
        page.show();
    }
    // Direct children alone, in child order, so the oldest bar comes first and several tests index
    // by age. A dismissed bar stays in this list until Qt deletes it, which is why tests that
    // count bars also filter by visibility.
    QList<InfoBar*> bars() { return page.findChildren<InfoBar*>(QString(), Qt::FindDirectChildrenOnly); }
    QWidget page;
};

TEST_F(InfoBarTest, DefaultsAreOneSecondTopRightClosableHorizontal) {
    InfoBar* bar = InfoBar::success(QStringLiteral("成功"), QStringLiteral("已保存"), Qt::Horizontal, true,
                                    InfoBarPosition::TOP_RIGHT, 1000, &page);
    // Leaves out the arguments after the text, so the values read below are the declared defaults.
    // Created without a parent, it has no owner and is deleted by hand.
    InfoBar* plain = InfoBar::create(InfoBar::Kind::Info, QStringLiteral("提示"), QStringLiteral("x"));
    EXPECT_EQ(plain->duration(), 1000);
    EXPECT_EQ(plain->position(), InfoBarPosition::TOP_RIGHT);
    EXPECT_TRUE(plain->isClosable());
    EXPECT_EQ(plain->orient(), Qt::Horizontal);
    delete plain;

    EXPECT_EQ(bar->kind(), InfoBar::Kind::Success);
    EXPECT_EQ(bar->title(), QStringLiteral("成功"));
    EXPECT_EQ(bar->content(), QStringLiteral("已保存"));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->parentWidget(), &page);
    // Top right corner of the page.
    EXPECT_EQ(bar->geometry().right(), page.width() - InfoBar::kMargin - 1);
    EXPECT_EQ(bar->y(), InfoBar::kMargin);
}

// Three ways to end are separated by their settings: a duration of 30 runs out by itself, a
// duration of -1 leaves the click as the cause, and a bar that is not closable has no button but
// still expires.
TEST_F(InfoBarTest, DeletesItselfAfterItsDurationAndOnItsCloseButton) {
    QPointer<InfoBar> timed = InfoBar::warning(QStringLiteral("警告"), QStringLiteral("a"), Qt::Horizontal, true,
                                               InfoBarPosition::TOP_RIGHT, 30, &page);
    QPointer<InfoBar> closed = InfoBar::error(QStringLiteral("错误"), QStringLiteral("b"), Qt::Horizontal, true,
                                              InfoBarPosition::TOP_RIGHT, -1, &page);
    ASSERT_TRUE(closed->closeButton());
    QTest::mouseClick(closed->closeButton(), Qt::LeftButton);
    // The QPointers turn null when the bars are really destroyed, not merely hidden, so the event
    // loop is run until both are.
    EXPECT_TRUE(test::spin_until([&] { return timed.isNull() && closed.isNull(); }));

    QPointer<InfoBar> fixed = InfoBar::info(QStringLiteral("提示"), QStringLiteral("c"), Qt::Horizontal, false,
                                            InfoBarPosition::TOP_RIGHT, 30, &page);
    EXPECT_EQ(fixed->closeButton(), nullptr);
    EXPECT_TRUE(test::spin_until([&] { return fixed.isNull(); }));
}

TEST_F(InfoBarTest, QuickSuccessiveCallsEachShowABarStackedWithoutOverlap) {
    for (int i = 0; i < 3; ++i)
        InfoBar::warning(QStringLiteral("遗漏提醒"), QStringLiteral("万位 大小=大 遗漏 %1").arg(i), Qt::Horizontal,
                         true, InfoBarPosition::TOP_RIGHT, 5000, &page);
    InfoBar::success(QStringLiteral("成功"), QStringLiteral("居中"), Qt::Horizontal, true, InfoBarPosition::TOP, 5000,
                     &page);
    const auto all = bars();
    // The long duration keeps all four alive, so four calls in a row must give four bars, not one
    // that is reused.
    ASSERT_EQ(all.size(), 4);
    // Compares neighbours of the first three bars, which share a position. bottom() + 1 is the
    // first free row under a bar. The fourth belongs to another position and is left out.
    for (int i = 1; i < 3; ++i) EXPECT_GE(all[i]->y(), all[i - 1]->geometry().bottom() + 1);
    // The TOP bar stacks on its own, centred.
    InfoBar* top = all[3];
    EXPECT_EQ(top->y(), InfoBar::kMargin);
    // One pixel of tolerance covers the rounding of a centre when widths are odd.
    EXPECT_NEAR(top->geometry().center().x(), page.width() / 2, 1);
    test::save_snapshot(&page, QStringLiteral("kit_info_bars"));

    // Closing the first lets the others move up.
    all[0]->dismiss();
    // Read directly after dismiss() with no event loop turn, so the stack has to close up at once,
    // before the dismissed bar is deleted.
    EXPECT_EQ(all[1]->y(), InfoBar::kMargin);
}

TEST_F(InfoBarTest, ContentKeepsBothLinesOfALineBreak) {
    InfoBar* one = InfoBar::success(QStringLiteral("成功"), QStringLiteral("已保存"), Qt::Horizontal, true,
                                    InfoBarPosition::TOP, 5000, &page);
    InfoBar* two = InfoBar::success(QStringLiteral("成功"), QStringLiteral("已保存\n分割/结果.txt"), Qt::Horizontal,
                                    true, InfoBarPosition::TOP, 5000, &page);
    // Half a line is enough to tell two lines from one, and leaves room for a bar whose minimum
    // height already exceeds what a single line needs.
    EXPECT_GE(two->height(), one->height() + QFontMetrics(two->font()).height() / 2);
    EXPECT_TRUE(two->findChild<QLabel*>(QStringLiteral("infoBarContent"))->text().contains('\n'));
}

TEST_F(InfoBarTest, ContentThatFitsThePageStaysOnOneLine) {
    const QString content = QStringLiteral("批量分割完成，共9种方式，54组，已保存");
    InfoBar* bar =
        InfoBar::success(QStringLiteral("成功"), content, Qt::Horizontal, true, InfoBarPosition::TOP, 3000, &page);
    auto* label = bar->findChild<QLabel*>(QStringLiteral("infoBarContent"));
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(content));
    // The extra 4 pixels allow for space around the text; a second line would add a full line
    // spacing and fail.
    EXPECT_LE(label->height(), QFontMetrics(label->font()).lineSpacing() + 4) << "one line";
}

// A bar may be requested before its page has a real size, so a position worked out at creation
// would be wrong. It has to be worked out again when the page is shown and on later resizes: the
// right edge goes from 699 - kMargin to 999 - kMargin.
TEST_F(InfoBarTest, BarOnHiddenUnsizedPagePlacesItselfWhenThePageAppears) {
    QWidget hidden;  // never shown yet, Qt's default size
    InfoBar* bar = InfoBar::success(QStringLiteral("成功"), QStringLiteral("开奖通知已开启"), Qt::Horizontal, true,
                                    InfoBarPosition::TOP_RIGHT, 5000, &hidden);
    ASSERT_NE(bar, nullptr);
    hidden.resize(700, 500);
    hidden.show();
    EXPECT_EQ(bar->geometry().right(), 700 - InfoBar::kMargin - 1);
    hidden.resize(1000, 500);
    EXPECT_EQ(bar->geometry().right(), 1000 - InfoBar::kMargin - 1);
}

TEST_F(InfoBarTest, LiveBarsFollowAPageResizeWhileADismissedOneAwaitsDeletion) {
    InfoBar* gone = InfoBar::info(QStringLiteral("提示"), QStringLiteral("a"), Qt::Horizontal, true,
                                  InfoBarPosition::TOP_RIGHT, -1, &page);
    InfoBar* second = InfoBar::info(QStringLiteral("提示"), QStringLiteral("b"), Qt::Horizontal, true,
                                    InfoBarPosition::TOP_RIGHT, -1, &page);
    InfoBar* third = InfoBar::info(QStringLiteral("提示"), QStringLiteral("c"), Qt::Horizontal, true,
                                   InfoBarPosition::TOP_RIGHT, -1, &page);
    gone->dismiss();  // still a child of the page until the next loop turn
    page.resize(1100, 600);
    for (InfoBar* bar : {second, third}) EXPECT_EQ(bar->geometry().right(), 1100 - InfoBar::kMargin - 1);
    // The dismissed bar still exists but must not hold its place: the second bar moves to the top
    // margin, and the third follows at exactly one kSpacing, measured from the first free row.
    EXPECT_EQ(second->y(), InfoBar::kMargin);
    EXPECT_EQ(third->y(), second->geometry().bottom() + 1 + InfoBar::kSpacing);
}

TEST_F(InfoBarTest, OnAScrollAreaTheBarIsADirectChildAboveTheScrolledContent) {
    SingleDirectionScrollArea area;
    auto* content = new QWidget;
    content->setMinimumHeight(3000);
    area.setWidget(content);
    area.setWidgetResizable(true);
    area.resize(600, 400);
    area.show();
    InfoBar* bar = InfoBar::info(QStringLiteral("提示"), QStringLiteral("滚动"), Qt::Horizontal, true,
                                 InfoBarPosition::TOP_RIGHT, 5000, &area);
    const QPoint before = bar->pos();
    // With content at least 3000 high in an area of 400, 800 is well within the scroll range, so
    // the content really moves. The bar stays put because its parent is the area and not the
    // scrolled widget.
    area.verticalScrollBar()->setValue(800);
    EXPECT_EQ(bar->parentWidget(), &area);
    EXPECT_EQ(bar->pos(), before);
    // Above the viewport in stacking order.
    EXPECT_GT(area.children().indexOf(bar), area.children().indexOf(area.viewport()));
}

TEST_F(InfoBarTest, PageSheetsDoNotReachTheBarsInsides) {
    // Set before the bar is made, since a widget's sheet also applies to its descendants: the bar
    // has to override these rules from the moment it exists.
    page.setStyleSheet(
        QStringLiteral("QWidget{background-color:#f8f9fa} QPushButton{padding:12px 24px}"
                       "QLabel{color:#ff0000}"));
    InfoBar* bar = InfoBar::error(QStringLiteral("错误"), QStringLiteral("保存失败"), Qt::Horizontal, true,
                                  InfoBarPosition::TOP_RIGHT, 5000, &page);
    auto* content = bar->findChild<QLabel*>(QStringLiteral("infoBarContent"));
    // Style sheet rules reach the palette when a widget is polished, so polishing is forced before
    // the colour is read.
    content->ensurePolished();
    EXPECT_EQ(content->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(bar->closeButton()->size(), QSize(28, 28));
}

}  // namespace

namespace {

// A page taller than its scroll host, as the window hosts every page.
struct HostedPage {
    // The host takes ownership of the page in setWidget(), so the struct never deletes it. A
    // minimum height of 2000 in a host 500 high guarantees a scroll range even though the widget
    // is resizable.
    HostedPage() {
        page->setMinimumHeight(2000);
        host.setWidget(page);
        host.setWidgetResizable(true);
        host.resize(800, 500);
        host.show();
    }
    // The viewport's rectangle in the page's coordinates.
    QRect visible() const { return QRect(page->mapFrom(host.viewport(), QPoint(0, 0)), host.viewport()->size()); }
    ScrollArea host;
    QWidget* page = new QWidget;
};

}  // namespace

TEST_F(InfoBarTest, OnAPageInAScrollHostBarsShowInTheVisiblePartAndFollowTheViewport) {
    HostedPage hosted;
    // Scrolled to the end before the first bar is made, so a bar put at the page's own top would
    // be far out of view.
    hosted.host.verticalScrollBar()->setValue(hosted.host.verticalScrollBar()->maximum());
    InfoBar* top = InfoBar::success(QStringLiteral("成功"), QStringLiteral("分割完成"), Qt::Horizontal, true,
                                    InfoBarPosition::TOP, 5000, hosted.page);
    InfoBar* right = InfoBar::error(QStringLiteral("错误"), QStringLiteral("保存失败"), Qt::Horizontal, true,
                                    InfoBarPosition::TOP_RIGHT, 5000, hosted.page);
    for (InfoBar* bar : {top, right}) {
        EXPECT_TRUE(hosted.visible().contains(bar->geometry())) << bar->content().toStdString();
        EXPECT_EQ(bar->y(), hosted.visible().top() + InfoBar::kMargin);
    }
    // Scrolled back up, and with the host resized, they stay in view.
    hosted.host.verticalScrollBar()->setValue(300);
    // The earlier scroll and this resize change the visible part in two ways, its offset and its
    // size, and the bars have to follow both without being created again.
    hosted.host.resize(700, 400);
    for (InfoBar* bar : {top, right}) EXPECT_TRUE(hosted.visible().contains(bar->geometry()));
    // No -1 here, unlike where a width is used: right() of the visible part already is its last
    // column.
    EXPECT_EQ(right->geometry().right(), hosted.visible().right() - InfoBar::kMargin);
}

// Text passes through two stages. Up to kMaxLines it wraps and the bar grows, with the text
// unchanged and no tooltip; beyond that the shown text is cut and the tooltip takes over the
// whole.
TEST_F(InfoBarTest, LongContentWrapsAndGrowsThenIsCutWithTheWholeTextInTheTooltip) {
    const QString sentence =
        QStringLiteral("当前：以太坊分分彩，万位大小=大达到遗漏状态，当前遗漏12期，历史最大12期。");
    const QString fits = sentence + QStringLiteral(" P202612180783 T2026-12-18 13:03:00");
    InfoBar* one = InfoBar::warning(QStringLiteral("遗漏提醒"), QStringLiteral("短"), Qt::Horizontal, true,
                                    InfoBarPosition::TOP_RIGHT, 5000, &page);
    InfoBar* wrapped = InfoBar::warning(QStringLiteral("遗漏提醒"), fits, Qt::Horizontal, true,
                                        InfoBarPosition::TOP_RIGHT, 5000, &page);
    auto* label = wrapped->findChild<QLabel*>(QStringLiteral("infoBarContent"));
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(wrapped->shownContent(), fits) << "the whole text, the draw time included";
    EXPECT_TRUE(wrapped->contentToolTip().isEmpty());
    EXPECT_GT(wrapped->height(), one->height());
    EXPECT_GE(label->height(), 2 * QFontMetrics(label->font()).lineSpacing()) << "wrapped, not cut";
    // heightForWidth() is the height the wrapped text needs at the label's present width, so a
    // smaller label would hide its last line.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "every line has room";

    QString flood;
    for (int i = 0; i < 12; ++i) flood += sentence;
    InfoBar* cut =
        InfoBar::error(QStringLiteral("错误"), flood, Qt::Horizontal, true, InfoBarPosition::TOP, 5000, &page);
    const QString shown = cut->shownContent();
    // Shown text that has been cut carries explicit line breaks, one between each pair of lines,
    // so kMaxLines lines contain kMaxLines - 1 of them. The flood itself has none.
    EXPECT_EQ(shown.count(u'\n'), InfoBar::kMaxLines - 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(cut->contentToolTip(), flood);
    auto* cut_label = cut->findChild<QLabel*>(QStringLiteral("infoBarContent"));
    EXPECT_GE(cut_label->height(), cut_label->heightForWidth(cut_label->width()));
}

// Five bars against a limit of three: numbers 0 and 1 have to give way, so the oldest one left is
// 2. The toolbar covers rows 10 to 69, which puts the first bar at 70 + kSpacing.
TEST_F(InfoBarTest, APageShowsAtMostThreeBarsPerPositionBelowTheAreaItKeepsClear) {
    auto* toolbar = new QWidget(&page);
    toolbar->setGeometry(0, 10, page.width(), 60);
    toolbar->show();
    InfoBar::keepClearOf(&page, toolbar);
    QList<QPointer<InfoBar>> made;
    for (int i = 0; i < 5; ++i)
        made << InfoBar::warning(QStringLiteral("遗漏提醒"), QString::number(i), Qt::Horizontal, true,
                                 InfoBarPosition::TOP_RIGHT, 5000, &page);
    QList<InfoBar*> live;
    for (InfoBar* bar : bars())
        if (bar->isVisible()) live << bar;
    ASSERT_EQ(live.size(), InfoBar::kMaxBars);
    EXPECT_EQ(live.front()->content(), QStringLiteral("2")) << "the newest stay";
    for (InfoBar* bar : live) EXPECT_FALSE(bar->geometry().intersects(toolbar->geometry()));
    EXPECT_EQ(live.front()->y(), toolbar->geometry().bottom() + 1 + InfoBar::kSpacing);
    // The bars pushed out must be deleted, not just hidden. The wait limit of 3000 is below their
    // duration of 5000, so their own timers cannot be what removes them.
    EXPECT_TRUE(test::spin_until([&] { return made[0].isNull() && made[1].isNull(); }, 3000));
}

TEST_F(InfoBarTest, BarsKeptAboveAnAreaStayInTheRoomAboveItTheNewestShown) {
    auto* toolbar = new QWidget(&page);
    toolbar->show();
    auto* filters = new QWidget(&page);
    filters->show();
    // Two areas work together: bars go above the toolbar while one fits there, and otherwise below
    // the filters, the area to keep clear.
    InfoBar::keepAbove(&page, toolbar);
    InfoBar::keepClearOf(&page, filters);
    const auto shown = [&] {
        QList<InfoBar*> out;
        for (InfoBar* bar : bars())
            if (bar->isVisible()) out << bar;
        return out;
    };
    struct Case {
        int toolbar_top;
        int expected_bars;  // 0: below the filters instead
    };
    // Room for two bars of 48 px, for one, and none (a bar would cover the toolbar).
    for (const Case& c : {Case{24 + 48 + InfoBar::kSpacing + 48 + InfoBar::kSpacing, 2},
                          Case{24 + 48 + InfoBar::kSpacing + 10, 1}, Case{40, 0}}) {
        // bars() returns a list of its own, so deleting page children while looping over it is
        // fine. Bars left from the previous case would take up room and spoil the count.
        for (InfoBar* bar : bars()) delete bar;
        toolbar->setGeometry(0, c.toolbar_top, page.width(), 50);
        filters->setGeometry(0, c.toolbar_top + 60, page.width(), 40);
        for (int i = 0; i < 3; ++i)
            InfoBar::success(QString(), QString::number(i), Qt::Horizontal, true, InfoBarPosition::TOP_RIGHT, 5000,
                             &page);
        const QList<InfoBar*> live = shown();
        if (c.expected_bars == 0) {
            ASSERT_EQ(live.size(), InfoBar::kMaxBars) << c.toolbar_top;
            // For a toolbar at 40 the filters cover rows 100 to 139, so the stack starts at 140 +
            // kSpacing and is held back by kMaxBars alone.
            EXPECT_EQ(live.front()->y(), filters->geometry().bottom() + 1 + InfoBar::kSpacing);
            continue;
        }
        ASSERT_EQ(live.size(), c.expected_bars) << c.toolbar_top;
        // Three bars were made with less room than that, so older ones were dropped to let the
        // last one in.
        EXPECT_EQ(live.back()->content(), QStringLiteral("2")) << "the newest stays";
        for (InfoBar* bar : live) {
            // The room in the cases is computed for bars of 48 pixels; if the height changed, this
            // check would fail here instead of the counts being puzzling.
            EXPECT_EQ(bar->height(), 48);
            EXPECT_FALSE(bar->geometry().intersects(toolbar->geometry())) << c.toolbar_top;
        }
    }
}

// A small window keeps its bars inside: below the header it keeps clear, the
// oldest making room where the stack would run past the bottom edge.
TEST_F(InfoBarTest, BarsKeptInsideAPageNeverRunPastItsBottomEdge) {
    auto* header = new QWidget(&page);
    header->show();
    InfoBar::keepClearOf(&page, header);
    InfoBar::keepInside(&page);
    struct Case {
        int header_height;
        int expected_bars;
    };
    // Room for two bars of 48 px below the header, and for one.
    const int two = page.height() - InfoBar::kSpacing - 2 * (48 + InfoBar::kSpacing) - 5;
    // On a page 600 high the first header leaves 3 * kSpacing + 96 + 5 below it: two bars, the
    // gaps around them and 5 to spare. A header 48 taller takes away one bar's worth, and the 5
    // left over cannot make up for it.
    for (const Case& c : {Case{two, 2}, Case{two + 48, 1}}) {
        for (InfoBar* bar : bars()) delete bar;
        header->setGeometry(0, 0, page.width(), c.header_height);
        for (int i = 0; i < 3; ++i)
            InfoBar::error(QString(), QString::number(i), Qt::Horizontal, true, InfoBarPosition::TOP, 5000, &page);
        QList<InfoBar*> live;
        for (InfoBar* bar : bars())
            if (bar->isVisible()) live << bar;
        ASSERT_EQ(live.size(), c.expected_bars) << c.header_height;
        EXPECT_EQ(live.back()->content(), QStringLiteral("2")) << "the newest stays";
        EXPECT_EQ(live.front()->y(), header->geometry().bottom() + 1 + InfoBar::kSpacing);
        // The count alone would not notice a bar that is visible but partly below the edge, so the
        // geometry is tested as well.
        for (InfoBar* bar : live) EXPECT_TRUE(page.rect().contains(bar->geometry())) << c.header_height;
    }
}

// The room above a page's toolbar holds three lines of text: a bar of four
// lines (one game each) shows three, the last cut, and keeps the whole in its tooltip.
TEST_F(InfoBarTest, ABarTallerThanTheRoomAboveItsAreaShowsTheLinesThatFit) {
    auto* toolbar = new QWidget(&page);
    toolbar->show();
    InfoBar::keepAbove(&page, toolbar);
    // Measures the height of a three-line bar instead of assuming one, since it depends on the
    // font. The probe is deleted before the real bar is made, so it holds no place in the stack.
    InfoBar* probe = InfoBar::warning(QStringLiteral("遗漏提醒"), QStringLiteral("一\n二\n三"), Qt::Horizontal, true,
                                      InfoBarPosition::TOP_RIGHT, 5000, &page);
    const int three_lines = probe->height();
    delete probe;
    // Leaves the margin, three lines and one spacing above the toolbar, plus 4 pixels, which is
    // not enough for a fourth line.
    toolbar->setGeometry(0, InfoBar::kMargin + three_lines + InfoBar::kSpacing + 4, page.width(), 50);

    const QString four = QStringLiteral("以太坊分分彩 20 条\n波场分分彩 20 条\n币安分分彩 1 条\n火币分分彩 3 条");
    InfoBar* bar = InfoBar::warning(QStringLiteral("遗漏提醒 - 本期 4 个彩种"), QStringLiteral("一 条"), Qt::Horizontal,
                                    true, InfoBarPosition::TOP_RIGHT, 5000, &page);
    // Starting from one line and then setting four makes the cut happen on a bar that is already
    // placed, not at creation.
    bar->setContent(four);
    EXPECT_EQ(bar->content(), four);
    EXPECT_EQ(bar->height(), three_lines);
    EXPECT_FALSE(bar->geometry().intersects(toolbar->geometry()));
    EXPECT_TRUE(bar->shownContent().startsWith(QStringLiteral("以太坊分分彩 20 条\n波场分分彩 20 条\n币安分分彩 1 条")))
        << bar->shownContent().toStdString();
    // Two breaks mean three lines. content() and the tooltip keep the full four, so cutting
    // affects nothing but what is shown.
    EXPECT_EQ(bar->shownContent().count(u'\n'), 2);
    EXPECT_EQ(bar->contentToolTip(), four);

    // With the room for them (the page grown, its toolbar lower), all four.
    toolbar->move(0, 400);
    // The page's resize is what has the bars placed afresh, and one pixel is enough for that. The
    // cut must be undone from the stored content, not from the shortened text.
    page.resize(page.width(), page.height() + 1);
    EXPECT_EQ(bar->shownContent(), four);
    EXPECT_GT(bar->height(), three_lines);
}

// A bar placed by its page's layout: it leaves the floating bars alone and
// they leave it, it takes the layout's width and shows its whole text, however
// many lines, growing when its text does.
TEST_F(InfoBarTest, ABarInALayoutTakesItsPlaceThereAndShowsItsWholeText) {
    auto* layout = new QVBoxLayout(&page);
    auto* below = new QLabel(QStringLiteral("下面的内容"), &page);
    const QString five_lines = QStringLiteral("一\n二\n三\n四\n五");
    // Position NONE marks a bar that belongs to a layout, and -1 keeps it from expiring during the
    // test.
    InfoBar* inline_bar = InfoBar::create(InfoBar::Kind::Warning, QStringLiteral("标题"), five_lines, Qt::Vertical,
                                          true, InfoBarPosition::NONE, -1, &page);
    layout->addWidget(inline_bar);
    // The stretch gives spare height to the label, so the bar's height comes from its text.
    layout->addWidget(below, 1);
    below->show();
    // Fills one position up to its limit. Were the bar in the layout counted as well, it would be
    // the oldest and the first to be closed.
    for (int i = 0; i < InfoBar::kMaxBars; ++i)
        InfoBar::create(InfoBar::Kind::Info, QStringLiteral("浮动"), QStringLiteral("x"), Qt::Horizontal, true,
                        InfoBarPosition::TOP, -1, &page);
    // A layout reacts to changed size hints through a posted LayoutRequest. Delivering it here
    // makes the new geometry readable without running the event loop; the same is needed after
    // setContent() further down.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_FALSE(inline_bar->isHidden()) << "floating bars making room never close it";
    EXPECT_EQ(inline_bar->shownContent(), five_lines) << "never cut";
    EXPECT_EQ(inline_bar->width(), layout->contentsRect().width());
    EXPECT_GE(inline_bar->height(), inline_bar->heightForWidth(inline_bar->width()));
    EXPECT_LE(inline_bar->geometry().bottom(), below->geometry().top()) << "the content below moves down";
    const int before = inline_bar->height();
    inline_bar->setContent(five_lines + QStringLiteral("\n六\n七"));
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_GT(inline_bar->height(), before);
    EXPECT_LE(inline_bar->geometry().bottom(), below->geometry().top());
    test::save_snapshot(&page, QStringLiteral("info_bar_in_a_layout"));
}

// A window short of room has a bar in its layout show fewer lines: the last
// one shown is cut with an ellipsis, the whole text is in the tooltip, and the
// bar is as tall as what it shows; allowed every line again, it is whole.
TEST_F(InfoBarTest, ABarInALayoutShowsTheLinesItIsAllowed) {
    // The line limit is a cap on display: setMaxLines(2) shows the first line whole and ends the
    // second with an ellipsis, while content() still returns all five. The trailing stretch
    // absorbs the height that the bar gives up.
    auto* layout = new QVBoxLayout(&page);
    const QString five_lines = QStringLiteral("一\n二\n三\n四\n五");
    InfoBar* bar = InfoBar::create(InfoBar::Kind::Warning, QStringLiteral("标题"), five_lines, Qt::Vertical, true,
                                   InfoBarPosition::NONE, -1, &page);
    layout->addWidget(bar);
    layout->addStretch(1);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(bar->shownLines(), 5);
    const int whole = bar->height();
    bar->setMaxLines(2);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(bar->maxLines(), 2);
    EXPECT_EQ(bar->shownLines(), 2);
    EXPECT_TRUE(bar->shownContent().startsWith(QStringLiteral("一\n"))) << bar->shownContent().toStdString();
    EXPECT_TRUE(bar->shownContent().endsWith(QStringLiteral("…"))) << bar->shownContent().toStdString();
    EXPECT_EQ(bar->contentToolTip(), five_lines);
    EXPECT_EQ(bar->content(), five_lines);
    EXPECT_LT(bar->height(), whole);
    // Shorter than before, yet still as tall as the two remaining lines need at this width.
    EXPECT_GE(bar->height(), bar->heightForWidth(bar->width()));

    // New content keeps to the lines allowed.
    bar->setContent(five_lines + QStringLiteral("\n六"));
    // The limit belongs to the bar and not to its text, so replacing the text must not reset it.
    EXPECT_EQ(bar->shownLines(), 2);
    // Zero lifts the limit. The six lines return in full, the tooltip empties because nothing is
    // hidden any more, and the bar ends up taller than it was with five.
    bar->setMaxLines(0);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(bar->shownContent(), five_lines + QStringLiteral("\n六"));
    EXPECT_TRUE(bar->contentToolTip().isEmpty());
    EXPECT_GT(bar->height(), whole);
}

// setContent() on a floating bar has to measure it again where it stands: the height grows, the
// top edge stays, and text within the line limit is shown uncut.
TEST_F(InfoBarTest, NewContentRefitsTheBarInPlace) {
    InfoBar* bar = InfoBar::warning(QStringLiteral("遗漏提醒"), QStringLiteral("1 条"), Qt::Horizontal, true,
                                    InfoBarPosition::TOP_RIGHT, 5000, &page);
    const int y = bar->y();
    const int h = bar->height();
    QString longer;
    for (int i = 0; i < 4; ++i) longer += QStringLiteral("万位 大小=大 遗漏12期；");
    bar->setContent(longer);
    EXPECT_EQ(bar->content(), longer);
    EXPECT_EQ(bar->shownContent(), longer);
    EXPECT_EQ(bar->y(), y);
    EXPECT_GT(bar->height(), h);
}
