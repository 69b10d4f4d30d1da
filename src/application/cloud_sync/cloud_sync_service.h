#pragma once

// 云端同步服务: fills the local draw history from the cloud export service.
// For one game it reads the cloud's total, the periods stored locally and the
// cloud's segment plan, downloads the segments one after another (decoded on
// a worker thread) and stores the draws whose periods are missing locally,
// reporting progress on the signal bus. One cloud sync runs at a time; later
// requests wait in order of arrival. `cancel` ends a sync within moments: the
// request in flight is aborted, a pause cut short, and the sync ends as
// cancelled at its next step (or at its next save chunk while it saves).

#include "src/core/records/lottery_models.h"
#include "src/core/utils/ordered_map.h"
#include "src/infrastructure/async_core/sync.h"

#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "src/infrastructure/async_core/coro.h"

#include <memory>
#include <optional>

class LotteryDataHub;

// Games of a batch when the caller names none; the dashboard uses the same list.
extern const QStringList DEFAULT_GAME_CODES;

// Settings and constants of the cloud sync (durations in seconds). The
// address and the key are deployment settings (`cloud_sync.base_url`,
// `cloud_sync.api_key`); the rest are fixed in the program and changed only
// by tests and benchmarks.
struct CloudSyncSettings {
    // Scheme and host of the export service (a trailing slash is dropped).
    QString base_url = QStringLiteral("http://127.0.0.1:8765");
    // Sent as X-API-Key; never logged.
    QString api_key = QStringLiteral("zyfbquecja");
    int segment_size = 5000;
    // Pause after each downloaded segment.
    double request_delay = 0.3;
    // Session limits: waiting for the next data, connecting, one whole request.
    double request_timeout = 60;
    double connect_timeout = 30;
    double session_total_timeout = 1800;
    // One whole segment request, in place of the session's limits.
    double segment_total_timeout = 120;
    int save_batch_size = 1000;
    // Retries of one segment download after its first attempt; the n-th retry
    // waits n × retry_pause first.
    int max_retries = 3;
    double retry_pause = 1.0;
    // Pause after each game of a batch.
    double batch_game_pause = 0.5;
    // Longest answer taken: metadata and segment plan, and one segment (a
    // real segment of 5000 records is under 1 MB; decoding 8 MB of the
    // smallest records still stays within a few hundred MB). A longer one is
    // abandoned as soon as it shows, never read whole.
    qint64 max_answer_bytes = 4 * 1024 * 1024;
    qint64 max_segment_bytes = 8 * 1024 * 1024;
    // Most segments a plan may have; a longer plan is refused whole.
    qint64 max_segments = 20'000;
};

// The result of one game's cloud sync.
struct CloudSyncResult {
    QString game_code;
    bool success = false;
    // Draws written by this sync, as the repository reported them.
    int count = 0;
    std::optional<QString> error;
    bool cancelled = false;
    // Records downloaded, when the sync went through its segments.
    std::optional<int> total_fetched;
    // Records not saved: another game's, or breaking the draw item rules
    // (no period of digits, a field that is not a text or holds control characters).
    int skipped = 0;
    // Segments whose download or saving failed.
    int failed_segments = 0;
    // The draws known to be missing after the sync, as its closing line says
    // them: empty when none were known before the sync and none are now.
    QString holes;
    bool holes_left = false;

    // success, count, then error / cancelled / total_fetched when set, game_code;
    // skipped and failed_segments only when not zero.
    QVariantMap to_variant_map() const;
};

using CloudSyncResults = OrderedMap<QString, CloudSyncResult>;

class CloudSyncService {
public:
    // Periods are read and draws saved through `lottery_hub`.
    explicit CloudSyncService(std::shared_ptr<LotteryDataHub> lottery_hub, CloudSyncSettings settings = {});
    ~CloudSyncService();
    CloudSyncService(const CloudSyncService&) = delete;
    CloudSyncService& operator=(const CloudSyncService&) = delete;

    // Asks the running sync (or the next one, until reset_cancel) to stop;
    // aborts the request in flight.
    void cancel();
    void reset_cancel();
    bool is_cancelled() const { return _cancelled; }
    // Closes the HTTP session if one is open; the next request opens a new one.
    async_core::Task<> close();
    // At the program's end: cancels the sync in progress, waits until it has
    // ended (its saves and its gap handed over) and closes the session.
    async_core::Task<> shutdown();

    // One game, queued behind any cloud sync in progress.
    async_core::Task<CloudSyncResult> sync_game_segmented(QString game_code);
    async_core::Task<CloudSyncResult> sync_game_all(QString game_code);
    // Each game in turn under one turn of the queue; none or empty = DEFAULT_GAME_CODES.
    async_core::Task<CloudSyncResults> sync_all_games(std::optional<QStringList> game_codes = std::nullopt);

    const CloudSyncSettings settings;

    // ---- export client (never throws but for cancellation) ----
    struct Session;
    std::shared_ptr<Session> _get_session();
    bool has_open_session() const;
    // The answer's `data` member; none after a failure or without one.
    async_core::Task<std::optional<QJsonValue>> _get_cloud_metadata(QString game_code);
    async_core::Task<std::optional<QJsonValue>> _get_segments_info(QString game_code,
                                                                   std::optional<int> segment_size = std::nullopt);
    // The decoded answer (normally an array of records); none after the last failed retry.
    async_core::Task<std::optional<QJsonValue>> _download_segment(QString game_code, qint64 offset, qint64 limit,
                                                                  int retry_count = 0);

    // ---- the syncs (the queue lock held by the caller) ----
    async_core::Task<CloudSyncResult> _sync_game_segmented_unlocked(QString game_code);
    async_core::Task<CloudSyncResults> _sync_all_games_unlocked(std::optional<QStringList> game_codes = std::nullopt);

    // Every non-empty period stored for the game; empty after a failure.
    // `capacity_hint`: the number of periods the caller expects to hold.
    async_core::Task<QSet<QString>> _get_local_periods(QString game_code, qsizetype capacity_hint = 0);

    // What saving one segment's new draws did.
    struct SaveOutcome {
        int saved = 0;
        // Periods of the chunks that were written.
        QStringList stored_periods;
        bool failed = false;     // a chunk could not be written
        bool cancelled = false;  // saving stopped at a cancel
    };
    // Saves draws (oldest first) in chunks of save_batch_size; `more_segments`:
    // later segments of the sync may still bring draws.
    async_core::Task<SaveOutcome> _save_cloud_data(QString game_code, QList<LotteryData> draws, bool more_segments);
    // A cloud draw time with "T" as "YYYY-MM-DD HH:MM:SS", the clock time as
    // written (zone dropped, fraction cut); other texts unchanged. An
    // unreadable one is logged, or with `failure` given, only described there.
    static QString _parse_datetime(const QString& datetime_str, QString* failure = nullptr);

    std::shared_ptr<Session> _session;
    // Why the last metadata or plan request gave nothing (for the user's message); empty when it did not fail.
    QString _last_failure;
    bool _cancelled = false;
    async_core::AsyncMutex _sync_queue_lock;

private:
    const std::shared_ptr<LotteryDataHub> lottery_hub_;

    // A pause that a cancel cuts short (none once the flag is set).
    async_core::Task<> pause_(double seconds);
    // Aborts the requests of the open session, telling them it was a cancel.
    void abort_requests_();
    // A cancel arrived since the running sync took its turn in the queue (a
    // flag left set from before is seen at the first segment instead).
    bool cancelled_during_sync_() const { return _cancelled && cancel_requests_ != cancels_at_sync_start_; }

    // Why the running game's first chunk that failed was not saved, as the
    // user reads it (the store's own fault while one is open); empty when none failed.
    QString save_failure_;
    quint64 cancel_requests_ = 0;
    // cancel_requests_ when the running sync took its turn.
    quint64 cancels_at_sync_start_ = 0;
    std::weak_ptr<async_core::AsyncEvent> pause_wake_;
};
