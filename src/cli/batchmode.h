// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QStringList>

class KAboutData;
class QCommandLineParser;

/// `pixtrim --batch`: optimises the files a command line names with the
/// window's engine, without a window or a display, and reports on the terminal.
namespace BatchMode
{
/// Whether the command line needs a display. Decided from the raw arguments,
/// before there is an application object: the batch mode, --help, --version,
/// --author and --license run without one.
bool needsDisplay(int argc, char *argv[]);

/// Adds the options of the batch mode to the window's parser, so --help lists them.
void addOptions(QCommandLineParser &parser);

/// Whether the arguments are for the batch mode: --batch, or one of its options.
bool isRequested(const QStringList &arguments);

/// Parses the application's arguments, optimises what they name and reports.
/// Returns the exit status: 0 when every file was optimised, 1 when some
/// failed, 2 for a bad command line or files it cannot name, 128 plus the
/// signal when interrupted.
int run(QCommandLineParser &parser, KAboutData &about);
}
