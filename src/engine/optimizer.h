// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <functional>

#include <QCoroTask>

#include "imageinfo.h"
#include "toolprocess.h"

class Config;

/// What became of one image.
struct OptimizeResult {
    enum class Outcome {
        Optimized, ///< a result is in place (it may equal the source)
        Failed, ///< nothing was changed; error says why
        Stopped, ///< stopped on request; nothing was changed
        AlreadyDone, ///< done before under the same settings and tools; nothing ran
        Damaged, ///< the source is damaged and was left as it was; error says so
    };
    Outcome outcome = Outcome::Failed;
    /// Translated one-line reason when the image failed.
    QString error;
    /// What the verifier found when it refused the result, untranslated, or nothing.
    QString reason;
    /// Translated word on the path the image took, where it had a choice (lossy or lossless).
    QString detail;
    /// What the tools printed and the checks found, one entry per attempt, for the console.
    QStringList console;
    /// The result in place may decode to other pixels than the source: no check held it to the same ones.
    bool pixelsChanged = false;
    /// SSIM of the result against the source where a lossy step's result was measured; -1 otherwise.
    double ssim = -1;
    /// Where the result went when not at the image's newUrl: a conversion
    /// that did not pay left the image in its own format.
    QUrl newUrl = {};
    /// Optimized, but nothing was written: the source is its own result.
    bool unchanged = false;
};

/// What becomes of a file that already has the name of a new result beside
/// its original and is not our own earlier result for it.
enum class ExistingFiles {
    MoveToTrash, ///< it goes to the Trash first, and the row says so
    Refuse, ///< the image fails, and the file stays
    Replace, ///< the result takes its place (the command line's --force)
};
void setExistingFiles(ExistingFiles policy);

/// Whether an image that the done database has, done under the same settings
/// and tools, is passed over (the default) or optimised again (--force).
void setSkipFinished(bool skip);

/// The pixels that verification may decode at once, shared by every image
/// of the process: this, not the number of jobs, bounds its memory. Any one
/// image is let through alone, however large.
Quota *decodedPixels();

/// Called on the worker that puts a result's bytes in the target's folder,
/// once they are there under a name of ours with the original's attributes
/// and flushed, before the identity checks and the rename; for the tests.
using StagingHook = std::function<void(const QString &target)>;
void setStagingHook(StagingHook hook);

/// Images at work at the same time, as @p settings ask.
int jobCount(Config *settings);

/// Runs the optimisers for the image's format, each on the one before's
/// result, leaves the result at its newUrl and hands back what the tools printed. The source is never changed unless a
/// complete result replaces it in one rename. @p stopper may be null;
/// otherwise it must outlive the run. @p toolSlot, when given, is the slot
/// the image's tools run in: given back as soon as the last of them has
/// ended, before the result is verified, and taken again should the image
/// need its tools once more.
QCoro::Task<OptimizeResult> optimizeImage(Config *settings, const ImageInfo &image, ToolStopper *stopper = nullptr, Quota::Share *toolSlot = nullptr);
