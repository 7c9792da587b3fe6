// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "decoder.h"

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
