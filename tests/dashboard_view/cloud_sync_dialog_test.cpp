// The cloud sync progress dialog, fed by the signal bus.

#include "src/core/signals/signal_bus.h"
#include "tests/dashboard_view/dashboard_world.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>

namespace dashboard_test {
namespace {

using CloudDialog = DashboardWorld;

// A dialog that has been built but not started must show its idle texts and stay deaf to the bus,
// even to the signal that would end a run.
TEST_F(CloudDialog, IgnoresTheBusUntilARunStarts) {
    QWidget parent;
    auto* dialog = new CloudSyncProgressDialog(&parent);
    EXPECT_EQ(dialog->windowTitle(), "云端同步");
    EXPECT_FALSE(dialog->yesButton()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->cancelButton()->text(), "取消");
    EXPECT_GE(dialog->widget()->minimumWidth(), 400);
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));

    // Each signal carries a value that would show if it were handled: segment 1 of 3 would move
    // the bar, 9 would change the stats line, and the batch signal with an empty game would turn
    // the button into close.
    Q_EMIT signalBus().cloud_sync_progress("Ethereum1", 1, 3, 10, 30, "正在下载分段 1/3...");
    Q_EMIT signalBus().cloud_sync_finished("Ethereum1", true, 9, "x");
    Q_EMIT signalBus().cloud_sync_batch_progress(1, 1, "", "全部完成");
    EXPECT_EQ(in(dialog).game_label->text(), "准备同步...");
    EXPECT_EQ(in(dialog).segment_progress_bar->value(), 0);
    EXPECT_EQ(in(dialog).stats_label->text(), "已同步: 0 条数据");
    EXPECT_EQ(dialog->cancelButton()->text(), "取消");
    test::save_snapshot(dialog, "dashboard_cloud_dialog_idle");
}

// The signals are sent by hand in the order of a run, and the labels are read straight after each
// one. No event loop turn is needed, because the slots run inside the emit.
TEST_F(CloudDialog, FollowsAWholeRunAndTurnsItsButtonIntoClose) {
    QWidget parent;
    auto* dialog = new CloudSyncProgressDialog(&parent);
    dialog->start_sync();
    auto& bus = signalBus();

    Q_EMIT bus.cloud_sync_batch_progress(1, 3, "Ethereum1", "正在同步 Ethereum1 (1/3)...");
    EXPECT_EQ(in(dialog).batch_progress_bar->value(), 33);
    EXPECT_EQ(in(dialog).batch_progress_label->text(), "总进度: 1/3");

    // A segment total of 0 must not be divided by. The game and status lines still change, and the
    // game's key is shown as its display name.
    Q_EMIT bus.cloud_sync_progress("Ethereum1", 0, 0, 0, 0, "正在获取云端数据信息...");
    EXPECT_EQ(in(dialog).game_label->text(), "正在同步: 以太坊分分彩");
    EXPECT_EQ(in(dialog).segment_progress_label->text(), "分段进度: 0/0") << "a count of 0 leaves the numbers";
    EXPECT_EQ(in(dialog).status_label->text(), "正在获取云端数据信息...");

    // The exact share is 58 percent, but 29/50 as a double times 100 comes out just under 58, and
    // the cut to a whole number gives 57. Integer arithmetic, 29 * 100 / 50, would give 58 and
    // fail here.
    Q_EMIT bus.cloud_sync_progress("Ethereum1", 29, 50, 290, 500, "正在下载分段 29/50...");
    EXPECT_EQ(in(dialog).segment_progress_bar->value(), 57) << "29/50 truncates, never rounds";
    EXPECT_EQ(in(dialog).segment_progress_label->text(), "分段进度: 29/50");

    // Draws saved by a failed game count too: 120 + 5 = 125. A key without a display name is shown
    // as it is, in front of the error text.
    Q_EMIT bus.cloud_sync_finished("Ethereum1", true, 120, "");
    Q_EMIT bus.cloud_sync_finished("UNKNOWN9", false, 5, "无法获取云端元数据");
    EXPECT_EQ(in(dialog).stats_label->text(), "已同步: 125 条数据");
    EXPECT_EQ(in(dialog).status_label->text(), "UNKNOWN9: 无法获取云端元数据");

    // Position 3 of 3 fills the batch bar, yet the game is only starting. The end of a run is told
    // by the empty game name in the next batch signal, not by the numbers.
    Q_EMIT bus.cloud_sync_batch_progress(3, 3, "Binance1", "正在同步 Binance1 (3/3)...");
    EXPECT_EQ(in(dialog).batch_progress_bar->value(), 100);
    EXPECT_EQ(dialog->cancelButton()->text(), "取消") << "the last game starting does not end the run";

    Q_EMIT bus.cloud_sync_batch_progress(3, 3, "", "全部完成: 成功 2/3, 新增 125 条");
    EXPECT_EQ(dialog->cancelButton()->text(), "关闭");
    EXPECT_TRUE(dialog->cancelButton()->isEnabled());
    EXPECT_EQ(in(dialog).status_label->text(), "全部完成: 成功 2/3, 新增 125 条");
    EXPECT_EQ(in(dialog).segment_progress_bar->value(), 100);

    // If this late signal were still counted, the total would read 126.
    Q_EMIT bus.cloud_sync_finished("Ethereum1", true, 1, "");
    EXPECT_EQ(in(dialog).stats_label->text(), "已同步: 125 条数据") << "a finished run ignores the bus";
    test::save_snapshot(dialog, "dashboard_cloud_dialog_done");
}

// The dialog deletes itself once closed, so it is held by a QPointer, which turns null at that
// moment where a plain pointer would dangle.
TEST_F(CloudDialog, CancelIsAskedOnceAndTheRunEndsOnTheServicesSignal) {
    QWidget parent;
    QPointer<CloudSyncProgressDialog> dialog = new CloudSyncProgressDialog(&parent);
    QSignalSpy cancels(dialog.data(), &CloudSyncProgressDialog::cancel_requested);
    dialog->start_sync();
    dialog->show();
    Q_EMIT signalBus().cloud_sync_progress("TRON1", 2, 6, 20, 60, "正在下载分段 2/6...");

    // The click only sends the request and locks the button. The run stays open until the batch
    // signal with an empty game arrives.
    dialog->cancelButton()->click();
    EXPECT_EQ(cancels.count(), 1);
    EXPECT_FALSE(dialog->cancelButton()->isEnabled());
    EXPECT_EQ(dialog->cancelButton()->text(), "正在取消...");
    EXPECT_EQ(in(dialog).status_label->text(), "正在取消同步...");
    dialog->cancelButton()->click();  // disabled: nothing happens
    EXPECT_EQ(cancels.count(), 1);
    EXPECT_TRUE(dialog->isVisible()) << "the dialog stays while the service stops";
    test::save_snapshot(dialog, "dashboard_cloud_dialog_cancelling");

    // The segment bar stood at 2 of 6, which is 33, and must stay there. In a run that was not
    // cancelled, the same closing signal sets it to 100.
    Q_EMIT signalBus().cloud_sync_batch_progress(1, 3, "", "同步已取消，已完成 1/3");
    EXPECT_EQ(dialog->cancelButton()->text(), "关闭");
    EXPECT_EQ(in(dialog).segment_progress_bar->value(), 33) << "after a cancel the segment bar keeps its value";
    EXPECT_EQ(in(dialog).status_label->text(), "同步已取消，已完成 1/3");

    // The button now closes the dialog instead of asking for a cancel, so the count stays at 1.
    // Deletion may come only on a later event loop turn, hence the wait.
    dialog->cancelButton()->click();
    EXPECT_EQ(cancels.count(), 1);
    EXPECT_TRUE(test::spin_until([&] { return dialog.isNull(); })) << "closed means deleted";
}

// Here the cancel falls while the second game is loading, and the service's closing text speaks of
// completion, not of a cancel. The dialog must then show its own line in place of that text.
TEST_F(CloudDialog, ARunCancelledInsideAGameSaysSoAndHowMuchWasSaved) {
    QWidget parent;
    auto* dialog = new CloudSyncProgressDialog(&parent);
    dialog->start_sync();
    dialog->show();
    SignalBus& bus = signalBus();
    Q_EMIT bus.cloud_sync_batch_progress(1, 3, "Ethereum1", "正在同步 Ethereum1 (1/3)...");
    Q_EMIT bus.cloud_sync_finished("Ethereum1", true, 30, "");
    Q_EMIT bus.cloud_sync_batch_progress(2, 3, "TRON1", "正在同步 TRON1 (2/3)...");
    Q_EMIT bus.cloud_sync_progress("TRON1", 1, 3, 10, 30, "正在下载分段 2/3...");
    dialog->cancelButton()->click();
    // The cancelled game reports failure but brings the 10 draws it had saved, so the total is 30
    // + 10 = 40.
    Q_EMIT bus.cloud_sync_finished("TRON1", false, 10, "同步已取消");
    // The service's summary over every game follows.
    Q_EMIT bus.cloud_sync_batch_progress(3, 3, "", "全部完成: 成功 1/3, 新增 40 条");
    EXPECT_EQ(in(dialog).status_label->text(), "同步已取消，已保存 40 条数据");
    // The closing signal says 3 of 3, but the label keeps the position of the game that was
    // cancelled.
    EXPECT_EQ(in(dialog).batch_progress_label->text(), "总进度: 2/3");
    EXPECT_EQ(dialog->cancelButton()->text(), "关闭");
    EXPECT_TRUE(dialog->cancelButton()->isEnabled());
    EXPECT_EQ(in(dialog).stats_label->text(), "已同步: 40 条数据");
}

// However the run ends, its closing line shows whole (the box grows for the
// lines it wraps into) and no game is named as being synced any more.
TEST_F(CloudDialog, TheClosingLinesShowWholeAndNoGameIsLeftBeingSynced) {
    // Too long for one line at the dialog's width, so the status label has to wrap and the box has
    // to grow.
    const QString full_disk = QStringLiteral(
        "全部完成: 成功 0/2, 新增 1000 条；保存失败: 数据库所在磁盘已满: "
        "/home/someone/programs/Varnholt-Korvelin/data/lottery.db。新的数据暂未保存，"
        "腾出磁盘空间后会自动继续保存。");
    // The longest a run says: a save that failed and two games' holes still open.
    const QString longest = QStringLiteral(
        "全部完成: 成功 1/2, 新增 1900 条；保存失败: 数据库所在磁盘已满: "
        "/home/someone/programs/Varnholt-Korvelin/data/lottery.db。新的数据暂未保存，"
        "腾出磁盘空间后会自动继续保存。；Ethereum1 仍缺期号 202501050020 之后至 202501050322 之前的开奖等 2 处"
        "；TRON1 仍缺期号 202501050120 之后至 202501050421 之前的开奖");
    struct Case {
        const char* name;
        bool cancel;
        QString closing;
        QString game_line;
    } cases[] = {
        {"saved nothing", false, full_disk, QStringLiteral("同步结束")},
        {"save failed, holes left", false, longest, QStringLiteral("同步结束")},
        {"all saved", false, QStringLiteral("全部完成: 成功 3/3, 新增 120 条"), QStringLiteral("同步结束")},
        {"cancelled", true, QStringLiteral("全部完成: 成功 1/3, 新增 40 条"), QStringLiteral("同步已取消")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        parent.resize(1200, 719);
        // The parent gets a fixed size and is shown so that the dialog is laid out for real. The
        // heights measured below mean nothing before that.
        parent.show();
        auto* dialog = new CloudSyncProgressDialog(&parent);
        dialog->start_sync();
        dialog->show();
        SignalBus& bus = signalBus();
        Q_EMIT bus.cloud_sync_batch_progress(2, 2, "TRON1", "正在同步 TRON1 (2/2)...");
        Q_EMIT bus.cloud_sync_progress("TRON1", 1, 2, 500, 1000, "正在下载分段 1/2...");
        // The cancel has to come before the closing signal, since after it the same button would
        // close the dialog.
        if (c.cancel) dialog->cancelButton()->click();
        Q_EMIT bus.cloud_sync_batch_progress(2, 2, "", c.closing);
        // Setting a longer text only posts a layout request. Without delivering it and the events
        // that follow, the checks below would measure the box as it was before the closing line.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();

        EXPECT_EQ(in(dialog).game_label->text(), c.game_line);
        BodyLabel* status = in(dialog).status_label;
        // heightForWidth gives the height the wrapped text needs at the label's present width; a
        // smaller label would cut off its last lines.
        EXPECT_GE(status->height(), status->heightForWidth(status->width()))
            << status->text().toStdString() << ": its lines need " << status->heightForWidth(status->width())
            << " px, it has " << status->height();
        // Both labels are mapped into the dialog's coordinates, because positions relative to
        // their own parents could not be compared with each other or with the dialog's rectangle.
        const QRect shown(status->mapTo(dialog, QPoint(0, 0)), status->size());
        EXPECT_TRUE(dialog->rect().contains(shown)) << "inside the box";
        const QRect stats(in(dialog).stats_label->mapTo(dialog, QPoint(0, 0)), in(dialog).stats_label->size());
        EXPECT_FALSE(stats.intersects(shown)) << "the saved-draws line below it stays clear";
        // c refers into the array, so the pointer difference is the row's index, 0 to 3, and each
        // row gets a snapshot of its own.
        test::save_snapshot(dialog, QStringLiteral("dashboard_cloud_dialog_closing_") + QString::number(&c - cases));
        // The parent dies at the end of the pass and takes the dialog along if it still exists, so
        // no dialog hears the signals of the next row.
        dialog->close();
    }
}

// The window is closed directly, not through its button, in the middle of a run. That must neither
// ask for a cancel nor leave slots on the bus.
TEST_F(CloudDialog, ClosingDropsTheBusAndDoesNotCancel) {
    QWidget parent;
    QPointer<CloudSyncProgressDialog> dialog = new CloudSyncProgressDialog(&parent);
    QSignalSpy cancels(dialog.data(), &CloudSyncProgressDialog::cancel_requested);
    dialog->start_sync();
    dialog->show();
    dialog->close();
    EXPECT_EQ(cancels.count(), 0);
    // A closed dialog's slots are gone from the bus before it is deleted.
    Q_EMIT signalBus().cloud_sync_progress("TRON1", 1, 2, 1, 2, "x");
    // The deletion may or may not have happened by now. If the dialog still exists, its empty
    // status line shows that the signal did not reach it.
    if (dialog) {
        EXPECT_EQ(in(dialog).status_label->text(), "");
    }
    EXPECT_TRUE(test::spin_until([&] { return dialog.isNull(); }));
    // Nothing is left to inspect here: the emit only has to pass without reaching a slot of the
    // deleted dialog.
    Q_EMIT signalBus().cloud_sync_batch_progress(2, 2, "", "全部完成");
}

}  // namespace
}  // namespace dashboard_test
