// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "toolprocess.h"

#include <QCoroProcess>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <KLocalizedString>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace
{
Optimizer::Limits s_limits;

/// Past its budget a tool gets SIGXCPU, which it may catch; this much later the kernel kills it.
constexpr rlim_t s_processorGrace = 2;

/// Processor time of @p pid and of the children it has waited for, in clock
/// ticks, or -1 once it is gone.
qint64 processorTicks(qint64 pid)
{
    QFile file(u"/proc/%1/stat"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // Files under /proc have no size, so read them in one go rather than up to an end.
    const QByteArray stat = file.readAll();
    // The program name before the fields may hold spaces and brackets; the state follows the last ')'.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    constexpr qsizetype utime = 11; // field 14 of proc_pid_stat(5), counted from the state
    if (fields.size() < utime + 4) {
        return -1;
    }
    qint64 ticks = 0;
    for (qsizetype field = utime; field < utime + 4; ++field) {
        ticks += fields.at(field).toLongLong();
    }
    return ticks;
}

/// Whole seconds, as the kernel counts them; the share of a started MiB is left to the base.
rlim_t processorBudget(const Optimizer::Limits &limits, qint64 sourceSize)
{
    const qint64 seconds = limits.processorBase.count() + limits.processorPerMiB.count() * std::max<qint64>(sourceSize, 0) / (1 << 20);
    // The kernel takes a limit of 0 for one second.
    return rlim_t(std::max<qint64>(seconds, 1));
}

std::chrono::milliseconds pollInterval(const Optimizer::Limits &limits)
{
    return std::clamp(limits.idle / 8, std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
}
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
    const rlim_t budget = processorBudget(limits, sourceSize);
    QProcess process;
    // A tool that ignored SIGXCPU would only meet its budget's kill.
    process.setUnixProcessParameters(QProcess::UnixProcessFlag::ResetSignalHandlers);
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([&process, budget, parent] {
        // The tools are batch work: the window must not wait for a core behind them.
        [[maybe_unused]] const int niceness = ::nice(10);
        // Counting processor time rather than the clock: waiting for a core costs none.
        rlimit cpu{};
        if (::getrlimit(RLIMIT_CPU, &cpu) == 0) {
            cpu.rlim_cur = std::min(budget, cpu.rlim_max);
            cpu.rlim_max = std::min(budget + s_processorGrace, cpu.rlim_max);
            ::setrlimit(RLIMIT_CPU, &cpu);
        }
        // A tool must not outlive the application, even one killed outright.
        // This thread forked the tool and lives as long as the application.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            process.failChildProcessModifier("the application ended before the tool started", 0);
        }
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
        const qint64 pid = process.processId();
        const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        qint64 ticks = processorTicks(pid);
        QElapsedTimer idle;
        idle.start();
        while (process.state() != QProcess::NotRunning) {
            if (co_await awaitable.waitForFinished(pollInterval(limits))) {
                break;
            }
            if (const qint64 now = processorTicks(pid); now != ticks) {
                ticks = now;
                idle.restart();
            } else if (idle.durationElapsed() >= limits.idle) {
                run.limit = ToolRun::Limit::Idle;
                process.kill();
                co_await awaitable.waitForFinished(5s);
                break;
            }
        }
        run.crashed = process.exitStatus() == QProcess::CrashExit;
        run.exitCode = process.exitCode();
        if (run.crashed && run.limit == ToolRun::Limit::None) {
            // A tool that caught SIGXCPU gets SIGKILL when the grace is over;
            // its last reading then shows the budget used up.
            const bool budgetUsed = ticksPerSecond > 0 && ticks >= qint64(budget) * ticksPerSecond;
            if (run.exitCode == SIGXCPU || (run.exitCode == SIGKILL && budgetUsed && !(stopper && stopper->isStopped()))) {
                run.limit = ToolRun::Limit::ProcessorTime;
            }
        }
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
    switch (run.limit) {
    case ToolRun::Limit::ProcessorTime:
        return i18nc("@info", "%1 used more processor time than allowed and was stopped", program);
    case ToolRun::Limit::Idle:
        return i18nc("@info", "%1 stopped responding and was stopped", program);
    case ToolRun::Limit::None:
        break;
    }
    if (run.crashed) {
        return i18nc("@info", "%1 crashed", program);
    }
    if (run.exitCode != 0) {
        return i18nc("@info", "%1 failed with exit status %2", program, run.exitCode);
    }
    return {};
}
