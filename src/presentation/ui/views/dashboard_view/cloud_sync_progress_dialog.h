#pragma once

// 云端同步进度: follows one cloud synchronisation of several games from the
// signal bus (overall progress over the games, the segments of the game being
// downloaded, a status line and the draws saved so far). Its one button asks
// for cancellation while the sync lasts and closes the dialog once the sync is
// over. Closing it does not stop the sync; the dialog is deleted when closed.
// It is modal to the window behind it, and shown without waiting.

#include "src/presentation/ui/fluent/message_box.h"

class BodyLabel;
class ProgressBar;
class SubtitleLabel;

class CloudSyncProgressDialog : public MessageBoxBase {
    Q_OBJECT
public:
    explicit CloudSyncProgressDialog(QWidget* parent = nullptr);

    // Begins a sync: the progress signals are shown from now on.
    void start_sync();

Q_SIGNALS:
    void cancel_requested();

protected:
    void onCancelClicked() override { _on_cancel_clicked(); }
    void closeEvent(QCloseEvent* event) override;

private:
    friend struct CloudSyncProgressDialogTestAccess;

    void _connect_signals();
    void _on_sync_progress(const QString& game_code, int current_segment, int total_segments, int current_records,
                           int total_records, const QString& status_message);
    void _on_sync_finished(const QString& game_code, bool success, int total_saved, const QString& error_message);
    void _on_batch_progress(int current_game, int total_games, const QString& game_code, const QString& status_message);
    void _on_cancel_clicked();
    // current / total as a whole percentage, truncated (29 of 50 is 57).
    static int percent_(int current, int total);
    // The status line, whole: a line that wraps makes the box taller.
    void set_status_(const QString& text);
    // The sync is over: the closing line, and no game named as being synced.
    void end_sync_(const QString& game_line, const QString& status);

    SubtitleLabel* title_label = nullptr;
    BodyLabel* game_label = nullptr;
    BodyLabel* batch_progress_label = nullptr;
    ProgressBar* batch_progress_bar = nullptr;
    BodyLabel* segment_progress_label = nullptr;
    ProgressBar* segment_progress_bar = nullptr;
    BodyLabel* status_label = nullptr;
    BodyLabel* stats_label = nullptr;

    bool _is_syncing = false;
    bool _is_cancelled = false;
    int _total_saved = 0;

    QMetaObject::Connection progress_connection_;
    QMetaObject::Connection finished_connection_;
    QMetaObject::Connection batch_connection_;
};
