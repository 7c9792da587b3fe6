// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

class ImageModel;

struct EngineRun {
    qint64 wallNs = 0; ///< from adding the images until the batch has ended
    qint64 longestGapNs = 0; ///< between two turns of the event loop, when probed
    qint64 longestBusyNs = 0; ///< processor time the GUI thread spent between two turns, at most
    QStringList failures; ///< "image: reason" for every row not optimised
};

/// Adds @p images to a fresh ImageModel, as a drop on the window does, with
/// @p jobs images at a time, and returns once the batch has ended.
EngineRun runEngine(const QList<QUrl> &images, int jobs, bool probeEventLoop);

/// Returns once no row of @p model waits or is at work.
void waitForBatchEnd(ImageModel &model);
