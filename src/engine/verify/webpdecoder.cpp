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

#include <webp/decode.h>
#include <webp/demux.h>

using namespace Qt::StringLiterals;

namespace
{
// Decodes a WebP file for the verifier through libwebp's demuxer and decoder. open() loads the
// whole file and indexes its frames, beginFrame() decodes one frame into an RGBA buffer that
// libwebp allocates, and readRow() copies that buffer out row by row. The calls must come in that
// order, each after the one before succeeded. The demuxer and its iterator point into the loaded
// bytes, so these must stay unchanged as long as the decoder lives.
class WebpDecoder final : public Decoder
{
public:
    WebpDecoder(const QString &path, bool strict)
        : Decoder(strict)
        , m_path(path)
    {
        // Clears the output buffer too, so that freeing it is harmless even when no frame was ever
        // decoded.
        WebPInitDecoderConfig(&m_config);
    }

    ~WebpDecoder() override
    {
        WebPFreeDecBuffer(&m_config.output);
        // The iterator belongs to the demuxer and has to be released before that is deleted.
        if (m_iterating) {
            WebPDemuxReleaseIterator(&m_iterator);
        }
        WebPDemuxDelete(m_demux);
    }

    bool open() override
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Failing to open says nothing about the bytes, so no damage is reported.
            return fail(file.errorString(), Damage::None);
        }
        m_bytes = file.readAll();
        // The length test comes first: it also keeps the size field at offset 4 inside the buffer.
        if (m_bytes.size() < 12 || !m_bytes.startsWith("RIFF") || m_bytes.mid(8, 4) != "WEBP") {
            return fail(u"not a WebP file"_s);
        }
        // The RIFF header gives the whole length; a shorter file was cut off.
        if (qFromLittleEndian<quint32>(m_bytes.constData() + 4) + 8ull > quint64(m_bytes.size())) {
            // The size field leaves out the first 8 bytes: a field of 1000 means 1008 bytes, so a
            // file of 900 ends 108 early. The 64-bit 8 keeps a field near the 32-bit limit from
            // wrapping.
            return fail(u"the file ends %1 bytes early"_s.arg(qFromLittleEndian<quint32>(m_bytes.constData() + 4) + 8ll - m_bytes.size()), Damage::Truncated);
        }
        const WebPData data{reinterpret_cast<const uint8_t *>(m_bytes.constData()), size_t(m_bytes.size())};
        m_demux = WebPDemux(&data);
        if (!m_demux) {
            return fail(u"the WebP container is damaged"_s);
        }
        m_size = QSize(int(WebPDemuxGetI(m_demux, WEBP_FF_CANVAS_WIDTH)), int(WebPDemuxGetI(m_demux, WEBP_FF_CANVAS_HEIGHT)));
        m_frames = int(WebPDemuxGetI(m_demux, WEBP_FF_FRAME_COUNT));
        return true;
    }

    bool beginFrame(int index, FrameInfo *frame) override
    {
        if (m_iterating) {
            WebPDemuxReleaseIterator(&m_iterator);
        }
        // Frames may differ in size, so the last one's pixels go and WebPDecode() allocates a
        // buffer that fits.
        WebPFreeDecBuffer(&m_config.output);
        // The demuxer counts frames from 1 and takes 0 for the last one, hence index + 1.
        m_iterating = WebPDemuxGetFrame(m_demux, index + 1, &m_iterator) != 0;
        if (!m_iterating) {
            return fail(u"frame %1 is missing"_s.arg(index + 1));
        }
        // libwebp decodes a frame only whole; this is what WebP costs in memory.
        m_config.output.colorspace = MODE_RGBA;
        const VP8StatusCode status = WebPDecode(m_iterator.fragment.bytes, m_iterator.fragment.size, &m_config);
        if (status != VP8_STATUS_OK) {
            return fail(u"frame %1 does not decode (%2)"_s.arg(index + 1).arg(statusName(status)),
                        status == VP8_STATUS_NOT_ENOUGH_DATA ? Damage::Truncated : Damage::Corrupt);
        }
        // readRow() copies by the iterator's width, so a smaller decoded picture would be read
        // past its end.
        if (m_config.output.width != m_iterator.width || m_config.output.height != m_iterator.height) {
            return fail(u"frame %1 is not the size its header gives"_s.arg(index + 1));
        }
        *frame = {QRect(m_iterator.x_offset, m_iterator.y_offset, m_iterator.width, m_iterator.height),
                  m_iterator.duration,
                  int(m_iterator.dispose_method),
                  int(m_iterator.blend_method)};
        m_row = 0;
        return true;
    }

    bool readRow(uchar *row) override
    {
        // Rows lie stride bytes apart, which need not equal width * 4. The row counter is not
        // checked here: the caller provides width * 4 bytes and asks for no more rows than the
        // frame has.
        const WebPRGBABuffer &rgba = m_config.output.u.RGBA;
        std::memcpy(row, rgba.rgba + size_t(m_row++) * size_t(rgba.stride), size_t(m_iterator.width) * 4);
        return true;
    }

    bool finish() override
    {
        return true;
    }

private:
    static QString statusName(VP8StatusCode status)
    {
        switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return u"OUT_OF_MEMORY"_s;
        case VP8_STATUS_INVALID_PARAM:
            return u"INVALID_PARAM"_s;
        case VP8_STATUS_BITSTREAM_ERROR:
            return u"BITSTREAM_ERROR"_s;
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return u"UNSUPPORTED_FEATURE"_s;
        case VP8_STATUS_SUSPENDED:
            return u"SUSPENDED"_s;
        case VP8_STATUS_USER_ABORT:
            return u"USER_ABORT"_s;
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return u"NOT_ENOUGH_DATA"_s;
        case VP8_STATUS_OK:
            break;
        }
        return u"OK"_s;
    }

    QString m_path;
    QByteArray m_bytes;
    WebPDemuxer *m_demux = nullptr;
    WebPIterator m_iterator{};
    // Whether m_iterator holds a frame that must still be released.
    bool m_iterating = false;
    WebPDecoderConfig m_config;
    int m_row = 0;
};
}

std::unique_ptr<Decoder> webpDecoder(const QString &path, bool strict)
{
    return std::make_unique<WebpDecoder>(path, strict);
}
