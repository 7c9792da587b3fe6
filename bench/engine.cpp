// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "engine.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <ctime>

#include "imagemodel.h"
#include "pixtrimconfig.h"
#include "toolprocess.h"

using namespace Qt::StringLiterals;

namespace
{
// Processor time used so far by the calling thread alone. Only differences between two readings on
// the same thread mean anything, so start(), tick() and stop() have to run on the thread being
// watched.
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
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        tick();
    });
}

void GapProbe::start(const ImageModel *model, int jobs)
{
    m_model = model;
    m_jobs = jobs;
    m_started.clear();
    m_freeSlotNs = 0;
    m_shortSince = -1;
    m_longestShort = 0;
    if (model) {
        // m_timer is the receiver, so stop() can cut just this connection. The set keeps a row
        // that changes state several times from counting more than once against the row count in
        // tick().
        QObject::connect(model, &QAbstractItemModel::dataChanged, &m_timer, [this](const QModelIndex &first, const QModelIndex &last) {
            for (int row = first.row(); row <= last.row(); ++row) {
                if (m_model->data(m_model->index(row), ImageModel::StateRole).toInt() != ImageModel::Waiting) {
                    m_started.insert(row);
                }
            }
        });
    }
    m_clock.start();
    m_last = 0;
    m_lastCpu = threadCpuNs();
    m_longest = 0;
    m_longestBusy = 0;
    m_timer.start();
}

void GapProbe::stop(EngineRun *run)
{
    // The last stretch may have ended without a timer turn, so it is closed by hand before the
    // figures are read.
    tick();
    m_timer.stop();
    run->longestGapNs = m_longest;
    run->longestBusyNs = m_longestBusy;
    if (m_model) {
        QObject::disconnect(m_model, nullptr, &m_timer, nullptr);
        // With 2 jobs over 10 s, one slot free for 1 s gives 1 / (2 × 10) = 0.05. The final tick
        // has set m_last to the whole measured time.
        run->freeSlotShare = m_last > 0 ? m_freeSlotNs / (double(m_jobs) * double(m_last)) : 0;
        run->longestShortNs = m_longestShort;
    }
}

void GapProbe::tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    const qint64 cpu = threadCpuNs();
    m_longest = std::max(m_longest, now - m_last);
    m_longestBusy = std::max(m_longestBusy, cpu - m_lastCpu);
    if (m_model) {
        // Rows of this batch only come and never go while it runs.
        const bool waiting = m_started.size() < m_model->rowCount();
        // The state seen now is charged to the whole interval since the last tick: 3 ms with 2
        // slots free adds 6 ms. A short stretch therefore begins at the previous tick, not at this
        // one.
        const int free = std::max(0, m_jobs - RunningTools::instance()->count());
        if (waiting && free > 0) {
            m_freeSlotNs += double(free) * double(now - m_last);
            if (m_shortSince < 0) {
                m_shortSince = m_last;
            }
            m_longestShort = std::max(m_longestShort, now - m_shortSince);
        } else {
            m_shortSince = -1;
        }
    }
    m_last = now;
    m_lastCpu = cpu;
}

void waitForPrepared(ImageModel &model)
{
    model.prepare();
    // Once the libraries are loaded no further signal need come, and the loop below would then not
    // quit.
    if (model.prepared()) {
        return;
    }
    QEventLoop loop;
    QObject::connect(&model, &ImageModel::preparedChanged, &loop, &QEventLoop::quit);
    loop.exec();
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
            // Taken in the signal handler, so the time the waiting loop needs to return does not
            // count.
            run.wallNs = clock.nsecsElapsed();
        }
    });

    if (probeEventLoop) {
        waitForPrepared(model);
        probe.start(&model, jobs);
    }
    const ProcessorTimes before = ProcessorTimes::now();
    clock.start();
    model.addImages(images);
    waitForBatchEnd(model);
    run.processor = ProcessorTimes::now() - before;
    if (probeEventLoop) {
        probe.stop(&run);
    }

    // An image that did not become a row has no state to check below, so a wrong count is a
    // failure of its own.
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
