// "云端同步": the green button beside "全部同步" and one cloud synchronisation
// of every stored game (or the default games), followed in its dialog.

#include "src/application/cloud_sync/cloud_sync_service.h"
#include "src/infrastructure/di/container.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/views/dashboard_view/cloud_sync_progress_dialog.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_log.h"
#include "src/presentation/ui/views/dashboard_view/dashboard_view.h"
#include "ui_dashboard_form.h"

#include <QLayout>

using dashboard_view::kLog;

namespace {
// The grey disabled state is what the user sees for the length of a sync, while the button also
// carries its running text.
const QString kCloudButtonSheet = QStringLiteral(
    "PushButton {background-color: #28a745; color: white; border: none; border-radius: 4px; padding: 5px 15px; "
    "font-size: 14px;}"
    "PushButton:hover {background-color: #218838;}"
    "PushButton:pressed {background-color: #1e7e34;}"
    "PushButton:disabled {background-color: #6c757d;}");
}  // namespace

// Puts the button directly after the "sync all" button in the same layout. Any obstacle on the way
// is logged and not thrown, so the page still opens without it.
void DashboardView::_add_cloud_sync_button() {
    try {
        QPushButton* sync_all = ui->PushButton;
        if (!sync_all) {
            kLog.warning("未找到全部同步按钮");
            return;
        }
        QWidget* holder = sync_all->parentWidget();
        if (!holder) throw std::runtime_error("全部同步按钮没有父控件");
        QLayout* layout = holder->layout();
        if (!layout) {
            kLog.warning("未找到全部同步按钮的父布局");
            return;
        }
        cloud_sync_button = new PushButton(QStringLiteral("云端同步"), holder);
        cloud_sync_button->setObjectName(QStringLiteral("CloudSyncButton"));
        cloud_sync_button->setStyleSheet(kCloudButtonSheet);
        cloud_sync_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // As wide as its running text, so a sync neither widens its card nor shrinks the neighbour.
        cloud_sync_button->ensurePolished();
        // The idle text comes last in the list on purpose: measuring sets each text on the button,
        // and the last one stays.
        int widest = 0;
        for (const QString& text : {QStringLiteral("云端同步中..."), QStringLiteral("云端同步")}) {
            cloud_sync_button->setText(text);
            widest = std::max(widest, cloud_sync_button->sizeHint().width());
        }
        cloud_sync_button->setFixedWidth(widest);
        // The neighbour's place is searched for by widget, since the layout comes from the form
        // and its order is not fixed here.
        int index = -1;
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            if (item && item->widget() == sync_all) {
                index = i;
                break;
            }
        }
        // Inserting at a position needs a box layout; with another kind the cast gives null and
        // only the warning is logged.
        auto* box = qobject_cast<QBoxLayout*>(layout);
        if (index >= 0 && box) {
            box->insertWidget(index + 1, cloud_sync_button);
            kLog.info("云端同步按钮已添加");
        } else {
            kLog.warning("未能确定全部同步按钮的位置");
        }
    } catch (const std::exception& e) {
        kLog.error("添加云端同步按钮失败: " + std::string(e.what()), true);
    }
}

// Runs one cloud sync from the game list to the closing message. Each wait goes through
// tasks_.alive(), and the dialog follows the progress by itself through the signal bus.
async_core::Task<> DashboardView::cloud_sync_all_games_async_() {
    // Tested before the guard below exists, so a call turned away here cannot reset the flag or
    // the button of the run that is under way.
    if (_refreshing) co_return;
    // Runs on every way out, exceptions included. The page may be gone by then, so its members are
    // touched only if the captured alive token still holds.
    const ScopeExit restore([this, alive = tasks_.alive()] {
        if (!alive) return;
        _refreshing = false;
        if (cloud_sync_button) {
            cloud_sync_button->setEnabled(true);
            cloud_sync_button->setText(QStringLiteral("云端同步"));
        }
    });
    try {
        _refreshing = true;
        if (cloud_sync_button) {
            cloud_sync_button->setEnabled(false);
            cloud_sync_button->setText(QStringLiteral("云端同步中..."));
        }
        QStringList game_codes = (co_await tasks_.alive(dashboard_service->get_game_list())).value_or(QStringList{});
        if (game_codes.isEmpty()) {
            game_codes = DEFAULT_GAME_CODES;
            kLog.info("使用默认游戏列表: " + QString::number(game_codes.size()) + " 个彩种");
        }
        const std::shared_ptr<CloudSyncService> cloud = container.get<CloudSyncService>("cloud_sync_service");
        // Clears a cancel left over from an earlier run. It must come before the dialog is shown,
        // or it could wipe out a new request.
        cloud->reset_cancel();

        auto* dialog = new CloudSyncProgressDialog(this);
        // The lambda holds its own shared pointer to the service, so a click can reach it for as
        // long as the dialog exists.
        connect(dialog, &CloudSyncProgressDialog::cancel_requested, dialog, [cloud] { cloud->cancel(); });
        // The dialog drops signals until it is started, so this precedes the sync call. After the
        // wait below the pointer is not used again: the user may have closed the dialog, which
        // deletes it.
        dialog->start_sync();
        dialog->show();

        const GameSyncResults results = co_await tasks_.alive(dashboard_service->cloud_sync_all_games(game_codes));
        const bool cancelled = cloud->is_cancelled();
        int succeeded = 0;
        qint64 total_new = 0;
        // The counts of failed games are included in the total, while only successful ones raise
        // the first figure: four of five games succeeding reads "4/5".
        for (const auto& [code, result] : results) {
            if (result.success) ++succeeded;
            total_new += result.count;
        }
        // Checked first, because a cancelled run can also contain successful games and would
        // otherwise be announced as complete. It counts as a good outcome only if something was
        // saved.
        if (cancelled) {
            _show_message("同步已取消，已保存 " + QString::number(total_new) + " 条数据", total_new > 0);
        } else if (succeeded > 0) {
            _show_message("云端同步完成: 成功 " + QString::number(succeeded) + "/" +
                              QString::number(game_codes.size()) + ", 新增 " + QString::number(total_new) + " 条",
                          true);
            co_await refresh_all_data_async_();
        } else {
            // Names at most three failed games, which keeps the message short when all of them
            // fail for the same reason.
            QStringList failures;
            for (const auto& [code, result] : results) {
                if (result.success) continue;
                failures.append(code + ": " + result.error.value_or(QStringLiteral("未知错误")));
                if (failures.size() == 3) break;
            }
            _show_message(QStringLiteral("云端同步失败: ") + failures.join(QStringLiteral("; ")), false);
        }
    } catch (const std::exception& e) {
        kLog.error("云端同步失败: " + std::string(e.what()), true);
        _show_message(QStringLiteral("云端同步失败: ") + QString::fromStdString(e.what()), false);
    }
}
