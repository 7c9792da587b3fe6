// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "fitting.h"

using namespace Qt::StringLiterals;

// Checks the size calculation on plain numbers, then the reading and preparing of real image
// files, whose outcome is read back both with inspectImage() and as raw pixels.
class FittingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fittedSize_data()
    {
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QSize>("box");
        // A side of 0 sets no limit. An invalid QSize() as the outcome means that the picture
        // needs no resizing; it is not enlarged to fill the box.
        QTest::addColumn<QSize>("fitted");
        QTest::newRow("landscape") << QSize(4000, 3000) << QSize(2048, 2048) << QSize(2048, 1536);
        QTest::newRow("portrait") << QSize(3000, 4000) << QSize(2048, 2048) << QSize(1536, 2048);
        // 2000 × 2048 / 3000 is 1365.33, so the height becomes 1365.
        QTest::newRow("rounded to the nearest pixel") << QSize(3000, 2000) << QSize(2048, 2048) << QSize(2048, 1365);
        // The width allows a factor of 0.25 and the height 0.67; the smaller one counts, which
        // gives 1000 × 750.
        QTest::newRow("the narrower side of the box decides") << QSize(4000, 3000) << QSize(1000, 2000) << QSize(1000, 750);
        QTest::newRow("already small") << QSize(800, 600) << QSize(2048, 2048) << QSize();
        QTest::newRow("exactly the box") << QSize(2048, 1024) << QSize(2048, 1024) << QSize();
        QTest::newRow("width free") << QSize(4000, 3000) << QSize(0, 1500) << QSize(2000, 1500);
        QTest::newRow("height free") << QSize(4000, 3000) << QSize(1000, 0) << QSize(1000, 750);
        QTest::newRow("no limit") << QSize(4000, 3000) << QSize(0, 0) << QSize();
        // The factor 0.01 would make the height 0.02 and round it to 0, which is no image, so it
        // is held at 1.
        QTest::newRow("a line stays a pixel high") << QSize(10000, 2) << QSize(100, 100) << QSize(100, 1);
    }

    void fittedSize()
    {
        QFETCH(QSize, shown);
        QFETCH(QSize, box);
        QFETCH(QSize, fitted);
        // The :: is needed because the test of the same name hides the function.
        QCOMPARE(::fittedSize(shown, box), fitted);
    }

    // The box is met by the picture as it is shown, and the result is written upright.
    void rotatedByExif()
    {
        if (QStandardPaths::findExecutable(u"exiftool"_s).isEmpty()) {
            QSKIP("exiftool is not installed");
        }
        QTemporaryDir dir;
        // The space, brackets and equals sign must be taken as part of the name.
        const QString source = dir.filePath(u"photo [Q=1].jpg"_s);
        // Stored landscape, red on the left: shown turned right, red on top.
        QImage stored(400, 300, QImage::Format_RGB32);
        stored.fill(Qt::blue);
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 100; ++x) {
                stored.setPixel(x, y, qRgb(255, 0, 0));
            }
        }
        QVERIFY(stored.save(source, "JPEG", 95));
        QProcess exiftool;
        // The # makes exiftool take 6 as the raw value: turn right by 90 degrees to show.
        exiftool.start(u"exiftool"_s, {u"-q"_s, u"-overwrite_original"_s, u"-Orientation#=6"_s, source});
        QVERIFY(exiftool.waitForFinished(30000));

        const ShownImage shown = inspectImage(source);
        QVERIFY2(shown.error.isEmpty(), qPrintable(shown.error));
        QCOMPARE(shown.orientation, 6);
        // Width and height are swapped against the stored 400 × 300.
        QCOMPARE(shown.size, QSize(300, 400));

        // Half of 300 × 400; fitting the stored size instead would give 200 × 150.
        const QSize fitted = ::fittedSize(shown.size, QSize(200, 200));
        QCOMPARE(fitted, QSize(150, 200));
        const QString reference = dir.filePath(u"reference.png"_s);
        const QString jpeg = dir.filePath(u"reference.jpg"_s);
        // Both outputs already exist, empty, when prepareImage() is called, so it has to write
        // over them.
        for (const QString &path : {reference, jpeg}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QString error;
        QVERIFY2(prepareImage(source, {fitted, 90, false, false}, reference, jpeg, &error), qPrintable(error));
        for (const QString &path : {reference, jpeg}) {
            const ShownImage made = inspectImage(path);
            // The pixels are already turned, so a remaining 6 would make viewers turn them a
            // second time.
            QCOMPARE(made.orientation, 1);
            QCOMPARE(made.size, fitted);
            const QImage pixels(path);
            QCOMPARE(pixels.size(), fitted);
            // The red quarter covers the top 50 of 200 rows. Rows 10 and 190 lie well away from
            // its edge, and the limits leave room for JPEG loss.
            QVERIFY(qRed(pixels.pixel(75, 10)) > 200 && qBlue(pixels.pixel(75, 10)) < 60);
            QVERIFY(qBlue(pixels.pixel(75, 190)) > 200 && qRed(pixels.pixel(75, 190)) < 60);
        }
    }

    void unreadable()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"not an image.jpg"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a JPEG at all");
        // Closing writes out the buffered text before the file is inspected.
        file.close();
        const ShownImage shown = inspectImage(path);
        QVERIFY(shown.size.isEmpty());
        QVERIFY(!shown.error.isEmpty());
        QString error;
        QVERIFY(!prepareImage(path, {QSize(10, 10), 0, false, false}, dir.filePath(u"out.png"_s), {}, &error));
        QVERIFY(!error.isEmpty());
    }
};

// No display is needed, as QImage works without a GUI application.
QTEST_GUILESS_MAIN(FittingTest)
#include "tst_fitting.moc"
