// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "batch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSaveFile>

#include <cstdio>

#include "engine.h"
#include "imagemodel.h"
#include "pixtrimconfig.h"

using namespace Qt::StringLiterals;

// Measures how long a model takes to add a large batch and to remove a row, and how far its memory
// peaks. The parent writes the URLs to a list and starts its own program again as a child, which
// loads the list, measures and prints three numbers that the parent parses. Their order must
// therefore match on both sides. Standard output belongs to those figures alone, so messages go to
// the error channel.
qint64 residentBytes(const QByteArray &field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(field)) {
            // The kernel gives kibibytes: "VmRSS:   12345 kB" becomes 12345 * 1024 = 12641280.
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return -1;
}

bool resetPeak()
{
    QFile clearRefs(u"/proc/self/clear_refs"_s);
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

bool writeBatchList(const QString &path, const QList<QUrl> &urls)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    for (const QUrl &url : urls) {
        // The encoded form has no raw line break, so one URL stays on one line whatever the file
        // is called.
        file.write(url.toEncoded() + '\n');
    }
    return file.commit();
}

BatchRun measureBatch(const QString &listPath, int jobs)
{
    BatchRun run;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {u"--batch-child"_s, listPath, u"--jobs"_s, QString::number(jobs)});
    // Two minutes at most. A crash or a non-zero exit counts as a failure too, whatever was
    // printed.
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        run.failure = u"the batch measurement for %1 failed: %2"_s.arg(listPath, child.errorString());
        return run;
    }
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() != 3) {
        run.failure = u"the batch measurement for %1 printed no figures"_s.arg(listPath);
        return run;
    }
    run.addNs = figures.at(0).toLongLong();
    run.peakBytes = figures.at(1).toLongLong();
    run.removeNs = figures.at(2).toLongLong();
    return run;
}

bool readBatchList(const QString &path, QList<QUrl> *urls)
{
    QFile list(path);
    if (!list.open(QIODevice::ReadOnly)) {
        qCritical("cannot read %s", qPrintable(path));
        return false;
    }
    while (!list.atEnd()) {
        urls->append(QUrl::fromEncoded(list.readLine().trimmed()));
    }
    return true;
}

int runBatchChild(const QString &listPath, int jobs)
{
    QList<QUrl> urls;
    if (!readBatchList(listPath, &urls)) {
        return 1;
    }

    Config::setParallelJobs(jobs);
    ImageModel model;
    // Done after the model exists and right before the baseline is read, so that start-up does not
    // count towards the peak.
    if (!resetPeak()) {
        qCritical("cannot reset the peak memory figure of this process");
        return 1;
    }
    const qint64 before = residentBytes("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    model.addImages(urls);
    const qint64 addNs = clock.nsecsElapsed();
    const qint64 peakGrowth = residentBytes("VmHWM:") - before;

    clock.restart();
    // Timed right after adding, with no event loop in between, so the batch is still under way.
    model.removeImage(0);
    const qint64 removeNs = clock.nsecsElapsed();

    if (model.rowCount() != urls.size() - 1) {
        qCritical("the model holds %d rows after adding %lld files and removing one", model.rowCount(), qlonglong(urls.size()));
        return 1;
    }
    // Lets the tools at work finish, so that none outlives this process.
    while (model.rowCount() > 0) {
        model.removeImage(model.rowCount() - 1);
    }
    waitForBatchEnd(model);

    // Printed last, so a run that failed leaves no figures.
    printf("%lld %lld %lld\n", qlonglong(addNs), qlonglong(peakGrowth), qlonglong(removeNs));
    return 0;
}
