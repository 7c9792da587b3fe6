// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <KLocalizedString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "faketools.h"
#include "imagefiles.h"
#include "optimizertable.h"
#include "pixtrimconfig.h"
#include "toolprocess.h"

// Runs the installed optimisers on sample pictures and checks both outcomes, a correct result and
// a well-explained failure. Each test is a data function, whose rows describe a source and what to
// expect of it, and a body that builds the source in a temporary folder. The body sets the shared
// Config from its defaults, hands the source to a new model, waits for it to settle and then reads
// the row, the console log and the folder. Config outlives the rows, so it must be set before the
// model gets its images. Rows are skipped where a sample picture or a tool is missing.
Q_IMPORT_QML_PLUGIN(org_halden_pixtrimPlugin)

using namespace Qt::StringLiterals;

namespace
{
// Embedded in the sources that carry metadata, so that the test can see the profile survive both
// keeping and stripping.
const QString s_icc = u"/usr/share/color/icc/colord/AdobeRGB1998.icc"_s;

// Blocks for up to 60 seconds and returns only standard output. The exit code and the error output
// are dropped: a program that does not start gives an empty string, just as one with nothing to
// print does. Callers therefore check what the program should have left behind.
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
    // Starts after the two bytes of the start marker. The bound keeps all four bytes of a
    // segment's head readable, marker and length, so a file cut short ends the walk instead of
    // reading past the end.
    for (qsizetype at = 2; at + 4 <= jpeg.size() && quint8(jpeg.at(at)) == 0xFF;) {
        const quint8 marker = quint8(jpeg.at(at + 1));
        // The range stops at 0xC3 because 0xC4 is no frame header but a Huffman table, which may
        // come before the frame.
        if (marker >= 0xC0 && marker <= 0xC3) {
            return marker == 0xC2;
        }
        // The length counts its own two bytes but not the two of the marker. A segment at 2 with
        // the length bytes 00 10 is 16 long, so the next one starts at 2 + 2 + 16 = 20.
        at += 2 + (quint8(jpeg.at(at + 2)) << 8 | quint8(jpeg.at(at + 3)));
    }
    return false;
}

// Gives the stored pixels in one common format, so that a picture whose tool changed its colour
// type, to a palette for instance, still compares equal. A file that cannot be read gives a null
// image, which the caller has to check for.
QImage decode(const QString &path)
{
    QImageReader reader(path);
    // With the transform on, an orientation tag would turn the image while it is read, and the
    // comparison would mix up pixels and metadata.
    reader.setAutoTransform(false);
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}
}

// The real optimisers on real pictures from the system's wallpaper and icon packages.
class RealToolsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Test mode must be on before anything reads or writes the configuration, since it moves the
    // standard paths away from the user's own. The translation domain is set for the texts the
    // tests compare.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        KLocalizedString::setApplicationDomain("pixtrim");
    }

    // Crosses safe mode with the metadata setting for JPEG, PNG and lossless WebP, and varies only
    // safe mode for the two sources without metadata. The values are streamed in the order of the
    // columns, so a new column needs a value at the same place in every row. An empty path asks
    // for no check beyond the common ones.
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
                // The source is written as baseline, so a progressive result shows that the file
                // was really rewritten.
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
            // The lossless flag is off, so only the size of the rendered drawing is compared and
            // not its pixels.
            QTest::addRow("svg %s", mode) << svg << u"svg"_s << u"copy"_s << false << false << safeMode << false << QVariantMap() << QString();
        }
        // Only the metadata goes, by webpmux.
        QTest::addRow("webp lossy source with metadata")
            << jpeg << u"webp"_s << u"lossy webp"_s << true << true << true << false << QVariantMap() << u"not re-encoded"_s;
        // The one row that changes a setting: it turns pngLossless off, which the body applies by
        // property name after restoring the defaults.
        QTest::addRow("png lossy") << colourful << u"png"_s << u"copy"_s << false << true << false << false << QVariantMap{{u"pngLossless"_s, false}}
                                   << u"lossy"_s;
    }

    // Makes the source, optimises it through the model as the application would, and compares the
    // result with bytes and pixels taken beforehand. In safe mode the result is a second file
    // beside the source; otherwise it is the source's own path, read again.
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
        // A missing tool would show up as a failed row, which says nothing about the code under
        // test, so the row is skipped instead.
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
            // Saved anew by Qt rather than copied, since the sample may already be progressive.
            // That the saved file is not is checked at the end.
            QVERIFY(QImage(picture).save(source, "JPEG", 90));
        } else {
            // The lossless source uses cwebp's quickest and weakest method, which leaves the
            // optimiser something to gain. The lossy one is made at quality 80.
            const QStringList mode = make == "lossless webp"_L1 ? QStringList{u"-lossless"_s, u"-m"_s, u"0"_s} : QStringList{u"-q"_s, u"80"_s};
            run(u"cwebp"_s, QStringList{u"-quiet"_s, picture} + mode + QStringList{u"-o"_s, source});
        }
        // Narrower than the mode a new file usually gets, so a result that took the default
        // permissions would be noticed further down.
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
            // The helper hides a failure of exiftool. Without this check, tags that were never
            // written would later pass for tags that were stripped.
            QCOMPARE(run(u"exiftool"_s, {u"-s3"_s, u"-Artist"_s, source}), u"Tester"_s);
            QCOMPARE(run(u"exiftool"_s, {u"-s3"_s, u"-n"_s, u"-Orientation"_s, source}), u"6"_s);
        }
        // Read only now, after the tagging, so that the size and content comparisons refer to the
        // file the optimiser is given.
        const QByteArray before = readFile(source);
        const QImage pixels = decode(source);
        QVERIFY(!pixels.isNull());

        // Config is shared by all rows of this process. Without the reset, a setting such as
        // pngLossless from an earlier row would stay in force.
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
        // The work goes on in the event loop, which this macro keeps running while it polls. It
        // gives up after two minutes.
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 120000);

        const QModelIndex row = model->index(0);
        const QString console = consoleLogOf(engine)->index(0).data(ConsoleLog::OutputRole).toString();
        // Comes before the state check, so that a failed row reports its error together with the
        // tool's output and not just two differing numbers.
        QVERIFY2(row.data(ImageModel::ErrorRole).toString().isEmpty(), qPrintable(row.data(ImageModel::ErrorRole).toString() + u'\n' + console));
        QCOMPARE(row.data(ImageModel::StateRole).toInt(), ImageModel::Done);
        const QString result = safeMode ? dir.filePath(name + u"-min."_s + extension) : source;
        const QByteArray after = readFile(result);
        QVERIFY(!after.isEmpty());
        // Equal sizes are allowed, because a file that cannot be made smaller may come back
        // unchanged.
        QVERIFY(after.size() <= before.size());
        if (safeMode) {
            // Safe mode must leave the source as it was, byte for byte.
            QCOMPARE(readFile(source), before);
        }
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(result).constData(), &st), 0);
        // The result has to keep the source's 0600, also where it is a new file beside it. The
        // mask covers the permission bits with setuid, setgid and sticky, and leaves out the file
        // type.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));

        const QImage optimised = decode(result);
        QCOMPARE(optimised.size(), pixels.size());
        if (lossless) {
            QVERIFY(optimised == pixels);
        }
        // Only the lossy WebP sources without metadata get here. There is nothing to strip and
        // re-encoding is not tried, so the result equals the source and the row says it was
        // already optimised.
        if (!carriesMetadata && extension == "webp"_L1) {
            QCOMPARE(after, before);
            QVERIFY(row.data(ImageModel::AlreadyOptimizedRole).toBool());
        }
        if (path == "progressive"_L1) {
            QVERIFY(isProgressive(after));
            // Shows that the progressive frame came from the optimiser and was not in the source.
            QVERIFY(!isProgressive(before));
        } else if (path == "not re-encoded"_L1) {
            QVERIFY(webpFeaturesOf(result).lossy);
            QVERIFY(row.data(ImageModel::DetailRole).toString().startsWith(u"Lossy WebP"_s));
        } else if (path == "lossy"_L1) {
            QCOMPARE(row.data(ImageModel::DetailRole).toString(), u"Lossy"_s);
            // Accepts four decimals from 0.9000 to 0.9999: "SSIM 0.9871" matches, "SSIM 0.8990"
            // does not. The figure is looked for in the console, which is also printed when the
            // match fails.
            QVERIFY2(console.contains(QRegularExpression(u"SSIM 0\\.9\\d{3} against the source"_s)), qPrintable(console));
            QVERIFY(after.size() < before.size());
        }
        if (carriesMetadata) {
            // The output is empty only when both tags are gone. Stripping must therefore remove
            // the EXIF artist as well as the XMP creator, while keeping passes as soon as one of
            // them is left.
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
        // Hidden entries are listed too, so a temporary file left beside the image fails the test.
        // Both lists must be in the same order: "-" sorts before ".", which puts the "-min" result
        // ahead of the source.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), files);
        // The image has one console entry, filed under the path of the source even when the result
        // has another name.
        QCOMPARE(consoleLogOf(engine)->rowCount(), 1);
        QCOMPARE(consoleLogOf(engine)->index(0).data(ConsoleLog::ImagePathRole).toString(), source);
    }

    // What a failure is called, for what the real tools print and for what no
    // tool is asked: a reason the user can act on, and the tool's own words
    // in the console.
    void failureReasons_data()
    {
        // The make column picks the branch that builds the file, error is the exact text of the
        // row, and words is a piece of the console output. Rows that end before a tool runs leave
        // words empty, which any console satisfies.
        QTest::addColumn<QString>("make");
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("words");
        const QString damaged = u"The image is damaged"_s;
        QTest::newRow("jpeg, noise after its marker") << u"jpeg noise"_s << true << damaged << u"[ERROR]"_s;
        QTest::newRow("jpeg, lossless process") << u"jpeg sof3"_s << true << u"The image uses a feature that jpegoptim does not support"_s
                                                << u"Unsupported JPEG process: SOF type 0xc3"_s;
        QTest::newRow("png, cut short") << u"png cut"_s << true << damaged << u"the file is truncated"_s;
        QTest::newRow("png, bad checksum, lossy") << u"png crc"_s << false << damaged << u"CRC error"_s;
        QTest::newRow("svg, cut short") << u"svg cut"_s << true << damaged << u"ExpatError"_s;
        QTest::newRow("webp, noise after its header") << u"webp noise"_s << true << damaged << u"BITSTREAM_ERROR"_s;
        // Taken for a lossy WebP, which no tool reads in lossless mode.
        QTest::newRow("webp, noise in a VP8 chunk") << u"webp vp8 noise"_s << true << damaged << u"does not decode"_s;
        QTest::newRow("webp, animated") << u"webp animated"_s << true << u"Animated WebP is not supported"_s << QString();
        QTest::newRow("apng") << u"apng"_s << true << u"APNG is not supported, left as it was"_s << QString();
        QTest::newRow("link to nothing") << u"dangling"_s << true << u"The link points to nothing"_s << QString();
        QTest::newRow("link loop") << u"loop"_s << true << u"Link loop"_s << QString();
        QTest::newRow("name not UTF-8") << u"latin1"_s << true << u"The name is not valid UTF-8; rename the file to optimize it"_s << QString();
    }

    // Builds one broken or unsupported file, lets the model fail on it, and checks the reason, the
    // console and that nothing on disk changed. Branches that set no name of their own use
    // picture.png, and those that leave the given URL empty hand over that file.
    void failureReasons()
    {
        QFETCH(QString, make);
        QFETCH(bool, lossless);
        QFETCH(QString, error);
        QFETCH(QString, words);
        const QString png = u"/usr/share/desktop-base/futureprototype-theme/grub/grub-16x9.png"_s;
        const QString svg = u"/usr/share/desktop-base/debian-logos/logo.svg"_s;
        if (!QFileInfo::exists(png) || !QFileInfo::exists(svg)) {
            QSKIP("the sample pictures are not installed");
        }
        for (const QString &program : toolPrograms() + QStringList{u"img2webp"_s}) {
            if (QStandardPaths::findExecutable(program).isEmpty()) {
                QSKIP(qPrintable(program + u" is not installed"_s));
            }
        }
        QTemporaryDir dir;
        QByteArray noise(4096, Qt::Uninitialized);
        // The fixed seed makes the same noise on each run, so a row cannot pass or fail by chance.
        // The 4096 bytes are filled as 1024 words of four bytes.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        // RIFF sizes are little endian. 0x00100000 written big end first is read as 0x00001000,
        // which is 4096, the length of the noise.
        const QByteArray riff = "RIFF"_ba + bigEndian({0x00100000}) + "WEBP"_ba;
        QString name = u"picture.png"_s;
        QUrl given;
        if (make == "jpeg noise"_L1) {
            name = u"photo.jpg"_s;
            writeFile(dir.filePath(name), "\xFF\xD8\xFF\xE0"_ba + noise);
        } else if (make == "jpeg sof3"_L1) {
            name = u"photo.jpg"_s;
            // A frame header for a 16 by 16 picture with one component, and then the end marker.
            // The literal suffix passes the length along, so the zero bytes inside do not cut the
            // data short.
            writeFile(dir.filePath(name), "\xFF\xD8\xFF\xC3\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00\xFF\xD9"_ba);
        } else if (make == "png cut"_L1) {
            // The first half keeps the signature and the header, so the file is still recognised
            // as a PNG and fails only when its data runs out.
            writeFile(dir.filePath(name), readFile(png).first(QFileInfo(png).size() / 2));
        } else if (make == "png crc"_L1) {
            // The signature takes 8 bytes, the chunk's length and type 4 each and its data 13,
            // which puts the checksum at 29 to 32. Flipping bits there leaves the header's values
            // intact and only the checksum wrong.
            QByteArray bytes = readFile(png);
            // The last byte of IHDR's checksum.
            bytes[32] = char(bytes.at(32) ^ 0x55);
            writeFile(dir.filePath(name), bytes);
        } else if (make == "svg cut"_L1) {
            name = u"drawing.svg"_s;
            // Needs a drawing of at least 3000 bytes. The cut leaves elements open, which an XML
            // parser reports as an error.
            writeFile(dir.filePath(name), readFile(svg).first(3000));
        } else if (make == "webp noise"_L1 || make == "webp vp8 noise"_L1) {
            name = u"image.webp"_s;
            writeFile(dir.filePath(name), riff + (make == "webp noise"_L1 ? noise : "VP8 "_ba + bigEndian({0x00100000}) + noise));
        } else if (make == "webp animated"_L1) {
            name = u"image.webp"_s;
            QStringList arguments;
            // Two different colours give the animation two distinct frames.
            for (const Qt::GlobalColor colour : {Qt::red, Qt::blue}) {
                QImage frame(32, 24, QImage::Format_RGB32);
                frame.fill(colour);
                const QString file = dir.filePath(u"frame%1.png"_s.arg(int(colour)));
                QVERIFY(frame.save(file));
                arguments << u"-d"_s << u"100"_s << file;
            }
            run(u"img2webp"_s, arguments << u"-o"_s << dir.filePath(name));
            // The folder is listed below as the state to keep, and only the animation belongs in
            // it.
            for (const QString &frame : QDir(dir.path()).entryList({u"frame*"_s})) {
                QVERIFY(QFile::remove(dir.filePath(frame)));
            }
        } else if (make == "apng"_L1) {
            QImage first(32, 24, QImage::Format_RGB32);
            first.fill(Qt::red);
            QImage second = first;
            second.fill(Qt::blue);
            writeFile(dir.filePath(name), apng({first, second}));
        } else if (make == "dangling"_L1) {
            // The second argument is the link and the first its target, which is never created.
            QVERIFY(QFile::link(dir.filePath(u"gone.png"_s), dir.filePath(name)));
        } else if (make == "loop"_L1) {
            // The two links point at each other, so following either never reaches a file.
            QVERIFY(QFile::link(dir.filePath(u"other.png"_s), dir.filePath(name)));
            QVERIFY(QFile::link(dir.filePath(name), dir.filePath(u"other.png"_s)));
            given = QUrl::fromLocalFile(dir.filePath(name));
        } else if (make == "latin1"_L1) {
            // Only the folder can bring it: the name has no spelling as a URL.
            const QByteArray latin1 = QFile::encodeName(dir.path()) + "/Fr\xE9" "d\xE9" "ric.png";
            // Opened by its raw bytes, because a QString holds no lone 0xE9 that would encode back
            // to the same name. The literal is split after the escape since the "d" that follows
            // would be read as another hex digit.
            const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            const QByteArray bytes = readFile(png);
            QVERIFY(fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size());
            ::close(fd);
            given = QUrl::fromLocalFile(dir.path());
        }
        if (given.isEmpty()) {
            given = QUrl::fromLocalFile(dir.filePath(name));
        }
        // The System filter is needed for links whose target does not exist, which would otherwise
        // be missing from the list.
        const QStringList files = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        const QByteArray before = readFile(dir.filePath(name));

        Config::self()->setDefaults();
        Config::setTrashOriginals(false);
        Config::setPngLossless(lossless);
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({given});
        // A folder is scanned before its files become rows. Until then the model may look settled
        // with nothing in it, so the scan has to be over as well.
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model) && !model->scanning(), 60000);

        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->index(0).data(ImageModel::ErrorRole).toString(), error);
        QCOMPARE(model->index(0).data(ImageModel::StateRole).toInt(), ImageModel::Failed);
        // No tool runs for some rows, and then the log has no entry to read.
        const QString console = consoleLogOf(engine)->rowCount() > 0 ? consoleLogOf(engine)->index(0).data(ConsoleLog::OutputRole).toString() : QString();
        QVERIFY2(console.contains(words), qPrintable(console));
        // A failure must leave neither new files behind nor the old one changed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), files);
        QCOMPARE(readFile(dir.filePath(name)), before);
    }

    // Let past the pixel limit, a decompression bomb meets the memory limit:
    // the tool fails as its allocator does, and the row says why.
    void bombMeetsTheMemoryLimit_data()
    {
        // The lossless setting selects the tool, oxipng when it is on and pngquant when it is off,
        // so both ways of running out of memory are covered.
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<QString>("error");
        QTest::newRow("oxipng aborts") << true << u"oxipng ran out of memory"_s;
        QTest::newRow("pngquant exits with 24") << false << u"pngquant ran out of memory"_s;
    }

    // Sets the memory limit to a flat 256 MiB that does not grow with the picture, then lets a PNG
    // through that needs more once unpacked. The file must come out untouched and alone in its
    // folder.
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
        // A failed comparison returns from the function at once. The guard still puts the default
        // limits back, so later tests are not held to this one.
        const auto restore = qScopeGuard([] {
            Optimizer::setLimits({});
        });
        Config::self()->setDefaults();
        Config::setTrashOriginals(false);
        // Raised so that the picture is not turned away for its pixel count before a tool gets to
        // see it.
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

// Supplies main with an application object, which the model's event-driven work needs. The class
// is declared in a .cpp, so its moc output has to be included after it.
QTEST_MAIN(RealToolsTest)
#include "tst_realtools.moc"
