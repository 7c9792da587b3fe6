// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "imageinfo.h"

#include "optimizertable.h"

ImageType imageTypeOf(const QString &mimeTypeName)
{
    for (const ToolRow &row : toolTable()) {
        if (row.mimeTypes.contains(mimeTypeName)) {
            return row.type;
        }
    }
    return ImageType::Unsupported;
}
