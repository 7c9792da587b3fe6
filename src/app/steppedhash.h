// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

/// A hash set or map (@p Table, a std::unordered_set or std::unordered_map)
/// that grows a step at a time. The standard containers rehash every element
/// at once when they fill, which at 85,000 URLs kept the window from drawing
/// for 30 ms; this one starts a table twice the size and moves two elements
/// into it on each insertion, looking keys up in both tables until the old
/// one is empty.
template<typename Table>
class SteppedHash
{
public:
    using Key = typename Table::key_type;
    using Value = typename Table::value_type;

    /// The element held under @p key, or nullptr.
    const Value *find(const Key &key) const
    {
        if (const auto held = m_table.find(key); held != m_table.end()) {
            return &*held;
        }
        const auto old = m_old.find(key);
        return old == m_old.end() ? nullptr : &*old;
    }

    bool contains(const Key &key) const
    {
        return find(key) != nullptr;
    }

    /// Inserts @p value unless its key is held; returns the element held
    /// under that key and whether it is @p value.
    std::pair<const Value *, bool> insert(const Value &value)
    {
        if (const Value *held = find(*keyOf(value))) {
            return {held, false};
        }
        if (m_old.empty() && m_table.size() >= m_capacity) {
            // Only the bucket array is made now; the nodes move in later steps.
            m_old = std::move(m_table);
            m_table = Table();
            m_capacity = std::max<std::size_t>(64, 2 * m_old.size());
            m_table.reserve(m_capacity);
        }
        // Two a step empty the old table before the new one holds 1.5 times
        // its size, so the new one never rehashes on its own.
        for (int moved = 0; moved < 2 && !m_old.empty(); ++moved) {
            m_table.insert(m_old.extract(m_old.begin()));
        }
        return {&*m_table.insert(value).first, true};
    }

    void erase(const Key &key)
    {
        if (m_table.erase(key) == 0) {
            m_old.erase(key);
        }
    }

    void clear()
    {
        m_table.clear();
        m_old.clear();
    }

    std::size_t size() const
    {
        return m_table.size() + m_old.size();
    }

private:
    static const Key *keyOf(const Value &value)
    {
        if constexpr (std::is_same_v<Key, Value>) {
            return &value;
        } else {
            return &value.first;
        }
    }

    Table m_table;
    /// The elements not yet moved into m_table.
    Table m_old;
    /// What m_table holds without a rehash of its own.
    std::size_t m_capacity = 0;
};
