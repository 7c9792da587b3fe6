// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "corpus.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace
{
// Builds a folder of sample images out of wallpapers, logos and icons that installed packages
// provide, and hands out lists of them for timed runs. create() has to succeed first: it turns the
// pick tables into numbered files and fills m_images, from which the batches, counts and sizes are
// then derived. The list holds bare file names, so it describes the original folder and equally a
// copy made by copyTo(); callers say which folder they mean. createBatchFiles() uses none of this
// state and works from the paths it is given.
struct Pick {
    QString path;
    QString package;
    int webpWidth = 0; ///< for WebP: the picture cwebp scales down and re-encodes
};

// The order of the entries matters, because create() uses an entry's index both for the number in
// the file name and for its place in the mixed batch. Tiny yields one file for each format that
// has pictures at all.
QList<Pick> picks(ImageType type, Corpus::Size size)
{
    const QString mate = u"/usr/share/backgrounds/mate/"_s;
    const QString gnome = u"/usr/share/backgrounds/gnome/"_s;
    const QString debian = u"/usr/share/desktop-base/"_s;
    const QString breeze = u"/usr/share/icons/breeze/"_s;
    const bool tiny = size == Corpus::Size::Tiny;
    QList<Pick> list;
    // The width stays 0 except for WebP entries; create() takes a nonzero width as the sign to add
    // it to the file name.
    auto add = [&list](const QString &prefix, const QStringList &names, const QString &package, int width = 0) {
        for (const QString &name : names) {
            list.append({prefix + name, package, width});
        }
    };
    switch (type) {
    case ImageType::Jpeg:
        if (tiny) {
            add(debian, {u"softwaves-theme/login/sddm-preview.jpg"_s}, u"desktop-base"_s);
            break;
        }
        // The photographs of 8 MB and more are left out: one of them alone
        // would decide the wall time of every parallel run.
        add(mate,
            {u"nature/Aqua.jpg"_s,
             u"nature/Blinds.jpg"_s,
             u"nature/Dune.jpg"_s,
             u"nature/FreshFlower.jpg"_s,
             u"nature/Garden.jpg"_s,
             u"nature/GreenMeadow.jpg"_s,
             u"nature/LadyBird.jpg"_s,
             u"nature/RainDrops.jpg"_s,
             u"nature/Storm.jpg"_s,
             u"nature/TwoWings.jpg"_s,
             u"nature/Wood.jpg"_s,
             u"nature/YellowFlower.jpg"_s,
             u"desktop/GreenTraditional.jpg"_s,
             u"abstract/Elephants.jpg"_s},
            u"mate-backgrounds"_s);
        add(debian,
            {u"joy-theme/login/sddm-preview.jpg"_s,
             u"softwaves-theme/login/sddm-preview.jpg"_s,
             u"lines-theme/login/sddm-preview.jpg"_s,
             u"lines-theme/login/sddm-preview-nologo.jpg"_s,
             u"spacefun-theme/login/sddm-preview.jpg"_s},
            u"desktop-base"_s);
        break;
    case ImageType::Png:
        if (tiny) {
            add(debian, {u"debian-logos/logo-64.png"_s}, u"desktop-base"_s);
            break;
        }
        add(debian,
            {u"debian-logos/logo-64.png"_s,
             u"debian-logos/logo-128.png"_s,
             u"debian-logos/logo-256.png"_s,
             u"debian-logos/logo-text-64.png"_s,
             u"debian-logos/logo-text-128.png"_s,
             u"debian-logos/logo-text-256.png"_s,
             u"debian-logos/logo-text-version-64.png"_s,
             u"debian-logos/logo-text-version-128.png"_s,
             u"debian-logos/logo-text-version-256.png"_s,
             u"futureprototype-theme/grub/grub-4x3.png"_s,
             u"moonlight-theme/grub/grub-4x3.png"_s,
             u"homeworld-theme/grub/grub-4x3.png"_s,
             u"emerald-theme/grub/grub-4x3.png"_s,
             u"futureprototype-theme/grub/grub-16x9.png"_s,
             u"moonlight-theme/grub/grub-16x9.png"_s},
            u"desktop-base"_s);
        add(gnome, {u"vnc-d.png"_s, u"vnc-l.png"_s}, u"gnome-backgrounds"_s);
        add(mate, {u"abstract/Spring.png"_s}, u"mate-backgrounds"_s);
        break;
    case ImageType::Svg:
        if (tiny) {
            add(breeze, {u"actions/22/document-save.svg"_s}, u"kf6-breeze-icon-theme"_s);
            break;
        }
        add(debian,
            {u"futureprototype-theme/wallpaper/contents/images/1920x1080.svg"_s,
             u"emerald-theme/lockscreen/contents/images/1920x1080.svg"_s,
             u"homeworld-theme/lockscreen/contents/images/1280x1024.svg"_s,
             u"ceratopsian-theme/wallpaper/contents/images/1920x1080.svg"_s,
             u"debian-logos/logo-text-version.svg"_s},
            u"desktop-base"_s);
        add(gnome, {u"drool-l.svg"_s, u"blobs-d.svg"_s, u"mollnar-l.svg"_s}, u"gnome-backgrounds"_s);
        add(breeze,
            {u"apps/48/ark.svg"_s,
             u"apps/48/kde-frameworks.svg"_s,
             u"places/64/folder-pictures.svg"_s,
             u"mimetypes/64/image-png.svg"_s,
             u"devices/64/computer.svg"_s,
             u"status/64/dialog-warning.svg"_s},
            u"kf6-breeze-icon-theme"_s);
        break;
    case ImageType::Webp:
        // Lossless re-encoding at the highest effort takes seconds for a
        // wallpaper, so the WebP images are small renditions.
        if (tiny) {
            add(debian, {u"debian-logos/logo-64.png"_s}, u"desktop-base"_s, 64);
            break;
        }
        // A source may appear more than once: index and width keep the results apart, here
        // w000-logo-256-96 and w001-logo-256-128 before the extension.
        add(debian, {u"debian-logos/logo-256.png"_s}, u"desktop-base"_s, 96);
        add(debian, {u"debian-logos/logo-256.png"_s}, u"desktop-base"_s, 128);
        add(debian, {u"debian-logos/logo-256.png"_s}, u"desktop-base"_s, 192);
        add(debian, {u"debian-logos/logo-64.png"_s}, u"desktop-base"_s, 96);
        add(debian, {u"joy-theme/login/sddm-preview.jpg"_s}, u"desktop-base"_s, 96);
        add(mate, {u"abstract/Silk.png"_s}, u"mate-backgrounds"_s, 96);
        add(mate, {u"abstract/Silk.png"_s}, u"mate-backgrounds"_s, 128);
        add(mate, {u"nature/Garden.jpg"_s}, u"mate-backgrounds"_s, 96);
        break;
    // No pictures are listed for these, so create() adds nothing for them, and a corpus asked for
    // these formats alone fails as empty.
    case ImageType::Avif:
    case ImageType::Unsupported:
        break;
    }
    return list;
}

/// The JPEGs are few but quick, so each is added several times to give the
/// parallel runs enough work to spread; the mixed batch takes the first
/// copies, the JPEG batch all.
int copiesOf(ImageType type, Corpus::Size size)
{
    return type == ImageType::Jpeg && size == Corpus::Size::Full ? 4 : 1;
}

// The minimum keeps the mixed share within the copies that exist. The 19 JPEG entries of a full
// corpus become 76 files, 38 of them mixed; where there is one copy, it is in the mixed batch.
int mixedCopiesOf(ImageType type, Corpus::Size size)
{
    return std::min(2, copiesOf(type, size));
}

// Each format counts its files from 0, so the letter is what separates j000 from p000.
QChar letterOf(ImageType type)
{
    switch (type) {
    case ImageType::Jpeg:
        return u'j';
    case ImageType::Png:
        return u'p';
    case ImageType::Svg:
        return u's';
    case ImageType::Webp:
        return u'w';
    case ImageType::Avif:
    case ImageType::Unsupported:
        break;
    }
    return u'u';
}

bool makeWebp(const QString &source, int width, const QString &target, QString *error)
{
    QProcess cwebp;
    // Puts what cwebp writes to standard error into the same stream that readAll() collects for
    // the error message.
    cwebp.setProcessChannelMode(QProcess::MergedChannels);
    // A height of 0 makes cwebp derive it from the width, keeping the proportions.
    cwebp.start(u"cwebp"_s, {u"-quiet"_s, u"-q"_s, u"80"_s, u"-resize"_s, QString::number(width), u"0"_s, source, u"-o"_s, target});
    // A program that cannot be started also ends up here, since the wait then returns false;
    // errorString() covers that case, when there is no output to show. The exit code means
    // something only after a normal exit, hence the order of the checks.
    if (!cwebp.waitForFinished(60000) || cwebp.exitStatus() != QProcess::NormalExit || cwebp.exitCode() != 0) {
        *error = u"cwebp could not make %1 from %2: %3"_s.arg(target, source, QString::fromLocal8Bit(cwebp.readAll()) + cwebp.errorString());
        return false;
    }
    return true;
}
}

// m_images is filled only after every file has been made, so it is empty whenever this returns
// false, though files made before the failure stay in the folder. QFile::copy() does not
// overwrite, so the folder must not already hold files of the same names.
bool Corpus::create(const QString &folder, Size size, const QList<ImageType> &formats, QString *error)
{
    m_folder = folder;
    m_images.clear();
    if (!QDir().mkpath(folder)) {
        *error = u"cannot create %1"_s.arg(folder);
        return false;
    }

    struct Placed {
        Image image;
        double position;
    };
    QList<Placed> placed;
    for (const ImageType type : formats) {
        const QList<Pick> list = picks(type, size);
        const int copies = copiesOf(type, size);
        const int mixedCopies = mixedCopiesOf(type, size);
        const int total = int(list.size()) * copies;
        for (int index = 0; index < total; ++index) {
            // The remainder walks the whole list before repeating it, so the first copies of all
            // pictures come before any second copy: with 19 JPEGs, index 19 is the first picture
            // again. An empty list gives a total of 0 and never gets here.
            const Pick &pick = list.at(index % list.size());
            if (!QFileInfo(pick.path).isFile()) {
                *error = u"%1 is missing; install the package %2"_s.arg(pick.path, pick.package);
                return false;
            }
            // The number in the name is what ties a tool's temporary file back to its image.
            const QString base = QFileInfo(pick.path).completeBaseName();
            const QString name = u"%1%2-%3%4.%5"_s.arg(letterOf(type))
                                     .arg(index, 3, 10, QLatin1Char('0'))
                                     .arg(base, pick.webpWidth ? u"-%1"_s.arg(pick.webpWidth) : QString(), extensionOf(type));
            const QString target = folder + u'/' + name;
            if (type == ImageType::Webp) {
                if (!makeWebp(pick.path, pick.webpWidth, target, error)) {
                    return false;
                }
            } else if (!QFile::copy(pick.path, target)) {
                *error = u"cannot copy %1 to %2"_s.arg(pick.path, target);
                return false;
            }
            // Spreads every format evenly over the mixed batch, as in a folder of
            // mixed images; the JPEG batch's other copies come after it.
            const int mixedTotal = int(list.size()) * mixedCopies;
            const bool mixed = index < mixedTotal;
            // Mixed images get positions between 0 and 1, all others 1 or more. With 38 mixed
            // JPEGs and 18 PNGs, the first JPEG lies at 0.013, the first PNG at 0.028 and the
            // second JPEG at 0.039; JPEG 38, the first outside the mixed batch, gets 39.
            placed.append({{name, type, mixed}, mixed ? (index + 0.5) / mixedTotal : 1.0 + index});
        }
    }
    // Equal positions are common: in a tiny corpus every image lies at 0.5. The stable sort then
    // keeps the order of the requested formats, so the batch is the same on each run.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) {
        return a.position < b.position;
    });
    for (const Placed &entry : std::as_const(placed)) {
        m_images.append(entry.image);
    }
    if (m_images.isEmpty()) {
        *error = u"the corpus is empty"_s;
        return false;
    }
    return true;
}

// Everything already in the target folder is deleted, so it must never be the corpus's own folder,
// whose files are the source here. A false result can leave a partial copy behind.
bool Corpus::copyTo(const QString &folder) const
{
    // Has to come before the copying, because QFile::copy() fails on a file that exists.
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder)) {
        return false;
    }
    for (const Image &image : m_images) {
        if (!QFile::copy(pathOf(m_folder, image), pathOf(folder, image))) {
            return false;
        }
    }
    return true;
}

namespace
{
// The batches overlap: a JPEG flagged as mixed belongs to all three.
bool inBatch(const Corpus::Image &image, Corpus::Batch batch)
{
    switch (batch) {
    case Corpus::Batch::Mixed:
        return image.mixed;
    case Corpus::Batch::Jpeg:
        return image.type == ImageType::Jpeg;
    case Corpus::Batch::Everything:
        break;
    }
    return true;
}
}

// Keeps the interleaved order set up by create(). The files are not checked for existence in the
// given folder.
QList<QUrl> Corpus::urls(const QString &folder, Batch batch) const
{
    QList<QUrl> list;
    for (const Image &image : m_images) {
        if (inBatch(image, batch)) {
            list.append(QUrl::fromLocalFile(pathOf(folder, image)));
        }
    }
    return list;
}

QString Corpus::pathOf(const QString &folder, const Image &image) const
{
    return folder + u'/' + image.name;
}

// Counts the mixed batch only, so a full corpus reports 38 JPEGs here while its JPEG batch holds
// 76.
int Corpus::count(ImageType type) const
{
    return int(std::count_if(m_images.cbegin(), m_images.cend(), [type](const Image &image) {
        return image.mixed && image.type == type;
    }));
}

// Sizes are read from the disk at each call, from the original folder; a file that has gone
// missing counts as 0.
qint64 Corpus::bytes(Batch batch) const
{
    qint64 total = 0;
    for (const Image &image : m_images) {
        if (inBatch(image, batch)) {
            total += QFileInfo(pathOf(m_folder, image)).size();
        }
    }
    return total;
}

// Gives at most one path per format, in the fixed order below; formats without images are skipped.
QList<QString> Corpus::smallestPaths() const
{
    QList<QString> paths;
    for (const ImageType type : {ImageType::Jpeg, ImageType::Png, ImageType::Svg, ImageType::Webp}) {
        QString smallest;
        qint64 smallestSize = 0;
        for (const Image &image : m_images) {
            const qint64 size = QFileInfo(pathOf(m_folder, image)).size();
            // The empty path marks that nothing was found yet, so the initial size of 0 is not
            // mistaken for a minimum. On equal sizes the earlier image stays.
            if (image.type == type && (smallest.isEmpty() || size < smallestSize)) {
                smallest = pathOf(m_folder, image);
                smallestSize = size;
            }
        }
        if (!smallest.isEmpty()) {
            paths.append(smallest);
        }
    }
    return paths;
}

QString Corpus::describe() const
{
    // Megabytes are counted as 1,000,000 bytes. The JPEG batch is sized through urls(), since
    // count() would leave out its unmixed copies.
    return u"mixed batch %1 JPEG, %2 PNG, %3 SVG, %4 WebP (%5 MB); JPEG batch %6 (%7 MB)"_s.arg(count(ImageType::Jpeg))
        .arg(count(ImageType::Png))
        .arg(count(ImageType::Svg))
        .arg(count(ImageType::Webp))
        .arg(double(bytes(Batch::Mixed)) / 1e6, 0, 'f', 1)
        .arg(urls(m_folder, Batch::Jpeg).size())
        .arg(double(bytes(Batch::Jpeg)) / 1e6, 0, 'f', 1);
}

// Without sources it writes small text files, otherwise it copies the sources in rotation. Any
// failure discards the whole list but leaves the files made so far; a count of 0 gives an empty
// list too.
QList<QUrl> createBatchFiles(const QString &folder, const QList<QString> &sources, int count)
{
    QDir().mkpath(folder);
    QList<QUrl> urls;
    urls.reserve(count);
    for (int index = 0; index < count; ++index) {
        QString path;
        if (sources.isEmpty()) {
            path = u"%1/notes-%2.txt"_s.arg(folder).arg(index, 5, 10, QLatin1Char('0'));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write("Not an image.\n") < 0) {
                return {};
            }
        } else {
            const QString &source = sources.at(index % sources.size());
            // The number keeps repeated sources apart: with four sources, index 5 copies the
            // second one again under the prefix 00005. Zero padding makes the order by name match
            // the order of creation up to 99999.
            path = u"%1/%2-%3"_s.arg(folder).arg(index, 5, 10, QLatin1Char('0')).arg(QFileInfo(source).fileName());
            if (!QFile::copy(source, path)) {
                return {};
            }
        }
        urls.append(QUrl::fromLocalFile(path));
    }
    return urls;
}
