// Draws announced on the signal bus: only the selected game's reload the
// window and bring a balloon describing what it then shows.

#include "tests/ui/window_world.h"

namespace {

class HomeViewLiveTest : public ui_test::UiWorld {
protected:
    void SetUp() override {
        UiWorld::SetUp();
        QObject::connect(&signalBus(), &SignalBus::show_system_notification, &receiver,
                         [this](const QString& title, const QString& message) {
                             balloons.push_back({title, message});
                         });
    }
    // The simulator's newest draw of `code`, as the hub announces a save of it.
    QList<LotteryData> newest_rows(const QString& code) const {
        QList<LotteryData> rows;
        for (const auto& d : simulator.latest(code, 1))
            rows.append(LotteryData{code, d.period, d.numbers, d.open_time_text(), std::nullopt, std::nullopt});
        return rows;
    }
    // Announces draws for `code` as the hub does, and waits for the window to react.
    void announce(SimpleHomeView& view, const QString& code) {
        Q_EMIT signalBus().lottery_data_updated(code, newest_rows(code));
        ASSERT_TRUE(test::spin_until([&] { return view.running_tasks() == 0; }));
    }

    std::vector<std::pair<QString, QString>> balloons;
    QObject receiver;
};

TEST_F(HomeViewLiveTest, TheWindowsOwnFirstLoadEndsInADrawBalloon) {
    auto* view = make_home();
    ASSERT_TRUE(test::spin_until([&] { return !balloons.empty() && view->running_tasks() == 0; }));
    const auto newest = simulator.latest("Ethereum1", 1).front();
    EXPECT_EQ(balloons.back().first, QStringLiteral("以太坊分分彩 开奖通知"));
    EXPECT_EQ(balloons.back().second, QStringLiteral("第") + newest.period + QStringLiteral("期 | ") +
                                          view->ui->OpenTime->text() + QStringLiteral("\n开奖号码: ") + newest.numbers);
    EXPECT_TRUE(log.contains("已发送开奖系统通知: 以太坊分分彩 开奖通知 - 第" + newest.period.toStdString()));
}

// A draw is told once: announced again (a later save of the same answer),
// the window reloads and tells nothing; the same period with other numbers
// (the source's true copy of a draw listed early) is told.
TEST_F(HomeViewLiveTest, OnlyTheSelectedGameReloadsAndEachDrawIsToldOnce) {
    auto* view = make_home();
    ASSERT_TRUE(settle(*view));
    test::spin_until([&] { return view->running_tasks() == 0 && !balloons.empty(); });
    balloons.clear();
    log.clear();

    announce(*view, "TRON1");
    EXPECT_TRUE(balloons.empty());
    EXPECT_TRUE(log.contains("忽略其他游戏的更新信号: TRON1, 当前游戏: Ethereum1", LogLevel::DEBUG));
    EXPECT_FALSE(log.contains("加载最新开奖数据"));

    announce(*view, "Ethereum1");
    EXPECT_TRUE(log.contains("Received lottery update signal: Ethereum1, reloading latest data from db"));
    EXPECT_TRUE(log.contains("加载最新开奖数据: Ethereum1, 同步优先: False"));
    EXPECT_TRUE(log.contains("信号触发数据刷新完成: Ethereum1"));
    EXPECT_NE(view->ui->OpenTime->text(), QStringLiteral("加载中")) << "no loading state for live reloads";
    announce(*view, "Ethereum1");
    EXPECT_TRUE(balloons.empty()) << "the draw the first load told is not told again";

    const LotteryData newest = newest_rows("Ethereum1").front();
    test::run(
        tdb.db().execute("UPDATE lottery_data SET numbers = '0,0,0,0,0' WHERE game_code = 'Ethereum1' AND period = '" +
                         newest.period.toStdString() + "'"));
    test::run(cache->clear());
    announce(*view, "Ethereum1");
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_TRUE(balloons.front().second.endsWith(QStringLiteral("开奖号码: 0,0,0,0,0")));
}

TEST_F(HomeViewLiveTest, BalloonFollowsTheUserSettingAndTheLabels) {
    auto* view = make_home();
    ASSERT_TRUE(settle(*view));
    test::spin_until([&] { return view->running_tasks() == 0 && !balloons.empty(); });
    balloons.clear();

    get_user_settings().set("notification.draw_notify_enabled", false);
    log.clear();
    announce(*view, "Ethereum1");
    EXPECT_TRUE(balloons.empty());
    EXPECT_TRUE(log.contains("Draw notification disabled, skip sending", LogLevel::DEBUG));
    EXPECT_TRUE(log.contains("信号触发数据刷新完成: Ethereum1")) << "the reload still happens";

    get_user_settings().set("notification.draw_notify_enabled", nullptr);  // no value: on
    view->ui->num7->setText("20250105001");
    view->ui->OpenTime->setText("2025-01-05 00:01:00");
    view->ui->num1->setText("4");
    view->ui->num2->setText("-");
    view->ui->num3->setText("0");
    view->ui->num4->setText("");
    view->ui->num5->setText("9");
    view->_send_draw_notification("UNKNOWN9");
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].first, QStringLiteral("UNKNOWN9 开奖通知"));
    EXPECT_EQ(balloons[0].second, QStringLiteral("第20250105001期 | 2025-01-05 00:01:00\n开奖号码: 4,0,9"));

    view->_show_error_state();
    view->_send_draw_notification("Ethereum1");
    EXPECT_EQ(balloons[1].second, QStringLiteral("第--期 | 获取失败\n开奖号码: "));
}

// Clearing the stored draws announces the game with no draw: the window shows
// that nothing is stored, fetches nothing back and announces no draw.
TEST_F(HomeViewLiveTest, ClearedDrawsShowTheNoDataStateWithoutABalloon) {
    auto* view = make_home();
    ASSERT_TRUE(settle(*view));
    ASSERT_TRUE(test::spin_until([&] { return view->running_tasks() == 0 && !balloons.empty(); }));
    ASSERT_EQ(view->ui->num7->text(), simulator.latest("Ethereum1", 1).front().period);
    balloons.clear();
    const int fetches = requests["Ethereum1"];
    log.clear();

    test::run(hub->clear_lottery_data(QStringLiteral("Ethereum1")));
    // The reload has ended: a fetch or a balloon would have come from it.
    ASSERT_TRUE(test::spin_until([&] { return view->running_tasks() == 0; }));
    EXPECT_TRUE(log.contains("开奖数据已清空，界面已刷新: Ethereum1"));
    EXPECT_EQ(view->ui->num7->text(), QStringLiteral("--"));
    EXPECT_EQ(view->ui->OpenTime->text(), QStringLiteral("获取失败"));
    EXPECT_EQ(balls(*view), (QStringList{"-", "-", "-", "-", "-"}));
    EXPECT_TRUE(balloons.empty());
    EXPECT_EQ(requests["Ethereum1"], fetches) << "the cleared draws are not fetched back";
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM lottery_data WHERE game_code = 'Ethereum1'"), 0);
    test::save_snapshot(view, "home_view_cleared");

    // The next announced draw is shown and announced as usual.
    test::run(hub->sync_game(QStringLiteral("Ethereum1"), 5));
    ASSERT_TRUE(test::spin_until([&] { return balloons.size() == 1u && view->running_tasks() == 0; }));
    EXPECT_EQ(view->ui->num7->text(), simulator.latest("Ethereum1", 1).front().period);
}

TEST_F(HomeViewLiveTest, SyncOutcomesAreOnlyLogged) {
    auto* view = make_home();
    ASSERT_TRUE(settle(*view));
    const QString period = view->ui->num7->text();
    log.clear();
    Q_EMIT signalBus().sync_failed("Ethereum1", QStringLiteral("API返回空数据"));
    Q_EMIT signalBus().sync_completed("TRON1", 5);
    EXPECT_TRUE(log.contains("同步失败信号: Ethereum1, 错误: API返回空数据", LogLevel::WARNING));
    EXPECT_TRUE(log.contains("同步完成信号: TRON1, 数量: 5", LogLevel::DEBUG));
    EXPECT_EQ(view->ui->num7->text(), period);
    EXPECT_EQ(view->current_game, QStringLiteral("Ethereum1"));
}

TEST_F(HomeViewLiveTest, AHiddenWindowStillFollowsItsGame) {
    auto* view = make_home();
    view->show();
    ASSERT_TRUE(settle(*view));
    test::spin_until([&] { return view->running_tasks() == 0 && !balloons.empty(); });
    view->close();
    EXPECT_FALSE(view->isVisible());
    balloons.clear();
    // The newest draw given again with other numbers: news to tell.
    test::run(
        tdb.db().execute("UPDATE lottery_data SET numbers = '0,0,0,0,0' WHERE game_code = 'Ethereum1' AND "
                         "period = '" +
                         newest_rows("Ethereum1").front().period.toStdString() + "'"));
    test::run(cache->clear());
    announce(*view, "Ethereum1");
    EXPECT_EQ(balloons.size(), 1u);
}

}  // namespace
