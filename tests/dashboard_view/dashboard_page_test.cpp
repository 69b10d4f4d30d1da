// The dashboard page: its form, the first load with its combo boxes and name
// maps, the current-draw card, the sync-status card and the omission table.

#include "tests/dashboard_view/dashboard_world.h"

#include "src/application/draws/gap_ranges.h"
#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/clock.h"
#include "src/presentation/ui/fluent/fluent_window.h"
#include "tests/support/bar_recorder.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QToolButton>

#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>

namespace dashboard_test {
namespace {

using DashboardPage = DashboardWorld;

// make_page is used without waiting for a load, so this pins what the form shows by itself: eleven
// headings, empty combos and "--" on the balls. Later tests check what replaces them, such as the
// six headings of a filled omission table.
TEST_F(DashboardPage, TheFormAsBuiltBeforeTheFirstLoad) {
    DashboardView* page = make_page();
    EXPECT_EQ(page->objectName(), "Form");
    EXPECT_EQ(page->windowTitle(), "Form");
    QTableWidget* table = in(page).ui->TableWidget_2;
    EXPECT_EQ(header_texts(table),
              (QStringList{"游戏类型", "期号", "万", "千", "百", "十", "个", "形态", "历史最大遗漏", "当前遗漏", ""}));
    EXPECT_EQ(table->rowCount(), 0);
    for (QComboBox* box :
         {static_cast<QComboBox*>(in(page).ui->ComboBox), static_cast<QComboBox*>(in(page).ui->ComboBox_5),
          static_cast<QComboBox*>(in(page).ui->ComboBox_2)}) {
        EXPECT_EQ(box->count(), 0);
        // The form's own sample text, a game name although no game is loaded. With no stored games
        // the first load must replace it with 暂无游戏, which the empty-store test checks.
        EXPECT_EQ(box->placeholderText(), "以太坊分分彩");
        EXPECT_EQ(box->currentText(), "");
    }
    EXPECT_EQ(balls(*page), (QStringList{"--", "--", "--", "--", "--"}));
    // Compared character by character, indentation and line breaks included, so even reformatting
    // the style string in the page fails here.
    EXPECT_EQ(page->findChild<QLabel*>("ball1")->styleSheet(),
              "\n                    background-color: rgb(245, 108, 108);\n                    border-radius: 999px;"
              "\n                    font-size: 18px;\n                    font-weight: 700;\n                    "
              "color: white;"
              "\n                    min-width: 44px;\n                    max-width: 44px;\n                    "
              "min-height: 44px;"
              "\n                    max-height: 44px;\n                    ");
    // The ball container must be the last item of the card's layout; a widget appended after it
    // would fail this check.
    EXPECT_EQ(in(page).ui->verticalLayout_3->itemAt(in(page).ui->verticalLayout_3->count() - 1)->widget(),
              page->findChild<QWidget*>("ballContainer"))
        << "the balls sit below the card's detail rows";

    ASSERT_TRUE(in(page).cloud_sync_button);
    EXPECT_EQ(in(page).cloud_sync_button->objectName(), "CloudSyncButton");
    // Layout positions count from zero, so the button is the third item of its row. Inserting
    // another control ahead of it moves the index and fails the check.
    EXPECT_EQ(in(page).ui->horizontalLayout->itemAt(2)->widget(), in(page).cloud_sync_button.data())
        << "right after 全部同步";
    EXPECT_EQ(in(page)._get_current_game_code(), "");
}

TEST_F(DashboardPage, TheFirstLoadFillsTheThreeCombosWithTheirOwnMaps) {
    three_quiet_games();
    DashboardView* page = loaded_page();

    const QStringList names{"币安分分彩", "以太坊分分彩", "TRON1"};  // code order; TRON1 has no name
    for (QComboBox* box :
         {static_cast<QComboBox*>(in(page).ui->ComboBox), static_cast<QComboBox*>(in(page).ui->ComboBox_5),
          static_cast<QComboBox*>(in(page).ui->ComboBox_2)}) {
        EXPECT_EQ(combo_items(box), names);
        EXPECT_EQ(box->currentIndex(), 0);
        // code_map gives an empty optional for a box that has no map, so the ASSERT must come
        // before the map is dereferenced. Each of the three boxes is asked for its own map, since
        // their selections change independently.
        const auto map = in(page).code_map(box);
        ASSERT_TRUE(map);
        EXPECT_EQ(map->value("以太坊分分彩"), "Ethereum1");
        // A game without a display name is listed under its code, and the map then leads from the
        // code to itself. A lookup by the shown text therefore works for it as for a named game.
        EXPECT_EQ(map->value("TRON1"), "TRON1");
    }
    // The field is an optional: the comparison holds only if it has a value and that value is the
    // code. An unset field fails here instead of passing as an empty string.
    EXPECT_EQ(in(page)._current_game_code, "Binance1");
    EXPECT_EQ(log.count("当前游戏变化: 币安分分彩 -> Binance1", LogLevel::INFO), 1) << "each handler ran once";
    EXPECT_EQ(log.count("遗漏统计游戏变化: 币安分分彩 -> Binance1", LogLevel::INFO), 1);
    EXPECT_EQ(log.count("同步游戏变化: 币安分分彩 -> Binance1", LogLevel::DEBUG), 1);

    // The newest stored draw of Binance1: sequence 30, i = 29.
    EXPECT_EQ(balls(*page), (QStringList{"9", "2", "0", "3", "7"}));
    EXPECT_EQ(in(page).ui->HyperlinkButton_4->text(), "最新期号：202501050030");
    EXPECT_EQ(in(page).ui->PushButton_8->text(), "开奖号码：9,2,0,3,7");
    EXPECT_EQ(in(page).ui->PushButton_7->text(), "00:29");
    EXPECT_EQ(in(page).ui->PushButton_6->text(), "币安分分彩");

    // The sync-status card shows the game's real figures, never the form's examples.
    EXPECT_EQ(in(page).ui->PushButton_2->text(), "币安分分彩");
    EXPECT_EQ(in(page).ui->PushButton_3->text(), "正常");
    EXPECT_EQ(in(page).ui->PushButton_4->text(), "最新期号：202501050030");
    EXPECT_EQ(in(page).ui->HyperlinkButton->text(), "今日同步：0次");
    EXPECT_EQ(in(page).ui->PushButton_9->text(), "区块号：--");
    EXPECT_GT(in(page).ui->TableWidget_2->rowCount(), 0) << "万位 computed for the first game";
    clear_bars(*page);
    test::save_snapshot(page, "dashboard_page");
}

TEST_F(DashboardPage, NoStoredGamesLeavesEmptyCombosAndNoSampleFigures) {
    DashboardView* page = loaded_page();
    EXPECT_EQ(log.count("没有可用的游戏数据", LogLevel::WARNING), 1);
    for (QComboBox* box :
         {static_cast<QComboBox*>(in(page).ui->ComboBox), static_cast<QComboBox*>(in(page).ui->ComboBox_5),
          static_cast<QComboBox*>(in(page).ui->ComboBox_2)}) {
        EXPECT_EQ(box->count(), 0);
        // The box has no map at all, which differs from having an empty one; code_map keeps the
        // two apart through its optional.
        EXPECT_FALSE(in(page).code_map(box));
        EXPECT_EQ(box->placeholderText(), "暂无游戏");
    }
    // The field stays unset, while the getter checked further down turns the same state into an
    // empty string. Code that must tell "no game" from a code can rely on either, but not on
    // comparing the field with "".
    EXPECT_FALSE(in(page)._current_game_code);
    // Five buttons are checked against each of the five sample texts with `contains`, so a sample
    // left inside a longer label such as 最新期号：416466 is caught too. 正常 is among them because a
    // card without a game must not report a normal state.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(in(page).ui->PushButton_2),
                               static_cast<QAbstractButton*>(in(page).ui->PushButton_3),
                               static_cast<QAbstractButton*>(in(page).ui->PushButton_4),
                               static_cast<QAbstractButton*>(in(page).ui->HyperlinkButton),
                               static_cast<QAbstractButton*>(in(page).ui->PushButton_9)})
        for (const char* sample : {"以太坊分分彩", "正常", "416466", "1650", "g4646e4ge1g6e416et"})
            EXPECT_FALSE(b->text().contains(QString::fromUtf8(sample))) << b->objectName().toStdString();
    EXPECT_EQ(in(page)._get_current_game_code(), "");
    EXPECT_EQ(in(page)._get_omission_game_code(), "");
    EXPECT_TRUE(log.contains("遗漏统计下拉框为空", LogLevel::WARNING));

    // Refreshing the omission table now asks for a game.
    in(page)._refresh_omission_stats();
    settle(*page);
    EXPECT_TRUE(bars(*page).contains("提示|请先选择游戏"));
}

TEST_F(DashboardPage, TheOmissionTableShowsSixColumnsAndItsNumberFormats) {
    DashboardView* page = make_page();
    // The three rows separate zero, absent and empty. Row 0 has a real omission of 0, which must
    // print "0", not "-". Row 1 has an empty value and no omission, both shown as "-", while its
    // average of 0.0 prints "0.00". Row 2 has the text "0" as its value, which must stay "0", and
    // no maximum, which becomes "-".
    std::vector<OmissionStatsRow> rows(3);
    rows[0] = {.game_code = "A",
               .position = "万位",
               .pattern_type = "大小",
               .pattern_value = "大",
               .omission = 0,
               .max_omission = 9,
               .avg_omission = 7.5};
    rows[1] = {.game_code = "A",
               .position = "万位",
               .pattern_type = "单双",
               .pattern_value = "",
               .omission = std::nullopt,
               .max_omission = 4,
               .avg_omission = 0.0};
    rows[2] = {.game_code = "A",
               .position = "万位",
               .pattern_type = "质合",
               .pattern_value = "0",
               .omission = 12,
               .max_omission = std::nullopt,
               .avg_omission = 3.14159};
    in(page)._update_omission_table(rows);
    QTableWidget* table = in(page).ui->TableWidget_2;
    // The first fill also replaces the form's eleven headings with these six, so the column
    // numbers used below hold only after a call to _update_omission_table.
    EXPECT_EQ(header_texts(table), (QStringList{"位置", "形态类型", "形态值", "当前遗漏", "最大遗漏", "平均遗漏"}));
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(row_texts(table, 0), (QStringList{"万位", "大小", "大", "0", "9", "7.50"}));
    EXPECT_EQ(row_texts(table, 1), (QStringList{"万位", "单双", "-", "-", "4", "0.00"}));
    EXPECT_EQ(row_texts(table, 2), (QStringList{"万位", "质合", "0", "12", "-", "3.14"}));
    EXPECT_EQ(table->item(0, 0)->textAlignment(), Qt::AlignCenter);
    // Column 5 is the last of the six and takes the spare width; the checks on 0 and 5 tell the
    // stretching column from one sized to its contents.
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(5), QHeaderView::Stretch);
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    EXPECT_TRUE(table->alternatingRowColors());
    EXPECT_TRUE(log.contains("更新遗漏统计表格成功: 3 行", LogLevel::INFO));

    // A refill keeps nothing of the earlier one.
    in(page)._update_omission_table({rows[2]});
    // The old row 2 is now row 0. A refill that left the row count or old cells alone would still
    // show three rows, or 大小 in the second column.
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(row_texts(table, 0), (QStringList{"万位", "质合", "0", "12", "-", "3.14"}));
    in(page)._update_omission_table({});
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(table->columnCount(), 6);
    // Checked after the empty fill on purpose: a fill that suspends signals or repainting must
    // restore them on the path without rows as well, or the table would stay frozen.
    EXPECT_FALSE(table->signalsBlocked());
    EXPECT_TRUE(table->updatesEnabled());
}

TEST_F(DashboardPage, MaximisedOnALargeScreenTheOmissionTableIsNoTallerThanItsRows) {
    DashboardView* page = make_page();
    std::vector<OmissionStatsRow> rows;
    // Ten values make the last row index 9, which the geometry below uses directly. Adding or
    // removing a value means changing those indexes too.
    for (const char* value : {"0路", "1路", "2路", "单", "双", "大", "小", "合", "质", "非质非合"})
        rows.push_back({.game_code = "A", .position = "万位", .pattern_type = "形态", .pattern_value = value});
    in(page)._update_omission_table(rows);
    struct Case {
        QSize window;
        bool all_rows;  // every row fits
    };
    // The same page goes through both windows in turn. The large one must have room for all ten
    // rows, the small one may cut them off, so the two branches check opposite signs of
    // `empty_below`.
    for (const Case c : {Case{QSize(1920, 1061), true}, Case{QSize(1366, 748), false}}) {
        FluentWindow window;
        window.addSubInterface(page, FluentIcon::HOME, "仪表盘");
        window.resize(c.window);
        window.show();
        // Pending layout requests are delivered first, then the remaining events, so that the
        // heights read below are those of the resized window and not of the form as built.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        QTableWidget* table = in(page).ui->TableWidget_2;
        const int last_row_bottom = table->rowViewportPosition(9) + table->rowHeight(9);
        // Row positions are relative to the viewport, so this is the space left under the last
        // row: positive when the table is taller than its rows, negative when the last row reaches
        // below the visible part. With a viewport of 400 and a last row ending at 380 it is 20.
        const int empty_below = table->viewport()->height() - last_row_bottom;
        if (c.all_rows) {
            EXPECT_GE(empty_below, 0) << "every row shows";
            // Less than one row of slack is accepted; a full row's height or more would show as
            // empty table body.
            EXPECT_LT(empty_below, table->rowHeight(9)) << "no empty table body below the rows";
            // The height went to the cards above; the table's title row keeps its own.
            EXPECT_GT(in(page).ui->CardWidget_4->height(), table->height() / 2);
            EXPECT_EQ(in(page).ui->CardWidget_7->height(), in(page).ui->CardWidget_7->sizeHint().height());
        } else {
            EXPECT_LE(empty_below, 0) << "a short window shows what fits, as before";
        }
        test::save_snapshot(&window, "dashboard_omission_table_" + QString::number(c.window.width()));
        page->hide();
        // Qt deletes a widget's children with it, so the page must leave the window before the
        // window goes out of scope at the end of the round. Otherwise the next round would add a
        // deleted page.
        page->setParent(nullptr);
    }
}

TEST_F(DashboardPage, ADrawIsShownWithItsBallsPeriodAndTime) {
    DashboardView* page = make_page();
    struct Case {
        std::vector<int> digits;
        QString open_time;
        QStringList balls;
        QString time;
    };
    const Case cases[] = {
        {{4, 0, 5, 5, 2}, "2025-01-05 10:07:33", {"4", "0", "5", "5", "2"}, "10:07"},
        {{1, 2, 3}, "2025-01-05T10:08:00", {"1", "2", "3", "--", "--"}, "10:07"},  // no space: time kept
        {{9, 8, 7, 6, 5, 4, 3}, "", {"9", "8", "7", "6", "5"}, "10:07"},
        {{}, "2025-01-05 23:59", {"--", "--", "--", "--", "--"}, "23:59"},
    };
    // The order of the cases matters, since all of them fill one page. The first sets 10:07; the
    // second has 10:08 but no space to split at, and the third has no time, so both still show
    // 10:07. The fourth has no seconds and gives 23:59. Three digits are padded with "--" to five
    // balls, and seven are cut to the first five.
    for (const Case& c : cases) {
        in(page)._update_current_info_display(
            LatestLotteryInfo{.period = "P1", .numbers = "n", .numbers_list = c.digits, .open_time = c.open_time});
        EXPECT_EQ(balls(*page), c.balls);
        EXPECT_EQ(in(page).ui->PushButton_7->text(), c.time);
    }
    // Wholly empty info replaces the "P1" and "n" of the last case with placeholders, so an empty
    // period or number is never shown as a bare label.
    in(page)._update_current_info_display(LatestLotteryInfo{});
    EXPECT_EQ(in(page).ui->HyperlinkButton_4->text(), "最新期号：--");
    EXPECT_EQ(in(page).ui->PushButton_8->text(), "开奖号码：--");
}

TEST_F(DashboardPage, TheOmissionTableFollowsItsOwnSelector) {
    three_quiet_games();
    // Figures stored long ago: each choice of the selector counts its game afresh.
    store_stat("TRON1", "大小", "大", 77, 80, 7.5);
    DashboardView* page = loaded_page();
    QTableWidget* table = in(page).ui->TableWidget_2;
    EXPECT_EQ(table_figures(table), recount("Binance1"));

    clear_bars(*page);
    // Selecting by text works here because TRON1 has no display name and is listed under its code;
    // the named games must be selected by their names.
    in(page).ui->ComboBox_2->setCurrentText("TRON1");
    settle(*page);
    ASSERT_EQ(table->rowCount(), 10);
    EXPECT_EQ(table_figures(table), recount("TRON1"));
    EXPECT_EQ(row_texts(table, 0), (QStringList{"万位", "012路", "0路", "1", "2", "1.50"})) << "by type, then value";
    EXPECT_EQ(bars(*page), QStringList{"成功|获取到 10 条遗漏数据"});

    // A full refresh fills the table for the selector's game, not the current-draw game.
    in(page)._refresh_all_data();
    settle(*page);
    // The selector is on TRON1 while the current-draw game is still Binance1. With both on one
    // game, a refresh that used the wrong one would pass unnoticed.
    EXPECT_EQ(in(page)._current_game_code, "Binance1");
    EXPECT_EQ(table_figures(table), recount("TRON1"));
}

TEST_F(DashboardPage, AGameWithoutStatisticsSaysItComputesThenEveryRefreshCountsAfresh) {
    three_quiet_games();
    DashboardView* page = loaded_page();
    // The first load computed Binance1's 万位 (the refresh and the combo handler both count it).
    EXPECT_GT(in(page).ui->TableWidget_2->rowCount(), 0);
    // At least once, not exactly: two paths may count the same game during the first load. Exact
    // counts begin only after log.clear() below.
    EXPECT_GE(log.count("形态计算完成: Binance1", LogLevel::INFO), 1);

    page->show();  // the recorder sees the bars that show
    clear_bars(*page);
    log.clear();
    // The recorder notes a bar as it appears, whereas bars() reads what the bars say now. Together
    // they show one bar that first says it is computing and is then rewritten with the outcome,
    // which either of them alone would miss.
    const test::BarRecorder recorder;
    in(page).ui->ComboBox_2->setCurrentText("以太坊分分彩");
    settle(*page);
    EXPECT_EQ(log.count("游戏 Ethereum1 没有形态数据，尝试计算...", LogLevel::INFO), 1);
    // The text stops before the number of saved rows, so the count matches whatever that number
    // is.
    EXPECT_EQ(log.count("形态计算完成: Ethereum1, 保存 ", LogLevel::INFO), 1);
    EXPECT_EQ(recorder.shown(), QStringList{"成功|正在计算形态数据..."});
    EXPECT_EQ(bars(*page), QStringList{"成功|获取到 10 条遗漏数据"}) << "the same bar, now with the outcome";
    EXPECT_EQ(table_figures(in(page).ui->TableWidget_2), recount("Ethereum1"));

    // Statistics stored now: a refresh counts afresh and reports only its outcome.
    clear_bars(*page);
    in(page)._refresh_omission_stats();
    settle(*page);
    // The log was not cleared in between, so the totals add up: one computation from the selection
    // and one from this refresh make 2, while the "no data" line stays at 1 because statistics now
    // exist.
    EXPECT_EQ(log.count("形态计算完成: Ethereum1, 保存 ", LogLevel::INFO), 2);
    EXPECT_EQ(log.count("没有形态数据", LogLevel::INFO), 1);
    EXPECT_EQ(bars(*page), QStringList{"成功|获取到 10 条遗漏数据"});
    page->hide();
}

TEST_F(DashboardPage, TheSyncStatusCardFollowsItsOwnCombo) {
    three_quiet_games();
    DashboardView* page = loaded_page();
    in(page).ui->ComboBox->setCurrentText("以太坊分分彩");
    settle(*page);
    EXPECT_EQ(in(page).ui->PushButton_2->text(), "以太坊分分彩");
    EXPECT_EQ(in(page).ui->PushButton_4->text(), "最新期号：202501050120");
    EXPECT_EQ(in(page).ui->PushButton_6->text(), "币安分分彩") << "the current-draw card keeps its own game";
}

TEST_F(DashboardPage, TheTwoUpperCardsFollowTheAnnouncedDrawsOfTheirGames) {
    three_quiet_games();  // Binance1's newest stored draw is 202501050030
    DashboardView* page = loaded_page();
    const auto status_period = [&] { return in(page).ui->PushButton_4->text(); };
    const auto current_period = [&] { return in(page).ui->HyperlinkButton_4->text(); };
    // The announcement starts the page's follow at once; settling waits for its end.
    const auto settled_after = [&](auto&& step) {
        step();
        EXPECT_TRUE(settle(*page));
    };

    // 立即刷新 on the current-draw card stores a newer draw: the sync-status card shows it too.
    scripted["Binance1"] = fake_http::Response::json(QJsonObject{
        {"info", "success"},
        {"data", QJsonArray{QJsonObject{
                     {"betNo", "202501050031"}, {"openNumber", "9,8,7,6,5"}, {"openTime", "2025-01-05 00:30:00"}}}}});
    settled_after([&] { in(page).ui->PushButton_5->click(); });
    EXPECT_EQ(current_period(), "最新期号：202501050031");
    EXPECT_EQ(status_period(), "最新期号：202501050031");

    // A poll's save, with nobody touching the page.
    settled_after([&] {
        // Saves straight through the hub with no button pressed, so only the hub's announcement
        // can bring draw 0032 to the cards.
        test::run(hub_access(*lottery_hub)
                      .save_api_data("Binance1", {test::draw_record("Binance1", "202501050032", "1,2,3,4,5",
                                                                    "2025-01-05 08:31:00")}));
    });
    EXPECT_EQ(status_period(), "最新期号：202501050032");
    EXPECT_EQ(current_period(), "最新期号：202501050032");
    EXPECT_EQ(balls(*page), (QStringList{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(in(page).ui->PushButton_7->text(), "08:31");

    // Each card follows its own game only.
    in(page).ui->ComboBox->setCurrentText("以太坊分分彩");
    settle(*page);
    // Two saves in one step: Ethereum1 is on the sync-status card, and TRON1 is on neither upper
    // card. Only the first may change a label, from 0120 to 0121; TRON1's draw 0006 must appear on
    // neither.
    settled_after([&] {
        test::run(hub_access(*lottery_hub)
                      .save_api_data("Ethereum1", {test::draw_record("Ethereum1", "202501050121", "5,5,5,5,5",
                                                                     "2025-01-05 08:32:00")}));
        test::run(hub_access(*lottery_hub)
                      .save_api_data("TRON1",
                                     {test::draw_record("TRON1", "202501050006", "0,0,0,0,0", "2025-01-05 08:32:00")}));
    });
    EXPECT_EQ(status_period(), "最新期号：202501050121");
    EXPECT_EQ(current_period(), "最新期号：202501050032");
    EXPECT_EQ(balls(*page), (QStringList{"1", "2", "3", "4", "5"}));

    // Clearing the current-draw card's game leaves no draw of it on the page.
    settled_after([&] { test::run(lottery_hub->clear_lottery_data(QStringLiteral("Binance1"))); });
    EXPECT_EQ(current_period(), "最新期号：--");
    EXPECT_EQ(balls(*page), (QStringList{"--", "--", "--", "--", "--"}));
    // An empty open time alone leaves the earlier time standing, as the card's own test shows, so
    // clearing a game has to blank it explicitly. Otherwise 08:31 would remain beside a card
    // without a draw.
    EXPECT_EQ(in(page).ui->PushButton_7->text(), "--:--");
    EXPECT_EQ(status_period(), "最新期号：202501050121");
}

TEST_F(DashboardPage, MessageBarsAreSuccessOrWarningAtTheTop) {
    DashboardView* page = make_page();
    // The success flag is left at its default, true, so this also pins which kind of bar a plain
    // message gets.
    in(page)._show_message("好了");
    in(page)._show_message("不行", false);
    // Both bars must exist together: the second message does not replace the first. Children are
    // listed in the order they were added, so index 0 is the success bar and index 1 the warning,
    // which also stays longer.
    const QList<InfoBar*> shown = page->findChildren<InfoBar*>();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0]->kind(), InfoBar::Kind::Success);
    EXPECT_EQ(shown[0]->title(), "成功");
    EXPECT_EQ(shown[0]->duration(), 2000);
    EXPECT_EQ(shown[1]->kind(), InfoBar::Kind::Warning);
    EXPECT_EQ(shown[1]->title(), "提示");
    EXPECT_EQ(shown[1]->duration(), 3000);
    for (InfoBar* bar : shown) {
        EXPECT_EQ(bar->position(), InfoBarPosition::TOP);
        EXPECT_TRUE(bar->isClosable());
    }
}

// The page's controls the bar `bar` lies over: "name: where".
QStringList controls_under(QWidget& page, const InfoBar& bar) {
    QStringList covered;
    // The bar may sit inside a nested widget, so its corner is mapped to page coordinates; the
    // controls are mapped the same way, or the two rectangles could not be compared.
    const QRect area(bar.mapTo(&page, QPoint(0, 0)), bar.size());
    for (QWidget* control : page.findChildren<QWidget*>()) {
        // The bar's own children, such as its close button, always lie under it and would be
        // reported as covered; hidden controls cannot be covered at all.
        if (!control->isVisible() || bar.isAncestorOf(control) || control == &bar) continue;
        // Only buttons, combo boxes and item views count, the things a user clicks or reads rows
        // from. Labels and containers are ignored, since a bar placed in a container necessarily
        // overlaps that container.
        if (!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QComboBox*>(control) &&
            !qobject_cast<QAbstractItemView*>(control))
            continue;
        const QRect r(control->mapTo(&page, QPoint(0, 0)), control->size());
        // A control without an object name adds an empty entry, so the list still differs from an
        // empty one and the caller's check fails.
        if (r.intersects(area)) covered << control->objectName();
    }
    return covered;
}

// The store's notices the page shows, as "title|content".
QStringList store_notices(const QWidget& page) {
    QStringList out;
    // isHidden is false for a bar that was not hidden itself even while the page is not on screen,
    // so this also works on a page that was never shown; isVisible would miss those bars. The name
    // prefix leaves out the passing message bars.
    for (InfoBar* bar : page.findChildren<InfoBar*>())
        if (!bar->isHidden() && bar->objectName().startsWith(QStringLiteral("storeNotice_")))
            out << bar->title() + u'|' + bar->content();
    return out;
}

// Three games lack draws only the cloud sync can bring (holes the API does
// not serve), one told before the page was built and two after: one notice
// above the cards names all three, whole, and covers none of the page's
// controls. As holes are filled it names the games left and goes with the
// last; closed by the user it comes back only with another game's hole.
TEST_F(DashboardPage, TheHolesOfSeveralGamesAreOneNoticeAboveTheCards) {
    // All three faults get the same range and differ only in code and name. The periods after 0020
    // and before 0322 are 0021 to 0321, which is 301, the figure in the text.
    const auto hole = [](const char* code, const char* name) {
        return gap_ranges::cloud_gap_notice(QLatin1String(code), QString::fromUtf8(name), QStringLiteral("约 301 期"),
                                            QStringLiteral("期号 202501050020 之后至 202501050322 之前"));
    };
    const StorageFault tron = hole("TRON1", "波场分分彩");
    const StorageFault binance = hole("Binance1", "币安分分彩");
    const StorageFault ethereum = hole("Ethereum1", "以太坊分分彩");
    const QString title = QStringLiteral("开奖数据有缺口|");
    const QString advice = QStringLiteral("开奖接口无法补齐。请在仪表盘点击“云端同步”获取。");
    three_quiet_games();
    // Reported before any page exists, so the page must pick up faults already standing when it is
    // built, not only those reported later.
    report_storage_fault(tron);
    DashboardView* page = loaded_page();
    page->show();
    EXPECT_EQ(store_notices(*page), QStringList{title + tron.message}) << "a notice from before the page was built";

    report_storage_fault(binance);
    report_storage_fault(ethereum);
    // With several holes each game gets one short line, in the order the holes were reported, and
    // the advice is given once at the end. A single hole shows its fault's full message instead,
    // as the checks before and after this one do.
    const QString all_three = QStringLiteral(
                                  "波场分分彩 缺少约 301 期开奖\n币安分分彩 缺少约 301 期开奖\n"
                                  "以太坊分分彩 缺少约 301 期开奖\n") +
                              advice;
    ASSERT_EQ(store_notices(*page), QStringList{title + all_three}) << "one notice for the three";
    auto* bar = page->findChild<InfoBar*>(QStringLiteral("storeNotice_draw_gaps"));
    ASSERT_NE(bar, nullptr);
    // The bar gets its height from the layout, which settles over several turns of the event loop.
    // Each try delivers the waiting layout requests and then compares the height with what the
    // text needs at the bar's present width.
    ASSERT_TRUE(test::spin_until([&] {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return bar->isVisible() && bar->height() >= bar->heightForWidth(bar->width());
    })) << "as tall as its text: "
        << bar->height() << " of " << bar->heightForWidth(bar->width());
    // shownContent is what the bar really displays; comparing only the content would not reveal
    // text cut to fit.
    EXPECT_EQ(bar->shownContent(), all_three) << "whole, none cut";
    EXPECT_TRUE(page->rect().contains(QRect(bar->mapTo(page, QPoint(0, 0)), bar->size())));
    EXPECT_EQ(controls_under(*page, *bar), QStringList{}) << "it covers none of the page's controls";
    test::save_snapshot(page, QStringLiteral("dashboard_three_holes"));

    clear_storage_fault(tron.key);
    EXPECT_EQ(
        store_notices(*page),
        QStringList{title + QStringLiteral("币安分分彩 缺少约 301 期开奖\n以太坊分分彩 缺少约 301 期开奖\n") + advice});
    ASSERT_TRUE(bar->closeButton());
    // `bar` is not used after this click. The later checks search the page again, so they hold
    // whether closing hides the bar or deletes it.
    bar->closeButton()->click();
    EXPECT_TRUE(store_notices(*page).isEmpty());
    clear_storage_fault(binance.key);
    EXPECT_TRUE(store_notices(*page).isEmpty()) << "closed: it stays closed while its holes last";
    // TRON1's hole was cleared earlier, so it counts as new and joins at the end, after Ethereum1.
    // The order differs from the first notice for that reason.
    report_storage_fault(tron);
    EXPECT_EQ(
        store_notices(*page),
        QStringList{title + QStringLiteral("以太坊分分彩 缺少约 301 期开奖\n波场分分彩 缺少约 301 期开奖\n") + advice})
        << "another game's hole brings it back";
    clear_storage_fault(ethereum.key);
    EXPECT_EQ(store_notices(*page), QStringList{title + tron.message});
    clear_storage_fault(tron.key);
    // Waits, unlike the checks after the earlier changes, because the last notice may need some
    // turns of the event loop to leave.
    EXPECT_TRUE(test::spin_until([&] { return store_notices(*page).isEmpty(); })) << "filled: it goes";
    EXPECT_FALSE(in(page).ui->noticeRow->isVisible()) << "and so does its row";
}

// The machine's clock 90 minutes behind the draw source: the draws are
// stored on the source's time, the page says how far the clock is off above
// its cards, and no longer once the clock is set right.
TEST_F(DashboardPage, AClockBehindTheDrawSourceIsSaidAboveTheCardsUntilItIsSetRight) {
    const QString key = QString::fromLatin1(kClockFaultKey);
    // Faults are kept outside any page, so one left by an earlier test in this process would show
    // up on the page built here.
    clear_storage_fault(key);
    // A source whose clock stands still, so that the machine's can be set behind it.
    fake_http::DrawGameSimulator source{fake_http::DrawGameSimulatorOptions{
        .history = 50, .key = kApiKey, .now = [frozen = QDateTime::currentDateTimeUtc()] { return frozen; }}};
    server.route(QStringLiteral("/data"), [&source](const fake_http::Request& r) { return source.answer(r); });
    const QDateTime newest_draw = source.latest(QStringLiteral("Ethereum1"), 1).front().open_time;
    // 90 minutes less 20 seconds is 5380 seconds, so the machine stands 89 minutes 40 seconds
    // before the newest draw, which the notice gives as about 90 minutes.
    app_clock::FakeClock machine{newest_draw.addSecs(-90 * 60 + 20)};
    DashboardView* page = loaded_page();
    page->show();
    EXPECT_EQ(test::run(lottery_hub->sync_game(QStringLiteral("Ethereum1"), 5)), 5);
    const QString message = QStringLiteral(
        "本机时钟比开奖数据源慢约 90 分钟。程序已按开奖数据源的时间判断提醒；请校准系统时间（日期、时间和时区）。");
    ASSERT_EQ(store_notices(*page), QStringList{QStringLiteral("本机时钟偏慢|") + message});
    auto* bar = page->findChild<InfoBar*>(QStringLiteral("storeNotice_") + key);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->kind(), InfoBar::Kind::Warning);
    // The bar is 48 high at least and grows when its text wraps. The row around it must match
    // exactly: a lower row would cut the bar and a taller one would leave a gap above the cards.
    ASSERT_TRUE(test::spin_until([&] {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return bar->isVisible() && bar->height() == std::max(48, bar->heightForWidth(bar->width())) &&
               in(page).ui->noticeRow->height() == bar->height();
    })) << "its row as tall as its text: the bar "
        << bar->height() << " for " << bar->heightForWidth(bar->width()) << ", the row "
        << in(page).ui->noticeRow->height();
    EXPECT_EQ(controls_under(*page, *bar), QStringList{});
    test::save_snapshot(page, QStringLiteral("dashboard_clock_behind"));

    // A page built meanwhile says so too.
    DashboardView* later = loaded_page();
    EXPECT_EQ(store_notices(*later), QStringList{QStringLiteral("本机时钟偏慢|") + message});

    // Set right: the machine's clock steps forward to the source's.
    machine.step_ms(machine.now().msecsTo(source.options().now()));
    // Stepping the clock does not contact the source; this sync does, under the corrected time.
    // The count is not checked, since the frozen source has no newer draws to give.
    test::run(lottery_hub->sync_game(QStringLiteral("Ethereum1"), 5));
    EXPECT_TRUE(test::spin_until([&] { return store_notices(*page).isEmpty() && store_notices(*later).isEmpty(); }))
        << "the clock set right: the notice goes";
}

TEST_F(DashboardPage, APageClosedWithItsLoadsPendingIsNotTouchedByThem) {
    three_quiet_games();
    DashboardView* page = loaded_page();
    // No settle between these calls and the deletion below: waiting would let both tasks finish
    // while the page still exists, and the case under test would not arise.
    in(page)._refresh_all_data();  // starts at the next turn
    in(page)._refresh_current_info();
    pages.clear();
    owned.clear();  // ASan reports any read of the freed page by those tasks
    // `page` points at freed memory by now, so the wait asks the static total over all pages. It
    // must reach 0: tasks that lost their page have to end, not stay suspended.
    EXPECT_TRUE(test::spin_until([] { return PageTasks::running_total() == 0; }));
}

}  // namespace
}  // namespace dashboard_test
