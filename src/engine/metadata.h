// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

// What "keep metadata" promises: the result has every metadata segment of
// its source, byte for byte. A PNG's chunks are in colorprofile.h.

/// Puts every APPn and COM segment of the JPEG @p source that the JPEG
/// @p result lacks back into it, after the result's own, as the source has it:
/// jpegoptim keeps only the EXIF, the first XMP, IPTC, the color profile and
/// comments, so extended XMP and an application's own segments are lost. The
/// JFIF and Adobe segments are left to the encoder, which writes its own.
/// Returns false with a translated reason in @p error (when not null) when
/// @p result cannot have them.
bool keepJpegMetadata(const QString &source, const QString &result, QString *error = nullptr);

/// Whether the WebP @p result has every EXIF, XMP and color profile chunk of
/// the WebP @p source byte for byte, as cwebp keeps them; false with a
/// translated reason in @p error (when not null) otherwise.
bool keepWebpMetadata(const QString &source, const QString &result, QString *error = nullptr);

/// Gives the WebP @p result each EXIF, XMP and color profile block of
/// @p prepared that it lacks. @p prepared is the picture libvips wrote
/// turned upright or scaled, whose EXIF says orientation 1 and which has only
/// the blocks "keep metadata" asks for; cwebp takes no EXIF from such a PNG.
/// The result is rewritten whole. Returns false with a translated reason in
/// @p error (when not null) when it cannot have them.
bool addWebpMetadata(const QString &prepared, const QString &result, QString *error = nullptr);
