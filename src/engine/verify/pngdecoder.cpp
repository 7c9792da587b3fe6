// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "decoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <QFile>
#include <QtEndian>

#include <png.h>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace
{
/// An APNG frame: its fcTL chunk and the image data of its fdAT chunks.
struct ApngFrame {
    quint32 width = 0;
    quint32 height = 0;
    FrameInfo info;
    QByteArray data;
};

class PngDecoder final : public Decoder
{
public:
    PngDecoder(const QString &path, bool strict)
        : Decoder(strict)
        , m_path(path)
    {
    }

    /// Decodes an image held in memory: one frame of an animation, made up as a PNG.
    PngDecoder(const QByteArray &data, bool strict)
        : Decoder(strict)
        , m_data(data)
    {
    }

    ~PngDecoder() override
    {
        png_destroy_read_struct(&m_png, &m_info, nullptr);
        if (m_file) {
            fclose(m_file);
        }
    }

    bool open() override
    {
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, pngError, pngWarning);
        m_info = m_png ? png_create_info_struct(m_png) : nullptr;
        if (!m_info) {
            return fail(u"out of memory"_s);
        }
        if (m_path.isEmpty()) {
            png_set_read_fn(m_png, this, readMemory);
        } else {
            m_file = fopen(QFile::encodeName(m_path).constData(), "rb");
            if (!m_file) {
                return fail(QString::fromLocal8Bit(strerror(errno)));
            }
            png_init_io(m_png, m_file);
        }
        // libpng does not know APNG; its chunks come to readChunk. Lift the
        // limits on unknown chunks, which long or large animations pass.
        png_set_read_user_chunk_fn(m_png, this, readChunk);
        // Other unknown chunks are metadata: libpng's default for them is a warning.
        png_set_keep_unknown_chunks(m_png, PNG_HANDLE_CHUNK_IF_SAFE, nullptr, 0);
        png_set_chunk_cache_max(m_png, 0);
        png_set_chunk_malloc_max(m_png, PNG_UINT_31_MAX);

        if (!guarded([this] {
                png_read_info(m_png, m_info);
            })
            || !clean()) {
            return false;
        }
        m_inImage = true;
        png_get_IHDR(m_png, m_info, &m_width, &m_height, &m_bitDepth, &m_colorType, &m_interlace, nullptr, nullptr);
        m_size = QSize(int(m_width), int(m_height));
        m_sampleBytes = m_bitDepth == 16 ? 2 : 1;
        if (m_animationFrames > 0) {
            // The default image may be a frame of its own or a still for viewers without APNG.
            m_frames = int(m_animationFrames) + (m_firstFrame ? 0 : 1);
        }

        // Every color type as RGBA of the file's depth: the raw samples, no gamma or color management.
        png_set_expand(m_png);
        png_set_gray_to_rgb(m_png);
        if (!(m_colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(m_png, m_info, PNG_INFO_tRNS)) {
            png_set_add_alpha(m_png, 0xffff, PNG_FILLER_AFTER);
        }
        if (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
            png_set_swap(m_png);
        }
        m_passes = png_set_interlace_handling(m_png);
        return true;
    }

    void widen() override
    {
        m_widen = true;
        png_set_expand_16(m_png);
        m_sampleBytes = 2;
    }

    bool beginFrame(int index, FrameInfo *frame) override
    {
        if (index == 0) {
            if (!guarded([this] {
                    png_read_update_info(m_png, m_info);
                })) {
                return false;
            }
            m_rowBytes = png_get_rowbytes(m_png, m_info);
            if (m_rowBytes != size_t(m_width) * 4 * size_t(m_sampleBytes)) {
                return fail(u"unexpected row size"_s);
            }
            if (m_passes > 1 && !readInterlaced()) {
                return false;
            }
            *frame = m_firstFrame ? m_firstFrame->info : FrameInfo{QRect(QPoint(), m_size)};
            return true;
        }
        if (index == 1 && !readEnd()) {
            return false;
        }
        // The frames after the default image, in the order of their fcTL chunks.
        const ApngFrame &apng = m_apngFrames.at(index - 1);
        m_frame = std::make_unique<PngDecoder>(framePng(apng), true);
        m_frameIndex = index;
        const bool opened = m_frame->open();
        if (opened && m_widen) {
            m_frame->widen();
        }
        FrameInfo ignored;
        if (!opened || !m_frame->beginFrame(0, &ignored)) {
            return fail(u"frame %1: %2"_s.arg(index + 1).arg(m_frame->error()));
        }
        if (m_frame->size() != QSize(int(apng.width), int(apng.height))) {
            return fail(u"frame %1 is not the size its fcTL chunk gives"_s.arg(index + 1));
        }
        *frame = apng.info;
        return true;
    }

    bool readRow(uchar *row) override
    {
        if (m_frame) {
            return m_frame->readRow(row) || fail(u"frame %1: %2"_s.arg(m_frameIndex + 1).arg(m_frame->error()));
        }
        if (!m_interlaced.empty()) {
            std::memcpy(row, m_interlaced.data() + m_row++ * m_rowBytes, m_rowBytes);
            return true;
        }
        return guarded([this, row] {
                   png_read_row(m_png, row, nullptr);
               })
            && clean();
    }

    bool finish() override
    {
        if (m_frame) {
            return m_frame->finish() || fail(u"frame %1: %2"_s.arg(m_frameIndex + 1).arg(m_frame->error()));
        }
        return readEnd();
    }

private:
    static void pngError(png_structp png, png_const_charp message)
    {
        static_cast<PngDecoder *>(png_get_error_ptr(png))->fail(QString::fromLatin1(message));
        png_longjmp(png, 1);
    }

    static void pngWarning(png_structp png, png_const_charp message)
    {
        // A malformed ancillary chunk is metadata, which a result may change: oxipng
        // 4.0.3 keeps a four-byte sBIT when it turns RGBA into grey. Whatever it
        // does to the samples, the comparison sees. A CRC error is damage.
        const QByteArrayView text(message);
        const bool ancillary = text.size() > 6 && text.at(4) == ':' && std::islower(uchar(text.at(0)));
        if (!ancillary || text.endsWith("CRC error")) {
            static_cast<PngDecoder *>(png_get_error_ptr(png))->warn(QString::fromLatin1(message));
        }
    }

    static void readMemory(png_structp png, png_bytep data, size_t length)
    {
        auto *self = static_cast<PngDecoder *>(png_get_io_ptr(png));
        if (self->m_offset + qsizetype(length) > self->m_data.size()) {
            png_error(png, "unexpected end of data");
        }
        std::memcpy(data, self->m_data.constData() + self->m_offset, length);
        self->m_offset += qsizetype(length);
    }

    /// Takes the APNG chunks; 0 leaves any other unknown chunk to libpng, a negative value is an error.
    static int readChunk(png_structp png, png_unknown_chunkp chunk)
    {
        auto *self = static_cast<PngDecoder *>(png_get_user_chunk_ptr(png));
        const QByteArrayView name(reinterpret_cast<const char *>(chunk->name), 4);
        const uchar *data = chunk->data;
        if (name == "acTL") {
            if (chunk->size != 8 || self->m_inImage) {
                return -1;
            }
            self->m_animationFrames = qFromBigEndian<quint32>(data);
        } else if (name == "fcTL") {
            if (chunk->size != 26) {
                return -1;
            }
            ApngFrame frame;
            frame.width = qFromBigEndian<quint32>(data + 4);
            frame.height = qFromBigEndian<quint32>(data + 8);
            const int x = int(qFromBigEndian<quint32>(data + 12));
            const int y = int(qFromBigEndian<quint32>(data + 16));
            const int numerator = qFromBigEndian<quint16>(data + 20);
            const int denominator = qFromBigEndian<quint16>(data + 22);
            // A denominator of 0 means hundredths of a second.
            frame.info = {QRect(x, y, int(frame.width), int(frame.height)), numerator * 1000 / (denominator ? denominator : 100), data[24], data[25]};
            if (!self->m_inImage) {
                self->m_firstFrame = frame;
            } else {
                self->m_apngFrames.append(frame);
            }
        } else if (name == "fdAT") {
            if (chunk->size < 4 || self->m_apngFrames.isEmpty()) {
                return -1;
            }
            // Each fdAT is a sequence number and a piece of the frame's zlib stream.
            self->m_apngFrames.last().data.append(reinterpret_cast<const char *>(data) + 4, qsizetype(chunk->size) - 4);
        } else {
            return 0;
        }
        return 1;
    }

    template<typename Call>
    bool guarded(const Call &call)
    {
        if (setjmp(png_jmpbuf(m_png)) != 0) {
            return false;
        }
        call();
        return true;
    }

    /// An interlaced image only comes whole, so it is the one case held in memory.
    bool readInterlaced()
    {
        m_interlaced.resize(m_rowBytes * m_height);
        std::vector<png_bytep> rows(m_height);
        for (png_uint_32 y = 0; y < m_height; ++y) {
            rows[y] = m_interlaced.data() + y * m_rowBytes;
        }
        return guarded([this, &rows] {
                   png_read_image(m_png, rows.data());
               })
            && clean();
    }

    /// Reads the chunks after the image data, up to IEND, checking every CRC on the way.
    bool readEnd()
    {
        if (!guarded([this] {
                png_read_end(m_png, m_info);
            })
            || !clean()) {
            return false;
        }
        const qsizetype controls = m_apngFrames.size() + (m_firstFrame ? 1 : 0);
        if (m_animationFrames > 0 && controls != qsizetype(m_animationFrames)) {
            return fail(u"the acTL chunk gives %1 frames, the file holds %2"_s.arg(m_animationFrames).arg(controls));
        }
        for (const ApngFrame &frame : std::as_const(m_apngFrames)) {
            if (frame.data.isEmpty()) {
                return fail(u"a frame has no image data"_s);
            }
        }
        return true;
    }

    /// A PNG of its own for an APNG frame: the file's header at the frame's size, its palette and its data.
    QByteArray framePng(const ApngFrame &frame) const
    {
        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        const auto chunk = [&png](const char *name, const QByteArray &data) {
            uchar length[4];
            qToBigEndian(quint32(data.size()), length);
            png.append(reinterpret_cast<const char *>(length), 4);
            const QByteArray body = QByteArray(name, 4) + data;
            png.append(body);
            uchar crc[4];
            qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))), crc);
            png.append(reinterpret_cast<const char *>(crc), 4);
        };
        QByteArray header(13, '\0');
        qToBigEndian(frame.width, header.data());
        qToBigEndian(frame.height, header.data() + 4);
        header[8] = char(m_bitDepth);
        header[9] = char(m_colorType);
        header[12] = char(m_interlace);
        chunk("IHDR", header);

        png_colorp palette = nullptr;
        int colors = 0;
        if (png_get_PLTE(m_png, m_info, &palette, &colors) != 0) {
            chunk("PLTE", QByteArray(reinterpret_cast<const char *>(palette), qsizetype(colors) * 3));
        }
        png_bytep alphas = nullptr;
        int count = 0;
        png_color_16p color = nullptr;
        if (png_get_tRNS(m_png, m_info, &alphas, &count, &color) != 0) {
            QByteArray transparency;
            if (m_colorType == PNG_COLOR_TYPE_PALETTE) {
                transparency = QByteArray(reinterpret_cast<const char *>(alphas), count);
            } else {
                const QList<png_uint_16> samples =
                    m_colorType == PNG_COLOR_TYPE_GRAY ? QList<png_uint_16>{color->gray} : QList<png_uint_16>{color->red, color->green, color->blue};
                for (const png_uint_16 sample : samples) {
                    transparency.append(char(sample >> 8)).append(char(sample & 0xff));
                }
            }
            chunk("tRNS", transparency);
        }
        chunk("IDAT", frame.data);
        chunk("IEND", {});
        return png;
    }

    QString m_path;
    QByteArray m_data;
    qsizetype m_offset = 0;
    FILE *m_file = nullptr;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    png_uint_32 m_width = 0;
    png_uint_32 m_height = 0;
    int m_bitDepth = 0;
    int m_colorType = 0;
    int m_interlace = 0;
    int m_passes = 1;
    bool m_widen = false;
    size_t m_rowBytes = 0;
    std::vector<uchar> m_interlaced;
    png_uint_32 m_row = 0;
    bool m_inImage = false; ///< past the chunks before the image data
    quint32 m_animationFrames = 0;
    std::optional<ApngFrame> m_firstFrame; ///< the fcTL before the image data, which makes it a frame
    QList<ApngFrame> m_apngFrames;
    std::unique_ptr<PngDecoder> m_frame;
    int m_frameIndex = 0;
};
}

std::unique_ptr<Decoder> pngDecoder(const QString &path, bool strict)
{
    return std::make_unique<PngDecoder>(path, strict);
}
