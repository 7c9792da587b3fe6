// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "toolprocess.h"

#include <QCoroProcess>
#include <QCoroThread>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>
#include <QtNumeric>

#include <KLocalizedString>

#include <algorithm>
#include <csignal>
#include <limits>
#include <utility>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace
{
ToolLimits::Limits s_limits;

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
rlim_t processorBudget(const ToolLimits::Limits &limits, qint64 sourceSize)
{
    const qint64 seconds = limits.processorBase.count() + limits.processorPerMiB.count() * std::max<qint64>(sourceSize, 0) / (1 << 20);
    // The kernel takes a limit of 0 for one second.
    return rlim_t(std::max<qint64>(seconds, 1));
}

/// Ends the tool with whatever it started, as it leads its own process group.
void killTool(QProcess *process)
{
    if (process->state() == QProcess::NotRunning) {
        return;
    }
    // Until the child has made its group there is none: then the tool alone.
    const auto pid = pid_t(process->processId());
    if (pid <= 0 || ::kill(-pid, SIGKILL) != 0) {
        process->kill();
    }
}

/// killTool() on the process's own thread, from any thread; the caller
/// keeps @p process alive until this returns. A process that goes first
/// takes the call with it.
void killToolLater(QProcess *process)
{
    QMetaObject::invokeMethod(
        process,
        [process] {
            killTool(process);
        },
        Qt::QueuedConnection);
}

/// Guards every ToolStopper: stop() comes from the owner's thread while the
/// run sets and clears the process on the launcher.
QMutex *stopperMutex()
{
    static QMutex mutex;
    return &mutex;
}

std::chrono::milliseconds pollInterval(const ToolLimits::Limits &limits)
{
    return std::clamp(limits.idle / 8, std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
}

/// The programs the kernel has ended for lack of memory since it started,
/// the memory of a control group's included.
qint64 oomKills()
{
    QFile file(u"/proc/vmstat"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("oom_kill ")) {
            return line.mid(9).toLongLong();
        }
    }
    return -1;
}

/// Whether a tool says it failed for lack of memory, as each of ours does
/// once it meets its limit: Rust's allocator (oxipng), libjpeg and jpegoptim,
/// libwebp, Python (scour), the GNU OpenMP of pngquant and Perl.
bool saysOutOfMemory(const QByteArray &standardError)
{
    static const QByteArrayList phrases{"out of memory",
                                        "out_of_memory",
                                        "memory_error",
                                        "memoryerror",
                                        "insufficient memory",
                                        "not enough memory",
                                        "memory allocation of",
                                        "cannot allocate memory",
                                        "thread creation failed"};
    const QByteArray text = standardError.toLower();
    return std::ranges::any_of(phrases, [&text](const QByteArray &phrase) {
        return text.contains(phrase);
    });
}
}

namespace ToolLimits
{
void setLimits(const Limits &limits)
{
    s_limits = limits;
}
}

qint64 memoryBudget(const ToolLimits::Limits &limits, const Workload &workload)
{
    // Each term at most a quarter of the range, so that their sum cannot overflow.
    const auto times = [](qint64 count, qint64 bytes) {
        qint64 product = 0;
        return qMulOverflow(std::max<qint64>(count, 0), bytes, &product) ? std::numeric_limits<qint64>::max() / 4
                                                                         : std::min(product, std::numeric_limits<qint64>::max() / 4);
    };
    const qint64 image = times(workload.pixels, limits.memoryPerPixel) + times(workload.sourceSize, limits.memoryPerByte);
    const qint64 machine = times(::sysconf(_SC_PHYS_PAGES), ::sysconf(_SC_PAGESIZE));
    return limits.memoryBase + std::min(image, machine / std::max(workload.jobs, 1));
}

/// A tool's place among the running ones for the time of its run.
class RunningTool
{
public:
    /// Listed before the check of isEnding(), so that endAll() either sees
    /// the process or this sees it ending.
    explicit RunningTool(QProcess *process)
        : m_process(process)
    {
        RunningTools *tools = RunningTools::instance();
        const QMutexLocker lock(&tools->m_mutex);
        tools->m_processes.append(process);
    }
    RunningTool(const RunningTool &) = delete;
    RunningTool &operator=(const RunningTool &) = delete;
    ~RunningTool()
    {
        RunningTools *tools = RunningTools::instance();
        {
            const QMutexLocker lock(&tools->m_mutex);
            tools->m_processes.removeOne(m_process);
        }
        tools->settle();
    }

private:
    QProcess *m_process;
};

RunningTools *RunningTools::instance()
{
    static RunningTools tools;
    return &tools;
}

bool RunningTools::endAll(std::chrono::milliseconds unwind)
{
    {
        const QMutexLocker lock(&m_mutex);
        m_ending = true;
        for (QProcess *process : std::as_const(m_processes)) {
            killToolLater(process);
        }
    }
    if (isIdle()) {
        return true;
    }
    QEventLoop loop;
    // Queued where the last run ends on the launcher.
    connect(this, &RunningTools::noneRunning, &loop, &QEventLoop::quit);
    QTimer::singleShot(unwind, &loop, &QEventLoop::quit);
    // A run that ended between the look above and the connection.
    if (!isIdle()) {
        loop.exec();
    }
    return isIdle();
}

bool RunningTools::isEnding() const
{
    return m_ending;
}

int RunningTools::count() const
{
    const QMutexLocker lock(&m_mutex);
    return int(m_processes.size());
}

QThread *RunningTools::launcher()
{
    // Made on first use and never ended, nor deleted: it must outlive every
    // tool, the last of which endAll() ends as the application quits, and a
    // thread still running at exit would make ~QThread abort.
    static QThread *const thread = [] {
        auto *launcher = new QThread;
        launcher->setObjectName(u"pixtrim tools"_s);
        launcher->start();
        return launcher;
    }();
    return thread;
}

bool RunningTools::isIdle() const
{
    const QMutexLocker lock(&m_mutex);
    return m_processes.isEmpty() && m_work == 0;
}

void RunningTools::settle()
{
    if (isIdle()) {
        Q_EMIT noneRunning();
    }
}

RunningTools::Work::Work()
{
    RunningTools *tools = instance();
    const QMutexLocker lock(&tools->m_mutex);
    ++tools->m_work;
}

RunningTools::Work::~Work()
{
    RunningTools *tools = instance();
    {
        const QMutexLocker lock(&tools->m_mutex);
        --tools->m_work;
    }
    tools->settle();
}

Quota::Quota(qint64 capacity, QObject *parent)
    : QObject(parent)
    , m_capacity(capacity)
{
}

Quota::~Quota()
{
    // Their frames must end, or quitting would wait for them in vain.
    while (!m_waiting.empty()) {
        const std::coroutine_handle<> handle = m_waiting.front().handle;
        m_waiting.pop_front();
        handle.resume();
    }
}

qint64 Quota::capacity() const
{
    return m_capacity;
}

void Quota::setCapacity(qint64 capacity)
{
    const bool grew = capacity > m_capacity;
    m_capacity = capacity;
    if (grew) {
        serve();
        if (m_waiting.empty() && m_used < m_capacity) {
            Q_EMIT freed();
        }
    }
}

qint64 Quota::used() const
{
    return m_used;
}

bool Quota::fits(qint64 amount) const
{
    return m_used == 0 || m_used + amount <= m_capacity;
}

bool Quota::tryTake(qint64 amount)
{
    if (!m_waiting.empty() || !fits(amount)) {
        return false;
    }
    m_used += amount;
    return true;
}

void Quota::give(qint64 amount)
{
    m_used -= amount;
    serve();
    if (m_waiting.empty() && m_used < m_capacity) {
        Q_EMIT freed();
    }
}

void Quota::serve()
{
    // Each resumed frame runs until it next waits, and may give or take meanwhile.
    while (!m_waiting.empty() && fits(m_waiting.front().amount)) {
        const Waiter waiter = m_waiting.front();
        m_waiting.pop_front();
        m_used += waiter.amount;
        *waiter.granted = true;
        waiter.handle.resume();
    }
}

Quota::Share::Share(Quota *quota, qint64 amount)
    : m_quota(quota)
    , m_amount(amount)
{
}

Quota::Share::Share(Share &&other) noexcept
    : m_quota(std::exchange(other.m_quota, nullptr))
    , m_amount(std::exchange(other.m_amount, 0))
{
}

Quota::Share &Quota::Share::operator=(Share &&other) noexcept
{
    if (this != &other) {
        release();
        m_quota = std::exchange(other.m_quota, nullptr);
        m_amount = std::exchange(other.m_amount, 0);
    }
    return *this;
}

Quota::Share::~Share()
{
    release();
}

QCoro::Task<> Quota::Share::take(Quota *quota, qint64 amount)
{
    release();
    m_quota = quota;
    if (quota->tryTake(amount)) {
        m_amount = amount;
        co_return;
    }
    struct Awaiter {
        Quota *quota;
        qint64 amount;
        bool granted = false;
        bool await_ready() const noexcept
        {
            return false;
        }
        void await_suspend(std::coroutine_handle<> handle)
        {
            quota->m_waiting.push_back({amount, handle, &granted});
        }
        void await_resume() const noexcept
        {
        }
    };
    Awaiter awaiter{quota, amount};
    co_await awaiter;
    // A quota that went resumed this without a share.
    if (awaiter.granted) {
        m_amount = amount;
    }
}

QCoro::Task<> Quota::Share::takeAgain(qint64 amount)
{
    if (m_quota && m_amount == 0) {
        co_await take(m_quota, amount);
    }
}

void Quota::Share::release()
{
    if (const qint64 amount = std::exchange(m_amount, 0); m_quota && amount > 0) {
        m_quota->give(amount);
    }
}

bool Quota::Share::isHeld() const
{
    return m_quota && m_amount > 0;
}

void ToolStopper::stop()
{
    const QMutexLocker lock(stopperMutex());
    m_stopped = true;
    if (m_process) {
        killToolLater(m_process);
    }
}

bool ToolStopper::isStopped() const
{
    const QMutexLocker lock(stopperMutex());
    return m_stopped;
}

void ToolStopper::setProcess(QProcess *process)
{
    const QMutexLocker lock(stopperMutex());
    m_process = process;
}

bool stoppedOrEnding(const ToolStopper *stopper)
{
    return (stopper && stopper->isStopped()) || RunningTools::instance()->isEnding();
}

namespace
{
/// The run itself, on the launcher from its first wait to its end: it owns
/// the QProcess, whose every call, the search of the PATH, the fork and the
/// wait for the exec included, stays off the caller's thread.
QCoro::Task<ToolRun> launch(QString program, QStringList arguments, Workload workload, QString standardOutputFile, ToolStopper *stopper)
{
    // Its own copies first: the caller's may go once the run first waits.
    co_await QCoro::moveToThread(RunningTools::launcher());
    const ToolLimits::Limits limits = s_limits;
    ToolRun run;
    // Starting a program that is not there would only fail after the start limit.
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        co_return run;
    }
    const rlim_t budget = processorBudget(limits, workload.sourceSize);
    const auto memory = workload.limitData ? rlim_t(memoryBudget(limits, workload)) : RLIM_INFINITY;
    QProcess process;
    // A tool that ignored SIGXCPU would only meet its budget's kill. vfork:
    // a fork copies the page tables of the whole application, milliseconds
    // per tool once it holds hundreds of MB. The modifier below
    // makes only system calls and touches nothing but its own locals, as a
    // child that shares the parent's memory must.
    process.setUnixProcessParameters(QProcess::UnixProcessFlag::ResetSignalHandlers | QProcess::UnixProcessFlag::UseVFork);
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([&process, budget, memory, parent] {
        // Its own group, so that ending the tool ends whatever it started, and
        // Ctrl+C in a terminal reaches the application, which ends it in order.
        ::setpgid(0, 0);
        // Counting processor time rather than the clock: waiting for a core costs none.
        rlimit cpu{};
        if (::getrlimit(RLIMIT_CPU, &cpu) == 0) {
            cpu.rlim_cur = std::min(budget, cpu.rlim_max);
            cpu.rlim_max = std::min(budget + s_processorGrace, cpu.rlim_max);
            ::setrlimit(RLIMIT_CPU, &cpu);
        }
        // A picture that decodes to gigabytes makes the tool fail, not the system
        // end programs. Data rather than address space: the allocators and
        // thread stacks of the tools reserve far more than they use.
        rlimit data{};
        if (::getrlimit(RLIMIT_DATA, &data) == 0) {
            data.rlim_cur = data.rlim_max = std::min(memory, data.rlim_max);
            ::setrlimit(RLIMIT_DATA, &data);
        }
        // A tool must not outlive the application, even one killed outright.
        // The launcher forked the tool and lives as long as the application.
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
    // The stopper and the list must not name the process once it is gone.
    const auto unlist = qScopeGuard([stopper] {
        if (stopper) {
            stopper->setProcess(nullptr);
        }
    });
    auto awaitable = qCoro(process);
    qint64 ticks = 0;
    const qint64 killsBefore = oomKills();
    {
        const RunningTool running(&process);
        // A stop or endAll() that came while this crossed to the launcher:
        // having seen the process listed, they end it once it has started.
        if (stoppedOrEnding(stopper)) {
            run.stopped = true;
            co_return run;
        }
        process.start(program, arguments, QIODevice::ReadWrite);
        // The tools are batch work: the window must not wait for a core behind
        // them. Lowered here, as the exec is done: the launcher waits for a
        // child's exec, which at +10 on a busy machine would hold every next
        // start behind it. Before its input ends: the tool itself, which a
        // plain fork (as under the sanitizers) has not put in its group yet,
        // and the whole group, every thread the tool has started already
        // included.
        if (process.state() != QProcess::NotRunning) {
            const auto pid = id_t(process.processId());
            const int lowered = std::min(19, ::getpriority(PRIO_PROCESS, 0) + 10);
            ::setpriority(PRIO_PROCESS, pid, lowered);
            ::setpriority(PRIO_PGRP, pid, lowered);
        }
        run.started = co_await awaitable.waitForStarted(limits.start);
        if (run.started) {
            process.closeWriteChannel();
            const qint64 pid = process.processId();
            ticks = processorTicks(pid);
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
                    killTool(&process);
                    co_await awaitable.waitForFinished(5s);
                    break;
                }
            }
        }
    }
    run.stopped = stoppedOrEnding(stopper);
    if (run.started) {
        run.crashed = process.exitStatus() == QProcess::CrashExit;
        run.exitCode = process.exitCode();
        // A tool that caught SIGXCPU gets SIGKILL when the grace is over; its
        // last reading then shows the budget used up.
        const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        const bool budgetUsed = ticksPerSecond > 0 && ticks >= qint64(budget) * ticksPerSecond;
        if (run.crashed && run.limit == ToolRun::Limit::None && !run.stopped && (run.exitCode == SIGXCPU || (run.exitCode == SIGKILL && budgetUsed))) {
            run.limit = ToolRun::Limit::ProcessorTime;
        }
    }
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    // At its limit a tool fails as its allocator does, mostly saying so; a
    // SIGKILL that is none of ours came from the kernel's OOM killer.
    if (run.started && !run.stopped && run.limit == ToolRun::Limit::None && (run.crashed || run.exitCode != 0)
        && ((run.crashed && run.exitCode == SIGKILL && oomKills() > killsBefore) || saysOutOfMemory(run.standardError))) {
        run.limit = ToolRun::Limit::Memory;
    }
    co_return run;
}
}

QCoro::Task<ToolRun> runTool(const QString &program, const QStringList &arguments, Workload workload, const QString &standardOutputFile, ToolStopper *stopper)
{
    if (stoppedOrEnding(stopper)) {
        ToolRun stopped;
        stopped.stopped = true;
        co_return stopped;
    }
    // Held until the result is back here, which is what endAll() waits for.
    const RunningTools::Work work;
    QThread *const caller = QThread::currentThread();
    ToolRun run = co_await launch(program, arguments, workload, standardOutputFile, stopper);
    co_await QCoro::moveToThread(caller);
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
    case ToolRun::Limit::Memory:
        return i18nc("@info", "%1 ran out of memory", program);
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
