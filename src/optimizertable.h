// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>

#include "imageinfo.h"

class Config;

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

    /// The run as @p settings ask for it.
    Tool tool(Config *settings) const;
};

/// Every program Pixtrim runs, the optimisers first.
const QList<ToolRow> &toolTable();

/// The row that optimises @p type, or null.
const ToolRow *toolFor(ImageType type);

/// The row of @p program, or null.
const ToolRow *toolRow(const QString &program);

/// The names of all programs in the table, in its order.
QStringList toolPrograms();
