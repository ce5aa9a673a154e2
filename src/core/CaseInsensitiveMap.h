#pragma once

#include "core/Text.h"

#include <QList>
#include <QString>

#include <map>

// A dictionary whose keys compare ignoring letter case. Storing under a key that is already present
// replaces the value. Keys() and Values() return snapshots, so a coroutine may walk them across an
// await while others change the map.
template <typename T> class CaseInsensitiveMap {
public:
    void Insert(const QString &key, T value) { entries.insert_or_assign(key, std::move(value)); }
    // Returns whether an entry was removed.
    bool Remove(const QString &key) { return entries.erase(key) > 0; }
    bool Contains(const QString &key) const { return entries.count(key) > 0; }
    // The stored value, or nullptr when the key is absent. Valid until the entry is removed.
    T *Find(const QString &key) {
        auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    }
    const T *Find(const QString &key) const {
        auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    }
    // The stored value, or a default-constructed one when the key is absent.
    T Value(const QString &key) const {
        const T *found = Find(key);
        return found ? *found : T{};
    }
    // Adds the entries of others whose keys this map lacks (the entries here stay) and returns the
    // values added. Into an empty map the entries move at once.
    QList<T> AddMissing(CaseInsensitiveMap others) {
        QList<T> added;
        if (entries.empty()) {
            entries.swap(others.entries);
            added.reserve(Count());
            for (const auto &entry : entries)
                added.append(entry.second);
            return added;
        }
        for (auto &entry : others.entries)
            if (entries.try_emplace(entry.first, entry.second).second)
                added.append(entry.second);
        return added;
    }
    qsizetype Count() const { return qsizetype(entries.size()); }
    bool IsEmpty() const { return entries.empty(); }
    void Clear() { entries.clear(); }

    QList<QString> Keys() const {
        QList<QString> keys;
        keys.reserve(Count());
        for (const auto &entry : entries)
            keys.append(entry.first);
        return keys;
    }
    // Calls visit with every value, in key order, without a snapshot: visit must not change the map.
    template <typename Visit> void ForEachValue(Visit visit) const {
        for (const auto &entry : entries)
            visit(entry.second);
    }
    QList<T> Values() const {
        QList<T> values;
        values.reserve(Count());
        for (const auto &entry : entries)
            values.append(entry.second);
        return values;
    }

private:
    std::map<QString, T, CaseInsensitiveLess> entries;
};
