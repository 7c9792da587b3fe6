// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <algorithm>

#include <QList>

/// Repeated measurements of one figure.
class Samples
{
public:
    void add(qint64 value)
    {
        m_values.append(value);
    }

    bool isEmpty() const
    {
        return m_values.isEmpty();
    }

    qint64 median() const
    {
        QList<qint64> sorted = m_values;
        std::ranges::sort(sorted);
        const qsizetype middle = sorted.size() / 2;
        return sorted.size() % 2 ? sorted.at(middle) : (sorted.at(middle - 1) + sorted.at(middle)) / 2;
    }

    qint64 min() const
    {
        return *std::min_element(m_values.cbegin(), m_values.cend());
    }

    qint64 max() const
    {
        return *std::max_element(m_values.cbegin(), m_values.cend());
    }

private:
    QList<qint64> m_values;
};
