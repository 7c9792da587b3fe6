// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "compression.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QThreadPool>

#include "decoder.h"
#include "engine.h"
#include "imageinfo.h"
#include "optimizertable.h"
#include "pixtrimconfig.h"
#include "report.h"
#include "verifier.h"

using namespace Qt::StringLiterals;

namespace
{
// One entry of a corpus. Its name holds for both the source folder and the run's folder, so a
// tool's result is found by joining the same name to the other folder.
struct Image {
    QString name; ///< file name in the corpus folder
    ImageType type;
    // Size of the source copy, taken while the corpus is put together. It is the "before" of each
    // saving, the size a refused SVG counts at, and what a row's size limit is compared with.
    qint64 bytes;
};

/// What a decoder makes of an image, reduced to a fingerprint of its pixels.
struct Pixels {
    // The hash covers the pixels but not the shape: a 2×3 and a 3×2 image of one colour hash
    // alike. A comparison therefore has to look at the size as well.
    QSize size;
    // Empty for an SVG and for a file that does not decode. prepare() turns away bitmap sources
    // with an empty hash, so a result that fails to decode cannot pass for identical later on.
    QByteArray hash;
};

// One row of a table. An empty command sends the row to the engine through runEngineOn(), any
// other to the shell through runShell(). Rows are written with designated initializers, which have
// to follow the order of these fields, so a field moved or put in between must be moved in the
// rows too.
struct Variant {
    QString name = {};
    /// The formats it works on; several for the engine's rows.
    QList<ImageType> types = {};
    /// sh -c command run on each image, "$1" being its path; empty for the engine's rows.
    QString command = {};
    /// For the engine's rows: the settings on top of the defaults.
    std::function<void()> settings = {};
    // Chooses how the results are reported: by matching pixel hashes when true, by size and SSIM
    // when false. The costly scoring in check() runs just for the latter.
    bool lossless = true;
    // Each count gets a timed run on fresh copies. The first is special: the sizes, pixels and
    // engine failures of the row come from that run, the later ones add their wall time alone.
    QList<int> jobs = {};
    /// Only images up to this size, when not 0.
    qint64 largest = 0;
    /// Times every image on its own at one job, for the slowest image.
    bool perImage = false;
    bool quick = false; ///< part of the smoke run
    /// For the engine's rows: the format it converts to, or Unsupported.
    ImageType convertTo = ImageType::Unsupported;
};

// Everything one row gathers. check() and the run functions add to what is already there, so each
// row needs an Outcome of its own.
struct Outcome {
    // A format appears here once an image of it has been checked. The tables use that to tell "not
    // worked on", shown as a dash, from a saving of nothing.
    std::map<ImageType, std::pair<qint64, qint64>> bytes; ///< before and after, per format
    std::map<int, qint64> wallNs; ///< per number of jobs
    // Stays -1 unless the row times each image on its own at one job; the table then leaves the
    // cell blank. Starting below zero also lets std::max take the first time as it is.
    qint64 slowestNs = -1;
    // For JPEG, PNG and WebP, results with the source's size and pixel hash; for an SVG, results
    // that passed the verifier.
    int identical = 0;
    int sameSize = 0;
    int checked = 0;
    QList<double> scores; ///< SSIM of each lossy result against its source
    QStringList failures; ///< the engine's rows that were not optimised
    int refused = 0; ///< results the verifier would refuse, counted at their source's size
    int drawnDifferently = 0; ///< SVG results among them that render unlike their source
};

// Reads the image, brings it to one fixed pixel format per type and hashes it row by row. The
// fixed format matters: the same picture stored with a palette before and in full colour after
// must give the same bytes to the hash.
Pixels decode(const QString &path, ImageType type)
{
    // An SVG is judged by its drawing, not by its decoded markup.
    if (type == ImageType::Svg) {
        return {};
    }
    QImageReader reader(path);
    // Pixels are compared as they are stored. With the transform on, an orientation tag would turn
    // the source but not a result whose metadata was stripped, and the two would differ although
    // no pixel changed.
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    // 16 bits per sample survive in RGBA64; a lossless tool may reduce them only where nothing is lost.
    image.convertTo(type == ImageType::Png ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // The bytes that hold pixels, without what a scan line may have at its end as padding, whose
    // content is undefined. A PNG row of 1920 pixels at 64 bits gives 1920 × 64 / 8 = 15360 bytes.
    const qsizetype rowBytes = qsizetype(image.width()) * image.depth() / 8;
    for (int y = 0; y < image.height(); ++y) {
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(image.constScanLine(y)), rowBytes));
    }
    return {image.size(), hash.result()};
}

/// Decodes @p images in @p folder on every core.
QList<Pixels> decodeAll(const QString &folder, const QList<Image> &images)
{
    // Made at full length before any task starts, so that the tasks write to separate elements and
    // the list never grows under them. That is why they need no lock, and why the result keeps the
    // order of the images.
    QList<Pixels> pixels(images.size());
    QThreadPool pool;
    for (qsizetype index = 0; index < images.size(); ++index) {
        pool.start([&, index] {
            pixels[index] = decode(folder + u'/' + images.at(index).name, images.at(index).type);
        });
    }
    // The tasks hold references to the list, the folder and the images, so they must all have
    // ended before the function returns.
    pool.waitForDone();
    return pixels;
}

// Runs a program to its end, without a time limit, and returns an empty string on success or a
// message with the exit code and the last 2000 bytes of its output. A program that does not start,
// crashes or exits with anything but 0 counts as failed.
QString runProcess(const QString &program, const QStringList &arguments, const QString &input = {})
{
    QProcess process;
    // Error output joins standard output, so that the one readAll() below catches the tool's
    // message whichever of the two it wrote to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!input.isEmpty()) {
        process.setStandardInputFile(input);
    }
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return u"%1 failed (exit %2): %3"_s.arg(program).arg(process.exitCode()).arg(QString::fromLocal8Bit(process.readAll().right(2000)));
    }
    return {};
}

/// The corpora of the section: photographic wallpapers, and what a desktop draws.
enum class Corpus {
    Wallpapers,
    Interface, ///< documentation figures, icons and illustrations
};

// Holds one corpus and runs rows on it. prepare() has to succeed first and is meant for one call,
// as it appends to the image list. After that each measure() works on copies, so rows do not
// affect each other. Both corpora use the same run folder in the scratch directory, so two
// measurements must not run at the same time.
class Measurement
{
public:
    Measurement(const QString &scratch, bool smoke, Corpus corpus = Corpus::Wallpapers)
        : m_source(scratch + (corpus == Corpus::Wallpapers ? u"/compression-corpus"_s : u"/compression-interface"_s))
        , m_run(scratch + u"/compression-run"_s)
        , m_smoke(smoke)
        , m_corpus(corpus)
    {
    }

    QString prepare()
    {
        // QFile::copy() does not overwrite, so files left by an earlier run in the same scratch
        // directory would make the copying fail.
        QDir(m_source).removeRecursively();
        QDir().mkpath(m_source);
        if (m_corpus == Corpus::Interface) {
            if (QString failure = copyInterfaceImages(); !failure.isEmpty()) {
                return failure;
            }
        } else if (QString failure = copyWallpapers(); !failure.isEmpty()) {
            return failure;
        } else if (QString failure = makeLossyWebps(); !failure.isEmpty()) {
            return failure;
        }
        // Comes after the whole corpus is in place, because the originals are matched to the
        // images by index. Decoding them once here spares each row from doing it again.
        m_originals = decodeAll(m_source, m_images);
        for (qsizetype index = 0; index < m_images.size(); ++index) {
            // SVGs are let through, as decode() gives them no hash by design. For the others an
            // empty hash means the source is unreadable, and no result could be compared with it.
            if (m_images.at(index).type != ImageType::Svg && m_originals.at(index).hash.isEmpty()) {
                return u"cannot decode %1"_s.arg(m_images.at(index).name);
            }
        }
        return {};
    }

    // Picks the images that fit the row, then for each number of jobs copies them afresh, runs the
    // tool or the engine on them and notes the wall time. Returns a message at the first failure,
    // which leaves the outcome half filled.
    QString measure(const Variant &variant, Outcome *outcome)
    {
        // The two lists are filtered together and stay parallel; check() pairs an image with its
        // original by index.
        QList<Image> images;
        QList<Pixels> originals;
        for (qsizetype index = 0; index < m_images.size(); ++index) {
            const Image &image = m_images.at(index);
            // The limit is inclusive: with 20'000, an image of exactly 20000 bytes takes part.
            if (variant.types.contains(image.type) && (variant.largest == 0 || image.bytes <= variant.largest)) {
                images.append(image);
                originals.append(m_originals.at(index));
            }
        }
        // A row without images would show as a run of no time with nothing to compare, so it is
        // reported as a failure instead.
        if (images.isEmpty()) {
            return u"no images for %1"_s.arg(variant.name);
        }
        for (const int jobs : variant.jobs) {
            // The tools rewrite the images in place. Without new copies the second number of jobs
            // would be timed on files that are already optimised.
            if (!copyFresh(images)) {
                return u"cannot copy the images to %1"_s.arg(m_run);
            }
            qint64 ns = 0;
            const QString failure =
                variant.command.isEmpty() ? runEngineOn(variant, images, jobs, &ns, outcome) : runShell(variant, images, jobs, &ns, &outcome->slowestNs);
            if (!failure.isEmpty()) {
                return failure;
            }
            outcome->wallNs[jobs] = ns;
            // check() adds to the sums in the outcome, so it is tied to the first number of jobs.
            // A row with {1, 8} ends up with two wall times and one set of sizes.
            if (jobs == variant.jobs.first()) {
                check(images, originals, variant, outcome);
            }
        }
        return {};
    }

    qint64 bytesOf(ImageType type) const
    {
        qint64 total = 0;
        for (const Image &image : m_images) {
            total += image.type == type ? image.bytes : 0;
        }
        return total;
    }

    int countOf(ImageType type) const
    {
        return int(std::count_if(m_images.cbegin(), m_images.cend(), [type](const Image &image) {
            return image.type == type;
        }));
    }

private:
    /// The PNGs of the documentation and of the 256-pixel icons, and a sample of
    /// the icon themes' and desktop-base's SVGs, each file once.
    QString copyInterfaceImages()
    {
        // Kept apart until the end, so that the PNGs are numbered before the SVGs and the smoke
        // run can take two of each.
        QStringList pngs;
        QStringList svgs;
        QSet<QString> seen;
        // Gathers the matching files below one root. The set of seen paths is shared by all the
        // calls, so a file reached from two roots is taken at the first one. Symbolic links are
        // left out, as icon themes use them to give one drawing many names.
        const auto collect = [&](const QString &root, const QString &pattern, QStringList *into) {
            QStringList found;
            QDirIterator it(root, {pattern}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo info(it.next());
                if (!info.isSymLink() && !seen.contains(info.canonicalFilePath())) {
                    seen.insert(info.canonicalFilePath());
                    found.append(info.filePath());
                }
            }
            // A directory iterator promises no order. Sorting keeps the numbering, the sample of
            // every 40th icon and the choice of the smoke run the same from one run to the next.
            // Just the new files are sorted, so the roots stay in the order of the calls.
            std::ranges::sort(found);
            *into += found;
        };
        collect(u"/usr/share/doc"_s, u"*.png"_s, &pngs);
        collect(u"/usr/share/help"_s, u"*.png"_s, &pngs);
        for (const QString &theme : QDir(u"/usr/share/icons"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            collect(u"/usr/share/icons/"_s + theme + u"/256x256"_s, u"*.png"_s, &pngs);
        }
        collect(u"/usr/share/desktop-base/debian-logos"_s, u"*.png"_s, &pngs);
        // Every 40th of Breeze's icons, in the order of their paths: each size and context.
        QStringList breeze;
        collect(u"/usr/share/icons/breeze"_s, u"*.svg"_s, &breeze);
        // 100 icons would give those at 0, 40 and 80. The sample goes into the list ahead of the
        // other themes' SVGs.
        for (qsizetype index = 0; index < breeze.size(); index += 40) {
            svgs.append(breeze.at(index));
        }
        for (const QString &root : {u"/usr/share/icons/hicolor"_s, u"/usr/share/icons/desktop-base"_s, u"/usr/share/desktop-base"_s, u"/usr/share/doc"_s}) {
            collect(root, u"*.svg"_s, &svgs);
        }
        if (m_smoke) {
            pngs = pngs.mid(0, 2);
            svgs = svgs.mid(0, 2);
        }
        qsizetype index = 0;
        // Walks over pointers rather than copies so that comparing the address with that of the
        // PNG list tells the format below.
        for (const QStringList *paths : {&pngs, &svgs}) {
            for (const QString &path : *paths) {
                const QFileInfo info(path);
                // The number runs on across both lists and keeps equal file names apart: the
                // eighth file, edit.png, becomes 0007-edit.png.
                const QString name = u"%1-%2"_s.arg(index++, 4, 10, QLatin1Char('0')).arg(info.fileName());
                if (!QFile::copy(path, m_source + u'/' + name)) {
                    return u"cannot copy %1"_s.arg(path);
                }
                m_images.append({name, paths == &pngs ? ImageType::Png : ImageType::Svg, info.size()});
            }
        }
        return pngs.isEmpty() || svgs.isEmpty() ? u"no interface PNGs or SVGs found under /usr/share"_s : QString();
    }

    /// The JPEG and PNG wallpapers the three packages install, as dpkg knows
    /// them: those under /usr/share/backgrounds and desktop-base's themes and
    /// logos, which /usr/share/wallpapers links to; not their icons or boot splashes.
    QString copyWallpapers()
    {
        QProcess dpkg;
        dpkg.start(u"dpkg-query"_s, {u"-L"_s, u"gnome-backgrounds"_s, u"mate-backgrounds"_s, u"desktop-base"_s});
        // dpkg-query also exits with an error when just one of the packages is missing. That stops
        // the section, as savings on a smaller corpus could not be compared with those of other
        // machines.
        if (!dpkg.waitForFinished(60000) || dpkg.exitCode() != 0) {
            return u"dpkg-query cannot list gnome-backgrounds, mate-backgrounds and desktop-base; install them"_s;
        }
        QStringList paths;
        QSet<QString> seen;
        const QStringList lines = QString::fromLocal8Bit(dpkg.readAllStandardOutput()).split(u'\n');
        for (const QString &line : lines) {
            const QFileInfo info(line);
            const QString suffix = info.suffix().toLower();
            const bool wallpaper = line.startsWith("/usr/share/backgrounds/"_L1) || line.startsWith("/usr/share/desktop-base/"_L1);
            // The listing names directories too, hence isFile(). The canonical path catches a file
            // listed under two names through a linked directory.
            if (wallpaper && (suffix == "jpg"_L1 || suffix == "jpeg"_L1 || suffix == "png"_L1) && info.isFile() && !info.isSymLink()
                && !seen.contains(info.canonicalFilePath())) {
                seen.insert(info.canonicalFilePath());
                paths.append(line);
            }
        }
        // The position in this list becomes the number in the file's name, so it must not depend
        // on the order in which dpkg lists the packages.
        std::ranges::sort(paths);
        if (m_smoke) {
            // The two smallest of each format.
            std::ranges::stable_sort(paths, [](const QString &a, const QString &b) {
                return QFileInfo(a).size() < QFileInfo(b).size();
            });
            QStringList few;
            for (const QString &suffix : {u"jpg"_s, u"png"_s}) {
                // filter() keeps the order, so the first two matches are the smallest by the sort
                // above. At most four images are left, two ending in .jpg and two in .png.
                few += paths.filter(QRegularExpression(u"\\."_s + suffix + u"$"_s)).mid(0, 2);
            }
            paths = few;
        }
        for (qsizetype index = 0; index < paths.size(); ++index) {
            const QFileInfo info(paths.at(index));
            // Just three suffixes pass the filter above, so whatever is not a PNG here is a JPEG.
            const ImageType type = info.suffix().toLower() == "png"_L1 ? ImageType::Png : ImageType::Jpeg;
            // Several packages name their files alike; the number keeps them apart.
            const QString name = u"%1-%2"_s.arg(index, 3, 10, QLatin1Char('0')).arg(info.fileName());
            if (!QFile::copy(info.filePath(), m_source + u'/' + name)) {
                return u"cannot copy %1"_s.arg(info.filePath());
            }
            m_images.append({name, type, info.size()});
        }
        return m_images.isEmpty() ? u"no wallpapers found"_s : QString();
    }

    /// Lossy WebPs at full size from the JPEG photographs, with their metadata,
    /// as a camera or a web download leaves them.
    QString makeLossyWebps()
    {
        // Named one by one, so the WebP part of the corpus does not change when the packages gain
        // photos. A photo that is missing makes cwebp fail, and prepare() with it.
        const QStringList photos{u"/usr/share/backgrounds/mate/nature/FreshFlower.jpg"_s,
                                 u"/usr/share/backgrounds/mate/nature/Garden.jpg"_s,
                                 u"/usr/share/backgrounds/mate/nature/YellowFlower.jpg"_s,
                                 u"/usr/share/backgrounds/mate/nature/LadyBird.jpg"_s};
        for (const QString &photo : m_smoke ? photos.mid(0, 1) : photos) {
            // The prefix keeps these names clear of the wallpapers', which start with a number.
            const QString name = u"webp-"_s + QFileInfo(photo).completeBaseName() + u".webp"_s;
            const QString target = m_source + u'/' + name;
            QStringList arguments{u"-quiet"_s, u"-metadata"_s, u"all"_s, u"-q"_s, u"80"_s, photo, u"-o"_s, target};
            if (m_smoke) {
                // A height of 0 has cwebp keep the proportions, so the smoke run gets one picture
                // 256 pixels wide.
                arguments << u"-resize"_s << u"256"_s << u"0"_s;
            }
            if (const QString failure = runProcess(u"cwebp"_s, arguments); !failure.isEmpty()) {
                return failure;
            }
            m_images.append({name, ImageType::Webp, QFileInfo(target).size()});
        }
        return {};
    }

    // Empties the run folder and fills it with the given images. The removal does more than make
    // room for the copies: a converted file left by the row before would be taken by resultOf()
    // for a result of this one.
    bool copyFresh(const QList<Image> &images) const
    {
        QDir(m_run).removeRecursively();
        if (!QDir().mkpath(m_run)) {
            return false;
        }
        for (const Image &image : images) {
            if (!QFile::copy(m_source + u'/' + image.name, m_run + u'/' + image.name)) {
                return false;
            }
        }
        return true;
    }

    // Runs the row's command on every image and puts the wall time into ns. With perImage at one
    // job the images are run and timed one by one; otherwise xargs spreads them over the given
    // number of jobs and slowest is left alone.
    QString runShell(const Variant &variant, const QList<Image> &images, int jobs, qint64 *ns, qint64 *slowest) const
    {
        QElapsedTimer clock;
        if (variant.perImage && jobs == 1) {
            qint64 total = 0;
            for (const Image &image : images) {
                clock.start();
                // The word after the command becomes $0 of the shell, so that the path arrives as
                // $1, which the commands expect. The xargs call below ends in the same word for
                // the same reason.
                if (const QString failure = runProcess(u"sh"_s, {u"-c"_s, variant.command, u"sh"_s, m_run + u'/' + image.name}); !failure.isEmpty()) {
                    return failure;
                }
                // The clock restarts for each image, and the row's time is the sum: images of 2 s,
                // 5 s and 3 s give 10 s in all and 5 s for the slowest.
                const qint64 took = clock.nsecsElapsed();
                total += took;
                *slowest = std::max(*slowest, took);
            }
            *ns = total;
            return {};
        }
        QByteArray list;
        for (const Image &image : images) {
            list += QFile::encodeName(m_run + u'/' + image.name) + '\n';
        }
        // Lies beside the run folder, not in it, so it does not mix with the images. The path goes
        // through the run folder, which copyFresh() has made by now.
        const QString listPath = m_run + u"/../compression-list.txt"_s;
        QSaveFile file(listPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(list) != list.size() || !file.commit()) {
            return u"cannot write %1"_s.arg(listPath);
        }
        // Starts after the list is written, so that the time covers xargs and the tools but not
        // the preparation.
        clock.start();
        // Splitting at newlines alone lets spaces and quotes in file names through unharmed. One
        // path per shell keeps each job to a single image. xargs exits with an error if any of its
        // commands did, so one image a tool fails on fails the row.
        const QString failure =
            runProcess(u"xargs"_s, {u"-d"_s, u"\\n"_s, u"-n"_s, u"1"_s, u"-P"_s, QString::number(jobs), u"sh"_s, u"-c"_s, variant.command, u"sh"_s}, listPath);
        *ns = clock.nsecsElapsed();
        return failure.isEmpty() ? QString() : variant.name + u": "_s + failure;
    }

    /// A row the engine leaves as it was counts, as a failure, against its saving.
    QString runEngineOn(const Variant &variant, const QList<Image> &images, int jobs, qint64 *ns, Outcome *outcome) const
    {
        // The settings belong to the whole process. Starting from the defaults keeps those of an
        // earlier row out; the row's own come after and win, and the format to convert to is set
        // last.
        Config::self()->setDefaults();
        Config::setSafeMode(false);
        Config::setTrashOriginals(false);
        if (variant.settings) {
            variant.settings();
        }
        if (variant.convertTo != ImageType::Unsupported) {
            // Of the formats to convert to, WebP is the one tested for and any other means AVIF. A
            // third target would need a case of its own here.
            Config::setConvertTo(variant.convertTo == ImageType::Webp ? Config::EnumConvertTo::Webp : Config::EnumConvertTo::Avif);
        }
        // The engine reports one wall time per batch. To learn the time of each image, perImage at
        // one job gives every image its own batch; otherwise one batch holds them all.
        QList<QList<QUrl>> batches;
        if (variant.perImage && jobs == 1) {
            for (const Image &image : images) {
                batches.append({QUrl::fromLocalFile(m_run + u'/' + image.name)});
            }
        } else {
            batches.append(QList<QUrl>());
            for (const Image &image : images) {
                batches.last().append(QUrl::fromLocalFile(m_run + u'/' + image.name));
            }
        }
        *ns = 0;
        for (const QList<QUrl> &batch : std::as_const(batches)) {
            const EngineRun run = runEngine(batch, jobs, false);
            // Failures are taken from the same run whose files check() looks at, so that an image
            // failing at both 1 and 8 jobs is not listed twice.
            if (jobs == variant.jobs.first()) {
                outcome->failures += run.failures;
            }
            *ns += run.wallNs;
            if (variant.perImage && jobs == 1) {
                outcome->slowestNs = std::max(outcome->slowestNs, run.wallNs);
            }
        }
        // Leaves no setting of this row behind for code that uses the configuration next.
        Config::self()->setDefaults();
        return {};
    }

    /// The result of @p image in the run's folder: a converted one under its
    /// new name, or the image in its own format where converting did not pay.
    std::pair<QString, ImageType> resultOf(const Image &image, ImageType convertTo) const
    {
        // Just the suffix changes, so 012-Sky.jpg is looked for as 012-Sky with the target's
        // extension. The number in the name keeps two sources from sharing one converted name.
        const QString converted = m_run + u'/' + QFileInfo(image.name).completeBaseName() + u'.' + extensionOf(convertTo);
        if (convertTo != ImageType::Unsupported && QFileInfo::exists(converted)) {
            return {converted, convertTo};
        }
        return {m_run + u'/' + image.name, image.type};
    }

    // Compares the run folder with the originals and adds sizes, matches and scores to the
    // outcome. It must come before the next copyFresh(), which deletes the results.
    void check(const QList<Image> &images, const QList<Pixels> &originals, const Variant &variant, Outcome *outcome) const
    {
        // Looks under the source names and formats. The entry of a converted image says nothing
        // about its result, so the loop below does not use it for one.
        const QList<Pixels> results = decodeAll(m_run, images);
        // An SVG's markup may change freely; librsvg's drawing is the judge, as in the engine.
        QList<Verification> drawn(images.size());
        QThreadPool pool;
        for (qsizetype index = 0; index < images.size(); ++index) {
            if (images.at(index).type == ImageType::Svg) {
                pool.start([&, index] {
                    drawn[index] = verifyResultNow(m_source + u'/' + images.at(index).name,
                                                   m_run + u'/' + images.at(index).name,
                                                   ImageType::Svg,
                                                   Fidelity::SameDimensions);
                });
            }
        }
        pool.waitForDone();
        for (qsizetype index = 0; index < images.size(); ++index) {
            const Image &image = images.at(index);
            const auto [path, type] = resultOf(image, variant.convertTo);
            // The first image of a format creates its entry as a pair of zeros; the references
            // then add to it in place.
            auto &[before, after] = outcome->bytes[image.type];
            before += image.bytes;
            ++outcome->checked;
            if (image.type == ImageType::Svg) {
                const bool passed = drawn.at(index).passed;
                // A refused drawing would not be kept, so it saves nothing: a 1000-byte SVG whose
                // 600-byte result fails adds 1000 to both sides.
                after += passed ? QFileInfo(path).size() : image.bytes;
                outcome->identical += passed;
                outcome->refused += !passed;
                outcome->drawnDifferently += drawn.at(index).looksDifferent;
                continue;
            }
            after += QFileInfo(path).size();
            QSize size = results.at(index).size;
            if (type != image.type) {
                // Qt may read no AVIF; the verifier's decoder does.
                const std::unique_ptr<Decoder> decoder = decoderFor(type, path, false);
                size = decoder->open() ? decoder->size() : QSize();
            }
            // An image that could not be read has an empty size and must not count as a match. The
            // condition adds 1 when it holds and 0 when not.
            outcome->sameSize += !size.isEmpty() && size == originals.at(index).size;
            outcome->identical +=
                type == image.type && results.at(index).size == originals.at(index).size && results.at(index).hash == originals.at(index).hash;
        }
        // A lossy result is expected to have other pixels, so it gets a score against its source.
        // The scoring runs on all cores, after the timed run has ended, and does not count in the
        // wall time.
        if (!variant.lossless) {
            std::mutex lock;
            QThreadPool pool;
            for (const Image &image : images) {
                // The image is copied into the task, as the loop variable has moved on by the time
                // a task runs.
                pool.start([&, image] {
                    const auto [path, type] = resultOf(image, variant.convertTo);
                    const double score = verifyConvertedNow(m_source + u'/' + image.name, image.type, path, type, Fidelity::Perceptual).score;
                    // The tasks share one list, and appending may move its storage, so one at a
                    // time may do so. The scoring itself stays outside the lock, or the tasks
                    // would run one after another.
                    const std::lock_guard guard(lock);
                    outcome->scores.append(score);
                });
            }
            pool.waitForDone();
            // Tasks finish in any order. The report relies on ascending scores to cut off the
            // unscored ones and to read the minimum and the median by position.
            std::ranges::sort(outcome->scores);
        }
    }

    QString m_source;
    QString m_run;
    QList<Image> m_images;
    QList<Pixels> m_originals;
    bool m_smoke;
    Corpus m_corpus;
};

// The share saved, from the bytes before and after: 2000 and 1500 give "25.00 %". It is negative
// where the results grew. The first number must not be 0, which holds for entries that check()
// made from images with content.
QString percent(const std::pair<qint64, qint64> &bytes)
{
    return QString::number(100.0 * double(bytes.first - bytes.second) / double(bytes.first), 'f', 2) + u" %"_s;
}

// Nanoseconds as seconds with one decimal: 1 540 000 000 becomes "1.5 s".
QString seconds(qint64 ns)
{
    return QString::number(double(ns) / 1e9, 'f', 1) + u" s"_s;
}

// The options go in unquoted, so the shell splits them into words, while the path stays quoted.
// exec puts oxipng in the shell's place, so it has to be the last command of a line.
QString oxipng(const QString &options)
{
    return u"exec oxipng -q "_s + options + u" \"$1\""_s;
}

/// The median wall time of ten runs of @p command, each from a fresh process.
qint64 startUpNs(const QString &command)
{
    QList<qint64> times;
    for (int run = 0; run < 10; ++run) {
        QElapsedTimer clock;
        clock.start();
        // -1 means the command could not be run. The time includes that of the shell, which is the
        // same for each command compared.
        if (!runProcess(u"sh"_s, {u"-c"_s, command}).isEmpty()) {
            return -1;
        }
        times.append(clock.nsecsElapsed());
    }
    std::ranges::sort(times);
    // With ten sorted times this is index 5, the upper of the two in the middle.
    return times.at(times.size() / 2);
}

// Lays the rows out in columns as wide as their longest cell. The first row sets the number of
// columns, so there must be at least one row, and none may have more cells than the first.
QString tableText(const QList<QStringList> &lines)
{
    QList<qsizetype> widths(lines.first().size(), 0);
    for (const QStringList &line : lines) {
        for (qsizetype column = 0; column < line.size(); ++column) {
            widths[column] = std::max(widths.at(column), line.at(column).size());
        }
    }
    QString text;
    for (const QStringList &line : lines) {
        QString out;
        for (qsizetype column = 0; column < line.size(); ++column) {
            // The first and last columns hold words and are aligned left, the others hold figures
            // and are aligned right. In both cases two spaces part a column from the next.
            const bool words = column == 0 || column == line.size() - 1;
            out += words ? line.at(column).leftJustified(widths.at(column) + 2) : line.at(column).rightJustified(widths.at(column)) + u"  "_s;
        }
        text += out.trimmed() + u'\n';
    }
    return text;
}

/// The second corpus: what a desktop draws rather than photographs. Each row
/// counts the results its verifier refuses at their source's size.
QString measureInterface(const QString &scratch, int cores, bool smoke, const QString &only, QString *failure)
{
    Measurement measurement(scratch, smoke, Corpus::Interface);
    // The failure goes straight into the caller's field, and the empty text returned with it adds
    // nothing to what the caller already has.
    if (*failure = measurement.prepare(); !failure->isEmpty()) {
        return {};
    }
    const QList<int> both{1, cores};
    // Ends in a space so that a row can add its options before the closing part. That part ends in
    // "|| rm -f", which succeeds, so a file scour gives up on does not make xargs fail the whole
    // row.
    const QString scour = u"scour -q -i \"$1\" -o \"$1.out\" "_s;
    // scour stops with a traceback on some files (a fill-opacity of "50%"): they stay as they were.
    const QString scourDone = u" && mv \"$1.out\" \"$1\" || rm -f \"$1.out\""_s;
    // Goes between single quotes into a shell command below, so it must not contain one itself.
    const QString config = svgoConfig(false);
    const QList<Variant> variants{
        {.name = u"oxipng -o 3 --strip safe (Balanced)"_s, .types = {ImageType::Png}, .command = oxipng(u"-o 3 --strip safe"_s), .jobs = both},
        {.name = u"oxipng -o 6 --strip safe"_s, .types = {ImageType::Png}, .command = oxipng(u"-o 6 --strip safe"_s), .jobs = {cores}},
        // zopfli takes minutes on one PNG of a few hundred kB.
        {.name = u"oxipng -o 3 --strip safe, PNGs up to 20 kB"_s,
         .types = {ImageType::Png},
         .command = oxipng(u"-o 3 --strip safe"_s),
         .jobs = {cores},
         .largest = 20'000},
        {.name = u"oxipng -o 3 -Z --strip safe, PNGs up to 20 kB"_s,
         .types = {ImageType::Png},
         .command = oxipng(u"-o 3 -Z --strip safe"_s),
         .jobs = {cores},
         .largest = 20'000},
        {.name = u"Pixtrim, PNG Balanced (default)"_s, .types = {ImageType::Png}, .jobs = both},
        {.name = u"Pixtrim, PNG Maximum"_s,
         .types = {ImageType::Png},
         .settings =
             [] {
                 Config::setPngLosslessLevel(pngMaximumLevel);
             },
         .jobs = {cores}},
        {.name = u"scour, the old arguments"_s, .types = {ImageType::Svg}, .command = scour + scourDone, .jobs = {cores}},
        {.name = u"scour, the old maximum"_s,
         .types = {ImageType::Svg},
         .command = scour + u"--enable-viewboxing --enable-id-stripping --enable-comment-stripping --shorten-ids --indent=none"_s + scourDone,
         .jobs = {cores}},
        {.name = u"scour --set-precision=8 (the lighter clean-up)"_s,
         .types = {ImageType::Svg},
         .command = scour + u"--set-precision=8"_s + scourDone,
         .jobs = {cores}},
        {.name = u"svgo 4, its default preset"_s, .types = {ImageType::Svg}, .command = u"exec svgo --quiet -i \"$1\" -o \"$1\""_s, .jobs = {cores}},
        {.name = u"svgo 4, Pixtrim's configuration"_s,
         .types = {ImageType::Svg},
         .command = u"exec svgo --config '%1' --quiet -i \"$1\" -o \"$1\""_s.arg(config),
         .jobs = {cores}},
        // The smoke run's one row: the engine's SVG path, drawn and compared.
        {.name = u"Pixtrim, SVG default"_s, .types = {ImageType::Svg}, .jobs = both, .quick = true},
        {.name = u"Pixtrim, SVG maximum"_s,
         .types = {ImageType::Svg},
         .settings =
             [] {
                 Config::setSvgMaximumLevel(true);
             },
         .jobs = {cores}},
    };
    // Eight columns. Each row below has to append as many cells, with a dash or an empty string
    // where it has nothing to show, or the later cells would slide under the wrong heading.
    QList<QStringList> lines{{u"Variant"_s, u"PNG"_s, u"SVG"_s, u"1 job"_s, u"%1 jobs"_s.arg(cores), u"Refused"_s, u"Drawn differently"_s, u"Pixels"_s}};
    for (const Variant &variant : variants) {
        if ((smoke && !variant.quick) || !wanted(variant.name, only)) {
            continue;
        }
        fprintf(stderr, "pixtrim-bench: compression: %s\n", qPrintable(variant.name));
        Outcome outcome;
        if (*failure = measurement.measure(variant, &outcome); !failure->isEmpty()) {
            return {};
        }
        QStringList line{variant.name};
        for (const ImageType type : {ImageType::Png, ImageType::Svg}) {
            // percent() would have nothing to divide by for a format the row does not touch, so
            // the cell gets a dash.
            line.append(outcome.bytes.contains(type) ? percent(outcome.bytes.at(type)) : u"—"_s);
        }
        for (const int jobs : {1, cores}) {
            line.append(outcome.wallNs.contains(jobs) ? seconds(outcome.wallNs.at(jobs)) : QString());
        }
        for (const QString &failed : std::as_const(outcome.failures)) {
            fprintf(stderr, "pixtrim-bench: compression: %s: not optimised: %s\n", qPrintable(variant.name), qPrintable(failed));
        }
        // The engine's own refusals are its failed rows; a tool's, what the verifier would refuse.
        const qsizetype drawnDifferently = variant.command.isEmpty() ? std::count_if(outcome.failures.cbegin(),
                                                                                     outcome.failures.cend(),
                                                                                     [](const QString &failed) {
                                                                                         // Recognised by the wording of the engine's message.
                                                                                         // If that wording changes, this has to change with
                                                                                         // it, or the column falls to 0 for the engine's
                                                                                         // rows.
                                                                                         return failed.contains(u"would change how the image looks"_s);
                                                                                     })
                                                                     : outcome.drawnDifferently;
        // For a tool's PNG row this stays 0, as check() asks the verifier about SVGs alone; a
        // changed PNG shows in the last column.
        line.append(QString::number(variant.command.isEmpty() ? outcome.failures.size() : outcome.refused));
        line.append(variant.types.contains(ImageType::Svg) ? QString::number(drawnDifferently) : u"—"_s);
        line.append(variant.types.contains(ImageType::Png)
                        ? (outcome.identical == outcome.checked ? u"identical"_s
                                                                : u"DIFFER in %1 of %2"_s.arg(outcome.checked - outcome.identical).arg(outcome.checked))
                        : QString());
        lines.append(line);
        fprintf(stderr, "pixtrim-bench: compression: %s\n", qPrintable(line.join(u" | "_s)));
    }
    QString text =
        u"\n   The second corpus: %1 PNGs (%2 MB) of the documentation, icons and logos, and %3 SVGs (%4 MB), every 40th of Breeze's "
        "icons and those of hicolor, desktop-base and the documentation. An SVG result is drawn by librsvg at its own size and at four "
        "times it, on white and on black, as the engine's verifier does; one it refuses counts at its source's size.\n\n"_s
            .arg(measurement.countOf(ImageType::Png))
            .arg(double(measurement.bytesOf(ImageType::Png)) / 1e6, 0, 'f', 1)
            .arg(measurement.countOf(ImageType::Svg))
            .arg(double(measurement.bytesOf(ImageType::Svg)) / 1e6, 0, 'f', 2);
    text += tableText(lines);
    // The start-up times need twenty more processes and say nothing about whether the section
    // works, so the smoke run ends here.
    if (smoke) {
        return text;
    }
    const qint64 svgo = startUpNs(u"svgo --version >/dev/null"_s);
    const qint64 scourStart = startUpNs(u"scour --version >/dev/null"_s);
    // Whole milliseconds, cut off rather than rounded: 83 900 000 ns is shown as 83 ms.
    text += u"\n   Start-up, the median of ten runs of --version: svgo %1 ms, scour %2 ms.\n"_s.arg(svgo / 1000000).arg(scourStart / 1000000);
    return text;
}
}

// Prepares the wallpapers, builds the list of rows, measures them one by one and adds the second
// corpus at the end. If preparing or a wallpaper row fails, the table comes back with the failure
// and no text. If the second corpus fails, the text of the first is kept beside the failure.
CompressionTable measureCompression(const QString &scratch, int cores, bool smoke, const QString &only)
{
    CompressionTable table;
    Measurement measurement(scratch, smoke);
    if (const QString failure = measurement.prepare(); !failure.isEmpty()) {
        table.failure = failure;
        return table;
    }

    const QList<int> both{1, cores};
    const QString jpegoptim = u"exec jpegoptim -q --strip-all --keep-icc -o -f"_s;
    QList<Variant> variants{
        {.name = u"jpegoptim --strip-all --keep-icc -o -f (old default)"_s,
         .types = {ImageType::Jpeg},
         .command = jpegoptim + u" \"$1\""_s,
         .jobs = both,
         .quick = true},
        {.name = u"the same with --all-progressive (new default)"_s,
         .types = {ImageType::Jpeg},
         .command = jpegoptim + u" --all-progressive \"$1\""_s,
         .jobs = both,
         .quick = true},
    };
    for (int level = 1; level <= 6; ++level) {
        variants.append({.name = u"oxipng -o %1 --strip safe"_s.arg(level),
                         .types = {ImageType::Png},
                         .command = oxipng(u"-o %1 --strip safe"_s.arg(level)),
                         .jobs = both,
                         .quick = level <= 2});
    }
    // zopfli took over 15 minutes for one 300 kB PNG, so it is measured on the small ones only.
    for (const QString &options : {u"-o 3 --strip safe"_s, u"-o 3 --zopfli --strip safe"_s}) {
        // Both rows work on the same small images, so what zopfli gains can be read against plain
        // -o 3.
        variants.append({.name = u"oxipng %1, PNGs up to 20 kB"_s.arg(options),
                         .types = {ImageType::Png},
                         .command = oxipng(options),
                         .jobs = {cores},
                         .largest = qint64(20) * 1000});
    }
    for (const auto &[quality, speed] : std::initializer_list<std::pair<QString, int>>{{u"65-80"_s, 4}, {u"65-90"_s, 3}}) {
        // Exits 98 and 99 leave the image to the lossless step, as in the engine.
        const QString command =
            u"pngquant --quality=%1 --speed %2 --skip-if-larger --force --output \"$1.q\" -- \"$1\"; s=$?; "
            "if [ $s -eq 0 ]; then mv \"$1.q\" \"$1\"; elif [ $s -ne 98 ] && [ $s -ne 99 ]; then exit $s; fi; "_s.arg(quality)
                .arg(speed)
            + oxipng(u"-o 3 --strip safe"_s);
        // The command tries pngquant first. On exit 0 its file replaces the image, on 98 or 99 the
        // image stays, and any other code ends the command and fails the row. oxipng then works on
        // whichever file is in place, as the engine's lossless step would.
        variants.append({.name = u"pngquant --quality=%1 --speed %2 --skip-if-larger, then oxipng -o 3"_s.arg(quality).arg(speed),
                         .types = {ImageType::Png},
                         .command = command,
                         .lossless = false,
                         .jobs = both,
                         .quick = speed == 4});
    }
    // Replaces the image just when the new file is strictly smaller, so one of equal size is
    // dropped. If cwebp itself fails, the part after && is skipped and its exit code fails the
    // row.
    variants.append({.name = u"cwebp -lossless -m 6 on lossy WebPs (old path), larger results dropped"_s,
                     .types = {ImageType::Webp},
                     .command = u"cwebp -quiet -metadata icc -lossless -mt -m 6 -q 100 \"$1\" -o \"$1.out\" && "
                                "if [ $(stat -c %s \"$1.out\") -lt $(stat -c %s \"$1\") ]; then mv \"$1.out\" \"$1\"; else rm \"$1.out\"; fi"_s,
                     .jobs = {1},
                     .perImage = true});
    variants.append({.name = u"Pixtrim, old defaults"_s,
                     .types = {ImageType::Jpeg, ImageType::Png},
                     .settings =
                         [] {
                             Config::setJpegProgressive(false);
                             Config::setPngLosslessLevel(4);
                         },
                     .jobs = both,
                     .quick = true});
    // Sets nothing of its own, so it follows the defaults of the configuration whenever they
    // change. The row before it has to spell its values out for that same reason.
    variants.append({.name = u"Pixtrim, new defaults"_s, .types = {ImageType::Jpeg, ImageType::Png}, .jobs = both, .quick = true});
    variants.append({.name = u"Pixtrim, PNG Maximum on the wallpapers"_s,
                     .types = {ImageType::Png},
                     .settings =
                         [] {
                             Config::setPngLosslessLevel(pngMaximumLevel);
                         },
                     .jobs = {cores}});
    // Has the images, the one job and the timing per image of the cwebp row above, so the two can
    // be set against each other.
    variants.append({.name = u"Pixtrim, lossy WebPs under the lossless setting"_s, .types = {ImageType::Webp}, .jobs = {1}, .perImage = true, .quick = true});
    // Conversion of the photographs: the default qualities, and the AVIF ones its default was chosen from.
    variants.append({.name = u"Pixtrim, JPEG to WebP (quality 90)"_s,
                     .types = {ImageType::Jpeg},
                     .lossless = false,
                     .jobs = {cores},
                     .quick = true,
                     .convertTo = ImageType::Webp});
    // The function stored in each row runs long after this loop, so it takes the quality by value.
    // The row whose quality equals the configured default gets the note in its name and a place in
    // the smoke run; a default outside this list would mark none.
    for (const int quality : {30, 40, 50, 60, 70, 80}) {
        variants.append(
            {.name = u"Pixtrim, JPEG to AVIF (quality %1%2)"_s.arg(quality).arg(quality == Config::defaultAvifQualityValue() ? u", default"_s : QString()),
             .types = {ImageType::Jpeg},
             .settings =
                 [quality] {
                     Config::setAvifQuality(quality);
                 },
             .lossless = false,
             .jobs = {cores},
             .quick = quality == Config::defaultAvifQualityValue(),
             .convertTo = ImageType::Avif});
    }

    // Nine columns, and the loop below has to append nine cells for each row.
    QList<QStringList> lines{{u"Variant"_s, u"JPEG"_s, u"PNG"_s, u"WebP"_s, u"Total"_s, u"1 job"_s, u"%1 jobs"_s.arg(cores), u"Slowest image"_s, u"Pixels"_s}};
    for (const Variant &variant : std::as_const(variants)) {
        if ((smoke && !variant.quick) || !wanted(variant.name, only)) {
            continue;
        }
        fprintf(stderr, "pixtrim-bench: compression: %s\n", qPrintable(variant.name));
        Outcome outcome;
        if (const QString failure = measurement.measure(variant, &outcome); !failure.isEmpty()) {
            table.failure = failure;
            return table;
        }
        QStringList line{variant.name};
        // Adds up bytes, not percentages, so large formats weigh more: JPEGs from 1000 to 900 and
        // PNGs from 3000 to 2100 make 4000 to 3000, which is 25 %, not the 20 % between 10 and 30.
        std::pair<qint64, qint64> total{0, 0};
        for (const ImageType type : {ImageType::Jpeg, ImageType::Png, ImageType::Webp}) {
            if (!outcome.bytes.contains(type)) {
                line.append(u"—"_s);
                continue;
            }
            line.append(percent(outcome.bytes.at(type)));
            total.first += outcome.bytes.at(type).first;
            total.second += outcome.bytes.at(type).second;
        }
        // With one format the total would just repeat its cell, so it is left blank.
        line.append(outcome.bytes.size() > 1 ? percent(total) : QString());
        for (const int jobs : {1, cores}) {
            line.append(outcome.wallNs.contains(jobs) ? seconds(outcome.wallNs.at(jobs)) : QString());
        }
        line.append(outcome.slowestNs >= 0 ? seconds(outcome.slowestNs) : QString());
        for (const QString &failure : std::as_const(outcome.failures)) {
            fprintf(stderr, "pixtrim-bench: compression: %s: not optimised: %s\n", qPrintable(variant.name), qPrintable(failure));
        }
        const QString failed = outcome.failures.isEmpty() ? QString() : u", %1 not optimised"_s.arg(outcome.failures.size());
        if (variant.lossless) {
            line.append(
                (outcome.identical == outcome.checked ? u"identical"_s : u"DIFFER in %1 of %2"_s.arg(outcome.checked - outcome.identical).arg(outcome.checked))
                + failed);
        } else {
            QString pixels = u"same size %1 of %2"_s.arg(outcome.sameSize).arg(outcome.checked);
            // -1 is a result the verifier could not score, as it does not decode cleanly.
            const QList<double> scored(std::ranges::upper_bound(std::as_const(outcome.scores), -1.0), outcome.scores.cend());
            // The scores are sorted, so the first is the minimum. From -1, 0.95, 0.97 and 0.98
            // three remain: minimum 0.950, median at index 3 / 2 = 1, that is 0.970, and one not
            // scored. With nothing scored there is no first element to read.
            if (!scored.isEmpty()) {
                pixels += u", SSIM min %1 median %2"_s.arg(scored.first(), 0, 'f', 3).arg(scored.at(scored.size() / 2), 0, 'f', 3);
            }
            if (scored.size() < outcome.scores.size()) {
                pixels += u", %1 not scored"_s.arg(outcome.scores.size() - scored.size());
            }
            line.append(pixels);
        }
        lines.append(line);
        // A long run still leaves its figures so far.
        fprintf(stderr, "pixtrim-bench: compression: %s\n", qPrintable(line.join(u" | "_s)));
    }

    // The counts and sizes describe the whole corpus, also where a row took part of it or the
    // choice of rows left a format out. A megabyte is 1 000 000 bytes here.
    table.text =
        u"9  Compression: saved share of the bytes, wall time, and the decoded pixels against the source; "
        "one run each on %1 JPEG (%2 MB) and %3 PNG (%4 MB) wallpapers and %5 lossy WebP photos.\n\n"_s.arg(measurement.countOf(ImageType::Jpeg))
            .arg(double(measurement.bytesOf(ImageType::Jpeg)) / 1e6, 0, 'f', 1)
            .arg(measurement.countOf(ImageType::Png))
            .arg(double(measurement.bytesOf(ImageType::Png)) / 1e6, 0, 'f', 1)
            .arg(measurement.countOf(ImageType::Webp));
    table.text += tableText(lines);
    table.text += measureInterface(scratch, cores, smoke, only, &table.failure);
    return table;
}
