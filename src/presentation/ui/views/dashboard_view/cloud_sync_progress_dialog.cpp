/*
 * Turns the sync signals of the bus into two progress bars and a few text lines, and one button
 * into either a cancel request or a close. The signals are connected on construction, but their
 * handlers ignore them until start_sync() sets _is_syncing. Segment progress and per-game results
 * only update the display; the batch signal alone decides that the whole sync has ended and calls
 * end_sync_(), after which later signals are ignored again. A cancel click sets _is_cancelled and
 * emits cancel_requested, and the dialog then stays open until the batch signal confirms the end.
 */
#include "src/presentation/ui/views/dashboard_view/cloud_sync_progress_dialog.h"

#include "src/core/game_name_mapper.h"
#include "src/core/signals/signal_bus.h"
#include "src/presentation/ui/fluent/labels.h"
#include "src/presentation/ui/fluent/progress_bar.h"

#include <QCloseEvent>
#include <QFrame>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

CloudSyncProgressDialog::CloudSyncProgressDialog(QWidget* parent) : MessageBoxBase(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The window behind waits while the sync is followed here; show() still returns at once.
    setWindowModality(Qt::WindowModal);
    title_label = new SubtitleLabel(QStringLiteral("云端数据同步"), this);
    game_label = new BodyLabel(QStringLiteral("准备同步..."), this);
    batch_progress_label = new BodyLabel(QStringLiteral("总进度: 0/0"), this);
    batch_progress_bar = new ProgressBar(this);
    batch_progress_bar->setRange(0, 100);
    batch_progress_bar->setValue(0);
    segment_progress_label = new BodyLabel(QStringLiteral("分段进度: 0/0"), this);
    segment_progress_bar = new ProgressBar(this);
    segment_progress_bar->setRange(0, 100);
    segment_progress_bar->setValue(0);
    status_label = new BodyLabel(QString(), this);
    status_label->setWordWrap(true);
    stats_label = new BodyLabel(QStringLiteral("已同步: 0 条数据"), this);
    for (QWidget* w :
         std::initializer_list<QWidget*>{title_label, game_label, batch_progress_label, batch_progress_bar,
                                         segment_progress_label, segment_progress_bar, status_label, stats_label})
        viewLayout()->addWidget(w);

    setWindowTitle(QStringLiteral("云端同步"));
    widget()->setMinimumWidth(400);
    // Leaves the cancel button as the only one; its text and enabled state follow the sync from
    // here on.
    yesButton()->hide();
    cancelButton()->setText(QStringLiteral("取消"));

    _is_syncing = false;
    _is_cancelled = false;
    _total_saved = 0;
    _connect_signals();
}

// The connection handles are kept so that closeEvent() can cut exactly these three.
void CloudSyncProgressDialog::_connect_signals() {
    SignalBus& bus = signalBus();
    progress_connection_ =
        connect(&bus, &SignalBus::cloud_sync_progress, this, &CloudSyncProgressDialog::_on_sync_progress);
    finished_connection_ =
        connect(&bus, &SignalBus::cloud_sync_finished, this, &CloudSyncProgressDialog::_on_sync_finished);
    batch_connection_ =
        connect(&bus, &SignalBus::cloud_sync_batch_progress, this, &CloudSyncProgressDialog::_on_batch_progress);
}

// The total must not be zero; both callers test for that first and leave their bar as it was when
// there is nothing to divide by.
int CloudSyncProgressDialog::percent_(int current, int total) {
    return static_cast<int>(static_cast<double>(current) / static_cast<double>(total) * 100.0);
}

// Has to run before the sync announces anything, since progress that arrives while _is_syncing is
// false is dropped, not queued.
void CloudSyncProgressDialog::start_sync() {
    _is_syncing = true;
    _is_cancelled = false;
    _total_saved = 0;
    batch_progress_bar->setValue(0);
    segment_progress_bar->setValue(0);
    game_label->setText(QStringLiteral("准备同步..."));
    set_status_(QString());
    stats_label->setText(QStringLiteral("已同步: 0 条数据"));
    cancelButton()->setText(QStringLiteral("取消"));
    cancelButton()->setEnabled(true);
}

void CloudSyncProgressDialog::_on_sync_progress(const QString& game_code, int current_segment, int total_segments,
                                                int /*current_records*/, int /*total_records*/,
                                                const QString& status_message) {
    if (!_is_syncing) return;
    game_label->setText(QStringLiteral("正在同步: ") + game_name_mapper().get_name(game_code));
    if (total_segments > 0) {
        segment_progress_bar->setValue(percent_(current_segment, total_segments));
        segment_progress_label->setText("分段进度: " + QString::number(current_segment) + "/" +
                                        QString::number(total_segments));
    }
    set_status_(status_message);
}

// Reports the end of one game, not of the sync. The counts add up over the games: 120 saved for
// the first and 30 for the second show as 150. An error replaces the status line but leaves the
// sync running.
void CloudSyncProgressDialog::_on_sync_finished(const QString& game_code, bool /*success*/, int total_saved,
                                                const QString& error_message) {
    if (!_is_syncing) return;
    _total_saved += total_saved;
    stats_label->setText("已同步: " + QString::number(_total_saved) + " 条数据");
    if (!error_message.isEmpty()) set_status_(game_name_mapper().get_name(game_code) + ": " + error_message);
}

void CloudSyncProgressDialog::_on_batch_progress(int current_game, int total_games, const QString& game_code,
                                                 const QString& status_message) {
    if (!_is_syncing) return;
    // The cancel is recognised by the word in the service's message, so that wording and this test
    // have to stay in step.
    const bool cancelled = status_message.contains(QStringLiteral("取消"));
    // An empty game code tells the closing announcement from progress on the last game: 5 of 5
    // with a code is still running, 5 of 5 without one is the end.
    const bool ended = (current_game >= total_games && game_code.isEmpty()) || cancelled;
    // A sync cancelled inside a game ends with the service's summary over every
    // game: the dialog says what happened instead, its bars where the cancel left them.
    if (ended && _is_cancelled && !cancelled) {
        end_sync_(QStringLiteral("同步已取消"),
                  QStringLiteral("同步已取消，已保存 ") + QString::number(_total_saved) + QStringLiteral(" 条数据"));
        return;
    }
    if (total_games > 0) {
        batch_progress_bar->setValue(percent_(current_game, total_games));
        batch_progress_label->setText("总进度: " + QString::number(current_game) + "/" + QString::number(total_games));
    }
    if (ended) {
        end_sync_(cancelled ? QStringLiteral("同步已取消") : QStringLiteral("同步结束"), status_message);
        // A finished sync may have left the segment bar part way, or untouched if no segments were
        // reported; a cancelled one keeps the point it reached.
        if (!cancelled) segment_progress_bar->setValue(100);
    }
}

// Clearing _is_syncing does two things: the handlers stop reacting to late signals, and the next
// click on the button closes the dialog instead of asking for a cancel.
void CloudSyncProgressDialog::end_sync_(const QString& game_line, const QString& status) {
    _is_syncing = false;
    game_label->setText(game_line);
    set_status_(status);
    cancelButton()->setText(QStringLiteral("关闭"));
    cancelButton()->setEnabled(true);
}

void CloudSyncProgressDialog::set_status_(const QString& text) {
    status_label->setText(text);
    // A window's layout does not make it taller for a line that wraps (its
    // height for its width): the box grows to show every line, and keeps
    // its bottom on the screen.
    QLayout* box = layout();
    if (!box) return;
    // Measured now, not at the layouts' next turn: the panel's and the box's,
    // the box's remembered height of the panel for its width included.
    viewLayout()->invalidate();
    widget()->updateGeometry();
    box->invalidate();
    // A wrapped line needs more height the narrower the box is, so the height is asked for the
    // present width; the plain size hint serves only layouts without that dependency.
    const int needed = box->hasHeightForWidth() ? box->totalHeightForWidth(width()) : box->totalSizeHint().height();
    // The box grows but does not shrink back, so a short status after a long one leaves its size
    // alone.
    if (needed <= height()) return;
    resize(width(), needed);
    if (!isVisible() || !screen()) return;
    const QRect room = screen()->availableGeometry();
    // QRect's bottom() is the last row inside the rectangle, hence the + 1: on a screen with rows
    // 0 to 1079, a box 400 high moves to y = 680 and ends on row 1079. If it is taller than the
    // screen, the top edge wins and the bottom runs over.
    if (geometry().bottom() > room.bottom()) move(x(), std::max(room.top(), room.bottom() - height() + 1));
}

// The flag and texts are set before the signal goes out, because a directly connected receiver
// runs inside the emit; an end reported from there would otherwise be overwritten by the
// "cancelling" text.
void CloudSyncProgressDialog::_on_cancel_clicked() {
    if (_is_syncing && !_is_cancelled) {
        _is_cancelled = true;
        cancelButton()->setEnabled(false);
        cancelButton()->setText(QStringLiteral("正在取消..."));
        set_status_(QStringLiteral("正在取消同步..."));
        Q_EMIT cancel_requested();
        return;
    }
    close();
}

// Cutting the connections first keeps bus signals from updating a dialog that is closing and
// waiting to be deleted.
void CloudSyncProgressDialog::closeEvent(QCloseEvent* event) {
    // Connections already gone (a second close) are simply skipped.
    disconnect(progress_connection_);
    disconnect(finished_connection_);
    disconnect(batch_connection_);
    MessageBoxBase::closeEvent(event);
}
