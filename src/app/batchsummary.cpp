// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "batchsummary.h"

#include <algorithm>

#include "imageinfo.h"

// Mirrors the rows of a model as small records of outcome and sizes, and keeps running totals over
// them. The model's signals lead to inserting, removing or re-reading just the rows concerned,
// while a reset, a new order or the model's end leads to a full rebuild. Every change to the
// records goes with a matching call of add(), so the totals always equal the sum of the records.
// Each path ends in announce(), which also times the batch from the first pending row to the last.
BatchSummary::BatchSummary(QObject *parent)
    : QObject(parent)
{
}

QAbstractItemModel *BatchSummary::model() const
{
    return m_model;
}

void BatchSummary::setModel(QAbstractItemModel *model)
{
    if (m_model == model) {
        return;
    }
    if (m_model) {
        disconnect(m_model, nullptr, this, nullptr);
    }
    m_model = model;
    if (m_model) {
        connect(m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &parent, int first, int last) {
            // Only top-level rows are images to count; children in a tree model are passed over.
            if (!parent.isValid()) {
                insertRows(first, last);
            }
        });
        connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &parent, int first, int last) {
            if (!parent.isValid()) {
                removeRows(first, last);
            }
        });
        connect(m_model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
            // An empty list of roles means that anything may have changed. Other roles, such as a
            // progress figure, cause no re-reading.
            const bool watched = roles.isEmpty() || roles.contains(m_stateRole) || roles.contains(m_sizeRole) || roles.contains(m_newSizeRole)
                || roles.contains(m_alreadyOptimizedRole);
            if (watched && !topLeft.parent().isValid()) {
                updateRows(topLeft.row(), bottomRight.row());
            }
        });
        connect(m_model, &QAbstractItemModel::modelReset, this, &BatchSummary::rebuild);
        connect(m_model, &QAbstractItemModel::layoutChanged, this, &BatchSummary::rebuild);
        connect(m_model, &QAbstractItemModel::rowsMoved, this, &BatchSummary::rebuild);
        // Qt clears QPointers before it emits destroyed, so rebuild() finds no model and empties
        // the totals.
        connect(m_model, &QObject::destroyed, this, &BatchSummary::rebuild);
    }
    rebuild();
    Q_EMIT modelChanged();
}

int BatchSummary::count() const
{
    return int(m_rows.size());
}

int BatchSummary::finished() const
{
    // Whatever is not pending counts as finished, including rows in a state that has no total of
    // its own.
    return count() - m_pending;
}

int BatchSummary::remaining() const
{
    return m_pending;
}

int BatchSummary::optimized() const
{
    return m_optimized;
}

int BatchSummary::failed() const
{
    return m_failed;
}

int BatchSummary::unchanged() const
{
    return m_unchanged;
}

int BatchSummary::stopped() const
{
    return m_stopped;
}

int BatchSummary::warnings() const
{
    return m_warnings;
}

int BatchSummary::restored() const
{
    return m_restored;
}

qint64 BatchSummary::bytesBefore() const
{
    return m_before;
}

qint64 BatchSummary::bytesAfter() const
{
    return m_after;
}

int BatchSummary::nextFailed(int row) const
{
    return nextOf(Kind::Failed, row);
}

int BatchSummary::nextWarning(int row) const
{
    return nextOf(Kind::Warning, row);
}

int BatchSummary::nextOf(Kind kind, int row) const
{
    const int rows = count();
    // A row that is gone counts as none: the search starts at the top.
    const int from = row >= rows ? -1 : std::max(row, -1);
    // Tries every row once, ending with the given one. With 5 rows and row 2 the order is 3, 4, 0,
    // 1, 2; a lone match is therefore found again from itself. With no rows the loop does not run,
    // so nothing is divided by zero.
    for (int step = 1; step <= rows; ++step) {
        const int candidate = (from + step) % rows;
        if (m_rows.at(candidate).kind == kind) {
            return candidate;
        }
    }
    return -1;
}

// Sizes are filled in for optimized and restored rows; the others return early with zeros and so
// add nothing to the byte totals.
BatchSummary::Row BatchSummary::readRow(int row) const
{
    const QModelIndex index = m_model->index(row, 0);
    Row result;
    switch (ImageState(index.data(m_stateRole).toInt())) {
    case ImageState::Waiting:
    case ImageState::Working:
        result.kind = Kind::Pending;
        return result;
    case ImageState::Done:
        result.kind = Kind::Optimized;
        break;
    case ImageState::Failed:
        result.kind = Kind::Failed;
        return result;
    case ImageState::Stopped:
        result.kind = Kind::Stopped;
        return result;
    case ImageState::Warning:
        result.kind = Kind::Warning;
        return result;
    case ImageState::Restored:
        result.kind = Kind::Restored;
        break;
    default:
        result.kind = Kind::Other;
        return result;
    }
    result.before = std::max<qint64>(0, index.data(m_sizeRole).toLongLong());
    const qint64 newSize = index.data(m_newSizeRole).toLongLong();
    // A row already optimized, or with a negative new size, counts as unchanged in size. So size
    // 900 with newSize -1 gives 900 on both sides, and 900 with 600 gives 900 and 600.
    result.after = index.data(m_alreadyOptimizedRole).toBool() || newSize < 0 ? result.before : newSize;
    return result;
}

// Counts a row in with sign 1 and out with -1. Taking out needs the very record that was put in,
// not a fresh reading.
void BatchSummary::add(const Row &row, int sign)
{
    m_pending += row.kind == Kind::Pending ? sign : 0;
    m_optimized += row.kind == Kind::Optimized ? sign : 0;
    m_failed += row.kind == Kind::Failed ? sign : 0;
    m_unchanged += row.kind == Kind::Optimized && row.after == row.before ? sign : 0;
    m_stopped += row.kind == Kind::Stopped ? sign : 0;
    m_warnings += row.kind == Kind::Warning ? sign : 0;
    m_restored += row.kind == Kind::Restored ? sign : 0;
    m_before += sign * row.before;
    m_after += sign * row.after;
}

void BatchSummary::insertRows(int first, int last)
{
    QList<Row> added;
    added.reserve(last - first + 1);
    for (int row = first; row <= last; ++row) {
        added.append(readRow(row));
        add(added.constLast(), 1);
    }
    // Makes room once for the whole block, then fills it, instead of shifting the later rows for
    // each new one.
    m_rows.insert(first, added.size(), Row());
    std::ranges::copy(added, m_rows.begin() + first);
    announce();
}

void BatchSummary::removeRows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        // The model's rows are gone by now, so the stored records say what to subtract.
        add(m_rows.at(row), -1);
    }
    m_rows.remove(first, last - first + 1);
    announce();
}

void BatchSummary::updateRows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        // The old record must be subtracted before it is overwritten.
        add(m_rows.at(row), -1);
        m_rows[row] = readRow(row);
        add(m_rows.at(row), 1);
    }
    announce();
}

void BatchSummary::rebuild()
{
    m_rows.clear();
    m_pending = m_optimized = m_failed = m_unchanged = m_stopped = m_warnings = m_restored = 0;
    m_before = m_after = 0;
    if (m_model) {
        // Role numbers differ between models, so they are looked up by name again on each rebuild.
        // A missing role gives -1.
        const QHash<int, QByteArray> roles = m_model->roleNames();
        m_stateRole = roles.key("imageState", -1);
        m_sizeRole = roles.key("size", -1);
        m_newSizeRole = roles.key("newSize", -1);
        m_alreadyOptimizedRole = roles.key("alreadyOptimized", -1);
        const int rows = m_model->rowCount();
        if (rows > 0) {
            insertRows(0, rows - 1);
            // insertRows() has announced already; a second time would repeat the signal.
            return;
        }
    }
    announce();
}

// The valid clock is the sign of a running batch. Pending rows that are removed rather than
// finished end it too.
void BatchSummary::announce()
{
    if (m_pending > 0 && !m_batchClock.isValid()) {
        m_batchClock.start();
    } else if (m_pending == 0 && m_batchClock.isValid()) {
        const qint64 elapsed = m_batchClock.elapsed();
        // Stopped before the signals go out, so that a listener that adds new work starts a new
        // batch. changed() comes first, so that the totals have been announced when
        // batchFinished() arrives.
        m_batchClock.invalidate();
        Q_EMIT changed();
        Q_EMIT batchFinished(elapsed);
        return;
    }
    Q_EMIT changed();
}
