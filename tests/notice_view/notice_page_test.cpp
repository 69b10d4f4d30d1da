// The monitoring page: its form, the condition table with paging, sorting and
// filters, the first load, row actions, alerts and live draws, the settings
// drawer, the notification log and the rebuild.

#include "tests/notice_view/notice_world.h"
#include "tests/support/bar_recorder.h"

#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/application/notification/popup_notification_service.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/utils/clock.h"
#include "src/infrastructure/database/sqlite_handle.h"
#include "src/infrastructure/settings/user_settings.h"
#include "src/presentation/ui/components/notification_log_drawer.h"
#include "src/presentation/ui/components/omission_popup_window.h"
#include "src/presentation/ui/fluent/message_box.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>

namespace notice_test {
namespace {

using NoticePage = NoticeWorld;

// Builds an alert in which just the game and the omission vary. The fixed figures show up in the
// expected texts: with the default 12, the page's template reads 当前遗漏12期，历史最大15期. The period stays
// unset here; draw_alert fills it in for tests that need alerts tied to one draw.
OmissionAlertPayload alert(const QString& game, int omission = 12) {
    return OmissionAlertPayload{game, "万位", "大小", "大", omission, 10, 15, "1,2,3,4,5", "2025-01-05T10:00:00"};
}

// The mainLayout's widgets, top to bottom, by object name.
QStringList layout_names(QLayout* layout) {
    // A layout item that is a spacer or a nested layout has no widget, so it is skipped. The
    // result can therefore be shorter than the layout's count.
    QStringList out;
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* w = layout->itemAt(i)->widget()) out << w->objectName();
    return out;
}

TEST_F(NoticePage, TheFirstLoadOnAnEmptyDatabaseCreatesPresetsAndStartsMonitoring) {
    const test::BarRecorder shown;  // the bar may have closed itself before the load has settled
    NoticeWidget* page = loaded_page();
    // The number of presets is read from the store instead of being written down here, so changing
    // the presets does not break the checks on the labels and the bar. The row count of 50 below
    // is one full page, which means there must be at least 50 presets.
    const auto presets = monitor.scalar("SELECT COUNT(*) FROM omission_conditions");
    EXPECT_GT(presets, 0);
    EXPECT_EQ(monitor.scalar("SELECT COUNT(DISTINCT game_code) FROM omission_conditions"), 2);
    EXPECT_TRUE(in(page)._is_monitoring);
    EXPECT_EQ(in(page).ui->startMonitorBtn->text(), "停止监听");
    EXPECT_EQ(in(page).ui->TableWidget->rowCount(), 50);
    EXPECT_EQ(in(page)._total_count_label->text(), QString("共 %1 条").arg(presets));
    EXPECT_EQ(in(page).ui->StrongBodyLabel->text(), QString::number(presets));
    EXPECT_TRUE(shown.shown().contains(QString("成功|成功初始化所有彩种内置预设（新增 %1 条）").arg(presets)))
        << shown.shown().join("\n").toStdString();
}

TEST_F(NoticePage, TheFormHoldsItsRowsInOrderWithTwelveHeadersAndWidths) {
    // Conditions seeded before the page loads keep the presets from being added, which is why the
    // totals in these tests equal the seeded number exactly.
    seed(3);
    NoticeWidget* page = loaded_page();
    EXPECT_EQ(layout_names(in(page).ui->mainLayout),
              (QStringList{"frame_05", "frame_04", "btnFrame", "rebuildProgressFrame", "frame_06", "TableWidget",
                           "mainContentFrame"}));
    // isVisibleTo asks whether the frame would show if the page did, so the answer does not depend
    // on the page itself being on screen.
    EXPECT_FALSE(in(page)._rebuild_progress_frame->isVisibleTo(page));
    QStringList headers;
    QList<int> widths;
    for (int c = 0; c < in(page).ui->TableWidget->columnCount(); ++c) {
        headers << in(page).ui->TableWidget->horizontalHeaderItem(c)->text();
        widths << in(page).ui->TableWidget->columnWidth(c);
    }
    EXPECT_EQ(headers, (QStringList{"彩种", "位置", "形态", "类型", "期号", "开奖号码", "当前遗漏", "最大遗漏",
                                    "通知期数", "状态", "开奖时间", "操作"}));
    EXPECT_EQ(widths, (QList<int>{100, 90, 130, 80, 120, 100, 84, 84, 110, 70, 150, 90}));
    EXPECT_FALSE(page->findChild<QWidget*>("addBtn")) << "the unused form button is not built";
}

TEST_F(NoticePage, PagingMovesThroughTheListAndKeepsTheButtonsHonest) {
    // The default page holds 50 rows, so 120 conditions make three pages of 50, 50 and 20. That
    // gives a first, a middle and a short last page, one for each state of the four paging
    // buttons.
    seed(120);
    NoticeWidget* page = loaded_page();
    QTableWidget* table = in(page).ui->TableWidget;
    EXPECT_EQ(in(page)._page_info_label->text(), "第 1 / 3 页");
    EXPECT_EQ(in(page)._total_count_label->text(), "共 120 条");
    EXPECT_FALSE(in(page)._first_page_btn->isEnabled());
    EXPECT_FALSE(in(page)._prev_page_btn->isEnabled());
    EXPECT_TRUE(in(page)._next_page_btn->isEnabled());

    in(page)._next_page_btn->click();
    settle(*page);
    EXPECT_EQ(in(page)._page_info_label->text(), "第 2 / 3 页");
    EXPECT_TRUE(in(page)._prev_page_btn->isEnabled());
    in(page)._last_page_btn->click();
    settle(*page);
    EXPECT_EQ(in(page)._page_info_label->text(), "第 3 / 3 页");
    EXPECT_EQ(table->rowCount(), 20);
    EXPECT_FALSE(in(page)._next_page_btn->isEnabled());
    EXPECT_FALSE(in(page)._last_page_btn->isEnabled());

    // The page size changes while the last page is shown, and the list must go back to page 1 of
    // 120 / 20 = 6. The row count is 20 both before and after, so the page label is what proves
    // the change.
    in(page)._page_size_combo->setCurrentText("20");
    settle(*page);
    EXPECT_EQ(in(page)._page_info_label->text(), "第 1 / 6 页");
    EXPECT_EQ(table->rowCount(), 20);
}

TEST_F(NoticePage, OnlyTheOmissionAndTimeColumnsSortAndEachClickTurnsTheOrder) {
    seed(30);
    NoticeWidget* page = loaded_page();
    QHeaderView* header = in(page).ui->TableWidget->horizontalHeader();
    // Kept from before the click, so that a click on a column that does not sort can be shown to
    // leave the rows as they were as well as the sort state.
    const auto first_rows = row_texts(in(page).ui->TableWidget, 0);
    // Emitting the signal reaches the page's handler without any mouse event, so this test covers
    // the page's own sort state. The next test uses real clicks, which also pass through the
    // header's own handling of its arrow.
    Q_EMIT header->sectionClicked(0);
    settle(*page);
    EXPECT_EQ(in(page)._sort_column, -1);
    EXPECT_EQ(row_texts(in(page).ui->TableWidget, 0), first_rows);

    Q_EMIT header->sectionClicked(6);
    settle(*page);
    EXPECT_EQ(in(page)._get_condition_sort_key(), "current_omission");
    EXPECT_EQ(in(page)._sort_order, Qt::DescendingOrder);
    // Thirty conditions carry omissions from 0 to 29. Sorted as text, 9 would come before 29, so
    // this value also shows that the order is numeric.
    EXPECT_EQ(in(page).ui->TableWidget->item(0, 6)->text(), "29") << "the largest omission first";
    Q_EMIT header->sectionClicked(6);
    settle(*page);
    EXPECT_EQ(in(page)._sort_order, Qt::AscendingOrder);
    EXPECT_EQ(in(page).ui->TableWidget->item(0, 6)->text(), "0");
    // Moving to another column replaces the sort key instead of adding a second one. The draw time
    // column sorts by the stored updated_at.
    Q_EMIT header->sectionClicked(7);
    settle(*page);
    EXPECT_EQ(in(page)._get_condition_sort_key(), "max_omission");
    Q_EMIT header->sectionClicked(10);
    settle(*page);
    EXPECT_EQ(in(page)._get_condition_sort_key(), "updated_at");
}

TEST_F(NoticePage, TheSortArrowShowsOnlyOnTheColumnThatSortsThroughRealHeaderClicks) {
    seed(10);
    NoticeWidget* page = loaded_page();
    QHeaderView* header = in(page).ui->TableWidget->horizontalHeader();
    // Presses the middle of the section with a real mouse event. The position is taken in viewport
    // coordinates, which follow any horizontal scrolling, and the event goes to the viewport
    // because that is the widget receiving the header's mouse input. QHeaderView moves its own
    // sort indicator on such a click, so a column that must not sort needs the page to put the
    // arrow back.
    auto click = [&](int column) {
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        settle(*page);
    };
    // A header keeps its indicator section even while the arrow is hidden, so a hidden arrow is
    // reported as -1 instead of that number.
    auto arrow = [&] { return header->isSortIndicatorShown() ? header->sortIndicatorSection() : -1; };
    EXPECT_EQ(arrow(), -1) << "no column sorts yet";
    click(0);
    EXPECT_EQ(arrow(), -1);
    click(6);
    EXPECT_EQ(arrow(), 6);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // None of these columns sorts, so the arrow must neither move to them nor flip its direction
    // on column 6. Either could happen in the header alone without the page's sort changing.
    for (int column : {0, 1, 4, 9}) {
        click(column);
        EXPECT_EQ(arrow(), 6) << column;
        EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder) << column;
    }
    click(10);
    EXPECT_EQ(arrow(), 10);

    // The arrow stands beside its column's text, inside the section, never
    // over it: the columns of dark pixels the arrow adds to the section lie
    // to the right of those of its text alone.
    const auto dark_columns = [&](int column) {
        const QImage shot = header->viewport()->grab().toImage();
        // Holds the x positions with at least one dark pixel in the section, in ascending order.
        // The last pixel column and two rows at the top and bottom are left out to keep the
        // section's edges from counting as text. Widget positions index the image directly, which
        // holds for a grab with a device pixel ratio of 1.
        std::set<int> out;
        const int left = header->sectionViewportPosition(column);
        for (int x = left; x < left + header->sectionSize(column) - 1; ++x)
            for (int y = 2; y < shot.height() - 2; ++y)
                if (shot.pixelColor(x, y).lightness() < 140) out.insert(x);
        return out;
    };
    for (int column : {6, 7, 10}) {
        // Column 6 is unsorted by clicking 7, the other two by clicking 6, so the first picture
        // always has the arrow elsewhere. The second click then brings it to the column under
        // test.
        click(column == 6 ? 7 : 6);  // another column sorts: this one shows its text alone
        const std::set<int> text = dark_columns(column);
        click(column);
        const std::set<int> sorted = dark_columns(column);
        ASSERT_FALSE(text.empty()) << column;
        std::vector<int> added;
        // set_difference needs both ranges sorted, which std::set provides, and its output is
        // sorted too. The front of added is therefore the leftmost pixel column that belongs to
        // the arrow alone.
        std::set_difference(sorted.begin(), sorted.end(), text.begin(), text.end(), std::back_inserter(added));
        ASSERT_FALSE(added.empty()) << column << ": no arrow drawn";
        // At least one clear column must lie between the two: if the text ends at x = 40, the
        // arrow may begin at 42 but not at 41.
        EXPECT_GT(added.front(), *text.rbegin() + 1) << column << ": the arrow touches the text";
        // Every column dark with the text alone must still be dark with the arrow present, so the
        // arrow has not shifted the text or cut it short.
        EXPECT_TRUE(std::includes(sorted.begin(), sorted.end(), text.begin(), text.end())) << column;
    }
    test::save_snapshot(header, "notice_sorted_header");
}

TEST_F(NoticePage, SearchAndGameFiltersNarrowTheListFromTheStore) {
    seed(40);  // Ethereum1: 万位 大小=0..19; TRON1: 千位 单双=0..19
    NoticeWidget* page = loaded_page();
    in(page).ui->searchLineEdit->setText("千位");
    // Waiting for the total covers a search that starts some time after the text changes; settle
    // then lets the rows follow before they are read.
    ASSERT_TRUE(test::spin_until([&] { return in(page)._total_count_label->text() == "共 20 条"; }));
    settle(*page);
    for (int r = 0; r < in(page).ui->TableWidget->rowCount(); ++r)
        EXPECT_EQ(in(page).ui->TableWidget->item(r, 1)->text(), "千位");

    in(page).ui->searchLineEdit->clear();
    // Each filter leaves 20 of the 40 conditions, so the total is the same for both. The game name
    // in the first row is what tells this result from the search before it.
    in(page).ui->gameTypeComboBox->setCurrentText("以太坊分分彩");
    ASSERT_TRUE(test::spin_until([&] { return in(page)._total_count_label->text() == "共 20 条"; }));
    settle(*page);
    EXPECT_EQ(in(page).ui->TableWidget->item(0, 0)->text(), "以太坊分分彩");
    EXPECT_EQ(in(page)._current_page, 1);
}

TEST_F(NoticePage, CellsShowTheConditionWithItsColoursAndMissingFiguresAsDashFree) {
    seed(1);
    NoticeWidget* page = loaded_page();
    const QStringList cells = row_texts(in(page).ui->TableWidget, 0);
    EXPECT_EQ(cells[0], "以太坊分分彩");
    EXPECT_EQ(cells[1], "万位");
    EXPECT_EQ(cells[2], "大小=0");
    // A condition without a threshold of its own falls back to its largest omission, and the cell
    // says so with the figure in brackets. Once a threshold is set, the cell shows the plain
    // number, as the row menu test checks with 7.
    EXPECT_EQ(cells[8], "最大遗漏(5)");
    EXPECT_EQ(cells[9], "✓ 启用");
    EXPECT_EQ(cells[11], "操作");
    EXPECT_EQ(in(page).ui->TableWidget->item(0, 6)->foreground().color(), QColor(Qt::darkGreen));
    EXPECT_EQ(in(page).ui->TableWidget->item(0, 7)->foreground().color(), QColor(Qt::red));
}

// The row menu, answered by picking the action with this text.
void pick(NoticeWidget* page, const QString& text, QStringList* offered = nullptr) {
    // Takes the place of opening the menu and stays installed until the next call replaces it. The
    // list behind offered is held by pointer, so it must outlive every click made meanwhile, and
    // texts are appended without clearing it first.
    page->menu_exec = [text, offered](QMenu& menu) -> QAction* {
        QAction* chosen = nullptr;
        for (QAction* a : menu.actions()) {
            if (offered) *offered << a->text();
            if (a->text() == text) chosen = a;
        }
        if (chosen) chosen->trigger();
        return chosen;
    };
}

TEST_F(NoticePage, TheRowMenuDisablesSetsTheThresholdAndDeletes) {
    seed(2);
    NoticeWidget* page = loaded_page();
    // The first cell carries the condition's id. It ties the row to its record, so the store can
    // be checked directly and not just what the table shows.
    const qint64 id = in(page).ui->TableWidget->item(0, 0)->data(Qt::UserRole).toLongLong();
    QStringList offered;
    pick(page, "禁用", &offered);
    in(page)._on_table_cell_clicked(0, NoticeWidget::kOperationColumn);
    settle(*page);
    EXPECT_EQ(offered, (QStringList{"禁用", "设置通知期数", "删除"}));
    EXPECT_TRUE(bars(*page).contains("成功|任务已禁用"));
    EXPECT_EQ(monitor.scalar("SELECT is_active FROM omission_conditions WHERE id = " + std::to_string(id)), 0);
    EXPECT_EQ(in(page).ui->TableWidget->item(0, 9)->text(), "✗ 禁用");

    // Bars pile up on the page, so the earlier ones are removed to make sure that the next check
    // meets a message from the next action.
    drop_bars(*page);
    // Answers in place of the number box. It is offered 5, the largest omission that applies while
    // no threshold is set, and returns 7, which must then appear in the threshold column.
    page->ask_int = [](const QString&, const QString& label, int value, int, int) -> std::optional<int> {
        EXPECT_TRUE(label.endsWith("请输入通知期数（0表示使用最大遗漏）:"));
        EXPECT_EQ(value, 5);
        return 7;
    };
    pick(page, "设置通知期数");
    in(page)._on_table_cell_clicked(0, NoticeWidget::kOperationColumn);
    settle(*page);
    EXPECT_TRUE(bars(*page).contains("成功|阈值设置成功"));
    EXPECT_EQ(in(page).ui->TableWidget->item(0, 8)->text(), "7");

    drop_bars(*page);
    // One answer for each confirmation box, in order: the first deletion is refused and the second
    // accepted. Every box takes one entry, so a change that asks more often needs more entries
    // here.
    std::deque<bool> answers{false, true};
    MessageBoxBase::setExecHookForTests([&](MessageBoxBase*) {
        const bool yes = answers.front();
        answers.pop_front();
        return yes ? int(QDialog::Accepted) : int(QDialog::Rejected);
    });
    pick(page, "删除");
    in(page)._on_table_cell_clicked(0, NoticeWidget::kOperationColumn);
    settle(*page);
    EXPECT_EQ(monitor.scalar("SELECT COUNT(*) FROM omission_conditions"), 2) << "refused: kept";
    in(page)._on_table_cell_clicked(0, NoticeWidget::kOperationColumn);
    settle(*page);
    // The hook belongs to the class, not to this test, and it refers to a local variable. It has
    // to be removed before the test ends, or a later box would call into a variable that is gone.
    MessageBoxBase::setExecHookForTests(nullptr);
    EXPECT_TRUE(bars(*page).contains("成功|删除成功"));
    EXPECT_EQ(monitor.scalar("SELECT COUNT(*) FROM omission_conditions"), 1);
    EXPECT_EQ(in(page).ui->TableWidget->rowCount(), 1);
    EXPECT_EQ(in(page)._total_count_label->text(), "共 1 条");
}

// 设置通知期数 is the kit's own number box over the page's window: no
// window manager frame (so no minimise or maximise), its title read whole.
TEST_F(NoticePage, TheNotificationPeriodIsAskedInTheKitsNumberBox) {
    seed(2);
    NoticeWidget* page = loaded_page();
    const qint64 id = in(page).ui->TableWidget->item(0, 0)->data(Qt::UserRole).toLongLong();
    const int current =
        monitor.scalar("SELECT current_omission FROM omission_conditions WHERE id = " + std::to_string(id));
    bool asked = false;
    // Runs in place of the box's modal loop, so the box can be examined and answered from inside
    // it. A box of another kind is refused, and asked stays false, which makes the test fail
    // instead of passing without having looked at anything.
    MessageBoxBase::setExecHookForTests([&](MessageBoxBase* box) {
        auto* input = qobject_cast<IntegerInputBox*>(box);
        if (!input) return int(QDialog::Rejected);
        asked = true;
        // Showing the box lays it out, which the width check on the title needs, and does so
        // without starting an event loop that would wait for a user.
        box->show();
        EXPECT_EQ(box->parentWidget(), page);
        EXPECT_TRUE(box->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(box->isModal());
        EXPECT_EQ(input->titleLabel()->text(), "设置通知期数");
        // A label narrower than its size hint would cut its text, so this is what proves that the
        // title can be read whole.
        EXPECT_GE(input->titleLabel()->width(), input->titleLabel()->sizeHint().width());
        EXPECT_EQ(input->contentLabel()->text(),
                  "当前遗漏: " + QString::number(current) + "\n最大遗漏: 5\n\n请输入通知期数（0表示使用最大遗漏）:");
        // The box starts from the threshold in force. None is set, so that is the largest
        // omission, 5, the same figure the text above it gives.
        EXPECT_EQ(input->spinBox()->value(), 5);
        EXPECT_EQ(input->spinBox()->minimum(), 0);
        EXPECT_EQ(input->spinBox()->maximum(), 9999);
        test::save_snapshot(box, "notice_threshold_box");
        input->spinBox()->setValue(30);
        // The answer goes through the button, so the box itself sets the result that the hook then
        // hands back as the outcome of exec.
        input->yesButton()->click();
        return box->result();
    });
    pick(page, "设置通知期数");
    in(page)._on_table_cell_clicked(0, NoticeWidget::kOperationColumn);
    settle(*page);
    MessageBoxBase::setExecHookForTests(nullptr);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(bars(*page).contains("成功|阈值设置成功"));
    EXPECT_EQ(monitor.scalar("SELECT threshold FROM omission_conditions WHERE id = " + std::to_string(id)), 30);
}

TEST_F(NoticePage, ARefusedRowActionShowsAnErrorAndAPresetOffersNoDelete) {
    NoticeWidget* page = loaded_page();  // presets only
    QStringList offered;
    pick(page, "禁用", &offered);
    // Makes the database abort every update of a condition. It is installed once the page has
    // loaded, so the refusal meets the row action and not the page's start.
    monitor.exec("CREATE TRIGGER refuse BEFORE UPDATE ON omission_conditions BEGIN SELECT RAISE(ABORT, 'no'); END");
    drop_bars(*page);
    in(page)._on_table_cell_clicked(0, NoticeWidget::kOperationColumn);
    settle(*page);
    EXPECT_EQ(offered, (QStringList{"禁用", "设置通知期数"}));
    EXPECT_EQ(bars(*page), QStringList{"错误|操作失败: 任务状态未能保存"});
    // The cell keeps the stored state: a change that could not be saved must not be shown as made.
    EXPECT_EQ(in(page).ui->TableWidget->item(0, 9)->text(), "✓ 启用");
}

TEST_F(NoticePage, AnAlertShowsTheDefaultTemplateOnlyWhileMonitoringAndForEnabledGames) {
    seed(1);
    NoticeWidget* page = loaded_page();
    drop_bars(*page);
    Q_EMIT signalBus().omission_alert(alert("Ethereum1"));
    // Nothing runs between the signal and this check, so the bar has to be there by the time the
    // emit returns.
    ASSERT_EQ(page->findChildren<InfoBar*>().size(), 1);
    InfoBar* bar = page->findChildren<InfoBar*>().front();
    EXPECT_EQ(bar->kind(), InfoBar::Kind::Warning);
    EXPECT_EQ(bar->title(), "遗漏提醒 - 以太坊分分彩");
    EXPECT_EQ(bar->content(),
              "当前：以太坊分分彩，开奖号码：1,2,3,4,5\n万位大小=大达到遗漏状态。\n当前遗漏12期，历史最大15期。");

    // A game switched off gets nothing, on the page nor from the service.
    drop_bars(*page);
    // The template is changed along with the switches, so the second half also checks that a saved
    // template is used in place of the default.
    NoticeSettings settings;
    settings.message_template = "{彩种} {期号}|{开奖号}|{开奖时间}";
    settings.enabled_games.insert_or_assign("Ethereum1", false);
    settings.enabled_games.insert_or_assign("TRON1", true);
    in(page)._on_settings_saved(settings);
    settle(*page);
    // Removes what saving itself put up, leaving the emptiness check below to speak for the alert
    // alone.
    drop_bars(*page);
    Q_EMIT signalBus().omission_alert(alert("Ethereum1"));
    // The service is called directly because it applies the switches on its own, apart from the
    // page. An empty history shows that the alert was dropped before being recorded, not just left
    // undisplayed.
    notification->_on_omission_alert(alert("Ethereum1"));
    EXPECT_TRUE(bars(*page).isEmpty());
    EXPECT_EQ(notification->memory_history().size(), 0u);
    Q_EMIT signalBus().omission_alert(alert("TRON1"));
    ASSERT_EQ(bars(*page).size(), 1);
    // This payload carries no period, so the check also covers a placeholder without a value: no
    // brace may be left in the text.
    EXPECT_FALSE(bars(*page).front().contains('{')) << bars(*page).front().toStdString();

    drop_bars(*page);
    in(page).ui->startMonitorBtn->click();
    settle(*page);
    EXPECT_EQ(in(page).ui->startMonitorBtn->text(), "开始监听");
    drop_bars(*page);
    Q_EMIT signalBus().omission_alert(alert("TRON1"));
    EXPECT_TRUE(bars(*page).isEmpty()) << "no bar while monitoring is off";
}

TEST_F(NoticePage, ANewDrawPatchesTheShownRowsAndArmsTheFallbackRequery) {
    seed(4);
    NoticeWidget* page = loaded_page();
    QTableWidget* table = in(page).ui->TableWidget;
    const LotteryData draw{"TRON1", "202501050999", "9,8,7,6,5", "2025-01-05 16:38:00", std::nullopt, std::nullopt};
    Q_EMIT signalBus().lottery_data_updated("TRON1", {draw});
    // The rows are read without waiting, so the signal must have patched them directly. Rows of
    // the other game must stay blank, which shows that the draw is matched by game code.
    for (int r = 0; r < table->rowCount(); ++r) {
        const bool tron = table->item(r, 0)->text() == "波场分分彩";
        EXPECT_EQ(table->item(r, 4)->text(), tron ? "202501050999" : "") << r;
        EXPECT_EQ(table->item(r, 5)->text(), tron ? "9,8,7,6,5" : "") << r;
        EXPECT_EQ(table->item(r, 10)->text(), tron ? "2025-01-05 16:38:00" : "") << r;
    }
    // The requery is a fallback for a batch whose end is never announced: five seconds after the
    // draw the page reads the list anyway.
    EXPECT_TRUE(in(page)._lottery_refresh_timer->isActive());
    EXPECT_EQ(in(page)._lottery_refresh_timer->interval(), 5000);
    // The batch's end re-reads the page at once and stands the fallback down.
    Q_EMIT signalBus().pattern_batch_completed("TRON1");
    EXPECT_FALSE(in(page)._lottery_refresh_timer->isActive());
    settle(*page);
}

// Bars the user sees (a closed bar awaits deletion hidden).
QList<InfoBar*> shown_bars(const QWidget& page) {
    QList<InfoBar*> out;
    for (InfoBar* bar : page.findChildren<InfoBar*>())
        if (bar->isVisible()) out << bar;
    return out;
}

OmissionAlertPayload draw_alert(const QString& game, const QString& period, int i) {
    static const QStringList positions = {"万位", "千位", "百位", "十位", "个位"};
    // The index varies the position, the value and the omission together, so every alert of a draw
    // can be told apart. For i = 7 the omission is 17, the value is 7 and the position is 百位,
    // because 7 % 5 = 2.
    OmissionAlertPayload p = alert(game, 10 + i);
    p.position = positions[i % 5];
    p.pattern_value = QString::number(i);
    p.period = period;
    return p;
}

TEST_F(NoticePage, SixtyAlertsOfOneDrawShowAsOneWholeBarClearOfTheToolbarWithTheLogOneClickAway) {
    seed(1);
    NoticeWidget* page = loaded_page();
    page->resize(1366 - 220, 728);  // the page area of the window on a laptop screen
    drop_bars(*page);
    for (int i = 0; i < 60; ++i) Q_EMIT signalBus().omission_alert(draw_alert("Ethereum1", "202501051000", i));
    const QList<InfoBar*> shown = shown_bars(*page);
    ASSERT_EQ(shown.size(), 1);
    InfoBar* bar = shown.front();
    EXPECT_EQ(bar->title(), "遗漏提醒 - 以太坊分分彩");
    // The bar gives the total and spells out the first three alerts in order of arrival. Those are
    // i = 0, 1 and 2, hence omissions 10, 11 and 12, and the dots stand for the other 57.
    EXPECT_EQ(bar->content(), "本期 60 条遗漏提醒：万位大小=0 遗漏10期；千位大小=1 遗漏11期；百位大小=2 遗漏12期……");
    EXPECT_EQ(bar->shownContent(), bar->content()) << "the text is whole";
    auto* text = bar->findChild<QLabel*>("infoBarContent");
    // heightForWidth gives the height the wrapped text needs at the label's present width, so a
    // smaller label would be hiding its last lines.
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "every line has room";
    test::save_snapshot(page, "notice_sixty_alerts");
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "still, once laid out and painted";

    // Three more draws (three games' worth): never more than three bars.
    for (const char* period : {"202501051001", "202501051002", "202501051003"})
        for (int i = 0; i < 20; ++i) Q_EMIT signalBus().omission_alert(draw_alert("TRON1", period, i));
    ASSERT_LE(shown_bars(*page).size(), InfoBar::kMaxBars);
    // The controls that the bars must leave free. They sit in nested frames, so their positions
    // are mapped to the page below, the coordinates in which the geometry of a bar is given.
    const QWidget* toolbar[] = {in(page).ui->startMonitorBtn,  in(page).ui->rebuildBtn,
                                in(page).ui->batchSetBtn,      in(page).ui->logBtn,
                                in(page).ui->searchLineEdit,   in(page).ui->gameTypeComboBox,
                                in(page).ui->positionComboBox, in(page)._refresh_btn};
    for (InfoBar* shown_bar : shown_bars(*page)) {
        EXPECT_TRUE(page->rect().contains(shown_bar->geometry()));
        for (const QWidget* w : toolbar)
            EXPECT_FALSE(QRect(w->mapTo(page, QPoint(0, 0)), w->size()).intersects(shown_bar->geometry()))
                << w->objectName().toStdString();
    }

    auto* open_log = shown_bars(*page).back()->findChild<QPushButton*>("alertBarLogButton");
    ASSERT_NE(open_log, nullptr);
    QTest::mouseClick(open_log, Qt::LeftButton);
    // The drawer pointer is null until the log opens, so its being set proves that the button on
    // the bar leads there.
    EXPECT_TRUE(test::spin_until([&] { return !in(page)._notification_log_drawer.isNull(); }));
    settle(*page);
}

// The bar words the alert's own draw, as the payload carries it, whichever
// draws were announced last.
TEST_F(NoticePage, AnAlertFillsPeriodAndDrawTimeFromItsOwnDraw) {
    seed(1);
    NoticeWidget* page = loaded_page();
    NoticeSettings settings;
    settings.message_template = "{期号}|{开奖号}|{开奖时间}";
    in(page)._on_settings_saved(settings);
    settle(*page);
    const LotteryData newer{"Ethereum1",           "202501051001", "9,8,7,6,5",
                            "2025-01-05 16:41:00", std::nullopt,   std::nullopt};
    Q_EMIT signalBus().lottery_data_updated("Ethereum1", {newer});
    drop_bars(*page);
    // The newer draw has already been announced for the same game, so taking the latest known draw
    // would give 1001 and 16:41. The alert has to keep its own 1000 and 16:40.
    OmissionAlertPayload older = draw_alert("Ethereum1", "202501051000", 0);
    older.open_time = "2025-01-05 16:40:00";
    Q_EMIT signalBus().omission_alert(older);
    EXPECT_EQ(bars(*page), QStringList{"遗漏提醒 - 以太坊分分彩|202501051000|1,2,3,4,5|2025-01-05 16:40:00"});
    settle(*page);
}

// The page on the program's live road: draws saved through the hub reach the
// real monitor, whose alerts reach the page and the notification service.
class NoticeLive : public NoticeWorld {
protected:
    NoticeLive() : NoticeWorld(/*live_road=*/true) {}
};

TEST_F(NoticeLive, TheSavedTemplateWordsTheBarThePopupAndTheHistoryOfOneAlertWithEveryPlaceholderFilled) {
    // The template is saved in the user settings, which outlive the page. They are reset before
    // and after the test so that neither an earlier template nor this one reaches another test.
    reset_user_settings();
    PopupNotificationService popups(nullptr, []() -> IOmissionPopupWindow& { return OmissionPopupWindow::instance(); });
    // The popup window is one shared instance, so entries left from before would break the
    // comparison with exactly one entry below.
    OmissionPopupWindow::instance().clear_entries();
    ASSERT_TRUE(test::run(monitor.service->add_condition("Ethereum1", "万位", "大小", "大", 1)));
    monitor.settle();
    NoticeWidget* page = loaded_page();
    ASSERT_TRUE(notification->is_enabled());

    // Every placeholder the drawer offers, through its buttons, one bar apart.
    in(page)._show_settings_drawer();
    NoticeSettingsDrawer* drawer = nullptr;
    ASSERT_TRUE(test::spin_until([&] {
        // The drawer sits in a window of its own, not under the page, so every top-level widget is
        // searched for it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = w->findChild<NoticeSettingsDrawer*>()) drawer = d;
        return drawer != nullptr;
    }));
    drawer->message_template_edit->clear();
    for (const QString& placeholder : NoticeSettingsDrawer::kPlaceholders) {
        // A separator goes in before each placeholder except the first, so the result equals the
        // list joined by bars. That comparison also proves that each button inserts its text at
        // the cursor and in order.
        if (placeholder != NoticeSettingsDrawer::kPlaceholders.front()) drawer->_insert_placeholder("|");
        for (QToolButton* button : drawer->findChildren<QToolButton*>())
            if (button->text() == placeholder) button->click();
    }
    ASSERT_EQ(drawer->message_template_edit->toPlainText(), NoticeSettingsDrawer::kPlaceholders.join('|'));
    drawer->_on_save();
    settle(*page);
    drop_bars(*page);

    // One draw, one alert: 大 misses once and the threshold is 1.
    monitor.running_since("2025-01-05 10:00:00");
    // Saving through the hub sets off the whole chain: the draw is stored, the monitor evaluates
    // it, and the alert it raises goes to the page and the service.
    test::run(hub_access(*monitor.world.lottery_hub)
                  .save_api_data("Ethereum1",
                                 {test::draw_record("Ethereum1", "202501051000", "1,2,3,4,5", "2025-01-05 10:00:00")},
                                 true));
    // The popup follows once the history has stored the entry.
    ASSERT_TRUE(test::spin_until([&] {
        // The history and the popup are both awaited, since either could still be on its way when
        // the save returns.
        return notification->memory_history().size() == 1 && !OmissionPopupWindow::instance().entry_texts().isEmpty();
    }));
    monitor.settle();

    // Everything after the game's name is the same in all three places, so it is written once. The
    // name is put in front separately because the page uses the display name, while the popup and
    // the history use the code.
    const QString filled = "|万位|大小=大|1|1|202501051000|1,2,3,4,5|2025-01-05 10:00:00";
    EXPECT_EQ(bars(*page), QStringList{"遗漏提醒 - 以太坊分分彩|以太坊分分彩" + filled}) << "the page names the game";
    EXPECT_EQ(OmissionPopupWindow::instance().entry_texts(), QStringList{"遗漏提醒 - Ethereum1\nEthereum1" + filled})
        << "the service names the game by its code";
    EXPECT_EQ(notification->memory_history().front().message, "Ethereum1" + filled);
    OmissionPopupWindow::instance().clear_entries();
    OmissionPopupWindow::instance().hide();
    reset_user_settings();
    settle(*page);
}

TEST_F(NoticePage, TheLogDrawerCountsLoadsMoreCopiesAndClears) {
    seed(1);
    // Sixty records, thirty for each game, are put in through the service's own handler. No page
    // exists yet, so the log cannot know them from live signals and has to read them from the
    // history.
    for (int i = 0; i < 60; ++i) notification->_on_omission_alert(alert(i % 2 ? "TRON1" : "Ethereum1", 10 + i));
    // Written out before the page opens the log, which reads stored records and would otherwise
    // find fewer than sixty.
    notification->flush_notification_history(true);
    NoticeWidget* page = loaded_page();
    in(page).ui->logBtn->click();
    settle(*page);
    NotificationLogDrawer* drawer = in(page)._notification_log_drawer;
    ASSERT_TRUE(drawer);
    // The log loads 50 records at a time. The first load leaves ten of the sixty unread, so more
    // is on offer, while the label already gives the full count.
    EXPECT_EQ(drawer->item_count(), 50);
    EXPECT_TRUE(drawer->_has_more);
    EXPECT_TRUE(drawer->_count_label->text().contains("60")) << drawer->_count_label->text().toStdString();
    test::save_snapshot(drawer->window(), "notice_log_drawer");

    // Stands for the user asking for more. The remaining ten are added to those shown, and with
    // nothing left the drawer stops offering further loads.
    Q_EMIT drawer->loadMoreRequested();
    settle(*page);
    EXPECT_EQ(drawer->item_count(), 60);
    EXPECT_FALSE(drawer->_has_more);

    drop_bars(*page);
    drawer->_copy_text("复制的内容");
    EXPECT_EQ(bars(*page), QStringList{"成功|消息已复制"});

    Q_EMIT drawer->clearRequested();
    settle(*page);
    // Clearing must empty both the stored history and the panel, so each is checked by its own
    // count.
    EXPECT_EQ(notification->count_notification_history(), 0);
    EXPECT_EQ(drawer->item_count(), 0);
}

// A long log stands on the window's bottom edge and reaches up to the page's
// button row, not over it: 设置 and 通知日志 stay whole in view.
TEST_F(NoticePage, TheLogDrawerStandsBelowThePagesButtons) {
    seed(1);
    for (int i = 0; i < 60; ++i) notification->_on_omission_alert(alert("Ethereum1", 10 + i));
    notification->flush_notification_history(true);
    NoticeWidget* page = loaded_page();
    // The full window's size on a 1366 x 768 screen under a window manager.
    page->resize(1200, 719);
    // Lets the new size reach the page's layout before the log opens, since the log takes its
    // place from where the buttons are then.
    QCoreApplication::processEvents();
    in(page).ui->logBtn->click();
    settle(*page);
    NotificationLogDrawer* drawer = in(page)._notification_log_drawer;
    ASSERT_TRUE(drawer);
    QWidget* flyout = drawer->window();
    ASSERT_TRUE(test::spin_until([&] { return flyout->isVisible(); }));
    // The log is a separate window, so its rectangle and those of the buttons are compared in
    // screen coordinates.
    const QRect shown(flyout->mapToGlobal(QPoint(0, 0)), flyout->size());
    for (QWidget* button :
         {static_cast<QWidget*>(in(page).ui->batchSetBtn), static_cast<QWidget*>(in(page).ui->logBtn)}) {
        const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_LT(at.bottom(), shown.top()) << button->objectName().toStdString();
    }
    // QRect::bottom is the last row inside the rectangle, so the page's counterpart is height() -
    // 1: for a page 719 high that is row 718.
    EXPECT_EQ(shown.bottom(), page->mapToGlobal(QPoint(0, page->height() - 1)).y()) << "on the window's bottom edge";
    EXPECT_GT(shown.height(), page->height() / 2) << "a long log takes the room there is";
    flyout->close();
}

TEST_F(NoticePage, ATenMillionCharacterRecordOpensInTheLogAsOneShortCardThatCopiesTheKeptText) {
    // A record stored whole by an older import, read by the log like any other.
    {
        auto db = SqliteDb::open(notification->history_db_path().toStdString(), 10000);
        // The text is built inside the database: hex turns each of the 5,000,000 zero bytes into
        // two 0 characters, and replace makes every one of the 10,000,000 a 长. The current time is
        // used as the timestamp, so the record is a recent one.
        const std::string insert =
            "INSERT INTO notification_history (game_code, position, message, timestamp) VALUES ('Ethereum1', '万位', "
            "replace(hex(zeroblob(5000000)), '0', '长'), '" +
            format_history_time(app_clock::now()).toStdString() + "')";
        db->exec(insert.c_str());
    }
    NoticeWidget* page = loaded_page();
    in(page).ui->logBtn->click();
    settle(*page);
    NotificationLogDrawer* drawer = in(page)._notification_log_drawer;
    ASSERT_TRUE(drawer);
    ASSERT_EQ(drawer->item_count(), 1);
    // The longest text of any label in the drawer is measured, so the full message cannot hide in
    // some other label of the card.
    qsizetype longest = 0;
    for (const QLabel* label : drawer->findChildren<QLabel*>()) longest = std::max(longest, label->text().size());
    EXPECT_EQ(longest, NotificationLogDrawer::kCardMessageChars) << "the card shows the start of the text";
    QString copied;
    QObject::connect(drawer, &NotificationLogDrawer::copied, [&](const QString& text) { copied = text; });
    for (QToolButton* button : drawer->findChildren<QToolButton*>())
        if (button->text() == "复制") button->click();
    // What is copied is longer than the card's excerpt but still limited: the message is cut to
    // the history's own maximum, not handed over at its stored ten million characters.
    EXPECT_EQ(copied.size(), kMaxHistoryMessageChars);
    EXPECT_TRUE(copied.startsWith("长长长"));
}

TEST_F(NoticePage, PinningTheLogOpensOneWindowThatTheButtonRaises) {
    NoticeWidget* page = loaded_page();
    in(page).ui->logBtn->click();
    settle(*page);
    ASSERT_TRUE(in(page)._notification_log_drawer);
    EXPECT_EQ(in(page)._notification_log_drawer->width(), NotificationLogDrawer::kWidth) << "the flyout's panel";
    Q_EMIT in(page)._notification_log_drawer->pinRequested();
    settle(*page);
    // The pinned log is a second panel in a window of its own, kept in other members than the
    // flyout's, so each of the two can be checked and closed separately.
    ASSERT_TRUE(in(page)._notification_log_window);
    EXPECT_TRUE(in(page)._notification_log_window->isVisible());
    ASSERT_TRUE(in(page)._notification_log_window_drawer);
    EXPECT_FALSE(in(page)._notification_log_window_drawer->_pin_btn->isVisible()) << "pinned: no pin button";
    // Kept for comparison with the window after the next click on the log button: the pointer must
    // be the same, meaning that the open window was reused.
    QDialog* window = in(page)._notification_log_window;
    // The panel fills its window, as wide as it is (no grey strip beside it), also when the user widens it.
    EXPECT_EQ(window->width(), 720);
    EXPECT_EQ(in(page)._notification_log_window_drawer->geometry(), window->rect());
    window->resize(900, window->height());
    // The panel follows its window through the layout, which can take a turn of the event loop
    // after the resize.
    EXPECT_TRUE(test::spin_until([&] { return in(page)._notification_log_window_drawer->width() == 900; }));
    in(page).ui->logBtn->click();
    settle(*page);
    EXPECT_EQ(in(page)._notification_log_window.data(), window);
    in(page)._notification_log_window->close();
}

TEST_F(NoticePage, TheRebuildAsksForTheRangeShowsProgressAndRestoresTheButton) {
    seed(2);
    NoticeWidget* page = loaded_page();
    QStringList radios;
    std::deque<bool> answers{false, true};
    MessageBoxBase::setExecHookForTests([&](MessageBoxBase* box) {
        // Emptied for each box, so the list describes the latest box and not the sum of both.
        radios.clear();
        for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
            if (b->objectName().startsWith("rebuildRangeRadio_")) radios << b->text();
        const bool yes = answers.front();
        answers.pop_front();
        return yes ? int(QDialog::Accepted) : int(QDialog::Rejected);
    });
    in(page)._on_rebuild_clicked();
    settle(*page);
    // Cancelling must leave the seeded conditions alone, so the same two are still there for the
    // rebuild that follows.
    EXPECT_EQ(monitor.scalar("SELECT COUNT(*) FROM omission_conditions"), 2) << "cancelled: nothing touched";
    EXPECT_FALSE(radios.isEmpty());

    // The sort the user chose outlives the rebuild.
    QHeaderView* header = in(page).ui->TableWidget->horizontalHeader();
    // Column 7 sorts by the largest omission, in descending order on its first click. Both the
    // page's state and the header's arrow are compared with this after the rebuild.
    Q_EMIT header->sectionClicked(7);
    settle(*page);
    QStringList button_texts;
    in(page)._on_rebuild_clicked();
    // The rebuild runs while events are processed, so the test waits for the moment the progress
    // frame appears. The checks that follow then see the page in the middle of the work.
    ASSERT_TRUE(test::spin_until([&] {
        button_texts << in(page).ui->rebuildBtn->text();
        return in(page)._rebuild_progress_frame->isVisibleTo(page);
    }));
    // The button stays disabled while the work runs, so a second rebuild cannot be started on top
    // of the first.
    EXPECT_FALSE(in(page).ui->rebuildBtn->isEnabled());
    test::save_snapshot(page, "notice_rebuild_in_progress");
    settle(*page, 60000);
    MessageBoxBase::setExecHookForTests(nullptr);
    EXPECT_TRUE(in(page).ui->rebuildBtn->isEnabled());
    EXPECT_EQ(in(page).ui->rebuildBtn->text(), "一键重建");
    EXPECT_FALSE(in(page)._rebuild_progress_frame->isVisibleTo(page));
    EXPECT_TRUE(in(page)._is_monitoring) << "monitoring resumes after the rebuild";
    EXPECT_EQ(in(page)._get_condition_sort_key(), "max_omission");
    EXPECT_EQ(in(page)._sort_order, Qt::DescendingOrder);
    EXPECT_EQ(header->sortIndicatorSection(), 7);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    bool done = false;
    // Other bars may be up at the same time, so it is enough that one of them reports the end of
    // the rebuild.
    for (const QString& b : bars(*page)) done = done || b.contains("遗漏数据重建完成") || b.contains("重建完成");
    EXPECT_TRUE(done) << bars(*page).join(" / ").toStdString();
}

TEST_F(NoticePage, TheSettingsDrawerOffersThePlaceholdersAndOneSwitchPerGame) {
    NoticeWidget* page = loaded_page();
    in(page)._show_settings_drawer();
    NoticeSettingsDrawer* drawer = nullptr;
    ASSERT_TRUE(test::spin_until([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = w->findChild<NoticeSettingsDrawer*>()) drawer = d;
        return drawer != nullptr;
    }));
    EXPECT_EQ(drawer->_game_switches.size(), 2u);
    EXPECT_TRUE(NoticeSettingsDrawer::kPlaceholders.contains("{期号}"));
    test::save_snapshot(drawer->window(), "notice_settings_drawer");
    // The last check of this test expects Ethereum1 to leave the filter, so it relies on that game
    // being the first entry of the switches.
    drawer->_game_switches.begin()->second->setChecked(false);
    NoticeSettings saved;
    // Keeps the settings as the drawer sends them out, to be compared with what the page holds
    // afterwards.
    QObject::connect(drawer, &NoticeSettingsDrawer::settingsSaved, [&](const NoticeSettings& s) { saved = s; });
    drawer->_on_save();
    settle(*page);
    // A game switched off stays in the map with the value false. It is not dropped, so both games
    // are still listed after saving.
    EXPECT_EQ(saved.enabled_games.size(), 2u);
    EXPECT_EQ(in(page)._settings.message_template, saved.message_template);
    EXPECT_EQ(in(page)._settings.to_text(), saved.to_text());
    EXPECT_TRUE(bars(*page).contains("成功|设置已保存"));
    EXPECT_EQ(in(page).ui->gameTypeComboBox->findText("以太坊分分彩"), -1) << "a game switched off leaves the filter";
}

TEST_F(NoticePage, AConditionPutOnTopLeavesTheListTotalAndPagingAsTheyAre) {
    seed(3);
    NoticeWidget* page = loaded_page();
    // This condition exists in memory alone. It has an id that the store does not know, so any
    // reload of the list would remove it.
    auto extra = std::make_shared<OmissionCondition>();
    extra->id = 999;
    extra->game_code = "TRON1";
    extra->position = "个位";
    extra->pattern_type = "大小";
    extra->pattern_value = "小";
    extra->figures.max_omission = 9;
    in(page)._insert_condition_to_table_top(extra);
    EXPECT_EQ(in(page).ui->TableWidget->rowCount(), 4);
    EXPECT_EQ(row_texts(in(page).ui->TableWidget, 0).mid(0, 3), (QStringList{"波场分分彩", "个位", "大小=小"}));
    // The table now has four rows, but the total and the loaded list stay at three. The added row
    // is for display and must not shift the paging, which counts stored conditions.
    EXPECT_EQ(in(page)._total_count_label->text(), "共 3 条");
    EXPECT_EQ(in(page)._conditions.size(), 3u);
    QStringList offered;
    // An empty text matches no action, so the menu closes without a choice and the call merely
    // collects what was on offer.
    pick(page, QString(), &offered);
    in(page)._on_table_cell_clicked(0, NoticeWidget::kOperationColumn);
    EXPECT_EQ(offered.size(), 3) << "its row answers the menu like the others";
}

TEST_F(NoticePage, StartingTwiceAtOnceStartsOnceAndAFailedStartLeavesMonitoringOff) {
    seed(2);
    NoticeWidget* page = loaded_page();
    // Loading the page has already started monitoring, so this first click stops it and gives the
    // test a stopped page to begin from.
    in(page).ui->startMonitorBtn->click();
    settle(*page);
    ASSERT_FALSE(in(page)._is_monitoring);
    drop_bars(*page);
    // No events are processed between the two clicks, so the second arrives while the first start
    // is still under way. It must neither start again nor count as a stop, hence the single bar.
    in(page).ui->startMonitorBtn->click();
    in(page).ui->startMonitorBtn->click();
    settle(*page);
    EXPECT_EQ(bars(*page), QStringList{"成功|已开始监听 2 个任务"});
    EXPECT_TRUE(notification->is_enabled());

    in(page).ui->startMonitorBtn->click();
    settle(*page);
    drop_bars(*page);
    // Takes the table away from under the start, so that its query fails. The table gets its name
    // back as soon as the attempt has settled, before the results are checked.
    monitor.exec("ALTER TABLE omission_conditions RENAME TO gone");
    in(page).ui->startMonitorBtn->click();
    settle(*page);
    monitor.exec("ALTER TABLE gone RENAME TO omission_conditions");
    EXPECT_FALSE(in(page)._is_monitoring);
    EXPECT_EQ(in(page).ui->startMonitorBtn->text(), "开始监听");
    // A failed start has to undo everything together: the flag, the button's text and the
    // notification service all stay off, and one error says why.
    EXPECT_FALSE(notification->is_enabled());
    ASSERT_EQ(bars(*page).size(), 1);
    EXPECT_TRUE(bars(*page).front().startsWith("错误|")) << bars(*page).front().toStdString();
}

// The page as the main window shows it maximised on a 1366x768 screen under a
// window manager (a 20 px title bar): the page's area beside the navigation.
struct HostedNotice {
    explicit HostedNotice(NoticeWidget* page, QSize window_size = QSize(1366, 748)) : page(page) {
        window.addSubInterface(page, FluentIcon::RINGER, "遗漏监听");
        window.switchTo(page);
        window.resize(window_size);
        window.show();
        QCoreApplication::processEvents();
    }
    // The page belongs to the caller, but adding it to the window made it a child. A widget
    // deletes its children, so the page is taken out before the window member is destroyed, which
    // lets one test host the same page several times.
    ~HostedNotice() {
        page->hide();
        page->setParent(nullptr);
    }
    QRect in_page(const QWidget* w) const { return QRect(w->mapTo(page, QPoint(0, 0)), w->size()); }
    // Rows of the list shown whole, and of those the ones no message bar covers.
    std::pair<int, int> whole_and_clear_rows() const {
        QTableWidget* table = in(page).ui->TableWidget;
        int whole = 0;
        int clear = 0;
        for (int r = 0; r < table->rowCount(); ++r) {
            const QRect cell = table->visualRect(table->model()->index(r, 0));
            // The first cell stands for its row. A row cut off at the edge of the viewport is not
            // contained in it, so it counts neither as whole nor as clear.
            if (!table->viewport()->rect().contains(cell)) continue;
            ++whole;
            // A band as wide as the table, in page coordinates, because the bars are placed on the
            // page. Measuring the first cell alone would miss a bar that covers the row further to
            // the right.
            const QRect row(table->viewport()->mapTo(page, QPoint(0, cell.top())),
                            QSize(table->width(), cell.height()));
            bool covered = false;
            for (InfoBar* bar : page->findChildren<InfoBar*>())
                covered = covered || (bar->isVisible() && bar->geometry().intersects(row));
            clear += !covered;
        }
        return {whole, clear};
    }
    FluentWindow window;
    NoticeWidget* page;
};

std::vector<int> column_widths(const QTableWidget* table) {
    std::vector<int> out;
    for (int c = 0; c < table->columnCount(); ++c) out.push_back(table->columnWidth(c));
    return out;
}

TEST_F(NoticePage, MaximisedOnALaptopScreenTheListShowsTenWholeRowsThatNoBarCovers) {
    seed(60);
    NoticeWidget* page = loaded_page();
    HostedNotice hosted(page);
    settle(*page);
    QCoreApplication::processEvents();
    // The same widths as in the form's own test: the larger window must not stretch the columns.
    const std::vector<int> widths = {100, 90, 130, 80, 120, 100, 84, 84, 110, 70, 150, 90};
    EXPECT_EQ(column_widths(in(page).ui->TableWidget), widths);
    EXPECT_GE(hosted.whole_and_clear_rows().first, 10);

    // A minute's alerts of two games, then a message of the page's own: the
    // bars keep to the header's band, above the buttons, the newest shown.
    const auto expect_bars_clear = [&](const char* when) {
        QCoreApplication::processEvents();
        ASSERT_FALSE(shown_bars(*page).isEmpty()) << when;
        for (InfoBar* bar : shown_bars(*page))
            for (const QWidget* w :
                 {static_cast<QWidget*>(in(page).ui->btnFrame), static_cast<QWidget*>(in(page).ui->frame_06),
                  static_cast<QWidget*>(in(page).ui->TableWidget)})
                EXPECT_FALSE(bar->geometry().intersects(hosted.in_page(w)))
                    << when << ": " << bar->title().toStdString() << " over " << w->objectName().toStdString();
        EXPECT_GE(hosted.whole_and_clear_rows().second, 10) << when;
    };
    for (const char* game : {"Ethereum1", "TRON1"})
        for (int i = 0; i < 20; ++i) Q_EMIT signalBus().omission_alert(draw_alert(game, "202501051000", i));
    expect_bars_clear("alerts");
    // Both games alert with the same period, so their forty alerts share one bar, whose title
    // gives the number of games instead of a name.
    EXPECT_EQ(shown_bars(*page).back()->title(), "遗漏提醒 - 本期 2 个彩种") << "the draw's bar names both games";
    test::save_snapshot(&hosted.window, "notice_maximised_1366_with_bars");
    // Monitoring is on, so the click stops it, and the page's own message has to find room under
    // the same rule as the alerts.
    in(page).ui->startMonitorBtn->click();
    settle(*page);
    expect_bars_clear("a message");
}

// Games drawn in the same minute alert at the same draw: each of them is
// named in the draw's one bar, on a laptop and on a large screen alike, and
// closing that bar leaves none of them hidden beneath it.
TEST_F(NoticePage, ThreeGamesAlertingAtOneDrawAreEachShownInTheDrawsBar) {
    // Adds a third game to the configuration. The names are reloaded before the page is built, so
    // the page knows 币安分分彩 from the start.
    test::write_file(workdir.file("config/config.yaml"),
                     "games:\n  Ethereum1: {name: 以太坊分分彩}\n  TRON1: {name: 波场分分彩}\n"
                     "  Binance1: {name: 币安分分彩}\n");
    game_name_mapper().reload();
    seed(60);
    NoticeWidget* page = loaded_page();
    for (const QSize screen : {QSize(1366, 748), QSize(1920, 1060)}) {
        SCOPED_TRACE(screen.width());
        // Made anew for each screen size and destroyed at the end of the round, which gives the
        // page back for the next window.
        HostedNotice hosted(page, screen);
        settle(*page);
        drop_bars(*page);
        // Each round uses a draw of its own, so its alerts cannot join those already counted for
        // the other screen.
        const QString draw = screen.width() == 1366 ? "202501051000" : "202501051001";
        // The monitor's passes, game after game; a late alert of the first game comes last.
        for (const char* game : {"Ethereum1", "TRON1"})
            for (int i = 0; i < 20; ++i) Q_EMIT signalBus().omission_alert(draw_alert(game, draw, i));
        Q_EMIT signalBus().omission_alert(draw_alert("Binance1", draw, 0));
        // This alert raises the first game from 20 to 21 without moving it: the lines below keep
        // the order in which the games first alerted.
        Q_EMIT signalBus().omission_alert(draw_alert("Ethereum1", draw, 20));
        QCoreApplication::processEvents();

        const QList<InfoBar*> shown = shown_bars(*page);
        ASSERT_EQ(shown.size(), 1);
        InfoBar* bar = shown.front();
        EXPECT_EQ(bar->title(), "遗漏提醒 - 本期 3 个彩种");
        EXPECT_EQ(bar->content(), "以太坊分分彩 21 条\n波场分分彩 20 条\n币安分分彩 1 条");
        EXPECT_EQ(bar->shownContent(), bar->content()) << "every game's line is whole";
        for (const QWidget* w :
             {static_cast<QWidget*>(in(page).ui->btnFrame), static_cast<QWidget*>(in(page).ui->frame_06),
              static_cast<QWidget*>(in(page).ui->TableWidget)})
            EXPECT_FALSE(bar->geometry().intersects(hosted.in_page(w))) << w->objectName().toStdString();
        EXPECT_GE(hosted.whole_and_clear_rows().second, 10);
        test::save_snapshot(&hosted.window, "notice_three_games_one_draw_" + QString::number(screen.width()));

        bar->closeButton()->click();
        QCoreApplication::processEvents();
        EXPECT_TRUE(shown_bars(*page).isEmpty()) << "no game's bar waits beneath";
        // A later alert of the same draw opens a bar of its own again.
        Q_EMIT signalBus().omission_alert(draw_alert("TRON1", draw, 21));
        ASSERT_EQ(shown_bars(*page).size(), 1);
        // The new bar names one game again, so closing the previous bar also ended its count. The
        // draw's earlier alerts do not come back with the late one.
        EXPECT_EQ(shown_bars(*page).front()->title(), "遗漏提醒 - 波场分分彩");
        drop_bars(*page);
    }
}

TEST_F(NoticePage, TheListKeepsItsColumnWidthsThroughEveryFill) {
    seed(60);
    NoticeWidget* page = loaded_page();
    const HostedNotice hosted(page);
    settle(*page);
    QTableWidget* table = in(page).ui->TableWidget;
    // The user drags one border; every later fill keeps what is there.
    table->horizontalHeader()->resizeSection(2, 180);
    const std::vector<int> before = column_widths(table);
    // Each entry names one way of filling the table and performs it. The name appears in the
    // failure message, which tells at once which of them changed a width.
    const std::vector<std::pair<const char*, std::function<void()>>> fills = {
        {"next page", [&] { in(page)._on_next_page(); }},
        {"sort", [&] { Q_EMIT table->horizontalHeader()->sectionClicked(6); }},
        {"search", [&] { in(page).ui->searchLineEdit->setText("大小"); }},
        {"new draw",
         [&] {
             // The first signal patches the rows on show and the second makes the page read them
             // again, so both ways of writing the cells are covered.
             Q_EMIT signalBus().lottery_data_updated(
                 "TRON1", {LotteryData{"TRON1", "202501050999", "9,8,7,6,5", "2025-01-05 16:38:00", {}, {}}});
             Q_EMIT signalBus().pattern_batch_completed("TRON1");
         }},
        {"refresh", [&] { in(page)._refresh_btn->click(); }},
    };
    // The fills build on each other: the search runs on a sorted list, and the new draw and the
    // refresh run on a filtered one. The widths are compared with the same starting point every
    // time.
    for (const auto& [name, fill] : fills) {
        fill();
        settle(*page);
        QCoreApplication::processEvents();
        EXPECT_EQ(column_widths(table), before) << name;
    }
}

}  // namespace
}  // namespace notice_test
