// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QList>
#include <QString>
#include <QUrl>

struct BatchRun {
    qint64 addNs = 0; ///< the addImages call, including the start of the first tools
    qint64 peakBytes = 0; ///< peak resident memory while adding, above that before
    qint64 removeNs = 0; ///< removeImage(0) while the pass works on the batch
    QString failure;
};

/// A line of /proc/self/status such as "VmRSS:", in bytes.
qint64 residentBytes(const QByteArray &field);

/// Makes the peak resident memory start again from the current one.
bool resetPeak();

/// Writes @p urls where a batch child can read them.
bool writeBatchList(const QString &path, const QList<QUrl> &urls);

/// Reads what writeBatchList() wrote; false, with a message, when it cannot.
bool readBatchList(const QString &path, QList<QUrl> *urls);

/// Runs one big-batch measurement in a fresh process, so its peak memory is its own.
BatchRun measureBatch(const QString &listPath, int jobs);

/// The child's side of measureBatch; prints its figures and returns the exit code.
int runBatchChild(const QString &listPath, int jobs);
