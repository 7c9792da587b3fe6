// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QCoroTask>

#include "imageinfo.h"
#include "toolprocess.h"

class Config;
class ConsoleLog;

/// What became of one image.
struct OptimizeResult {
    enum class Outcome {
        Optimized, ///< a result is in place (it may equal the source)
        Failed, ///< nothing was changed; error says why
        Stopped, ///< stopped on request; nothing was changed
    };
    Outcome outcome = Outcome::Failed;
    /// Translated one-line reason when the image failed.
    QString error;
    /// Translated word on the path the image took, where it had a choice (lossy or lossless).
    QString detail;
};

/// Images at work at the same time, as @p settings ask.
int jobCount(Config *settings);

/// Runs the optimisers for the image's format, each on the one before's
/// result, leaves the result at its newUrl and logs what the tools printed. The source is never changed unless a
/// complete result replaces it in one rename. @p stopper may be null;
/// otherwise it must outlive the run.
QCoro::Task<OptimizeResult> optimizeImage(Config *settings, const ImageInfo &image, ConsoleLog *log, ToolStopper *stopper = nullptr);
