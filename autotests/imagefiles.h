// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Images written byte by byte, for what Qt's writers cannot make.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QtEndian>

#include <initializer_list>

#include <zlib.h>

inline QByteArray chunk(const char *name, const QByteArray &data)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(data.size()), bytes.data());
    const QByteArray body = QByteArray(name, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))), crc.data());
    return bytes + body + crc;
}

inline QByteArray bigEndian(std::initializer_list<quint32> values)
{
    QByteArray bytes;
    for (const quint32 value : values) {
        QByteArray word(4, '\0');
        qToBigEndian(value, word.data());
        bytes += word;
    }
    return bytes;
}

/// An APNG of @p frames, the first one in IDAT, made from the PNGs Qt writes.
inline QByteArray apng(const QList<QImage> &frames)
{
    QByteArray file("\x89PNG\r\n\x1a\n", 8);
    quint32 sequence = 0;
    for (qsizetype index = 0; index < frames.size(); ++index) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        frames.at(index).save(&buffer, "PNG");
        const QByteArray png = buffer.data();
        QByteArray header;
        QByteArray data;
        for (qsizetype at = 8; at + 12 <= png.size();) {
            const qsizetype length = qFromBigEndian<quint32>(png.constData() + at);
            const QByteArray name = png.mid(at + 4, 4);
            if (name == "IHDR") {
                header = png.mid(at + 8, length);
            } else if (name == "IDAT") {
                data += png.mid(at + 8, length);
            }
            at += length + 12;
        }
        if (index == 0) {
            file += chunk("IHDR", header) + chunk("acTL", bigEndian({quint32(frames.size()), 0}));
        }
        const QImage &frame = frames.at(index);
        // 1/10 s, no disposal, no blending.
        file += chunk("fcTL", bigEndian({sequence++, quint32(frame.width()), quint32(frame.height()), 0, 0}) + QByteArray("\0\1\0\x0a\0\0", 6));
        file += index == 0 ? chunk("IDAT", data) : chunk("fdAT", bigEndian({sequence++}) + data);
    }
    return file + chunk("IEND", {});
}

/// A PNG of 30000×30000 black grey pixels: under a MiB that decodes to 900 MB.
inline const QByteArray &pngBomb()
{
    static const QByteArray bomb = [] {
        constexpr int side = 30000;
        QByteArray header(13, '\0');
        qToBigEndian(quint32(side), header.data());
        qToBigEndian(quint32(side), header.data() + 4);
        header[8] = 8; // bits per sample, of one grey sample
        z_stream stream{};
        // Runs of one byte are all there is: RLE finds them fastest.
        deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8, Z_RLE);
        // Each row is its filter byte and the samples, all 0.
        const QByteArray row(side + 1, '\0');
        QByteArray compressed;
        char buffer[1 << 16];
        for (int y = 0; y < side; ++y) {
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.constData()));
            stream.avail_in = uInt(row.size());
            do {
                stream.next_out = reinterpret_cast<Bytef *>(buffer);
                stream.avail_out = sizeof buffer;
                deflate(&stream, y + 1 == side ? Z_FINISH : Z_NO_FLUSH);
                compressed.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
        return QByteArray(QByteArray("\x89PNG\r\n\x1a\n") + chunk("IHDR", header) + chunk("IDAT", compressed) + chunk("IEND", {}));
    }();
    return bomb;
}
