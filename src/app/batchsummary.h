// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QQmlEngine>

/// Counts and byte totals of a list of images, kept up to date from the
/// model's own change signals. Reads the roles "imageState", "size", "newSize" and
/// "alreadyOptimized" by name, so any model with them will do.
class BatchSummary : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QAbstractItemModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int count READ count NOTIFY changed)
    /// Rows no longer waiting or at work, whatever their outcome.
    Q_PROPERTY(int finished READ finished NOTIFY changed)
    Q_PROPERTY(int remaining READ remaining NOTIFY changed)
    Q_PROPERTY(int optimized READ optimized NOTIFY changed)
    Q_PROPERTY(int failed READ failed NOTIFY changed)
    /// Optimized rows whose tools could not make them smaller.
    Q_PROPERTY(int unchanged READ unchanged NOTIFY changed)
    /// Rows stopped before they were done.
    Q_PROPERTY(int stopped READ stopped NOTIFY changed)
    /// Rows left as they were for a reason worth knowing, such as a damaged source.
    Q_PROPERTY(int warnings READ warnings NOTIFY changed)
    /// Rows whose original was put back.
    Q_PROPERTY(int restored READ restored NOTIFY changed)
    /// Sizes of the optimised and restored rows before and after, as the files
    /// are now: a row left as it was, or put back, counts its size on both sides.
    Q_PROPERTY(qint64 bytesBefore READ bytesBefore NOTIFY changed)
    Q_PROPERTY(qint64 bytesAfter READ bytesAfter NOTIFY changed)

public:
    explicit BatchSummary(QObject *parent = nullptr);

    QAbstractItemModel *model() const;
    void setModel(QAbstractItemModel *model);

    int count() const;
    int finished() const;
    int remaining() const;
    int optimized() const;
    int failed() const;
    int unchanged() const;
    int stopped() const;
    int warnings() const;
    int restored() const;
    qint64 bytesBefore() const;
    qint64 bytesAfter() const;

    /// The first failed row after @p row, going round to the top; -1 when none failed.
    Q_INVOKABLE int nextFailed(int row) const;
    /// The first row after @p row that ended with a warning, going round to the top; -1 when none did.
    Q_INVOKABLE int nextWarning(int row) const;

Q_SIGNALS:
    void modelChanged();
    void changed();
    /// Work ran out, @p milliseconds after it began.
    void batchFinished(qint64 milliseconds);

private:
    enum class Kind : quint8 {
        Pending,
        Optimized,
        Failed,
        Stopped,
        Warning,
        Restored,
        Other,
    };
    struct Row {
        Kind kind = Kind::Pending;
        qint64 before = 0;
        qint64 after = 0;
    };

    Row readRow(int row) const;
    int nextOf(Kind kind, int row) const;
    void add(const Row &row, int sign);
    void insertRows(int first, int last);
    void removeRows(int first, int last);
    void updateRows(int first, int last);
    void rebuild();
    void announce();

    QPointer<QAbstractItemModel> m_model;
    QList<Row> m_rows;
    int m_stateRole = -1;
    int m_sizeRole = -1;
    int m_newSizeRole = -1;
    int m_alreadyOptimizedRole = -1;
    int m_pending = 0;
    int m_optimized = 0;
    int m_failed = 0;
    int m_unchanged = 0;
    int m_stopped = 0;
    int m_warnings = 0;
    int m_restored = 0;
    qint64 m_before = 0;
    qint64 m_after = 0;
    QElapsedTimer m_batchClock;
};
