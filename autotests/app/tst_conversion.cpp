// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <KLocalizedString>

#include "fitting.h"
#include "imagefiles.h"
#include "modeltesting.h"
#include "optimizertable.h"
#include "pixtrimconfig.h"

// Runs the image model end to end with real command line tools, then checks the files left on
// disk, the roles of the row and the console text. A test makes its source in a temporary
// directory of its own and passes it with its settings to optimise(), which waits for the row to
// settle. A red block in one corner of the pictures shows whether a result was turned. The
// configuration is one object shared by the whole process, so every run starts by resetting it.
// initTestCase() has to come first, for it redirects the Trash and checks that the tools are
// there.
Q_IMPORT_QML_PLUGIN(org_halden_pixtrimPlugin)

using namespace Qt::StringLiterals;

namespace
{
// Returns standard output alone, without surrounding white space. The exit status is not reported,
// so a tool that fails shows up later, as an empty string or a file that was not written.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

/// A smooth picture like a photo, red in its top left corner, so that both a
/// lossy encoder and a turn show.
QImage photo(QSize size, bool alpha = false)
{
    QImage image(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const int a = alpha ? (x * 255 / size.width()) : 255;
            // Blue stays at 180, above the limit of 70 in isRed(), so no pixel of the gradient can
            // pass for the red block painted below.
            image.setPixel(x, y, qRgba(40 + x * 150 / size.width(), 60 + y * 150 / size.height(), 180, a));
        }
    }
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width() / 4, size.height() / 4), QColor(255, 0, 0));
    return image;
}

/// A real photo at @p size, with an alpha ramp when asked: on a flat
/// drawing, lossless AVIF never beats PNG.
QImage realPhoto(QSize size, bool alpha)
{
    // The aspect ratio is ignored so that the picture has exactly the size asked for. The file
    // must exist on the machine: without it the image is null, and the save() in the caller
    // returns false.
    QImage image = QImage(u"/usr/share/backgrounds/mate/nature/Garden.jpg"_s).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; alpha && y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Alpha climbs from 55 at the left edge; at width 320 the last column gets 55 + 319 *
            // 200 / 320 = 254. It never reaches 0, because encoders may drop the colour under
            // fully transparent pixels, which would upset a comparison pixel by pixel.
            image.setPixel(x, y, qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel), 55 + x * 200 / size.width()));
        }
    }
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width() / 4, size.height() / 4), QColor(255, 0, 0));
    return image;
}

/// The picture as a viewer shows it: turned as its EXIF says.
QImage shown(const QString &path)
{
    QImageReader reader(path);
    // Without this, read() gives the pixels as stored, and a turn noted only in the EXIF would go
    // unseen.
    reader.setAutoTransform(true);
    return reader.read();
}

// The limits leave room around pure red (255, 0, 0), since a lossy encoder shifts the values a
// little.
bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 70 && qBlue(pixel) < 70;
}

/// The corners of @p image that are red, from the top left clockwise.
QList<bool> redCorners(const QImage &image)
{
    // Samples lie two pixels in from each edge, away from the border itself, so the image must be
    // at least 3 pixels each way. A picture stored with red at the top left and shown with EXIF
    // orientation 6 gives false, true, false, false: the block has moved to the top right.
    const int right = image.width() - 3;
    const int bottom = image.height() - 3;
    return {isRed(image.pixel(2, 2)), isRed(image.pixel(right, 2)), isRed(image.pixel(right, bottom)), isRed(image.pixel(2, bottom))};
}

/// Where two pictures of one size first differ.
QString differenceOf(const QImage &a, const QImage &b)
{
    // Sizes are compared first because the loop takes its bounds from a alone and would otherwise
    // read outside a smaller b. An empty result means that the two are alike in every pixel, alpha
    // included.
    if (a.size() != b.size()) {
        return u"the sizes differ"_s;
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                // Base 16 in a field of 8 shows a pixel as alpha, red, green and blue, two digits
                // each.
                return u"at %1, %2: %3 against %4"_s.arg(x).arg(y).arg(a.pixel(x, y), 8, 16).arg(b.pixel(x, y), 8, 16);
            }
        }
    }
    return {};
}

/// Decodes an AVIF with libavif's own tool, for Qt reads none.
QImage decodeAvif(const QString &path, const QString &png)
{
    // If avifdec writes no file, the image returned is null, and the caller's comparison of sizes
    // fails.
    run(u"avifdec"_s, {path, png});
    return QImage(png).convertToFormat(QImage::Format_ARGB32);
}
}

// Fitting within a size and converting to WebP or AVIF, with the real tools
// on pictures made here.
class ConversionTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;

    // Puts one image through the model under the given settings and hands the model to the caller.
    // Callers declare the engine before the model, so the model is destroyed first.
    std::unique_ptr<ImageModel> optimise(QQmlEngine &engine, const QString &source, const QVariantMap &settings)
    {
        // Settings of an earlier test or data row would otherwise carry over into this one.
        Config::self()->setDefaults();
        // The Trash only where a test asks for it.
        Config::setTrashOriginals(false);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            // Keys must be spelt exactly like properties of the config object: setProperty() with
            // an undeclared name only adds a dynamic property and changes no setting. This runs
            // after the Trash is switched off, so a test can switch it on again.
            Config::self()->setProperty(it.key().toUtf8().constData(), it.value());
        }
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        // qWaitFor() keeps the event loop turning, which the work behind the model needs to make
        // progress. After two minutes it gives up with a warning and the model is returned as it
        // stands, leaving the verdict to the caller's checks.
        if (!QTest::qWaitFor(
                [&model] {
                    return isSettled(*model);
                },
                120000)) {
            qWarning() << "the image did not settle";
        }
        return model;
    }

    // Joins the output of all entries, each ended by a newline, both for failure messages and for
    // finding the SSIM figure.
    static QString consoleOf(QQmlEngine &engine)
    {
        QString text;
        for (int row = 0; row < consoleLogOf(engine)->rowCount(); ++row) {
            text += consoleLogOf(engine)->index(row).data(ConsoleLog::OutputRole).toString() + u'\n';
        }
        return text;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        KLocalizedString::setApplicationDomain("pixtrim");
        // A Trash of the test's own, set before KIO starts a worker, which inherits it.
        QVERIFY(m_data.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
        const QStringList programs = toolPrograms() + QStringList{u"exiftool"_s, u"avifdec"_s, u"img2webp"_s};
        for (const QString &program : programs) {
            if (QStandardPaths::findExecutable(program).isEmpty()) {
                // A skip in initTestCase() skips every test of the class, so one tool that is
                // lacking gives a skipped run instead of a string of failures.
                QSKIP(qPrintable(program + u" is not installed"_s));
            }
        }
    }

    // The tighter side of the box decides: 640×480 in 320×320 scales by the smaller of 320/640 =
    // 0.5 and 320/480 = 0.67, giving 320×240. A 0 leaves that side free.
    void fit_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("expected"); // as shown; empty when left at its size
        QTest::addColumn<bool>("lossless");
        QTest::newRow("landscape jpeg") << u"jpg"_s << QSize(640, 480) << 1 << QSize(320, 320) << QSize(320, 240) << true;
        QTest::newRow("portrait png") << u"png"_s << QSize(300, 400) << 1 << QSize(200, 200) << QSize(150, 200) << true;
        QTest::newRow("lossy png") << u"png"_s << QSize(300, 400) << 1 << QSize(200, 200) << QSize(150, 200) << false;
        QTest::newRow("webp") << u"webp"_s << QSize(400, 300) << 1 << QSize(200, 200) << QSize(200, 150) << true;
        // Stored as 640×480 but shown as 480×640, so a width of 240 halves it to 240×320. Fitting
        // the stored sides instead would give 240×180.
        QTest::newRow("rotated by exif") << u"jpg"_s << QSize(640, 480) << 6 << QSize(240, 0) << QSize(240, 320) << true;
        QTest::newRow("already small") << u"jpg"_s << QSize(200, 100) << 1 << QSize(320, 320) << QSize() << true;
        QTest::newRow("height free") << u"png"_s << QSize(400, 300) << 1 << QSize(100, 0) << QSize(100, 75) << true;
        // The box is far smaller than the drawing, yet no resizing is expected: a vector image
        // keeps its size.
        QTest::newRow("svg") << u"svg"_s << QSize(400, 300) << 1 << QSize(10, 10) << QSize() << true;
    }

    void fit()
    {
        QFETCH(QString, format);
        QFETCH(QSize, stored);
        QFETCH(int, orientation);
        QFETCH(QSize, box);
        QFETCH(QSize, expected);
        QFETCH(bool, lossless);
        QTemporaryDir dir;
        const QString source = dir.filePath(u"picture."_s + format);
        if (format == "svg"_L1) {
            writeFile(source,
                      u"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\"><rect width=\"10\" height=\"10\" fill=\"red\"/></svg>"_s
                          .arg(stored.width())
                          .arg(stored.height())
                          .toUtf8());
        } else if (format == "webp"_L1) {
            const QString png = dir.filePath(u"made.png"_s);
            QVERIFY(photo(stored).save(png));
            // Lossless, so that the WebP source holds the same colours as the drawn picture.
            run(u"cwebp"_s, {u"-quiet"_s, u"-lossless"_s, png, u"-o"_s, source});
            QFile::remove(png);
        } else {
            QVERIFY(photo(stored).save(source, format == "jpg"_L1 ? "JPEG" : "PNG", 92));
        }
        if (orientation != 1) {
            // The # makes exiftool take the raw number instead of a description. Only the tag
            // changes; the pixels stay as they were stored.
            run(u"exiftool"_s, {u"-q"_s, u"-overwrite_original"_s, u"-Orientation#=%1"_s.arg(orientation), source});
        }
        // Read with the EXIF turn applied, as the result has to match what a viewer showed before
        // the run.
        const QImage before = shown(source);

        QQmlEngine engine;
        const auto model = optimise(engine, source, {{u"maxWidth"_s, box.width()}, {u"maxHeight"_s, box.height()}, {u"pngLossless"_s, lossless}});
        const QModelIndex row = model->index(0);
        QVERIFY2(row.data(ImageModel::ErrorRole).toString().isEmpty(), qPrintable(row.data(ImageModel::ErrorRole).toString() + u'\n' + consoleOf(engine)));
        const QString result = dir.filePath(u"picture-min."_s + format);
        const QString detail = row.data(ImageModel::DetailRole).toString();
        if (expected.isEmpty()) {
            QVERIFY2(!detail.contains(u"Resized"_s), qPrintable(detail));
            // An image left at its size need not have a result file here, so its dimensions are
            // checked only where there is one.
            if (QFileInfo::exists(result) && format != "svg"_L1) {
                QCOMPARE(shown(result).size(), before.size());
            }
            return;
        }
        // Only the start is compared, because a further remark may follow, such as the one about a
        // larger file in largerScaledResultStands().
        QVERIFY2(detail.startsWith(u"Resized to %1×%2"_s.arg(expected.width()).arg(expected.height())), qPrintable(detail));
        const QImage after = shown(result);
        QCOMPARE(after.size(), expected);
        // Upright in the pixels themselves, with no turn left in the metadata.
        QCOMPARE(QImageReader(result).size(), expected);
        // With -s3 and -n the bare number is printed, and nothing at all when the tag is absent.
        // Both an absent tag and 1 mean upright.
        const QString tag = run(u"exiftool"_s, {u"-s3"_s, u"-n"_s, u"-Orientation"_s, result});
        QVERIFY2(tag.isEmpty() || tag == "1"_L1, qPrintable(tag));
        QCOMPARE(inspectImage(result).size, expected);
        QCOMPARE(redCorners(after), redCorners(before));
        // Guards the comparison above: if no corner or all four were red, a turned result would
        // match as well.
        QCOMPARE(redCorners(before).count(true), 1);
        // Measured against the source scaled the same way.
        QVERIFY2(consoleOf(engine).contains(QRegularExpression(u"SSIM [01]\\.\\d{4} against the source"_s)) || (lossless && format != "jpg"_L1),
                 qPrintable(consoleOf(engine)));
    }

    // A source over the limit is scaled as asked, even when that makes it larger.
    void largerScaledResultStands()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(u"checks.png"_s);
        // Noise of two colours packs into a bit a pixel; scaled by 3/4, it blurs into many greys.
        QImage checks(400, 400, QImage::Format_Indexed8);
        checks.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        // A fixed seed gives the same noise on every run, so the comparison of file sizes below
        // does not vary by chance.
        QRandomGenerator noise(18);
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 400; ++x) {
                // On an indexed image the value is an index into the colour table: 0 is black and
                // 1 is white. At a bit a pixel, 400×400 makes 20000 bytes, whereas 300×300 greys
                // at a byte each make 90000 before compression.
                checks.setPixel(x, y, noise.bounded(2));
            }
        }
        QVERIFY(checks.save(source));
        QQmlEngine engine;
        const auto model = optimise(engine, source, {{u"maxWidth"_s, 300}, {u"maxHeight"_s, 300}});
        const QModelIndex row = model->index(0);
        QVERIFY2(row.data(ImageModel::ErrorRole).toString().isEmpty(), qPrintable(row.data(ImageModel::ErrorRole).toString() + u'\n' + consoleOf(engine)));
        const QString result = dir.filePath(u"checks-min.png"_s);
        QCOMPARE(QImage(result).size(), QSize(300, 300));
        // Confirms the premise of the test: were the result smaller, the remark checked below
        // would have no cause.
        QVERIFY2(QFileInfo(result).size() > QFileInfo(source).size(), qPrintable(QString::number(QFileInfo(result).size())));
        QCOMPARE(row.data(ImageModel::DetailRole).toString(), u"Resized to 300×300 · Larger than the original, to fit the size asked for"_s);
    }

    void convert_data()
    {
        QTest::addColumn<QString>("make"); // png, alpha png, jpeg, rotated jpeg
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("safeMode");
        QTest::addColumn<bool>("pixelIdentical");
        // Both formats go through the same four cases, which makes eight rows. Only the PNG source
        // has to come out pixel for pixel; the JPEG ones are held to an SSIM figure.
        for (const QString &to : {u"webp"_s, u"avif"_s}) {
            const QByteArray name = to.toUtf8();
            QTest::addRow("png with alpha to %s", name.constData()) << u"alpha png"_s << to << true << true;
            QTest::addRow("jpeg to %s", name.constData()) << u"jpeg"_s << to << true << false;
            QTest::addRow("jpeg to %s in place", name.constData()) << u"jpeg"_s << to << false << false;
            QTest::addRow("jpeg turned by exif to %s", name.constData()) << u"rotated jpeg"_s << to << true << false;
        }
    }

    void convert()
    {
        QFETCH(QString, make);
        QFETCH(QString, to);
        QFETCH(bool, safeMode);
        QFETCH(bool, pixelIdentical);
        QTemporaryDir dir;
        const bool png = make.endsWith(u"png"_s);
        const QString source = dir.filePath(png ? u"photo.png"_s : u"photo.jpg"_s);
        QVERIFY(realPhoto(QSize(320, 240), make == "alpha png"_L1).save(source, png ? "PNG" : "JPEG", 95));
        if (make == "rotated jpeg"_L1) {
            run(u"exiftool"_s, {u"-q"_s, u"-overwrite_original"_s, u"-Orientation#=6"_s, source});
        }
        // Picture and size are taken before the run, since in place the source is gone afterwards.
        const QImage before = shown(source).convertToFormat(QImage::Format_ARGB32);
        const qint64 size = QFileInfo(source).size();

        QQmlEngine engine;
        const auto model = optimise(engine, source, {{u"convertTo"_s, to == "webp"_L1 ? 1 : 2}, {u"safeMode"_s, safeMode}});
        const QModelIndex row = model->index(0);
        QVERIFY2(row.data(ImageModel::ErrorRole).toString().isEmpty(), qPrintable(row.data(ImageModel::ErrorRole).toString() + u'\n' + consoleOf(engine)));
        // In safe mode the result gets "-min" next to the source; in place it takes the source's
        // base name with the new extension.
        const QString result = dir.filePath((safeMode ? u"photo-min."_s : u"photo."_s) + to);
        QCOMPARE(row.data(ImageModel::NewFilenameRole).toString(), QUrl::fromLocalFile(result).toDisplayString());
        QCOMPARE(row.data(ImageModel::DetailRole).toString(), to == "webp"_L1 ? u"Converted to WebP"_s : u"Converted to AVIF"_s);
        // Strictly smaller, because a conversion that grows the file is turned down, as
        // largerResultKeptOut() shows.
        QVERIFY(QFileInfo(result).size() < size);
        // In place, the original went once its successor was in place.
        QCOMPARE(QFileInfo::exists(source), safeMode);

        const QImage after = to == "webp"_L1 ? shown(result).convertToFormat(QImage::Format_ARGB32) : decodeAvif(result, dir.filePath(u"decoded.png"_s));
        QCOMPARE(after.size(), before.size());
        QCOMPARE(inspectImage(result).size, before.size());
        QCOMPARE(redCorners(after), redCorners(before));
        QCOMPARE(redCorners(before).count(true), 1);
        if (pixelIdentical) {
            const QString difference = differenceOf(after, before);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        } else {
            // Accepts 0.9000 to 0.9999: the result must be close to the source, while an exact
            // 1.0000 would not match.
            QVERIFY2(consoleOf(engine).contains(QRegularExpression(u"SSIM 0\\.9\\d{3} against the source"_s)), qPrintable(consoleOf(engine)));
        }
    }

    // A picture libvips turned upright or scaled loses none of its metadata
    // on the way through its PNG, and says it is upright now.
    void metadataOfAPreparedPicture_data()
    {
        QTest::addColumn<QString>("make"); // jpg or webp
        QTest::addColumn<int>("convertTo"); // 0 keeps the format
        QTest::addColumn<int>("maxWidth");
        QTest::addColumn<bool>("keep");
        QTest::newRow("turned, to webp") << u"jpg"_s << 1 << 0 << true;
        QTest::newRow("scaled, to webp") << u"jpg"_s << 1 << 200 << true;
        QTest::newRow("turned, to avif") << u"jpg"_s << 2 << 0 << true;
        QTest::newRow("scaled, to avif") << u"jpg"_s << 2 << 200 << true;
        QTest::newRow("webp scaled") << u"webp"_s << 0 << 200 << true;
        QTest::newRow("turned, to webp, stripped") << u"jpg"_s << 1 << 0 << false;
        QTest::newRow("scaled, to avif, stripped") << u"jpg"_s << 2 << 200 << false;
    }

    void metadataOfAPreparedPicture()
    {
        QFETCH(QString, make);
        QFETCH(int, convertTo);
        QFETCH(int, maxWidth);
        QFETCH(bool, keep);
        QTemporaryDir dir;
        const QString jpeg = dir.filePath(u"photo.jpg"_s);
        QImage picture = realPhoto(QSize(320, 240), false);
        // This only tags the picture and leaves the pixel values alone. The saved JPEG then
        // carries an embedded profile whose description can be followed through the run.
        picture.setColorSpace(QColorSpace::AdobeRgb);
        QVERIFY(picture.save(jpeg, "JPEG", 95));
        // The artist goes into the EXIF and the creator into the XMP, so the loss of either block
        // shows on its own line.
        run(u"exiftool"_s, {u"-q"_s, u"-overwrite_original"_s, u"-Orientation#=6"_s, u"-Artist=Ann Example"_s, u"-XMP-dc:Creator=Ann in XMP"_s, jpeg});
        // As a viewer shows it: Qt's WebP reader leaves the EXIF orientation to others.
        const QList<bool> corners = redCorners(shown(jpeg));
        QString source = jpeg;
        if (make == "webp"_L1) {
            source = dir.filePath(u"photo.webp"_s);
            // Without "-metadata all", cwebp would drop the EXIF, XMP and profile, and there would
            // be nothing left to preserve.
            run(u"cwebp"_s, {u"-quiet"_s, u"-metadata"_s, u"all"_s, u"-q"_s, u"95"_s, jpeg, u"-o"_s, source});
            QFile::remove(jpeg);
        }
        // Values come one per line in the order asked for, and an absent tag gives no line, so the
        // whole output can be compared as one string.
        const QStringList tags{u"-s3"_s, u"-n"_s, u"-Orientation"_s, u"-Artist"_s, u"-Creator"_s, u"-ProfileDescription"_s};
        const QString given = run(u"exiftool"_s, tags + QStringList{source});
        const QString profile = run(u"exiftool"_s, {u"-s3"_s, u"-ProfileDescription"_s, source});
        QCOMPARE(given, u"6\nAnn Example\nAnn in XMP\n"_s + profile);
        // With an empty description, the stripped rows would expect empty output, which a result
        // that had lost its profile would give too.
        QVERIFY(!profile.isEmpty());

        QQmlEngine engine;
        const auto model = optimise(engine, source, {{u"convertTo"_s, convertTo}, {u"maxWidth"_s, maxWidth}, {u"keepMetadata"_s, keep}});
        const QModelIndex row = model->index(0);
        QVERIFY2(row.data(ImageModel::ErrorRole).toString().isEmpty(), qPrintable(row.data(ImageModel::ErrorRole).toString() + u'\n' + consoleOf(engine)));
        const QString extension = convertTo == 0 ? make : convertTo == 1 ? u"webp"_s : u"avif"_s;
        const QString result = dir.filePath(u"photo-min."_s + extension);
        QVERIFY(QFileInfo::exists(result));
        // The colour profile always; the rest as the setting says, and upright.
        const QString kept = run(u"exiftool"_s, tags + QStringList{result});
        // When metadata is kept, the orientation goes from 6 to 1, as the turn is now in the
        // pixels; left at 6, viewers would turn the picture twice. When it is stripped, the
        // profile's line is the only one left.
        QCOMPARE(kept, keep ? u"1\nAnn Example\nAnn in XMP\n"_s + profile : profile);
        // The picture is stored as 320×240 and shown as 240×320. At width 200 the height is 320 *
        // 200 / 240 = 266.7, rounded to 267.
        const QSize upright = maxWidth > 0 ? QSize(200, 267) : QSize(240, 320);
        QCOMPARE(inspectImage(result).size, upright);
        // Qt can decode the WebP results, so their pixels are checked too; for AVIF the size from
        // inspectImage() has to do.
        if (extension == "webp"_L1) {
            QCOMPARE(shown(result).size(), upright);
            QCOMPARE(redCorners(shown(result)), corners);
        }
    }

    // In place in the window, the original of a converted image waits in the Trash.
    void originalOfAConversionGoesToTheTrash()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(u"holiday.jpg"_s);
        QVERIFY(realPhoto(QSize(320, 240), false).save(source, "JPEG", 95));
        // Kept in memory, since the file leaves its place during the run and the copy in the Trash
        // must match it byte for byte.
        const QByteArray original = readFile(source);
        QQmlEngine engine;
        const auto model = optimise(engine, source, {{u"convertTo"_s, 1}, {u"safeMode"_s, false}, {u"trashOriginals"_s, true}});
        const QModelIndex row = model->index(0);
        QVERIFY2(row.data(ImageModel::ErrorRole).toString().isEmpty(), qPrintable(row.data(ImageModel::ErrorRole).toString()));
        QCOMPARE(row.data(ImageModel::DetailRole).toString(), u"Converted to WebP"_s);
        QVERIFY(!QFileInfo::exists(source));
        QVERIFY(QImageReader(dir.filePath(u"holiday.webp"_s)).canRead());
        // m_data is the data directory set in initTestCase(), and the Trash keeps contents under
        // files. The plain name holds only while no other test trashes a holiday.jpg, as a second
        // one would be stored under a different name.
        QCOMPARE(readFile(m_data.filePath(u"Trash/files/holiday.jpg"_s)), original);
    }

    // A conversion that does not pay leaves the image in its own format, and the row says why.
    void largerResultKeptOut()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(u"dot.png"_s);
        // Sixty-four white pixels pack into a tiny PNG, while the container of an AVIF alone takes
        // more than that.
        QImage tiny(8, 8, QImage::Format_RGB32);
        tiny.fill(Qt::white);
        QVERIFY(tiny.save(source));
        QQmlEngine engine;
        const auto model = optimise(engine, source, {{u"convertTo"_s, 2}});
        const QModelIndex row = model->index(0);
        QVERIFY2(row.data(ImageModel::ErrorRole).toString().isEmpty(), qPrintable(row.data(ImageModel::ErrorRole).toString()));
        // The percentage depends on the encoder, so any whole number will do; the anchors pin down
        // the rest of the text.
        QVERIFY2(row.data(ImageModel::DetailRole).toString().contains(QRegularExpression(u"^Kept PNG: AVIF would be \\d+ % larger$"_s)),
                 qPrintable(row.data(ImageModel::DetailRole).toString()));
        QVERIFY(!QFileInfo::exists(dir.filePath(u"dot-min.avif"_s)));
        // The row points to a PNG under the usual "-min" name, so the image was still handled in
        // its own format.
        QCOMPARE(row.data(ImageModel::NewFilenameRole).toString(), QUrl::fromLocalFile(dir.filePath(u"dot-min.png"_s)).toDisplayString());
    }

    void keptFormats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("apng") << u"moving.png"_s << u"APNG is not supported"_s;
        QTest::newRow("animated webp") << u"moving.webp"_s << u"Animated WebP is not supported"_s;
        QTest::newRow("svg") << u"drawing.svg"_s << u"Kept SVG: vector images are not converted"_s;
    }

    void keptFormats()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString source = dir.filePath(name);
        // The frames must differ, or an encoder could merge them into a still picture. mirrored()
        // flips top to bottom, which moves the red block to the bottom left.
        const QList<QImage> frames{photo(QSize(32, 32)), photo(QSize(32, 32)).mirrored()};
        if (name.endsWith(u".svg"_s)) {
            // NOLINTNEXTLINE(modernize-raw-string-literal): moc reads the "//" of a raw literal as a comment
            writeFile(source, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\"><circle r=\"10\" cx=\"10\" cy=\"10\"/></svg>");
        } else if (name.endsWith(u".png"_s)) {
            writeFile(source, apng(frames));
        } else {
            QVERIFY(frames.at(0).save(dir.filePath(u"a.png"_s)) && frames.at(1).save(dir.filePath(u"b.png"_s)));
            run(u"img2webp"_s, {u"-lossless"_s, dir.filePath(u"a.png"_s), dir.filePath(u"b.png"_s), u"-o"_s, source});
        }
        const QByteArray before = readFile(source);
        QQmlEngine engine;
        const auto model = optimise(engine, source, {{u"convertTo"_s, 1}});
        const QModelIndex row = model->index(0);
        // The reason may stand in either role, depending on whether the image failed or was merely
        // kept, so both are searched.
        const QString said = row.data(ImageModel::ErrorRole).toString() + row.data(ImageModel::DetailRole).toString();
        QVERIFY2(said.contains(reason), qPrintable(said));
        QCOMPARE(readFile(source), before);
        const QString base = QFileInfo(source).completeBaseName();
        // The animated WebP is exempt, because a result in its own format would bear this very
        // name.
        QVERIFY(!QFileInfo::exists(dir.filePath(base + u"-min.webp"_s)) || name.endsWith(u".webp"_s));
    }

    // A file of the converted name that is someone else's stays, and the image fails.
    void nameClash()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(u"photo.jpg"_s);
        QVERIFY(photo(QSize(320, 240)).save(source, "JPEG", 95));
        // This is the name that the conversion would use under the default settings, so the file
        // has to be there before the run starts.
        const QString other = dir.filePath(u"photo-min.webp"_s);
        writeFile(other, "someone's own picture");
        QQmlEngine engine;
        const auto model = optimise(engine, source, {{u"convertTo"_s, 1}});
        const QModelIndex row = model->index(0);
        QCOMPARE(row.data(ImageModel::StateRole).toInt(), ImageModel::Failed);
        QCOMPARE(row.data(ImageModel::ErrorRole).toString(), u"photo-min.webp already exists; not ours"_s);
        // Comparing the content, and not just whether the file exists, also catches an overwrite
        // under the same name.
        QCOMPARE(readFile(other), QByteArray("someone's own picture"));
    }
};

QTEST_MAIN(ConversionTest)
#include "tst_conversion.moc"
