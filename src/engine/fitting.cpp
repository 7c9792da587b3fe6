// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "fitting.h"

#include <algorithm>

QSize fittedSize(QSize shown, QSize box)
{
    const qint64 width = shown.width();
    const qint64 height = shown.height();
    if (width <= 0 || height <= 0) {
        return {};
    }
    const qint64 boxWidth = box.width() > 0 ? box.width() : width;
    const qint64 boxHeight = box.height() > 0 ? box.height() : height;
    if (width <= boxWidth && height <= boxHeight) {
        return {};
    }
    // The side that overflows most meets its limit exactly; the other is rounded.
    if (width * boxHeight >= height * boxWidth) {
        return {int(boxWidth), int(std::max<qint64>(1, (height * boxWidth * 2 + width) / (2 * width)))};
    }
    return {int(std::max<qint64>(1, (width * boxHeight * 2 + height) / (2 * height))), int(boxHeight)};
}
