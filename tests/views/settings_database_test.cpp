// The settings page's database card: clearing every stored draw after two
// confirmations (one announcement per game, in code order, and the derived
// statistics reset), the backup that opens as a database of its own, and the
// optimisation with its sizes.

#include "src/core/utils/clock.h"
#include "src/infrastructure/database/draw_derived_data.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/views/settings_view/settings_view.h"
#include "tests/views/settings_view_access.h"
#include "tests/views/views_world.h"

#include <QDir>
#include <QRegularExpression>

namespace {

using namespace views_test;

// Tests press the page's real buttons and then wait with settled, because the work behind a click
// goes on as a task after the click has returned.
class SettingsDatabaseTest : public PageWorld {
protected:
    void SetUp() override {
        // The hub and engine used below belong to the base fixture, so its set-up has to run
        // first.
        PageWorld::SetUp();
        // As the container wires it.
        hub->reset_derived_data = [db = engine](std::optional<QString> code) {
            // The lambda holds its own copy of engine, taken when it is made, so it does not reach
            // back into the fixture when it runs.
            return reset_draw_derived_data(db, std::move(code));
        };
        // The signal bus is reached through a global function while the lambda captures this.
        // Passing receiver as the context object ends the connection with the fixture, so a later
        // signal cannot call into a destroyed test.
        QObject::connect(&signalBus(), &SignalBus::lottery_data_updated, &receiver,
                         [this](const QString& code, const QList<LotteryData>& rows) {
                             // Each signal becomes "code:rows", so a game announced with an empty
                             // list reads "TRON1:0".
                             announcements << code + ":" + QString::number(rows.size());
                         });
    }
    std::unique_ptr<SettingsView> make_page() {
        auto page = std::make_unique<SettingsView>(container);
        page->resize(1000, 1100);
        return page;
    }
    // Gives false when the tasks do not end in time. Callers assert the result, since checks made
    // after a failed wait would look at unfinished work.
    bool settled(SettingsView& page) {
        return test::spin_until([&] { return page.running_tasks() == 0; });
    }

    // Members are destroyed in reverse order, so receiver goes first and cuts the connection while
    // this list still exists. Keep the list declared before it.
    QStringList announcements;
    QObject receiver;
};

TEST_F(SettingsDatabaseTest, ClearingAsksTwiceThenAnnouncesEachGameInCodeOrder) {
    // The counts add up to 45, the figure expected in the first box and in the success bar. The
    // games go in as TRON1, Binance1, Ethereum1, so the sorted announcements cannot come from the
    // order of insertion.
    test::insert_draws(tdb, "TRON1", 30);
    test::insert_draws(tdb, "Binance1", 12);
    test::insert_draws(tdb, "Ethereum1", 3);
    test::run(
        engine->execute("INSERT INTO pattern_data (game_code, position, pattern_type, pattern_value, omission) "
                        "VALUES ('TRON1', '万位', '大小', '大', 4)"));
    // The two omission columns start at 4 and 9, a sum of 13, so the sum of 0 checked later shows
    // that the clearing reset them.
    test::run(engine->execute(
        "INSERT INTO omission_conditions (game_code, position, pattern_type, pattern_value, current_omission, "
        "max_omission) VALUES ('TRON1', '万位', '大小', '大', 4, 9)"));
    auto page = make_page();

    // The answers are queued before the click and used in order: the first for the warning, the
    // second for the final confirmation.
    box_answers = {true, true};
    in(page.get()).clear_lottery_data_btn->click();
    ASSERT_TRUE(settled(*page));
    ASSERT_EQ(shown_boxes.size(), 2u);
    EXPECT_EQ(shown_boxes[0].title, QStringLiteral("清空开奖数据"));
    EXPECT_EQ(shown_boxes[0].content,
              QStringLiteral("将删除所有彩种的本地开奖记录，共 45 条。\n\n此操作不会删除用户设置或通知配置，"
                             "但删除后无法从本地恢复。是否继续？"));
    EXPECT_EQ(shown_boxes[0].yes, QStringLiteral("继续"));
    EXPECT_EQ(shown_boxes[1].title, QStringLiteral("最终确认"));
    EXPECT_EQ(shown_boxes[1].yes, QStringLiteral("确认清空"));
    EXPECT_EQ(shown_boxes[1].cancel, QStringLiteral("取消"));

    EXPECT_EQ(announcements, (QStringList{"Binance1:0", "Ethereum1:0", "TRON1:0"}));
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM lottery_data"), 0);
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM pattern_data"), 0) << "statistics of cleared draws go too";
    EXPECT_EQ(tdb.scalar("SELECT max_omission + current_omission FROM omission_conditions"), 0);
    // The count shows that the zero sum above comes from a row that was reset and not from a row
    // that was deleted.
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM omission_conditions"), 1) << "conditions stay";
    EXPECT_EQ(bar_texts(page.get()), QStringList{"成功|已清空 45 条开奖数据"});
    // The button must be back to its usual text and enabled, ready for another clearing.
    EXPECT_EQ(in(page.get()).clear_lottery_data_btn->text(), QStringLiteral("清空开奖数据"));
    EXPECT_TRUE(in(page.get()).clear_lottery_data_btn->isEnabled());
}

TEST_F(SettingsDatabaseTest, RefusingEitherBoxOrAnEmptyStoreDeletesNothing) {
    auto page = make_page();
    in(page.get()).clear_lottery_data_btn->click();
    ASSERT_TRUE(settled(*page));
    // With no draws stored the page reports success straight away and asks nothing, so no answers
    // are queued for this click.
    EXPECT_TRUE(shown_boxes.empty());
    EXPECT_EQ(bar_texts(page.get()), QStringList{"成功|当前没有可清空的开奖数据"});

    // The bar from the empty store is closed here, so the last check of the test sees only what
    // the refusals produced.
    close_bars(page.get());
    test::insert_draws(tdb, "TRON1", 5);
    // One refusal should show one box, and a yes followed by a refusal should show two, so the
    // number of answers is also the number of boxes expected.
    for (const std::deque<bool>& answers : {std::deque<bool>{false}, std::deque<bool>{true, false}}) {
        shown_boxes.clear();
        box_answers = answers;
        in(page.get()).clear_lottery_data_btn->click();
        ASSERT_TRUE(settled(*page));
        EXPECT_EQ(shown_boxes.size(), answers.size()) << "a refused first box shows no second one";
    }
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM lottery_data"), 5);
    EXPECT_TRUE(announcements.isEmpty());
    EXPECT_TRUE(bars(page.get()).empty());
}

TEST_F(SettingsDatabaseTest, WithoutTheDrawServicesClearingSaysSo) {
    // This container has a configuration but none of the draw or database services. It is declared
    // before the page so that it outlives it.
    DIContainer bare;
    bare.set_config(parse_yaml(ui_test::kThreeGames));
    SettingsView page(bare);
    in(page).clear_lottery_data_btn->click();
    in(page).backup_btn_->click();
    ASSERT_TRUE(settled(page));
    // The bars are listed in the order of the clicks: clearing first, then the backup.
    EXPECT_EQ(bar_texts(&page), (QStringList{"错误|开奖数据服务不可用", "错误|数据库服务不可用"}));
}

TEST_F(SettingsDatabaseTest, TheBackupIsAStampedDatabaseWithTheSameRows) {
    test::insert_draws(tdb, "TRON1", 300);
    test::insert_draws(tdb, "Binance1", 20);
    // The clock is fixed so that the file name is known: 2025-06-01 09:30:15 becomes
    // 20250601_093015.
    app_clock::FakeClock clock(QDateTime(QDate(2025, 6, 1), QTime(9, 30, 15)));
    auto page = make_page();
    in(page.get()).backup_btn_->click();
    // Checked before the event loop is waited on: the button is disabled and relabelled by the
    // time the click returns, which keeps a second backup from being started by another press.
    EXPECT_FALSE(in(page.get()).backup_btn_->isEnabled());
    EXPECT_EQ(in(page.get()).backup_btn_->text(), QStringLiteral("备份中..."));
    ASSERT_TRUE(settled(*page));
    EXPECT_TRUE(in(page.get()).backup_btn_->isEnabled());
    EXPECT_EQ(in(page.get()).backup_btn_->text(), QStringLiteral("备份数据库"));

    const QString file = QDir(tdb.folder()).filePath("backup/test_backup_20250601_093015.db");
    ASSERT_TRUE(QFile::exists(file));
    ASSERT_EQ(bars(page.get()).size(), 1u);
    EXPECT_EQ(bars(page.get()).front().kind, InfoBar::Kind::Success);
    EXPECT_TRUE(bars(page.get()).front().content.startsWith("数据库已备份到: "));
    EXPECT_TRUE(bars(page.get()).front().content.endsWith("test_backup_20250601_093015.db"));

    // The backup is opened through a connection of its own, so the counts come from the copied
    // file and not from the running engine.
    AsyncDB copy(file);
    std::int64_t tron = 0, binance = 0;
    // The coroutine writes into tron and binance by reference, so both must stay alive until run
    // has returned.
    test::run(copy.run_scoped([&](AsyncDB& db) -> async_core::Task<> {
        tron =
            (*co_await db.fetch_one("SELECT COUNT(*) AS n FROM lottery_data WHERE game_code = 'TRON1'"))["n"].to_int();
        binance = (*co_await db.fetch_one("SELECT COUNT(*) AS n FROM lottery_data WHERE game_code = 'Binance1'"))["n"]
                      .to_int();
    }));
    EXPECT_EQ(tron, 300);
    EXPECT_EQ(binance, 20);
}

// The backup, optimisation and clearing wait on the database; a page closed
// meanwhile is not touched when the answer comes (ASan reports a touch).
TEST_F(SettingsDatabaseTest, APageClosedWhileItsDatabaseTasksWaitIsLeftAlone) {
    test::insert_draws(tdb, "TRON1", 50);
    // Both answers are yes, so a clearing that got as far as its boxes would go through. The 50
    // rows left at the end therefore show that it stopped earlier.
    box_answers = {true, true};
    for (const char* text : {"备份数据库", "优化数据库", "清空开奖数据"}) {
        SCOPED_TRACE(text);
        auto page = make_page();
        PushButton* button = nullptr;
        // The button is found by its visible label, so a changed label makes the assertion below
        // fail instead of skipping the case.
        for (PushButton* b : page->findChildren<PushButton*>())
            if (b->text() == QString::fromUtf8(text)) button = b;
        ASSERT_NE(button, nullptr);
        button->click();
        // One running task proves that the page is destroyed in the middle of its work and not
        // after it.
        ASSERT_EQ(page->running_tasks(), 1) << "waiting on the database";
        page.reset();
        // The page is gone and cannot be asked for its own count, so the wait uses the total over
        // pages.
        ASSERT_TRUE(test::spin_until([] { return PageTasks::running_total() == 0; }));
    }
    EXPECT_TRUE(shown_boxes.empty()) << "the clearing ended with its page, before it asked";
    EXPECT_EQ(tdb.scalar("SELECT COUNT(*) FROM lottery_data"), 50);
    EXPECT_FALSE(log.contains("页面任务异常"));
}

TEST_F(SettingsDatabaseTest, ABackupFolderThatCannotBeWrittenIsReported) {
    // A plain file takes the name of the backup folder, so the folder cannot be created.
    test::write_file(QDir(tdb.folder()).filePath("backup"), "a file, not a folder");
    auto page = make_page();
    in(page.get()).backup_btn_->click();
    ASSERT_TRUE(settled(*page));
    ASSERT_EQ(bars(page.get()).size(), 1u);
    EXPECT_EQ(bars(page.get()).front().kind, InfoBar::Kind::Error);
    EXPECT_TRUE(bars(page.get()).front().content.startsWith("数据库备份失败: 无法创建备份目录"));
    EXPECT_TRUE(in(page.get()).backup_btn_->isEnabled());
}

TEST_F(SettingsDatabaseTest, OptimisingReportsTheSizesBeforeAndAfter) {
    // Many rows are written and then deleted so that the database has held far more than it needs
    // when the optimisation starts.
    test::insert_draws(tdb, "TRON1", 20000);
    test::run(engine->execute("DELETE FROM lottery_data"));
    auto page = make_page();
    in(page.get()).optimize_btn_->click();
    ASSERT_TRUE(settled(*page));
    const QStringList texts = bar_texts(page.get());
    ASSERT_EQ(texts.size(), 1);
    // Only the form of the message is checked, since the sizes vary. The size before must be in KB
    // or MB, while the size after may also be in plain bytes.
    EXPECT_TRUE(QRegularExpression("^成功\\|数据库优化完成: [0-9.]+ (KB|MB) → [0-9.]+ (B|KB|MB)$")
                    .match(texts.front())
                    .hasMatch())
        << texts.front().toStdString();
}

}  // namespace
