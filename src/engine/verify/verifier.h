// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QFuture>
#include <QString>

#include "imageinfo.h"

/// How a file's bytes are broken, as its format's decoder found them.
enum class Damage {
    None,
    Truncated,
    Checksum,
    Corrupt,
};

/// The translated word for @p damage that "The image is damaged (%1)" takes.
QString damageText(Damage damage);

/// Whether a result is a complete image that may stand in for its source.
struct Verification {
    bool passed = false;
    /// Untranslated detail for the console when it did not pass.
    QString reason;
    /// SSIM of the result's luma against the source's (1 is identical); -1 when not measured.
    double score = -1;
    /// The source itself is damaged, so no result may take its place.
    Damage sourceDamage = Damage::None;
    /// An SVG result that renders, but unlike its source.
    bool looksDifferent = false;
};

/// How close to its source a result must decode. Every level also asks for a
/// complete decode without warnings and the same dimensions and frames.
enum class Fidelity {
    SameDimensions, ///< lossy settings; an SVG must also render as its source does
    SamePixels, ///< lossless settings: the decoded samples equal the source's
    Perceptual, ///< the SSIM score must reach the floor
};

/// The lowest SSIM a perceptual result may score. pngquant --quality=65-90
/// results on the system's wallpapers scored 0.90 to 1.00 (median 0.97); a
/// wrong or broken picture of the same size scores far lower.
inline constexpr double defaultPerceptualFloor = 0.85;

/// Verifies @p result against @p source on a thread pool of the verifier's
/// own, at most one decode per core. Both files must stay until it finishes.
QFuture<Verification>
verifyResult(const QString &source, const QString &result, ImageType type, Fidelity fidelity, double perceptualFloor = defaultPerceptualFloor);

/// verifyResult() for a @p result of another format than its @p source: a
/// conversion, or a result compared with its source scaled the same way.
QFuture<Verification>
verifyConverted(const QString &source, ImageType sourceType, const QString &result, ImageType resultType, Fidelity fidelity, double perceptualFloor);

/// Whether the raster image @p path decodes completely and without a sign of
/// damage, as a source must to pass as one with nothing to gain; on the
/// verifier's thread pool. An SVG is only read as XML.
QFuture<Verification> verifySource(const QString &path, ImageType type);

/// The same on the calling thread.
Verification verifyResultNow(const QString &source, const QString &result, ImageType type, Fidelity fidelity, double perceptualFloor = defaultPerceptualFloor);
Verification verifyConvertedNow(const QString &source,
                                ImageType sourceType,
                                const QString &result,
                                ImageType resultType,
                                Fidelity fidelity,
                                double perceptualFloor = defaultPerceptualFloor);
