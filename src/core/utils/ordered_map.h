/*
 * Keeps the entries in a vector in insertion order and a hash index from key to vector position
 * beside it. Lookups go through the index, iteration goes through the vector. Both must change
 * together: each key in index_ has to hold the current position of its entry in items_.
 */
#pragma once

// Insertion-ordered map (Python's dict order): QMap sorts and QHash has no order.

#include <QHashFunctions>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

// std::hash where the standard library has it, Qt's qHash otherwise (QString).
template <class K>
struct OrderedMapHash {
    size_t operator()(const K& key) const {
        if constexpr (requires { std::hash<K>{}(key); })
            return std::hash<K>{}(key);
        else
            return static_cast<size_t>(qHash(key));
    }
};

template <class K, class V, class Hash = OrderedMapHash<K>>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    // Entries are mutable through this iterator, but changing a key here would leave index_ filed
    // under the old one.
    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    bool contains(const K& key) const { return index_.count(key) != 0; }

    // The pointer goes into the vector, so a later insertion or erasure may invalidate it.
    V* find(const K& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    const V* find(const K& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }

    // Inserts at the end, or replaces the value in place (the key keeps its position).
    V& insert_or_assign(const K& key, V value) {
        auto it = index_.find(key);
        if (it != index_.end()) return items_[it->second].second = std::move(value);
        // The size before the append is the position the new entry will get.
        index_.emplace(key, items_.size());
        items_.emplace_back(key, std::move(value));
        return items_.back().second;
    }

    V& operator[](const K& key) {
        auto it = index_.find(key);
        if (it != index_.end()) return items_[it->second].second;
        // A missing key is added with a default value, so reading through this operator can grow
        // the map.
        return insert_or_assign(key, V{});
    }

    bool erase(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        size_t pos = it->second;
        index_.erase(it);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
        // Entries behind the gap moved down by one: erasing position 1 of 4 turns 2 and 3 into 1
        // and 2. This makes erasure linear in the map's size.
        for (auto& [k, idx] : index_)
            if (idx > pos) --idx;
        return true;
    }

    void clear() {
        items_.clear();
        index_.clear();
    }

    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(items_.size());
        for (const auto& [k, v] : items_) out.push_back(k);
        return out;
    }

private:
    std::vector<value_type> items_;
    std::unordered_map<K, size_t, Hash> index_;
};
