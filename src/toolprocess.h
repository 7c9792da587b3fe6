// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace Optimizer
{
/// How long a tool may take to start and to finish.
struct Limits {
    std::chrono::milliseconds start{30000};
    std::chrono::milliseconds finishBase{30000};
    std::chrono::milliseconds finishPerMiB{10000};
};

/// For tests, which must not wait for real.
void setLimits(const Limits &limits);
}

/// How one run of an optimising tool went.
struct ToolRun {
    bool started = false;
    bool finished = false;
    bool crashed = false;
    int exitCode = 0;
    QByteArray standardOutput;
    QByteArray standardError;
};

/// Runs @p program at low priority and within the limits; its standard output
/// goes to @p standardOutputFile when one is named.
QCoro::Task<ToolRun> runTool(const QString &program, const QStringList &arguments, qint64 sourceSize, const QString &standardOutputFile);

/// The translated reason a run failed, or an empty string when it succeeded.
QString failureReason(const QString &program, const ToolRun &run);
