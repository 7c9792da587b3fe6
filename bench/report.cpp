// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "report.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace
{
// Only times use scaleBy. summary() passes the median for all three figures, so a minimum of
// 950,000,000 ns beside a median of 1,020,000,000 ns prints as 0.95, in seconds like the median.
QString amount(qint64 value, Row::Unit unit, qint64 scaleBy)
{
    if (unit == Row::Unit::Memory) {
        return QString::number(double(value) / 1e6, 'f', 1);
    }
    if (unit == Row::Unit::Images) {
        return QString::number(value);
    }
    // Ten thousand millionths make one per cent, so 125,000 prints as 12.50.
    if (unit == Row::Unit::Share) {
        return QString::number(double(value) / 1e4, 'f', 2);
    }
    if (scaleBy >= 1000000000) {
        return QString::number(double(value) / 1e9, 'f', 2);
    }
    if (scaleBy >= 1000000) {
        return QString::number(double(value) / 1e6, 'f', 1);
    }
    // Times shown in microseconds have no decimals, so 499 ns prints as 0.
    return QString::number(double(value) / 1e3, 'f', 0);
}

// The thresholds here must stay equal to those in amount(), or a number would be printed beside
// the wrong unit.
QString unitName(Row::Unit unit, qint64 scaleBy)
{
    if (unit == Row::Unit::Memory) {
        return u"MB"_s;
    }
    if (unit == Row::Unit::Images) {
        return u"images"_s;
    }
    if (unit == Row::Unit::Share) {
        return u"%"_s;
    }
    return scaleBy >= 1000000000 ? u"s"_s : scaleBy >= 1000000 ? u"ms"_s : u"µs"_s;
}

/// "9.81 s [9.75–9.90]", every figure in the unit of the median.
QString summary(const Samples &samples, Row::Unit unit)
{
    if (samples.isEmpty()) {
        return {};
    }
    const qint64 median = samples.median();
    // The multi-argument arg() substitutes in one pass, so the "%" that unitName() returns for
    // shares is not taken for a placeholder.
    return u"%1 %2 [%3–%4]"_s.arg(amount(median, unit, median),
                                  unitName(unit, median),
                                  amount(samples.min(), unit, median),
                                  amount(samples.max(), unit, median));
}

// A missing value becomes an empty cell, which keeps it distinct from a measured zero.
QString factor(const std::optional<double> &value, int decimals)
{
    return value ? QString::number(*value, 'f', decimals) : QString();
}

QString csvField(const QString &text)
{
    if (!text.contains(u',') && !text.contains(u'"')) {
        return text;
    }
    QString escaped = text;
    // Inner quotes are doubled before the outer pair is added, so a "b" becomes "a ""b""".
    escaped.replace(u"\""_s, u"\"\""_s);
    return u'"' + escaped + u'"';
}
}

// Below 1 the figure is smaller than its reference: medians of 2 s and 8 s give 0.25. There is no
// ratio if either side has no samples or the reference median is 0, which would be the divisor.
std::optional<double> Row::ratio() const
{
    if (value.isEmpty() || referenceValue.isEmpty() || referenceValue.median() == 0) {
        return {};
    }
    return double(value.median()) / double(referenceValue.median());
}

Report::Report(const QString &heading)
    : m_heading(heading)
{
}

void Report::add(const Row &row)
{
    m_rows.append(row);
}

// Collects every cell first and pads afterwards, because a column's width depends on its longest
// cell in any row.
QString Report::text() const
{
    const QStringList header{u"#"_s, u"Measure"_s, u"Pixtrim"_s, u"Compared with"_s, u"Ratio"_s, u"Speed-up"_s, u"Target"_s, u"Met"_s};
    QList<QStringList> lines{header};
    for (const Row &row : m_rows) {
        QString reference = row.reference;
        if (!row.referenceValue.isEmpty()) {
            reference += u' ' + summary(row.referenceValue, row.unit);
        }
        QString speedUp = row.speedUp ? factor(row.speedUp, 1) + u'×' : QString();
        if (row.referenceSpeedUp) {
            speedUp += u" (%1×)"_s.arg(factor(row.referenceSpeedUp, 1));
        }
        // These cells follow the order of the header and may not outnumber it, since widths has
        // one entry per header cell. An unset met leaves its cell blank rather than reading as a
        // failure.
        lines.append({row.section,
                      row.measure,
                      summary(row.value, row.unit),
                      reference,
                      factor(row.ratio(), 3),
                      speedUp,
                      row.target,
                      row.met ? (*row.met ? u"yes"_s : u"NO"_s) : QString()});
    }
    QList<qsizetype> widths(header.size(), 0);
    for (const QStringList &line : std::as_const(lines)) {
        for (qsizetype column = 0; column < line.size(); ++column) {
            widths[column] = std::max(widths.at(column), line.at(column).size());
        }
    }
    QString text = m_heading + u"\n\n"_s;
    for (const QStringList &line : std::as_const(lines)) {
        QString out;
        for (qsizetype column = 0; column < line.size(); ++column) {
            // The extra 2 keeps a gap after even the longest cell of a column.
            out += line.at(column).leftJustified(widths.at(column) + 2);
        }
        text += out.trimmed() + u'\n';
    }
    return text;
}

// Writes raw base units, unlike text(), so figures in different rows of one unit compare without
// conversion. Returns false if opening, writing or committing fails.
bool Report::writeCsv(const QString &path, int cores, int runs) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // The 17 names here must match the fields built below in number and order.
    QStringList lines{
        u"section,measure,unit,median,min,max,compared_with,compared_median,compared_min,compared_max,ratio,speed_up,compared_speed_up,target,met,cores,runs"_s};
    for (const Row &row : m_rows) {
        const auto numbers = [](const Samples &samples) {
            // Empty samples still yield three fields, so the later columns stay in place.
            return samples.isEmpty() ? QStringList{QString(), QString(), QString()}
                                     : QStringList{QString::number(samples.median()), QString::number(samples.min()), QString::number(samples.max())};
        };
        const QString unit = row.unit == Row::Unit::Time ? u"ns"_s
            : row.unit == Row::Unit::Memory              ? u"bytes"_s
            : row.unit == Row::Unit::Share               ? u"ppm"_s
                                                         : u"images"_s;
        QStringList fields{row.section, row.measure, unit};
        fields += numbers(row.value);
        fields.append(row.reference);
        fields += numbers(row.referenceValue);
        fields += {factor(row.ratio(), 4),
                   factor(row.speedUp, 3),
                   factor(row.referenceSpeedUp, 3),
                   row.target,
                   row.met ? (*row.met ? u"yes"_s : u"no"_s) : QString(),
                   QString::number(cores),
                   QString::number(runs)};
        for (QString &field : fields) {
            field = csvField(field);
        }
        lines.append(fields.join(u','));
    }
    const QByteArray contents = lines.join(u'\n').toUtf8() + '\n';
    // QSaveFile replaces the target only on commit(), so a short write skips it and leaves an
    // existing file as it was.
    return file.write(contents) == contents.size() && file.commit();
}

// Matches case-sensitive substrings: "png,-large" takes "png small" but refuses "png large" and
// "jpeg".
bool wanted(const QString &name, const QString &only)
{
    bool any = false;
    bool matched = false;
    // Empty parts are skipped because every name contains the empty string, so "png,," would
    // otherwise match everything.
    const QStringList words = only.split(u',', Qt::SkipEmptyParts);
    for (const QString &word : words) {
        if (word.startsWith(u'-')) {
            if (name.contains(word.mid(1))) {
                // An exclusion decides at once, wherever it stands among the words.
                return false;
            }
        } else {
            any = true;
            matched = matched || name.contains(word);
        }
    }
    // With exclusions alone any stays false, so "-large" takes every name without "large".
    return !any || matched;
}
