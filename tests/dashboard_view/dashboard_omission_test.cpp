// The omission table against a recount over the stored draws: counted afresh
// at the first load, at 立即刷新, after every announced draw of its game and
// after a cloud sync of it; and the first open's bars, few and below the
// cards' top rows.

#include "tests/dashboard_view/dashboard_world.h"

#include "src/application/draws/lottery_data_hub_test_access.h"
#include "src/presentation/ui/fluent/fluent_window.h"
#include "tests/support/bar_recorder.h"

#include <QApplication>
#include <QCoreApplication>

namespace dashboard_test {
namespace {

const QString kGame = QStringLiteral("Binance1");  // the first game: the table shows it at the first load

class DashboardOmissionTable : public DashboardWorld {
protected:
    // 140 draws of random digits, then ten whose first digit is 0, 3, 6 or 9:
    // 万位 has had no 1路 for ten draws.
    void store_draws_without_recent_1_road() {
        empty_api(kGame);
        insert_numbered(kGame, 1, random_numbers(140, 11));
        insert_numbered(kGame, 141,
                        {"0,1,2,3,4", "3,1,1,1,1", "6,2,2,2,2", "9,3,3,3,3", "0,4,4,4,4", "3,5,5,5,5", "6,6,6,6,6",
                         "9,7,7,7,7", "0,8,8,8,8", "3,9,9,9,9"});
    }
    QTableWidget* table(DashboardView* page) { return in(page).ui->TableWidget_2; }
    // A draw of the game as the draw-data API hands it over, saved and announced.
    void announce(const QString& game, int sequence, const QString& numbers) {
        test::run(hub_access(*lottery_hub)
                      .save_api_data(
                          game, {test::draw_record(game, test::period_of(sequence), numbers, draw_time(sequence))}));
    }
};

TEST_F(DashboardOmissionTable, TheFirstLoadCountsAfreshWhatAnEarlierStartStored) {
    store_draws_without_recent_1_road();
    // Figures a run before the last ten draws left in the store.
    store_stat(kGame, "012路", "1路", 0, 12, 3.0);
    const auto recounted = recount(kGame);
    ASSERT_EQ(recounted.at("012路|1路")[0], "10");

    DashboardView* page = loaded_page();
    EXPECT_EQ(table_figures(table(page)), recounted);
    EXPECT_EQ(table(page)->rowCount(), 10);
}

TEST_F(DashboardOmissionTable, EveryAnnouncedDrawOfItsGameCountsItAfresh) {
    store_draws_without_recent_1_road();
    empty_api("Ethereum1");
    insert_numbered("Ethereum1", 1, random_numbers(30, 5));
    DashboardView* page = loaded_page();
    const auto before = table_figures(table(page));
    ASSERT_EQ(before, recount(kGame));

    // A 1路 at last; the window of the newest 100 draws moves on by one.
    announce(kGame, 151, "4,0,0,0,0");
    ASSERT_TRUE(settle(*page));
    const auto after = recount(kGame);
    EXPECT_EQ(after.at("012路|1路")[0], "0");
    EXPECT_EQ(table_figures(table(page)), after);

    // And again at the next one, with the other games' draws in between.
    announce("Ethereum1", 31, "1,1,1,1,1");
    announce(kGame, 152, "8,0,0,0,0");
    ASSERT_TRUE(settle(*page));
    EXPECT_EQ(table_figures(table(page)), recount(kGame));
    EXPECT_EQ(recount(kGame).at("012路|1路")[0], "1");

    // Clearing the game's draws leaves nothing to count.
    test::run(lottery_hub->clear_lottery_data(kGame));
    ASSERT_TRUE(settle(*page));
    EXPECT_EQ(table(page)->rowCount(), 0);
}

TEST_F(DashboardOmissionTable, ImmediateRefreshCountsAfreshWhatArrivedUnannounced) {
    store_draws_without_recent_1_road();
    DashboardView* page = loaded_page();
    ASSERT_EQ(table_figures(table(page)), recount(kGame));
    // Draws another program wrote into the file: nothing announced them.
    insert_numbered(kGame, 151, {"1,0,0,0,0", "7,0,0,0,0", "2,0,0,0,0"});
    const auto recounted = recount(kGame);
    ASSERT_NE(table_figures(table(page)), recounted);

    clear_bars(*page);
    in(page).ui->PushButton_10->click();
    ASSERT_TRUE(settle(*page));
    EXPECT_EQ(table_figures(table(page)), recounted);
    EXPECT_EQ(bars(*page), QStringList{"成功|获取到 10 条遗漏数据"}) << "stored figures: no 正在计算 bar";
}

// The game's draws deleted behind the page's back: a refresh of everything
// shows no figures for draws that are gone, as the other refreshes do not.
TEST_F(DashboardOmissionTable, ARefreshOfAGameWithoutDrawsShowsNoFigures) {
    store_draws_without_recent_1_road();
    DashboardView* page = loaded_page();
    ASSERT_GT(table(page)->rowCount(), 0);
    test::run(tdb.db().execute("DELETE FROM lottery_data"));

    in(page)._refresh_all_data();
    ASSERT_TRUE(settle(*page));
    EXPECT_EQ(table(page)->rowCount(), 0);
}

TEST_F(DashboardOmissionTable, AFinishedCloudSyncOfItsGameCountsItAfresh) {
    store_draws_without_recent_1_road();
    DashboardView* page = loaded_page();
    // The cloud holds sequences 151-170, every one a 1路 at 万位.
    std::vector<QJsonObject> records;
    for (int sequence = 151; sequence <= 170; ++sequence)
        records.push_back(
            fake_http::CloudExportServer::record(kGame, test::period_of(sequence), "7,0,0,0,0",
                                                 QString(draw_time(sequence)).replace(u' ', u'T') + "+08:00"));
    cloud.set_records(kGame, records);

    // Started elsewhere than the page's button, which refreshes the page by itself.
    const GameSyncResult result = test::run(dashboard->cloud_sync_game(kGame));
    ASSERT_TRUE(result.success);
    ASSERT_EQ(stored(kGame), 170);
    ASSERT_TRUE(settle(*page));
    const auto recounted = recount(kGame);
    EXPECT_EQ(recounted.at("012路|1路")[0], "0");
    EXPECT_EQ(table_figures(table(page)), recounted);
}

TEST_F(DashboardOmissionTable, TheFirstOpenShowsNoSuccessBarOverTheCards) {
    // A first start: draws stored, no statistics yet.
    empty_api(kGame);
    insert_numbered(kGame, 1, random_numbers(150, 3));
    const test::BarRecorder recorder;
    FluentWindow window;
    DashboardView* page = make_page();
    window.addSubInterface(page, FluentIcon::HOME, "仪表盘");
    const ScopeExit give_back([page] {  // the world owns the page
        page->hide();
        page->setParent(nullptr);
    });
    window.resize(1366, 748);
    window.show();
    ASSERT_TRUE(settle(*page));

    // The refreshes the first load makes by itself bring their figures with no
    // bar over the cards (their 正常 and 最新期号 among them); the user's own do.
    EXPECT_EQ(recorder.shown(), QStringList{}) << recorder.shown().join("\n").toStdString();
    EXPECT_GT(in(page).ui->TableWidget_2->rowCount(), 0);
    EXPECT_NE(in(page).ui->HyperlinkButton_4->text(), QStringLiteral("最新期号：--"));
    in(page)._refresh_current_info();
    in(page)._refresh_omission_stats();
    ASSERT_TRUE(settle(*page));
    EXPECT_TRUE(recorder.shown().contains("成功|刷新成功"));
    EXPECT_TRUE(recorder.shown().contains("成功|获取到 10 条遗漏数据")) << recorder.shown().join("\n").toStdString();

    // A full stack of bars keeps the top rows of the cards in view.
    clear_bars(*page);
    for (const char* text : {"刷新成功", "获取到 10 条遗漏数据", "同步完成: 成功 3/3, 共 30 条数据"})
        in(page)._show_message(text);
    QCoreApplication::processEvents();
    const QList<QWidget*> controls = {
        in(page).ui->BodyLabel_3, in(page).ui->ComboBox,     in(page).ui->PushButton, in(page).cloud_sync_button.data(),
        in(page).ui->ComboBox_5,  in(page).ui->PushButton_5, in(page).ui->ComboBox_2, in(page).ui->PushButton_10,
    };
    const QList<InfoBar*> live = page->findChildren<InfoBar*>();
    ASSERT_EQ(live.size(), 3);
    for (InfoBar* bar : live) {
        ASSERT_TRUE(bar->isVisible());
        for (QWidget* control : controls)
            EXPECT_FALSE(bar->geometry().intersects(QRect(control->mapTo(page, QPoint(0, 0)), control->size())))
                << bar->content().toStdString() << " covers " << control->objectName().toStdString();
    }
    test::save_snapshot(&window, "dashboard_first_open_bars");
}

}  // namespace
}  // namespace dashboard_test
