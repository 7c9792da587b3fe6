// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>

#include "imageinfo.h"
#include "verifier.h"

class Config;

/// What a tool's failure means, where the tool tells it in a way of its own.
enum class ToolFailure {
    OutOfMemory,
    Damaged, ///< the image cannot be read
    Unsupported, ///< the image uses what the tool cannot read
};

/// One way a tool tells of a failure: by its exit status, or by words of the
/// message it prints on standard error.
struct FailureSign {
    ToolFailure failure;
    /// The exit status, or -1 where the words tell.
    int exitCode = -1;
    QByteArray words;
};

/// One run of a tool as the optimising frame sees it.
struct Tool {
    QString program;
    /// Builds the argument vector for reading @c source and leaving the result in @c output.
    std::function<QStringList(const QString &source, const QString &output)> arguments;
    enum class Output {
        File, ///< the tool writes the file named in its arguments
        Copy, ///< the tool rewrites a copy of the source in place
        StandardOutput, ///< the tool prints the image
    } output = Output::File;
    enum class Stream {
        StandardOutput,
        StandardError,
    } recorded = Stream::StandardError;
    /// The first that matches a failed run gives its reason.
    QList<FailureSign> failures;
};

/// One optimising program: what it works on and how it is run.
struct ToolRow {
    QString program;
    /// The files it optimises; empty for a helper that only serves another row's format.
    QStringList mimeTypes;
    ImageType type = ImageType::Unsupported;
    Tool::Output output = Tool::Output::File;
    Tool::Stream recorded = Tool::Stream::StandardError;
    /// Without "keep metadata" it drops the EXIF block, and with it the orientation to put back.
    bool stripsMetadata = true;
    QStringList (*arguments)(Config *settings, const QString &source, const QString &output) = nullptr;
    QList<FailureSign> failures;
    /// The row whose format this one serves when that row's program is missing,
    /// so that the setup is complete with either.
    QString standsInFor;
    /// For a converter: the arguments of a conversion into its format, lossless or at the format's quality.
    QStringList (*conversionArguments)(Config *settings, bool lossless, const QString &source, const QString &output) = nullptr;

    /// The run as @p settings ask for it.
    Tool tool(Config *settings) const;
    /// The run that converts into the row's format; only for a row with conversionArguments.
    Tool conversion(Config *settings, bool lossless) const;
};

/// Every program Pixtrim runs, the optimisers first.
const QList<ToolRow> &toolTable();

/// The row that optimises @p type, or null.
const ToolRow *toolFor(ImageType type);

/// The row of @p program, or null.
const ToolRow *toolRow(const QString &program);

/// The names of all programs in the table, in its order.
QStringList toolPrograms();

/// The svgo configuration that Pixtrim installs, for metadata kept or not; empty when it cannot be found.
QString svgoConfig(bool keepMetadata);

/// Where the search path finds @p program, and its size and modification
/// time: an update changes them, and may change what it makes. An empty
/// path when it is not installed.
struct InstalledTool {
    QString path;
    qint64 size = 0;
    qint64 modifiedMs = 0;
};
InstalledTool installedTool(const QString &program);

/// While one is held, installedTool() and svgoConfig() look each tool and
/// file up once: a run over thousands of images asks the search path a few
/// times, not several times an image. Without one, every call looks anew.
class ToolLookupScope
{
public:
    ToolLookupScope();
    ~ToolLookupScope();
    ToolLookupScope(const ToolLookupScope &) = delete;
    ToolLookupScope &operator=(const ToolLookupScope &) = delete;
};

/// scour's arguments that keep the drawing: every coordinate to 8 digits, every ID.
QStringList scourSafeArguments(const QString &source, const QString &output);

/// The stored PNG level of "Maximum": oxipng with zopfli, up to pngZopfliPixels.
inline constexpr int pngMaximumLevel = 7;

/// The largest image "Maximum" gives zopfli; a larger one takes "Balanced".
/// zopfli took about 0.23 s of processor time per thousand pixels on icons
/// and documentation figures, so this bounds an image at about two minutes.
inline constexpr qint64 pngZopfliPixels = 500'000;

/// The oxipng level @p settings ask for: 4 to 6 save no more than 3 (and 5
/// and 6 often less); "Maximum" runs as 3 where zopfli does not.
int oxipngLevel(Config *settings);

/// oxipng's arguments for "Maximum" on an image small enough for zopfli: level
/// 2, whose two trials gave the same bytes as level 3's six in a third of the time.
QStringList oxipngZopfliArguments(Config *settings, const QString &output);

/// How far below the lossy PNG quality asked for pngquant may go before it gives up.
int pngQualityFloor(Config *settings);
