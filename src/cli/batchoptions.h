// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

class QCommandLineParser;

// The batch mode's options: their names, their help, and the settings they
// change for one run. BatchMode's needsDisplay(), addOptions() and
// isRequested() live here too, since they are about the options alone.
namespace BatchOptions
{
extern const QString batchOption;
extern const QString jsonOption;

/// Changes the settings for this run only, as the options in @p parser ask;
/// they are never saved. Returns what is wrong with the options, or nothing.
QString apply(const QCommandLineParser &parser);

/// Whether @p name (without dashes) is one of the batch mode's options.
bool isOption(const QString &name);
}
