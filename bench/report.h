// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "stats.h"

/// One line of the table: a figure of Pixtrim's, what it is compared with, and the goal.
struct Row {
    enum class Unit {
        Time, ///< nanoseconds
        Memory, ///< bytes
        Images, ///< a count of images
        Share, ///< millionths of a whole, shown in per cent
    };

    Row(const QString &section, const QString &measure, const Samples &value, Unit unit = Unit::Time)
        : section(section)
        , measure(measure)
        , unit(unit)
        , value(value)
    {
    }

    void comparedWith(const QString &name, const Samples &samples)
    {
        reference = name;
        referenceValue = samples;
    }

    QString section;
    QString measure;
    Unit unit = Unit::Time;
    Samples value;
    QString reference; ///< what the figure is compared with
    Samples referenceValue;
    std::optional<double> speedUp; ///< over one job
    std::optional<double> referenceSpeedUp;
    QString target;
    std::optional<bool> met;

    /// Median of the figure over median of its reference.
    std::optional<double> ratio() const;
};

class Report
{
public:
    explicit Report(const QString &heading);

    void add(const Row &row);
    QString text() const;
    bool writeCsv(const QString &path, int cores, int runs) const;

private:
    QString m_heading;
    QList<Row> m_rows;
};

/// Whether @p name contains one of the comma-separated words of @p only and
/// none of those written with a leading "-"; an empty @p only takes every row.
bool wanted(const QString &name, const QString &only);
