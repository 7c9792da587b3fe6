// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "webpfeatures.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <webp/decode.h>
#include <webp/demux.h>

#include "fileattributes.h"

WebpFeatures webpFeaturesOf(const QString &path)
{
    WebpFeatures features;
    const int fd = openWithoutTouching(QFile::encodeName(path), O_RDONLY);
    if (fd < 0) {
        return features;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return features;
    }
    // Mapped, so the demuxer reads only the pages of the chunk headers it walks.
    const qint64 size = file.size();
    const uchar *data = size > 0 ? file.map(0, size) : nullptr;
    if (!data) {
        return features;
    }
    // From the headers alone, so that a damaged lossy file still counts as one.
    // Format 1 is lossy; an animation reports 0, lossless 2.
    WebPBitstreamFeatures bitstream;
    features.lossy = WebPGetFeatures(data, size_t(size), &bitstream) == VP8_STATUS_OK && bitstream.format == 1 && !bitstream.has_animation;
    const WebPData bytes{data, size_t(size)};
    if (WebPDemuxer *demuxer = WebPDemux(&bytes)) {
        WebPChunkIterator chunk;
        features.exif = WebPDemuxGetChunk(demuxer, "EXIF", 1, &chunk);
        WebPDemuxReleaseChunkIterator(&chunk);
        features.xmp = WebPDemuxGetChunk(demuxer, "XMP ", 1, &chunk);
        WebPDemuxReleaseChunkIterator(&chunk);
        WebPDemuxDelete(demuxer);
    }
    return features;
}
