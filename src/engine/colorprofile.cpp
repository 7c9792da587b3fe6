// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "colorprofile.h"

#include <algorithm>

#include <QFile>
#include <QList>
#include <QSaveFile>
#include <QtEndian>

#include <KLocalizedString>

namespace
{
constexpr qsizetype s_signature = 8;

/// The chunks that decide how the picture looks. The HDR chunks go by their
/// draft names (safe to copy) and their final ones.
const QList<QByteArrayView> &colorChunks()
{
    static const QList<QByteArrayView> chunks{"iCCP", "sRGB", "gAMA", "cHRM", "cICP", "mDCv", "mDCV", "cLLi", "cLLI"};
    return chunks;
}

/// The rest of a PNG's metadata; tRNS, bKGD and sBIT are part of the image
/// data, which oxipng rewrites when it changes the color type.
const QList<QByteArrayView> &metadataChunks()
{
    static const QList<QByteArrayView> chunks = colorChunks() + QList<QByteArrayView>{"tEXt", "zTXt", "iTXt", "eXIf", "tIME", "pHYs"};
    return chunks;
}

struct Chunk {
    QByteArrayView type;
    QByteArrayView bytes; ///< from its length field past its CRC
};

/// The chunks of a PNG up to its end, or none when it is not one or is cut short.
QList<Chunk> chunksOf(const QByteArray &png)
{
    if (!png.startsWith("\x89PNG\r\n\x1a\n")) {
        return {};
    }
    QList<Chunk> chunks;
    for (qsizetype at = s_signature; at + 12 <= png.size();) {
        const auto length = qFromBigEndian<quint32>(png.constData() + at);
        if (length > quint32(png.size() - at - 12)) {
            return {};
        }
        const QByteArrayView chunk = QByteArrayView(png).sliced(at, 12 + qsizetype(length));
        chunks.append({chunk.sliced(4, 4), chunk});
        if (chunks.last().type == "IEND") {
            break;
        }
        at += chunk.size();
    }
    return chunks;
}

/// The chunks of @p type, sorted: a tool may reorder chunks, not change them.
QList<QByteArrayView> ofType(const QList<Chunk> &chunks, QByteArrayView type)
{
    QList<QByteArrayView> found;
    for (const Chunk &chunk : chunks) {
        if (chunk.type == type) {
            found.append(chunk.bytes);
        }
    }
    std::ranges::sort(found);
    return found;
}

/// Gives @p result every chunk of @p types that @p source has, as the source
/// has it; false when either cannot be read or @p result cannot be written.
bool keepChunks(const QString &source, const QString &result, const QList<QByteArrayView> &types)
{
    QFile sourceFile(source);
    QFile resultFile(result);
    if (!sourceFile.open(QIODevice::ReadOnly) || !resultFile.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray original = sourceFile.readAll();
    const QByteArray png = resultFile.readAll();
    resultFile.close();
    const QList<Chunk> sourceChunks = chunksOf(original);
    const QList<Chunk> resultChunks = chunksOf(png);
    QList<QByteArrayView> replaced;
    for (const QByteArrayView type : types) {
        const QList<QByteArrayView> wanted = ofType(sourceChunks, type);
        if (!wanted.isEmpty() && wanted != ofType(resultChunks, type)) {
            replaced.append(type);
        }
    }
    if (replaced.isEmpty()) {
        return true;
    }
    if (resultChunks.isEmpty() || resultChunks.first().type != "IHDR") {
        return false;
    }
    // Right after the header each of them stands where the format wants it:
    // before the palette and the image data. A profile stands in for an sRGB chunk.
    const bool profileOnly = replaced.contains("iCCP") && ofType(sourceChunks, "sRGB").isEmpty();
    QByteArray rewritten = original.left(s_signature);
    rewritten.append(resultChunks.first().bytes);
    for (const Chunk &chunk : sourceChunks) {
        if (replaced.contains(chunk.type)) {
            rewritten.append(chunk.bytes);
        }
    }
    const QList<Chunk> afterHeader = resultChunks.mid(1);
    for (const Chunk &chunk : afterHeader) {
        if (!replaced.contains(chunk.type) && !(profileOnly && chunk.type == "sRGB")) {
            rewritten.append(chunk.bytes);
        }
    }
    QSaveFile out(result);
    return out.open(QIODevice::WriteOnly) && out.write(rewritten) == rewritten.size() && out.commit();
}
}

bool keepColorProfile(const QString &source, const QString &result, QString *error)
{
    if (keepChunks(source, result, colorChunks())) {
        return true;
    }
    if (error) {
        // The result is a file of the private work folder, whose name means nothing to the user.
        *error = i18nc("@info", "Cannot keep the color profile of the picture");
    }
    return false;
}

bool keepPngMetadata(const QString &source, const QString &result, QString *error)
{
    if (keepChunks(source, result, metadataChunks())) {
        return true;
    }
    if (error) {
        *error = i18nc("@info", "The optimizer would lose metadata");
    }
    return false;
}
