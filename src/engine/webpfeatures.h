// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

/// What a WebP file's chunks say about it, as libwebp's demuxer reads them.
struct WebpFeatures {
    bool lossy = false; ///< a still image in a VP8 bitstream
    bool exif = false;
    bool xmp = false;
};

/// The features of the WebP file @p path; all false for what is not one.
/// The file's access time stays as it was.
WebpFeatures webpFeaturesOf(const QString &path);
