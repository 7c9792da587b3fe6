// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "decoder.h"

#include "imagelibraries.h"

namespace
{
/// Stands in for a decoder of the image libraries' module when it cannot be
/// loaded: nothing decodes, and the file is not called damaged for it.
class Unavailable final : public Decoder
{
public:
    explicit Unavailable(const QString &reason)
        : Decoder(false)
        , m_reason(reason)
    {
    }

    bool open() override
    {
        return fail(m_reason, Damage::None);
    }
    bool beginFrame(int, FrameInfo *) override
    {
        return fail(m_reason, Damage::None);
    }
    bool readRow(uchar *) override
    {
        return fail(m_reason, Damage::None);
    }
    bool finish() override
    {
        return fail(m_reason, Damage::None);
    }

private:
    QString m_reason;
};
}

// Returns null for SVG and unsupported types, so callers must test the result. AVIF with its
// libraries missing gives a decoder whose open() fails with the reason instead.
std::unique_ptr<Decoder> decoderFor(ImageType type, const QString &path, bool strict)
{
    switch (type) {
    case ImageType::Jpeg:
        return jpegDecoder(path, strict);
    case ImageType::Png:
        return pngDecoder(path, strict);
    case ImageType::Webp:
        return webpDecoder(path, strict);
    case ImageType::Avif:
        return avifImageDecoder(path, strict);
    case ImageType::Svg:
    case ImageType::Unsupported:
        break;
    }
    return {};
}

std::unique_ptr<Decoder> avifImageDecoder(const QString &path, bool strict)
{
    QString missing;
    if (ImageLibraries *libraries = imageLibraries(&missing)) {
        return libraries->avifImageDecoder(path, strict);
    }
    return std::make_unique<Unavailable>(missing);
}

// Decodes frame 0 only. Any failure gives a null image, even one in a late row, so a half-filled
// picture is never returned.
QImage decodedAvif(const QString &path)
{
    const std::unique_ptr<Decoder> decoder = avifImageDecoder(path, false);
    FrameInfo frame;
    if (!decoder->open() || !decoder->beginFrame(0, &frame)) {
        return {};
    }
    // The format must match what readRow() writes, as rows go straight into the image's memory.
    // Two bytes a sample make 8 bytes a pixel, so a row 100 pixels wide takes 800 bytes; otherwise
    // it takes 400.
    QImage image(frame.rect.size(), decoder->sampleBytes() == 2 ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    // Too large to hold.
    if (image.isNull()) {
        return {};
    }
    // readRow() takes no row number, so the rows must be asked for in order from the top.
    for (int y = 0; y < image.height(); ++y) {
        if (!decoder->readRow(image.scanLine(y))) {
            return {};
        }
    }
    return image;
}
