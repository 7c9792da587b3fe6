// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

// The pixel side of the compare view: where the divider cuts the view, which
// part of each picture to decode, and how a result lines up with its original.
// Places are in the original's pixels unless a name says otherwise.
namespace Comparison
{

/// The view cut by a divider at @p position (0 to 1 of its width): the
/// original shows left of it, the result right of it.
struct Split {
    QRectF original;
    QRectF result;
};
Split splitAt(const QRectF &view, qreal position);

/// The part of a result of @p resultSize that shows what @p region shows of an
/// original of @p originalSize: a resized result is stretched over its original.
QRectF resultRegion(const QRectF &region, const QSize &originalSize, const QSize &resultSize);

/// What to decode to show @p visible of an image of @p imageSize: the visible
/// part with a quarter of its size around it, so that a short pan needs no
/// new decode, snapped outwards to 64 pixels and kept within the image.
QRect tileFor(const QSize &imageSize, const QRectF &visible);

/// The scale to decode at for @p devicePixels device pixels per image pixel:
/// the next power of two up, so that small zoom steps reuse a decode, and at
/// most 1 for a raster image, whose pixels are all there is.
qreal decodeScale(qreal devicePixels, bool vector);

/// The amplified absolute difference of two pictures of one size, as an opaque
/// picture: black where they agree, and a difference of d in a channel shown
/// as 255·√(d/64), so that a change of one step shows and one of 64 saturates.
/// Null when the sizes differ. @p largest, if given, gets the largest
/// difference of any sample, before amplification.
QImage difference(const QImage &original, const QImage &result, int *largest = nullptr);

/// What shows of a picture drawn from @p source onto @p target within @p clip,
/// as the part of the target and the matching part of the source.
struct Piece {
    QRectF target;
    QRectF source;
};
std::optional<Piece> clipped(const QRectF &target, const QRectF &source, const QRectF &clip);

/// The picture at @p path as shown upright, or an empty size when it cannot be read.
QSize shownSize(const QString &path);

/// @p region of @p whole, a picture already decoded at its own full size, cut
/// and scaled as decodeRegion() would decode it.
QImage regionOf(const QImage &whole, const QSize &fullSize, const QRect &region, const QSize &outSize);

/// Whether the decoder of the picture at @p path reads a part without the
/// whole, as libjpeg does; a PNG or WebP decodes whole for any part.
bool decodesParts(const QString &path);

/// The whole of the picture at @p path at @p outSize, no larger than it is:
/// a PNG, WebP or AVIF shrinks row by row as its decoder gives them, so that
/// neither the full picture nor a second pass over it is needed; any other
/// decodes as decodeRegion() of all of @p fullSize. @p whole, if given, gets
/// the picture at its own size from the same rows, so that it need not be
/// decoded again for 100 %; it stays null where the rows were not read here.
/// Safe on any thread; a reason in @p error when it fails.
QImage decodePreview(const QString &path, const QSize &fullSize, const QSize &outSize, QString *error, QImage *whole = nullptr);

/// Decodes @p region (upright, in the pixels of an image shown at @p fullSize)
/// of the picture at @p path into a picture of @p outSize. A resized result is
/// given the region of its original and that picture's @p fullSize, and comes
/// out stretched to match. Safe on any thread; a reason in @p error when it fails.
QImage decodeRegion(const QString &path, const QSize &fullSize, const QRect &region, const QSize &outSize, QString *error);

}
