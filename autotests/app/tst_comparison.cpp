// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <csetjmp>
#include <cstdio>

#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <png.h>
#include <zlib.h>

#include "comparison.h"
#include "decoder.h"
#include "wholepng.h"

using namespace Qt::StringLiterals;

namespace
{
/// Four quadrants of their own colour, so that any shift or turn shows.
QImage quadrants(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    painter.fillRect(0, 0, w, h, Qt::red);
    // The right and lower parts take what the halving leaves over, so an odd size is covered up to
    // its edge: a width of 37 splits into 18 and 19.
    painter.fillRect(w, 0, size.width() - w, h, Qt::green);
    painter.fillRect(0, h, w, size.height() - h, Qt::blue);
    painter.fillRect(w, h, size.width() - w, size.height() - h, Qt::white);
    return image;
}

/// What a PNG fixture is made of: its header's colour type and depth, and its rows as stored.
struct PngPixels {
    int width = 37; ///< so that a row of 1, 2 or 4 bits ends in a partial byte
    int height = 19;
    int colorType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool transparent = false; ///< a tRNS chunk: a colour key, or part of the palette's alphas
    std::vector<QByteArray> rows;
};

/// Samples that every filter predicts differently, with the colour key in places.
PngPixels pngPixels(int colorType, int depth, bool transparent)
{
    PngPixels pixels{.colorType = colorType, .depth = depth, .transparent = transparent, .rows = {}};
    // Samples per pixel as the file stores them: a palette index counts as one, like a grey value.
    const int channels = colorType == PNG_COLOR_TYPE_PALETTE || colorType == PNG_COLOR_TYPE_GRAY ? 1
        : colorType == PNG_COLOR_TYPE_GRAY_ALPHA                                                 ? 2
        : colorType == PNG_COLOR_TYPE_RGB                                                        ? 3
                                                                                                 : 4;
    // The largest value a sample can hold: 3 for 2 bits, 255 for 8, 65535 for 16.
    const int mask = depth == 16 ? 0xffff : (1 << depth) - 1;
    for (int y = 0; y < pixels.height; ++y) {
        // Rounded up to whole bytes: 37 grey pixels of 1 bit take 5 bytes, the last 3 bits of
        // which stay zero.
        QByteArray row((pixels.width * channels * depth + 7) / 8, '\0');
        for (int x = 0; x < pixels.width; ++x) {
            // Pixel (0, 0) is keyed and pixel (1, 0) is not; wholePng relies on both when it
            // checks the alphas.
            const bool keyed = x % 5 == 0 && y % 3 == 0;
            for (int c = 0; c < channels; ++c) {
                // Smooth, and in the lower half a few values at random, whose ties Paeth breaks.
                const int smooth = x * 37 + y * 91 + c * 53 + (x * y * 7) % 29;
                // The unsigned product wraps, and its top three bits give 0 to 7, so the samples
                // here are among the eight values 0, 3, … 21 before the mask. So few values make
                // equal neighbours frequent.
                const int few = int((quint32(x * 7919 + y * 104729 + c * 31) * 2654435761U) >> 29) * 3;
                // Keyed samples are 1, 41 and 81 for the first three channels, the key that
                // writePng declares. They are not multiplied for 16 bits, while the others are, so
                // that both bytes of a sample vary.
                int value = keyed ? 1 + 40 * c : (y < pixels.height / 2 ? smooth : few) * (depth == 16 ? 251 : 1);
                value &= mask;
                // Where the sample starts, counted in bits from the start of the row.
                const int bit = (x * channels + c) * depth;
                if (depth == 16) {
                    // PNG stores 16-bit samples with the high byte first.
                    row[bit / 8] = char(value >> 8);
                    row[bit / 8 + 1] = char(value);
                } else {
                    // The leftmost sample goes into the highest bits. At 2 bits, grey pixel 5
                    // starts at bit 10, so it lands in byte 1, shifted left by 8 − 2 − 2 = 4. At 8
                    // bits the shift is 0. The bits are or-ed in, which needs the row to start as
                    // zeros.
                    row[bit / 8] = char(uchar(row[bit / 8]) | value << (8 - depth - bit % 8));
                }
            }
        }
        pixels.rows.push_back(row);
    }
    return pixels;
}

/// Writes @p pixels with libpng, whose filter and interlacing can be chosen.
bool writePng(const QString &path, const PngPixels &pixels, int filters, bool interlaced)
{
    FILE *file = fopen(QFile::encodeName(path).constData(), "wb");
    if (!file) {
        return false;
    }
    // With no error handlers given, libpng reports a failure by jumping back to the setjmp below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    std::vector<png_bytep> rows;
    bool written = false;
    // setjmp returns 0 the first time. After an error in a libpng call it returns again with
    // another value, the block is skipped and written stays false.
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png,
                     info,
                     png_uint_32(pixels.width),
                     png_uint_32(pixels.height),
                     pixels.depth,
                     pixels.colorType,
                     interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // The key is the colour of every keyed sample: 1, 41, 81.
        png_color_16 key{.index = 0, .red = 1, .green = 41, .blue = 81, .gray = 1};
        if (pixels.colorType == PNG_COLOR_TYPE_PALETTE) {
            // A full palette, of which the first half and one more have alphas.
            const int colours = 1 << pixels.depth;
            for (int i = 0; i < colours; ++i) {
                // The casts keep the low byte, so the ramps wrap: entry 40 has a red of 280 − 256
                // = 24.
                palette.push_back(png_color{png_byte(i * 7), png_byte(255 - i), png_byte(i * 13 + 5)});
                // The alphas stop short of the palette's end, and entries beyond them are opaque.
                // With 4 colours, entries 0, 1 and 2 get 0, 63 and 127, and entry 3 gets none.
                if (i <= colours / 2) {
                    alphas.push_back(png_byte(i * 255 / colours));
                }
            }
            png_set_PLTE(png, info, palette.data(), colours);
            if (pixels.transparent) {
                png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
            }
        } else if (pixels.transparent) {
            // libpng takes the grey field or the three colour fields, depending on the colour type
            // in the header.
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
        // With a single filter given, the rows use that one; with several, libpng chooses among
        // them for each row.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
        png_write_info(png, info);
        for (const QByteArray &row : pixels.rows) {
            // The interface wants pointers to non-const bytes, though writing only reads them. The
            // rows in pixels must stay alive until png_write_image is done, which passes over them
            // seven times for an interlaced file.
            rows.push_back(reinterpret_cast<png_bytep>(const_cast<char *>(row.constData())));
        }
        png_write_image(png, rows.data());
        png_write_end(png, info);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    // fclose stands first so that the file is closed after a failed write too. Its own result
    // counts, since buffered bytes may reach the disk only here.
    return fclose(file) == 0 && written;
}

/// The picture at @p path as libpng gives it to the verifier: RGBA of the file's depth.
QImage libpngPixels(const QString &path)
{
    const std::unique_ptr<Decoder> decoder = pngDecoder(path, false);
    FrameInfo frame;
    if (!decoder->open() || !decoder->beginFrame(0, &frame)) {
        return {};
    }
    // The decoder writes straight into the image's rows, so the format has to match its samples:
    // four of 8 bits, or four of 16 bits.
    QImage image(decoder->size(), decoder->sampleBytes() == 2 ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y) {
        // A row that fails gives up the whole picture, so a caller never takes a part of one for
        // the expected pixels.
        if (!decoder->readRow(image.scanLine(y))) {
            return {};
        }
    }
    return image;
}

/// The picture at @p path as WholePng gives it, or null when it does not take it.
QImage wholePngPixels(const QString &path, Comparison::WholePng::Status *status)
{
    Comparison::WholePng png;
    *status = png.read(path, qint64(1) << 30);
    if (*status != Comparison::WholePng::Status::Read) {
        return {};
    }
    // The same formats as in libpngPixels, so that the two images can be compared as they are.
    QImage image(png.size(), png.sampleBytes() == 2 ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y) {
        // Rows must be unfiltered from the top down, because Up, Average and Paeth predict a row
        // from the finished one above it. A fault can still turn up here after read succeeded, so
        // the status is corrected.
        if (!png.unfilterRow(y)) {
            *status = Comparison::WholePng::Status::Malformed;
            return {};
        }
        // Turns the stored samples, now unfiltered, into RGBA, so it has to follow unfilterRow for
        // the same row.
        png.expandRow(y, image.scanLine(y));
    }
    return image;
}

/// A PNG made chunk by chunk, for damage that no writer makes.
QByteArray pngChunk(const char *name, const QByteArray &data)
{
    // The checksum covers the name and the data but not the length, and the length counts the data
    // alone. An empty IEND thus has a length of 0 and takes 12 bytes in all.
    const QByteArray body = QByteArray(name, 4) + data;
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    chunk += body;
    QByteArray crc(4, '\0');
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))), crc.data());
    return chunk + crc;
}

QByteArray zlibStream(const QByteArray &data)
{
    // qCompress puts the length in front of the stream.
    return qCompress(data).mid(4);
}

/// The mean absolute difference of two pictures of one size, per sample.
double meanDifference(const QImage &a, const QImage &b)
{
    // RGB32 has no alpha, so transparency is not compared as such; tests that care about it check
    // it on their own. Both pictures must have the same size and not be empty.
    const QImage first = a.convertToFormat(QImage::Format_RGB32);
    const QImage second = b.convertToFormat(QImage::Format_RGB32);
    qint64 sum = 0;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            const QRgb p = first.pixel(x, y);
            const QRgb q = second.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    // Three samples per pixel: a red that is off by 6 everywhere, with green and blue right, gives
    // 2.0.
    return double(sum) / (3.0 * first.width() * first.height());
}
}

class ComparisonTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void divider_data()
    {
        QTest::addColumn<qreal>("position");
        QTest::addColumn<QRectF>("original");
        QTest::addColumn<QRectF>("result");
        // The view starts at (10, 20) rather than at the origin, so a split that forgets the
        // offset fails. divider() repeats this rectangle, and the two have to stay alike.
        const QRectF view(10, 20, 400, 300);
        QTest::newRow("0: all result") << 0.0 << QRectF(10, 20, 0, 300) << view;
        // Half of 400 is 200, so the result starts at 10 + 200 = 210.
        QTest::newRow("50 %") << 0.5 << QRectF(10, 20, 200, 300) << QRectF(210, 20, 200, 300);
        QTest::newRow("100 %: all original") << 1.0 << view << QRectF(410, 20, 0, 300);
        // Positions outside 0 to 1 are clamped, so neither part leaves the view or gets a negative
        // width.
        QTest::newRow("beyond the right edge") << 1.5 << view << QRectF(410, 20, 0, 300);
        QTest::newRow("beyond the left edge") << -0.5 << QRectF(10, 20, 0, 300) << view;
    }

    void divider()
    {
        QFETCH(qreal, position);
        QFETCH(QRectF, original);
        QFETCH(QRectF, result);
        const Comparison::Split split = Comparison::splitAt(QRectF(10, 20, 400, 300), position);
        QCOMPARE(split.original, original);
        QCOMPARE(split.result, result);
    }

    // The divider's parts cut a picture drawn at twice its size.
    void clipping()
    {
        const QRectF target(0, 0, 200, 100);
        const QRectF source(0, 0, 100, 50);
        // A quarter of 200 is 50 pixels of the target. As the picture is drawn at twice its size,
        // these show 25 pixels of the source.
        const Comparison::Split split = Comparison::splitAt(target, 0.25);
        const auto left = Comparison::clipped(target, source, split.original);
        const auto right = Comparison::clipped(target, source, split.result);
        QVERIFY(left);
        QVERIFY(right);
        // NOLINTBEGIN(bugprone-unchecked-optional-access): QVERIFY returned if either is empty
        QCOMPARE(left->target, QRectF(0, 0, 50, 100));
        QCOMPARE(left->source, QRectF(0, 0, 25, 50));
        QCOMPARE(right->source, QRectF(25, 0, 75, 50));
        // NOLINTEND(bugprone-unchecked-optional-access)
        QVERIFY(!Comparison::clipped(target, source, Comparison::splitAt(target, 0).original));
        // A part of no width, as above, and a part beside the picture both give no value rather
        // than an empty pair of rectangles.
        QVERIFY(!Comparison::clipped(target, source, QRectF(300, 0, 10, 10)));
    }

    void difference()
    {
        QImage original(2, 2, QImage::Format_ARGB32);
        QImage result(2, 2, QImage::Format_ARGB32);
        original.setPixel(0, 0, qRgb(200, 10, 10));
        result.setPixel(0, 0, qRgb(200, 10, 10));
        original.setPixel(1, 0, qRgb(0, 0, 0));
        result.setPixel(1, 0, qRgb(3, 0, 0));
        original.setPixel(0, 1, qRgb(255, 255, 255));
        result.setPixel(0, 1, qRgb(250, 255, 254));
        // The colours are equal and only the alpha differs, by 255 − 155 = 100, the largest
        // difference of the four pixels.
        original.setPixel(1, 1, qRgba(0, 0, 0, 255));
        result.setPixel(1, 1, qRgba(0, 0, 0, 155));
        // Starts at a value no difference can have, so a function that leaves it alone is noticed.
        int largest = -1;
        const QImage difference = Comparison::difference(original, result, &largest);
        QCOMPARE(difference.size(), QSize(2, 2));
        QCOMPARE(largest, 100);
        QCOMPARE(difference.pixel(0, 0), qRgb(0, 0, 0));
        // One step shows; the scale is a square root, so that small changes stand out.
        QCOMPARE(difference.pixel(1, 0), qRgb(55, 0, 0));
        // The expected values fit 255 · √(d / 64): a difference of 5 gives 71, of 1 gives 32, of 3
        // gives the 55 above, and from 64 on the channel is full.
        QCOMPARE(difference.pixel(0, 1), qRgb(71, 0, 32));
        // Transparency that changed shows in every channel, and saturates.
        QCOMPARE(difference.pixel(1, 1), qRgb(255, 255, 255));

        // Pictures of different sizes have no difference to show, and the answer is a null image.
        QVERIFY(Comparison::difference(original, result.copy(0, 0, 2, 1)).isNull());
        QCOMPARE(Comparison::difference(original, original, &largest).pixel(1, 1), qRgb(0, 0, 0));
        // The 100 of the earlier call has to be overwritten even when nothing differs.
        QCOMPARE(largest, 0);
    }

    void tiles_data()
    {
        QTest::addColumn<QRectF>("visible");
        QTest::addColumn<QRect>("tile");
        // The expected tiles fit a margin of a quarter of the visible part on each side, widened
        // to multiples of 64. Across, 1000 − 100 = 900 goes down to 896 and 1400 + 100 = 1500 up
        // to 1536, a width of 640. Down, 950 goes to 896 and 1250 to 1280.
        QTest::newRow("inside, with a margin, snapped") << QRectF(1000, 1000, 400, 200) << QRect(896, 896, 640, 384);
        // Only the part inside the image counts for the margin: 350 visible pixels add 87.5, and
        // 437.5 rounds up to 448.
        QTest::newRow("at the top left corner") << QRectF(-50, -50, 400, 200) << QRect(0, 0, 448, 192);
        // The image's edge wins over the grid: from 5696 to 6000 leaves a width of 304, which is
        // no multiple of 64.
        QTest::newRow("at the bottom right corner") << QRectF(5800, 3900, 400, 200) << QRect(5696, 3840, 304, 160);
        QTest::newRow("outside") << QRectF(7000, 0, 100, 100) << QRect();
    }

    void tiles()
    {
        QFETCH(QRectF, visible);
        QFETCH(QRect, tile);
        const QSize image(6000, 4000);
        const QRect found = Comparison::tileFor(image, visible);
        QCOMPARE(found, tile);
        if (!tile.isEmpty()) {
            // Whatever the margin and grid, the tile must cover what is visible of the image, or
            // the view would have a gap.
            QVERIFY(QRectF(found).contains(visible & QRectF(QPointF(), image)));
        }
    }

    void decodeScale_data()
    {
        QTest::addColumn<qreal>("devicePixels");
        QTest::addColumn<bool>("vector");
        QTest::addColumn<qreal>("scale");
        // The scale is the next power of two at or above what the screen needs, so the decoded
        // picture is shrunk for display and not enlarged: 0.15 needs 0.25, and 0.51 already needs
        // 1.
        QTest::newRow("fit of a large photo") << 0.15 << false << 0.25;
        QTest::newRow("exactly a half") << 0.5 << false << 0.5;
        QTest::newRow("just over a half") << 0.51 << false << 1.0;
        QTest::newRow("100 %") << 1.0 << false << 1.0;
        // A photo has no more detail than its own pixels, so its scale stops at 1, while a drawing
        // can be rendered larger.
        QTest::newRow("400 % of a photo") << 4.0 << false << 1.0;
        QTest::newRow("300 % of a drawing") << 3.0 << true << 4.0;
    }

    void decodeScale()
    {
        QFETCH(qreal, devicePixels);
        QFETCH(bool, vector);
        QFETCH(qreal, scale);
        QCOMPARE(Comparison::decodeScale(devicePixels, vector), scale);
    }

    // A result resized to a quarter lines up with its original, region for region.
    void resizedResultAligns()
    {
        QTemporaryDir dir;
        const QImage picture = quadrants(QSize(400, 300));
        const QString original = dir.filePath(u"original.png"_s);
        const QString result = dir.filePath(u"result.png"_s);
        QVERIFY(picture.save(original));
        QVERIFY(picture.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(result));
        // The result has half the width and height, so each figure of the region is halved.
        QCOMPARE(Comparison::resultRegion(QRectF(100, 60, 200, 90), QSize(400, 300), QSize(200, 150)), QRectF(50, 30, 100, 45));

        const QSize full = Comparison::shownSize(original);
        QCOMPARE(full, QSize(400, 300));
        // Across the middle, where all four colours meet.
        const QRect region(100, 75, 200, 150);
        QString error;
        const QImage fromOriginal = Comparison::decodeRegion(original, full, region, QSize(200, 150), &error);
        // The region is given in the original's pixels for both files; full tells the decoder
        // which size these refer to, although the result's file is only 200×150.
        const QImage fromResult = Comparison::decodeRegion(result, full, region, QSize(200, 150), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(fromOriginal.size(), QSize(200, 150));
        QCOMPARE(fromResult.size(), QSize(200, 150));
        // The region is shown at its own size, so pixel (10, 10) is (110, 85) of the picture, in
        // the red quadrant, and (190, 140) is (290, 215), in the white one.
        QCOMPARE(fromOriginal.pixel(10, 10), qRgb(255, 0, 0));
        QCOMPARE(fromOriginal.pixel(190, 140), qRgb(255, 255, 255));
        // Only the seams, blurred by the resize, differ.
        QVERIFY2(meanDifference(fromOriginal, fromResult) < 6, qPrintable(QString::number(meanDifference(fromOriginal, fromResult))));
        QCOMPARE(fromResult.pixel(10, 10), qRgb(255, 0, 0));
        QCOMPARE(fromResult.pixel(190, 10), qRgb(0, 255, 0));

        // Zoomed out: the whole picture at half its size.
        const QImage preview = Comparison::decodeRegion(result, full, QRect(QPoint(), full), QSize(200, 150), &error);
        QCOMPARE(preview.size(), QSize(200, 150));
        QVERIFY(meanDifference(preview, picture.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)) < 2);
    }

    // Progressive JPEG, as jpegoptim writes it, decodes at any scale and clip like a baseline one.
    void jpegRegions_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QSize>("outSize");
        for (const bool progressive : {false, true}) {
            const char *kind = progressive ? "progressive" : "baseline";
            QTest::addRow("%s, whole at fit", kind) << progressive << QRect(0, 0, 640, 480) << QSize(320, 240);
            QTest::addRow("%s, tile at full size", kind) << progressive << QRect(64, 128, 320, 192) << QSize(320, 192);
            // 320×480 shown at 160×240: the clip and the scale apply together, on a tile that
            // starts at the middle of the picture.
            QTest::addRow("%s, tile at half size", kind) << progressive << QRect(320, 0, 320, 480) << QSize(160, 240);
        }
    }

    void jpegRegions()
    {
        QFETCH(bool, progressive);
        QFETCH(QRect, region);
        QFETCH(QSize, outSize);
        QTemporaryDir dir;
        const QImage picture = quadrants(QSize(640, 480));
        const QString path = dir.filePath(u"picture.jpg"_s);
        QImageWriter writer(path);
        // High quality keeps the loss small, so that the limit of 6 below tells a misplaced region
        // from mere compression.
        writer.setQuality(95);
        writer.setProgressiveScanWrite(progressive);
        QVERIFY(writer.write(picture));
        QString error;
        const QImage part = Comparison::decodeRegion(path, QSize(640, 480), region, outSize, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(part.size(), outSize);
        // The expected part is cut and scaled from the picture in memory, so a fault in the
        // decoder cannot hide in both sides.
        const double off = meanDifference(part, picture.copy(region).scaled(outSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        QVERIFY2(off < 6, qPrintable(QString::number(off)));
    }

    // A PNG decodes whole for any part, so the view keeps it whole and cuts its tiles from that.
    void partsFromTheWhole()
    {
        QTemporaryDir dir;
        const QImage picture = quadrants(QSize(400, 300));
        const QString png = dir.filePath(u"picture.png"_s);
        const QString jpeg = dir.filePath(u"picture.jpg"_s);
        QVERIFY(picture.save(png));
        QVERIFY(picture.save(jpeg));
        QVERIFY(!Comparison::decodesParts(png));
        QVERIFY(Comparison::decodesParts(jpeg));

        QString error;
        const QRect region(150, 100, 100, 100);
        // Cutting from the picture in memory has to equal decoding the file exactly, or tiles
        // would change when the view goes from one to the other.
        QCOMPARE(Comparison::regionOf(picture, QSize(400, 300), region, QSize(100, 100)),
                 Comparison::decodeRegion(png, QSize(400, 300), region, QSize(100, 100), &error));
        // A resized result's whole, stretched over its original's region.
        const QImage half = picture.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The region is in the original's 400×300, so it covers 100×75 pixels of the half-size
        // picture, which are stretched back to 200×150.
        const QImage part = Comparison::regionOf(half, QSize(400, 300), QRect(0, 0, 200, 150), QSize(200, 150));
        QCOMPARE(part.size(), QSize(200, 150));
        QVERIFY(meanDifference(part, picture.copy(0, 0, 200, 150)) < 3);
        // x = 500 lies beyond the width of 400, so there is nothing to cut.
        QVERIFY(Comparison::regionOf(picture, QSize(400, 300), QRect(500, 0, 10, 10), QSize(10, 10)).isNull());
    }

    // The view opens on pictures shrunk as their rows are decoded: the same as
    // a smooth scale, transparent pixels' colours kept out, any factor.
    void previews_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QImage::Format>("pixels");
        QTest::addColumn<QSize>("outSize");
        QTest::newRow("png, a half") << u"png"_s << QImage::Format_RGB32 << QSize(200, 150);
        QTest::newRow("png, by 2.5") << u"png"_s << QImage::Format_RGB32 << QSize(160, 120);
        // 400 / 133 is a little over 3 while 300 / 100 is exactly 3, so the two directions shrink
        // by different factors and the output pixels do not fall on whole source pixels.
        QTest::newRow("png, 16 bits with alpha") << u"png"_s << QImage::Format_RGBA64 << QSize(133, 100);
        QTest::newRow("png with alpha, by 7") << u"png"_s << QImage::Format_ARGB32 << QSize(57, 43);
        QTest::newRow("webp") << u"webp"_s << QImage::Format_ARGB32 << QSize(160, 120);
        QTest::newRow("jpeg") << u"jpg"_s << QImage::Format_RGB32 << QSize(160, 120);
        QTest::newRow("png, its own size") << u"png"_s << QImage::Format_RGB32 << QSize(400, 300);
        QTest::newRow("png, enlarged") << u"png"_s << QImage::Format_RGB32 << QSize(800, 600);
    }

    void previews()
    {
        QFETCH(QString, format);
        QFETCH(QImage::Format, pixels);
        QFETCH(QSize, outSize);
        QTemporaryDir dir;
        QImage picture = quadrants(QSize(400, 300)).convertToFormat(pixels);
        if (picture.hasAlphaChannel()) {
            // Half transparent on the right, and fully on the left edge, whose colour must not show.
            QPainter painter(&picture);
            // Source replaces the pixels together with their alpha. The default mode would blend
            // onto the opaque quadrants and leave them opaque.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(200, 0, 200, 300, QColor(0, 255, 0, 128));
            painter.fillRect(0, 0, 20, 300, QColor(255, 0, 255, 0));
        }
        const QString path = dir.filePath(u"picture."_s + format);
        QImageWriter writer(path);
        writer.setQuality(100);
        writer.setCompression(0);
        // The message names the cause when the format cannot be written, for instance because its
        // image plugin is missing.
        QVERIFY2(writer.write(picture), qPrintable(writer.errorString()));
        QString error;
        const QImage preview = Comparison::decodePreview(path, QSize(400, 300), outSize, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(preview.size(), outSize);
        QCOMPARE(preview.format(), QImage::Format_ARGB32_Premultiplied);
        // Scaling in premultiplied form weights a colour by its alpha, so fully transparent pixels
        // add nothing to their neighbours.
        const QImage expected = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied).scaled(outSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double off = meanDifference(preview, expected);
        QVERIFY2(off < 4, qPrintable(QString::number(off)));
        // The quadrants' colours stay pure away from the seams.
        const QRgb blue = preview.pixel(outSize.width() / 4, outSize.height() * 3 / 4);
        QVERIFY2(qRed(blue) < 3 && qGreen(blue) < 3 && qBlue(blue) > 252, qPrintable(QString::number(blue, 16)));
        if (picture.hasAlphaChannel()) {
            // The middle of the upper right quadrant, where equal alphas must average to exactly
            // the same value.
            QCOMPARE(qAlpha(preview.pixel(outSize.width() * 3 / 4, outSize.height() / 4)), 128);
            // On the transparent left edge. Any red would come from the magenta painted there, and
            // in a premultiplied format no channel may exceed the alpha.
            const QRgb edge = preview.pixel(0, outSize.height() * 3 / 4);
            QVERIFY2(qRed(edge) == 0 && qBlue(edge) <= qAlpha(edge), qPrintable(QString::number(edge, 16)));
        }
    }

    // A phone photo stored sideways is compared as it is shown.
    void orientedPictureIsUpright()
    {
        QTemporaryDir dir;
        const QImage upright = quadrants(QSize(320, 240));
        const QString path = dir.filePath(u"turned.jpg"_s);
        QImageWriter writer(path);
        // The JPEG gets a note to turn the picture by 90° when it is shown; the pixels themselves
        // are written as they are handed over.
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        writer.setQuality(95);
        // Stored turned back, so that turning it shows it upright.
        QVERIFY(writer.write(upright.transformed(QTransform().rotate(-90))));
        // The stored pixels are 240×320, so this size is right only if the note is followed.
        QCOMPARE(Comparison::shownSize(path), QSize(320, 240));

        QString error;
        // The region is in upright coordinates too: the upper right quadrant at half its size.
        // Cutting before turning would bring in another colour.
        const QImage part = Comparison::decodeRegion(path, QSize(320, 240), QRect(160, 0, 160, 120), QSize(80, 60), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(part.size(), QSize(80, 60));
        QVERIFY(meanDifference(part, upright.copy(160, 0, 160, 120).scaled(80, 60)) < 8);
    }

    // A converted result in AVIF, which Qt's readers do not know, decodes through libavif.
    void avifResult()
    {
        if (QStandardPaths::findExecutable(u"avifenc"_s).isEmpty()) {
            QSKIP("avifenc is not installed");
        }
        QTemporaryDir dir;
        const QImage picture = quadrants(QSize(400, 300));
        const QString png = dir.filePath(u"picture.png"_s);
        const QString avif = dir.filePath(u"picture.avif"_s);
        QVERIFY(picture.save(png));
        QProcess avifenc;
        // Lossless, so the small limits below measure the decoding and scaling and not the
        // compression.
        avifenc.start(u"avifenc"_s, {u"--lossless"_s, png, avif});
        // Also false when the program did not start, so the exit code is read only after a real
        // run.
        QVERIFY(avifenc.waitForFinished(60000));
        QCOMPARE(avifenc.exitCode(), 0);

        QCOMPARE(Comparison::shownSize(avif), QSize(400, 300));
        QVERIFY(!Comparison::decodesParts(avif));
        QString error;
        // At the shown size, and as a tile of the middle at full size.
        const QImage preview = Comparison::decodeRegion(avif, QSize(400, 300), QRect(0, 0, 400, 300), QSize(200, 150), &error);
        // The middle, where the four colours meet, at one output pixel per source pixel, so the
        // limit can be as low as 1.
        const QImage tile = Comparison::decodeRegion(avif, QSize(400, 300), QRect(100, 75, 200, 150), QSize(200, 150), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(preview.size(), QSize(200, 150));
        QVERIFY(meanDifference(preview, picture.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)) < 2);
        QCOMPARE(tile.size(), QSize(200, 150));
        QVERIFY(meanDifference(tile, picture.copy(100, 75, 200, 150)) < 1);

        // Damaged, it fails as any unreadable picture does.
        QFile file(avif);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The file keeps its start and loses the second half of its bytes.
        QVERIFY(file.resize(file.size() / 2));
        // Closed before decoding, because the decoder opens the file by its path.
        file.close();
        QVERIFY(Comparison::decodeRegion(avif, QSize(400, 300), QRect(0, 0, 400, 300), QSize(200, 150), &error).isNull());
        QVERIFY(!error.isEmpty());
    }

    // The view's own PNG reader gives exactly libpng's samples for every colour
    // type, depth and filter, and the preview and whole picture that libpng's
    // rows give, which an interlaced copy of the same pixels still takes.
    void wholePng_data()
    {
        QTest::addColumn<int>("colorType");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<int>("filters");
        const QList<std::pair<const char *, int>> filters{{"none", PNG_FILTER_NONE},
                                                          {"sub", PNG_FILTER_SUB},
                                                          {"up", PNG_FILTER_UP},
                                                          {"average", PNG_FILTER_AVG},
                                                          {"paeth", PNG_FILTER_PAETH}};
        // Each filter on the kinds of pixel it has a path of its own for.
        for (const auto &[name, filter] : filters) {
            // A filter looks back by one whole pixel in bytes: 3 for rgb 8, 4 for rgba 8 and for
            // grey+alpha 16, and 1 for grey 2, where the distance is rounded up to a byte.
            QTest::addRow("rgb 8, %s", name) << PNG_COLOR_TYPE_RGB << 8 << false << filter;
            QTest::addRow("rgba 8, %s", name) << PNG_COLOR_TYPE_RGBA << 8 << false << filter;
            QTest::addRow("grey+alpha 16, %s", name) << PNG_COLOR_TYPE_GRAY_ALPHA << 16 << false << filter;
            QTest::addRow("grey 2, %s", name) << PNG_COLOR_TYPE_GRAY << 2 << false << filter;
        }
        // Lets libpng pick a filter for each row, so that one file can mix them and a row may
        // build on one filtered in another way.
        const int all = PNG_ALL_FILTERS;
        for (const int depth : {1, 2, 4, 8, 16}) {
            QTest::addRow("grey %d", depth) << PNG_COLOR_TYPE_GRAY << depth << false << all;
        }
        // PNG allows no palette of 16 bits.
        for (const int depth : {1, 2, 4, 8}) {
            QTest::addRow("palette %d with tRNS", depth) << PNG_COLOR_TYPE_PALETTE << depth << true << all;
        }
        QTest::newRow("palette 8") << PNG_COLOR_TYPE_PALETTE << 8 << false << all;
        QTest::newRow("grey 4 with a key") << PNG_COLOR_TYPE_GRAY << 4 << true << all;
        QTest::newRow("grey 8 with a key") << PNG_COLOR_TYPE_GRAY << 8 << true << all;
        QTest::newRow("grey 16 with a key") << PNG_COLOR_TYPE_GRAY << 16 << true << all;
        QTest::newRow("grey+alpha 8") << PNG_COLOR_TYPE_GRAY_ALPHA << 8 << false << all;
        QTest::newRow("rgb 8 with a key") << PNG_COLOR_TYPE_RGB << 8 << true << all;
        QTest::newRow("rgb 16 with a key") << PNG_COLOR_TYPE_RGB << 16 << true << all;
        QTest::newRow("rgba 16") << PNG_COLOR_TYPE_RGBA << 16 << false << all;
    }

    void wholePng()
    {
        QFETCH(int, colorType);
        QFETCH(int, depth);
        QFETCH(bool, transparent);
        QFETCH(int, filters);
        QTemporaryDir dir;
        const PngPixels pixels = pngPixels(colorType, depth, transparent);
        const QString plain = dir.filePath(u"plain.png"_s);
        const QString interlaced = dir.filePath(u"interlaced.png"_s);
        QVERIFY(writePng(plain, pixels, filters, false));
        // Only the interlacing differs: the samples are the same, so both files must show the same
        // picture.
        QVERIFY(writePng(interlaced, pixels, filters, true));

        const QImage expected = libpngPixels(plain);
        // Without this check, two null images would compare as equal and the test would pass on
        // nothing.
        QVERIFY(!expected.isNull());
        // Starts as something other than Read, so the comparison below proves that it was set.
        auto status = Comparison::WholePng::Status::Malformed;
        QCOMPARE(wholePngPixels(plain, &status), expected);
        QCOMPARE(status, Comparison::WholePng::Status::Read);
        // An interlaced file is not damaged, so it is NotTaken rather than Malformed; the previews
        // below show that it still opens.
        QVERIFY(wholePngPixels(interlaced, &status).isNull());
        QCOMPARE(status, Comparison::WholePng::Status::NotTaken);
        if (transparent && colorType != PNG_COLOR_TYPE_PALETTE) {
            // The key is what made pixels transparent, not the test's blindness to alpha.
            QCOMPARE(expected.pixelColor(0, 0).alpha(), 0);
            QCOMPARE(expected.pixelColor(1, 0).alpha(), 255);
        }

        const QSize size(pixels.width, pixels.height);
        // Once at its own size and once shrunk by factors that are not whole: 37 / 12 is about
        // 3.08 and 19 / 7 about 2.71.
        for (const QSize &out : {size, QSize(12, 7)}) {
            QString error;
            QImage whole;
            QImage libpngWhole;
            // The last argument receives the full-size picture from the same decoding, beside the
            // shrunk preview.
            const QImage preview = Comparison::decodePreview(plain, size, out, &error, &whole);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // Both files yield the same rows, so the previews have to agree to the last bit,
            // without a tolerance.
            QCOMPARE(preview, Comparison::decodePreview(interlaced, size, out, &error, &libpngWhole));
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(whole, expected);
            QCOMPARE(libpngWhole, expected);
        }
    }

    // Damage in a chunk or in the image data fails the view as any unreadable
    // picture does, never with a crash or a part of a picture; what libpng lets
    // pass without a look at the pixels, the view shows.
    void damagedPng_data()
    {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<Comparison::WholePng::Status>("status");
        const auto read = Comparison::WholePng::Status::Read;
        const auto malformed = Comparison::WholePng::Status::Malformed;
        // The 13 bytes of IHDR: width at 0, height at 4, depth at 8 and colour type at 9. The last
        // three stay zero, for the standard compression and filter methods and no interlacing.
        QByteArray header(13, '\0');
        qToBigEndian(quint32(8), header.data());
        qToBigEndian(quint32(4), header.data() + 4);
        header[8] = 8;
        header[9] = PNG_COLOR_TYPE_RGB;
        QByteArray rows;
        for (int y = 0; y < 4; ++y) {
            // Each row is its filter type and 8 × 3 samples, 25 bytes, so the image data inflates
            // to exactly 100 bytes. The cases below count on these figures.
            rows += char(PNG_FILTER_VALUE_SUB);
            for (int i = 0; i < 8 * 3; ++i) {
                rows += char(i * 11 + y);
            }
        }
        const QByteArray start = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
        const QByteArray data = pngChunk("IDAT", zlibStream(rows));
        const QByteArray end = pngChunk("IEND", {});
        const QByteArray text = pngChunk("tEXt", QByteArray("Comment\0made for a test", 24));
        // The file of @p chunks between the header and IEND.
        const auto file = [&start, &end](const QList<QByteArray> &chunks) {
            return start + chunks.join() + end;
        };
        const QByteArray stream = zlibStream(rows);
        QTest::newRow("intact") << file({data}) << read;
        // The chunks form one zlib stream, cut after 5 and after 14 bytes with no regard for rows,
        // so the reader has to carry its inflating on from chunk to chunk.
        QTest::newRow("the image data in three chunks")
            << file({pngChunk("IDAT", stream.left(5)), pngChunk("IDAT", stream.mid(5, 9)), pngChunk("IDAT", stream.mid(14))}) << read;

        QByteArray badCrc = file({data});
        // The last byte of the file before IEND is the end of the IDAT chunk's checksum; the image
        // data itself stays right.
        badCrc[start.size() + data.size() - 1] = char(badCrc[start.size() + data.size() - 1] ^ 1);
        QTest::newRow("a wrong checksum of IDAT") << badCrc << malformed;
        QByteArray badHeaderCrc = file({data});
        // start ends with the checksum of IHDR, so this changes the third of its four bytes.
        badHeaderCrc[start.size() - 2] = char(badHeaderCrc[start.size() - 2] ^ 0x10);
        QTest::newRow("a wrong checksum of IHDR") << badHeaderCrc << malformed;
        QByteArray badTextCrc = text;
        badTextCrc[text.size() - 1] = char(badTextCrc[text.size() - 1] ^ 1);
        // A text chunk is not needed for the picture, so its wrong checksum costs only the text.
        QTest::newRow("a wrong checksum of a text chunk, which is dropped") << file({badTextCrc, data}) << read;

        QTest::newRow("cut off in IDAT") << QByteArray(start + data).left(start.size() + data.size() / 2) << malformed;
        // The picture is complete at this point, so neither the broken text chunk nor the absent
        // IEND matters.
        QTest::newRow("cut off after the image data") << QByteArray(start + data + text.left(10)) << read;
        // 25 bytes are one whole row, so the stream ends properly but holds three rows of the four
        // promised by the header.
        QTest::newRow("IDAT a row short") << file({pngChunk("IDAT", zlibStream(rows.left(rows.size() - 25)))}) << malformed;
        QTest::newRow("IDAT a byte short") << file({pngChunk("IDAT", zlibStream(rows.chopped(1)))}) << malformed;
        // 107 bytes where the header allows 100: too much data is refused like too little.
        QTest::newRow("IDAT inflating too long") << file({pngChunk("IDAT", zlibStream(rows + QByteArray(7, '\1')))}) << malformed;
        // pngChunk computes a right checksum for these bytes, so it is the inflating that has to
        // notice them.
        QTest::newRow("IDAT not zlib") << file({pngChunk("IDAT", QByteArray(40, '\x7f'))}) << malformed;
        QTest::newRow("no IDAT") << file({}) << malformed;
        QByteArray badFilter = rows;
        // Rows start at 0, 25, 50 and 75, and PNG defines only the filter types 0 to 4.
        badFilter[50] = 5; // the third row's filter type
        QTest::newRow("a filter type that does not exist") << file({pngChunk("IDAT", zlibStream(badFilter))}) << malformed;
        QByteArray longChunk = file({data});
        // These four bytes are the length field of IDAT. The value is within what PNG permits for
        // a chunk, so only a comparison with the file's real size finds it out.
        qToBigEndian(quint32(0x7ffffff0), longChunk.data() + start.size());
        QTest::newRow("a chunk longer than the file") << longChunk << malformed;
        // Its rows would take more than the view decodes at once, so libpng reads it row by row, and finds it short.
        QByteArray huge = start + data + end;
        // Width and height follow the signature of 8 bytes and the length and name of IHDR, 4
        // bytes each, so they lie at 16 and 20.
        qToBigEndian(quint32(60000), huge.data() + 16);
        qToBigEndian(quint32(60000), huge.data() + 20);
        // The checksum covers the name and the 13 bytes of data, 17 bytes from offset 12, and is
        // stored behind them at 29. It has to be made anew, or the header would be refused for
        // damage instead of for its size.
        qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(huge.constData()) + 12, 17)), huge.data() + 29);
        // 60000 rows of 180001 bytes come to about 10.8 GB, far above the limit of 1 GiB that
        // wholePngPixels passes to read.
        QTest::newRow("60000×60000") << huge << Comparison::WholePng::Status::NotTaken;
    }

    void damagedPng()
    {
        QFETCH(QByteArray, png);
        QFETCH(Comparison::WholePng::Status, status);
        const bool readable = status == Comparison::WholePng::Status::Read;
        QTemporaryDir dir;
        const QString path = dir.filePath(u"damaged.png"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A short write would itself look like a damaged file, so the length is checked.
        QCOMPARE(file.write(png), png.size());
        file.close();

        auto taken = Comparison::WholePng::Status::Read;
        const QImage pixels = wholePngPixels(path, &taken);
        QCOMPARE(taken, status);
        QString error;
        QImage whole;
        // The size is passed in as 8×4 for the huge header too, so the decoder must find the
        // trouble in the file and not in its arguments.
        const QImage preview = Comparison::decodePreview(path, QSize(8, 4), QSize(4, 2), &error, &whole);
        if (readable) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(preview.size(), QSize(4, 2));
            QCOMPARE(pixels, libpngPixels(path));
            // The whole picture kept by the preview has to be the one that the reader gives on its
            // own.
            QCOMPARE(whole, pixels);
            // The first row's Sub filter undone: 0, 11, 22, then 33 + 0, …
            QCOMPARE(pixels.pixel(1, 0), qRgb(33, 55, 77));
        } else {
            QVERIFY(preview.isNull());
            QVERIFY(!error.isEmpty());
            // Where Qt cannot read even the header, the view stops before it
            // decodes; what libpng reads, it fails with libpng's own words.
            if (status == Comparison::WholePng::Status::Malformed && !Comparison::shownSize(path).isEmpty()) {
                QCOMPARE(error, u"The picture cannot be read."_s);
            }
        }
    }

    void unreadable()
    {
        QString error;
        QVERIFY(Comparison::decodeRegion(u"/nonexistent/picture.png"_s, QSize(10, 10), QRect(0, 0, 10, 10), QSize(10, 10), &error).isNull());
        QVERIFY(!error.isEmpty());
        // A missing file gives an empty size, which callers can test before they decode.
        QVERIFY(Comparison::shownSize(u"/nonexistent/picture.png"_s).isEmpty());
    }
};

// Only a core application is made, which is enough for painting plain shapes into a QImage. A test
// that draws text or opens a window would need QTEST_MAIN.
QTEST_GUILESS_MAIN(ComparisonTest)

#include "tst_comparison.moc"
