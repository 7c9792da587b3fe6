// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "compare.h"

#include <algorithm>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <ctime>

#include "compareview.h"

using namespace Qt::StringLiterals;

namespace
{
/// Runs the event loop until @p done holds, at most 30 s; false on a timeout.
template<typename Done>
bool waitFor(CompareView &view, Done done)
{
    QEventLoop loop;
    const auto check = [&] {
        if (done()) {
            loop.quit();
        }
    };
    QObject::connect(&view, &CompareView::loaded, &loop, check);
    QObject::connect(&view, &CompareView::loadingChanged, &loop, check);
    QTimer::singleShot(30000, &loop, [&loop] {
        loop.exit(1);
    });
    return done() || loop.exec() == 0;
}

QString firstWallpaper()
{
    QDirIterator it(u"/usr/share/backgrounds"_s, {u"*.jpg"_s}, QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    QStringList found;
    while (it.hasNext()) {
        found.append(it.next());
    }
    found.sort();
    return found.value(0);
}
}

/// The photo scaled to @p size, written as a JPEG original at quality 92 and its result at 60.
bool writePair(const QImage &photo, const QSize &size, const QString &original, const QString &result)
{
    const QImage picture = photo.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return picture.save(original, "JPEG", 92) && picture.save(result, "JPEG", 60);
}

namespace
{
/// The photo scaled to @p size as a PNG original, and as its result with the
/// colours cut to 5 bits a channel, as a lossy PNG step would.
bool writePngPair(const QImage &photo, const QSize &size, const QString &original, const QString &result)
{
    const QImage picture = photo.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    QImage reduced = picture;
    for (int y = 0; y < reduced.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(reduced.scanLine(y));
        for (int x = 0; x < reduced.width(); ++x) {
            row[x] &= 0xfff8f8f8;
        }
    }
    return picture.save(original, "PNG") && reduced.save(result, "PNG");
}

/// The processor time of the whole process so far, of every thread, in nanoseconds.
qint64 processorTime()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

/// One opening of @p original and @p result at fit, then at 100 %; the
/// failure, or nothing.
QString openOnce(const QString &original, const QString &result, qint64 *opened, qint64 *processor, qint64 *fullSize)
{
    CompareView view;
    view.setSize(QSizeF(1200, 800));
    QElapsedTimer clock;
    clock.start();
    const qint64 cpuBefore = processorTime();
    view.setOriginal(original);
    view.setResult(result);
    if (!waitFor(view,
                 [&view] {
                     return view.originalSize().isValid() && !view.loading();
                 })
        || !view.error().isEmpty()) {
        return u"the compare view did not open: %1"_s.arg(view.error());
    }
    *opened = clock.nsecsElapsed();
    *processor = processorTime() - cpuBefore;
    clock.restart();
    view.zoomTo(1, QPointF(600, 400));
    // The tile waits for a pan or zoom to settle before it starts.
    if (!waitFor(view,
                 [&view] {
                     return view.loading();
                 })
        || !waitFor(view, [&view] {
               return !view.loading();
           })) {
        return u"the compare view decoded no tile at 100 %"_s;
    }
    *fullSize = clock.nsecsElapsed();
    return {};
}
}

CompareTimes measureCompareView(const QString &scratch, int runs, bool smoke)
{
    CompareTimes times;
    // Larger than the view even in a smoke run, so that 100 % needs a tile.
    const QSize size = smoke ? QSize(2400, 1600) : QSize(6000, 4000);
    const QString wallpaper = firstWallpaper();
    QImage picture(wallpaper);
    if (picture.isNull()) {
        times.failure = u"the compare view needs a JPEG wallpaper in /usr/share/backgrounds"_s;
        return times;
    }
    const QString original = scratch + u"/compare-original.jpg"_s;
    const QString result = scratch + u"/compare-result.jpg"_s;
    const QString pngOriginal = scratch + u"/compare-original.png"_s;
    const QString pngResult = scratch + u"/compare-result.png"_s;
    if (!writePair(picture, size, original, result) || !writePngPair(picture, size, pngOriginal, pngResult)) {
        times.failure = u"cannot write the compare view's pairs"_s;
        return times;
    }
    times.pair = u"%1×%2 JPEG at quality 92 and 60, and PNG at 8 and 5 bits a channel, from %3"_s.arg(size.width()).arg(size.height()).arg(wallpaper);

    // In turns, the PNG pair first every other run, so that a change of the machine's load falls on both.
    for (int run = 0; run <= runs; ++run) {
        for (const bool png : {run % 2 == 1, run % 2 == 0}) {
            qint64 opened = 0;
            qint64 processor = 0;
            qint64 fullSize = 0;
            times.failure = png ? openOnce(pngOriginal, pngResult, &opened, &processor, &fullSize) : openOnce(original, result, &opened, &processor, &fullSize);
            if (!times.failure.isEmpty()) {
                return times;
            }
            // The first opening only warms the caches.
            if (run > 0) {
                (png ? times.pngOpen : times.open).add(opened);
                (png ? times.pngOpenCpu : times.openCpu).add(processor);
                (png ? times.pngFullSize : times.fullSize).add(fullSize);
            }
        }
    }

    const QString hugeOriginal = scratch + u"/compare-huge-original.jpg"_s;
    const QString hugeResult = scratch + u"/compare-huge-result.jpg"_s;
    if (!writePair(picture, smoke ? QSize(3000, 2100) : QSize(12000, 8400), hugeOriginal, hugeResult)) {
        times.failure = u"cannot write the compare view's large pair"_s;
        return times;
    }
    CompareView view;
    view.setSize(QSizeF(1200, 800));
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticks;
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, &ticks, [&] {
        longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    clock.start();
    sinceTick.start();
    ticks.start();
    view.setOriginal(hugeOriginal);
    view.setResult(hugeResult);
    if (!waitFor(view,
                 [&view] {
                     return view.originalSize().isValid() && !view.loading();
                 })
        || !view.error().isEmpty()) {
        times.failure = u"the compare view did not open the large pair: %1"_s.arg(view.error());
        return times;
    }
    times.hugeOpen.add(clock.nsecsElapsed());
    times.hugeGap.add(longestGap);
    return times;
}
