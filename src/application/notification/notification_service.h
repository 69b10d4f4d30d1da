#pragma once

// 通知服务: turns every omission alert into a message from the template,
// records it in the notification history (its own SQLite file, written behind
// by one background writer thread) and, while switched on, asks the signal bus
// for the alert sound, the omission popup and, under the tray switch, a tray
// balloon (one per draw and game, gathering that draw's alerts). An alert it
// announces is written at the end of the turn it came in and announced once
// its entry is stored (or the write failed, or the flush wait passed): what
// the user was shown is in the history after any stop, as its alert row is.
// Everything but the history writes runs on the GUI thread.

#include "src/application/notification/alert_balloons.h"
#include "src/application/notification/alert_message.h"
#include "src/application/notification/notification_history_db.h"
#include "src/application/notification/notification_history_item.h"
#include "src/core/signals/signal_types.h"
#include "src/core/utils/config_value.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>

#include "src/infrastructure/async_core/coro.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QObject;
class QTimer;
namespace async_core {
class SerialExecutor;
}

// Where the notification settings could be kept between runs. Nothing in
// this program supplies one, so the settings live in memory for the run.
class NotificationSettingsStore {
public:
    virtual ~NotificationSettingsStore() = default;
    virtual ConfigValue get(const std::string& key, const ConfigValue& default_value) = 0;
    virtual void set(const std::string& key, const ConfigValue& value) = 0;
};

// How long the write-behind waits; tests shorten them.
struct NotificationTimings {
    // From the first unwritten item to the write.
    std::chrono::milliseconds flush_delay{1500};
    // Longest wait for the writer in a flush.
    std::chrono::milliseconds flush_wait{5000};
    // SQLite's wait for another connection's write lock.
    int busy_timeout_ms = 10000;
};

class NotificationService {
public:
    static constexpr int _MEMORY_HISTORY_LIMIT = 1000;
    static constexpr int _FLUSH_BATCH_SIZE = 50;
    static constexpr const char* DEFAULT_HISTORY_PATH = "data/notification_history.json";
    static constexpr const char* DEFAULT_MESSAGE_TEMPLATE =
        "当前：{彩种}，{位置}{形态}达到遗漏状态。当前遗漏{当前遗漏}期。";

    struct Options {
        std::shared_ptr<NotificationSettingsStore> settings_manager;
        // The older JSON history; the database file is named after it. Empty
        // means "data/notification_history.json".
        QString history_storage_path;
        // Zero means one day.
        std::chrono::seconds history_retention{0};
        // Listen to the signal bus's omission_alert (and its draw announcements).
        bool connect_signal = true;
        NotificationTimings timings;
        // Called on the writer thread before each batch is stored (tests: a
        // slow or failing store). May throw.
        std::function<void(std::size_t batch_size)> before_batch_write;
        // Where the items the history could not store at exit are kept when the
        // history's own folder cannot take them; empty: the user's
        // application data folder.
        QString spare_folder;
    };

    // Readies the history (folder, file, table, one-time import, expired rows
    // removed, recent rows loaded, items an earlier run could not store taken
    // in) before it listens. A history file that cannot be created fails the
    // construction.
    explicit NotificationService(Options options);
    NotificationService();
    // Writes whatever is still pending, then stops the writer; what the
    // history cannot take is kept for the next start.
    ~NotificationService();
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    // ---- settings and switch
    ConfigValue get_settings() const;
    // Merges the keys into the settings (a non-mapping throws). The monitoring
    // page passes `message_template` and `enabled_games` (game code -> bool).
    void update_settings(const ConfigValue& settings);
    // Switches the announcing channels; alerts are recorded either way.
    void set_enabled(bool enabled);
    bool is_enabled() const { return _enabled; }

    // ---- history reads (pending items first, then stored rows; newest first)
    std::vector<NotificationHistoryItem> get_notification_history(int limit = 100, int offset = 0,
                                                                  const QString& game_code = {},
                                                                  bool newest_first = false) const;
    // Pending plus stored items of the game; only the pending part when the
    // database cannot be read.
    std::int64_t count_notification_history(const QString& game_code = {}) const;
    // A page (newest first) and the count, both read on the history's writer
    // thread: the GUI thread never waits on the database.
    struct HistoryPage {
        std::vector<NotificationHistoryItem> items;
        std::int64_t total = 0;
    };
    async_core::Task<HistoryPage> read_notification_history_page(int limit, int offset, QString game_code);

    // ---- upkeep: each awaits the writer thread, which runs the statements, so
    // the GUI thread never waits on the database's write lock.
    // Keeps the `keep` newest rows (all games together); 0 or less clears.
    async_core::Task<> keep_latest_notification_history(int keep);
    // Drops items and rows older than the retention window.
    async_core::Task<> prune_expired_notification_history();
    async_core::Task<> _prune_notification_history();
    // Drops the whole history; a batch being written meanwhile leaves no row.
    async_core::Task<> clear_notification_history();

    // ---- write-behind
    // Starts the writer for what is pending; with `wait` blocks until it is
    // done, at most the flush wait.
    void flush_notification_history(bool wait = true);
    // The same without blocking; true when the writer caught up in time.
    async_core::Task<bool> flush_notification_history_async();
    // Writes everything recorded so far, then stops scheduling writes and
    // listening; items the history will not take are kept in a side file for
    // the next start (unwritten_history.h). Never blocks the event loop.
    async_core::Task<> shutdown();

    // The one-time import of an older JSON history runs on the writer thread
    // after construction (at most the newest records the memory history
    // keeps); resumes once it is done, true unless it outlasted 100 flush waits.
    async_core::Task<bool> await_history_import();

    // ---- inspection (tests, diagnostics)
    std::vector<NotificationHistoryItem> memory_history() const;
    std::size_t pending_count() const;
    // Alerts waiting for their history entries before they are shown.
    std::size_t held_alert_count() const { return held_alerts_.size(); }
    const QString& history_db_path() const { return _history_db.path(); }
    const QString& history_storage_path() const { return _history_storage_path; }
    std::chrono::seconds history_retention() const { return _history_retention; }

    // ---- alert road (public so tests can drive it without the bus)
    void _on_omission_alert_signal(const OmissionAlertPayload& payload);
    void _on_omission_alert(const OmissionAlertPayload& payload);
    QString _format_message(const OmissionAlertPayload& payload) const;
    static QString _derive_history_db_path(const QString& path) { return NotificationHistoryDb::derive_path(path); }

private:
    struct Entry {
        NotificationHistoryItem item;
        std::int64_t key = kUnreadableTimeKey;  // time stamp as a sort key
        std::uint64_t seq = 0;                  // recording order
    };

    ConfigValue _get_notification_settings() const;
    QString _format_message(const OmissionAlertPayload& payload, const ConfigValue& settings) const;
    bool game_enabled_(const ConfigValue& settings, const QString& game_code) const;
    void _play_sound();
    void _show_popup(const OmissionAlertPayload& payload, const QString& message);
    void _send_system_notification(const OmissionAlertPayload& payload, const QString& message);

    // write-behind (notification_history.cpp)
    // Returns the entry's recording number (0 when it could not be recorded);
    // `soon`: written at the end of this turn rather than after the delay.
    std::uint64_t _save_notification_history(const OmissionAlertPayload& payload, const QString& message,
                                             bool soon = false);
    void _prune_memory_history_locked();
    void _prune_memory_history_locked(std::int64_t cutoff_key);
    void _schedule_history_flush(bool immediate = false);
    void _cancel_history_flush_timer();
    bool _start_history_flush_thread();
    void _flush_notification_history(bool drain);
    void on_batch_failed_();
    // The sound, popup and balloon of one alert.
    void announce_(const OmissionAlertPayload& payload, const QString& message, bool balloon);
    // Announces the held alerts once every one of their entries is stored;
    // all of them with `all` (the write failed or took too long).
    void release_held_alerts_(bool all);
    void note_batch_written_();
    async_core::Task<bool> await_writer_();
    // The pending items into the side file, out of the pending queue.
    void keep_unwritten_history_();
    // On the writer thread at start: the side files of earlier runs stored
    // (and removed) or, while the history cannot take them, queued again;
    // the user is told either way.
    void take_in_unwritten_history_();

    // reads and start-up (notification_history.cpp)
    void _load_notification_history();
    void _load_recent_notification_history();
    // Replaces the memory history; with `keep_recorded_from`, the entries
    // recorded from that number on are kept beside the rows.
    void set_memory_history_(std::vector<NotificationHistoryItem> newest_first,
                             std::optional<std::uint64_t> keep_recorded_from = std::nullopt);
    std::vector<NotificationHistoryItem> _get_history_newest_first(int limit, int offset,
                                                                   const QString& game_code) const;
    // Items not yet in the file (in flight, then pending) of the game; under the lock.
    template <class F>
    void for_each_unstored_locked_(const QString& game_code, F&& visit) const;
    bool legacy_import_due_() const;
    void import_legacy_json_history_();
    // Returns how many records it stored.
    std::size_t _migrate_legacy_json_history();
    std::int64_t cutoff_key_() const;
    QString cutoff_text_() const;

    std::shared_ptr<NotificationSettingsStore> settings_manager;
    QString _history_storage_path;
    NotificationHistoryDb _history_db;
    std::chrono::seconds _history_retention;
    bool _connect_signal;
    NotificationTimings timings_;
    std::function<void(std::size_t)> before_batch_write_;
    QString spare_folder_;

    mutable std::recursive_mutex _history_lock;
    std::deque<Entry> notification_history;  // oldest first
    bool memory_sorted_ = true;              // notification_history is in time order
    std::deque<Entry> _pending_history;      // recording order
    // The batch the writer is storing: still read as pending until its COMMIT
    // is recorded (both under the lock), so a page or count neither misses
    // nor repeats it.
    std::deque<Entry> in_flight_history_;
    std::uint64_t next_seq_ = 1;
    QString last_write_error_;    // why the last batch was not stored, as the user reads it
    bool write_failing_ = false;  // the last batch (or the start's take-in) was not stored
    // It failed for a full disk: a batch that still fits there ends nothing
    // until the disk has room again.
    bool failing_for_full_disk_ = false;
    // Items an earlier run kept that wait in the pending queue (numbered up to
    // last_seq), and their side files, removed once they are stored.
    struct Retaken {
        std::size_t count = 0;
        std::uint64_t last_seq = 0;
        QStringList files;
    } retaken_;
    bool history_writer_busy_ = false;  // a write job is queued or running
    bool _history_shutdown = false;
    std::uint64_t clear_generation_ = 0;  // a batch taken before a clear is not put back
    int clears_in_flight_ = 0;            // the writer stops taking batches until they ran
    std::condition_variable_any writer_idle_;

    bool _enabled = false;
    ConfigValue _default_settings;

    // Alerts waiting for their history entries, in the order they came.
    struct HeldAlert {
        std::uint64_t seq = 0;
        OmissionAlertPayload payload;
        QString message;
        bool balloon = false;
    };
    std::vector<HeldAlert> held_alerts_;
    QTimer* held_deadline_ = nullptr;  // the flush wait, from the first held alert

    std::unique_ptr<QObject> context_;  // receiver of signals and of the writer's hand-backs
    AlertBalloons balloons_;
    QTimer* _history_flush_timer = nullptr;
    QMetaObject::Connection alert_connection_;
    // Declared last: destroyed first, so no job outlives what it uses.
    std::unique_ptr<async_core::SerialExecutor> writer_;
};
