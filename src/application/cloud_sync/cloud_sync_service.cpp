#include "src/application/cloud_sync/cloud_sync_service.h"

#include "src/application/draws/lottery_data_hub.h"
#include "src/core/game_name_mapper.h"
#include "src/core/logger_manager.h"
#include "src/core/signals/signal_bus.h"
#include "src/core/signals/storage_faults.h"
#include "src/core/utils/log_escape.h"
#include "src/core/utils/period_order.h"
#include "src/infrastructure/api/api_adapter.h"
#include "src/infrastructure/async_core/jobs.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QThreadPool>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {
// What the closing line says of the draws known to be missing: still missing, or filled by the sync.
QString holes_text(const std::vector<DrawGap>& before, const std::vector<DrawGap>& after) {
    if (!after.empty()) {
        const DrawGap& g = after.front();
        QString text = QStringLiteral("；仍缺期号 ") + g.after_period + QStringLiteral(" 之后至 ") + g.before_period +
                       QStringLiteral(" 之前的开奖");
        if (after.size() > 1) text += QStringLiteral("等 ") + QString::number(after.size()) + QStringLiteral(" 处");
        return text;
    }
    return before.empty() ? QString() : QStringLiteral("，开奖缺口已补齐");
}

// Why the games that failed did, for the closing line: once where every game
// of the sync failed alike, else each cause after the games it failed (by
// their names). A failure of saving is told by the line's own 保存失败 part.
QString failure_causes_text(const CloudSyncResults& results, const QSet<QString>& save_failed) {
    OrderedMap<QString, QStringList> games_of;  // cause -> the games it failed, in the sync's order
    bool all_alike = true;
    for (const auto& [code, result] : results) {
        if (result.success || result.cancelled) {
            all_alike = false;
            continue;
        }
        if (save_failed.contains(code)) continue;
        games_of[result.error.value_or(QStringLiteral("未知错误"))].append(GameNameMapper::instance().get_name(code));
    }
    if (games_of.empty()) return {};
    if (all_alike && games_of.size() == 1 && save_failed.isEmpty())
        return QStringLiteral("；") + games_of.begin()->first;
    QString text;
    for (const auto& [cause, games] : games_of)
        text += QStringLiteral("；") + games.join(u'、') + QStringLiteral(": ") + cause;
    return text;
}

const Logger kLog = get_logger("src.application.cloud_sync.cloud_sync_service");

// Periods are read in lists of this many rows.
constexpr int kLocalPeriodBatch = 5000;

// Why a chunk was not saved, as the user reads it: the store's own fault
// while one is open (a full disk names the file and what helps), else the
// error's text.
QString save_failure_text(const std::exception& error) {
    for (const StorageFault& fault : open_storage_faults())
        if (fault.key == QLatin1String(kDatabaseFaultKey)) return fault.message;
    return QString::fromUtf8(error.what());
}

CloudSyncSettings normalised(CloudSyncSettings settings) {
    while (settings.base_url.endsWith(u'/')) settings.base_url.chop(1);
    if (settings.segment_size <= 0) settings.segment_size = 5000;
    if (settings.save_batch_size <= 0) settings.save_batch_size = 1000;
    settings.max_retries = std::max(0, settings.max_retries);
    return settings;
}

// Python's truth value of a decoded member: null, false, 0, "", [] and {} are empty.
bool json_empty(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return true;
        case QJsonValue::Bool:
            return !v.toBool();
        case QJsonValue::Double:
            return v.toDouble() == 0.0;
        case QJsonValue::String:
            return v.toString().isEmpty();
        case QJsonValue::Array:
            return v.toArray().isEmpty();
        case QJsonValue::Object:
            return v.toObject().isEmpty();
    }
    return true;
}

// An integer member; `fallback` when absent or null; a failure for anything
// that is not a whole number.
qint64 integer_member(const QJsonObject& object, const QString& key, qint64 fallback) {
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull()) return fallback;
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<qint64>(d);
    } else if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    throw std::runtime_error(("字段 " + key + " 不是整数").toStdString());
}

void progress(const QString& game_code, qint64 segment_index, qint64 total_segments, qint64 total_fetched,
              qint64 cloud_total, const QString& message) {
    Q_EMIT signalBus().cloud_sync_progress(game_code, static_cast<int>(segment_index), static_cast<int>(total_segments),
                                           static_cast<int>(total_fetched), static_cast<int>(cloud_total), message);
}

void finished(const QString& game_code, bool success, int count, const QString& message) {
    Q_EMIT signalBus().cloud_sync_finished(game_code, success, count, message);
}

CloudSyncResult ending(const QString& game_code, bool success, int count) {
    CloudSyncResult r;
    r.game_code = game_code;
    r.success = success;
    r.count = count;
    return r;
}

CloudSyncResult cancelled_ending(const QString& game_code, int saved, int skipped = 0, int failed_segments = 0) {
    kLog.info("同步已取消: " + game_code);
    finished(game_code, false, saved, QStringLiteral("用户取消"));
    CloudSyncResult r = ending(game_code, false, saved);
    r.cancelled = true;
    r.skipped = skipped;
    r.failed_segments = failed_segments;
    return r;
}

// Segment conversion runs on the worker threads of the application's default pool.
async_core::Executor& worker_pool() {
    static async_core::ThreadPoolExecutor pool(QThreadPool::globalInstance());
    return pool;
}

// Frees a large container on a worker thread: freeing hundreds of thousands
// of small allocations at once would hold the GUI thread up.
template <class T>
void free_on_worker(T& value) {
    if (std::empty(value)) return;
    QThreadPool::globalInstance()->start([doomed = std::exchange(value, T())]() mutable { doomed = T(); });
}

// Frees the container on a worker thread when the scope ends, however it ends.
template <class T>
struct FreedOnWorker {
    T& value;
    ~FreedOnWorker() { free_on_worker(value); }
};

struct PreparedSegment {
    // Records read: at most the number asked for.
    int record_count = 0;
    // Records the answer held beyond the number asked for (left unread).
    qsizetype beyond_limit = 0;
    // The draws that may be saved: oldest first, each period once (its first record).
    std::vector<LotteryData> candidates;
    // Records of another game, or breaking the draw item rules; the first few reasons.
    int skipped = 0;
    QStringList reasons;
    // Draw times no format reads (kept as written); the first one and why.
    int unreadable_times = 0;
    QString first_unreadable_time;
    QString time_failure;
    std::optional<std::string> error;
};

// Why one record cannot be stored for `game_code`, or its draw.
std::optional<LotteryData> record_draw(const QJsonObject& record, const QString& game_code, QString& reason,
                                       PreparedSegment& out) {
    const std::optional<QString> record_game = draw_fields::text_field(record, QStringLiteral("game_code"), reason);
    if (!record_game) return std::nullopt;
    // Another game's record is never stored under this game.
    if (!record_game->isEmpty() && *record_game != game_code) {
        reason = QStringLiteral("game_code 为其他游戏 ('") + escape_for_log(*record_game, 40) + QStringLiteral("')");
        return std::nullopt;
    }
    const std::optional<QString> period = draw_fields::period_field(record, QStringLiteral("bet_no"), reason);
    if (!period) return std::nullopt;
    const std::optional<QString> numbers = draw_fields::text_field(record, QStringLiteral("open_number"), reason);
    if (!numbers) return std::nullopt;
    const std::optional<QString> time = draw_fields::time_field(record, QStringLiteral("open_time"), reason);
    if (!time) return std::nullopt;
    QString failure;
    QString open_time = CloudSyncService::_parse_datetime(*time, &failure);
    if (!failure.isEmpty() && out.unreadable_times++ == 0) {
        out.first_unreadable_time = *time;
        out.time_failure = failure;
    }
    LotteryData draw;
    draw.game_code = game_code;
    draw.period = *period;
    draw.numbers = *numbers;
    draw.open_time = std::move(open_time);
    return draw;
}

// The draws a downloaded segment offers for `game_code`: the first `limit`
// records at most. Runs on a worker thread.
PreparedSegment prepare_segment(QJsonValue content, const QString& game_code, const QString& position, qint64 limit) {
    PreparedSegment out;
    if (!content.isArray()) {
        out.error = "分段 " + position.toStdString() + " 的内容不是记录列表";
        return out;
    }
    const QJsonArray records = content.toArray();
    content = QJsonValue();
    const qsizetype taken = std::min<qsizetype>(records.size(), std::max<qint64>(limit, 0));
    out.beyond_limit = records.size() - taken;
    out.record_count = static_cast<int>(taken);
    out.candidates.reserve(static_cast<size_t>(taken));
    QSet<QString> seen;
    seen.reserve(taken);
    for (qsizetype j = 0; j < taken; ++j) {
        const QJsonValue item = records.at(j);
        if (!item.isObject()) {
            out.error = "分段 " + position.toStdString() + " 的第 " + std::to_string(j + 1) + " 条记录不是对象";
            return out;
        }
        QString reason;
        std::optional<LotteryData> draw = record_draw(item.toObject(), game_code, reason, out);
        if (!draw) {
            ++out.skipped;
            if (out.reasons.size() < 3)
                out.reasons.append(QStringLiteral("第 ") + QString::number(j + 1) + QStringLiteral(" 条: ") + reason);
            continue;
        }
        if (seen.contains(draw->period)) continue;
        seen.insert(draw->period);
        out.candidates.push_back(std::move(*draw));
    }
    // Oldest first: the sync saves history from below, so whatever it has not
    // saved yet lies above what it has (the hub keeps that stretch as a gap).
    sort_oldest_first(out.candidates, [](const LotteryData& draw) -> const QString& { return draw.period; });
    return out;
}

// The one warning per segment about what it held that was not taken.
void report_segment(const QString& game_code, const QString& position, qint64 limit, const PreparedSegment& p) {
    if (p.beyond_limit > 0)
        kLog.warning("分段 " + position + " 的记录多于请求数量: " + game_code + ", 多出 " +
                     QString::number(p.beyond_limit) + " 条, 只取前 " + QString::number(limit) + " 条");
    if (p.skipped > 0)
        kLog.warning("分段 " + position + " 跳过 " + QString::number(p.skipped) + " 条记录: " + game_code +
                     ", 错误: " + p.reasons.join(QStringLiteral("; ")));
    if (p.unreadable_times > 0)
        kLog.warning("日期时间解析失败: " + escape_for_log(p.first_unreadable_time, 40) + ", 错误: " + p.time_failure +
                     " (分段 " + position + " 共 " + QString::number(p.unreadable_times) + " 条，使用原始值)");
}

// The plan's segments, checked whole before the first download: each within
// the size asked for, one after another from offset 0 with neither overlap nor
// hole, together covering the cloud's total (the last one may run past it),
// and no more of them than the bound. Throws with the reason shown to the user.
struct PlannedSegment {
    qint64 index = 0;
    qint64 offset = 0;
    qint64 limit = 0;
};

std::vector<PlannedSegment> checked_plan(const QJsonArray& segments, qint64 cloud_total,
                                         const CloudSyncSettings& settings) {
    const qint64 count = segments.size();
    if (count > settings.max_segments)
        throw std::runtime_error("分段策略无效: " + std::to_string(count) + " 个分段，超过上限 " +
                                 std::to_string(settings.max_segments));
    std::vector<PlannedSegment> plan;
    plan.reserve(static_cast<size_t>(count));
    qint64 planned_records = 0;
    for (qint64 i = 0; i < count; ++i) {
        if (!segments.at(i).isObject())
            throw std::runtime_error("分段策略的第 " + std::to_string(i + 1) + " 项不是对象");
        const QJsonObject entry = segments.at(i).toObject();
        PlannedSegment segment;
        segment.index = integer_member(entry, QStringLiteral("segment_index"), i + 1);
        segment.offset = integer_member(entry, QStringLiteral("offset"), 0);
        segment.limit = integer_member(entry, QStringLiteral("limit"), settings.segment_size);
        if (segment.offset < 0 || segment.limit < 1 || segment.limit > settings.segment_size)
            throw std::runtime_error("分段策略无效: 第 " + std::to_string(i + 1) + " 个分段 (offset=" +
                                     std::to_string(segment.offset) + ", limit=" + std::to_string(segment.limit) +
                                     ") 超出每段 " + std::to_string(settings.segment_size) + " 条的范围");
        // Each segment starts where the one before it ended: a plan that repeats or skips
        // records would download the same page again and again, or leave draws out.
        if (segment.offset != planned_records) {
            const std::string where = "分段策略无效: 第 " + std::to_string(i + 1) +
                                      " 个分段 (offset=" + std::to_string(segment.offset) +
                                      ", limit=" + std::to_string(segment.limit) + ") ";
            const std::string expected = "应从 offset=" + std::to_string(planned_records) + " 开始";
            if (segment.offset < planned_records) throw std::runtime_error(where + "与前面的分段重叠，" + expected);
            throw std::runtime_error(where + "前缺少 " + std::to_string(segment.offset - planned_records) +
                                     " 条记录，" + expected);
        }
        planned_records += segment.limit;
        plan.push_back(segment);
    }
    // The last segment may run past the total (it grows while the plan is made); a plan
    // beyond that, or one that stops short of it, does not match the metadata.
    // (The planned records are bounded by the checks above; the total is the service's word.)
    if (planned_records - settings.segment_size > cloud_total || (count > 0 && planned_records < cloud_total))
        throw std::runtime_error("分段策略与云端总数不符: 分段共 " + std::to_string(planned_records) +
                                 " 条, 云端总数 " + std::to_string(cloud_total) + " 条");
    return plan;
}
}  // namespace

const QStringList DEFAULT_GAME_CODES = {
    QStringLiteral("Ethereum1"),     QStringLiteral("Ethereum3"),  QStringLiteral("Ethereum5"),
    QStringLiteral("Ethereum1-New"), QStringLiteral("TRON1"),      QStringLiteral("TRON3"),
    QStringLiteral("TRON5"),         QStringLiteral("TRON1-Hash"), QStringLiteral("Binance1"),
    QStringLiteral("Binance3"),      QStringLiteral("Binance5"),   QStringLiteral("Taiwan5"),
    QStringLiteral("Canada3.5"),     QStringLiteral("Georgia3.5"), QStringLiteral("Greece5"),
};

QVariantMap CloudSyncResult::to_variant_map() const {
    QVariantMap map;
    map.insert(QStringLiteral("success"), success);
    map.insert(QStringLiteral("count"), count);
    if (error) map.insert(QStringLiteral("error"), *error);
    map.insert(QStringLiteral("game_code"), game_code);
    if (cancelled) map.insert(QStringLiteral("cancelled"), true);
    if (total_fetched) map.insert(QStringLiteral("total_fetched"), *total_fetched);
    if (skipped) map.insert(QStringLiteral("skipped"), skipped);
    if (failed_segments) map.insert(QStringLiteral("failed_segments"), failed_segments);
    return map;
}

CloudSyncService::CloudSyncService(std::shared_ptr<LotteryDataHub> lottery_hub, CloudSyncSettings settings)
    : settings(normalised(std::move(settings))), lottery_hub_(std::move(lottery_hub)) {
    kLog.info("云端同步服务初始化");
}

CloudSyncService::~CloudSyncService() = default;

void CloudSyncService::cancel() {
    _cancelled = true;
    ++cancel_requests_;
    kLog.info("云端同步已请求取消");
    // The request in flight and a pause end now, not when their time runs out.
    abort_requests_();
    if (const std::shared_ptr<async_core::AsyncEvent> wake = pause_wake_.lock()) wake->set();
}

async_core::Task<> CloudSyncService::pause_(double seconds) {
    if (_cancelled) {
        co_await async_core::yield_now();
        co_return;
    }
    constexpr double longest = static_cast<double>(std::numeric_limits<int>::max());
    const double ms = std::isnan(seconds) ? 0.0 : std::clamp(seconds * 1000.0, 0.0, longest);
    auto wake = std::make_shared<async_core::AsyncEvent>();
    pause_wake_ = wake;
    // The timer belongs to this frame: a pause that ends otherwise leaves no wake-up behind.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [wake] { wake->set(); });
    timer.start(static_cast<int>(ms));
    co_await wake->wait();
}

void CloudSyncService::reset_cancel() { _cancelled = false; }

async_core::Task<> CloudSyncService::shutdown() {
    cancel();
    {
        // Taken once the sync in progress has ended: none starts after it.
        auto guard = co_await _sync_queue_lock.lock();
    }
    co_await close();
}

async_core::Task<CloudSyncResult> CloudSyncService::sync_game_segmented(QString game_code) {
    auto guard = co_await _sync_queue_lock.lock();
    cancels_at_sync_start_ = cancel_requests_;
    co_return co_await _sync_game_segmented_unlocked(std::move(game_code));
}

async_core::Task<CloudSyncResult> CloudSyncService::sync_game_all(QString game_code) {
    co_return co_await sync_game_segmented(std::move(game_code));
}

async_core::Task<CloudSyncResults> CloudSyncService::sync_all_games(std::optional<QStringList> game_codes) {
    auto guard = co_await _sync_queue_lock.lock();
    cancels_at_sync_start_ = cancel_requests_;
    co_return co_await _sync_all_games_unlocked(std::move(game_codes));
}

// ------------------------------------------------------------------ one game

async_core::Task<CloudSyncResult> CloudSyncService::_sync_game_segmented_unlocked(QString game_code) {
    // However the sync ends, a gap it still holds is the polling's.
    struct LeaveGap {
        LotteryDataHub& hub;
        const QString& game_code;
        ~LeaveGap() { hub.leave_history_gap(game_code); }
    } const leave_gap{*lottery_hub_, game_code};
    int total_saved = 0;
    save_failure_.clear();
    try {
        kLog.info("开始切片下载同步: " + game_code);
        progress(game_code, 0, 0, 0, 0, QStringLiteral("正在获取云端数据信息..."));

        const std::optional<QJsonValue> metadata = co_await _get_cloud_metadata(game_code);
        if (cancelled_during_sync_()) co_return cancelled_ending(game_code, 0);
        if (!metadata || json_empty(*metadata)) {
            QString message = QStringLiteral("无法获取云端元数据");
            if (!_last_failure.isEmpty()) message += QStringLiteral(": ") + _last_failure;
            finished(game_code, false, 0, message);
            CloudSyncResult r = ending(game_code, false, 0);
            r.error = message;
            co_return r;
        }
        if (!metadata->isObject()) throw std::runtime_error("云端元数据不是对象");
        const qint64 cloud_total = integer_member(metadata->toObject(), QStringLiteral("total_records"), 0);
        if (cloud_total == 0) {
            finished(game_code, true, 0, QStringLiteral("云端无数据"));
            co_return ending(game_code, true, 0);
        }

        progress(game_code, 0, 0, 0, cloud_total, QStringLiteral("正在检查本地数据..."));
        co_await async_core::yield_now();
        // Room for every cloud record up front: no rehash of a large set in one go later.
        QSet<QString> known =
            co_await _get_local_periods(game_code, static_cast<qsizetype>(std::min<qint64>(cloud_total, 10'000'000)));
        const FreedOnWorker<QSet<QString>> known_freed{known};
        if (cancelled_during_sync_()) co_return cancelled_ending(game_code, 0);
        kLog.info("数据统计: " + game_code + ", 云端=" + QString::number(cloud_total) +
                  ", 本地=" + QString::number(known.size()));

        const std::optional<QJsonValue> strategy = co_await _get_segments_info(game_code);
        if (cancelled_during_sync_()) co_return cancelled_ending(game_code, 0);
        if (!strategy || json_empty(*strategy)) {
            QString message = QStringLiteral("无法获取分段策略");
            if (!_last_failure.isEmpty()) message += QStringLiteral(": ") + _last_failure;
            finished(game_code, false, 0, message);
            CloudSyncResult r = ending(game_code, false, 0);
            r.error = message;
            co_return r;
        }
        if (!strategy->isObject()) throw std::runtime_error("分段策略不是对象");
        const QJsonValue segments_value = strategy->toObject().value(QStringLiteral("segments"));
        if (!segments_value.isUndefined() && !segments_value.isNull() && !segments_value.isArray())
            throw std::runtime_error("分段策略中的 segments 不是列表");
        const std::vector<PlannedSegment> plan = checked_plan(segments_value.toArray(), cloud_total, settings);
        const qint64 total_segments = static_cast<qint64>(plan.size());
        if (total_segments == 0) {
            finished(game_code, true, 0, QStringLiteral("无需同步"));
            co_return ending(game_code, true, 0);
        }

        int total_fetched = 0;
        int skipped = 0;
        int failed_segments = 0;
        // The holes known before the sync, and the stretch of periods the cloud's records cover.
        const std::vector<DrawGap> gaps_before = co_await lottery_hub_->draw_gaps(game_code);
        QString cloud_oldest;
        QString cloud_newest;
        for (qint64 i = 0; i < total_segments; ++i) {
            if (_cancelled) co_return cancelled_ending(game_code, total_saved, skipped, failed_segments);
            const auto [segment_index, offset, limit] = plan[static_cast<size_t>(i)];
            const QString position = QString::number(segment_index) + u'/' + QString::number(total_segments);

            progress(game_code, segment_index, total_segments, total_fetched, cloud_total,
                     "正在下载分段 " + position + "...");
            co_await async_core::yield_now();
            std::optional<QJsonValue> content = co_await _download_segment(game_code, offset, limit);
            // A cancel during the download: what came is not saved.
            if (_cancelled) co_return cancelled_ending(game_code, total_saved, skipped, failed_segments);
            if (!content) {
                // Its draws will not come: the stretch the sync holds as a gap is the polling's now.
                lottery_hub_->leave_history_gap(game_code);
                kLog.warning("分段 " + QString::number(segment_index) + " 下载失败，跳过");
                ++failed_segments;
                continue;
            }
            // Turning thousands of records into draws stays off the GUI thread
            // as well (the decoded segment is freed there too).
            auto prepare = [content = std::move(*content), game_code, position, limit]() mutable {
                return prepare_segment(std::move(content), game_code, position, limit);
            };
            content.reset();
            PreparedSegment prepared = co_await async_core::run_on(worker_pool(), std::move(prepare));
            if (prepared.error) throw std::runtime_error(*prepared.error);
            report_segment(game_code, position, limit, prepared);
            total_fetched += prepared.record_count;
            // Oldest first: the segment's ends.
            if (!prepared.candidates.empty()) {
                const QString& low = prepared.candidates.front().period;
                const QString& high = prepared.candidates.back().period;
                if (cloud_oldest.isEmpty() || is_period_newer(cloud_oldest, low)) cloud_oldest = low;
                if (cloud_newest.isEmpty() || is_period_newer(high, cloud_newest)) cloud_newest = high;
            }

            // New: a candidate whose period is not stored (nor saved earlier in this sync).
            QList<LotteryData> new_draws;
            new_draws.reserve(static_cast<qsizetype>(prepared.candidates.size()));
            for (LotteryData& candidate : prepared.candidates)
                if (!known.contains(candidate.period)) new_draws.append(std::move(candidate));
            free_on_worker(prepared.candidates);
            const int segment_skipped = prepared.skipped;
            skipped += segment_skipped;
            const qsizetype new_count = new_draws.size();

            if (!new_draws.isEmpty()) {
                progress(game_code, segment_index, total_segments, total_fetched, cloud_total,
                         "正在保存分段 " + position + "...");
                co_await async_core::yield_now();
                const SaveOutcome saved =
                    co_await _save_cloud_data(game_code, std::move(new_draws), i + 1 < total_segments);
                total_saved += saved.saved;
                // Only what was written counts as known: a period whose chunk failed may come again.
                for (const QString& period : saved.stored_periods) known.insert(period);
                if (saved.failed) {
                    kLog.warning("分段 " + QString::number(segment_index) + " 保存失败");
                    ++failed_segments;
                }
                if (saved.cancelled) co_return cancelled_ending(game_code, total_saved, skipped, failed_segments);
            }
            kLog.debug("分段 " + QString::number(segment_index) + ": 获取 " + QString::number(prepared.record_count) +
                       " 条, 新增 " + QString::number(new_count) + " 条" +
                       (segment_skipped ? ", 跳过 " + QString::number(segment_skipped) + " 条" : QString()));
            co_await pause_(settings.request_delay);
        }
        // Every segment came: whatever the cloud holds of the holes within its stretch is stored now.
        if (failed_segments == 0)
            co_await lottery_hub_->finish_history_sync(game_code, cloud_oldest, cloud_newest);
        else
            co_await lottery_hub_->finish_history_sync(game_code);
        const std::vector<DrawGap> gaps_after = co_await lottery_hub_->draw_gaps(game_code);

        CloudSyncResult r = ending(game_code, total_saved > 0 || total_fetched > 0, total_saved);
        r.total_fetched = total_fetched;
        r.skipped = skipped;
        r.failed_segments = failed_segments;
        r.holes = holes_text(gaps_before, gaps_after);
        r.holes_left = !gaps_after.empty();
        QString message;
        if (failed_segments == total_segments) {
            // Nothing of the plan came through: that is a failed sync, not a completed one.
            message = "同步失败: 全部 " + QString::number(total_segments) + " 个分段均失败";
            if (!save_failure_.isEmpty())
                message += QStringLiteral("（保存失败: ") + save_failure_ + QStringLiteral("）");
            r.success = false;
            r.error = message;
            kLog.error("切片下载失败: " + game_code + ", " + message);
        } else {
            message = "同步完成，新增 " + QString::number(total_saved) + " 条数据";
            if (failed_segments > 0) message += "，" + QString::number(failed_segments) + " 个分段失败";
            message += r.holes;
        }
        finished(game_code, r.success, total_saved, message);
        kLog.info("切片下载完成: " + game_code + ", 获取=" + QString::number(total_fetched) + ", 保存=" +
                  QString::number(total_saved) + (skipped ? ", 跳过=" + QString::number(skipped) : QString()));
        co_return r;
    } catch (const std::exception& e) {
        const QString message = QStringLiteral("同步异常: ") + QString::fromUtf8(e.what());
        kLog.error("切片下载失败: " + game_code + ", " + message, true);
        finished(game_code, false, total_saved, message);
        CloudSyncResult r = ending(game_code, false, total_saved);
        r.error = message;
        co_return r;
    }
}

async_core::Task<QSet<QString>> CloudSyncService::_get_local_periods(QString game_code, qsizetype capacity_hint) {
    // The rows come from the database's own thread; the set grows and each
    // list of rows is freed on a worker: tens of thousands of periods would
    // otherwise hold the GUI thread up for tens of milliseconds.
    QSet<QString> periods;
    qsizetype reserve = std::max<qsizetype>(capacity_hint, 0);
    auto absorb = [&periods, &reserve](std::vector<LotteryData>&& rows) {
        auto job = [set = std::move(periods), rows = std::move(rows), reserve]() mutable {
            if (reserve > 0) set.reserve(reserve);
            for (const LotteryData& row : rows)
                if (!row.period.isEmpty()) set.insert(row.period);
            rows = {};
            return std::move(set);
        };
        reserve = 0;
        return async_core::run_on(worker_pool(), std::move(job));
    };
    try {
        DrawBatchStream stream = lottery_hub_->iter_latest_batches(game_code, std::nullopt, 0, kLocalPeriodBatch);
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            periods = co_await absorb(std::move(*it));
            if (cancelled_during_sync_()) break;  // the sync ends next
            co_await ++it;
        }
    } catch (const std::exception& e) {
        kLog.error("获取本地期号失败: " + game_code + ", 错误: " + e.what());
        co_return QSet<QString>();
    }
    co_return periods;
}

async_core::Task<CloudSyncService::SaveOutcome> CloudSyncService::_save_cloud_data(QString game_code,
                                                                                   QList<LotteryData> draws,
                                                                                   bool more_segments) {
    SaveOutcome outcome;
    if (draws.isEmpty()) co_return outcome;
    const qsizetype total = draws.size();
    const qsizetype batch = settings.save_batch_size;
    kLog.info("开始保存到本地DB: " + game_code + " records=" + QString::number(total) +
              " batch_size=" + QString::number(batch));
    for (qsizetype start = 0; start < total; start += batch) {
        if (_cancelled) {
            kLog.info("保存阶段检测到取消: " + game_code + " saved=" + QString::number(outcome.saved) + "/" +
                      QString::number(total));
            outcome.cancelled = true;
            break;
        }
        QList<LotteryData> chunk = draws.mid(start, batch);
        const qsizetype chunk_size = chunk.size();
        // The oldest draw still to come: the next chunk's first, unknown while
        // later segments are not downloaded, none after the last.
        std::optional<QString> next;
        if (start + batch < total)
            next = draws[start + batch].period;
        else if (more_segments)
            next = QString();
        bool written = false;
        int count = 0;
        try {
            // Silently: cloud draws are not announced as new draws.
            count = co_await lottery_hub_->save_history_piece(game_code, chunk, std::move(next));
            written = true;
        } catch (const std::exception& e) {
            kLog.error("保存云端数据失败: " + game_code + ", 错误: " + e.what(), true);
            if (save_failure_.isEmpty()) save_failure_ = save_failure_text(e);
        }
        if (written) {
            outcome.saved += count;
            for (const LotteryData& draw : chunk) outcome.stored_periods.append(draw.period);
            kLog.info("保存进度: " + game_code + " saved=" + QString::number(outcome.saved) + "/" +
                      QString::number(total) + " (chunk=" + QString::number(chunk_size) + ")");
        } else {
            outcome.failed = true;
        }
        co_await async_core::yield_now();
    }
    free_on_worker(draws);
    co_return outcome;
}

namespace {
// Reads `count` ASCII digits at `pos`; -1 when they are not all digits.
int digits_at(QStringView s, qsizetype pos, qsizetype count) {
    if (pos + count > s.size()) return -1;
    int v = 0;
    for (qsizetype i = pos; i < pos + count; ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

// The run of digits from `pos` (its end); `pos` itself when there is none.
qsizetype skip_digits(QStringView s, qsizetype pos) {
    while (pos < s.size() && s[pos] >= u'0' && s[pos] <= u'9') ++pos;
    return pos;
}

// An ISO 8601 date and time "YYYY-MM-DDTHH:MM[:SS[.fraction]][offset]", the
// offset "+HH", "+HHMM", "+HH:MM" (seconds allowed) or "-…". Returns the clock
// fields as written, or a reason.
std::optional<QString> read_iso(QStringView s, int f[6]) {
    if ((f[0] = digits_at(s, 0, 4)) < 0 || s.size() < 16 || s[4] != u'-' || (f[1] = digits_at(s, 5, 2)) < 0 ||
        s[7] != u'-' || (f[2] = digits_at(s, 8, 2)) < 0 || s[10] != u'T' || (f[3] = digits_at(s, 11, 2)) < 0 ||
        s[13] != u':' || (f[4] = digits_at(s, 14, 2)) < 0)
        return QStringLiteral("不是 ISO 8601 日期时间");
    qsizetype pos = 16;
    f[5] = 0;
    if (pos < s.size() && s[pos] == u':') {
        if ((f[5] = digits_at(s, pos + 1, 2)) < 0) return QStringLiteral("秒无效");
        pos += 3;
        if (pos < s.size() && (s[pos] == u'.' || s[pos] == u',')) {
            const qsizetype end = skip_digits(s, pos + 1);
            if (end == pos + 1) return QStringLiteral("秒的小数部分无效");
            pos = end;
        }
    }
    if (pos < s.size()) {
        if (s[pos] != u'+' && s[pos] != u'-') return QStringLiteral("时区无效");
        const QStringView zone = s.mid(pos + 1);
        QString compact;
        for (QChar c : zone)
            if (c != u':') compact += c;
        const qsizetype dot = compact.indexOf(u'.');
        const QString whole = dot < 0 ? compact : compact.left(dot);
        if ((whole.size() != 2 && whole.size() != 4 && whole.size() != 6) || digits_at(whole, 0, whole.size()) < 0 ||
            digits_at(whole, 0, 2) > 23 || (whole.size() >= 4 && digits_at(whole, 2, 2) > 59) ||
            (dot >= 0 && skip_digits(compact, dot + 1) != compact.size()))
            return QStringLiteral("时区无效");
    }
    if (!QDate::isValid(f[0], f[1], f[2]) || !QTime::isValid(f[3], f[4], f[5]))
        return QStringLiteral("日期或时间超出范围");
    return std::nullopt;
}
}  // namespace

QString CloudSyncService::_parse_datetime(const QString& datetime_str, QString* failure) {
    if (!datetime_str.contains(u'T')) return datetime_str;
    QString text = datetime_str;
    text.replace(u'Z', QStringLiteral("+00:00"));
    int f[6] = {};
    if (const std::optional<QString> reason = read_iso(text, f)) {
        if (failure)
            *failure = *reason;
        else
            kLog.warning("日期时间解析失败: " + escape_for_log(datetime_str, 40) + ", 错误: " + *reason);
        return datetime_str;
    }
    // The clock time as written: the zone offset is dropped, the fraction cut.
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", f[0], f[1], f[2], f[3], f[4], f[5]);
}

// ------------------------------------------------------------------ all games

async_core::Task<CloudSyncResults> CloudSyncService::_sync_all_games_unlocked(std::optional<QStringList> game_codes) {
    const QStringList codes = game_codes && !game_codes->isEmpty() ? *game_codes : DEFAULT_GAME_CODES;
    const int total = static_cast<int>(codes.size());
    CloudSyncResults results;
    QString save_cause;         // why saving failed, for the summary: a full disk fails every game alike
    QSet<QString> save_failed;  // the games whose failure that was
    for (int i = 0; i < total; ++i) {
        const QString& code = codes[i];
        if (_cancelled) {
            kLog.info("批量同步已取消");
            Q_EMIT signalBus().cloud_sync_batch_progress(
                i, total, QString(), "同步已取消，已完成 " + QString::number(i) + "/" + QString::number(total));
            break;
        }
        Q_EMIT signalBus().cloud_sync_batch_progress(
            i + 1, total, code,
            "正在同步 " + code + " (" + QString::number(i + 1) + "/" + QString::number(total) + ")...");
        co_await async_core::yield_now();
        CloudSyncResult result = co_await _sync_game_segmented_unlocked(code);
        if (save_cause.isEmpty()) save_cause = save_failure_;
        if (!save_failure_.isEmpty()) save_failed.insert(code);
        const bool cancelled = result.cancelled;
        results.insert_or_assign(code, std::move(result));
        if (cancelled) break;
        co_await pause_(settings.batch_game_pause);
    }
    int succeeded = 0;
    qint64 new_draws = 0;
    for (const auto& [code, result] : results) {
        if (result.success) ++succeeded;
        new_draws += result.count;
    }
    // A sync in which every game failed says so, and why, instead of calling itself complete.
    const bool cancelled =
        std::any_of(results.begin(), results.end(), [](const auto& e) { return e.second.cancelled; });
    const bool failed = !results.empty() && succeeded == 0 && !cancelled;
    QString summary = (failed ? QStringLiteral("同步失败: 成功 ") : QStringLiteral("全部完成: 成功 ")) +
                      QString::number(succeeded) + "/" + QString::number(total) + ", 新增 " +
                      QString::number(new_draws) + " 条";
    if (!save_cause.isEmpty()) summary += QStringLiteral("；保存失败: ") + save_cause;
    summary += failure_causes_text(results, save_failed);
    // The closing line says of each game's known holes whether the sync filled
    // them; a game that failed before it looked names those still known.
    bool holes_filled = false;
    for (auto& [code, result] : results) {
        if (!result.success && !result.cancelled && result.holes.isEmpty()) {
            try {
                const std::vector<DrawGap> gaps = co_await lottery_hub_->draw_gaps(code);
                result.holes = holes_text({}, gaps);
                result.holes_left = !gaps.empty();
            } catch (const std::exception& e) {
                kLog.warning("读取开奖缺口失败: " + code + ", " + QString::fromUtf8(e.what()));
            }
        }
        if (result.holes_left)
            summary += QStringLiteral("；") + GameNameMapper::instance().get_name(code) + u' ' + result.holes.mid(1);
        else
            holes_filled = holes_filled || !result.holes.isEmpty();
    }
    if (holes_filled && !std::any_of(results.begin(), results.end(), [](const auto& e) { return e.second.holes_left; }))
        summary += QStringLiteral("，开奖缺口已补齐");
    Q_EMIT signalBus().cloud_sync_batch_progress(total, total, QString(), summary);
    kLog.info("批量云端同步完成: 成功 " + QString::number(succeeded) + "/" + QString::number(total) + ", 共 " +
              QString::number(new_draws) + " 条数据");
    co_return results;
}
