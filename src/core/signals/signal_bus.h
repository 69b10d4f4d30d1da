#pragma once

// 统一信号总线: the one channel through which the data layer and the services
// announce what happened. Delivery is synchronous, on the GUI thread, in the
// order the receivers connected.

#include "src/core/records/lottery_models.h"
#include "src/core/records/pattern_models.h"
#include "src/core/signals/signal_types.h"

#include <QObject>

class SignalBus : public QObject {
    Q_OBJECT
public:
    explicit SignalBus(QObject* parent = nullptr);

Q_SIGNALS:
    void lottery_data_updated(const QString& game_code, const QList<LotteryData>& data_list);
    // Draws just written to the store that it did not hold (or held with other
    // numbers), announced or not: whatever was derived from the stored draws
    // may have to be counted again.
    void lottery_draws_stored(const QString& game_code, const QStringList& periods);
    // Draws of the game that waited for their judgement (a gap, the game's
    // history, their draw time) may be judged now.
    void draws_released(const QString& game_code);
    // The estimate of the draw source's clock moved (source_clock()): what is
    // scheduled by it is due at other moments.
    void draw_clock_moved();
    void sync_completed(const QString& game_code, int saved_count);
    void sync_failed(const QString& game_code, const QString& error);
    // `whole_history`: the statistics cover every stored draw of the game (no
    // draw limit, no start time), so they may stand for the running figures.
    void pattern_data_updated(const QString& game_code, const QString& position, const PositionPatternStats& patterns,
                              bool whole_history = false);
    void pattern_batch_completed(const QString& game_code);
    void omission_alert(const OmissionAlertPayload& payload);
    // The maximum-omission hits of a burst of alerts are written.
    void omission_hits_recorded();
    void play_notification_sound();
    void show_omission_popup(const QString& title, const QString& message, const OmissionAlertPayload& payload);
    void show_system_notification(const QString& title, const QString& message);
    void cloud_sync_progress(const QString& game_code, int segment_index, int total_segments, int total_fetched,
                             int cloud_total, const QString& status_msg);
    void cloud_sync_finished(const QString& game_code, bool success, int total_saved, const QString& error_message);
    void cloud_sync_batch_progress(int current_game, int total_games, const QString& game_code,
                                   const QString& status_message);
    // A store or folder of the program cannot be used (see storage_faults.h):
    // sent once when the fault begins, and `cleared` once it is over.
    void storage_fault(const StorageFault& fault);
    void storage_fault_cleared(const QString& key);
    // Declared for completeness; nothing emits or receives these.
    void lottery_notify_enabled_changed(bool enabled);
    void switch_to_sample_card(const QString& route, int index);
    void mica_enable_changed(bool enabled);
    void support_signal();
};

// The process-wide bus; created on first use, never destroyed.
SignalBus& signalBus();
