// The database card: where the database lives, a consistent backup, SQLite's
// optimisation, and clearing every stored draw after two confirmations.

#include "src/application/draws/lottery_data_hub.h"
#include "src/core/utils/clock.h"
#include "src/infrastructure/database/async_db.h"
#include "src/infrastructure/database/db_maintenance.h"
#include "src/infrastructure/database/repositories/lottery_repository.h"
#include "src/presentation/ui/fluent/buttons.h"
#include "src/presentation/ui/fluent/cards.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/message_box.h"
#include "src/presentation/ui/views/settings_view/settings_view.h"
#include "src/presentation/ui/views/settings_view/settings_view_log.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

using settings_view::kLog;

namespace {
// Builds the database card and runs its three jobs as coroutines, so the window keeps responding
// while they wait. A click starts a job, which fetches its services, stops with an error bar if
// one is missing, and otherwise awaits the work and reports the result. Each job takes a liveness
// token before its first wait, and the error paths test it before touching the page again. A
// scoped guard keeps the job's button disabled while the work runs.
const QString kClearText = QStringLiteral("清空开奖数据");

// A path as the user reads it: relative to the working folder when inside it.
QString shown_path(const QString& path) {
    // With /app as working folder, /app/data/lottery.db is shown as data/lottery.db. For
    // /srv/lottery.db the relative form would begin with "..", so the full path is shown instead.
    const QString relative = QDir::current().relativeFilePath(path);
    return relative.startsWith(QStringLiteral("..")) ? QDir::toNativeSeparators(path)
                                                     : QDir::toNativeSeparators(relative);
}

// Units step at 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 2621440 gives "2.5 MB".
// Dividing by a floating-point number keeps the fraction. MB is the largest unit, so 3 GB reads
// "3072.0 MB".
QString size_text(std::int64_t bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024) return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(bytes / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

// Busy while a run lasts; the text and the button come back on every way out
// the page is still there for.
class BusyButton {
public:
    // The idle text is saved in the initialiser list, before the body replaces it, so the
    // destructor can put back the label the button had.
    BusyButton(PushButton* button, const QString& busy_text, PageTasks::Alive page)
        : button_(button), idle_text_(button->text()), page_(std::move(page)) {
        button_->setEnabled(false);
        button_->setText(busy_text);
    }
    ~BusyButton() {
        // The button belongs to the page, so once the page is gone the pointer must not be used
        // and there is nothing to restore.
        if (!page_) return;
        button_->setText(idle_text_);
        button_->setEnabled(true);
    }
    // A copy would restore the button when it was destroyed, while the original's job was still
    // running.
    BusyButton(const BusyButton&) = delete;
    BusyButton& operator=(const BusyButton&) = delete;

private:
    PushButton* button_;
    QString idle_text_;
    PageTasks::Alive page_;
};
}  // namespace

void SettingsView::_init_database_settings() {
    auto* card = new CardWidget();
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(new SubtitleLabel(QStringLiteral("数据库设置"), card));

    auto* path_layout = new QHBoxLayout();
    path_layout->addWidget(new BodyLabel(QStringLiteral("数据库路径:"), card));
    // The service is needed here only for the label. Without it the card is still built, with a
    // default path as text, and the jobs look the service up again when clicked.
    const auto db = get_async_db_();
    db_path_label = new BodyLabel(
        db ? shown_path(QString::fromStdString(db->db_path().string())) : QStringLiteral("data/lottery.db"), card);
    path_layout->addWidget(db_path_label);
    path_layout->addStretch();
    layout->addLayout(path_layout);

    auto* button_layout = new QHBoxLayout();
    backup_btn_ = new PushButton(FluentIcon::SAVE, QStringLiteral("备份数据库"), card);
    // The inner lambda is not itself a coroutine; it calls a member coroutine, whose frame keeps
    // its own page pointer. The job therefore does not depend on the lambda's captures after it
    // has started.
    connect(backup_btn_, &QPushButton::clicked, this,
            [this] { start_([this] { return _backup_database(); }, QStringLiteral("settings_backup")); });
    button_layout->addWidget(backup_btn_);
    optimize_btn_ = new PushButton(FluentIcon::UPDATE, QStringLiteral("优化数据库"), card);
    connect(optimize_btn_, &QPushButton::clicked, this,
            [this] { start_([this] { return _optimize_database(); }, QStringLiteral("settings_optimize")); });
    button_layout->addWidget(optimize_btn_);
    clear_lottery_data_btn = new PushButton(FluentIcon::DELETE, kClearText, card);
    connect(clear_lottery_data_btn, &QPushButton::clicked, this,
            [this] { start_([this] { return _clear_lottery_data(); }, QStringLiteral("settings_clear_draws")); });
    button_layout->addWidget(clear_lottery_data_btn);
    button_layout->addStretch();
    layout->addLayout(button_layout);

    layout->addWidget(
        new CaptionLabel(QStringLiteral("清空开奖数据会删除所有彩种的本地开奖记录，请先确认已备份数据库。"), card));
    vBoxLayout->addWidget(card);
}

async_core::Task<> SettingsView::_backup_database() {
    // This shared pointer lives in the coroutine frame, so the database object stays alive across
    // the wait even if the container lets go of it.
    const auto db = get_async_db_();
    if (!db) {
        _notify(QStringLiteral("数据库服务不可用"), false);
        co_return;
    }
    const PageTasks::Alive alive = tasks_.alive();
    // Being a local of the coroutine, the guard lasts through the suspension and restores the
    // button on success and on failure alike.
    BusyButton busy(backup_btn_, QStringLiteral("备份中..."), alive);
    const QString folder = database_backup_folder(db->db_path());
    try {
        const DatabaseBackupResult result = co_await tasks_.alive(backup_database(*db, folder, app_clock::now()));
        kLog.info("数据库备份完成: " + result.path);
        _notify(QStringLiteral("数据库已备份到: ") + shown_path(result.path));
    } catch (const std::exception& e) {
        // An exception can arrive after the page has been destroyed. Showing a bar would then use
        // a dead object, so the job ends quietly.
        if (!alive) co_return;
        kLog.error(std::string("数据库备份失败: ") + e.what(), true);
        _notify(QStringLiteral("数据库备份失败: ") + QString::fromUtf8(e.what()), false);
    }
}

async_core::Task<> SettingsView::_optimize_database() {
    const auto db = get_async_db_();
    if (!db) {
        _notify(QStringLiteral("数据库服务不可用"), false);
        co_return;
    }
    const PageTasks::Alive alive = tasks_.alive();
    BusyButton busy(optimize_btn_, QStringLiteral("优化中..."), alive);
    try {
        // The result carries the size before and after, which lets the bar show the effect, for
        // example "2.5 MB → 1.5 MB".
        const DatabaseOptimizeResult result = co_await tasks_.alive(optimize_database(*db));
        _notify(QStringLiteral("数据库优化完成: ") + size_text(result.size_before) + QStringLiteral(" → ") +
                size_text(result.size_after));
    } catch (const std::exception& e) {
        if (!alive) co_return;
        kLog.error(std::string("数据库优化失败: ") + e.what(), true);
        _notify(QStringLiteral("数据库优化失败: ") + QString::fromUtf8(e.what()), false);
    }
}

// Returns true only when both dialogs are accepted. Cancelling the first returns at once, so the
// second never appears.
bool SettingsView::_confirm_clear_lottery_data(int total_count) {
    MessageBox first(
        kClearText,
        QStringLiteral("将删除所有彩种的本地开奖记录，共 ") + QString::number(total_count) +
            QStringLiteral(" 条。\n\n此操作不会删除用户设置或通知配置，但删除后无法从本地恢复。是否继续？"),
        this);
    first.yesButton()->setText(QStringLiteral("继续"));
    first.cancelButton()->setText(QStringLiteral("取消"));
    if (first.exec() != QDialog::Accepted) return false;

    MessageBox second(QStringLiteral("最终确认"),
                      QStringLiteral("请再次确认：清空后，历史开奖列表、统计计算会失去本地开奖记录来源。\n\n"
                                     "如果尚未备份数据库，请先取消并备份。确定立即清空？"),
                      this);
    second.yesButton()->setText(QStringLiteral("确认清空"));
    second.cancelButton()->setText(QStringLiteral("取消"));
    return second.exec() == QDialog::Accepted;
}

async_core::Task<> SettingsView::_clear_lottery_data() {
    const auto repository = _get_lottery_repository();
    const auto hub = _get_lottery_hub();
    // Both services are checked before anything is asked: the repository supplies the count and
    // the hub does the clearing. The user is thus not led through two confirmations for a job that
    // cannot start.
    if (!repository || !hub) {
        _notify(QStringLiteral("开奖数据服务不可用"), false);
        co_return;
    }
    const PageTasks::Alive alive = tasks_.alive();
    int total = 0;
    try {
        total = co_await tasks_.alive(repository->count_all());
    } catch (const std::exception& e) {
        if (!alive) co_return;
        kLog.error(std::string("统计开奖数据失败: ") + e.what(), true);
        _notify(QStringLiteral("统计开奖数据失败"), false);
        co_return;
    }
    // An empty store is reported with the success bar and ends here, so no dialog offers to delete
    // 0 records.
    if (total <= 0) {
        _notify(QStringLiteral("当前没有可清空的开奖数据"));
        co_return;
    }
    if (!_confirm_clear_lottery_data(total)) co_return;

    // The guard starts only after both confirmations, so cancelling leaves the button's text and
    // state untouched.
    BusyButton busy(clear_lottery_data_btn, QStringLiteral("清空中..."), alive);
    try {
        // Queued behind any synchronisation in progress; it resets the derived statistics too.
        const int deleted = co_await tasks_.alive(hub->clear_lottery_data());
        // The bar shows the number the hub returns, not the earlier count. If 1200 draws were
        // counted and a synchronisation ahead in the queue adds 30, the figure in the dialog is
        // already out of date.
        _notify(QStringLiteral("已清空 ") + QString::number(deleted) + QStringLiteral(" 条开奖数据"));
    } catch (const std::exception& e) {
        if (!alive) co_return;
        const QString message = QStringLiteral("清空开奖数据失败: ") + QString::fromUtf8(e.what());
        kLog.error(message, true);
        _notify(message, false);
    }
}
