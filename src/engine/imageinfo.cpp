// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "imageinfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QtEndian>

#include <KLocalizedString>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <webp/decode.h>

#include "fileattributes.h"
#include "optimizertable.h"
#include "pixtrimconfig.h"

using namespace Qt::StringLiterals;

ImageType imageTypeOf(const QString &mimeTypeName)
{
    for (const ToolRow &row : toolTable()) {
        if (row.mimeTypes.contains(mimeTypeName)) {
            return row.type;
        }
    }
    return ImageType::Unsupported;
}

bool isUsableSuffix(const QString &suffix)
{
    return !suffix.isEmpty() && !suffix.contains(u'/');
}

QString safeSuffix(const QString &suffix)
{
    return isUsableSuffix(suffix) ? suffix : u"-min"_s;
}

ResultNaming resultNaming(Config *settings)
{
    ImageType convertTo = ImageType::Unsupported;
    switch (settings->convertTo()) {
    case Config::EnumConvertTo::Webp:
        convertTo = ImageType::Webp;
        break;
    case Config::EnumConvertTo::Avif:
        convertTo = ImageType::Avif;
        break;
    default:
        break;
    }
    return {settings->safeMode(), settings->suffix(), settings->outputFolder(), convertTo};
}

ImageType convertedType(ImageType type, ImageType convertTo)
{
    const bool raster = type == ImageType::Jpeg || type == ImageType::Png || type == ImageType::Webp;
    return raster && (convertTo == ImageType::Webp || convertTo == ImageType::Avif) ? convertTo : type;
}

QString extensionOf(ImageType type)
{
    switch (type) {
    case ImageType::Jpeg:
        return u"jpg"_s;
    case ImageType::Png:
        return u"png"_s;
    case ImageType::Svg:
        return u"svg"_s;
    case ImageType::Webp:
        return u"webp"_s;
    case ImageType::Avif:
        return u"avif"_s;
    case ImageType::Unsupported:
        break;
    }
    return {};
}

namespace
{
/// @p name with the extension @p extension (with its dot, or empty) in place of its own.
QString withExtension(const QString &name, const QString &extension)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return (dot <= 0 ? name : name.left(dot)) + extension;
}

QString extensionOfName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot <= 0 ? QString() : name.mid(dot);
}
}

QUrl resultUrl(const QUrl &url, ImageType type, const ResultNaming &naming, const QString &root)
{
    const QString path = url.path(QUrl::FullyDecoded);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = path.mid(slash + 1);
    const ImageType resultType = convertedType(type, naming.convertTo);
    const QString extension = resultType == type ? extensionOfName(name) : u'.' + extensionOf(resultType);
    QUrl newUrl = url;
    if (!naming.outputFolder.isEmpty() && url.isLocalFile()) {
        const QString local = url.toLocalFile();
        QString base = QDir::cleanPath(root);
        if (!base.endsWith(u'/')) {
            base += u'/';
        }
        // Below the folder it was found under, the file keeps its place in the tree.
        const bool below = !root.isEmpty() && local.startsWith(base);
        const QString relative = below ? local.mid(base.size()) : name;
        const qsizetype folderEnd = relative.lastIndexOf(u'/') + 1;
        return QUrl::fromLocalFile(QDir::cleanPath(naming.outputFolder) + u'/' + relative.left(folderEnd) + withExtension(relative.mid(folderEnd), extension));
    }
    if (!naming.safeMode && resultType == type) {
        return url;
    }
    // photo.jpg becomes photo-min.jpg: the extension stays last, so the new
    // file still opens with the same programs.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString safe = naming.safeMode ? safeSuffix(naming.suffix) : QString();
    const QString newName = (dot <= 0 ? name : name.left(dot)) + safe + extension;
    newUrl.setPath(path.left(slash + 1) + newName, QUrl::DecodedMode);
    return newUrl;
}

bool wantsUnchangedCopy(const QUrl &url, const QUrl &newUrl)
{
    const QString source = url.toLocalFile();
    const QString target = newUrl.toLocalFile();
    return !target.isEmpty() && QFileInfo(target).absolutePath() != QFileInfo(source).absolutePath();
}

QUrl ownFormatUrl(const QUrl &result, const QUrl &source)
{
    const QString path = result.path(QUrl::FullyDecoded);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString sourcePath = source.path(QUrl::FullyDecoded);
    QUrl own = result;
    own.setPath(path.left(slash + 1) + withExtension(path.mid(slash + 1), extensionOfName(sourcePath.mid(sourcePath.lastIndexOf(u'/') + 1))),
                QUrl::DecodedMode);
    return own;
}

QUrl formatUrl(const QUrl &result, ImageType type)
{
    const QString path = result.path(QUrl::FullyDecoded);
    const qsizetype slash = path.lastIndexOf(u'/');
    QUrl converted = result;
    converted.setPath(path.left(slash + 1) + withExtension(path.mid(slash + 1), u'.' + extensionOf(type)), QUrl::DecodedMode);
    return converted;
}

FileProbe probeFile(const QString &path, const QMimeDatabase &mimeDatabase)
{
    FileProbe probe;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st;
    if (path.isEmpty() || ::stat(encoded.constData(), &st) != 0) {
        const int error = errno;
        struct stat link;
        // Nothing of that name, not even a link: a mistyped name, not a file that went away.
        if (!path.isEmpty() && error == ENOENT && ::lstat(encoded.constData(), &link) != 0 && !path.contains(QChar::ReplacementCharacter)) {
            probe.error = i18nc("@info", "No such file");
            return probe;
        }
        // A link to nothing or a name that is not UTF-8: the run says which.
        probe.type = imageTypeOf(mimeDatabase.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name());
        if (probe.type == ImageType::Unsupported) {
            probe.error = i18nc("@info", "Unsupported file type");
        }
        return probe;
    }
    // Opening a FIFO would wait for a writer; a device may do worse.
    if (!S_ISREG(st.st_mode)) {
        probe.error = i18nc("@info", "Not a regular file");
        return probe;
    }
    probe.size = st.st_size;
    // A look must not change the access time, which the result takes over;
    // only the owner may ask for that.
    const int fd = openWithoutTouching(encoded, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        probe.type = imageTypeOf(mimeDatabase.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name());
        probe.error = i18nc("@info", "Cannot read the file");
        return probe;
    }
    // Enough for the magic of every format we take, SVG's "<svg" included.
    QByteArray head(256, Qt::Uninitialized);
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (got < 0) {
        probe.error = i18nc("@info", "Cannot read the file");
        return probe;
    }
    head.truncate(got);
    // The three binary formats have fixed signatures; checking them first
    // spares the MIME database, whose matching is the slow part of listing a
    // big tree.
    const QByteArrayView bytes(head);
    if (bytes.startsWith("\xFF\xD8\xFF")) {
        probe.type = ImageType::Jpeg;
        return probe;
    }
    if (bytes.startsWith("\x89PNG\r\n\x1A\n")) {
        probe.type = ImageType::Png;
        return probe;
    }
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.sliced(8, 4) == "WEBP") {
        probe.type = ImageType::Webp;
        return probe;
    }
    // Past those, the database knows ours only by markup in the head, or by
    // a start a signature shares (a JPEG by its first two bytes alone); its
    // match of plain text costs more than the rest of the probe. A name
    // ending in .svg gets the full look below.
    const char first = bytes.isEmpty() ? '\0' : bytes.front();
    if (!bytes.contains('<') && first != '\xFF' && first != '\x89' && first != 'R' && !path.endsWith(u".svg"_s, Qt::CaseInsensitive)) {
        probe.error = i18nc("@info", "Unsupported file type");
        return probe;
    }
    // Matching takes time with the length of the data: other binary formats
    // show at their start, and only text needs a longer look for "<svg".
    // XML is text, so it gets the longer look at once.
    const bool xml = bytes.startsWith("<?xml") || bytes.startsWith("<svg");
    QMimeType byContent = mimeDatabase.mimeTypeForData(xml ? head : bytes.first(std::min<qsizetype>(bytes.size(), 64)).toByteArray());
    if (!xml && head.size() > 64 && byContent.inherits(u"text/plain"_s)) {
        byContent = mimeDatabase.mimeTypeForData(head);
    }
    probe.type = imageTypeOf(byContent.name());
    if (probe.type == ImageType::Unsupported && (byContent.inherits(u"application/xml"_s) || byContent.inherits(u"text/plain"_s))) {
        // An SVG may open with a long comment; its name is then the better guide.
        if (imageTypeOf(mimeDatabase.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name()) == ImageType::Svg) {
            probe.type = ImageType::Svg;
        }
    }
    if (probe.type == ImageType::Unsupported) {
        probe.error = i18nc("@info", "Unsupported file type");
    }
    return probe;
}

namespace
{
/// Reads exactly @p size bytes at @p offset.
bool readAt(int fd, qint64 offset, uchar *data, size_t size)
{
    return ::pread(fd, data, size, offset) == ssize_t(size);
}

ImageHeader pngHeader(int fd)
{
    ImageHeader header;
    // The signature, then IHDR: its length, its name, then width and height.
    uchar head[24];
    if (!readAt(fd, 0, head, sizeof head) || std::memcmp(head + 12, "IHDR", 4) != 0) {
        return header;
    }
    header.size = QSize(int(qFromBigEndian<quint32>(head + 16) & 0x7fffffff), int(qFromBigEndian<quint32>(head + 20) & 0x7fffffff));
    // An animation's acTL comes before the first IDAT, mostly right after IHDR.
    qint64 offset = 8;
    for (int chunk = 0; chunk < 64; ++chunk) {
        uchar start[8];
        if (!readAt(fd, offset, start, sizeof start) || std::memcmp(start + 4, "IDAT", 4) == 0) {
            break;
        }
        if (std::memcmp(start + 4, "acTL", 4) == 0) {
            header.animated = true;
            break;
        }
        offset += 12 + qint64(qFromBigEndian<quint32>(start));
    }
    return header;
}

ImageHeader jpegHeader(int fd)
{
    ImageHeader header;
    // Segment after segment up to the frame header; EXIF and colour profiles
    // come first and may be long, so each is stepped over, not read.
    qint64 offset = 2;
    for (int segment = 0; segment < 256; ++segment) {
        uchar marker[2];
        if (!readAt(fd, offset, marker, sizeof marker) || marker[0] != 0xFF) {
            break;
        }
        const uchar type = marker[1];
        if (type == 0xFF || type == 0x01 || (type >= 0xD0 && type <= 0xD8)) {
            // Fill, or a marker without a segment.
            offset += type == 0xFF ? 1 : 2;
            continue;
        }
        if (type == 0xDA || type == 0xD9) {
            break;
        }
        uchar segmentStart[7];
        if (!readAt(fd, offset + 2, segmentStart, sizeof segmentStart)) {
            break;
        }
        // SOF0 to SOF15, but for DHT, JPG and DAC, which share the range.
        if (type >= 0xC0 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC) {
            header.size = QSize(int(qFromBigEndian<quint16>(segmentStart + 5)), int(qFromBigEndian<quint16>(segmentStart + 3)));
            header.progressive = type == 0xC2 || type == 0xC6 || type == 0xCA || type == 0xCE;
            break;
        }
        offset += 2 + qFromBigEndian<quint16>(segmentStart);
    }
    return header;
}

ImageHeader webpHeader(int fd)
{
    ImageHeader header;
    // Enough for the first chunk's header, VP8X and the bitstreams' own alike.
    uchar head[64];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    WebPBitstreamFeatures features;
    if (got > 0 && WebPGetFeatures(head, size_t(got), &features) == VP8_STATUS_OK) {
        header.size = QSize(features.width, features.height);
        header.animated = features.has_animation;
    }
    return header;
}
}

ImageHeader readImageHeader(const QString &path, ImageType type)
{
    const int fd = openWithoutTouching(QFile::encodeName(path), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    ImageHeader header;
    switch (type) {
    case ImageType::Png:
        header = pngHeader(fd);
        break;
    case ImageType::Jpeg:
        header = jpegHeader(fd);
        break;
    case ImageType::Webp:
        header = webpHeader(fd);
        break;
    case ImageType::Svg:
    case ImageType::Avif:
    case ImageType::Unsupported:
        break;
    }
    ::close(fd);
    return header;
}
