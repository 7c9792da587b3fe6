// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "comparison.h"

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
    painter.fillRect(w, 0, size.width() - w, h, Qt::green);
    painter.fillRect(0, h, w, size.height() - h, Qt::blue);
    painter.fillRect(w, h, size.width() - w, size.height() - h, Qt::white);
    return image;
}

/// The mean absolute difference of two pictures of one size, per sample.
double meanDifference(const QImage &a, const QImage &b)
{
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
        const QRectF view(10, 20, 400, 300);
        QTest::newRow("0: all result") << 0.0 << QRectF(10, 20, 0, 300) << view;
        QTest::newRow("50 %") << 0.5 << QRectF(10, 20, 200, 300) << QRectF(210, 20, 200, 300);
        QTest::newRow("100 %: all original") << 1.0 << view << QRectF(410, 20, 0, 300);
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
        original.setPixel(1, 1, qRgba(0, 0, 0, 255));
        result.setPixel(1, 1, qRgba(0, 0, 0, 155));
        int largest = -1;
        const QImage difference = Comparison::difference(original, result, &largest);
        QCOMPARE(difference.size(), QSize(2, 2));
        QCOMPARE(largest, 100);
        QCOMPARE(difference.pixel(0, 0), qRgb(0, 0, 0));
        // One step shows; the scale is a square root, so that small changes stand out.
        QCOMPARE(difference.pixel(1, 0), qRgb(55, 0, 0));
        QCOMPARE(difference.pixel(0, 1), qRgb(71, 0, 32));
        // Transparency that changed shows in every channel, and saturates.
        QCOMPARE(difference.pixel(1, 1), qRgb(255, 255, 255));

        QVERIFY(Comparison::difference(original, result.copy(0, 0, 2, 1)).isNull());
        QCOMPARE(Comparison::difference(original, original, &largest).pixel(1, 1), qRgb(0, 0, 0));
        QCOMPARE(largest, 0);
    }

    void tiles_data()
    {
        QTest::addColumn<QRectF>("visible");
        QTest::addColumn<QRect>("tile");
        QTest::newRow("inside, with a margin, snapped") << QRectF(1000, 1000, 400, 200) << QRect(896, 896, 640, 384);
        QTest::newRow("at the top left corner") << QRectF(-50, -50, 400, 200) << QRect(0, 0, 448, 192);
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
            QVERIFY(QRectF(found).contains(visible & QRectF(QPointF(), image)));
        }
    }

    void decodeScale_data()
    {
        QTest::addColumn<qreal>("devicePixels");
        QTest::addColumn<bool>("vector");
        QTest::addColumn<qreal>("scale");
        QTest::newRow("fit of a large photo") << 0.15 << false << 0.25;
        QTest::newRow("exactly a half") << 0.5 << false << 0.5;
        QTest::newRow("just over a half") << 0.51 << false << 1.0;
        QTest::newRow("100 %") << 1.0 << false << 1.0;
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
        QCOMPARE(Comparison::resultRegion(QRectF(100, 60, 200, 90), QSize(400, 300), QSize(200, 150)), QRectF(50, 30, 100, 45));

        const QSize full = Comparison::shownSize(original);
        QCOMPARE(full, QSize(400, 300));
        // Across the middle, where all four colours meet.
        const QRect region(100, 75, 200, 150);
        QString error;
        const QImage fromOriginal = Comparison::decodeRegion(original, full, region, QSize(200, 150), &error);
        const QImage fromResult = Comparison::decodeRegion(result, full, region, QSize(200, 150), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(fromOriginal.size(), QSize(200, 150));
        QCOMPARE(fromResult.size(), QSize(200, 150));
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
        writer.setQuality(95);
        writer.setProgressiveScanWrite(progressive);
        QVERIFY(writer.write(picture));
        QString error;
        const QImage part = Comparison::decodeRegion(path, QSize(640, 480), region, outSize, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(part.size(), outSize);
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
        QCOMPARE(Comparison::regionOf(picture, QSize(400, 300), region, QSize(100, 100)),
                 Comparison::decodeRegion(png, QSize(400, 300), region, QSize(100, 100), &error));
        // A resized result's whole, stretched over its original's region.
        const QImage half = picture.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage part = Comparison::regionOf(half, QSize(400, 300), QRect(0, 0, 200, 150), QSize(200, 150));
        QCOMPARE(part.size(), QSize(200, 150));
        QVERIFY(meanDifference(part, picture.copy(0, 0, 200, 150)) < 3);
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
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(200, 0, 200, 300, QColor(0, 255, 0, 128));
            painter.fillRect(0, 0, 20, 300, QColor(255, 0, 255, 0));
        }
        const QString path = dir.filePath(u"picture."_s + format);
        QImageWriter writer(path);
        writer.setQuality(100);
        writer.setCompression(0);
        QVERIFY2(writer.write(picture), qPrintable(writer.errorString()));
        QString error;
        const QImage preview = Comparison::decodePreview(path, QSize(400, 300), outSize, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(preview.size(), outSize);
        QCOMPARE(preview.format(), QImage::Format_ARGB32_Premultiplied);
        const QImage expected = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied).scaled(outSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double off = meanDifference(preview, expected);
        QVERIFY2(off < 4, qPrintable(QString::number(off)));
        // The quadrants' colours stay pure away from the seams.
        const QRgb blue = preview.pixel(outSize.width() / 4, outSize.height() * 3 / 4);
        QVERIFY2(qRed(blue) < 3 && qGreen(blue) < 3 && qBlue(blue) > 252, qPrintable(QString::number(blue, 16)));
        if (picture.hasAlphaChannel()) {
            QCOMPARE(qAlpha(preview.pixel(outSize.width() * 3 / 4, outSize.height() / 4)), 128);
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
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        writer.setQuality(95);
        // Stored turned back, so that turning it shows it upright.
        QVERIFY(writer.write(upright.transformed(QTransform().rotate(-90))));
        QCOMPARE(Comparison::shownSize(path), QSize(320, 240));

        QString error;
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
        avifenc.start(u"avifenc"_s, {u"--lossless"_s, png, avif});
        QVERIFY(avifenc.waitForFinished(60000));
        QCOMPARE(avifenc.exitCode(), 0);

        QCOMPARE(Comparison::shownSize(avif), QSize(400, 300));
        QVERIFY(!Comparison::decodesParts(avif));
        QString error;
        // At the shown size, and as a tile of the middle at full size.
        const QImage preview = Comparison::decodeRegion(avif, QSize(400, 300), QRect(0, 0, 400, 300), QSize(200, 150), &error);
        const QImage tile = Comparison::decodeRegion(avif, QSize(400, 300), QRect(100, 75, 200, 150), QSize(200, 150), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(preview.size(), QSize(200, 150));
        QVERIFY(meanDifference(preview, picture.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)) < 2);
        QCOMPARE(tile.size(), QSize(200, 150));
        QVERIFY(meanDifference(tile, picture.copy(100, 75, 200, 150)) < 1);

        // Damaged, it fails as any unreadable picture does.
        QFile file(avif);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(file.size() / 2));
        file.close();
        QVERIFY(Comparison::decodeRegion(avif, QSize(400, 300), QRect(0, 0, 400, 300), QSize(200, 150), &error).isNull());
        QVERIFY(!error.isEmpty());
    }

    void unreadable()
    {
        QString error;
        QVERIFY(Comparison::decodeRegion(u"/nonexistent/picture.png"_s, QSize(10, 10), QRect(0, 0, 10, 10), QSize(10, 10), &error).isNull());
        QVERIFY(!error.isEmpty());
        QVERIFY(Comparison::shownSize(u"/nonexistent/picture.png"_s).isEmpty());
    }
};

QTEST_GUILESS_MAIN(ComparisonTest)

#include "tst_comparison.moc"
