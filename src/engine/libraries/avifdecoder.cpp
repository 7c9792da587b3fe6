// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "libraries.h"

#include <cstring>

#include <QFile>

#include <avif/avif.h>

using namespace Qt::StringLiterals;

namespace
{
// Decodes AVIF images with libavif into rows of RGBA samples. open() reads the whole file into
// memory, parses it and sets the size, frame count and sample width. beginFrame() then decodes the
// next image and converts it into a single RGB buffer, from which readRow() copies one row per
// call. widen() must come before beginFrame() to affect a frame, since the buffer gets its depth
// there.
class AvifDecoder final : public Decoder
{
public:
    AvifDecoder(const QString &path, bool strict)
        : Decoder(strict)
        , m_path(path)
    {
        // The pixels are freed in the destructor and before the first allocation, so their pointer
        // has to be null from the start.
        std::memset(&m_rgb, 0, sizeof m_rgb);
    }

    ~AvifDecoder() override
    {
        avifRGBImageFreePixels(&m_rgb);
        if (m_decoder) {
            avifDecoderDestroy(m_decoder);
        }
    }

    bool open() override
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly)) {
            return fail(file.errorString());
        }
        // libavif reads from these bytes without a copy of its own, so they must stay unchanged as
        // long as the decoder exists.
        m_bytes = file.readAll();
        m_decoder = avifDecoderCreate();
        if (!m_decoder) {
            return fail(u"out of memory"_s);
        }
        // Every byte is read and checked, as the other decoders do.
        m_decoder->strictFlags = AVIF_STRICT_ENABLED;
        m_decoder->imageContentToDecode = AVIF_IMAGE_CONTENT_COLOR_AND_ALPHA;
        avifResult status = avifDecoderSetIOMemory(m_decoder, reinterpret_cast<const uint8_t *>(m_bytes.constData()), size_t(m_bytes.size()));
        if (status == AVIF_RESULT_OK) {
            status = avifDecoderParse(m_decoder);
        }
        if (status != AVIF_RESULT_OK) {
            return fail(u"%1 (%2)"_s.arg(QString::fromUtf8(avifResultToString(status)), QString::fromUtf8(m_decoder->diag.error)));
        }
        m_size = QSize(int(m_decoder->image->width), int(m_decoder->image->height));
        m_frames = m_decoder->imageCount;
        m_sampleBytes = m_decoder->image->depth > 8 ? 2 : 1;
        return true;
    }

    void widen() override
    {
        m_sampleBytes = 2;
    }

    bool beginFrame(int index, FrameInfo *frame) override
    {
        // This steps to the following image; index only serves the message, so frames have to be
        // asked for in order.
        const avifResult status = avifDecoderNextImage(m_decoder);
        if (status != AVIF_RESULT_OK) {
            return fail(u"frame %1 does not decode: %2 (%3)"_s.arg(index + 1).arg(QString::fromUtf8(avifResultToString(status)),
                                                                                  QString::fromUtf8(m_decoder->diag.error)));
        }
        // The last frame's pixels go first, because setting the defaults clears the pointer to
        // them.
        avifRGBImageFreePixels(&m_rgb);
        avifRGBImageSetDefaults(&m_rgb, m_decoder->image);
        m_rgb.format = AVIF_RGB_FORMAT_RGBA;
        // At 16 bits the samples are scaled to the full range: 1023 in a 10 bit image becomes
        // 65535.
        m_rgb.depth = m_sampleBytes == 2 ? 16 : 8;
        if (avifRGBImageAllocatePixels(&m_rgb) != AVIF_RESULT_OK || avifImageYUVToRGB(m_decoder->image, &m_rgb) != AVIF_RESULT_OK) {
            return fail(u"frame %1 cannot be converted to RGB"_s.arg(index + 1));
        }
        // A still image has a timing of its own, which no other format gives.
        *frame = {QRect(QPoint(0, 0), m_size), m_frames > 1 ? int(m_decoder->imageTiming.duration * 1000) : 0, 0, 0};
        m_row = 0;
        return true;
    }

    bool readRow(uchar *row) override
    {
        // A row 100 pixels wide takes 400 bytes, or 800 with two-byte samples, and the caller's
        // buffer must hold that much.
        std::memcpy(row, m_rgb.pixels + size_t(m_row++) * m_rgb.rowBytes, size_t(m_size.width()) * 4 * size_t(m_sampleBytes));
        return true;
    }

    bool finish() override
    {
        return true;
    }

private:
    QString m_path;
    QByteArray m_bytes;
    avifDecoder *m_decoder = nullptr;
    avifRGBImage m_rgb;
    int m_row = 0;
};
}

std::unique_ptr<Decoder> Libraries::avifImageDecoder(const QString &path, bool strict)
{
    return std::make_unique<AvifDecoder>(path, strict);
}
