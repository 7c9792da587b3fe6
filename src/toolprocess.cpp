// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "toolprocess.h"

#include <QCoroProcess>
#include <QProcess>
#include <QStandardPaths>

#include <KLocalizedString>

#include <unistd.h>

using namespace std::chrono_literals;

namespace
{
Optimizer::Limits s_limits;
}

namespace Optimizer
{
void setLimits(const Limits &limits)
{
    s_limits = limits;
}
}

void ToolStopper::stop()
{
    m_stopped = true;
    if (m_process) {
        m_process->kill();
    }
}

bool ToolStopper::isStopped() const
{
    return m_stopped;
}

void ToolStopper::setProcess(QProcess *process)
{
    m_process = process;
}

QCoro::Task<ToolRun> runTool(const QString &program, const QStringList &arguments, qint64 sourceSize, const QString &standardOutputFile, ToolStopper *stopper)
{
    const Optimizer::Limits limits = s_limits;
    ToolRun run;
    if (stopper && stopper->isStopped()) {
        run.stopped = true;
        co_return run;
    }
    // Starting a program that is not there would only fail after the start limit.
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        co_return run;
    }
    QProcess process;
    // The tools are batch work: the window must not wait for a core behind them.
    process.setChildProcessModifier([] {
        [[maybe_unused]] const int niceness = ::nice(10);
    });
    if (!standardOutputFile.isEmpty()) {
        // The child writes straight to the file: nothing passes through this thread.
        process.setStandardOutputFile(standardOutputFile, QIODevice::Truncate);
    }
    if (stopper) {
        stopper->setProcess(&process);
    }
    auto awaitable = qCoro(process);
    run.started = co_await awaitable.start(program, arguments, QIODevice::ReadWrite, limits.start);
    if (run.started) {
        process.closeWriteChannel();
        const auto limit = limits.finishBase + std::chrono::milliseconds(limits.finishPerMiB.count() * std::max<qint64>(sourceSize, 0) / (1 << 20));
        run.finished = co_await awaitable.waitForFinished(limit);
        if (!run.finished) {
            process.kill();
            co_await awaitable.waitForFinished(5s);
        }
        run.crashed = process.exitStatus() == QProcess::CrashExit;
        run.exitCode = process.exitCode();
    }
    if (stopper) {
        run.stopped = stopper->isStopped();
        stopper->setProcess(nullptr);
    }
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    co_return run;
}

QString failureReason(const QString &program, const ToolRun &run)
{
    if (!run.started) {
        return QStandardPaths::findExecutable(program).isEmpty() ? i18nc("@info", "%1 is not installed", program)
                                                                 : i18nc("@info", "%1 could not be started", program);
    }
    if (!run.finished) {
        return i18nc("@info", "%1 took too long and was stopped", program);
    }
    if (run.crashed) {
        return i18nc("@info", "%1 crashed", program);
    }
    if (run.exitCode != 0) {
        return i18nc("@info", "%1 failed with exit status %2", program, run.exitCode);
    }
    return {};
}
