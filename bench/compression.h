// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

/// How much each way of compressing saves on the wallpapers of Debian's
/// gnome-backgrounds, mate-backgrounds and desktop-base, and in what time,
/// with the decoded pixels of every lossless result compared with the source.
struct CompressionTable {
    QString text; ///< the table and its notes, ready to print
    QString failure;
};

/// Runs every variant whose name contains @p only on fresh copies in
/// @p scratch; @p smoke takes a few small images and the quick variants only,
/// to check that the section works.
CompressionTable measureCompression(const QString &scratch, int cores, bool smoke, const QString &only);
