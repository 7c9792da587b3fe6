// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>

#include "fitting.h"
#include "imageinfo.h"
#include "optimizertable.h"
#include "verifier.h"

class Config;

// What is done to one image: the steps, each a run of a tool from the table,
// and how close to the source the result must stay.

/// Brings what a tool lost of @p source back into @p result; false with a
/// translated reason in @p error when it cannot.
using Finish = bool (*)(const QString &source, const QString &result, QString *error);

/// One run within the work on an image; it reads what the step before left.
struct Step {
    Tool tool;
    /// Exit codes by which the tool says it has no result for this image; the
    /// next step then reads what this one was given.
    QList<int> declines;
    /// Its result may differ from the source in pixels, within a perceptual floor.
    bool lossy = false;
    /// It drops the EXIF block, and with it the orientation to put back.
    bool stripsMetadata = false;
    /// Brings back what the tool lost; false with a translated reason on failure.
    Finish finish = nullptr;
    /// What the row says when the step gave a result, and when it declined with an exit code.
    QString taken;
    std::function<QString(int exitCode)> declined;
    /// Its result counts only when smaller than what it read; else it declines with exit code 0.
    bool onlyIfSmaller = false;
};

/// All the work on one image.
struct Plan {
    QList<Step> steps;
    /// How close to the source a result must decode when no lossy step gave it.
    Fidelity fidelity = Fidelity::SameDimensions;
    /// The least SSIM a lossy step's result may have.
    double perceptualFloor = 0;
    /// What the row says about the path, unless a step says more.
    QString detail;
    /// Safer steps, in turn, for when the result renders unlike the source.
    QList<QList<Step>> safer;
    /// What the row says when a safer one gave the result.
    QString saferDetail;
    /// When set, the first step reads the source made upright, and scaled
    /// where it is resized, and the result is compared with that.
    std::optional<Preparation> preparation;
    /// What the row says first when the image is scaled down.
    QString resized;
    /// The format of the result: the source's, unless the plan converts.
    ImageType resultType = ImageType::Unsupported;
};

/// The fidelity that @p settings promise for a result of @p type.
Fidelity fidelityFor(Config *settings, ImageType type);

/// The steps that @p settings ask for on @p image, in its own format and
/// fitted to the size asked for as @p shown says it is shown; none when no
/// tool can make it smaller.
Plan planFor(Config *settings, const ImageInfo &image, const ShownImage &shown = {});

/// The conversion that @p settings ask for on @p image, fitted as planFor()
/// fits it; a plan without steps when the image keeps its format, and then
/// @p kept says why where the row should tell.
Plan conversionPlanFor(Config *settings, const ImageInfo &image, const ShownImage &shown, QString *kept);

/// The name of a format, as the row says it.
QString formatName(ImageType type);

/// What shaped the result of @p plan for @p image: the tools as installed,
/// their arguments and the settings around them, as a short text. A result
/// made under the same fingerprint needs no second run.
QString fingerprintOf(Config *settings, const ImageInfo &image, const Plan &plan);
