// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QList>
#include <QString>

struct FolderRun {
    qint64 listNs = 0; ///< from adding the folder until its last row is listed
    qint64 longestGapNs = 0; ///< of the event loop while listing, tools at work
    qint64 longestBusyNs = 0; ///< processor time of the GUI thread between two turns
    qint64 stopNs = 0; ///< from stop() until no tool process of ours remains
    QString failure;
};

struct WholeBatchRun {
    qint64 peakBytes = 0; ///< peak resident memory above that of an empty model
    qint64 peakTotalBytes = 0; ///< the process's own peak resident memory
    qint64 wallNs = 0;
    QString failure;
};

/// Makes @p folders folders, in two levels, of @p filesPerFolder images each:
/// hard links to @p sources, so the tree costs no space.
bool createTree(const QString &root, const QList<QString> &sources, int folders, int filesPerFolder);

/// Adds @p root to a model in a fresh process with @p jobs jobs, then stops
/// the batch once every row is listed.
FolderRun measureFolder(const QString &root, int files, int jobs);

/// Optimises every file of @p listPath in a fresh process, so its peak memory is its own.
/// With @p rerun, the images are all done already and must be passed over
/// as such; otherwise each one is optimised, whatever was done before.
WholeBatchRun measureWholeBatch(const QString &listPath, int jobs, bool rerun = false);

struct BatchModeRun {
    qint64 peakBytes = 0; ///< pixtrim --batch's own peak resident memory, its tools apart
    qint64 wallNs = 0;
    QString failure;
};

/// Runs @p program (pixtrim) with --batch in place on @p files, @p jobs at a
/// time, with a home of its own, watching the process's peak memory.
BatchModeRun measureBatchMode(const QString &program, const QStringList &files, int jobs, const QString &home);

/// The children's sides; they print their figures and return the exit code.
int runFolderChild(const QString &root, int files, int jobs);
int runWholeBatchChild(const QString &listPath, int jobs, bool rerun);
