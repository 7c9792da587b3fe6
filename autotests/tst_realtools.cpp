// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <KLocalizedString>

#include <sys/stat.h>

#include "faketools.h"
#include "optimizertable.h"
#include "pixtrimconfig.h"
#include "toolprocess.h"

Q_IMPORT_QML_PLUGIN(org_halden_pixtrimPlugin)

using namespace Qt::StringLiterals;

namespace
{
const QString s_icc = u"/usr/share/color/icc/colord/AdobeRGB1998.icc"_s;

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

/// Whether the first frame header of @p jpeg is a progressive one.
bool isProgressive(const QByteArray &jpeg)
{
    for (qsizetype at = 2; at + 4 <= jpeg.size() && quint8(jpeg.at(at)) == 0xFF;) {
        const quint8 marker = quint8(jpeg.at(at + 1));
        if (marker >= 0xC0 && marker <= 0xC3) {
            return marker == 0xC2;
        }
        at += 2 + (quint8(jpeg.at(at + 2)) << 8 | quint8(jpeg.at(at + 3)));
    }
    return false;
}

QImage decode(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}
}

// The real optimisers on real pictures from the system's wallpaper and icon packages.
class RealToolsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        KLocalizedString::setApplicationDomain("pixtrim");
    }

    void optimise_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("make"); // how the source is made from the picture
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<bool>("carriesMetadata");
        QTest::addColumn<bool>("safeMode");
        QTest::addColumn<bool>("keepMetadata");
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("path"); // what shows the path the image took

        const QString jpeg = u"/usr/share/backgrounds/mate/nature/FreshFlower.jpg"_s;
        const QString png = u"/usr/share/desktop-base/futureprototype-theme/grub/grub-16x9.png"_s;
        const QString logo = u"/usr/share/desktop-base/debian-logos/logo-256.png"_s;
        // Many colours, so that fewer pay.
        const QString colourful = u"/usr/share/desktop-base/joy-theme/grub/grub-4x3.png"_s;
        const QString svg = u"/usr/share/desktop-base/debian-logos/logo.svg"_s;
        for (const bool safeMode : {true, false}) {
            for (const bool keepMetadata : {false, true}) {
                const char *mode = safeMode ? "safe" : "in place";
                const char *metadata = keepMetadata ? "keep metadata" : "strip metadata";
                QTest::addRow("jpeg %s %s", mode, metadata)
                    << jpeg << u"jpg"_s << u"baseline jpeg"_s << true << true << safeMode << keepMetadata << QVariantMap() << u"progressive"_s;
                QTest::addRow("png %s %s", mode, metadata)
                    << png << u"png"_s << u"copy"_s << true << true << safeMode << keepMetadata << QVariantMap() << QString();
                QTest::addRow("webp lossless %s %s", mode, metadata)
                    << logo << u"webp"_s << u"lossless webp"_s << true << true << safeMode << keepMetadata << QVariantMap() << QString();
            }
            const char *mode = safeMode ? "safe" : "in place";
            // Lossless re-encoding of a lossy WebP is much larger, so it is not tried.
            QTest::addRow("webp lossy source %s", mode)
                << jpeg << u"webp"_s << u"lossy webp"_s << true << false << safeMode << false << QVariantMap() << u"not re-encoded"_s;
            QTest::addRow("svg %s", mode) << svg << u"svg"_s << u"copy"_s << false << false << safeMode << false << QVariantMap() << QString();
        }
        // Only the metadata goes, by webpmux.
        QTest::addRow("webp lossy source with metadata")
            << jpeg << u"webp"_s << u"lossy webp"_s << true << true << true << false << QVariantMap() << u"not re-encoded"_s;
        QTest::addRow("png lossy") << colourful << u"png"_s << u"copy"_s << false << true << false << false << QVariantMap{{u"pngLossless"_s, false}}
                                   << u"lossy"_s;
    }

    void optimise()
    {
        QFETCH(QString, picture);
        QFETCH(QString, extension);
        QFETCH(QString, make);
        QFETCH(bool, lossless);
        QFETCH(bool, carriesMetadata);
        QFETCH(bool, safeMode);
        QFETCH(bool, keepMetadata);
        QFETCH(QVariantMap, settings);
        QFETCH(QString, path);
        if (!QFileInfo::exists(picture) || !QFileInfo::exists(s_icc)) {
            QSKIP("the sample pictures are not installed");
        }
        for (const QString &program : toolPrograms() + QStringList{u"exiftool"_s}) {
            if (QStandardPaths::findExecutable(program).isEmpty()) {
                QSKIP(qPrintable(program + u" is not installed"_s));
            }
        }

        QTemporaryDir dir;
        // A name no shell could take literally.
        const QString name = u"pic $(touch pwned) it's \"quoted\""_s;
        const QString source = dir.filePath(name + u'.' + extension);
        if (make == "copy"_L1) {
            QVERIFY(QFile::copy(picture, source));
        } else if (make == "baseline jpeg"_L1) {
            QVERIFY(QImage(picture).save(source, "JPEG", 90));
        } else {
            const QStringList mode = make == "lossless webp"_L1 ? QStringList{u"-lossless"_s, u"-m"_s, u"0"_s} : QStringList{u"-q"_s, u"80"_s};
            run(u"cwebp"_s, QStringList{u"-quiet"_s, picture} + mode + QStringList{u"-o"_s, source});
        }
        QVERIFY(::chmod(QFile::encodeName(source).constData(), 0600) == 0);
        if (carriesMetadata) {
            // As a phone leaves it: turned, located, signed.
            run(u"exiftool"_s,
                {u"-q"_s,
                 u"-overwrite_original"_s,
                 u"-Artist=Tester"_s,
                 u"-XMP-dc:Creator=Tester"_s,
                 u"-Orientation#=6"_s,
                 u"-GPSLatitude=48.1"_s,
                 u"-GPSLatitudeRef=N"_s,
                 u"-ICC_Profile<="_s + s_icc,
                 source});
            QCOMPARE(run(u"exiftool"_s, {u"-s3"_s, u"-Artist"_s, source}), u"Tester"_s);
            QCOMPARE(run(u"exiftool"_s, {u"-s3"_s, u"-n"_s, u"-Orientation"_s, source}), u"6"_s);
        }
        const QByteArray before = readFile(source);
        const QImage pixels = decode(source);
        QVERIFY(!pixels.isNull());

        Config::self()->setDefaults();
        // The Trash is tested on its own; here it would only fill the user's.
        Config::setTrashOriginals(false);
        Config::setSafeMode(safeMode);
        Config::setKeepMetadata(keepMetadata);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            Config::self()->setProperty(it.key().toUtf8().constData(), it.value());
        }
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 120000);

        const QModelIndex row = model->index(0);
        const QString console = consoleLogOf(engine)->index(0).data(ConsoleLog::OutputRole).toString();
        QVERIFY2(row.data(ImageModel::ErrorRole).toString().isEmpty(), qPrintable(row.data(ImageModel::ErrorRole).toString() + u'\n' + console));
        QCOMPARE(row.data(ImageModel::StateRole).toInt(), ImageModel::Done);
        const QString result = safeMode ? dir.filePath(name + u"-min."_s + extension) : source;
        const QByteArray after = readFile(result);
        QVERIFY(!after.isEmpty());
        QVERIFY(after.size() <= before.size());
        if (safeMode) {
            QCOMPARE(readFile(source), before);
        }
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(result).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));

        const QImage optimised = decode(result);
        QCOMPARE(optimised.size(), pixels.size());
        if (lossless) {
            QVERIFY(optimised == pixels);
        }
        if (!carriesMetadata && extension == "webp"_L1) {
            QCOMPARE(after, before);
            QVERIFY(row.data(ImageModel::AlreadyOptimizedRole).toBool());
        }
        if (path == "progressive"_L1) {
            QVERIFY(isProgressive(after));
            QVERIFY(!isProgressive(before));
        } else if (path == "not re-encoded"_L1) {
            QVERIFY(webpFeaturesOf(result).lossy);
            QVERIFY(row.data(ImageModel::DetailRole).toString().startsWith(u"Lossy WebP"_s));
        } else if (path == "lossy"_L1) {
            QCOMPARE(row.data(ImageModel::DetailRole).toString(), u"Lossy"_s);
            QVERIFY2(console.contains(QRegularExpression(u"SSIM 0\\.9\\d{3} against the source"_s)), qPrintable(console));
            QVERIFY(after.size() < before.size());
        }
        if (carriesMetadata) {
            QCOMPARE(run(u"exiftool"_s, {u"-s3"_s, u"-Artist"_s, u"-Creator"_s, result}).isEmpty(), !keepMetadata);
            QCOMPARE(run(u"exiftool"_s, {u"-s3"_s, u"-GPSLatitude"_s, result}).isEmpty(), !keepMetadata);
            // Stripping private data must not turn the picture on its side.
            QCOMPARE(run(u"exiftool"_s, {u"-s3"_s, u"-n"_s, u"-Orientation"_s, result}), u"6"_s);
            // The colour profile is how the picture looks, so it always stays.
            QVERIFY(!run(u"exiftool"_s, {u"-s3"_s, u"-ProfileDescription"_s, result}).isEmpty());
        }

        QStringList files{QFileInfo(source).fileName()};
        if (safeMode) {
            files << QFileInfo(result).fileName();
        }
        files.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), files);
        QCOMPARE(consoleLogOf(engine)->rowCount(), 1);
        QCOMPARE(consoleLogOf(engine)->index(0).data(ConsoleLog::ImagePathRole).toString(), source);
    }

    // Let past the pixel limit, a decompression bomb meets the memory limit:
    // the tool fails as its allocator does, and the row says why.
    void bombMeetsTheMemoryLimit_data()
    {
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<QString>("error");
        QTest::newRow("oxipng aborts") << true << u"oxipng ran out of memory"_s;
        QTest::newRow("pngquant exits with 24") << false << u"pngquant ran out of memory"_s;
    }

    void bombMeetsTheMemoryLimit()
    {
        QFETCH(bool, lossless);
        QFETCH(QString, error);
        for (const QString &program : {u"oxipng"_s, u"pngquant"_s}) {
            if (QStandardPaths::findExecutable(program).isEmpty()) {
                QSKIP(qPrintable(program + u" is not installed"_s));
            }
        }
        // Room for the tools themselves, none for the picture.
        Optimizer::setLimits({.memoryBase = 256 << 20, .memoryPerPixel = 0, .memoryPerByte = 0});
        const auto restore = qScopeGuard([] {
            Optimizer::setLimits({});
        });
        Config::self()->setDefaults();
        Config::setTrashOriginals(false);
        Config::setMaxMegapixels(1000);
        Config::setPngLossless(lossless);
        QTemporaryDir dir;
        const QString source = dir.filePath(u"bomb.png"_s);
        writeFile(source, pngBomb());
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 60000);

        QCOMPARE(model->index(0).data(ImageModel::ErrorRole).toString(), error);
        QCOMPARE(readFile(source), pngBomb());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{u"bomb.png"_s});
    }
};

QTEST_MAIN(RealToolsTest)
#include "tst_realtools.moc"
