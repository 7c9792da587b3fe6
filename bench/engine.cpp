// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "engine.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <time.h>

#include "imagemodel.h"
#include "pixtrimconfig.h"

using namespace Qt::StringLiterals;

namespace
{
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}
}

GapProbe::GapProbe()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        tick();
    });
}

void GapProbe::start()
{
    m_clock.start();
    m_last = 0;
    m_lastCpu = threadCpuNs();
    m_longest = 0;
    m_longestBusy = 0;
    m_timer.start();
}

void GapProbe::stop(EngineRun *run)
{
    tick();
    m_timer.stop();
    run->longestGapNs = m_longest;
    run->longestBusyNs = m_longestBusy;
}

void GapProbe::tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    const qint64 cpu = threadCpuNs();
    m_longest = std::max(m_longest, now - m_last);
    m_longestBusy = std::max(m_longestBusy, cpu - m_lastCpu);
    m_last = now;
    m_lastCpu = cpu;
}

void waitForBatchEnd(ImageModel &model)
{
    if (!model.running()) {
        return;
    }
    QEventLoop loop;
    QObject::connect(&model, &ImageModel::runningChanged, &loop, [&] {
        if (!model.running()) {
            loop.quit();
        }
    });
    loop.exec();
}

EngineRun runEngine(const QList<QUrl> &images, int jobs, bool probeEventLoop)
{
    Config::setParallelJobs(jobs);
    EngineRun run;
    ImageModel model;
    QElapsedTimer clock;
    GapProbe probe;
    QObject::connect(&model, &ImageModel::runningChanged, &model, [&] {
        if (!model.running()) {
            run.wallNs = clock.nsecsElapsed();
        }
    });

    if (probeEventLoop) {
        probe.start();
    }
    clock.start();
    model.addImages(images);
    waitForBatchEnd(model);
    if (probeEventLoop) {
        probe.stop(&run);
    }

    if (model.rowCount() != images.size()) {
        run.failures.append(u"the model holds %1 rows for %2 images"_s.arg(model.rowCount()).arg(images.size()));
    }
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        if (model.data(index, ImageModel::StateRole).toInt() != ImageModel::Done) {
            run.failures.append(u"%1: %2"_s.arg(model.data(index, Qt::DisplayRole).toString(), model.data(index, ImageModel::ErrorRole).toString()));
        }
    }
    return run;
}
