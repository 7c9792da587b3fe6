// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <algorithm>

#include <QList>

#include <ctime>

#include <sys/resource.h>

/// Repeated measurements of one figure.
class Samples
{
public:
    // Values stay in the order they were measured; median() sorts a copy for that reason.
    void add(qint64 value)
    {
        m_values.append(value);
    }

    bool isEmpty() const
    {
        return m_values.isEmpty();
    }

    const QList<qint64> &values() const
    {
        return m_values;
    }

    qint64 median() const
    {
        // Needs at least one value. With an even count the two middle ones are averaged in whole
        // numbers: 3, 5, 8, 10 gives (5 + 8) / 2 = 6.
        QList<qint64> sorted = m_values;
        std::ranges::sort(sorted);
        const qsizetype middle = sorted.size() / 2;
        return sorted.size() % 2 ? sorted.at(middle) : (sorted.at(middle - 1) + sorted.at(middle)) / 2;
    }

    qint64 min() const
    {
        // min() and max() dereference the iterator found, so check isEmpty() first.
        return *std::ranges::min_element(m_values);
    }

    qint64 max() const
    {
        return *std::ranges::max_element(m_values);
    }

private:
    QList<qint64> m_values;
};

/// Processor time, user and system, in nanoseconds.
struct ProcessorTimes {
    qint64 self = 0; ///< every thread of this process
    qint64 children = 0; ///< the children it has waited for, with theirs
    qint64 thread = 0; ///< the calling thread

    static ProcessorTimes now()
    {
        const auto ns = [](const rusage &usage) {
            // Seconds and microseconds are summed apart: 1.5 s user and 0.25 s system give 1 *
            // 1000000000 + 750000 * 1000 = 1750000000.
            return (qint64(usage.ru_utime.tv_sec) + qint64(usage.ru_stime.tv_sec)) * 1000000000
                + (qint64(usage.ru_utime.tv_usec) + qint64(usage.ru_stime.tv_usec)) * 1000;
        };
        ProcessorTimes times;
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        times.self = ns(usage);
        // A child enters this figure when it has been waited for, so take the later reading after
        // that.
        getrusage(RUSAGE_CHILDREN, &usage);
        times.children = ns(usage);
        timespec thread{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
        times.thread = qint64(thread.tv_sec) * 1000000000 + thread.tv_nsec;
        return times;
    }

    ProcessorTimes operator-(const ProcessorTimes &earlier) const
    {
        // The thread figure means something when both readings were taken on the same thread.
        return {self - earlier.self, children - earlier.children, thread - earlier.thread};
    }
};
