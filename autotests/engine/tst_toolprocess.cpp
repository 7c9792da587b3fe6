// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QCoroTask>
#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>

#include <KLocalizedString>

#include <atomic>
#include <map>
#include <vector>

#include <csignal>
#include <sched.h>

#include "faketools.h"
#include "toolprocess.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Exercises runTool() against a fake oxipng that burns, sleeps, allocates or starts a child as its
// mode says, and checks what the awaiting code gets back: the limit that was met, the stop, the
// thread it resumes on. Quota is tested alone, without tools. Limits and mode are set through
// static calls, so each test that starts a tool sets both first. The order of the tests matters at
// the end: after RunningTools::endAll() no tool starts any more. The metatypes let the limit table
// hold its columns.
Q_DECLARE_METATYPE(ToolRun::Limit)
Q_DECLARE_METATYPE(std::chrono::milliseconds)

namespace
{
// A QCoro task starts when called and goes on if the returned task is dropped, as the quota test
// does. So the share and the list, held by reference, must outlive the wait, while the name is
// copied into the coroutine. The order of the names is the order in which the shares were granted.
QCoro::Task<> takeShare(Quota::Share &share, Quota *quota, qint64 amount, QStringList &order, QString name)
{
    co_await share.take(quota, amount);
    order << name;
}

/// Runs the tool and notes the thread the result came back on.
QCoro::Task<ToolRun> runNotingThread(QString program, QStringList arguments, ToolStopper *stopper, QThread **resumedOn)
{
    // Program and arguments are taken by value so that they live in the coroutine's frame while it
    // is suspended.
    const ToolRun run = co_await runTool(program, arguments, {.sourceSize = 1000}, QString(), stopper);
    *resumedOn = QThread::currentThread();
    co_return run;
}

/// The cores that @p cpus names first, @p count of them.
cpu_set_t firstCores(const cpu_set_t &cpus, int count)
{
    cpu_set_t first;
    CPU_ZERO(&first);
    // From cores 2, 3 and 5 a count of 2 gives 2 and 3. Where fewer are set than asked for, the
    // result holds them all.
    for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < count; ++cpu) {
        if (CPU_ISSET(cpu, &cpus)) {
            CPU_SET(cpu, &first);
            ++found;
        }
    }
    return first;
}

/// Holds every thread of this process, the one that starts the tools
/// included, to some cores while it lives.
class PinnedThreads
{
public:
    explicit PinnedThreads(const cpu_set_t &cpus)
    {
        // The threads are listed once. One started later is held only if the thread that creates
        // it is, since it inherits that thread's cores.
        const QStringList threads = QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &thread : threads) {
            const auto tid = pid_t(thread.toInt());
            cpu_set_t before;
            // A thread may end after it was listed. Only those whose old cores were read and whose
            // new ones were set are noted, so the destructor gives back just what was changed.
            if (sched_getaffinity(tid, sizeof(before), &before) == 0 && sched_setaffinity(tid, sizeof(cpus), &cpus) == 0) {
                m_before.emplace(tid, before);
            }
        }
    }
    // A copy would give the cores back when it goes, while the first object still means to hold
    // them.
    PinnedThreads(const PinnedThreads &) = delete;
    PinnedThreads &operator=(const PinnedThreads &) = delete;
    ~PinnedThreads()
    {
        for (const auto &[tid, before] : m_before) {
            sched_setaffinity(tid, sizeof(before), &before);
        }
    }

private:
    std::map<pid_t, cpu_set_t> m_before;
};

bool isRunning(qint64 pid)
{
    QFile file(u"/proc/%1/stat"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray stat = file.readAll();
    // The line reads "1234 (name) S ...", and the name may itself hold spaces and parentheses. So
    // the state is the character two after the last ')'. Z is a process that has ended and waits
    // for its parent to collect it, which counts as not running.
    return stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}
}

class ToolProcessTest : public QObject
{
    Q_OBJECT

private:
    FakeTools m_tools;
    QTemporaryDir m_images;

    /// A PNG-named file for the fake oxipng to work on.
    QString image(const QString &name)
    {
        const QString path = m_images.filePath(name + u".png"_s);
        // As many bytes as the sourceSize the tests pass to runTool().
        writeFile(path, QByteArray(1000, 'p'));
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Keeps the standard paths away from the user's own settings and data.
        QStandardPaths::setTestModeEnabled(true);
        KLocalizedString::setApplicationDomain("pixtrim");
        QVERIFY(m_tools.setUp());
        QVERIFY(m_images.isValid());
    }

    void limitEndsTheTool_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<std::chrono::milliseconds>("idle");
        QTest::addColumn<ToolRun::Limit>("limit");
        QTest::addColumn<QString>("reason");
        // Only the sleeper meets the idle limit, the one limit the clock
        // counts: on a loaded machine the others, being niced, may wait
        // longer than a second for a core.
        QTest::newRow("burns past its budget") << u"burn"_s << std::chrono::milliseconds(60s) << ToolRun::Limit::ProcessorTime
                                               << u"oxipng used more processor time than allowed and was stopped"_s;
        QTest::newRow("ignores the budget's warning") << u"stubborn"_s << std::chrono::milliseconds(60s) << ToolRun::Limit::ProcessorTime
                                                      << u"oxipng used more processor time than allowed and was stopped"_s;
        QTest::newRow("sleeps") << u"hang"_s << std::chrono::milliseconds(1s) << ToolRun::Limit::Idle << u"oxipng stopped responding and was stopped"_s;
        // Perl, as the tools' allocators do, fails saying it ran out.
        QTest::newRow("allocates past its memory") << u"hog"_s << std::chrono::milliseconds(60s) << ToolRun::Limit::Memory << u"oxipng ran out of memory"_s;
    }

    void limitEndsTheTool()
    {
        QFETCH(QString, mode);
        QFETCH(std::chrono::milliseconds, idle);
        QFETCH(ToolRun::Limit, limit);
        QFETCH(QString, reason);
        // With nothing added per MiB the processor budget is 1 s whatever the source's size. The
        // memory, 64 << 20, is 64 MiB.
        ToolLimits::setLimits({.processorBase = 1s, .processorPerMiB = 0s, .idle = idle, .memoryBase = 64 << 20});
        FakeTools::setMode(mode);
        const ToolRun run = QCoro::waitFor(runTool(u"oxipng"_s, {image(mode)}, {.sourceSize = 1000}, QString()));
        QVERIFY(run.started);
        // A tool that meets a limit is not "stopped": that flag is for a ToolStopper or endAll(),
        // and there the limit stays None.
        QVERIFY(!run.stopped);
        QCOMPARE(run.limit, limit);
        QCOMPARE(failureReason(u"oxipng"_s, run), reason);
    }

    // Sixteen tools on two cores each wait far longer for a core than they
    // work, and longer than either limit lasts; neither may end them.
    void busyMachineEndsNoTool()
    {
        cpu_set_t all;
        QCOMPARE(sched_getaffinity(0, sizeof(all), &all), 0);
        // The tools inherit the cores of the thread that starts them.
        RunningTools::launcher();
        // Comes after launcher(), because threads are listed only at this moment.
        const PinnedThreads pinned(firstCores(all, 2));

        // Sixteen times 500 ms is 8 s of work, at least 4 s on two cores. That is longer than both
        // the 2 s and the 3 s here, so a limit that counted the wait for a core would end some of
        // the tools.
        ToolLimits::setLimits({.processorBase = 2s, .processorPerMiB = 0s, .idle = 3s});
        FakeTools::setMode(u"busy"_s);
        qputenv("FAKE_BUSY_MS", "500");
        std::vector<QCoro::Task<ToolRun>> runs;
        runs.reserve(16);
        // The runs are all begun before the first is waited for; waiting inside this loop would
        // run them one by one, without any crowding.
        for (int i = 0; i < 16; ++i) {
            runs.push_back(runTool(u"oxipng"_s, {image(u"busy%1"_s.arg(i))}, {.sourceSize = 1000}, QString()));
        }
        for (auto &task : runs) {
            const ToolRun run = QCoro::waitFor(std::move(task));
            QVERIFY2(failureReason(u"oxipng"_s, run).isEmpty(), qPrintable(failureReason(u"oxipng"_s, run)));
        }
        // Tools started by later tests would inherit it.
        qunsetenv("FAKE_BUSY_MS");
    }

    void callerResumesOnItsOwnThread_data()
    {
        QTest::addColumn<bool>("fromWorker");
        QTest::newRow("the application's thread") << false;
        QTest::newRow("a thread of its own") << true;
    }

    void callerResumesOnItsOwnThread()
    {
        QFETCH(bool, fromWorker);
        ToolLimits::setLimits({});
        FakeTools::setMode(u"smaller"_s);
        const QString path = image(u"resumed"_s);
        QThread worker;
        // invokeMethod() runs its function on the thread this object belongs to: the worker after
        // moveToThread(), otherwise the test's own, at once.
        QObject context;
        if (fromWorker) {
            worker.start();
            context.moveToThread(&worker);
        }
        // A QThread must not be destroyed while it runs. Declared after the worker and the
        // context, the guard goes before them, also when a check fails. For a worker that was
        // never started both calls return directly.
        const auto stop = qScopeGuard([&worker] {
            worker.quit();
            worker.wait();
        });
        QThread *const caller = fromWorker ? &worker : QThread::currentThread();
        QThread *resumedOn = nullptr;
        ToolRun run;
        // Set last by the coroutine. Once it reads true here, run and resumedOn have been written
        // and can be read from this thread.
        std::atomic<bool> done = false;
        QMetaObject::invokeMethod(&context, [&] {
            // The inner lambda captures nothing: captures would go with the lambda at the end of
            // the statement, while parameters stay in the coroutine's frame until it is done.
            [](QString path, ToolRun *run, QThread **resumedOn, std::atomic<bool> *done) -> QCoro::Task<> {
                *run = co_await runNotingThread(u"oxipng"_s, {path}, nullptr, resumedOn);
                *done = true;
            }(path, &run, &resumedOn, &done);
        });
        // Keeps the event loop turning meanwhile, which the coroutine needs when it runs on this
        // very thread.
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QCOMPARE(resumedOn, caller);
        QVERIFY2(failureReason(u"oxipng"_s, run).isEmpty(), qPrintable(failureReason(u"oxipng"_s, run)));
        QVERIFY(run.standardOutput.contains("fake oxipng output stream"));
    }

    // From the application's thread, which never forks a tool itself.
    void stopEndsTheToolAndItsChildren()
    {
        cpu_set_t all;
        QCOMPARE(sched_getaffinity(0, sizeof(all), &all), 0);
        // With a single core, a tool forked by this thread and one forked elsewhere would show the
        // same cores.
        if (CPU_COUNT(&all) < 2) {
            QSKIP("needs two cores to tell the threads apart");
        }
        ToolLimits::setLimits({.idle = 60s});
        FakeTools::setMode(u"family"_s);
        // The list still holds the pids of earlier tests, so what counts is one more than before.
        const qsizetype before = m_tools.pids().size();
        ToolStopper stopper;
        QThread *resumedOn = nullptr;
        QCoro::Task<ToolRun> task;
        RunningTools::launcher();
        {
            // A child inherits the cores of the thread that forked it.
            const cpu_set_t one = firstCores(all, 1);
            // Done after launcher(), since a thread created from here on would inherit the single
            // core and spoil the comparison below.
            QCOMPARE(sched_setaffinity(0, sizeof(one), &one), 0);
            const auto restore = qScopeGuard([&all] {
                sched_setaffinity(0, sizeof(all), &all);
            });
            task = runNotingThread(u"oxipng"_s, {image(u"stopped"_s)}, &stopper, &resumedOn);
            // Waits until the child has given its pid; stopped sooner, the tool might have no
            // child to end.
            QTRY_COMPARE(m_tools.pids().size(), before + 1);
        }
        const qint64 child = m_tools.pids().last().toLongLong();
        // Should a check fail, the child is not left running after the test.
        const auto orphan = qScopeGuard([child] {
            if (isRunning(child)) {
                ::kill(pid_t(child), SIGKILL);
            }
        });
        cpu_set_t inherited;
        QCOMPARE(sched_getaffinity(pid_t(child), sizeof(inherited), &inherited), 0);
        // Had this thread forked the tool, the count would be 1.
        QCOMPARE(CPU_COUNT(&inherited), CPU_COUNT(&all));

        stopper.stop();
        const ToolRun run = QCoro::waitFor(std::move(task));
        QVERIFY(run.stopped);
        QCOMPARE(run.limit, ToolRun::Limit::None);
        QCOMPARE(resumedOn, QThread::currentThread());
        // The child may take a moment longer to go than the run takes to return, so this is tried
        // repeatedly.
        QTRY_VERIFY2(!isRunning(child), qPrintable(QString::number(child)));

        // Once stopped, its work starts no tool.
        const ToolRun again = QCoro::waitFor(runTool(u"oxipng"_s, {image(u"stopped"_s)}, {.sourceSize = 1000}, QString(), &stopper));
        QVERIFY(!again.started);
        QVERIFY(again.stopped);
    }

    // First come, first served: a share that fits waits behind an earlier
    // one that does not, and one larger than the whole goes alone.
    void quotaServesInTurn()
    {
        Quota quota(10);
        QSignalSpy freed(&quota, &Quota::freed);
        QStringList order;
        Quota::Share first, big, small, beyond;
        takeShare(first, &quota, 6, order, u"first"_s);
        // 6 + 8 is more than 10, so it waits. The 1 after it would fit, as 7, but queues behind;
        // tryTake() below is refused for the same reason.
        takeShare(big, &quota, 8, order, u"big"_s);
        takeShare(small, &quota, 1, order, u"small"_s);
        QCOMPARE(order, QStringList{u"first"_s});
        QVERIFY(!quota.tryTake(1));

        first.release();
        // release() resumes those waiting before it returns, so no event loop is needed here. Big
        // and small now fit together, as 8 + 1 = 9.
        QCOMPARE(order, (QStringList{u"first"_s, u"big"_s, u"small"_s}));
        QCOMPARE(quota.used(), 9);
        QCOMPARE(freed.count(), 1);

        // 50 can never fit in 10, so it has to wait until nothing is held. Releasing big leaves 1
        // in use and grants nothing, nor is freed() sent while this one waits. Releasing small
        // leaves 0, and the 50 are granted whole.
        takeShare(beyond, &quota, 50, order, u"beyond"_s);
        big.release();
        QCOMPARE(order.size(), 3);
        QCOMPARE(freed.count(), 1);
        small.release();
        QCOMPARE(order.last(), u"beyond"_s);
        QVERIFY(beyond.isHeld());
        QCOMPARE(quota.used(), 50);

        // A share given back twice counts once; one taken again comes from its quota.
        beyond.release();
        beyond.release();
        QCOMPARE(quota.used(), 0);
        QCoro::waitFor(beyond.takeAgain(3));
        QCOMPARE(quota.used(), 3);

        // A larger capacity serves those waiting there and then.
        quota.setCapacity(3);
        // 3 of 3 are in use, so the 2 wait. A capacity of 5 fits 3 + 2 exactly.
        takeShare(small, &quota, 2, order, u"grown"_s);
        QCOMPARE(order.last(), u"beyond"_s);
        quota.setCapacity(5);
        QCOMPARE(order.last(), u"grown"_s);

        // A quota that goes lets its waiting work go on, holding nothing.
        auto passing = std::make_unique<Quota>(1);
        Quota::Share held, waiting;
        takeShare(held, passing.get(), 1, order, u"held"_s);
        takeShare(waiting, passing.get(), 1, order, u"waiting"_s);
        QCOMPARE(order.last(), u"held"_s);
        // Both shares outlive their quota. The waiting one resumes as if served, so isHeld() is
        // what tells whether anything was granted.
        passing.reset();
        QCOMPARE(order.last(), u"waiting"_s);
        QVERIFY(!waiting.isHeld());
        QVERIFY(!held.isHeld());
    }

    // Last: afterwards no tool starts in this process.
    void endAllEndsEveryToolAndStartsNoMore()
    {
        // Long enough that the idle limit does not end the tools before endAll() does.
        ToolLimits::setLimits({.idle = 60s});
        FakeTools::setMode(u"family"_s);
        QSignalSpy noneRunning(RunningTools::instance(), &RunningTools::noneRunning);
        const qsizetype before = m_tools.pids().size();
        std::vector<QCoro::Task<ToolRun>> runs;
        runs.reserve(3);
        for (int i = 0; i < 3; ++i) {
            runs.push_back(runTool(u"oxipng"_s, {image(u"ended%1"_s.arg(i))}, {.sourceSize = 1000}, QString()));
        }
        // All three must be at work first, each with its child; otherwise endAll() could meet
        // fewer than it is meant to end.
        QTRY_COMPARE(m_tools.pids().size(), before + 3);
        const QStringList pids = m_tools.pids().mid(before);
        const auto orphans = qScopeGuard([&pids] {
            for (const QString &pid : std::as_const(pids)) {
                if (isRunning(pid.toLongLong())) {
                    ::kill(pid_t(pid.toLongLong()), SIGKILL);
                }
            }
        });

        QVERIFY(RunningTools::instance()->endAll(10s));
        // Sent once when the last has gone, not once for each tool.
        QCOMPARE(noneRunning.count(), 1);
        for (auto &task : runs) {
            // Ending the tools does not drop their tasks: each still returns a result, marked as
            // stopped.
            const ToolRun run = QCoro::waitFor(std::move(task));
            QVERIFY(run.stopped);
            QCOMPARE(run.limit, ToolRun::Limit::None);
        }
        // What the tools started ends with them.
        for (const QString &pid : std::as_const(pids)) {
            QTRY_VERIFY2(!isRunning(pid.toLongLong()), qPrintable(pid));
        }

        // A run asked for afterwards returns too, instead of waiting forever: it is marked as
        // stopped and was not started.
        const ToolRun late = QCoro::waitFor(runTool(u"oxipng"_s, {image(u"late"_s)}, {.sourceSize = 1000}, QString()));
        QVERIFY(!late.started);
        QVERIFY(late.stopped);
    }
};

QTEST_MAIN(ToolProcessTest)
#include "tst_toolprocess.moc"
