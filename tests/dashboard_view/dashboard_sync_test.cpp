// "全部同步" and "云端同步": their messages, the shared guard and the buttons,
// the cloud sync on the loopback export service with its dialog and cancel.

#include "src/core/signals/signal_bus.h"
#include "tests/cloud_sync/cloud_fixture.h"
#include "tests/dashboard_view/dashboard_world.h"

namespace dashboard_test {
namespace {

using DashboardSync = DashboardWorld;

// The page's dialog of the current cloud sync, if one is open.
CloudSyncProgressDialog* dialog_of(DashboardView& page) { return page.findChild<CloudSyncProgressDialog*>(); }

// The draw API feeds two of the three games and fails the third, while a cloud sync is tried in
// the middle of the run. That second sync must end without changing its own button, opening a
// dialog or taking the guard from the first.
TEST_F(DashboardSync, SyncAllReportsSuccessesOverGamesAndRestoresTheButton) {
    test::insert_draws(tdb, "Binance1", 5);
    test::insert_draws(tdb, "Ethereum1", 5);
    test::insert_draws(tdb, "TRON1", 5);
    empty_api("Binance1");  // quiet until the click
    DashboardView* page = loaded_page();
    clear_bars(*page);
    scripted.clear();
    scripted["TRON1"] = fake_http::Response::json(QJsonObject{{"info", "error"}}, 500);
    // Held back 150 ms, the answers leave time to see the button in its running state before the
    // sync is over.
    api_delay = std::chrono::milliseconds(150);

    in(page).ui->PushButton->click();
    ASSERT_TRUE(test::spin_until([&] { return in(page)._refreshing; }));
    EXPECT_FALSE(in(page).ui->PushButton->isEnabled());
    EXPECT_EQ(in(page).ui->PushButton->text(), "同步中...");
    // What the button starts, refused while the other sync runs.
    const async_core::TaskHandle refused = in(page)._cloud_sync_all_games();
    // The refused task has to finish while the slow answers are still out; the flag checked next
    // would be down if the task had reset the guard on its way out.
    ASSERT_TRUE(test::spin_until([&] { return refused.done(); }));
    EXPECT_TRUE(in(page)._refreshing) << "the first sync still runs";
    EXPECT_EQ(in(page).cloud_sync_button->text(), "云端同步");
    EXPECT_FALSE(dialog_of(*page));

    settle(*page);
    // TRON1's HTTP 500 leaves 2 of 3. Binance1 grows from 5 stored draws to 15, which is 10 of the
    // 20 rows; the other 10 fall to Ethereum1.
    EXPECT_TRUE(bars(*page).contains("成功|同步完成: 成功 2/3, 共 20 条数据")) << bars(*page).join("\n").toStdString();
    EXPECT_FALSE(in(page)._refreshing);
    EXPECT_TRUE(in(page).ui->PushButton->isEnabled());
    EXPECT_EQ(in(page).ui->PushButton->text(), "全部同步");
    EXPECT_EQ(stored("Binance1"), 15);
    EXPECT_TRUE(log.contains("开始刷新所有数据: Binance1", LogLevel::INFO)) << "a full refresh follows";
}

// An answer of "success" with no draws still does not count as a synced game, so three of them
// give 0/3 and the bar is titled 提示 instead of 成功.
TEST_F(DashboardSync, SyncAllWithEveryGameFailingWarnsAndStillRefreshes) {
    three_quiet_games();
    DashboardView* page = loaded_page();
    clear_bars(*page);
    log.clear();
    in(page)._sync_all_games();
    settle(*page);
    EXPECT_EQ(bars(*page), QStringList{"提示|同步完成: 成功 0/3, 共 0 条数据"});
    EXPECT_TRUE(log.contains("开始刷新所有数据: Binance1", LogLevel::INFO));
}

// The games to sync come from the store, which is empty here. There is nothing to go through, and
// the guard and the button must still be given back.
TEST_F(DashboardSync, SyncAllWithoutStoredGamesSaysSoAndRestoresAtOnce) {
    DashboardView* page = loaded_page();
    in(page)._sync_all_games();
    settle(*page);
    EXPECT_EQ(bars(*page), QStringList{"提示|没有可同步的游戏"});
    EXPECT_EQ(in(page).ui->PushButton->text(), "全部同步");
    EXPECT_FALSE(in(page)._refreshing);
}

// Expected sums: 15 + 4 = 19 new rows, and Binance1 goes from 30 stored draws to 30 + 15 = 45.
// TRON1 makes it 2 successes of 3, though the dialog's total still reaches 3/3, as it counts games
// gone through and not games that worked.
TEST_F(DashboardSync, CloudSyncDownloadsFollowsInItsDialogAndRefreshes) {
    three_quiet_games();
    // Periods the store lacks: sequences 31-45 of Binance1 and 121-124 of Ethereum1; TRON1 has no cloud data.
    cloud.set_records("Binance1", cloud_test::records("Binance1", 15, 31));
    cloud.set_records("Ethereum1", cloud_test::records("Ethereum1", 4, 121));
    DashboardView* page = loaded_page();
    clear_bars(*page);

    page->show();
    const int idle_width = in(page).cloud_sync_button->width();
    const QRect neighbour = in(page).ui->PushButton->geometry();
    in(page).cloud_sync_button->click();
    ASSERT_TRUE(test::spin_until([&] { return dialog_of(*page) != nullptr; }));
    // QPointer turns null when the dialog is destroyed, which lets the end of the test wait for
    // the deletion; a plain pointer would dangle.
    QPointer<CloudSyncProgressDialog> dialog = dialog_of(*page);
    EXPECT_FALSE(in(page).cloud_sync_button->isEnabled());
    EXPECT_EQ(in(page).cloud_sync_button->text(), "云端同步中...");
    // The running text fits the button as it is: neither it nor 全部同步 beside it moves.
    EXPECT_EQ(in(page).cloud_sync_button->width(), idle_width);
    EXPECT_GE(idle_width, in(page).cloud_sync_button->sizeHint().width());
    EXPECT_EQ(in(page).ui->PushButton->geometry(), neighbour);
    // The page waits behind the dialog, which has no window manager's buttons.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
    settle(*page);

    EXPECT_TRUE(bars(*page).contains("成功|云端同步完成: 成功 2/3, 新增 19 条"))
        << bars(*page).join("\n").toStdString();
    EXPECT_EQ(stored("Binance1"), 45);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->cancelButton()->text(), "关闭");
    EXPECT_EQ(in(dialog).stats_label->text(), "已同步: 19 条数据");
    EXPECT_EQ(in(dialog).batch_progress_label->text(), "总进度: 3/3");
    EXPECT_EQ(in(page).cloud_sync_button->text(), "云端同步");
    EXPECT_TRUE(in(page).cloud_sync_button->isEnabled());
    EXPECT_EQ(in(page).ui->HyperlinkButton_4->text(), "最新期号：" + test::period_of(45)) << "the page was refreshed";
    test::save_snapshot(page, "dashboard_page_after_cloud_sync");
    test::save_snapshot(dialog, "dashboard_cloud_dialog_finished");

    dialog->cancelButton()->click();
    EXPECT_TRUE(test::spin_until([&] { return dialog.isNull(); })) << "a closed dialog is deleted";
}

// Binance1's 30 cloud records make three segments of 10. The cancel comes as the second is
// announced, so the first 10 rows are kept and the rest of the batch, Ethereum1 included, is
// dropped.
TEST_F(DashboardSync, CancellingMidSegmentReportsWhatWasSaved) {
    three_quiet_games();
    cloud.set_records("Binance1", cloud_test::records("Binance1", 30, 31));
    cloud.set_records("Ethereum1", cloud_test::records("Ethereum1", 30, 121));
    DashboardView* page = loaded_page();
    clear_bars(*page);
    log.clear();
    // A receiver of its own gives the connection a context object, by which it can be cut before
    // the second sync; left in place, it could cancel that one too.
    QObject receiver;
    QObject::connect(&signalBus(), &SignalBus::cloud_sync_progress, &receiver,
                     [page](const QString& game, int, int, int, int, const QString& message) {
                         if (game == "Binance1" && message.startsWith("正在下载分段 2/"))
                             if (CloudSyncProgressDialog* d = dialog_of(*page)) d->cancelButton()->click();
                     });

    in(page)._cloud_sync_all_games();
    settle(*page);
    // Rows were saved, so the bar is titled 成功; a cancel with nothing saved gets 提示, as the next
    // test shows.
    EXPECT_EQ(bars(*page), QStringList{"成功|同步已取消，已保存 10 条数据"});
    EXPECT_EQ(stored("Ethereum1"), 120) << "the batch stopped at the cancelled game";
    EXPECT_FALSE(log.contains("开始刷新所有数据", LogLevel::INFO)) << "no refresh after a cancel";
    CloudSyncProgressDialog* dialog = dialog_of(*page);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->cancelButton()->text(), "关闭");
    EXPECT_EQ(in(page).cloud_sync_button->text(), "云端同步");
    EXPECT_TRUE(cloud_sync->is_cancelled());

    // The next sync clears the flag first.
    QObject::disconnect(&signalBus(), nullptr, &receiver, nullptr);
    dialog->close();
    clear_bars(*page);
    in(page)._cloud_sync_all_games();
    settle(*page);
    EXPECT_FALSE(cloud_sync->is_cancelled());
    EXPECT_TRUE(bars(*page).value(0).startsWith("成功|云端同步完成: 成功 2/3")) << bars(*page).join("\n").toStdString();
}

TEST_F(DashboardSync, CancellingWhileAnAnswerDripsEndsTheSyncAndTheDialogSaysSo) {
    three_quiet_games();
    // Metadata that would take half an hour to arrive, a byte every 20 s.
    fake_http::Response drip = fake_http::Response::raw_json(R"({"data": {"total_records": 3}})");
    drip.drip_every = std::chrono::seconds(20);
    for (const char* game : {"Binance1", "Ethereum1", "TRON1"})
        server.route(fake_http::CloudExportServer::path(game, "metadata"), drip);
    DashboardView* page = loaded_page();
    clear_bars(*page);

    in(page)._cloud_sync_all_games();
    const QString first = fake_http::CloudExportServer::path("Binance1", "metadata");
    // Both conditions matter: the request must have reached the server, so that the cancel strikes
    // during the transfer, and the dialog must exist to be clicked.
    ASSERT_TRUE(test::spin_until([&] { return !server.requests_to(first).empty() && dialog_of(*page); }));
    QPointer<CloudSyncProgressDialog> dialog = dialog_of(*page);
    dialog->cancelButton()->click();
    // Read straight after the click, before events are processed again, so this is the state
    // between the request to cancel and the end of the sync.
    EXPECT_EQ(dialog->cancelButton()->text(), "正在取消...");
    EXPECT_EQ(in(dialog).status_label->text(), "正在取消同步...");

    ASSERT_TRUE(test::spin_until([&] { return dialog && dialog->cancelButton()->text() == "关闭"; }));
    EXPECT_TRUE(dialog->cancelButton()->isEnabled());
    EXPECT_EQ(in(dialog).status_label->text(), "同步已取消，已保存 0 条数据");
    settle(*page);
    EXPECT_EQ(bars(*page), QStringList{"提示|同步已取消，已保存 0 条数据"});
    EXPECT_EQ(in(page).cloud_sync_button->text(), "云端同步");
    EXPECT_TRUE(in(page).cloud_sync_button->isEnabled());
    EXPECT_EQ(server.requests_to(fake_http::CloudExportServer::path("Ethereum1", "metadata")).size() +
                  server.requests_to(fake_http::CloudExportServer::path("TRON1", "metadata")).size(),
              0u)
        << "no later game starts";
}

// Four games fail for want of cloud data, yet the bar names A1, B1 and C1; comparing the whole
// list makes sure D1 is left out. The stored draws are what puts these codes among the games to
// sync.
TEST_F(DashboardSync, CloudSyncWhereEveryGameFailsListsTheFirstThree) {
    for (const char* game : {"A1", "B1", "C1", "D1"}) {
        empty_api(game);
        test::insert_draws(tdb, game, 2);
    }
    DashboardView* page = loaded_page();
    clear_bars(*page);
    in(page)._cloud_sync_all_games();
    settle(*page);
    EXPECT_EQ(bars(*page), QStringList{"提示|云端同步失败: A1: 无法获取云端元数据; B1: 无法获取云端元数据; "
                                       "C1: 无法获取云端元数据"});
    EXPECT_EQ(in(page).cloud_sync_button->text(), "云端同步");
}

// An empty store makes the cloud sync fall back to a default list, unlike the draw sync, which
// gives up. The message is matched by its start, enough to pin the order of the first two names.
TEST_F(DashboardSync, WithoutStoredGamesTheCloudSyncTakesTheFifteenDefaults) {
    DashboardView* page = loaded_page();
    in(page)._cloud_sync_all_games();
    settle(*page);
    EXPECT_TRUE(log.contains("使用默认游戏列表: 15 个彩种", LogLevel::INFO));
    ASSERT_EQ(bars(*page).size(), 1);
    EXPECT_TRUE(bars(*page)[0].startsWith("提示|云端同步失败: Ethereum1: 无法获取云端元数据; Ethereum3: "));
    test::save_snapshot(dialog_of(*page), "dashboard_cloud_dialog_defaults");
}

TEST_F(DashboardSync, WithoutTheCloudServiceNoDialogOpensAndTheButtonComesBack) {
    three_quiet_games();
    DIContainer bare;
    bare.register_instance("dashboard_service", dashboard);
    // Built by hand because make_page() uses the full container; entering the page in both lists
    // still gets it waited for and destroyed by TearDown().
    owned.push_back(std::make_unique<DashboardView>(bare));
    DashboardView* page = owned.back().get();
    pages.push_back(page);
    settle(*page);
    clear_bars(*page);
    in(page)._cloud_sync_all_games();
    settle(*page);
    EXPECT_FALSE(dialog_of(*page));
    EXPECT_EQ(bars(*page), QStringList{"提示|云端同步失败: 实例不存在: cloud_sync_service"});
    EXPECT_TRUE(log.contains("云端同步失败: 实例不存在: cloud_sync_service", LogLevel::ERROR));
    EXPECT_FALSE(in(page)._refreshing);
    EXPECT_TRUE(in(page).cloud_sync_button->isEnabled());
}

}  // namespace
}  // namespace dashboard_test
