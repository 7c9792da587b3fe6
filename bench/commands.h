// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <memory>

#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "stats.h"

/// One tool run as the engine starts it, so a shell can run the very same.
struct ToolCommand {
    QString image; ///< path of the image the run is for
    QStringList arguments; ///< the program first
    int outputArgument = -1; ///< the argument naming the result; -1 when the tool prints it
    bool copyFirst = false; ///< the tool rewrites a copy of the image

    /// The output file of the baseline's run, beside the image like the engine's.
    QString output() const;
    /// The command as a line of shell, whose result then replaces the image.
    QString shellLine() const;
    /// The same run with each tool's own choice of threads.
    ToolCommand withOwnThreading() const;
    /// The same run with a share of @p cores for each of @p jobs tools at once:
    /// oxipng -t, cwebp without -mt.
    ToolCommand withFairShare(int jobs, int cores) const;

private:
    void remove(qsizetype at, qsizetype count);
    /// Puts @p words right after the program.
    void insert(const QStringList &words);
};

/// Runs the engine on @p images with @p jobs at a time, with stand-ins for the
/// table's tools that note their command lines instead of working. The images
/// must lie in one folder and differ in content. Images that get no tool
/// have no command.
QList<ToolCommand> recordCommands(const QList<QUrl> &images, int jobs, const QString &scratch, QString *error);

struct BaselineRun {
    qint64 wallNs = 0;
    /// Of the shell, its tools and everything else they started.
    qint64 processorNs = 0;
    QString failure;
};

/// A baseline run of @p commands under way, with standard output and error
/// in a log, as the engine's tools write into pipes rather than onto a terminal.
class BaselineProcess
{
public:
    BaselineProcess(const QString &program, const QStringList &arguments, const QString &input, const QString &scratch, const QList<ToolCommand> &commands);
    /// Waits for the end and checks that every command left its result.
    BaselineRun finish();

private:
    QString m_program;
    QString m_log;
    QList<ToolCommand> m_commands;
    QProcess m_process;
    QElapsedTimer m_clock;
    qint64 m_wallNs = 0;
    qint64 m_childrenNs = 0; ///< of the children waited for before the start
};

/// Runs @p commands one after another from a bash script.
BaselineRun runShellLoop(const QList<ToolCommand> &commands, const QString &scratch);
/// Runs @p commands through xargs -P @p jobs, each in its own sh.
BaselineRun runXargs(const QList<ToolCommand> &commands, int jobs, const QString &scratch);
/// Starts the same in the background, as a load beside another measurement.
std::unique_ptr<BaselineProcess> startXargs(const QList<ToolCommand> &commands, int jobs, const QString &scratch, QString *error);
