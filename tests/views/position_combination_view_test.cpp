// The position page: its form, the 13 built-in rows, the name preview and
// the pattern box of the star level, adding a combination (once), and
// deleting a custom one after a confirmation.

#include "src/presentation/ui/views/position_combination_view/position_combination_view.h"
#include "src/presentation/ui/fluent/fluent_theme.h"
#include "src/presentation/ui/fluent/table_widget.h"
#include "src/presentation/ui/fluent/toggles.h"
#include "src/presentation/ui/main_window.h"
#include "src/presentation/ui/main_window_pages.h"
#include "tests/views/views_world.h"

#include <QApplication>
#include <QFrame>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionHeader>

namespace {

using namespace views_test;

// The headers whose text does not fit where the header draws it: "text: room < needs".
QStringList cut_headers(const TableWidget& table) {
    // Asks the header's own style how wide the label area of each section is, so the style's
    // margins are already taken off, and compares that with the width of the text. A room of 50
    // for a text of 56 is reported as "text: 50 < 56"; equal widths count as fitting.
    const QHeaderView* header = table.horizontalHeader();
    QStringList cut;
    for (int column = 0; column < table.columnCount(); ++column) {
        QStyleOptionHeader option;
        option.initFrom(header);
        option.orientation = Qt::Horizontal;
        option.section = column;
        option.rect = QRect(0, 0, header->sectionSize(column), header->height());
        // The item is dereferenced directly, so each column of the table must have a header item.
        option.text = table.horizontalHeaderItem(column)->text();
        option.textAlignment = header->defaultAlignment();
        const int room = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header).width();
        const int needs = header->fontMetrics().horizontalAdvance(option.text);
        if (room < needs) cut << QString("%1: %2 < %3").arg(option.text).arg(room).arg(needs);
    }
    return cut;
}

// Holds what the tests of the position page share: building the page, ticking boxes by object
// name, and reading the form and the table back as short strings that compare in one line. Stored
// positions have to be added before the page is built when a test expects them among its first
// rows.
class PositionViewTest : public PageWorld {
protected:
    // Also points `table` at the new page's table, so it has to run before row() or any direct use
    // of `table`. The caller owns the page, and a later call moves `table` to the newer one.
    std::unique_ptr<PositionCombinationView> make_page() {
        auto page = std::make_unique<PositionCombinationView>(container);
        page->resize(1100, 720);
        table = page->findChild<TableWidget*>("combinationTableWidget");
        return page;
    }
    CheckBox* box(PositionCombinationView& page, const char* name) { return page.findChild<CheckBox*>(name); }
    // Adds to the boxes already ticked and clears none. A box that is ticked already stays so, and
    // setChecked then sends no change.
    void tick(PositionCombinationView& page, std::initializer_list<const char*> names) {
        for (const char* name : names) box(page, name)->setChecked(true);
    }
    QString preview(PositionCombinationView& page) { return page.findChild<QLabel*>("namePreviewValue")->text(); }
    // "enabled/checked" of the two- to five-star boxes.
    QStringList pattern_state(PositionCombinationView& page) {
        // Two characters a box, from two to five stars: "EC" is enabled and checked, "E-" enabled
        // only, "--" neither. Two chosen places therefore read "EC", "--", "--", "--".
        QStringList out;
        for (const char* name : {"twoStarPatternCheckBox", "threeStarPatternCheckBox", "fourStarPatternCheckBox",
                                 "fiveStarPatternCheckBox"})
            out << QString("%1%2")
                       .arg(box(page, name)->isEnabled() ? "E" : "-")
                       .arg(box(page, name)->isChecked() ? "C" : "-");
        return out;
    }
    // Stops before the seventh column, which holds a text in built-in rows but a button in custom
    // ones.
    QStringList row(int r) {
        QStringList out;
        for (int c = 0; c < 6; ++c) out << table->item(r, c)->text();
        return out;
    }
    // Waits until the page has no task left; false means the wait gave up. Call it after the click
    // whose work is to be checked.
    bool settled(PositionCombinationView& page) {
        return test::spin_until([&] { return page.running_tasks() == 0; });
    }
    // Borrowed from the page of the last make_page() and dangling once that page is destroyed. It
    // stays null in tests that build the page themselves.
    TableWidget* table = nullptr;
};

// Nothing is awaited here: the rows must be in the table as soon as the page is constructed.
TEST_F(PositionViewTest, TheFormOpensWithThirteenBuiltInRows) {
    auto page = make_page();
    EXPECT_EQ(page->objectName(), QStringLiteral("PositionCombinationView")) << "the page keeps its own name";
    EXPECT_EQ(page->windowTitle(), QStringLiteral("任选位置组合"));
    EXPECT_EQ(preview(*page), QStringLiteral("请选择位置"));
    EXPECT_EQ(pattern_state(*page), (QStringList{"--", "--", "--", "--"}));
    auto* frame = page->findChild<QFrame*>("configFrame");
    EXPECT_EQ(frame->minimumWidth(), 400);
    EXPECT_EQ(frame->maximumWidth(), 450);

    ASSERT_EQ(table->columnCount(), 7);
    QStringList headers;
    for (int c = 0; c < 7; ++c) headers << table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"类型", "位置名称", "位置索引", "星级", "形态", "状态", "操作"}));
    // The name column takes whatever width the others leave, while the column of the delete
    // buttons is held at 90.
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(1), QHeaderView::Stretch);
    EXPECT_EQ(table->horizontalHeader()->sectionSize(6), 90);
    ASSERT_EQ(table->rowCount(), 13);
    // Three samples from the start, middle and end of the list. The star level equals the number
    // of indices: "0" is 1星, "0,1,2" is 3星 and "0,1,2,3,4" is 5星.
    EXPECT_EQ(row(0), (QStringList{"预置", "万位", "0", "1星", "默认", "已启用"}));
    EXPECT_EQ(row(7), (QStringList{"预置", "前三", "0,1,2", "3星", "默认", "已启用"}));
    EXPECT_EQ(row(12), (QStringList{"预置", "五星", "0,1,2,3,4", "5星", "默认", "已启用"}));
    for (int r = 0; r < 13; ++r) {
        EXPECT_EQ(table->item(r, 0)->foreground().color(), QColor(Qt::blue));
        EXPECT_EQ(table->item(r, 6)->text(), QStringLiteral("不可删除"));
        EXPECT_EQ(table->item(r, 6)->foreground().color(), QColor(Qt::gray));
    }
    EXPECT_TRUE(log.contains("加载位置: 预置13个, 自定义0个"));
    test::save_snapshot(page.get(), "position_combination_view");
}

TEST_F(PositionViewTest, ThePreviewAndThePatternBoxFollowThePlaces) {
    auto page = make_page();
    // Ticked in reverse on purpose: 个 is the last place and 万 the first, so a name built in click
    // order would read 个万.
    tick(*page, {"positionGeCheckBox", "positionWanCheckBox"});
    EXPECT_EQ(preview(*page), QStringLiteral("万个")) << "place order, not click order";
    EXPECT_EQ(page->_get_selected_positions(), (QStringList{"wan", "ge"}));
    EXPECT_EQ(pattern_state(*page), (QStringList{"EC", "--", "--", "--"}));
    EXPECT_EQ(page->_get_selected_patterns(), QStringList{"二星形态"});

    // A third place moves the pattern on: the two-star box is unticked and disabled, and the
    // three-star box is enabled and ticked by itself.
    tick(*page, {"positionBaiCheckBox"});
    EXPECT_EQ(pattern_state(*page), (QStringList{"--", "EC", "--", "--"}));
    // The pattern is optional: the box can be unticked by hand, which leaves no pattern while the
    // three places stay chosen.
    box(*page, "threeStarPatternCheckBox")->setChecked(false);
    EXPECT_TRUE(page->_get_selected_patterns().isEmpty());
    // Back at two places the two-star box comes ticked again, so the unticking done at three stars
    // does not carry over.
    box(*page, "positionBaiCheckBox")->setChecked(false);
    EXPECT_EQ(pattern_state(*page), (QStringList{"EC", "--", "--", "--"}));

    box(*page, "positionWanCheckBox")->setChecked(false);
    EXPECT_EQ(preview(*page), QStringLiteral("个"));
    EXPECT_EQ(pattern_state(*page), (QStringList{"--", "--", "--", "--"})) << "one place has no pattern box";

    // 个 is still ticked from the first step, so these four make five places and the state jumps
    // straight to the five-star box.
    tick(*page, {"positionWanCheckBox", "positionQianCheckBox", "positionBaiCheckBox", "positionShiCheckBox"});
    EXPECT_EQ(preview(*page), QStringLiteral("万千百十个"));
    EXPECT_EQ(pattern_state(*page), (QStringList{"--", "--", "--", "EC"}));

    page->findChild<QPushButton*>("CleanButton")->click();
    EXPECT_TRUE(page->_get_selected_positions().isEmpty());
    EXPECT_EQ(preview(*page), QStringLiteral("请选择位置"));
    EXPECT_EQ(pattern_state(*page), (QStringList{"--", "--", "--", "--"}));
    // The clean button empties the form only; the rows of the table stay.
    EXPECT_EQ(table->rowCount(), 13);

    page->findChild<QPushButton*>("saveBtn")->click();
    EXPECT_EQ(bar_texts(page.get()), QStringList{"成功|配置已保存"});
    EXPECT_EQ(bars(page.get()).front().position, InfoBarPosition::TOP);
}

TEST_F(PositionViewTest, AddingStoresTheCombinationOnceAndShowsItsRow) {
    auto page = make_page();
    // With nothing chosen the click is answered at once by a hint, so there is no task to wait
    // for.
    page->findChild<QPushButton*>("addBtn")->click();
    EXPECT_EQ(bar_texts(page.get()), QStringList{"提示|请先选择位置"});
    close_bars(page.get());

    tick(*page, {"positionGeCheckBox", "positionWanCheckBox"});
    page->findChild<QPushButton*>("addBtn")->click();
    ASSERT_TRUE(settled(*page));
    ASSERT_EQ(table->rowCount(), 14);
    // 万 has index 0 and 个 index 4, which gives "0,4" and two stars. The pattern is 二星形态 because
    // ticking two places also ticked that box.
    EXPECT_EQ(row(13), (QStringList{"自定义", "万个", "0,4", "2星", "二星形态", "已启用"}));
    EXPECT_NE(table->cellWidget(13, 6), nullptr);
    EXPECT_EQ(bar_texts(page.get()), QStringList{"成功|已添加位置组合: 万个"});
    EXPECT_EQ(preview(*page), QStringLiteral("请选择位置")) << "the choice is cleared";
    EXPECT_TRUE(positions->custom_positions.contains("万个"));
    // Reads the table in the database itself, so the row is known to be stored and not merely held
    // in the service's memory.
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM custom_positions WHERE name = '万个' AND star = 2"), 1);

    // The same combination again: refused with the page's message, still one row.
    close_bars(page.get());
    // The opposite click order gives the same name, 万个, and must therefore be refused as the same
    // combination.
    tick(*page, {"positionWanCheckBox", "positionGeCheckBox"});
    page->findChild<QPushButton*>("addBtn")->click();
    ASSERT_TRUE(settled(*page));
    EXPECT_EQ(table->rowCount(), 14);
    EXPECT_EQ(bar_texts(page.get()), QStringList{"失败|位置组合已存在或为预置位置: 万个"});
    EXPECT_EQ(preview(*page), QStringLiteral("万个")) << "a refused add keeps the choice";

    // A single place is a position of its own beside the built-in 万位.
    page->_clear_selection();
    // Works only after the clearing above: the refused add left 万 and 个 ticked, and the name would
    // otherwise still be 万个.
    tick(*page, {"positionWanCheckBox"});
    page->findChild<QPushButton*>("addBtn")->click();
    ASSERT_TRUE(settled(*page));
    // The name is 万 while the built-in row is 万位, so the two do not clash although both stand for
    // index 0.
    EXPECT_EQ(row(14), (QStringList{"自定义", "万", "0", "1星", "默认", "已启用"}));
}

TEST_F(PositionViewTest, StoredCustomPositionsFollowTheBuiltInOnes) {
    // Stored before the page is built, so the row comes from the service and not from the form. No
    // pattern was given, hence 默认 in the row below, where the form's own two-star add shows 二星形态.
    test::run(positions->add_custom_position("千百", {1, 2}, 2));
    auto page = make_page();
    ASSERT_EQ(table->rowCount(), 14);
    EXPECT_EQ(row(13), (QStringList{"自定义", "千百", "1,2", "2星", "默认", "已启用"}));
    EXPECT_TRUE(log.contains("加载位置: 预置13个, 自定义1个"));
}

TEST_F(PositionViewTest, DeletingAsksFirstAndRemovesOnlyThatRow) {
    test::run(positions->add_custom_position("千百", {1, 2}, 2));
    test::run(positions->add_custom_position("十个", {3, 4}, 2));
    auto page = make_page();
    ASSERT_EQ(table->rowCount(), 15);
    // Finds the button by the name in its row, so no test step depends on the order of the custom
    // rows. It is looked up anew for each click, as a deletion changes the rows; a name that is
    // not there gives null.
    auto delete_button = [&](const QString& name) {
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 1)->text() == name) return qobject_cast<QPushButton*>(table->cellWidget(r, 6));
        return static_cast<QPushButton*>(nullptr);
    };

    // The answer has to be laid down before the click, since the page asks its question while
    // handling it. False stands for cancelling: the box is shown, yet both rows stay and no
    // message appears.
    box_answers = {false};
    delete_button("千百")->click();
    ASSERT_TRUE(settled(*page));
    ASSERT_EQ(shown_boxes.size(), 1u);
    EXPECT_EQ(shown_boxes[0].title, QStringLiteral("确认删除"));
    EXPECT_EQ(shown_boxes[0].content, QStringLiteral("确定要删除自定义位置 '千百' 吗？\n\n此操作不可撤销。"));
    EXPECT_EQ(shown_boxes[0].yes, QStringLiteral("删除"));
    EXPECT_EQ(shown_boxes[0].cancel, QStringLiteral("取消"));
    EXPECT_EQ(table->rowCount(), 15);
    EXPECT_TRUE(bar_texts(page.get()).isEmpty());

    // The names are read from the table because the order of the two custom rows is not taken for
    // granted. Whichever comes first is deleted, and the other must move up into row 13.
    const QString first_custom = table->item(13, 1)->text();
    const QString second_custom = table->item(14, 1)->text();
    box_answers = {true};
    delete_button(first_custom)->click();
    ASSERT_TRUE(settled(*page));
    ASSERT_EQ(table->rowCount(), 14);
    EXPECT_EQ(table->item(13, 1)->text(), second_custom);
    EXPECT_EQ(bar_texts(page.get()), QStringList{"成功|已删除自定义位置: " + first_custom});
    // The position has to leave the service as well, not just the table.
    EXPECT_FALSE(positions->custom_positions.contains(first_custom));
}

// The kit's default second is too short to read a message: every bar of the
// page, of each kind, stays up for a few seconds.
TEST_F(PositionViewTest, EveryMessageStaysUpLongEnoughToBeRead) {
    test::run(positions->add_custom_position("千百", {1, 2}, 2));
    auto page = make_page();
    std::vector<Bar> shown;
    // Copies the bars shown so far and then closes them, so each step adds only its own message to
    // `shown` and none is counted twice.
    const auto take = [&] {
        for (const Bar& b : bars(page.get())) shown.push_back(b);
        close_bars(page.get());
    };
    auto* add = page->findChild<QPushButton*>("addBtn");
    page->findChild<QPushButton*>("saveBtn")->click();
    take();
    add->click();
    take();
    // The first round stores 万个 and clears the choice, so the boxes are ticked again for the
    // second round, which is refused.
    for (int attempt = 0; attempt < 2; ++attempt) {  // added, then refused as already there
        tick(*page, {"positionWanCheckBox", "positionGeCheckBox"});
        add->click();
        ASSERT_TRUE(settled(*page));
        take();
    }
    box_answers = {true};
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 1)->text() == "千百") qobject_cast<QPushButton*>(table->cellWidget(r, 6))->click();
    ASSERT_TRUE(settled(*page));
    take();

    QStringList texts;
    for (const Bar& b : shown) texts << b.title + "|" + b.content;
    // An ASSERT, because the duration check below means something only if all five messages were
    // collected, in the order of the steps above.
    ASSERT_EQ(texts, (QStringList{"成功|配置已保存", "提示|请先选择位置", "成功|已添加位置组合: 万个",
                                  "失败|位置组合已存在或为预置位置: 万个", "成功|已删除自定义位置: 千百"}));
    for (const Bar& b : shown) {
        EXPECT_GE(b.duration, 2000) << b.content.toStdString();
        EXPECT_EQ(b.position, InfoBarPosition::TOP) << b.content.toStdString();
    }
}

TEST_F(PositionViewTest, ThePanelKeepsItsWidthWhateverTheNamePreviewShows) {
    auto page = make_page();
    page->show();
    ASSERT_TRUE(settled(*page));
    auto* panel = page->findChild<QFrame*>("configFrame");
    ASSERT_NE(panel, nullptr);
    // Delivers the pending layout requests at once. Without this the panel would still have its
    // old width when measured, and the comparisons below would hold whatever the layout did.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const int width = panel->width();
    tick(*page, {"positionWanCheckBox"});
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(preview(*page), "万");
    EXPECT_EQ(panel->width(), width);
    tick(*page, {"positionQianCheckBox", "positionBaiCheckBox", "positionShiCheckBox", "positionGeCheckBox"});
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(preview(*page), "万千百十个");
    EXPECT_EQ(panel->width(), width);
    auto* label = page->findChild<QLabel*>("namePreviewValue");
    // The width staying fixed is not enough, as a cut name would pass too; the label must also be
    // at least as wide as its text.
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << "the whole name shows";
}

// Adding a custom row (its type 自定义 is wider than 预置) moves nothing: the
// panel, its hint's lines and the table's columns stay where they were, in
// the full window at its own size and at the laptop's.
TEST_F(PositionViewTest, AddingACustomRowKeepsTheColumnsOfThePageStill) {
    for (const QSize size : {MainWindow::kSize, QSize(1366, 748)}) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        // The database lives through both rounds, so the 万个 added at the first size has to go
        // before the second. If it stayed, the add would be refused.
        test::run(positions->delete_custom_position(QStringLiteral("万个")));
        FluentWindow window;
        auto* page = new PositionCombinationView(container);
        window.addSubInterface(page, FluentIcon::TILES, QStringLiteral("位置管理"));
        window.switchTo(page);
        window.resize(size);
        window.show();
        ASSERT_TRUE(settled(*page));
        // Writes the geometry as one string: left and right edge in window coordinates and the
        // height of three widgets, then the width of each column. A frame at x 230 that is 400
        // wide reads "configFrame 230..630" and its height. The height shows a hint that wraps
        // onto another line, and a failed comparison prints both strings.
        const auto place = [&] {
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
            QStringList out;
            for (const char* name : {"configFrame", "positionHintLabel", "combinationTableWidget"}) {
                const auto* w = page->findChild<QWidget*>(QString::fromLatin1(name));
                out << QString("%1 %2..%3 h%4")
                           .arg(QString::fromLatin1(name))
                           .arg(w->mapTo(&window, QPoint(0, 0)).x())
                           .arg(w->mapTo(&window, QPoint(w->width(), 0)).x())
                           .arg(w->height());
            }
            auto* t = page->findChild<TableWidget*>("combinationTableWidget");
            for (int c = 0; c < t->columnCount(); ++c) out << QString::number(t->columnWidth(c));
            return out.join(", ").toStdString();
        };
        const std::string before = place();
        tick(*page, {"positionWanCheckBox", "positionGeCheckBox"});
        page->findChild<QPushButton*>("addBtn")->click();
        ASSERT_TRUE(settled(*page));
        // Makes sure the row really came; with a refused add the geometry would be unchanged for
        // the wrong reason.
        ASSERT_EQ(page->findChild<TableWidget*>("combinationTableWidget")->rowCount(), 14);
        EXPECT_EQ(place(), before);
    }
}

// The dark theme frames the labels of the panel: the preview's text and its
// frame both fit, for the longest name and for the text of no selection.
TEST_F(PositionViewTest, TheNamePreviewFitsInsideTheThemesFrame) {
    setTheme(Theme::DARK);
    // Puts the light theme back even when an ASSERT leaves the test early, so the tests after this
    // one do not run in the dark.
    const ScopeExit light([] { setTheme(Theme::LIGHT); });
    auto page = make_page();
    page->show();
    ASSERT_TRUE(settled(*page));
    auto* label = page->findChild<QLabel*>("namePreviewValue");
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(label->text(), "请选择位置");
    // The size hint of a label covers its frame and margins besides the text, so this asks for
    // more than the bare text width.
    EXPECT_GE(label->width(), label->sizeHint().width());
    tick(*page, {"positionWanCheckBox", "positionQianCheckBox", "positionBaiCheckBox", "positionShiCheckBox",
                 "positionGeCheckBox"});
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(label->text(), "万千百十个");
    EXPECT_GE(label->width(), label->sizeHint().width());
}

// In the full window (1200 wide, less the navigation's 220) every column's
// header shows whole, "位置名称" of the stretching name column among them, in
// either theme.
TEST_F(PositionViewTest, EveryColumnHeaderShowsWholeAtTheFullWindowsWidth) {
    const ScopeExit light([] { setTheme(Theme::LIGHT); });
    for (Theme theme : {Theme::LIGHT, Theme::DARK}) {
        setTheme(theme);
        // A fresh page for each theme, built after the theme is set; make_page() also moves
        // `table` to it, so the headers measured are those of this round.
        auto page = make_page();
        page->resize(980, 760);
        page->show();
        ASSERT_TRUE(settled(*page));
        // Columns sized to their contents settle a layout round after the rows: the page then lays out again.
        for (int round = 0; round < 2; ++round) {
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        const QStringList cut = cut_headers(*table);
        EXPECT_TRUE(cut.isEmpty()) << cut.join(", ").toStdString() << (theme == Theme::DARK ? " dark" : "");
        test::save_snapshot(page.get(), theme == Theme::DARK ? "position_page_980_dark" : "position_page_980");
    }
}

// Every column header shows its whole text (位置名称 was cut to "立置名秆")
// at every size the full window takes, from maximised on a laptop down to
// that laptop at twice the scale (683 wide), in both themes, with custom rows
// (their 类型 and 操作 take more room): the page scrolls instead. The suite
// also runs this at QT_SCALE_FACTOR=2 (CMakeLists.txt).
TEST_F(PositionViewTest, TheColumnHeadersShowWholeAtEverySizeOfTheWindow) {
    // One short and one five-place name, which makes 15 rows with the 13 built-in ones.
    test::run(positions->add_custom_position("万个", {0, 4}, 2));
    test::run(positions->add_custom_position("万千百十个", {0, 1, 2, 3, 4}, 5));
    std::vector<MainWindowPage> pages = main_window_pages();
    for (auto& p : pages) {
        // Only the position page keeps its real factory. The others are swapped before the window
        // is built, so none of their services has to be in the container.
        if (p.route_key == QStringLiteral("PositionCombinationView")) continue;
        const bool settings = p.route_key == QStringLiteral("SettingsView");
        p.factory = [settings](DIContainer&) {  // the window's other pages, not under test
            auto* page = new QWidget;
            if (settings) page->setObjectName(QStringLiteral("settings_view"));
            return page;
        };
    }
    MainWindow window(container, pages);
    window.show();
    auto* page = window.findChild<PositionCombinationView*>("PositionCombinationView");
    ASSERT_NE(page, nullptr);
    window.switchTo(page);
    auto* positions_table = page->findChild<TableWidget*>("combinationTableWidget");
    ASSERT_EQ(positions_table->rowCount(), 15);
    // A scroll area puts its widget inside a viewport, so the area is the page's grandparent. The
    // cast gives null if the page is hosted in another way, which the next line catches.
    auto* host = qobject_cast<QScrollArea*>(page->parentWidget()->parentWidget());  // the page's scroll host
    ASSERT_NE(host, nullptr);
    // From large to small in the same window, so each size is reached by shrinking a layout that
    // had already settled.
    const QSize sizes[] = {{1366, 724}, {1200, 720}, {1024, 600}, {800, 560}, {683, 360}, {560, 360}};
    for (const Theme theme : {Theme::LIGHT, Theme::DARK}) {
        SCOPED_TRACE(theme == Theme::DARK ? "dark" : "light");
        setTheme(theme);
        for (const QSize& size : sizes) {
            SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
            window.resize(size);
            // Kept outside the lambda so that the failure message can name the headers still cut
            // at the last try.
            QStringList cut;
            EXPECT_TRUE(test::spin_until(
                [&] {
                    // Measured anew at each try, because the columns reach their final widths only
                    // some layout rounds after the resize. The table must be visible as well, or
                    // widths from before it was shown could pass.
                    cut = cut_headers(*positions_table);
                    return cut.isEmpty() && positions_table->isVisible();
                },
                5000))
                << cut.join(", ").toStdString();
            // At the window's own width there is room for the whole page.
            if (size.width() == MainWindow::kSize.width()) {
                // A maximum of 0 means there is nothing to scroll sideways.
                EXPECT_EQ(host->horizontalScrollBar()->maximum(), 0);
            }
        }
        // Taken after the last size, so the picture shows the window at its narrowest.
        test::save_snapshot(&window,
                            QStringLiteral("position_view_narrow_") + (theme == Theme::DARK ? "dark" : "light"));
    }
    // A plain call is enough here: the loop above holds only EXPECTs, which do not leave the test
    // early.
    setTheme(Theme::LIGHT);
}

}  // namespace
