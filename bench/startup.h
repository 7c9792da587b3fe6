// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include "stats.h"

struct StartupTimes {
    Samples pixtrim;
    Samples floor; ///< the minimal Kirigami window
    /// Pixtrim started on copies of the system's wallpapers
    Samples wallpapersFrame;
    Samples wallpapersFirstTool; ///< until the first optimiser started
    Samples wallpapersLastTool; ///< until every image's optimiser had started
    /// Until the window answered an X event sent the moment it was mapped:
    /// none without Xvfb, or where the benchmark was built without libxcb.
    Samples pixtrimEvent;
    Samples floorEvent;
    int wallpapers = 0;
    Samples settingsFirst; ///< from the Settings action to the next frame, first time
    Samples settingsAgain; ///< the same, the second time in the same process
    /// The window's own processor time, in millionths of a core, while as
    /// many tools as jobs work (stand-ins that only sleep), and with none.
    Samples windowWorking;
    Samples windowIdle;
    int windowTools = 0;
    /// The longest round trip of a ping to the window, sent every few
    /// milliseconds from its mapping until the first tools had started and
    /// the shown rows had their thumbnails, Pixtrim given the photos
    /// (tools that only sleep), and the minimal Kirigami window as long.
    Samples photosStall;
    Samples floorStall;
    /// The same once the first ping, which waits for the first frame, is answered.
    Samples photosLaterStall;
    Samples floorLaterStall;
    Samples photosPeak; ///< Pixtrim's resident high-water mark meanwhile
    int photos = 0;
    int photoTools = 0;
    QString display; ///< where the windows were shown
    QString failure;
};

/// Times from starting each program until its window's first frame is on
/// screen, taking turns, after one start of each to warm the caches; and the
/// openings of the settings page, twice in each of @p runs processes. With
/// @p fewWallpapers, Pixtrim is started on two wallpapers rather than all.
/// Then the window's processor time, while working and idle. Before all that,
/// with @p photos, the longest stall of the window around its first frame
/// with those on its command line; without @p launches, only that.
StartupTimes measureStartup(const QString &scratch, int runs, bool fewWallpapers, const QStringList &photos, bool launches);
