// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <atomic>
#include <chrono>
#include <coroutine>
#include <deque>

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

namespace ToolLimits
{
/// What a tool may spend on one image. Once it has started, time spent
/// waiting for a core counts against none of them, so a busy machine never
/// ends a working tool.
struct Limits {
    /// How long a tool may take to start.
    std::chrono::milliseconds start{30000};
    /// Processor time for any image, and more for each MiB of it; the kernel
    /// ends a tool that uses more.
    std::chrono::seconds processorBase{300};
    std::chrono::seconds processorPerMiB{60};
    /// How long a tool may go on without using any processor time.
    std::chrono::milliseconds idle{60000};
    /// Memory a tool may write to, as RLIMIT_DATA counts it: what it reserves
    /// counts too, as the stack of each of its threads, hence a share of the
    /// base for every core. More for each pixel of the image and each byte of
    /// the file (all an SVG gives), but beyond the base no more than the
    /// machine's memory shared among the images at work: a picture that
    /// decodes to far more than its file never makes the system end programs.
    qint64 memoryBase = (qint64(256) << 20) + qint64(QThread::idealThreadCount()) * (8 << 20);
    qint64 memoryPerPixel = 160;
    qint64 memoryPerByte = 64;
};

/// For tests, which must not wait for real.
void setLimits(const Limits &limits);
}

/// What one image asks of the machine, from which the limits of its tools follow.
struct Workload {
    qint64 sourceSize = 0;
    /// As the image's header gives them; 0 where it gives none, as for an SVG.
    qint64 pixels = 0;
    /// Images at work at the same time, which share the machine's memory.
    int jobs = 1;
    /// Off only for a program that no data limit admits: one built with
    /// AddressSanitizer reserves terabytes of shadow memory as it starts.
    bool limitData = true;
};

/// The memory a tool may write to for @p workload, in bytes.
qint64 memoryBudget(const ToolLimits::Limits &limits, const Workload &workload);

/// Lets the owner of a piece of work end the tool running for it; once
/// stopped, no further tool starts for that work. stop() may come from any
/// thread: the tools live on a thread of their own.
class ToolStopper
{
public:
    void stop();
    bool isStopped() const;
    /// The process to end on stop(); set by runTool for the time of a run,
    /// and cleared before the process goes.
    void setProcess(QProcess *process);

private:
    QProcess *m_process = nullptr;
    bool m_stopped = false;
};

/// The tool processes at work, so that the application can end them all.
class RunningTools : public QObject
{
    Q_OBJECT

public:
    static RunningTools *instance();

    /// Ends every tool and starts no more, then lets the event loop run until
    /// every run has returned to its caller, which removes what it made for
    /// the run, or until @p unwind has passed. Returns whether none is left.
    bool endAll(std::chrono::milliseconds unwind);

    /// Whether endAll() was called: work still under way must not commit.
    bool isEnding() const;

    /// Tool processes started and not yet seen to end.
    int count() const;

    /// The thread that starts, watches and ends every tool. It is never ended:
    /// PR_SET_PDEATHSIG, which ends a tool with the application, fires when
    /// the thread that forked the tool ends.
    static QThread *launcher();

    /// Held for the whole of a piece of work that runs tools, so that endAll()
    /// also waits for what the work does after its tool has ended.
    class Work
    {
    public:
        Work();
        ~Work();
        Work(const Work &) = delete;
        Work &operator=(const Work &) = delete;
    };

Q_SIGNALS:
    /// The last tool at work, and the last work that ran one, has ended.
    void noneRunning();

private:
    friend class RunningTool;
    void settle();
    bool isIdle() const;

    // The runs' processes are added and removed on the launcher, their work
    // on the callers' threads, and endAll() comes from the application's.
    mutable QMutex m_mutex;
    QList<QProcess *> m_processes;
    int m_work = 0;
    std::atomic<bool> m_ending = false;
};

/// Whether the work of @p stopper, which may be null, was stopped or the
/// application is ending: no tool starts for it, and nothing it made is put in place.
bool stoppedOrEnding(const ToolStopper *stopper);

/// Something limited that work takes a share of in turn: the tool slots of
/// a batch, or the pixels decoded at once. Those waiting are served first
/// come, first served; a share larger than the whole is granted alone.
class Quota : public QObject
{
    Q_OBJECT

public:
    explicit Quota(qint64 capacity, QObject *parent = nullptr);
    /// Resumes whatever still waits, which then goes on without its share.
    ~Quota() override;

    qint64 capacity() const;
    /// A larger capacity serves those waiting at once; a smaller one lets
    /// the shares held run down.
    void setCapacity(qint64 capacity);
    qint64 used() const;

    /// Takes @p amount if it is free and nothing waits before it.
    bool tryTake(qint64 amount);

    class Share;

Q_SIGNALS:
    /// Some of the quota came free, and nothing waiting took it.
    void freed();

private:
    friend class Share;
    struct Waiter {
        qint64 amount;
        std::coroutine_handle<> handle;
        bool *granted;
    };
    bool fits(qint64 amount) const;
    void give(qint64 amount);
    void serve();

    qint64 m_capacity;
    qint64 m_used = 0;
    std::deque<Waiter> m_waiting;
};

/// An amount of a Quota held until it is released or this goes.
class Quota::Share
{
public:
    Share() = default;
    /// Holds @p amount already taken from @p quota.
    Share(Quota *quota, qint64 amount);
    Share(const Share &) = delete;
    Share &operator=(const Share &) = delete;
    Share(Share &&other) noexcept;
    Share &operator=(Share &&other) noexcept;
    ~Share();

    /// Waits for @p amount of @p quota and holds it, giving back what this held first.
    QCoro::Task<> take(Quota *quota, qint64 amount);
    /// The same of the quota it last held, if it holds nothing now.
    QCoro::Task<> takeAgain(qint64 amount);
    /// Gives the amount back; the quota stays known for takeAgain().
    void release();
    bool isHeld() const;

private:
    QPointer<Quota> m_quota;
    qint64 m_amount = 0;
};

/// How one run of an optimising tool went.
struct ToolRun {
    enum class Limit {
        None,
        ProcessorTime, ///< the tool used up its processor time
        Idle, ///< the tool used no processor time for too long
        Memory, ///< the tool ran out of the memory it was given, or the system ended it for lack of memory
    };
    bool started = false;
    bool stopped = false;
    bool crashed = false;
    int exitCode = 0;
    /// The limit that ended the tool, if one did.
    Limit limit = Limit::None;
    QByteArray standardOutput;
    QByteArray standardError;
};

/// Runs @p program at low priority and within the limits that @p workload
/// gives; its standard output goes to @p standardOutputFile when one is named.
/// @p stopper may be null; otherwise it must outlive the run. The tool starts
/// on RunningTools::launcher(), and the run resumes its caller on the
/// caller's thread, whose event loop must run meanwhile.
QCoro::Task<ToolRun>
runTool(const QString &program, const QStringList &arguments, Workload workload, const QString &standardOutputFile, ToolStopper *stopper = nullptr);

/// The translated reason a run failed, or an empty string when it succeeded.
QString failureReason(const QString &program, const ToolRun &run);
