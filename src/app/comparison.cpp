// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "comparison.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QImageReader>
#include <QtConcurrentRun>

#include <KLocalizedString>

#include "decoder.h"
#include "wholepng.h"

using namespace Qt::StringLiterals;

namespace Comparison
{

namespace
{
constexpr int s_tileGrid = 64;
/// Enough for a picture of a quarter of a gigapixel; QImageReader's own limit
/// of 256 MiB stops at 64 megapixels.
constexpr int s_allocationLimitMiB = 1024;

/// An AVIF that Qt's readers do not know, as a converted result is, which
/// libavif decodes whole.
bool isAvif(const QImageReader &reader, const QString &path)
{
    return reader.size().isEmpty() && path.endsWith(u".avif"_s, Qt::CaseInsensitive);
}

/// Averages the rows of a picture into a smaller one as they come: each pixel
/// is the mean of the block of pixels it covers, weighted by their alpha, so
/// that the colour under transparent pixels does not bleed into it.
class Shrinker
{
public:
    /// Into @p out, which must outlive it; shrinkers of one picture may share
    /// it when they take different rows of it.
    Shrinker(const QSize &from, QImage &out)
        : m_from(from)
        , m_out(out)
        , m_column(size_t(from.width()))
        , m_columnCount(size_t(out.width()))
        , m_sums(size_t(out.width()) * 4)
    {
        for (int x = 0; x < from.width(); ++x) {
            m_column[size_t(x)] = int(qint64(x) * out.width() / from.width());
            ++m_columnCount[size_t(m_column[size_t(x)])];
        }
    }

    /// Row @p y, of four samples a pixel, 8-bit or, with @p wide, 16-bit in
    /// native order. The rows of one row of the output come together, in any order.
    void add(int y, const uchar *row, bool wide)
    {
        const auto *samples16 = reinterpret_cast<const quint16 *>(row);
        for (int x = 0; x < m_from.width(); ++x) {
            const size_t at = size_t(x) * 4;
            const quint64 r = wide ? samples16[at] >> 8 : row[at];
            const quint64 g = wide ? samples16[at + 1] >> 8 : row[at + 1];
            const quint64 b = wide ? samples16[at + 2] >> 8 : row[at + 2];
            const quint64 a = wide ? samples16[at + 3] >> 8 : row[at + 3];
            quint64 *sum = &m_sums[size_t(m_column[size_t(x)]) * 4];
            sum[0] += r * a;
            sum[1] += g * a;
            sum[2] += b * a;
            sum[3] += a;
        }
        ++m_rows;
        const int outY = outRow(y);
        if (y + 1 == m_from.height() || outRow(y + 1) != outY) {
            flush(outY);
        }
    }

    /// The first row of the picture that row @p outY of the output takes.
    static int firstRow(int outY, int height, int outHeight)
    {
        return int((qint64(outY) * height + outHeight - 1) / outHeight);
    }

private:
    int outRow(int y) const
    {
        return int(qint64(y) * m_out.height() / m_from.height());
    }

    void flush(int outY)
    {
        auto *out = reinterpret_cast<QRgb *>(m_out.scanLine(outY));
        for (int x = 0; x < m_out.width(); ++x) {
            quint64 *sum = &m_sums[size_t(x) * 4];
            const quint64 count = quint64(m_columnCount[size_t(x)]) * quint64(m_rows);
            const quint64 alphaSum = 255 * count;
            // Premultiplied, rounded: a colour never exceeds its alpha.
            out[x] = qRgba(int((sum[0] + alphaSum / 2) / alphaSum),
                           int((sum[1] + alphaSum / 2) / alphaSum),
                           int((sum[2] + alphaSum / 2) / alphaSum),
                           int((sum[3] + count / 2) / count));
            std::fill(sum, sum + 4, 0);
        }
        m_rows = 0;
    }

    QSize m_from;
    QImage &m_out;
    std::vector<int> m_column;
    std::vector<int> m_columnCount;
    std::vector<quint64> m_sums;
    int m_rows = 0;
};

/// The preview of a PNG read whole: its rows are unfiltered here, one after
/// the other as the filters require, while other threads right behind expand
/// them and average them into the preview, and into @p whole if given, each
/// taking every few rows of the preview. Null when a row's filter is damaged.
QImage previewOf(WholePng &png, const QSize &outSize, QImage *whole)
{
    // Expanding and averaging a row takes about four times as long as unfiltering it.
    constexpr int s_helpers = 4;
    const QSize size = png.size();
    const bool wide = png.sampleBytes() == 2;
    QImage out(outSize, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) {
        return {};
    }
    // Without room for it, the view decodes it again when it needs it.
    QImage full;
    if (whole) {
        const auto stride = size_t(size.width()) * 4 * size_t(png.sampleBytes());
        if (uchar *bits = largeBuffer(stride * size_t(size.height())).release()) {
            const auto release = [](void *buffer) {
                std::free(buffer);
            };
            full = QImage(bits, size.width(), size.height(), qsizetype(stride), wide ? QImage::Format_RGBA64 : QImage::Format_RGBA8888, release, bits);
        }
    }
    // scanLine() of a QImage shared with no other copy does not detach, so the helpers may share it.
    uchar *const fullBits = full.isNull() ? nullptr : full.bits();
    const auto fullStride = size_t(full.bytesPerLine());
    // How many rows are unfiltered, or s_damaged.
    constexpr int s_damaged = -1;
    std::atomic<int> ready = 0;
    const auto helper = [&png, &out, &ready, size, wide, fullBits, fullStride](int first) {
        Shrinker shrinker(size, out);
        std::vector<uchar> row(size_t(size.width()) * 4 * (wide ? 2 : 1));
        int seen = 0;
        for (int outY = first; outY < out.height(); outY += s_helpers) {
            const int end = Shrinker::firstRow(outY + 1, size.height(), out.height());
            while (seen < end) {
                ready.wait(seen, std::memory_order_acquire);
                seen = ready.load(std::memory_order_acquire);
                if (seen == s_damaged) {
                    return;
                }
            }
            for (int y = Shrinker::firstRow(outY, size.height(), out.height()); y < end; ++y) {
                uchar *into = fullBits ? fullBits + size_t(y) * fullStride : row.data();
                png.expandRow(y, into);
                shrinker.add(y, into, wide);
            }
        }
    };
    std::array<QFuture<void>, s_helpers> helpers;
    for (int i = 0; i < s_helpers; ++i) {
        helpers[size_t(i)] = QtConcurrent::run(helper, i);
    }
    // Handed over in bands, since waking the others costs more than a row.
    constexpr int s_band = 16;
    bool unfiltered = true;
    for (int y = 0; y < size.height() && unfiltered; ++y) {
        unfiltered = png.unfilterRow(y);
        if (!unfiltered || y % s_band == s_band - 1 || y + 1 == size.height()) {
            ready.store(unfiltered ? y + 1 : s_damaged, std::memory_order_release);
            ready.notify_all();
        }
    }
    for (QFuture<void> &future : helpers) {
        future.waitForFinished();
    }
    if (!unfiltered) {
        return {};
    }
    if (whole) {
        *whole = std::move(full);
    }
    return out;
}

/// The format whose own decoder gives the rows of a picture that Qt's reader would decode whole.
std::optional<ImageType> rowDecodedType(const QImageReader &reader, const QString &path)
{
    if (isAvif(reader, path)) {
        return ImageType::Avif;
    }
    // A picture to be turned is left to Qt's reader, which knows how.
    if (reader.transformation() != QImageIOHandler::TransformationNone) {
        return std::nullopt;
    }
    if (reader.format() == "png") {
        return ImageType::Png;
    }
    if (reader.format() == "webp") {
        return ImageType::Webp;
    }
    return std::nullopt;
}
}

Split splitAt(const QRectF &view, qreal position)
{
    const qreal x = view.left() + view.width() * std::clamp<qreal>(position, 0, 1);
    return {QRectF(QPointF(view.left(), view.top()), QPointF(x, view.bottom())), QRectF(QPointF(x, view.top()), QPointF(view.right(), view.bottom()))};
}

QRectF resultRegion(const QRectF &region, const QSize &originalSize, const QSize &resultSize)
{
    if (originalSize.isEmpty()) {
        return {};
    }
    const qreal sx = qreal(resultSize.width()) / originalSize.width();
    const qreal sy = qreal(resultSize.height()) / originalSize.height();
    return {region.x() * sx, region.y() * sy, region.width() * sx, region.height() * sy};
}

QRect tileFor(const QSize &imageSize, const QRectF &visible)
{
    const QRectF shown = visible & QRectF(QPointF(), imageSize);
    if (shown.isEmpty()) {
        return {};
    }
    const QRectF wanted = shown.adjusted(-shown.width() / 4, -shown.height() / 4, shown.width() / 4, shown.height() / 4);
    const auto down = [](qreal value) {
        return int(std::floor(value / s_tileGrid)) * s_tileGrid;
    };
    const auto up = [](qreal value) {
        return int(std::ceil(value / s_tileGrid)) * s_tileGrid;
    };
    const QRect snapped(QPoint(down(wanted.left()), down(wanted.top())), QPoint(up(wanted.right()) - 1, up(wanted.bottom()) - 1));
    return snapped & QRect(QPoint(), imageSize);
}

qreal decodeScale(qreal devicePixels, bool vector)
{
    if (!(devicePixels > 0)) {
        return 1;
    }
    // A zoom that lands on a power of two, less rounding, is that power.
    const qreal scale = std::exp2(std::ceil(std::log2(devicePixels) - 1e-6));
    return vector ? scale : std::min<qreal>(scale, 1);
}

QImage difference(const QImage &original, const QImage &result, int *largest)
{
    if (original.size() != result.size() || original.isNull()) {
        return {};
    }
    static const std::array<uchar, 256> shown = [] {
        std::array<uchar, 256> table{};
        for (int d = 0; d < 256; ++d) {
            table[d] = uchar(std::min(255L, std::lround(255 * std::sqrt(d / 64.0))));
        }
        return table;
    }();
    const QImage a = original.convertToFormat(QImage::Format_ARGB32);
    const QImage b = result.convertToFormat(QImage::Format_ARGB32);
    QImage out(a.size(), QImage::Format_RGB32);
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *rowA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rowB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        auto *rowOut = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            // A change of transparency shows in every channel.
            const int alpha = std::abs(qAlpha(rowA[x]) - qAlpha(rowB[x]));
            const int red = std::max(alpha, std::abs(qRed(rowA[x]) - qRed(rowB[x])));
            const int green = std::max(alpha, std::abs(qGreen(rowA[x]) - qGreen(rowB[x])));
            const int blue = std::max(alpha, std::abs(qBlue(rowA[x]) - qBlue(rowB[x])));
            most = std::max({most, red, green, blue});
            rowOut[x] = qRgb(shown[red], shown[green], shown[blue]);
        }
    }
    if (largest) {
        *largest = most;
    }
    return out;
}

std::optional<Piece> clipped(const QRectF &target, const QRectF &source, const QRectF &clip)
{
    const QRectF shown = target & clip;
    if (shown.isEmpty() || target.isEmpty()) {
        return std::nullopt;
    }
    const qreal sx = source.width() / target.width();
    const qreal sy = source.height() / target.height();
    return Piece{shown,
                 QRectF(source.x() + (shown.x() - target.x()) * sx, source.y() + (shown.y() - target.y()) * sy, shown.width() * sx, shown.height() * sy)};
}

QSize shownSize(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (isAvif(reader, path)) {
        const std::unique_ptr<Decoder> decoder = avifImageDecoder(path, false);
        return decoder->open() ? decoder->size() : QSize();
    }
    const QSize size = reader.size();
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90) ? size.transposed() : size;
}

QImage regionOf(const QImage &whole, const QSize &fullSize, const QRect &region, const QSize &outSize)
{
    const QRect part = resultRegion(region, fullSize, whole.size()).toAlignedRect() & whole.rect();
    if (part.isEmpty() || outSize.isEmpty()) {
        return {};
    }
    const QImage cut = whole.copy(part);
    return (cut.size() == outSize ? cut : cut.scaled(outSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

bool decodesParts(const QString &path)
{
    return QImageReader(path).supportsOption(QImageIOHandler::ClipRect);
}

QImage decodePreview(const QString &path, const QSize &fullSize, const QSize &outSize, QString *error, QImage *whole)
{
    const QImageReader reader(path);
    const std::optional<ImageType> type = rowDecodedType(reader, path);
    const QSize stored = reader.size();
    if (type == ImageType::Png && !outSize.isEmpty() && outSize.width() <= stored.width() && outSize.height() <= stored.height()) {
        WholePng png;
        switch (png.read(path, qint64(s_allocationLimitMiB) << 20)) {
        case WholePng::Status::Read:
            if (QImage preview = previewOf(png, outSize, whole); !preview.isNull()) {
                return preview;
            }
            [[fallthrough]];
        case WholePng::Status::Malformed:
            *error = i18nc("@info", "The picture cannot be read.");
            return {};
        case WholePng::Status::NotTaken:
            break;
        }
    }
    const std::unique_ptr<Decoder> decoder = type ? decoderFor(*type, path, false) : nullptr;
    if (!decoder) {
        return decodeRegion(path, fullSize, QRect(QPoint(), fullSize), outSize, error);
    }
    const auto failed = [&decoder, error] {
        *error = decoder->error().isEmpty() ? i18nc("@info", "The picture cannot be read.") : decoder->error();
        return QImage();
    };
    FrameInfo frame;
    if (!decoder->open() || !decoder->beginFrame(0, &frame)) {
        return failed();
    }
    const QSize size = decoder->size();
    if (decoder->layout() != Layout::Rgba || outSize.isEmpty() || outSize.width() > size.width() || outSize.height() > size.height()) {
        // Enlarged, as a resized result is to its original's size, it is left to Qt.
        return decodeRegion(path, fullSize, QRect(QPoint(), fullSize), outSize, error);
    }
    QImage out(outSize, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) {
        return failed();
    }
    Shrinker shrinker(size, out);
    const bool wide = decoder->sampleBytes() == 2;
    std::vector<uchar> row(size_t(size.width()) * 4 * size_t(decoder->sampleBytes()));
    // Without room for it, the view decodes it again when it needs it.
    QImage full = whole ? QImage(size, wide ? QImage::Format_RGBA64 : QImage::Format_RGBA8888) : QImage();
    for (int y = 0; y < size.height(); ++y) {
        uchar *into = full.isNull() ? row.data() : full.scanLine(y);
        if (!decoder->readRow(into)) {
            return failed();
        }
        shrinker.add(y, into, wide);
    }
    if (whole) {
        *whole = std::move(full);
    }
    return out;
}

QImage decodeRegion(const QString &path, const QSize &fullSize, const QRect &region, const QSize &outSize, QString *error)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(s_allocationLimitMiB);
    if (isAvif(reader, path) && !region.isEmpty() && !outSize.isEmpty()) {
        const QImage whole = decodedAvif(path);
        if (whole.isNull()) {
            *error = i18nc("@info", "The picture cannot be read.");
            return {};
        }
        return regionOf(whole, fullSize, region, outSize);
    }
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize upright = turned ? reader.size().transposed() : reader.size();
    if (upright.isEmpty() || region.isEmpty() || outSize.isEmpty()) {
        *error = reader.errorString();
        return {};
    }
    // Its own part of the picture, at the scale that makes it outSize.
    const QRectF part = resultRegion(region, fullSize, upright);
    const qreal sx = outSize.width() / part.width();
    const qreal sy = outSize.height() / part.height();
    const QSize scaled(std::max(1, qRound(upright.width() * sx)), std::max(1, qRound(upright.height() * sy)));
    const QRect clip = QRect(QPoint(qRound(part.x() * sx), qRound(part.y() * sy)), outSize) & QRect(QPoint(), scaled);
    QImage image;
    if (reader.transformation() == QImageIOHandler::TransformationNone) {
        // JPEG decodes at a fraction of its size and only down to the clip's last row.
        reader.setScaledSize(scaled);
        reader.setScaledClipRect(clip);
        image = reader.read();
    } else {
        // The reader scales and clips before it turns the picture.
        reader.setScaledSize(turned ? scaled.transposed() : scaled);
        image = reader.read();
        if (!image.isNull()) {
            image = image.copy(clip);
        }
    }
    if (image.isNull()) {
        *error = reader.errorString();
        return {};
    }
    if (image.size() != outSize) {
        // A rounding at the picture's edge.
        image = image.copy(QRect(QPoint(), outSize));
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}
