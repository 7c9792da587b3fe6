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

/// How far below the lossy PNG quality asked for pngquant may go before it gives up.
int pngQualityFloor(Config *settings);
