// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "imageinfo.h"

#include <QFile>
#include <QMimeDatabase>

#include <KLocalizedString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        probe.type = imageTypeOf(mimeDatabase.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name());
        probe.error = i18nc("@info", "Cannot read the file");
        return probe;
    }
    // Enough for the magic of every format we take, SVG's "<svg" included.
    QByteArray head(1024, Qt::Uninitialized);
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (got < 0) {
        probe.error = i18nc("@info", "Cannot read the file");
        return probe;
    }
    head.truncate(got);
    const QMimeType byContent = mimeDatabase.mimeTypeForData(head);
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
