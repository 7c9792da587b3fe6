// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "imageinfo.h"

using namespace Qt::StringLiterals;

ImageType imageTypeOf(const QString &mimeTypeName)
{
    if (mimeTypeName == "image/png"_L1) {
        return ImageType::Png;
    }
    if (mimeTypeName == "image/jpeg"_L1) {
        return ImageType::Jpeg;
    }
    if (mimeTypeName == "image/svg+xml"_L1) {
        return ImageType::Svg;
    }
    if (mimeTypeName == "image/webp"_L1) {
        return ImageType::Webp;
    }
    return ImageType::Unsupported;
}
