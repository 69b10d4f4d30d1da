/*
 * Keeps entries in a list ordered by use and a hash index from key to list position, so lookups,
 * reordering and eviction need no scan. Both containers must change together: each index iterator
 * points at a live list node, and each node has one index entry. Reads move a hit to the back,
 * writes append there, and eviction takes the front. Expiry is a stored deadline compared with the
 * clock, with no timer behind it.
 */
#include "src/infrastructure/cache/cache_manager.h"

#include "src/core/logger_manager.h"
#include "src/core/utils/clock.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {
const Logger kLog = get_logger("src.infrastructure.cache.cache_manager");

// Whole milliseconds, so "expired" compares exactly at the boundary.
qint64 now_ms() { return app_clock::now().toMSecsSinceEpoch(); }

// Seconds as whole milliseconds; lifetimes beyond a thousand years are cut
// there, so the sum with the clock cannot overflow.
qint64 lifetime_ms(double seconds) {
    constexpr double kLimit = 1000.0 * 365 * 24 * 3600 * 1000;
    if (std::isnan(seconds)) return 0;
    // Clamping comes before rounding because llround has no defined result outside its range. NaN
    // would pass through the clamp, hence the earlier return. For example, 0.5 gives 500 and
    // 0.0004 rounds to 0.
    return static_cast<qint64>(std::llround(std::clamp(seconds * 1000.0, -kLimit, kLimit)));
}

// 300 -> "300", 0.5 -> "0.5".
QString seconds_text(double seconds) { return QString::number(seconds, 'g', 15); }
}  // namespace

CacheManager::CacheManager(int max_size, double default_ttl) : max_size(max_size), default_ttl(default_ttl) {
    kLog.info("缓存管理器初始化，最大条目数: " + QString::number(max_size) + ", 默认TTL: " + seconds_text(default_ttl) +
              "秒");
}

void CacheManager::erase(std::unordered_map<QString, EntryList::iterator>::iterator it) {
    // The list node goes first, while `it` is still valid to reach it.
    entries_.erase(it->second);
    index_.erase(it);
}

async_core::Task<std::any> CacheManager::get(QString key) {
    auto it = index_.find(key);
    if (it == index_.end()) co_return std::any{};
    // The deadline itself still counts as alive: stored at 1000 ms with a ttl of 0.5, an entry is
    // served at 1500 and dropped at 1501.
    if (now_ms() > it->second->expire_ms) {
        erase(it);
        kLog.debug("缓存已过期: " + key);
        co_return std::any{};
    }
    // Splicing relinks the node without copying it, so the iterator held in the index stays valid.
    entries_.splice(entries_.end(), entries_, it->second);
    kLog.debug("缓存命中: " + key);
    co_return it->second->value;  // a copy: the entry stays
}

async_core::Task<> CacheManager::set(QString key, std::any value, std::optional<double> ttl) {
    const double lifetime = ttl.value_or(default_ttl);
    const qint64 expire_ms = now_ms() + lifetime_ms(lifetime);

    // Dropping the old entry first frees its place: with max_size 3 and 3 held, the size falls to
    // 2 and nothing else is evicted.
    if (auto it = index_.find(key); it != index_.end()) erase(it);
    if (static_cast<qint64>(entries_.size()) >= max_size) {
        if (entries_.empty()) throw std::length_error("cache max_size is below 1: nothing to evict");
        // Copied because erasing destroys the entry that owns the key, and the log line still
        // needs it.
        const QString oldest_key = entries_.front().key;
        erase(index_.find(oldest_key));
        kLog.debug("缓存已满，删除最旧条目: " + oldest_key);
    }
    entries_.push_back(Entry{key, std::move(value), expire_ms});
    index_.emplace(key, std::prev(entries_.end()));
    kLog.debug("设置缓存: " + key + ", TTL: " + seconds_text(lifetime) + "秒");
    co_return;
}

async_core::Task<bool> CacheManager::remove(QString key) {
    auto it = index_.find(key);
    if (it == index_.end()) co_return false;
    erase(it);
    kLog.debug("删除缓存: " + key);
    co_return true;
}

async_core::Task<int> CacheManager::remove_prefix(QString prefix) {
    int removed = 0;
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        if (entry->key.startsWith(prefix)) {
            kLog.debug("删除缓存: " + entry->key);
            // The index goes first, since the key is read from the node that the next line
            // destroys.
            index_.erase(entry->key);
            entry = entries_.erase(entry);
            ++removed;
        } else {
            ++entry;
        }
    }
    co_return removed;
}

async_core::Task<> CacheManager::clear() {
    const size_t count = entries_.size();
    entries_.clear();
    index_.clear();
    kLog.info("清空缓存，删除" + std::to_string(count) + "条");
    co_return;
}

async_core::Task<> CacheManager::clear_expired() {
    // One clock reading judges the whole sweep by the same instant.
    const qint64 current = now_ms();
    int removed = 0;
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        if (current > entry->expire_ms) {
            index_.erase(entry->key);
            entry = entries_.erase(entry);
            ++removed;
        } else {
            ++entry;
        }
    }
    if (removed > 0) kLog.info("清除过期缓存: " + std::to_string(removed) + "条");
    co_return;
}

CacheStats CacheManager::get_stats() const {
    return CacheStats{static_cast<int>(entries_.size()), max_size, default_ttl};
}

async_core::Task<bool> CacheManager::exists(QString key) {
    // A key stored with an empty std::any reports false, just like a missing one.
    const std::any value = co_await get(std::move(key));
    co_return value.has_value();
}
