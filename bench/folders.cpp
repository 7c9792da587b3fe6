// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

#include "batch.h"
#include "engine.h"
#include "imagemodel.h"
#include "optimizer.h"
#include "pixtrimconfig.h"

using namespace Qt::StringLiterals;

namespace
{
/// Processes whose parent is this one, zombies included.
int childProcesses()
{
    const QByteArray self = QByteArray::number(::getpid());
    int count = 0;
    const QStringList pids = QDir(u"/proc"_s).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        // Entries such as "self" convert to 0 and are skipped. A process may also end between the
        // listing and the opening, so a file that does not open is passed over rather than
        // reported.
        if (pid.toInt() <= 0 || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid …"; the name may hold spaces and brackets.
        const QByteArray line = stat.readAll();
        // Counting from the last bracket copes with any name: "12 (a) b) S 34 …" leaves "S 34 …",
        // whose field 1 is the parent, 34.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == self) {
            ++count;
        }
    }
    return count;
}

/// Runs the event loop until @p done holds, checking on every change of @p model.
template<typename Done>
void waitUntil(ImageModel &model, Done done)
{
    // Checked before waiting, because a condition that holds already may bring no further signal,
    // and the loop would then not end.
    if (done()) {
        return;
    }
    QEventLoop loop;
    const auto check = [&] {
        if (done()) {
            loop.quit();
        }
    };
    QObject::connect(&model, &ImageModel::scanningChanged, &loop, check);
    QObject::connect(&model, &ImageModel::runningChanged, &loop, check);
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &loop, check);
    loop.exec();
}

// Starts this same executable again with a child option and reads the figures it prints, separated
// by spaces, from standard output. The child's messages go straight to our standard error, so they
// cannot mix with the figures. An empty list means failure, with the reason in failure.
QList<QByteArray> runChild(const QStringList &arguments, int figures, QString *failure, const QString &home = {})
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!home.isEmpty()) {
        // The environment set on a process replaces the inherited one as a whole, so it starts
        // from the system's and changes only HOME.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home);
        child.setProcessEnvironment(environment);
    }
    child.start(QCoreApplication::applicationFilePath(), arguments);
    // The limit is 10 minutes. A child still running then is killed when the QProcess goes out of
    // scope.
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        *failure = u"the measurement %1 failed: %2"_s.arg(arguments.join(u' '), child.errorString());
        return {};
    }
    QList<QByteArray> values = child.readAllStandardOutput().trimmed().split(' ');
    // The callers index the list without further checks, so the count must match exactly. Empty
    // output splits into one empty value and fails here too, as every caller expects at least
    // three.
    if (values.size() != figures) {
        *failure = u"the measurement %1 printed no figures"_s.arg(arguments.join(u' '));
        return {};
    }
    return values;
}
}

bool createTree(const QString &root, const QList<QString> &sources, int folders, int filesPerFolder)
{
    if (sources.isEmpty()) {
        return false;
    }
    // The square root spreads the folders evenly over both levels. For 4000 folders perLevel is
    // 63, so folder 64 becomes 001/001 and the last one, 3999, becomes 063/030.
    const int perLevel = std::max(1, int(std::sqrt(double(folders))));
    int file = 0;
    for (int folder = 0; folder < folders; ++folder) {
        const QString path = u"%1/%2/%3"_s.arg(root).arg(folder / perLevel, 3, 10, QLatin1Char('0')).arg(folder % perLevel, 3, 10, QLatin1Char('0'));
        if (!QDir().mkpath(path)) {
            return false;
        }
        // The file counter runs on across folders, so the sources keep taking turns. The index in
        // front of the name keeps names apart when one source comes up twice in a folder.
        for (int i = 0; i < filesPerFolder; ++i, ++file) {
            const QString &source = sources.at(file % sources.size());
            const QString target = u"%1/%2-%3"_s.arg(path).arg(i, 3, 10, QLatin1Char('0')).arg(QFileInfo(source).fileName());
            // A hard link cannot cross file systems, so a plain copy stands in where linking
            // fails.
            if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0 && !QFile::copy(source, target)) {
                return false;
            }
        }
    }
    return true;
}

FolderRun measureFolder(const QString &root, int files, int jobs)
{
    FolderRun run;
    // The order of the four figures is fixed by the printf at the end of runFolderChild(); change
    // both together.
    const QList<QByteArray> figures =
        runChild({u"--folder-child"_s, root, u"--files"_s, QString::number(files), u"--jobs"_s, QString::number(jobs)}, 4, &run.failure);
    if (!figures.isEmpty()) {
        run.listNs = figures.at(0).toLongLong();
        run.longestGapNs = figures.at(1).toLongLong();
        run.longestBusyNs = figures.at(2).toLongLong();
        run.stopNs = figures.at(3).toLongLong();
    }
    return run;
}

WholeBatchRun measureWholeBatch(const QString &listPath, int jobs, bool rerun)
{
    WholeBatchRun run;
    QStringList arguments{u"--whole-batch-child"_s, listPath, u"--jobs"_s, QString::number(jobs)};
    if (rerun) {
        arguments.append(u"--rerun"_s);
    }
    // A home of its own beside the batch: the done database the re-run reads
    // is this benchmark's alone, and the files it replaces go to a Trash of its own.
    const QString home = QFileInfo(listPath).absolutePath() + u"/home"_s;
    QDir().mkpath(home);
    // The child prints the growth first, then the wall time, then the total peak, which is why
    // index 2 and not 1 is the total.
    const QList<QByteArray> figures = runChild(arguments, 3, &run.failure, home);
    if (!figures.isEmpty()) {
        run.peakBytes = figures.at(0).toLongLong();
        run.wallNs = figures.at(1).toLongLong();
        run.peakTotalBytes = figures.at(2).toLongLong();
    }
    return run;
}

BatchModeRun measureBatchMode(const QString &program, const QStringList &files, int jobs, const QString &home)
{
    BatchModeRun run;
    QDir().mkpath(home);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home);
    // These variables take precedence over HOME where the user's session sets them, so a new HOME
    // alone would not keep the program away from the user's own folders.
    for (const auto &[variable, folder] : {std::pair{u"XDG_CONFIG_HOME"_s, u"config"_s}, {u"XDG_DATA_HOME"_s, u"data"_s}, {u"XDG_CACHE_HOME"_s, u"cache"_s}}) {
        environment.insert(variable, home + u'/' + folder);
    }
    QProcess batch;
    batch.setProcessEnvironment(environment);
    batch.setStandardOutputFile(QProcess::nullDevice());
    batch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    batch.start(program, QStringList{u"--batch"_s, u"--in-place"_s, u"--force"_s, u"--jobs"_s, QString::number(jobs)} + files);
    if (!batch.waitForStarted(10000)) {
        run.failure = u"cannot start %1: %2"_s.arg(program, batch.errorString());
        return run;
    }
    // The high-water mark only grows: its last reading before the exit is the peak.
    QFile status(u"/proc/%1/status"_s.arg(batch.processId()));
    // Polls about every 5 ms until the program ends or 10 minutes have passed. The file is opened
    // anew each time, because the kernel makes its contents when it is read.
    while (batch.state() != QProcess::NotRunning && clock.elapsed() < 600000) {
        if (status.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = status.readAll().split('\n');
            status.close();
            for (const QByteArray &line : lines) {
                if (line.startsWith("VmHWM:")) {
                    // The kernel gives the figure in kB of 1024 bytes: "VmHWM: 2048 kB" becomes
                    // 2097152 bytes.
                    run.peakBytes = std::max(run.peakBytes, line.mid(6).trimmed().split(' ').first().toLongLong() * 1024);
                }
            }
        }
        batch.waitForFinished(5);
    }
    run.wallNs = clock.nsecsElapsed();
    if (batch.state() != QProcess::NotRunning) {
        batch.kill();
        batch.waitForFinished(5000);
        run.failure = u"%1 --batch did not end within 10 minutes"_s.arg(program);
    } else if (batch.exitStatus() != QProcess::NormalExit || batch.exitCode() != 0) {
        // A bad exit is reported ahead of a missing peak, since a program that fails at once may
        // leave no time for a reading.
        run.failure = u"%1 --batch failed with exit code %2"_s.arg(program).arg(batch.exitCode());
    } else if (run.peakBytes <= 0) {
        run.failure = u"cannot read the peak memory of %1 --batch"_s.arg(program);
    }
    return run;
}

// Runs in the child. Only the final line of figures may go to standard output, as runChild()
// splits all of it; errors go through qCritical and a non-zero exit code.
int runFolderChild(const QString &root, int files, int jobs)
{
    Config::setParallelJobs(jobs);
    ImageModel model;
    GapProbe probe;
    EngineRun gaps;
    QElapsedTimer clock;
    waitForPrepared(model);
    probe.start();
    clock.start();
    model.addImages({QUrl::fromLocalFile(root)});
    waitUntil(model, [&] {
        return !model.scanning();
    });
    const qint64 listNs = clock.nsecsElapsed();
    probe.stop(&gaps);
    if (model.rowCount() != files) {
        qCritical("the model lists %d rows of %d files", model.rowCount(), files);
        return 1;
    }
    // Stopping a batch that has already ended would time nothing, so a tree too small to keep the
    // tools busy is an error, not a figure.
    if (!model.running()) {
        qCritical("no tool was at work when the listing ended");
        return 1;
    }

    clock.restart();
    model.stop();
    waitUntil(model, [&] {
        return !model.running();
    });
    const qint64 stopNs = clock.nsecsElapsed();
    // The count includes ended children that nobody has waited for, so the stop must also have
    // collected its processes.
    if (const int left = childProcesses(); left != 0) {
        qCritical("%d tool processes are left after stopping", left);
        return 1;
    }
    printf("%lld %lld %lld %lld\n", qlonglong(listNs), qlonglong(gaps.longestGapNs), qlonglong(gaps.longestBusyNs), qlonglong(stopNs));
    return 0;
}

int runWholeBatchChild(const QString &listPath, int jobs, bool rerun)
{
    QList<QUrl> urls;
    if (!readBatchList(listPath, &urls)) {
        return 1;
    }

    Config::setParallelJobs(jobs);
    // Every run but the re-run does the work, so that each one times the same.
    setSkipFinished(rerun);
    ImageModel model;
    // Start-up may have used more memory than the model does at rest. Without the reset that older
    // peak would hide what the batch adds.
    if (!resetPeak()) {
        qCritical("cannot reset the peak memory figure of this process");
        return 1;
    }
    const qint64 before = residentBytes("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    model.addImages(urls);
    waitForBatchEnd(model);
    const qint64 wallNs = clock.nsecsElapsed();
    const qint64 peak = residentBytes("VmHWM:");
    // A process at 60 MB before the batch that peaks at 90 MB reports a growth of 30 MB; the full
    // 90 MB is printed as well.
    const qint64 peakGrowth = peak - before;
    for (int row = 0; row < model.rowCount(); ++row) {
        // In a re-run, Done is not enough: a row that was optimised again would also be Done, and
        // its time would pass for that of skipping.
        if (model.index(row).data(ImageModel::StateRole).toInt() != ImageModel::Done
            || (rerun && !model.index(row).data(ImageModel::FinishedBeforeRole).toBool())) {
            qCritical("%s: %s",
                      qPrintable(model.index(row).data(Qt::DisplayRole).toString()),
                      qPrintable(model.index(row).data(ImageModel::ErrorRole).toString()));
            return 1;
        }
    }
    printf("%lld %lld %lld\n", qlonglong(peakGrowth), qlonglong(wallNs), qlonglong(peak));
    return 0;
}
