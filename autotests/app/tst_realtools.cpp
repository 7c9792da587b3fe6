// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtEndian>

#include <KLocalizedString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imagefiles.h"
#include "modeltesting.h"
#include "optimizertable.h"
#include "pixtrimconfig.h"
#include "svgrenderer.h"
#include "toolprocess.h"
#include "webpfeatures.h"

// Feeds real pictures to the app's image model, lets the installed command-line optimisers work on
// them, and checks the outcome in the model's roles, the console log and the bytes on disk. The
// tests share one path: build a source in a temporary folder, reset Config and set the options,
// create an engine and a model, add the URL, wait until the model settles, then examine row 0.
// Config is shared by the whole process, so it has to be set up anew before each model. The free
// helpers cut a PNG, JPEG or WebP into parts and sort these by role, so that source and result can
// be compared piece by piece. A missing tool or sample picture skips a test.
Q_IMPORT_QML_PLUGIN(org_halden_pixtrimPlugin)

using namespace Qt::StringLiterals;

namespace
{
// Embedded in the JPEG and WebP sources and in the "709" PNG, so tests that need it check first
// that it exists.
const QString s_icc = u"/usr/share/color/icc/colord/AdobeRGB1998.icc"_s;

// Returns the trimmed standard output and nothing else: a program that does not start, fails or
// outlasts the 60 seconds is not reported. Callers therefore check the effect, such as a tag read
// back from the file. The arguments go to the program as a list, so names with spaces or quotes
// need no escaping.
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
    // Starts after the two bytes of the start marker. The bound leaves room for a marker and its
    // length, so a cut file ends the loop and counts as not progressive.
    for (qsizetype at = 2; at + 4 <= jpeg.size() && quint8(jpeg.at(at)) == 0xFF;) {
        const auto marker = quint8(jpeg.at(at + 1));
        // C0 to C3 are frame headers, and C2 is the progressive one. The first one found settles
        // the question.
        if (marker >= 0xC0 && marker <= 0xC3) {
            return marker == 0xC2;
        }
        // A segment's length counts its own two bytes but not the marker, hence the 2 on top: FF
        // E0 00 10 is stepped over in 18 bytes.
        at += 2 + (quint8(jpeg.at(at + 2)) << 8 | quint8(jpeg.at(at + 3)));
    }
    return false;
}

// Gives the pixels as they are stored. An orientation tag is not applied, so a turned source and
// its result compare alike, and the common format is needed because QImages of different formats
// are never equal. A file that does not decode gives a null image, which the caller has to check
// for.
QImage decode(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

/// A chunk of a PNG or a WebP, or a segment of a JPEG: what it is and all of its bytes.
struct Part {
    // The chunk type for PNG and WebP; for a JPEG the marker in hex, a space and the text the
    // segment opens with, such as "FFE0 JFIF".
    QByteArray kind;
    // Includes the header, and for a PNG the checksum, so equal bytes mean that nothing about the
    // part was rewritten.
    QByteArray bytes;
};

QList<Part> pngChunks(const QByteArray &png)
{
    QList<Part> chunks;
    // Skips the 8 bytes of the signature. Each chunk has 12 bytes around its data: length, type
    // and checksum, 4 each.
    for (qsizetype at = 8; at + 12 <= png.size();) {
        // The length counts the data alone: an IHDR of 13 bytes gives a part of 25.
        const qsizetype size = 12 + qFromBigEndian<quint32>(png.constData() + at);
        chunks.append({png.mid(at + 4, 4), png.mid(at, size)});
        at += size;
    }
    return chunks;
}

/// The segments before the first scan, each called by its marker and the name it starts with.
QList<Part> jpegSegments(const QByteArray &jpeg)
{
    QList<Part> segments;
    // Ends at the scan marker DA, because the compressed data after it is not made of segments
    // with lengths.
    for (qsizetype at = 2; at + 4 <= jpeg.size() && quint8(jpeg.at(at)) == 0xFF && quint8(jpeg.at(at + 1)) != 0xDA;) {
        const QByteArray bytes = jpeg.mid(at, 2 + qFromBigEndian<quint16>(jpeg.constData() + at + 2));
        segments.append({bytes.left(2).toHex().toUpper() + ' ' + bytes.mid(4, 40).split('\0').first(), bytes});
        at += bytes.size();
    }
    return segments;
}

// Walks the RIFF chunks after the 12 bytes of "RIFF", file size and "WEBP". Unlike the PNG's,
// lengths here are little-endian and stand after the chunk's name.
QList<Part> webpChunks(const QByteArray &webp)
{
    QList<Part> chunks;
    for (qsizetype at = 12; at + 8 <= webp.size();) {
        const qsizetype size = qFromLittleEndian<quint32>(webp.constData() + at + 4);
        chunks.append({webp.mid(at, 4), webp.mid(at, 8 + size)});
        // A chunk of odd size is followed by one padding byte, which is stepped over but not
        // counted as part of it: EXIF of 33 bytes moves on by 8 + 33 + 1 = 42. Without this, each
        // chunk after it would be read one byte off.
        at += 8 + size + (size & 1);
    }
    return chunks;
}

// Whatever is neither "png" nor "jpeg" is read as a WebP, so a new format needs a branch here and
// in roleOf.
QList<Part> partsOf(const QString &format, const QByteArray &file)
{
    return format == "png"_L1 ? pngChunks(file) : format == "jpeg"_L1 ? jpegSegments(file) : webpChunks(file);
}

// What metadataSurvives expects of a part. Color has to be in the result byte for byte in either
// mode. Private has to be there when metadata is kept and must be gone otherwise. Metadata is only
// demanded when kept; without that it may stay or go. Data is not compared, since the optimiser is
// free to rewrite it.
enum class Role {
    Color, ///< decides how the picture looks
    Private, ///< goes unless metadata is kept
    Metadata, ///< stays when metadata is kept
    Data, ///< the encoder's
};

// Sorts by the part's kind, and for a JPEG by its marker once the special cases are dealt with.
// What no rule names is Data and thus goes unchecked, so a new kind of metadata has to be listed
// here to be tested at all.
Role roleOf(const QString &format, const Part &part)
{
    if (format == "png"_L1) {
        // The names that differ only in the last letter's case are the draft and the final
        // spelling of the same chunk; colorChunks writes either, depending on the kind.
        if (QByteArrayList{"iCCP", "sRGB", "gAMA", "cHRM", "cICP", "mDCv", "mDCV", "cLLi", "cLLI"}.contains(part.kind)) {
            return Role::Color;
        }
        if (QByteArrayList{"tEXt", "zTXt", "iTXt", "eXIf", "tIME"}.contains(part.kind)) {
            return Role::Private;
        }
        return part.kind == "pHYs" ? Role::Metadata : Role::Data;
    }
    if (format == "webp"_L1) {
        // The space in "XMP " belongs to the name: WebP chunk names are four characters long.
        return part.kind == "ICCP" ? Role::Color : part.kind == "EXIF" || part.kind == "XMP " ? Role::Private : Role::Data;
    }
    // Has to come before the marker test at the end: the profile sits in an application segment
    // too and would otherwise count as private.
    if (part.kind.startsWith("FFE2 ICC_PROFILE")) {
        return Role::Color;
    }
    // These two are application segments as well, but they describe the encoding and not the
    // photographer, so finding them in a stripped file is no failure.
    if (part.kind == "FFE0 JFIF" || part.kind.startsWith("FFEE Adobe")) {
        return Role::Data;
    }
    // Byte 0 is the FF, byte 1 the marker. E0 to EF are the application segments, such as EXIF,
    // XMP and IPTC, and FE is a comment. Tables and frame headers lie outside and remain Data.
    const auto marker = quint8(part.bytes.at(1));
    return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE ? Role::Private : Role::Data;
}

/// The index of the first chunk of @p type, or the end.
qsizetype firstOf(const QList<Part> &chunks, const QByteArray &type)
{
    const auto found = std::ranges::find_if(chunks, [&type](const Part &chunk) {
        return chunk.kind == type;
    });
    // With no match this is the size of the list, one past the last index. A missing chunk thus
    // sorts behind all present ones, which lets callers use std::min and test for absence by
    // comparing with the size.
    return found - chunks.cbegin();
}

/// Where @p wanted is in @p parts byte for byte, or -1.
qsizetype indexOf(const QList<Part> &parts, const Part &wanted)
{
    // Compares the whole part and not just its kind, as a file may hold several of one kind, such
    // as the two tEXt chunks of pngMetadata.
    const auto found = std::ranges::find_if(parts, [&wanted](const Part &part) {
        return part.bytes == wanted.bytes;
    });
    return found == parts.cend() ? -1 : found - parts.cbegin();
}

/// Color data as an HDR (PQ) or an SDR (BT.709) picture carries it, by the
/// chunk names of the drafts and of the final format.
QByteArray colorChunks(const QString &kind)
{
    // 24 bytes: eight chromaticity values of 2 bytes each, red, green, blue and white as x and y,
    // then the highest and the lowest luminance in 4 bytes each.
    QByteArray mastering(24, Qt::Uninitialized);
    // BT.2020 primaries, D65, 1000 to 0.005 cd/m².
    const quint16 chromaticities[8] = {35400, 14600, 8500, 39850, 6550, 2300, 15635, 16450};
    // Chromaticities count in steps of 0.00002, so 35400 is 0.708, the x of red. They fill bytes 0
    // to 15, and the luminances follow at 16 and 20.
    for (int i = 0; i < 8; ++i) {
        qToBigEndian(chromaticities[i], mastering.data() + qsizetype(2) * i);
    }
    // Luminance counts in steps of 0.0001 cd/m²: 10000000 is 1000, and the 50 below is 0.005.
    qToBigEndian<quint32>(10000000, mastering.data() + 16);
    qToBigEndian<quint32>(50, mastering.data() + 20);
    // The brightest pixel and the brightest frame average, in the same steps of 0.0001 cd/m²: 1000
    // and 400.
    QByteArray lightLevel(8, Qt::Uninitialized);
    qToBigEndian<quint32>(10000000, lightLevel.data());
    qToBigEndian<quint32>(4000000, lightLevel.data() + 4);
    if (kind == "pq"_L1) {
        // Holds all of cHRM, the white point and then red, green and blue, as x and y in steps of
        // 0.00001: 31270 is 0.3127.
        QByteArray whitePoint(32, Qt::Uninitialized);
        const quint32 srgb[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
        for (int i = 0; i < 8; ++i) {
            qToBigEndian(srgb[i], whitePoint.data() + qsizetype(4) * i);
        }
        // In cICP the second byte, 0x10, names the PQ curve; the third is 0 for RGB and the last 1
        // for full range. The gAMA bytes are 0xb18f = 45455, which is 1/2.2 in steps of 0.00001.
        // These are five color chunks, a number that metadataSurvives counts on.
        return pngChunk("cICP", "\x01\x10\x00\x01"_ba) + pngChunk("mDCv", mastering) + pngChunk("cLLi", lightLevel) + pngChunk("gAMA", "\x00\x00\xb1\x8f"_ba)
            + pngChunk("cHRM", whitePoint);
    }
    QFile icc(s_icc);
    // Without the profile nothing is returned, not even the other chunks. metadataSurvives skips
    // before it gets here if the file is absent.
    if (!icc.open(QIODevice::ReadOnly)) {
        return {};
    }
    // qCompress puts the length before the zlib stream.
    return pngChunk("iCCP", "Adobe RGB\x00\x00"_ba + qCompress(icc.readAll()).mid(4)) + pngChunk("cICP", "\x01\x01\x00\x01"_ba) + pngChunk("mDCV", mastering)
        + pngChunk("cLLI", lightLevel);
}

/// EXIF with one tag, the artist: 33 bytes, so that a WebP chunk of it is padded.
QByteArray exifBlock()
{
    // Big-endian TIFF: the header sends the reader to offset 8, where one entry stands with tag
    // 0x013b, type 2 for text, 7 bytes long, at offset 0x1a. That is 26 = 8 for the header + 2 for
    // the count + 12 for the entry + 4 for the next directory, just where "Tester" and its NUL
    // begin. Changing the text means changing the count as well, and an odd total has to stay odd
    // for the padding to be exercised.
    return "MM\0*\0\0\0\x08\0\x01\x01\x3b\0\x02\0\0\0\x07\0\0\0\x1a\0\0\0\0Tester\0"_ba;
}

/// Text and EXIF as a camera or an editor writes them before the image data,
/// two texts of one kind among them; with @p late, a text that follows it.
QByteArray pngMetadata(bool late)
{
    // A text chunk may also stand between the image data and IEND, where a tool that only looks at
    // the head of the file would miss it.
    if (late) {
        return pngChunk("tEXt", "Comment\0written after the image"_ba);
    }
    // The first NUL in each text ends its keyword. In zTXt the second one is the compression
    // method, and the zlib stream follows without the length that qCompress puts in front. In iTXt
    // two zero bytes say that the text is not compressed, then come the language and the
    // translated keyword, each closed by a NUL.
    return pngChunk("tEXt", "Title\0Holiday"_ba) + pngChunk("tEXt", "Author\0Tester"_ba)
        + pngChunk("zTXt", "Description\0\0"_ba + qCompress(QByteArray(2000, 'd')).mid(4)) + pngChunk("iTXt", "Comment\0\0\0de\0Kommentar\0Grüße"_ba)
        + pngChunk("eXIf", exifBlock()) + pngChunk("tIME", "\x07\xea\x01\x02\x03\x04\x05"_ba);
}

/// About 84,000 letters in words, enough to make exiftool split the XMP.
QByteArray longText()
{
    QByteArray text;
    // A fixed start makes the text the same on each call, and metadataSurvives relies on that: it
    // writes one copy into the file and compares what comes back with another. The start must not
    // be zero, since the shifts and XORs below would then yield nothing but zeros.
    quint32 state = 2463534242u;
    while (text.size() < 84000) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // About one character in seven is a space; the others are the letters a to z. Plain ASCII,
        // so it reads the same as Latin-1 or UTF-8.
        text += state % 7 == 0 ? ' ' : char('a' + state % 26);
    }
    // The full stop keeps the text from ending in a space, which run() would trim off when it is
    // read back.
    return text + '.';
}
}

// The real optimisers on real pictures from the system's wallpaper and icon packages.
class RealToolsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. Test mode points the writable standard paths elsewhere, so that
    // the user's own settings are neither used nor changed; it has to be on before a test first
    // touches Config.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        KLocalizedString::setApplicationDomain("pixtrim");
    }

    // Makes 19 rows: JPEG, PNG and lossless WebP in each mix of safeMode and keepMetadata, a lossy
    // WebP and an SVG in both modes, and three single cases. The column "lossless" says that the
    // pixels must stay equal, which is not the same as a lossless setting in Config.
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
        // "progressive", "not re-encoded" or "lossy" each switch on checks of their own in
        // optimise(); an empty one adds none.
        QTest::addColumn<QString>("path"); // what shows the path the image took

        const QString jpeg = u"/usr/share/backgrounds/mate/nature/FreshFlower.jpg"_s;
        const QString png = u"/usr/share/desktop-base/futureprototype-theme/grub/grub-16x9.png"_s;
        const QString logo = u"/usr/share/desktop-base/debian-logos/logo-256.png"_s;
        // Many colors, so that fewer pay.
        const QString colorful = u"/usr/share/desktop-base/joy-theme/grub/grub-4x3.png"_s;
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
            // Not marked lossless: a cleaned-up drawing is checked for its size in pixels, but
            // need not match pixel for pixel.
            QTest::addRow("svg %s", mode) << svg << u"svg"_s << u"copy"_s << false << false << safeMode << false << QVariantMap() << QString();
        }
        // Only the metadata goes, by webpmux.
        QTest::addRow("webp lossy source with metadata")
            << jpeg << u"webp"_s << u"lossy webp"_s << true << true << true << false << QVariantMap() << u"not re-encoded"_s;
        // A re-encode that is not smaller still leaves the metadata behind.
        QTest::addRow("webp lossy source with metadata, lossy settings")
            << jpeg << u"webp"_s << u"lossy webp"_s << false << true << true << false << QVariantMap{{u"webpLossless"_s, false}} << QString();
        // The one row that expects a similarity score, and the one whose result has to be strictly
        // smaller.
        QTest::addRow("png lossy") << colorful << u"png"_s << u"copy"_s << false << true << false << false << QVariantMap{{u"pngLossless"_s, false}}
                                   << u"lossy"_s;
    }

    // Builds the source as the row says, runs it through the model, then compares the result with
    // the bytes and pixels noted beforehand. The QVERIFY and QCOMPARE macros return from the
    // function when they fail, so later steps can rely on earlier ones.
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
            // Saved by Qt as a baseline JPEG, which is confirmed further down, so that a
            // progressive result must be the optimiser's work.
            QVERIFY(QImage(picture).save(source, "JPEG", 90));
        } else {
            // Method 0 is cwebp's quickest and packs least, which leaves the optimiser something
            // to gain. Any other value of "make" gives a lossy WebP of quality 80.
            const QStringList mode = make == "lossless webp"_L1 ? QStringList{u"-lossless"_s, u"-m"_s, u"0"_s} : QStringList{u"-q"_s, u"80"_s};
            run(u"cwebp"_s, QStringList{u"-quiet"_s, picture} + mode + QStringList{u"-o"_s, source});
        }
        // A mode narrower than the usual one, so that a result created with default permissions
        // would be noticed in the stat check below.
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
            // Checks the preparation, since run() reports no failure: if the tags were never
            // written, the later test that they are gone would prove nothing.
            QCOMPARE(run(u"exiftool"_s, {u"-s3"_s, u"-Artist"_s, source}), u"Tester"_s);
            QCOMPARE(run(u"exiftool"_s, {u"-s3"_s, u"-n"_s, u"-Orientation"_s, source}), u"6"_s);
        }
        // Taken after the tags went in, so that sizes are compared with the file the model is
        // really given.
        const QByteArray before = readFile(source);
        const QImage pixels = decode(source);
        QVERIFY(!pixels.isNull());

        // Earlier rows leave their options in the shared object, so the defaults come first and
        // the row's choices after them.
        Config::self()->setDefaults();
        // The Trash is tested on its own; here it would only fill the user's.
        Config::setTrashOriginals(false);
        Config::setSafeMode(safeMode);
        Config::setKeepMetadata(keepMetadata);
        // The keys are the names of Config's properties and have to match exactly: setProperty
        // does not stop the test at an unknown name, and the option would just keep its default.
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            Config::self()->setProperty(it.key().toUtf8().constData(), it.value());
        }
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        // Keeps the event loop running while it waits, so that the tools' processes can report
        // back. Nothing below may be read before the model has settled.
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 120000);

        const QModelIndex row = model->index(0);
        // Fetched early because the messages of failing checks quote it: the tool's own output
        // often explains more than the row's error.
        const QString console = consoleLogOf(engine)->index(0).data(ConsoleLog::OutputRole).toString();
        QVERIFY2(row.data(ImageModel::ErrorRole).toString().isEmpty(), qPrintable(row.data(ImageModel::ErrorRole).toString() + u'\n' + console));
        QCOMPARE(row.data(ImageModel::StateRole).toInt(), ImageModel::Done);
        // Nothing to gain writes no new file: the source is its own result.
        const bool unchanged = row.data(ImageModel::AlreadyOptimizedRole).toBool();
        const QString besides = dir.filePath(name + u"-min."_s + extension);
        // A new file beside the source is only expected with safeMode and a gain; in all other
        // cases the result is the source's own path.
        const QString result = safeMode && !unchanged ? besides : source;
        QCOMPARE(QFileInfo::exists(besides), safeMode && !unchanged);
        QCOMPARE(row.data(ImageModel::NewFilenameRole).toString(), QUrl::fromLocalFile(result).toDisplayString());
        const QByteArray after = readFile(result);
        QVERIFY(!after.isEmpty());
        // Equal sizes are allowed, as an image with nothing to gain is its own result.
        QVERIFY(after.size() <= before.size());
        if (safeMode) {
            QCOMPARE(readFile(source), before);
        }
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(result).constData(), &st), 0);
        // The mask drops the bits for the file type and keeps all permission bits, so the result
        // must have exactly the mode given to the source.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));

        const QImage optimised = decode(result);
        QCOMPARE(optimised.size(), pixels.size());
        if (lossless) {
            QVERIFY(optimised == pixels);
        }
        // What the compare view opens on.
        QCOMPARE(row.data(ImageModel::PixelsChangedRole).toBool(), !lossless);
        // -1 stands for no score: only the row with the path "lossy" is to have one, above 0.9 and
        // at most 1.
        const double ssim = row.data(ImageModel::SsimRole).toDouble();
        QVERIFY2(path == "lossy"_L1 ? ssim > 0.9 && ssim <= 1 : ssim == -1, qPrintable(QString::number(ssim)));
        // Only the plain lossy WebP rows come here. They have neither metadata to strip nor pixels
        // to re-encode, so not a single byte may change.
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
            // Four decimals beginning with 9, such as 0.9731, so the console has to show a score
            // in the same range as the role.
            QVERIFY2(console.contains(QRegularExpression(u"SSIM 0\\.9\\d{3} against the source"_s)), qPrintable(console));
            QVERIFY(after.size() < before.size());
        }
        if (carriesMetadata) {
            // One comparison for both modes: without keepMetadata both tags must be absent, with
            // it there must be some output.
            QCOMPARE(run(u"exiftool"_s, {u"-s3"_s, u"-Artist"_s, u"-Creator"_s, result}).isEmpty(), !keepMetadata);
            QCOMPARE(run(u"exiftool"_s, {u"-s3"_s, u"-GPSLatitude"_s, result}).isEmpty(), !keepMetadata);
            // Stripping private data must not turn the picture on its side.
            QCOMPARE(run(u"exiftool"_s, {u"-s3"_s, u"-n"_s, u"-Orientation"_s, result}), u"6"_s);
            // The color profile is how the picture looks, so it always stays.
            QVERIFY(!run(u"exiftool"_s, {u"-s3"_s, u"-ProfileDescription"_s, result}).isEmpty());
        }

        // The folder may hold the source and, if there is one, the separate result. A temporary
        // file left behind, even a hidden one, makes the lists differ.
        QStringList files{QFileInfo(source).fileName()};
        if (result != source) {
            files << QFileInfo(result).fileName();
        }
        files.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), files);
        // One image gives one entry in the log, however many tools ran, and the entry is filed
        // under the source's path and not the result's.
        QCOMPARE(consoleLogOf(engine)->rowCount(), 1);
        QCOMPARE(consoleLogOf(engine)->index(0).data(ConsoleLog::ImagePathRole).toString(), source);
    }

    // scour writes GIMP's `style="fill:#ffffff !important"` as a fill attribute
    // that no renderer takes, so the white square comes out black: refused,
    // and the file stays. svgo keeps the style, and its result is taken.
    void svgDrawnDifferently_data()
    {
        // Here this is the search path for programs, which decides whether svgo can be found; in
        // optimise() a column of the same name means something else.
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("refused");
        QTest::newRow("scour alone") << QByteArray("/usr/bin:/bin") << true;
        QTest::newRow("svgo") << qgetenv("PATH") << false;
    }

    void svgDrawnDifferently()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, refused);
        const QByteArray saved = qgetenv("PATH");
        qputenv("PATH", path);
        // Puts the search path back on each way out, including the returns hidden in QSKIP and in
        // failing checks. Otherwise the tests after this one would look for their tools in the
        // shortened path.
        const auto restore = qScopeGuard([&] {
            qputenv("PATH", saved);
        });
        const QString program = refused ? u"scour"_s : u"svgo"_s;
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            QSKIP(qPrintable(program + u" is not installed"_s));
        }
        // Makes sure that the row tests what it is named for: svgo must be out of reach in the one
        // and found in the other. If svgo lies in /usr/bin or /bin, the first row fails here.
        QVERIFY(refused == QStandardPaths::findExecutable(u"svgo"_s).isEmpty());

        QTemporaryDir dir;
        const QString source = dir.filePath(u"picker-white.svg"_s);
        const QByteArray icon =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a colour picker -->\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" version=\"1.1\">\n"
            "  <g id=\"layer1\">\n"
            "    <rect x=\"2.000000\" y=\"2.000000\" width=\"12.000000\" height=\"12.000000\" style=\"fill:#ffffff "
            "!important;stroke:#000000;stroke-width:1\"/>\n"
            "  </g>\n</svg>\n";
        writeFile(source, icon);
        Config::self()->setDefaults();
        Config::setTrashOriginals(false);
        // The result replaces the source, so the checks below read the source's own path for both
        // outcomes.
        Config::setSafeMode(false);
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 60000);

        const QModelIndex row = model->index(0);
        const QString console = consoleLogOf(engine)->index(0).data(ConsoleLog::OutputRole).toString();
        if (refused) {
            QCOMPARE(row.data(ImageModel::ErrorRole).toString(), u"The clean-up would change how the image looks; left as it was"_s);
            QVERIFY2(row.data(ImageModel::ReasonRole).toString().contains(u"of the result's pixels differ"_s), qPrintable(console));
            QCOMPARE(readFile(source), icon);
        } else {
            QVERIFY2(row.data(ImageModel::ErrorRole).toString().isEmpty(), qPrintable(row.data(ImageModel::ErrorRole).toString() + u'\n' + console));
            QVERIFY(readFile(source).size() < icon.size());
            // As the verifier draws it: Qt's own renderer takes no "!important".
            SvgDocument drawing(source, source);
            // The square reaches from 2 to 14 in both directions, so (8, 8) is its middle, well
            // away from the black outline.
            QCOMPARE(drawing.render(QSize(16, 16)).pixel(8, 8), qRgb(255, 255, 255));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{u"picker-white.svg"_s});
    }

    // Under "keep metadata" every metadata segment stays byte for byte; without
    // it the private ones go. The color data decides how the picture looks, so
    // it always stays.
    void metadataSurvives_data()
    {
        // Thirteen rows: for each setting of keepMetadata four PNGs, by color data and by lossless
        // or lossy, one JPEG and one WebP, and then a JPEG that stays baseline.
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("color"); // a PNG's: "pq" for HDR, "709" for SDR
        QTest::addColumn<bool>("keepMetadata");
        QTest::addColumn<QVariantMap>("settings");
        for (const bool keepMetadata : {false, true}) {
            const char *metadata = keepMetadata ? "keep metadata" : "strip metadata";
            for (const QString &color : {u"pq"_s, u"709"_s}) {
                QTest::addRow("png %s %s", qPrintable(color), metadata) << u"png"_s << color << keepMetadata << QVariantMap();
                QTest::addRow("png lossy %s %s", qPrintable(color), metadata) << u"png"_s << color << keepMetadata << QVariantMap{{u"pngLossless"_s, false}};
            }
            QTest::addRow("jpeg %s", metadata) << u"jpeg"_s << QString() << keepMetadata << QVariantMap();
            QTest::addRow("webp %s", metadata) << u"webp"_s << QString() << keepMetadata << QVariantMap();
        }
        QTest::newRow("jpeg baseline keep metadata") << u"jpeg"_s << QString() << true << QVariantMap{{u"jpegProgressive"_s, false}};
    }

    // Plants color data and metadata in a source, notes the role of each part, and looks the parts
    // up in the result by their bytes. It depends on roleOf knowing each planted kind.
    void metadataSurvives()
    {
        QFETCH(QString, format);
        QFETCH(QString, color);
        QFETCH(bool, keepMetadata);
        QFETCH(QVariantMap, settings);
        // Many colors, so that pngquant's result pays.
        const QString png = u"/usr/share/desktop-base/joy-theme/grub/grub-4x3.png"_s;
        const QString jpeg = u"/usr/share/backgrounds/mate/nature/FreshFlower.jpg"_s;
        const QString logo = u"/usr/share/desktop-base/debian-logos/logo-256.png"_s;
        for (const QString &file : {png, jpeg, logo, s_icc}) {
            if (!QFileInfo::exists(file)) {
                QSKIP("the sample pictures are not installed");
            }
        }
        for (const QString &program : toolPrograms() + QStringList{u"exiftool"_s}) {
            if (QStandardPaths::findExecutable(program).isEmpty()) {
                QSKIP(qPrintable(program + u" is not installed"_s));
            }
        }
        QTemporaryDir dir;
        const QString extension = format == "jpeg"_L1 ? u"jpg"_s : format;
        const QString source = dir.filePath(u"picture."_s + extension);
        if (format == "png"_L1) {
            const QByteArray original = readFile(png);
            const QList<Part> chunks = pngChunks(original);
            // The splicing below cuts right behind the first chunk and right before the last, so
            // these have to be IHDR and IEND.
            QCOMPARE(chunks.first().kind, "IHDR"_ba);
            QCOMPARE(chunks.last().kind, "IEND"_ba);
            // 8 bytes of signature and 25 of IHDR make 33. The color data and the metadata are
            // inserted there, ahead of the palette and the image data, and the late text goes in
            // just before IEND.
            const qsizetype header = 8 + chunks.first().bytes.size();
            const qsizetype end = original.size() - chunks.last().bytes.size();
            writeFile(source,
                      original.left(header) + colorChunks(color) + pngMetadata(false) + original.mid(header, end - header) + pngMetadata(true)
                          + chunks.last().bytes);
        } else if (format == "jpeg"_L1) {
            QVERIFY(QImage(jpeg).save(source, "JPEG", 90));
            const QString description = dir.filePath(u"description.txt"_s);
            writeFile(description, longText());
            run(u"exiftool"_s,
                {u"-q"_s,
                 u"-overwrite_original"_s,
                 u"-XMP-dc:Description<="_s + description,
                 u"-XMP-dc:Creator=Tester"_s,
                 u"-Artist=Tester"_s,
                 u"-IPTC:Keywords=holiday"_s,
                 u"-Comment=A comment"_s,
                 u"-ICC_Profile<="_s + s_icc,
                 source});
            // A JPEG segment holds less than 64 KiB, so the 84,001 bytes of text need two
            // extension segments. Counting them proves that the source really contains the split
            // XMP this case is about.
            qsizetype extended = 0;
            int extensions = 0;
            for (const Part &segment : jpegSegments(readFile(source))) {
                if (segment.kind == "FFE1 http://ns.adobe.com/xmp/extension/") {
                    extended += segment.bytes.size();
                    ++extensions;
                }
            }
            QCOMPARE(extensions, 2);
            QVERIFY(extended > 84000);
        } else {
            const QString plain = dir.filePath(u"plain.webp"_s);
            const QString exif = dir.filePath(u"exif"_s);
            const QString xmp = dir.filePath(u"xmp"_s);
            run(u"cwebp"_s, {u"-quiet"_s, logo, u"-lossless"_s, u"-m"_s, u"0"_s, u"-o"_s, plain});
            writeFile(exif, exifBlock());
            writeFile(xmp,
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator><rdf:Seq><rdf:li>Tester</rdf:li></rdf:Seq></dc:creator>"
                      "</rdf:Description></rdf:RDF></x:xmpmeta>");
            // The first call reads the plain file and creates the source; the next two add to that
            // source, so their order after the first does not matter but the first has to stay
            // first.
            run(u"webpmux"_s, {u"-set"_s, u"icc"_s, s_icc, plain, u"-o"_s, source});
            run(u"webpmux"_s, {u"-set"_s, u"exif"_s, exif, source, u"-o"_s, source});
            run(u"webpmux"_s, {u"-set"_s, u"xmp"_s, xmp, source, u"-o"_s, source});
        }
        const QByteArray before = readFile(source);
        const QList<Part> sourceParts = partsOf(format, before);
        // Runs parallel to sourceParts: the same index means the same part in the loops below.
        QList<Role> roles;
        for (const Part &part : sourceParts) {
            roles.append(roleOf(format, part));
        }
        // Guards against an empty test: if the preparation had failed to plant anything, the loops
        // below would find nothing to complain about.
        QVERIFY(roles.contains(Role::Color) && roles.contains(Role::Private));

        Config::self()->setDefaults();
        Config::setTrashOriginals(false);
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
        // An absent key counts as lossless, so JPEG and WebP rows expect no "Lossy" in the detail.
        const bool lossy = !settings.value(u"pngLossless"_s, true).toBool();
        QCOMPARE(row.data(ImageModel::DetailRole).toString(), lossy ? u"Lossy"_s : QString());
        // Smaller: a copy of the source would keep everything.
        const QByteArray after = readFile(dir.filePath(u"picture-min."_s + extension));
        QVERIFY(after.size() < before.size());

        const QList<Part> resultParts = partsOf(format, after);
        for (qsizetype i = 0; i < sourceParts.size(); ++i) {
            // Color parts are looked for in both modes, private and other metadata only when kept.
            // The message names the part that is missing or was rewritten.
            if (roles.at(i) == Role::Color || (keepMetadata && roles.at(i) != Role::Data)) {
                QVERIFY2(indexOf(resultParts, sourceParts.at(i)) >= 0, sourceParts.at(i).kind.constData());
            }
        }
        // Searches the result and not the source's list, so private parts that a tool adds itself
        // are caught as well.
        if (!keepMetadata) {
            for (const Part &part : resultParts) {
                QVERIFY2(roleOf(format, part) != Role::Private, part.kind.constData());
            }
        }
        if (format == "png"_L1) {
            // Where the format wants them: cICP and the profile before the
            // palette, all of them before the image data.
            const qsizetype palette = std::min(firstOf(resultParts, "PLTE"), firstOf(resultParts, "IDAT"));
            const qsizetype data = firstOf(resultParts, "IDAT");
            // Without a PLTE chunk firstOf gives the list's size and std::min picks IDAT, so this
            // holds just when there is a palette before the image data. The lossy result must have
            // one, the lossless one must not.
            QCOMPARE(palette == firstOf(resultParts, "PLTE"), lossy);
            for (const Part &chunk : sourceParts) {
                if (roleOf(format, chunk) == Role::Color) {
                    // The mastering and light level chunks, mDCv and cLLi in either spelling, only
                    // have to precede the image data. "cL" does not catch cICP or cHRM, which
                    // belong before the palette like iCCP and gAMA.
                    const bool beforePalette = !chunk.kind.startsWith('m') && !chunk.kind.startsWith("cL");
                    QVERIFY2(indexOf(resultParts, chunk) < (beforePalette ? palette : data), chunk.kind.constData());
                }
            }
            // The number of color chunks that colorChunks writes for each kind. It confirms that
            // the sample picture brings none of its own, which would confuse the order and the
            // comparison.
            QCOMPARE(roles.count(Role::Color), color == "pq"_L1 ? 5 : 4);
            // One profile, and no sRGB chunk beside it.
            QCOMPARE(firstOf(resultParts, "sRGB"), resultParts.size());
        } else if (format == "jpeg"_L1 && keepMetadata) {
            // A reader puts the extended XMP together again.
            const QString result = dir.filePath(u"picture-min.jpg"_s);
            QCOMPARE(run(u"exiftool"_s, {u"-s3"_s, u"-XMP-dc:Description"_s, result}).toLatin1(), longText());
        }
    }

    // What a failure is called, for what the real tools print and for what no
    // tool is asked: a reason the user can act on, and the tool's own words
    // in the console.
    void failureReasons_data()
    {
        QTest::addColumn<QString>("make");
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("words");
        // Damage the format's decoder confirms is a warning: the file is left as it was.
        const auto damaged = [](const char *how) {
            // The wording up to the bracket also matters to failureReasons(), which tells a
            // warning from a failure by it.
            return u"The image is damaged (%1); left as it was"_s.arg(QLatin1String(how));
        };
        // libjpeg reads the noise as segments and runs out of file looking for the next marker.
        QTest::newRow("jpeg, noise after its marker") << u"jpeg noise"_s << true << damaged("truncated") << u"[ERROR]"_s;
        QTest::newRow("jpeg, cut short") << u"jpeg cut"_s << true << damaged("truncated") << u"Premature end of JPEG file"_s;
        QTest::newRow("jpeg, cut short, lossy") << u"jpeg cut"_s << false << damaged("truncated") << u"Premature end of JPEG file"_s;
        QTest::newRow("jpeg, lossless process") << u"jpeg sof3"_s << true << u"The image uses a feature that jpegoptim does not support"_s
                                                << u"Unsupported JPEG process: SOF type 0xc3"_s;
        QTest::newRow("png, cut short") << u"png cut"_s << true << damaged("truncated") << u"the file is truncated"_s;
        QTest::newRow("png, bad checksum, lossy") << u"png crc"_s << false << damaged("checksum error") << u"CRC error"_s;
        QTest::newRow("svg, cut short") << u"svg cut"_s << true << damaged("truncated") << u"SvgoParserError"_s;
        QTest::newRow("webp, noise after its header") << u"webp noise"_s << true << damaged("corrupt data") << u"BITSTREAM_ERROR"_s;
        // A lossy WebP by its headers, which no tool reads in lossless mode.
        QTest::newRow("webp, lossy and cut short") << u"webp lossy cut"_s << true << damaged("truncated") << u"does not decode"_s;
        QTest::newRow("webp, animated") << u"webp animated"_s << true << u"Animated WebP is not supported"_s << QString();
        QTest::newRow("apng") << u"apng"_s << true << u"APNG is not supported, left as it was"_s << QString();
        QTest::newRow("link to nothing") << u"dangling"_s << true << u"The link points to nothing"_s << QString();
        QTest::newRow("link loop") << u"loop"_s << true << u"Link loop"_s << QString();
        QTest::newRow("name not UTF-8") << u"latin1"_s << true << u"The name is not valid UTF-8; rename the file to optimize it"_s << QString();
    }

    // Makes the broken or unsupported input that "make" names, then checks the row's error, its
    // state and the console, and that the folder and the file are as they were before.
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
        // The fixed seed gives the same noise on every run, so the expected messages stay the
        // same. 4096 bytes are filled as 1024 words.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        // RIFF lengths are little-endian: the word written high byte first gives 00 10 00 00,
        // which reads as 0x1000 = 4096, the length of the noise.
        const QByteArray riff = "RIFF"_ba + bigEndian({0x00100000}) + "WEBP"_ba;
        QString name = u"picture.png"_s;
        // Left empty by most cases, which then add the file by its name; the latin1 case hands
        // over the folder instead.
        QUrl given;
        if (make == "jpeg noise"_L1) {
            name = u"photo.jpg"_s;
            writeFile(dir.filePath(name), "\xFF\xD8\xFF\xE0"_ba + noise);
        } else if (make == "jpeg cut"_L1) {
            name = u"photo.jpg"_s;
            QImage picture(256, 192, QImage::Format_RGB32);
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    picture.setPixel(x, y, qRgb(x, y, (x * y) % 256));
                }
            }
            QBuffer encoded;
            QVERIFY(encoded.open(QIODevice::WriteOnly) && picture.save(&encoded, "JPG", 95));
            // Cut at two thirds, the file keeps its headers and loses the end of the scan, so a
            // decoder starts well and then runs dry.
            writeFile(dir.filePath(name), encoded.data().left(encoded.data().size() * 2 / 3));
        } else if (make == "jpeg sof3"_L1) {
            name = u"photo.jpg"_s;
            // A whole lossless-process frame header and no image: FF C3, length 11, 8 bits per
            // sample, 16 by 16 pixels, one component, and the end marker directly after it.
            writeFile(dir.filePath(name), "\xFF\xD8\xFF\xC3\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00\xFF\xD9"_ba);
        } else if (make == "png cut"_L1) {
            writeFile(dir.filePath(name), readFile(png).first(QFileInfo(png).size() / 2));
        } else if (make == "png crc"_L1) {
            // The signature, the length, the type and 13 bytes of data take 8 + 4 + 4 + 13 = 29
            // bytes, so the checksum fills bytes 29 to 32.
            QByteArray bytes = readFile(png);
            // The last byte of IHDR's checksum.
            bytes[32] = char(bytes.at(32) ^ 0x55);
            writeFile(dir.filePath(name), bytes);
        } else if (make == "svg cut"_L1) {
            name = u"drawing.svg"_s;
            writeFile(dir.filePath(name), readFile(svg).first(3000));
        } else if (make == "webp noise"_L1) {
            name = u"image.webp"_s;
            writeFile(dir.filePath(name), riff + noise);
        } else if (make == "webp lossy cut"_L1) {
            name = u"image.webp"_s;
            QImage picture(96, 64, QImage::Format_RGB32);
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    picture.setPixel(x, y, qRgb(x * 2, y * 3, (x * y) % 256));
                }
            }
            QBuffer encoded;
            QVERIFY(encoded.open(QIODevice::WriteOnly) && picture.save(&encoded, "WEBP", 75));
            writeFile(dir.filePath(name), encoded.data().left(encoded.data().size() / 2));
        } else if (make == "webp animated"_L1) {
            name = u"image.webp"_s;
            QStringList arguments;
            for (const Qt::GlobalColor colour : {Qt::red, Qt::blue}) {
                QImage frame(32, 24, QImage::Format_RGB32);
                frame.fill(colour);
                const QString file = dir.filePath(u"frame%1.png"_s.arg(int(colour)));
                QVERIFY(frame.save(file));
                arguments << u"-d"_s << u"100"_s << file;
            }
            run(u"img2webp"_s, arguments << u"-o"_s << dir.filePath(name));
            // The frames were only needed to build the animation. They go before the folder is
            // listed, so that the source is the one file in it.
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
            // The first argument is what the link points to, the second the link itself: the
            // picture leads to a file that does not exist.
            QVERIFY(QFile::link(dir.filePath(u"gone.png"_s), dir.filePath(name)));
        } else if (make == "loop"_L1) {
            // Two links that point at each other, so following them never arrives at a file.
            QVERIFY(QFile::link(dir.filePath(u"other.png"_s), dir.filePath(name)));
            QVERIFY(QFile::link(dir.filePath(name), dir.filePath(u"other.png"_s)));
            given = QUrl::fromLocalFile(dir.filePath(name));
        } else if (make == "latin1"_L1) {
            // Only the folder can bring it: the name has no spelling as a URL.
            const QByteArray latin1 = QFile::encodeName(dir.path()) + "/Fr\xE9" "d\xE9" "ric.png";
            // Opened by its raw bytes, because a QString name could not carry the lone E9, which
            // is not valid UTF-8. The literal above is split after the escape since a following
            // "d" would be read as another hex digit.
            const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            const QByteArray bytes = readFile(png);
            QVERIFY(fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size());
            ::close(fd);
            given = QUrl::fromLocalFile(dir.path());
        }
        if (given.isEmpty()) {
            given = QUrl::fromLocalFile(dir.filePath(name));
        }
        // Noted before the run and compared after it. QDir::System makes the listing include links
        // whose target is missing.
        const QStringList files = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        const QByteArray before = readFile(dir.filePath(name));

        Config::self()->setDefaults();
        Config::setTrashOriginals(false);
        Config::setPngLossless(lossless);
        Config::setJpegLossless(lossless);
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({given});
        // A folder's files become rows through a scan, so the wait has to cover the scan as well
        // as the rows.
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model) && !model->scanning(), 60000);

        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->index(0).data(ImageModel::ErrorRole).toString(), error);
        // Damage is a warning, since the file is left as it was; everything else in the table is a
        // failure.
        QCOMPARE(model->index(0).data(ImageModel::StateRole).toInt(), error.startsWith("The image is damaged ("_L1) ? ImageModel::Warning : ImageModel::Failed);
        // An image turned down before any tool runs may have no log entry, so the log is only read
        // if it has a row.
        const QString console = consoleLogOf(engine)->rowCount() > 0 ? consoleLogOf(engine)->index(0).data(ConsoleLog::OutputRole).toString() : QString();
        QVERIFY2(console.contains(words), qPrintable(console));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), files);
        QCOMPARE(readFile(dir.filePath(name)), before);
    }

    // Let past the pixel limit, a decompression bomb meets the memory limit:
    // the tool fails as its allocator does, and the row says why.
    void bombMeetsTheMemoryLimit_data()
    {
        // Chooses the tool that meets the limit: oxipng for lossless, pngquant for lossy.
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<QString>("error");
        QTest::newRow("oxipng aborts") << true << u"oxipng ran out of memory"_s;
        QTest::newRow("pngquant exits with 24") << false << u"pngquant ran out of memory"_s;
    }

    // Leaves a fixed 256 << 20 bytes, 256 MiB, and nothing per pixel or per byte, so the limit
    // does not grow with the picture. The tool can start but cannot hold the decoded image.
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
        ToolLimits::setLimits({.memoryBase = 256 << 20, .memoryPerPixel = 0, .memoryPerByte = 0});
        // The limits outlive this function, so the guard puts the defaults back on every way out,
        // a failed check included.
        const auto restore = qScopeGuard([] {
            ToolLimits::setLimits({});
        });
        Config::self()->setDefaults();
        Config::setTrashOriginals(false);
        // Raises the pixel limit far enough that the picture is not turned down for its size
        // before a tool ever sees it.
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
        // Builds the picture a second time for the comparison, so pngBomb has to give the same
        // bytes on each call.
        QCOMPARE(readFile(source), pngBomb());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{u"bomb.png"_s});
    }
};

// Runs initTestCase first and then each test slot once for every row that the function of the same
// name with "_data" adds.
QTEST_MAIN(RealToolsTest)
#include "tst_realtools.moc"
