#pragma once

// 缓存管理器: in-memory key/value cache with a lifetime per entry and
// least-recently-used eviction once max_size entries are held. Expired entries
// stay (and count) until a read finds them, clear_expired runs, or they are
// evicted. Lifetimes run on the wall clock. GUI thread only.
//
// The operations are coroutines for their callers' sake; none of them suspends.

#include <QHashFunctions>  // std::hash<QString>
#include <QString>

#include "src/infrastructure/async_core/coro.h"

#include <any>
#include <list>
#include <optional>
#include <unordered_map>

struct CacheStats {
    int size = 0;  // entries held, expired ones not yet removed included
    int max_size = 0;
    double default_ttl = 0;  // seconds; fractions count

    bool operator==(const CacheStats&) const = default;
};

class CacheManager {
public:
    explicit CacheManager(int max_size = 1000, double default_ttl = 300);
    CacheManager(const CacheManager&) = delete;
    CacheManager& operator=(const CacheManager&) = delete;

    // The stored value, or an empty std::any when the key is not held or has
    // expired (an expired entry is removed). A hit makes the entry the most
    // recently used one without lengthening its life.
    async_core::Task<std::any> get(QString key);
    // Stores the value for `ttl` seconds (default_ttl when not given; 0 and
    // negative values are used as given; fractions count). Evicts the least recently used entry
    // when the cache is full, unless the key is already held.
    async_core::Task<> set(QString key, std::any value, std::optional<double> ttl = std::nullopt);
    // Deletes the entry, expired or not; true when one was held.
    async_core::Task<bool> remove(QString key);
    // Deletes every entry whose key starts with `prefix`, expired or not, and
    // returns how many went (one family of keys, such as one game's lists).
    async_core::Task<int> remove_prefix(QString prefix);
    async_core::Task<> clear();
    async_core::Task<> clear_expired();
    CacheStats get_stats() const;
    // Whether get() would yield a value (with get()'s effects).
    async_core::Task<bool> exists(QString key);

    int max_size;
    double default_ttl;

private:
    struct Entry {
        QString key;
        std::any value;
        qint64 expire_ms;  // wall clock, ms since the epoch
    };
    using EntryList = std::list<Entry>;

    void erase(std::unordered_map<QString, EntryList::iterator>::iterator it);

    // Least recently used first; the index makes every lookup constant-time.
    EntryList entries_;
    std::unordered_map<QString, EntryList::iterator> index_;
};
