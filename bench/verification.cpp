// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "verification.h"

#include <algorithm>
#include <cstdio>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrentRun>

#include "optimizertable.h"
#include "pixtrimconfig.h"
#include "plan.h"
#include "verifier.h"

using namespace Qt::StringLiterals;

// Checks optimized images against their sources, either as a timed parallel run over a list, for a
// single pair, or as a survey of pngquant on the system's wallpapers. The pairs are built by
// deriving each result's path from its source: with a suffix of "-x", /pics/a.b.png is paired with
// /pics/a.b-x.png. That list then goes to the parallel run, which counts on every source having a
// type at the same index. All three ways end in verifyResultNow; the first two take the fidelity
// from the settings, while the survey fixes it to perceptual.
QList<VerificationPair> verificationPairs(const QList<QUrl> &sources, const QList<ImageType> &types)
{
    QList<VerificationPair> pairs;
    const QString suffix = Config::suffix();
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const QFileInfo source(sources.at(i).toLocalFile());
        const QString base = source.completeBaseName();
        const QString result = source.absolutePath() + u'/' + base + suffix + u'.' + source.suffix();
        pairs.append({source.absoluteFilePath(), result, types.at(i)});
    }
    return pairs;
}

// Hands each pair to a pool of its own with at most jobs threads, then gathers the verdicts. The
// time runs from before the first task is queued until the last verdict is in.
VerificationRun runVerification(const QList<VerificationPair> &pairs, int jobs)
{
    QThreadPool pool;
    pool.setMaxThreadCount(jobs);
    VerificationRun run;
    QElapsedTimer clock;
    clock.start();
    QList<QFuture<Verification>> futures;
    for (const VerificationPair &pair : pairs) {
        // The settings are read here on the calling thread; the task gets copies of the pair and
        // the fidelity.
        const Fidelity fidelity = fidelityFor(Config::self(), pair.type);
        futures.append(QtConcurrent::run(&pool, [pair, fidelity] {
            return verifyResultNow(pair.source, pair.result, pair.type, fidelity);
        }));
    }
    for (qsizetype i = 0; i < futures.size(); ++i) {
        // result() blocks until that task is done. Going by index keeps the rejected list in the
        // order of the pairs, whichever finishes first, and lets pairs.at(i) name the image.
        const Verification verification = futures[i].result();
        if (!verification.passed) {
            run.rejected.append(u"%1: %2"_s.arg(QFileInfo(pairs.at(i).result).fileName(), verification.reason));
        }
    }
    run.wallNs = clock.nsecsElapsed();
    return run;
}

int printVerification(const QString &source, const QString &result)
{
    const ImageType type = imageTypeOf(QMimeDatabase().mimeTypeForFile(source).name());
    QElapsedTimer clock;
    clock.start();
    const Verification verification = verifyResultNow(source, result, type, fidelityFor(Config::self(), type));
    // Taken before /proc is read, so that the time covers the verification alone.
    const qint64 ns = clock.nsecsElapsed();
    QFile status(u"/proc/self/status"_s);
    QByteArray peak;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            // VmHWM is the highest resident size the process has reached so far, not that of the
            // verification alone. The label is 6 characters long, and the rest is the number with
            // its unit. The text stays empty when the file cannot be opened.
            if (line.startsWith("VmHWM:")) {
                peak = line.mid(6).trimmed();
            }
        }
    }
    // A negative score means that none was worked out, so the SSIM part is left out.
    printf("%s%s%s\n",
           verification.passed ? "passed" : "rejected: ",
           qPrintable(verification.reason),
           verification.score >= 0 ? qPrintable(u" (SSIM %1)"_s.arg(verification.score, 0, 'f', 4)) : "");
    printf("%.1f ms, peak resident %s\n", double(ns) / 1e6, peak.constData());
    return verification.passed ? 0 : 1;
}

// Squeezes each picture with pngquant and scores what comes out. Pictures that cannot be prepared
// or squeezed are skipped; the exit code is 1 when no score was gathered at all.
int printPngquantScores(const QString &scratch)
{
    // The PNG wallpapers as they are, and the JPEG ones as PNG photographs.
    // /usr/share/wallpapers links to the same files from several places; a
    // Pixtrim result left beside a wallpaper is no picture of its own.
    QSet<QString> seen;
    QStringList pictures;
    for (const QString &folder : {u"/usr/share/backgrounds"_s, u"/usr/share/wallpapers"_s}) {
        QDirIterator it(folder, {u"*.png"_s, u"*.jpg"_s}, QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QFileInfo file(it.nextFileInfo());
            // The canonical path resolves links, so a file reached by several routes is measured
            // once.
            if (!file.completeBaseName().endsWith(Config::suffix()) && !seen.contains(file.canonicalFilePath())) {
                seen.insert(file.canonicalFilePath());
                pictures.append(file.canonicalFilePath());
            }
        }
    }
    // Directories are listed in no fixed order; sorting makes two runs comparable.
    std::ranges::sort(pictures);
    printf("SSIM of pngquant --quality=65-90 results against their source\n");
    QList<double> scores;
    for (const QString &picture : std::as_const(pictures)) {
        const QString source = scratch + u"/pngquant-source.png"_s;
        const QString result = scratch + u"/pngquant-result.png"_s;
        // Both scratch names are used again for each picture. QFile::copy does not overwrite, and
        // a result left by the picture before must not be measured for this one.
        QFile::remove(source);
        QFile::remove(result);
        if (picture.endsWith(u".jpg"_s)) {
            QImageReader reader(picture);
            // The pixels are taken as stored, without the turn an EXIF orientation asks for.
            reader.setAutoTransform(false);
            // A picture that could not be read is a null image, whose save() fails too.
            if (!reader.read().save(source)) {
                continue;
            }
        } else if (!QFile::copy(picture, source)) {
            continue;
        }
        // Blocks until pngquant ends. A negative code means that it could not be started or
        // crashed, and is skipped like any other failure.
        const int code = QProcess::execute(u"pngquant"_s, {u"--quality=65-90"_s, u"--output"_s, result, source});
        if (code != 0) {
            // 99: pngquant could not reach the lowest quality and wrote nothing.
            printf("  —       pngquant exit %d  %s\n", code, qPrintable(picture));
            continue;
        }
        const Verification verification = verifyResultNow(source, result, ImageType::Png, Fidelity::Perceptual);
        scores.append(verification.score);
        // The share is of the PNG handed to pngquant; for a JPEG wallpaper that is the converted
        // copy, not the JPEG file.
        printf("  %.4f  %5.1f%% of %s  %s\n",
               verification.score,
               100.0 * double(QFileInfo(result).size()) / double(QFileInfo(source).size()),
               qPrintable(QLocale(QLocale::English).formattedDataSize(QFileInfo(source).size())),
               qPrintable(picture));
    }
    if (scores.isEmpty()) {
        return 1;
    }
    std::ranges::sort(scores);
    // Relies on the sort above. With an even number the upper middle score is taken: of 4, the one
    // at index 2.
    printf("%lld results: lowest %.4f, median %.4f, highest %.4f\n", qlonglong(scores.size()), scores.first(), scores.at(scores.size() / 2), scores.last());
    return 0;
}
