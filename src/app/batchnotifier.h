// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QPointer>
#include <QQmlEngine>
#include <QWindow>

#include "batchsummary.h"

/// Tells the desktop when a long batch ends while the user looks elsewhere.
class BatchNotifier : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(BatchSummary *summary READ summary WRITE setSummary NOTIFY summaryChanged)
    /// No notification while this window is active.
    Q_PROPERTY(QWindow *window MEMBER m_window NOTIFY windowChanged)
    /// Batches shorter than this end without a notification.
    Q_PROPERTY(int minimumDuration MEMBER m_minimumDuration NOTIFY minimumDurationChanged)

public:
    explicit BatchNotifier(QObject *parent = nullptr);

    BatchSummary *summary() const;
    void setSummary(BatchSummary *summary);

    bool shouldNotify(qint64 milliseconds) const;
    /// What the notification says about the list.
    QString text() const;

Q_SIGNALS:
    void summaryChanged();
    void windowChanged();
    void minimumDurationChanged();

private:
    void batchFinished(qint64 milliseconds);

    QPointer<BatchSummary> m_summary;
    QPointer<QWindow> m_window;
    int m_minimumDuration = 5000;
};
