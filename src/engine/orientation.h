// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

/// Writes the EXIF orientation of the JPEG, PNG or WebP @p source into
/// @p result when the source is not upright and @p result has no orientation,
/// so a stripped photo is still shown the right way up. Only that tag is
/// written; the rest of @p result, its color profile included, stays.
///
/// Rewrites @p result, which may give it a new inode: call it before copying
/// attributes onto @p result. Safe to call from any thread. Returns false with
/// a translated reason in @p error (when not null) if either file cannot be
/// read or @p result cannot be written.
bool keepOrientation(const QString &source, const QString &result, QString *error = nullptr);
