// The notification service's history: memory history, write-behind through the
// writer thread, reads that join pending and stored items, upkeep, the
// start-up load and the one-time import of the older JSON history.

#include "src/application/notification/notification_service.h"

#include "src/application/notification/path_suffix.h"
#include "src/application/notification/unwritten_history.h"
#include "src/core/logger_manager.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/clock.h"
#include "src/core/utils/side_file.h"
#include "src/infrastructure/database/sqlite_handle.h"
#include "src/infrastructure/database/store_fault.h"
#include "src/infrastructure/settings/user_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "src/infrastructure/async_core/jobs.h"
#include "src/infrastructure/async_core/sync.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

const Logger kLog = get_logger("src.application.notification.notification_service");

template <class Entries>
std::vector<NotificationHistoryItem> items_of(const Entries& entries) {
    std::vector<NotificationHistoryItem> items;
    items.reserve(entries.size());
    for (const auto& e : entries) items.push_back(e.item);
    return items;
}

// A JSON value as the history's conversions expect it (Python's json types).
QVariant json_to_variant(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return QVariant();
        case nlohmann::json::value_t::boolean:
            return v.get<bool>();
        case nlohmann::json::value_t::number_integer:
            return static_cast<qlonglong>(v.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return static_cast<qulonglong>(v.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return v.get<double>();
        case nlohmann::json::value_t::string:
            return QString::fromStdString(v.get<std::string>());
        default:
            return QString::fromStdString(v.dump());
    }
}

// The one notice of a history that cannot be written now (at start or while
// running); it is over at the next batch stored.
constexpr char kHistoryFaultKey[] = "notification_history";

std::optional<StoreFault> history_store_fault(const std::exception& error, const QString& db_path) {
    if (const auto* sqlite = dynamic_cast<const SqliteError*>(&error)) return store_fault_of(sqlite->code(), db_path);
    return std::nullopt;
}

// What became of `count` kept items of which `stored` were new to the history.
QString stored_text(std::size_t count, std::size_t stored) {
    if (stored == count) return QStringLiteral("已补写");
    if (stored == 0) return QStringLiteral("都已在历史中");
    return QStringLiteral("已补写其中 %1 条，其余 %2 条已在历史中").arg(stored).arg(count - stored);
}

// Why the history did not take a batch, as the user reads it: the fault of its
// file or folder where there is one, else the error's own text.
QString describe_history_failure(const std::exception& error, const QString& db_path) {
    if (const std::optional<StoreFault> fault = history_store_fault(error, db_path))
        return fault->text(QStringLiteral("通知历史数据库"));
    return QString::fromUtf8(error.what());
}

void write_empty_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("无法写入迁移标记 " + path.toStdString() + ": " + file.errorString().toStdString());
}

}  // namespace

// ------------------------------------------------------------ recording

std::uint64_t NotificationService::_save_notification_history(const OmissionAlertPayload& payload,
                                                              const QString& message, bool soon) {
    std::uint64_t seq = 0;
    try {
        const QDateTime now = app_clock::now();
        const std::int64_t now_key = time_key(now);
        Entry entry{build_history_item(payload, message, now), now_key};
        std::size_t pending_count = 0;
        {
            std::lock_guard lock(_history_lock);
            seq = entry.seq = next_seq_++;
            if (!notification_history.empty() && notification_history.back().key > now_key) memory_sorted_ = false;
            notification_history.push_back(entry);
            // The cutoff from the same reading of the clock: one time-zone lookup per alert.
            _prune_memory_history_locked(now_key - _history_retention.count() * 1'000'000);
            _pending_history.push_back(std::move(entry));
            pending_count = _pending_history.size();
        }
        if (soon && pending_count < static_cast<std::size_t>(_FLUSH_BATCH_SIZE)) {
            // The rest of the burst comes in this turn: one batch for all of it.
            bool shut = false;
            {
                std::lock_guard lock(_history_lock);
                shut = _history_shutdown;
            }
            if (!shut) _history_flush_timer->start(0);
        } else {
            _schedule_history_flush(pending_count >= static_cast<std::size_t>(_FLUSH_BATCH_SIZE));
        }
    } catch (const std::exception& e) {
        kLog.error(std::string("保存通知历史失败: ") + e.what());
        return 0;
    }
    return seq;
}

std::int64_t NotificationService::cutoff_key_() const {
    return time_key(minus_wall_seconds(app_clock::now(), _history_retention.count()));
}

QString NotificationService::cutoff_text_() const {
    return format_history_time(minus_wall_seconds(app_clock::now(), _history_retention.count()));
}

void NotificationService::_prune_memory_history_locked() { _prune_memory_history_locked(cutoff_key_()); }

// Expired items leave, the rest is sorted by time (stable; unreadable times
// first and never expired) and the newest 1000 stay. Recording appends in time
// order, so the sort is rarely needed and the expired items are a range.
void NotificationService::_prune_memory_history_locked(std::int64_t cutoff) {
    const auto by_time = [](const Entry& a, const Entry& b) { return a.key < b.key; };
    if (!memory_sorted_) {
        std::stable_sort(notification_history.begin(), notification_history.end(), by_time);
        memory_sorted_ = true;
    }
    const auto key_below = [](const Entry& e, std::int64_t key) { return e.key < key; };
    const auto first_readable =
        std::lower_bound(notification_history.begin(), notification_history.end(), kUnreadableTimeKey + 1, key_below);
    const auto first_kept = std::lower_bound(first_readable, notification_history.end(), cutoff, key_below);
    notification_history.erase(first_readable, first_kept);
    while (notification_history.size() > static_cast<std::size_t>(_MEMORY_HISTORY_LIMIT))
        notification_history.pop_front();
}

// ------------------------------------------------------------ write-behind

void NotificationService::_schedule_history_flush(bool immediate) {
    {
        std::lock_guard lock(_history_lock);
        if (_history_shutdown) return;
    }
    if (immediate) {
        _cancel_history_flush_timer();
        _start_history_flush_thread();
        return;
    }
    // An armed timer covers the new items too: the delay runs from the first.
    if (!_history_flush_timer->isActive()) _history_flush_timer->start(timings_.flush_delay);
}

void NotificationService::_cancel_history_flush_timer() { _history_flush_timer->stop(); }

bool NotificationService::_start_history_flush_thread() {
    std::lock_guard lock(_history_lock);
    if (history_writer_busy_) return true;  // the running writer takes the new items along
    if (_pending_history.empty()) return false;
    history_writer_busy_ = true;
    writer_->submit([this] { _flush_notification_history(false); });
    return true;
}

// On the writer thread: writes batches until nothing is pending. `drain` (the
// last write before the service goes) ignores shut-down and clears.
void NotificationService::_flush_notification_history(bool drain) {
    while (true) {
        std::deque<Entry> batch;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(_history_lock);
            // A clear waiting behind this job runs first; it restarts the writer.
            if (_pending_history.empty() || (!drain && clears_in_flight_ > 0)) {
                history_writer_busy_ = false;
                writer_idle_.notify_all();
                return;
            }
            batch.swap(_pending_history);
            in_flight_history_ = batch;
            generation = clear_generation_;
        }
        try {
            if (before_batch_write_) before_batch_write_(batch.size());
            // The batch stops being read as pending in the critical section of its COMMIT.
            _history_db.insert(items_of(batch), _history_lock, [&] {
                if (generation == clear_generation_) in_flight_history_.clear();
            });
            kLog.debug("批量写入通知历史: " + std::to_string(batch.size()) + "条");
        } catch (const std::exception& e) {
            const QString reason = describe_history_failure(e, _history_db.path());
            const std::optional<StoreFault> store = history_store_fault(e, _history_db.path());
            bool retry = false;
            bool first = false;  // of a run of failures for one reason
            {
                std::lock_guard lock(_history_lock);
                first = !write_failing_ || last_write_error_ != reason;
                write_failing_ = true;
                last_write_error_ = reason;
                failing_for_full_disk_ = store && store->kind == StoreFault::Kind::Full;
                // Failed items go back ahead of the newer ones, unless a clear came meanwhile.
                if (generation == clear_generation_) {
                    in_flight_history_.clear();
                    _pending_history.insert(_pending_history.begin(), std::make_move_iterator(batch.begin()),
                                            std::make_move_iterator(batch.end()));
                }
                history_writer_busy_ = false;
                retry = !drain && !_history_shutdown && !_pending_history.empty();
                writer_idle_.notify_all();
            }
            // Tried again after each delay: said once, not at every try.
            if (first)
                kLog.error(std::string("批量写入通知历史失败: ") + e.what());
            else
                kLog.debug(std::string("批量写入通知历史仍然失败: ") + e.what());
            std::optional<StorageFault> fault;
            if (store && first)
                fault = StorageFault{QString::fromLatin1(kHistoryFaultKey), QStringLiteral("通知历史无法写入"),
                                     store->text(QStringLiteral("通知历史数据库")) +
                                         QStringLiteral("。新的通知历史暂未保存，") + store->resume_hint()};
            // No immediate retry: a store that keeps failing is tried again after the delay.
            QMetaObject::invokeMethod(
                context_.get(),
                [this, retry, fault] {
                    if (fault) report_storage_fault(*fault);
                    // A history that refuses them does not hold the alerts back.
                    release_held_alerts_(true);
                    if (retry) on_batch_failed_();
                },
                Qt::QueuedConnection);
            return;
        }
        note_batch_written_();
        // Alerts waiting for these entries may go out now.
        QMetaObject::invokeMethod(
            context_.get(), [this] { release_held_alerts_(false); }, Qt::QueuedConnection);
        std::lock_guard lock(_history_lock);
        if (_history_shutdown && !drain) {
            history_writer_busy_ = false;
            writer_idle_.notify_all();
            return;
        }
    }
}

// On the writer thread after a batch is stored: the history takes writes
// again, and the items an earlier run kept may all be in it now.
void NotificationService::note_batch_written_() {
    bool was_failing = false;
    std::size_t retaken = 0;
    QStringList files;
    {
        std::lock_guard lock(_history_lock);
        // A full disk still takes the odd batch that fits in room the file
        // already holds: the spell ends only once the disk has room again.
        if (!failing_for_full_disk_ || !path_facts(_history_db.path()).disk_full()) {
            was_failing = std::exchange(write_failing_, false);
            failing_for_full_disk_ = false;
        }
        const auto kept_back = [this](const Entry& e) { return e.seq <= retaken_.last_seq; };
        if (retaken_.count > 0 && std::none_of(_pending_history.begin(), _pending_history.end(), kept_back) &&
            std::none_of(in_flight_history_.begin(), in_flight_history_.end(), kept_back)) {
            retaken = retaken_.count;
            files = retaken_.files;
            retaken_ = {};
        }
    }
    // Their side files have done their work.
    for (const QString& file : files)
        if (!side_file::discard(file)) kLog.warning("无法删除已补写的通知历史文件: " + file.toStdString());
    if (retaken > 0) kLog.info("上次退出时未写入的通知历史已补写: " + std::to_string(retaken) + "条");
    if (!was_failing && retaken == 0) return;
    QMetaObject::invokeMethod(
        context_.get(),
        [was_failing, retaken] {
            if (was_failing) clear_storage_fault(QString::fromLatin1(kHistoryFaultKey));
            if (retaken > 0)
                report_storage_fault({QStringLiteral("notification_history_written"), QStringLiteral("通知历史已补写"),
                                      QStringLiteral("上次退出时未能写入的 %1 条通知历史已补写。").arg(retaken),
                                      StorageFault::Kind::Success});
        },
        Qt::QueuedConnection);
}

void NotificationService::on_batch_failed_() { _schedule_history_flush(false); }

// ------------------------------------------------------------ items kept for the next start

void NotificationService::keep_unwritten_history_() {
    UnwrittenHistory kept;
    {
        std::lock_guard lock(_history_lock);
        if (_pending_history.empty()) return;
        kept.items = items_of(_pending_history);
        kept.reason = last_write_error_;
        _pending_history.clear();
    }
    QStringList taken_in;
    {
        std::lock_guard lock(_history_lock);
        taken_in = retaken_.files;
    }
    QString error;
    const QString file = keep_unwritten_history(
        kept, _history_db.path(), unwritten_history_files(_history_db.path(), spare_folder_), error, taken_in);
    const std::string count = std::to_string(kept.items.size());
    if (file.isEmpty()) {
        kLog.error("通知历史有 " + count + " 条未能写入，也无法暂存，已丢失: " + error.toStdString());
        return;
    }
    kLog.warning("通知历史有 " + count + " 条未能写入 " +
                 QFileInfo(_history_db.path()).absoluteFilePath().toStdString() + "，已暂存到 " + file.toStdString() +
                 "，下次启动时补写");
}

void NotificationService::take_in_unwritten_history_() {
    const QStringList side_files = unwritten_history_files(_history_db.path(), spare_folder_);
    for (const QString& file : side_files + side_file::reservations_for(side_files)) {
        if (!QFileInfo(file).isFile()) continue;
        QString error;
        std::optional<KeptHistory> kept = read_unwritten_history(file, error);
        // Room kept for a stop, with nothing in it.
        if (kept && side_file::is_reservation(file) && kept->history.items.empty() && kept->damage.isEmpty()) continue;
        if (!kept) {
            kLog.error("读取未写入的通知历史失败: " + file.toStdString() + ", 错误: " + error.toStdString());
            // It may be whole: it stays where it is (a stop keeps its items
            // elsewhere) and is read again at the next start.
            const StorageFault notice{
                QStringLiteral("notification_history_unreadable:") + file, QStringLiteral("通知历史暂存文件无法读取"),
                QStringLiteral("无法读取上次退出时暂存的通知历史（%1），其中的通知历史暂未补写。文件保留原处，"
                               "下次启动时再读取: %2")
                    .arg(error, file),
                StorageFault::Kind::Warning};
            QMetaObject::invokeMethod(
                context_.get(), [notice] { report_storage_fault(notice); }, Qt::QueuedConnection);
            continue;
        }
        std::vector<NotificationHistoryItem>& items = kept->history.items;
        const std::size_t count = items.size();
        const QString reason = kept->history.reason.isEmpty()
                                   ? QString()
                                   : QStringLiteral("（") + kept->history.reason + QStringLiteral("）");
        const bool damaged = !kept->damage.isEmpty();
        // A damaged file is kept under a name of its own, so no later side file replaces it.
        QString aside;
        QString aside_error;
        if (damaged) {
            aside = set_aside_damaged(file, aside_error);
            kLog.warning(
                "未写入的通知历史文件已损坏: " + file.toStdString() + ", 错误: " + kept->damage.toStdString() +
                ", 可读 " + std::to_string(count) + " 条, " +
                (aside.isEmpty() ? "无法改名: " + aside_error.toStdString() : "已改名为 " + aside.toStdString()));
        }
        std::optional<StorageFault> notice;
        QString outcome;  // of the readable items of a damaged file
        try {
            const std::size_t stored = _history_db.insert_missing(items);
            // Stored: the file has done its work (a file that stays is taken in again without repeats).
            if (!damaged && !side_file::discard(file))
                kLog.warning("无法删除已补写的通知历史文件: " + file.toStdString());
            kLog.info("已补写上次退出时未写入的通知历史: " + std::to_string(stored) + "条, 来自 " + file.toStdString());
            if (count > 0)
                outcome = QStringLiteral("其中可读的 %1 条通知历史%2。").arg(count).arg(stored_text(count, stored));
            // Nothing new to the history: nothing to tell.
            const QString done = stored == count ? QStringLiteral("已在本次启动时补写")
                                                 : QStringLiteral("本次启动时") + stored_text(count, stored);
            if (!damaged && stored > 0)
                notice = StorageFault{
                    QStringLiteral("notification_history_unwritten:") + file, QStringLiteral("通知历史已补写"),
                    QStringLiteral("上次退出时有 %1 条通知历史未能写入%2，%3。").arg(count).arg(reason, done),
                    StorageFault::Kind::Success};
        } catch (const std::exception& e) {
            kLog.error("补写未写入的通知历史失败: " + file.toStdString() + ", 错误: " + e.what());
            const QString why = describe_history_failure(e, _history_db.path());
            const std::optional<StoreFault> store = history_store_fault(e, _history_db.path());
            // Queued as if recorded now: the write-behind stores them once the history takes writes.
            {
                std::lock_guard lock(_history_lock);
                last_write_error_ = why;
                write_failing_ = true;
                failing_for_full_disk_ = store && store->kind == StoreFault::Kind::Full;
                for (NotificationHistoryItem& item : items) {
                    Entry entry{std::move(item), kUnreadableTimeKey, next_seq_++};
                    entry.key = timestamp_key(entry.item.timestamp);
                    _pending_history.push_back(std::move(entry));
                }
                retaken_.count += count;
                retaken_.last_seq = next_seq_ - 1;
                if (!damaged) retaken_.files << file;
            }
            outcome =
                QStringLiteral("其中可读的 %1 条通知历史暂未能写入（%2），可以写入后会自动补写。").arg(count).arg(why);
            if (!damaged)
                notice = StorageFault{
                    QString::fromLatin1(kHistoryFaultKey), QStringLiteral("通知历史未能写入"),
                    QStringLiteral("上次退出时有 %1 条通知历史未能写入%2，暂存于 %3，可以写入后会自动补写。")
                        .arg(count)
                        .arg(reason, file),
                    StorageFault::Kind::Warning};
        }
        if (damaged) {
            // What became of the items first: the text may be cut at the bar's last line.
            if (count == 0) outcome = QStringLiteral("其中没有可读的通知历史。");
            const QString where =
                aside.isEmpty() ? QStringLiteral("原文件无法改名（%1），程序不会覆盖它: %2").arg(aside_error, file)
                                : QStringLiteral("原文件已改名保留: %1").arg(aside);
            notice = StorageFault{QStringLiteral("notification_history_damaged:") + file,
                                  QStringLiteral("通知历史暂存文件已损坏"),
                                  QStringLiteral("暂存文件无法完整读取（%1），").arg(kept->damage) + outcome + where,
                                  StorageFault::Kind::Warning};
        }
        std::vector<NotificationHistoryItem> rows;
        try {
            rows = _history_db.query(_MEMORY_HISTORY_LIMIT, 0, {});
        } catch (const std::exception& e) {
            kLog.error("Load notification history failed: " + _history_db.path().toStdString() +
                       ", error: " + e.what());
        }
        std::uint64_t first_unstored = 0;
        {
            std::lock_guard lock(_history_lock);
            first_unstored = next_seq_;
        }
        QMetaObject::invokeMethod(
            context_.get(),
            [this, rows = std::move(rows), first_unstored, notice]() mutable {
                std::vector<NotificationHistoryItem> shown = std::move(rows);
                {
                    // Items queued again are shown beside the stored rows.
                    std::lock_guard lock(_history_lock);
                    for (const Entry& e : _pending_history) shown.push_back(e.item);
                }
                set_memory_history_(std::move(shown), first_unstored);
                if (notice) report_storage_fault(*notice);
                _schedule_history_flush(false);
            },
            Qt::QueuedConnection);
    }
    // Room for the side file while the disk has some.
    QString error;
    if (reserve_unwritten_history_room(side_files, error).isEmpty())
        kLog.warning("无法为通知历史预留暂存空间，磁盘写满时停止程序将无法暂存未写入的通知历史: " +
                     error.toStdString());
}

void NotificationService::flush_notification_history(bool wait) {
    _cancel_history_flush_timer();
    if (!_start_history_flush_thread() || !wait) return;
    std::unique_lock lock(_history_lock);
    writer_idle_.wait_for(lock, timings_.flush_wait, [this] { return !history_writer_busy_; });
}

async_core::Task<bool> NotificationService::flush_notification_history_async() {
    _cancel_history_flush_timer();
    if (!_start_history_flush_thread()) co_return true;
    co_return co_await await_writer_();
}

// Resumes once the writer has finished what was queued before, or after the
// flush wait; true in the first case.
async_core::Task<bool> NotificationService::await_writer_() {
    auto reached = std::make_shared<std::atomic<bool>>(false);
    auto event = std::make_shared<async_core::AsyncEvent>();
    QObject* context = context_.get();
    writer_->submit([reached, event, context] {
        reached->store(true);
        QMetaObject::invokeMethod(
            context, [event] { event->set(); }, Qt::QueuedConnection);
    });
    QTimer::singleShot(timings_.flush_wait, context, [event] { event->set(); });
    co_await event->wait();
    co_return reached->load();
}

std::size_t NotificationService::pending_count() const {
    std::lock_guard lock(_history_lock);
    return _pending_history.size();
}

std::vector<NotificationHistoryItem> NotificationService::memory_history() const {
    std::lock_guard lock(_history_lock);
    return items_of(notification_history);
}

// ------------------------------------------------------------ reads

std::vector<NotificationHistoryItem> NotificationService::get_notification_history(int limit, int offset,
                                                                                   const QString& game_code,
                                                                                   bool newest_first) const {
    if (limit <= 0) return {};
    auto page = _get_history_newest_first(limit, std::max(0, offset), game_code);
    if (!newest_first) std::reverse(page.begin(), page.end());
    return page;
}

template <class F>
void NotificationService::for_each_unstored_locked_(const QString& game_code, F&& visit) const {
    for (const auto* part : {&in_flight_history_, &_pending_history})
        for (const Entry& e : *part)
            if (game_code.isEmpty() || e.item.game_code == game_code) visit(e);
}

// Memory and file are read in one critical section: the writer records a
// batch's COMMIT under the same lock, so the batch is counted exactly once.
std::vector<NotificationHistoryItem> NotificationService::_get_history_newest_first(int limit, int offset,
                                                                                    const QString& game_code) const {
    std::lock_guard lock(_history_lock);
    std::vector<Entry> pending;
    for_each_unstored_locked_(game_code, [&](const Entry& e) { pending.push_back(e); });
    std::stable_sort(pending.begin(), pending.end(), [](const Entry& a, const Entry& b) { return a.key > b.key; });

    std::vector<NotificationHistoryItem> result;
    std::int64_t db_offset = offset;
    const auto p = static_cast<std::int64_t>(pending.size());
    if (p > 0) {
        if (offset < p) {
            const std::int64_t end = std::min<std::int64_t>(std::int64_t{offset} + limit, p);
            for (std::int64_t i = offset; i < end; ++i) result.push_back(pending[static_cast<std::size_t>(i)].item);
            db_offset = 0;
        } else {
            db_offset = offset - p;
        }
    }
    const std::int64_t remaining = limit - static_cast<std::int64_t>(result.size());
    if (remaining > 0) {
        auto rows = _history_db.query(remaining, db_offset, game_code);
        result.insert(result.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return result;
}

std::int64_t NotificationService::count_notification_history(const QString& game_code) const {
    std::lock_guard lock(_history_lock);
    std::int64_t pending = 0;
    for_each_unstored_locked_(game_code, [&](const Entry&) { ++pending; });
    try {
        return pending + _history_db.count(game_code);
    } catch (const std::exception& e) {
        kLog.error(std::string("统计通知历史失败: ") + e.what());
        return pending;
    }
}

async_core::Task<NotificationService::HistoryPage> NotificationService::read_notification_history_page(
    int limit, int offset, QString game_code) {
    auto read = [this, limit, offset, game_code] {
        return HistoryPage{get_notification_history(limit, offset, game_code, /*newest_first=*/true),
                           count_notification_history(game_code)};
    };
    co_return co_await async_core::run_on(*writer_, std::move(read), async_core::OnCancel::RunToEnd);
}

// ------------------------------------------------------------ upkeep

async_core::Task<> NotificationService::keep_latest_notification_history(int keep) {
    co_await flush_notification_history_async();
    if (keep <= 0) {
        co_await clear_notification_history();
        co_return;
    }
    struct Trimmed {
        std::optional<std::vector<NotificationHistoryItem>> rows;
        // Recorded from here on: not in the file when it was read.
        std::uint64_t first_unstored = 0;
    };
    auto trim = [this, keep] {
        Trimmed out;
        try {
            _history_db.keep_latest(keep);
        } catch (const std::exception& e) {
            kLog.error(std::string("保留最新通知历史失败: ") + e.what());
        }
        {
            // On the writer's thread no batch is in flight: what is pending now
            // is all that the file lacks, and it is a suffix of the recordings.
            std::lock_guard lock(_history_lock);
            out.first_unstored = _pending_history.empty() ? next_seq_ : _pending_history.front().seq;
        }
        try {
            out.rows = _history_db.query(_MEMORY_HISTORY_LIMIT, 0, {});
        } catch (const std::exception& e) {
            kLog.error("Load notification history failed: " + _history_db.path().toStdString() +
                       ", error: " + e.what());
        }
        return out;
    };
    Trimmed trimmed = co_await async_core::run_on(*writer_, std::move(trim), async_core::OnCancel::RunToEnd);
    set_memory_history_(trimmed.rows.value_or(std::vector<NotificationHistoryItem>{}), trimmed.first_unstored);
}

async_core::Task<> NotificationService::prune_expired_notification_history() { co_await _prune_notification_history(); }

async_core::Task<> NotificationService::_prune_notification_history() {
    const QString cutoff = cutoff_text_();
    {
        std::lock_guard lock(_history_lock);
        _prune_memory_history_locked();
    }
    auto prune = [this, cutoff] {
        try {
            _history_db.delete_before(cutoff);
        } catch (const std::exception& e) {
            kLog.error(std::string("裁剪通知历史失败: ") + e.what(), true);
        }
    };
    co_await async_core::run_on(*writer_, std::move(prune), async_core::OnCancel::RunToEnd);
}

async_core::Task<> NotificationService::clear_notification_history() {
    _cancel_history_flush_timer();
    QStringList retaken_files;
    {
        std::lock_guard lock(_history_lock);
        notification_history.clear();
        _pending_history.clear();
        in_flight_history_.clear();
        ++clear_generation_;
        ++clears_in_flight_;
        retaken_files = std::exchange(retaken_, {}).files;
    }
    // Queued behind any batch being written, so that batch's rows go too.
    auto clear = [this, retaken_files] {
        // The items an earlier run kept go with the history.
        for (const QString& file : retaken_files) side_file::discard(file);
        try {
            _history_db.delete_all();
        } catch (const std::exception& e) {
            kLog.error(std::string("清空通知历史失败: ") + e.what(), true);
        }
        bool restart = false;
        {
            std::lock_guard lock(_history_lock);
            --clears_in_flight_;
            if (clears_in_flight_ == 0 && !_pending_history.empty() && !history_writer_busy_ && !_history_shutdown) {
                history_writer_busy_ = true;
                restart = true;
            }
        }
        // Items recorded since the clear was asked for are written now.
        if (restart) _flush_notification_history(false);
    };
    co_await async_core::run_on(*writer_, std::move(clear), async_core::OnCancel::RunToEnd);
    // Their entries went with the history.
    release_held_alerts_(false);
}

// ------------------------------------------------------------ start-up

void NotificationService::_load_notification_history() {
    try {
        _history_db.delete_before(cutoff_text_());
    } catch (const std::exception& e) {
        kLog.error(std::string("裁剪通知历史失败: ") + e.what(), true);
    }
    _load_recent_notification_history();
    std::size_t loaded = 0;
    {
        std::lock_guard lock(_history_lock);
        loaded = notification_history.size();
    }
    kLog.info("Loaded notification history: " + std::to_string(loaded) + " records");
    // A large older file would hold up the start: it is imported on the writer
    // thread, as its first job, before any batch is stored.
    if (!legacy_import_due_()) return;
    writer_->submit([this] { import_legacy_json_history_(); });
}

namespace {
constexpr int kImportWaitRounds = 100;
}  // namespace

async_core::Task<bool> NotificationService::await_history_import() {
    // A large import may outlast one flush wait on a slow machine; the import is
    // the writer's first job, so a marker queued behind it tells when it is done.
    for (int round = 0; round < kImportWaitRounds; ++round)
        if (co_await await_writer_()) co_return true;
    co_return false;
}

void NotificationService::_load_recent_notification_history() {
    try {
        set_memory_history_(_history_db.query(_MEMORY_HISTORY_LIMIT, 0, {}));
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(_history_lock);
            notification_history.clear();
        }
        kLog.error("Load notification history failed: " + _history_db.path().toStdString() + ", error: " + e.what());
    }
}

void NotificationService::set_memory_history_(std::vector<NotificationHistoryItem> newest_first,
                                              std::optional<std::uint64_t> keep_recorded_from) {
    std::deque<Entry> entries;
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
        const std::int64_t key = timestamp_key(it->timestamp);
        entries.push_back(Entry{std::move(*it), key});
    }
    std::lock_guard lock(_history_lock);
    // Alerts recorded after the file was read are not among its rows: they stay.
    if (keep_recorded_from)
        for (Entry& e : notification_history)
            if (e.seq >= *keep_recorded_from) entries.push_back(std::move(e));
    notification_history = std::move(entries);
    memory_sorted_ = false;
    _prune_memory_history_locked();
}

bool NotificationService::legacy_import_due_() const {
    const QString legacy = _history_storage_path;
    const QString suffix = path_suffix(legacy).toLower();
    if (!(suffix.isEmpty() || suffix == QLatin1String(".json")) || !QFileInfo::exists(legacy)) return false;
    return !QFileInfo::exists(_history_db.path() + QStringLiteral(".migrated"));
}

// On the writer thread: the import, then the memory history reloaded on the
// GUI thread with what it stored.
void NotificationService::import_legacy_json_history_() {
    if (_migrate_legacy_json_history() == 0) return;
    std::uint64_t first_unstored = 0;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(_history_lock);
        first_unstored = _pending_history.empty() ? next_seq_ : _pending_history.front().seq;
        generation = clear_generation_;
    }
    std::vector<NotificationHistoryItem> rows;
    try {
        rows = _history_db.query(_MEMORY_HISTORY_LIMIT, 0, {});
    } catch (const std::exception& e) {
        kLog.error("Load notification history failed: " + _history_db.path().toStdString() + ", error: " + e.what());
        return;
    }
    QMetaObject::invokeMethod(
        context_.get(),
        [this, rows = std::move(rows), first_unstored, generation]() mutable {
            {
                std::lock_guard lock(_history_lock);
                if (generation != clear_generation_) return;  // cleared meanwhile
            }
            set_memory_history_(std::move(rows), first_unstored);
        },
        Qt::QueuedConnection);
}

namespace {

// Thrown by the parse of a file nested deeper than the bound.
struct TooDeep : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

// Reads the records while the file is parsed: each one is turned into an
// entry and dropped from the document at once, and only the newest the
// history keeps are held. Nesting is bounded like the user settings' file, so
// a hostile file cannot exhaust the stack.
std::size_t NotificationService::_migrate_legacy_json_history() {
    const QString legacy = _history_storage_path;
    const QString marker = _history_db.path() + QStringLiteral(".migrated");
    try {
        // A table that already holds history is never mixed with imported records.
        if (_history_db.count() > 0) {
            write_empty_file(marker);
            return 0;
        }
        QFile file(legacy);
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
        const QByteArray bytes = file.readAll();

        const std::int64_t cutoff = cutoff_key_();
        // A time after now is refused: it would never expire.
        std::int64_t now_key = time_key(app_clock::now());
        const std::size_t keep = _MEMORY_HISTORY_LIMIT;
        struct Kept {
            Entry entry;
            std::size_t order;  // place in the file: equal times keep it
        };
        const auto newer = [](const Kept& a, const Kept& b) {
            return a.entry.key != b.entry.key ? a.entry.key > b.entry.key : a.order > b.order;
        };
        std::vector<Kept> heap;  // the newest `keep` so far; the oldest of them on top
        std::size_t order = 0;
        const auto take = [&](const nlohmann::json& element) {
            if (!element.is_object()) return;
            QVariantMap mapping;
            for (auto it = element.begin(); it != element.end(); ++it)
                mapping.insert(QString::fromStdString(it.key()), json_to_variant(it.value()));
            Kept kept{Entry{normalize_history_item(mapping), kUnreadableTimeKey}, order++};
            kept.entry.key = timestamp_key(kept.entry.item.timestamp);
            if (kept.entry.key == kUnreadableTimeKey || kept.entry.key < cutoff) return;
            // Read again before refusing: an undated record was given the time of its reading.
            if (kept.entry.key > now_key) now_key = time_key(app_clock::now());
            if (kept.entry.key > now_key) return;
            if (heap.size() == keep && !newer(kept, heap.front())) return;
            heap.push_back(std::move(kept));
            std::push_heap(heap.begin(), heap.end(), newer);
            if (heap.size() > keep) {
                std::pop_heap(heap.begin(), heap.end(), newer);
                heap.pop_back();
            }
        };

        // Records are the elements of a top-level array (depth 1) or of the
        // top-level object's "items" array (depth 2); the last "items" counts.
        enum class Top { Unknown, Array, Object };
        Top top = Top::Unknown;
        bool in_items = false;
        using Event = nlohmann::json::parse_event_t;
        const nlohmann::json::parser_callback_t reader = [&](int depth, Event event, nlohmann::json& value) {
            if ((event == Event::object_start || event == Event::array_start) && depth >= UserSettings::kMaxDepth)
                throw TooDeep("嵌套超过 " + std::to_string(UserSettings::kMaxDepth) + " 层");
            if (depth == 0 && top == Top::Unknown)
                top = event == Event::array_start ? Top::Array : event == Event::object_start ? Top::Object : top;
            if (top == Top::Object && depth == 1 && event == Event::key) {
                in_items = value == "items";
                if (in_items) {
                    heap.clear();
                    order = 0;
                }
                return in_items;  // other members are not kept
            }
            const int record_depth = top == Top::Array ? 1 : (in_items ? 2 : -1);
            if (depth == record_depth &&
                (event == Event::object_end || event == Event::array_end || event == Event::value)) {
                take(value);
                return false;
            }
            return true;
        };
        nlohmann::json doc;
        try {
            doc = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), reader);
        } catch (const TooDeep& e) {
            // Never readable: marked, so it is not parsed again at every start; the file stays.
            kLog.error("迁移通知历史 JSON 失败: " + legacy.toStdString() + ", 错误: " + e.what());
            write_empty_file(marker);
            return 0;
        }
        const nlohmann::json* records = &doc;
        static const nlohmann::json kNoRecords = nlohmann::json::array();
        if (doc.is_object()) {
            auto it = doc.find("items");
            records = it == doc.end() ? &kNoRecords : &*it;
        }
        if (!records->is_array()) {
            write_empty_file(marker);
            return 0;
        }
        std::sort(heap.begin(), heap.end(), [&](const Kept& a, const Kept& b) { return newer(b, a); });
        std::vector<NotificationHistoryItem> imported;
        imported.reserve(heap.size());
        for (Kept& kept : heap) imported.push_back(std::move(kept.entry.item));
        _history_db.insert(imported);
        write_empty_file(marker);
        kLog.info("已迁移通知历史 JSON 到 SQLite: " + std::to_string(imported.size()) + "条");
        return imported.size();
    } catch (const std::exception& e) {
        kLog.error("迁移通知历史 JSON 失败: " + legacy.toStdString() + ", 错误: " + e.what(), true);
        return 0;
    }
}
