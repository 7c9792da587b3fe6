// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

/// Puts the chunks of the PNG @p source that decide how the picture looks
/// (the color profile, cICP with the HDR mastering display and light levels,
/// sRGB, gamma and chromaticities) into the PNG @p result where the result
/// lacks them or has them changed: pngquant drops most of them, oxipng's
/// "--strip safe" the newer ones. Rewrites @p result; the rest of it stays.
/// Returns false with a translated reason in @p error (when not null) if
/// either file cannot be read or @p result cannot be written.
bool keepColorProfile(const QString &source, const QString &result, QString *error = nullptr);

/// The same, and for the other metadata chunks of @p source too (text, EXIF,
/// the time and the physical size), so that @p result has each of them byte
/// for byte. oxipng keeps one chunk of each kind, the last, so a second text is
/// lost; pngquant drops the EXIF and the time. Returns false with a
/// translated reason in @p error (when not null) when @p result cannot have them.
bool keepPngMetadata(const QString &source, const QString &result, QString *error = nullptr);
