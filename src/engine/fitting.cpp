// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "fitting.h"

#include <algorithm>

#include "imagelibraries.h"

QSize fittedSize(QSize shown, QSize box)
{
    // 64 bits, because the products below multiply two sides and double the result, which can
    // overflow an int.
    const qint64 width = shown.width();
    const qint64 height = shown.height();
    if (width <= 0 || height <= 0) {
        return {};
    }
    // A free side takes the image's own length, so it never counts as overflowing.
    const qint64 boxWidth = box.width() > 0 ? box.width() : width;
    const qint64 boxHeight = box.height() > 0 ? box.height() : height;
    if (width <= boxWidth && height <= boxHeight) {
        return {};
    }
    // The side that overflows most meets its limit exactly; the other is rounded.
    if (width * boxHeight >= height * boxWidth) {
        // Adding half the divisor rounds to nearest: 4000x3000 in 1000x1000 gives 6004000 / 8000 =
        // 750. The minimum of 1 keeps a 5000x1 strip from rounding to no height.
        return {int(boxWidth), int(std::max<qint64>(1, (height * boxWidth * 2 + width) / (2 * width)))};
    }
    return {int(std::max<qint64>(1, (width * boxHeight * 2 + height) / (2 * height))), int(boxHeight)};
}

ShownImage inspectImage(const QString &path)
{
    ShownImage shown;
    // Without the libraries, the caller gets an empty size and whatever reason was put into the
    // error.
    if (ImageLibraries *libraries = imageLibraries(&shown.error)) {
        return libraries->inspectImage(path);
    }
    return shown;
}

bool prepareImage(const QString &source, const Preparation &preparation, const QString &reference, const QString &jpeg, QString *error)
{
    ImageLibraries *libraries = imageLibraries(error);
    return libraries && libraries->prepareImage(source, preparation, reference, jpeg, error);
}

std::optional<MetadataBlocks> metadataBlocksOf(const QString &path)
{
    // No reason is asked for: missing libraries look like an unreadable picture to the caller.
    ImageLibraries *libraries = imageLibraries();
    return libraries ? libraries->metadataBlocksOf(path) : std::nullopt;
}
