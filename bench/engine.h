// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "stats.h"

class ImageModel;

struct EngineRun {
    qint64 wallNs = 0; ///< from adding the images until the batch has ended
    qint64 longestGapNs = 0; ///< between two turns of the event loop, when probed
    qint64 longestBusyNs = 0; ///< processor time the GUI thread spent between two turns, at most
    /// Of the slot capacity (jobs × wall time), the share left free while images waited, when probed.
    double freeSlotShare = 0;
    qint64 longestShortNs = 0; ///< the longest stretch with fewer tools than jobs while images waited
    QStringList failures; ///< "image: reason" for every row not optimised
    /// Over the same time: Pixtrim's own threads, its GUI thread among them, and its tools.
    ProcessorTimes processor;
};

/// A 1 ms timer on the GUI thread: the longest time between two of its ticks
/// is the longest the event loop was kept from turning. The thread's own
/// processor time in between tells work on it from waiting for a free core.
class GapProbe
{
public:
    GapProbe();
    /// With @p model and @p jobs, also counts the tool slots left free while its rows wait.
    void start(const ImageModel *model = nullptr, int jobs = 0);
    void stop(EngineRun *run);

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longest = 0;
    qint64 m_longestBusy = 0;
    const ImageModel *m_model = nullptr;
    int m_jobs = 0;
    /// Rows seen at work or done: the rest wait.
    QSet<int> m_started;
    double m_freeSlotNs = 0;
    qint64 m_shortSince = -1;
    qint64 m_longestShort = 0;
};

/// Adds @p images to a fresh ImageModel, as a drop on the window does, with
/// @p jobs images at a time, and returns once the batch has ended.
EngineRun runEngine(const QList<QUrl> &images, int jobs, bool probeEventLoop);

/// Returns once no row of @p model waits or is at work.
void waitForBatchEnd(ImageModel &model);

/// Loads the image libraries through @p model and returns once they are, as
/// the window has them by the time a user can add anything.
void waitForPrepared(ImageModel &model);
