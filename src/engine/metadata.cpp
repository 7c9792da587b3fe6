// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "metadata.h"

#include <memory>
#include <optional>

#include <QFile>
#include <QList>
#include <QSaveFile>
#include <QtEndian>

#include <KLocalizedString>

#include <webp/demux.h>
#include <webp/mux.h>

#include "fitting.h"

namespace
{
// Makes sure that optimized JPEG and WebP files carry the metadata blocks of the picture they came
// from. The JPEG path cuts both files into header segments and splices the missing ones into the
// result; for WebP, one function only compares chunks and another adds absent ones. The files are
// read whole, and segments, demuxers and the muxer point into those buffers, which must therefore
// outlive them unchanged. Anything written goes through a QSaveFile, so a failure leaves the
// result as it was. Each failure ends here, in one message and a false that callers return
// directly.
bool lost(QString *error)
{
    if (error) {
        *error = i18nc("@info", "The optimizer would lose metadata");
    }
    return false;
}

// Both files close on return, before a caller replaces the result. On false the two output arrays
// are untouched.
bool readBoth(const QString &source, const QString &result, QByteArray *original, QByteArray *optimised)
{
    QFile sourceFile(source);
    QFile resultFile(result);
    if (!sourceFile.open(QIODevice::ReadOnly) || !resultFile.open(QIODevice::ReadOnly)) {
        return false;
    }
    *original = sourceFile.readAll();
    *optimised = resultFile.readAll();
    return true;
}

struct Segment {
    quint8 marker;
    // A view into the buffer given to headerOf(), including the FF byte, marker and length field,
    // so it can be compared or appended as it stands.
    QByteArrayView bytes; ///< from its marker past its data
};

constexpr quint8 s_app0 = 0xE0;
constexpr quint8 s_app15 = 0xEF;
constexpr quint8 s_comment = 0xFE;
constexpr quint8 s_startOfScan = 0xDA;

bool isMetadata(quint8 marker)
{
    return (marker >= s_app0 && marker <= s_app15) || marker == s_comment;
}

/// The segments of a JPEG before its first scan, or nothing when it is not one.
std::optional<QList<Segment>> headerOf(const QByteArray &jpeg)
{
    if (!jpeg.startsWith("\xFF\xD8")) {
        return {};
    }
    QList<Segment> segments;
    // Starts past the two-byte start marker. The only successful way out is the start of scan;
    // running out of data first gives nothing.
    for (qsizetype at = 2;;) {
        // A marker may have fill bytes before it.
        while (at + 1 < jpeg.size() && quint8(jpeg.at(at)) == 0xFF && quint8(jpeg.at(at + 1)) == 0xFF) {
            ++at;
        }
        // Two marker bytes and two length bytes must be there before they are read.
        if (at + 4 > jpeg.size() || quint8(jpeg.at(at)) != 0xFF) {
            return {};
        }
        const auto marker = quint8(jpeg.at(at + 1));
        const qsizetype length = qFromBigEndian<quint16>(jpeg.constData() + at + 2);
        // The length counts its own two bytes but not the marker, so less than 2 is malformed.
        if (length < 2 || at + 2 + length > jpeg.size()) {
            return {};
        }
        segments.append({marker, QByteArrayView(jpeg).sliced(at, 2 + length)});
        if (marker == s_startOfScan) {
            return segments;
        }
        // For example, a segment at 2 with length 16 fills bytes 2 to 19, and the next starts at
        // 20.
        at += 2 + length;
    }
}

/// The JFIF and Adobe segments belong to the encoder, which writes them for the data it wrote.
bool ownedByEncoder(const Segment &segment)
{
    // Skips marker and length. headerOf() accepts no length under 2, so there are at least four
    // bytes to skip.
    const QByteArrayView data = segment.bytes.sliced(4);
    // The explicit size 5 makes the terminating NUL part of the comparison. Other APP0 segments
    // still count as metadata to keep.
    return (segment.marker == s_app0 && data.startsWith(QByteArrayView("JFIF\0", 5))) || (segment.marker == 0xEE && data.startsWith("Adobe"));
}
}

bool keepJpegMetadata(const QString &source, const QString &result, QString *error)
{
    QByteArray original;
    QByteArray jpeg;
    if (!readBoth(source, result, &original, &jpeg)) {
        return lost(error);
    }
    const std::optional<QList<Segment>> sourceHeader = headerOf(original);
    const std::optional<QList<Segment>> resultHeader = headerOf(jpeg);
    if (!sourceHeader || !resultHeader) {
        return lost(error);
    }
    // Result segments not yet paired with one of the source.
    QList<QByteArrayView> unmatched;
    for (const Segment &segment : *resultHeader) {
        if (isMetadata(segment.marker)) {
            unmatched.append(segment.bytes);
        }
    }
    QList<QByteArrayView> missing;
    for (const Segment &segment : *sourceHeader) {
        if (!isMetadata(segment.marker) || ownedByEncoder(segment)) {
            continue;
        }
        if (const qsizetype at = unmatched.indexOf(segment.bytes); at >= 0) {
            // Each result segment answers for one source segment only: if the source has the same
            // comment twice and the result once, the second is still missing.
            unmatched.remove(at);
        } else {
            missing.append(segment.bytes);
        }
    }
    if (missing.isEmpty()) {
        return true;
    }
    // After the result's own APPn and COM segments, where those belong: the
    // JFIF segment stays first, and extended XMP after the XMP it extends.
    const auto end = std::find_if(resultHeader->cbegin(), resultHeader->cend(), [](const Segment &segment) {
        return !isMetadata(segment.marker);
    });
    // The end iterator is never reached: a header from headerOf() closes with the start of scan,
    // which is not metadata. The view points into jpeg, so the difference is a file offset.
    const qsizetype split = end->bytes.data() - jpeg.constData();
    QByteArray rewritten = jpeg.left(split);
    for (const QByteArrayView segment : std::as_const(missing)) {
        rewritten.append(segment);
    }
    rewritten.append(QByteArrayView(jpeg).sliced(split));
    QSaveFile out(result);
    // The result is replaced only by commit(); a short write or failed commit leaves the old file.
    if (!out.open(QIODevice::WriteOnly) || out.write(rewritten) != rewritten.size() || !out.commit()) {
        return lost(error);
    }
    return true;
}

bool keepWebpMetadata(const QString &source, const QString &result, QString *error)
{
    QByteArray original;
    QByteArray webp;
    if (!readBoth(source, result, &original, &webp)) {
        return lost(error);
    }
    const auto demux = [](const QByteArray &bytes) {
        const WebPData data{reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())};
        // The demuxer reads from the bytes without copying them. The arrays are declared before
        // the demuxers, so they are destroyed after them.
        return std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)>(WebPDemux(&data), WebPDemuxDelete);
    };
    const auto sourceChunks = demux(original);
    const auto resultChunks = demux(webp);
    if (!sourceChunks || !resultChunks) {
        return lost(error);
    }
    const auto chunks = [](WebPDemuxer *demuxer, const char *fourcc) {
        QList<QByteArray> found;
        WebPChunkIterator chunk;
        // Chunk numbers start at 1. The iterator is released only when a first chunk was found.
        if (WebPDemuxGetChunk(demuxer, fourcc, 1, &chunk)) {
            do {
                // Copies the bytes, so the list stays valid after the iterator is released.
                found.append(QByteArray(reinterpret_cast<const char *>(chunk.chunk.bytes), qsizetype(chunk.chunk.size)));
            } while (WebPDemuxNextChunk(&chunk));
            WebPDemuxReleaseChunkIterator(&chunk);
        }
        return found;
    };
    // A chunk name is exactly four characters, hence the space after XMP.
    for (const char *fourcc : {"EXIF", "XMP ", "ICCP"}) {
        const QList<QByteArray> kept = chunks(resultChunks.get(), fourcc);
        const QList<QByteArray> given = chunks(sourceChunks.get(), fourcc);
        for (const QByteArray &chunk : given) {
            // Order and additional chunks in the result do not matter.
            if (!kept.contains(chunk)) {
                // cwebp keeps them all; putting one back would mean rewriting the file's layout.
                return lost(error);
            }
        }
    }
    return true;
}

bool addWebpMetadata(const QString &prepared, const QString &result, QString *error)
{
    const std::optional<MetadataBlocks> blocks = metadataBlocksOf(prepared);
    QFile file(result);
    if (!blocks || !file.open(QIODevice::ReadOnly)) {
        return lost(error);
    }
    const QByteArray webp = file.readAll();
    file.close();
    const WebPData data{reinterpret_cast<const uint8_t *>(webp.constData()), size_t(webp.size())};
    // The 0 means the muxer refers to the bytes of webp instead of copying them, so webp must
    // outlive it.
    const std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&data, 0), WebPMuxDelete);
    if (!mux) {
        return lost(error);
    }
    bool added = false;
    for (const auto &[fourcc, block] : {std::pair{"EXIF", &blocks->exif}, std::pair{"XMP ", &blocks->xmp}, std::pair{"ICCP", &blocks->icc}}) {
        // What cwebp kept stays as it wrote it.
        WebPData kept;
        if (block->isEmpty() || WebPMuxGetChunk(mux.get(), fourcc, &kept) == WEBP_MUX_OK) {
            continue;
        }
        const WebPData chunk{reinterpret_cast<const uint8_t *>(block->constData()), size_t(block->size())};
        // The 1 has the muxer copy the block. A failure here returns before the file is written,
        // so blocks added earlier in the loop do not reach it.
        if (WebPMuxSetChunk(mux.get(), fourcc, &chunk, 1) != WEBP_MUX_OK) {
            return lost(error);
        }
        added = true;
    }
    // With nothing to add, the file is not rewritten at all.
    if (!added) {
        return true;
    }
    WebPData assembled;
    // Cleared first, so that the owner below can free it even when assembling fails.
    WebPDataInit(&assembled);
    const std::unique_ptr<WebPData, decltype(&WebPDataClear)> owned(&assembled, WebPDataClear);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
        return lost(error);
    }
    // Whole or not at all: the verifier reads it next.
    QSaveFile out(result);
    const auto size = qint64(assembled.size);
    if (!out.open(QIODevice::WriteOnly) || out.write(reinterpret_cast<const char *>(assembled.bytes), size) != size || !out.commit()) {
        return lost(error);
    }
    return true;
}
