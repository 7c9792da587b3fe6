// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include "stats.h"

struct CompareTimes {
    /// From naming the files until both are shown at fit, with their difference.
    Samples open;
    /// The process's processor time meanwhile, on every thread.
    Samples openCpu;
    /// From "100 %" until the tile under the view is decoded.
    Samples fullSize;
    /// The same for a PNG pair, whose decoder reads no part alone.
    Samples pngOpen;
    Samples pngOpenCpu;
    Samples pngFullSize;
    /// Opening a pair of 100 megapixels: how long, and the longest the event loop waited meanwhile.
    Samples hugeOpen;
    Samples hugeGap;
    QString pair; ///< what was compared
    QString failure;
};

/// Opens the compare view on a JPEG pair and a PNG pair of 6000×4000 pixels
/// (a photo and its lossy result, made from a system wallpaper) in a view of
/// 1200×800, in turns, @p runs times each after one opening to warm the
/// caches, and once a JPEG pair of 12000×8400. With @p smoke, small pairs.
CompareTimes measureCompareView(const QString &scratch, int runs, bool smoke);
