// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "colourprofile.h"

#include <QFile>
#include <QSaveFile>

#include <KLocalizedString>

namespace
{
constexpr qsizetype s_signature = 8;

quint32 bigEndian(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes.at(at))) << 24 | quint32(quint8(bytes.at(at + 1))) << 16 | quint32(quint8(bytes.at(at + 2))) << 8
        | quint32(quint8(bytes.at(at + 3)));
}

struct Chunk {
    QByteArrayView type;
    qsizetype start; ///< of its length field
    qsizetype end; ///< past its CRC
};

/// The chunks of a PNG, or none when it is not one or is cut short.
QList<Chunk> chunksOf(const QByteArray &png)
{
    QList<Chunk> chunks;
    if (!png.startsWith("\x89PNG\r\n\x1a\n")) {
        return {};
    }
    for (qsizetype at = s_signature; at + 12 <= png.size();) {
        const qsizetype end = at + 12 + qsizetype(bigEndian(png, at));
        if (end > png.size() || end < at) {
            return {};
        }
        chunks.append({QByteArrayView(png).sliced(at + 4, 4), at, end});
        at = end;
    }
    return chunks;
}
}

bool keepColourProfile(const QString &source, const QString &result, QString *error)
{
    const auto fail = [error, &result] {
        if (error) {
            *error = i18nc("@info", "Cannot keep the colour profile of the picture in %1", result);
        }
        return false;
    };
    QFile sourceFile(source);
    QFile resultFile(result);
    if (!sourceFile.open(QIODevice::ReadOnly) || !resultFile.open(QIODevice::ReadOnly)) {
        return fail();
    }
    const QByteArray original = sourceFile.readAll();
    const QByteArray png = resultFile.readAll();
    resultFile.close();
    const QList<Chunk> sourceChunks = chunksOf(original);
    const QList<Chunk> resultChunks = chunksOf(png);
    const auto find = [](const QList<Chunk> &chunks, QByteArrayView type) {
        return std::find_if(chunks.cbegin(), chunks.cend(), [type](const Chunk &chunk) {
            return chunk.type == type;
        });
    };
    const auto profile = find(sourceChunks, "iCCP");
    if (profile == sourceChunks.cend() || find(resultChunks, "iCCP") != resultChunks.cend()) {
        return true;
    }
    if (resultChunks.isEmpty() || resultChunks.first().type != "IHDR") {
        return fail();
    }
    // The chunk as the source has it, CRC and all, right after the header,
    // where the format wants it; a profile stands in for an sRGB chunk.
    QByteArray rewritten = png.left(resultChunks.first().end) + original.mid(profile->start, profile->end - profile->start);
    for (const Chunk &chunk : resultChunks.mid(1)) {
        if (chunk.type != "sRGB") {
            rewritten += png.mid(chunk.start, chunk.end - chunk.start);
        }
    }
    QSaveFile out(result);
    if (!out.open(QIODevice::WriteOnly) || out.write(rewritten) != rewritten.size() || !out.commit()) {
        return fail();
    }
    return true;
}
