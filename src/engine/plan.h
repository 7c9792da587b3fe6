// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <functional>

#include <QList>
#include <QString>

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
};

/// The fidelity that @p settings promise for a result of @p type.
Fidelity fidelityFor(Config *settings, ImageType type);

/// The steps that @p settings ask for on @p image; none when no tool can make it smaller.
Plan planFor(Config *settings, const ImageInfo &image);

/// What shaped the result of @p plan for @p image: the tools as installed,
/// their arguments and the settings around them, as a short text. A result
/// made under the same fingerprint needs no second run.
QString fingerprintOf(Config *settings, const ImageInfo &image, const Plan &plan);
