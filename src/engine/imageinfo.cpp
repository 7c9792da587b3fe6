// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "imageinfo.h"

#include <QFile>
#include <QMimeDatabase>

#include <KLocalizedString>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileattributes.h"
#include "optimizertable.h"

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

QUrl resultUrl(const QUrl &url, bool safeMode, const QString &suffix)
{
    if (!safeMode) {
        return url;
    }
    // photo.jpg becomes photo-min.jpg: the extension stays last, so the new
    // file still opens with the same programs.
    const QString path = url.path(QUrl::FullyDecoded);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString safe = safeSuffix(suffix);
    const QString newName = dot <= 0 ? QString(name + safe) : QString(name.left(dot) + safe + name.mid(dot));
    QUrl newUrl = url;
    newUrl.setPath(path.left(slash + 1) + newName, QUrl::DecodedMode);
    return newUrl;
}

FileProbe probeFile(const QString &path, const QMimeDatabase &mimeDatabase)
{
    FileProbe probe;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st;
    if (path.isEmpty() || ::stat(encoded.constData(), &st) != 0) {
        // Gone already: the name is all there is, and the run says what became of it.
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
    // Matching takes time with the length of the data: other binary formats
    // show at their start, and only text needs a longer look for "<svg".
    QMimeType byContent = mimeDatabase.mimeTypeForData(bytes.first(std::min<qsizetype>(bytes.size(), 64)).toByteArray());
    if (head.size() > 64 && byContent.inherits(u"text/plain"_s)) {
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
