// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstdlib>
#include <functional>

#include <jpeglib.h>

#include "decoder.h"
#include "imagefiles.h"
#include "imageinfo.h"
#include "verifier.h"

using namespace Qt::StringLiterals;

// Builds image files in a temporary directory, spoils or re-encodes them in known ways, and checks
// that the verifier accepts or refuses them as expected. Qt Test fills a table through a slot
// ending in _data, then runs the slot of the same name once for each row. The general rows name a
// recipe, from which a source and a result are made before both go to the verifier. Some encoders
// run as external programs, and a row is skipped when its program is missing. A failed check
// inside a helper returns from that helper alone, which is why currentTestFailed() is asked after
// some of them.
Q_DECLARE_METATYPE(ImageType)
Q_DECLARE_METATYPE(Fidelity)
Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(CoefficientMatch)

namespace
{
// Large enough that the pixels changed at (40, 30) and (50, 30) lie inside and to the right of the
// two alpha bands, which end at x = 15. deepPicture() also relies on it: its bases reach 95 * 2 =
// 190 and 63 * 3 = 189, which fit in 8 bits.
const QSize s_size(96, 64);

/// Gradients with noise, so encoders have work to do; with @p alpha, a band of
/// invisible pixels of every color and one of half-transparent ones.
QImage picture(QSize size = s_size, quint32 seed = 1, bool alpha = true)
{
    // Not premultiplied, so a pixel with alpha 0 keeps its color values. The band of invisible
    // colors exists only because of that.
    QImage image(size, QImage::Format_ARGB32);
    // The same seed gives the same noise, so a recipe can call picture() again and change one
    // pixel, and nothing else differs from the source.
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // From 0 to 23, drawn once per pixel and added to all three channels.
            const int noise = random.bounded(24);
            int a = 255;
            // Columns 0 to 7 are invisible and 8 to 15 half transparent; the rest stay opaque.
            if (alpha && x < 8) {
                a = 0;
            } else if (alpha && x < 16) {
                a = 128;
            }
            // The remainder wraps the sum back into a byte: at x = 95 the red base is 95 * 255 /
            // 96 = 252, and with noise 23 the sum 275 becomes 19.
            image.setPixel(x, y, qRgba((x * 255 / size.width() + noise) % 256, (y * 255 / size.height() + noise) % 256, (x + y + noise) % 256, a));
        }
    }
    return image;
}

/// Like picture(), but with 16-bit samples; @p eightBit keeps to values that 8 bits hold.
QImage deepPicture(bool eightBit)
{
    QImage image(s_size, QImage::Format_RGBA64);
    QRandomGenerator random(7);
    for (int y = 0; y < s_size.height(); ++y) {
        for (int x = 0; x < s_size.width(); ++x) {
            const auto sample = [&](int base) {
                // Multiplying by 257 writes the byte twice: 100 becomes 25700, or 0x6464. Such a
                // sample goes to 8 bits and back without loss.
                const auto value = quint16(base * 257);
                // The addition is 0 to 199, less than the 257 between two values that 8 bits hold,
                // so anything but 0 gives a sample that needs all 16 bits. The highest sum is 190
                // * 257 + 199 = 49029, which still fits.
                return eightBit ? value : quint16(value + random.bounded(200));
            };
            image.setPixelColor(x, y, QColor::fromRgba64(sample(x * 2), sample(y * 3), sample(100), 65535));
        }
    }
    return image;
}

// The height is the one thing that varies, which is enough for the recipe that needs other
// dimensions.
QString svg(int height)
{
    QString text = u"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"%1\">\n"_s.arg(height);
    for (int i = 0; i < 20; ++i) {
        // The multiplier spreads the colors, and the padding keeps six hex digits: for i = 1 the
        // rectangle is at (2, 1) with fill #009e37. The last one ends at y = 19 + 3 = 22, inside
        // the drawing.
        text += u"  <rect x=\"%1\" y=\"%2\" width=\"4\" height=\"3\" fill=\"#%3\"/>\n"_s.arg(i * 2).arg(i).arg(i * 40503 % 0xffffff, 6, 16, QChar(u'0'));
    }
    return text + u"</svg>\n"_s;
}

/// Where a file's header ends: what a reader needs before the image data.
qsizetype headerLength(ImageType type, const QByteArray &data)
{
    switch (type) {
    case ImageType::Png:
        return 8 + 25; // signature and IHDR
    case ImageType::Jpeg: {
        // The first start-of-scan marker. Its length field counts its own two bytes, so adding it
        // to the position after the marker gives the first byte of compressed data: with three
        // components the length is 12 and the header ends at scan + 14. The data must hold such a
        // marker, for the result of the search is not checked.
        const qsizetype scan = data.indexOf("\xff\xda");
        return scan + 2 + qFromBigEndian<quint16>(data.constData() + scan + 2);
    }
    case ImageType::Webp:
        return 12 + 8 + 5; // RIFF, the VP8L chunk header and its signature and size
    case ImageType::Svg:
        // svg() writes no XML declaration, so the first closing bracket ends the root element's
        // opening tag.
        return data.indexOf('>') + 1;
    case ImageType::Avif:
    case ImageType::Unsupported:
        break;
    }
    // encode() makes no files of these types, so there is no header to keep.
    return 0;
}

/// How a JPEG's scans are laid out.
enum class Scans {
    Interleaved, ///< one sequential scan of every component, as most cameras write
    OneEach, ///< a sequential scan for each component
    // The script of jpeg_simple_progression(), which spreads a block's coefficients over several
    // scans.
    Progressive,
};

/// Writes the coefficients of the JPEG @p from to @p to in @p scans, after
/// @p change has had them, and only the first @p keptScans scans of them.
/// libjpeg ends the process on an error, which fails the test as well.
void transcode(const QString &from, const QString &to, Scans scans, const std::function<void(j_decompress_ptr, jvirt_barray_ptr *)> &change, int keptScans = 0)
{
    jpeg_decompress_struct in{};
    jpeg_error_mgr inErrors{};
    // The error manager has to be in place before jpeg_create_decompress(), which may already
    // report through it.
    in.err = jpeg_std_error(&inErrors);
    QFile file(from);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // libjpeg reads straight from this array and makes no copy, so it has to live until
    // decompression is finished.
    const QByteArray input = file.readAll();
    jpeg_create_decompress(&in);
    jpeg_mem_src(&in, reinterpret_cast<const unsigned char *>(input.constData()), static_cast<unsigned long>(input.size()));
    jpeg_read_header(&in, TRUE);
    // Reads the whole file into arrays of quantized coefficients, with no inverse transform, so
    // nothing is rounded on the way to the new file. The arrays belong to the decompressor and end
    // with it.
    jvirt_barray_ptr *coefficients = jpeg_read_coefficients(&in);
    if (change) {
        // The change is made in place, in the same arrays that are written out below.
        change(&in, coefficients);
    }

    jpeg_compress_struct out{};
    jpeg_error_mgr outErrors{};
    out.err = jpeg_std_error(&outErrors);
    jpeg_create_compress(&out);
    QByteArray written;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory and enlarges it as needed. The pointer and
    // the size are final only after jpeg_finish_compress(), and freeing the memory is left to the
    // caller.
    jpeg_mem_dest(&out, &buffer, &size);
    // Takes over the size, the sampling and the quantization tables, without which the same
    // coefficients would mean other pixels. It also resets the parameters to their defaults, scan
    // script included, so the script has to be set after it.
    jpeg_copy_critical_parameters(&in, &out);
    // Declared out here because the compressor keeps a pointer into it until the file is written.
    std::vector<jpeg_scan_info> script;
    if (scans == Scans::Progressive) {
        jpeg_simple_progression(&out);
    } else if (scans == Scans::OneEach) {
        for (int component = 0; component < out.num_components; ++component) {
            // One component, coefficients 0 to 63 and no successive approximation: a complete
            // sequential scan.
            script.push_back({1, {component, 0, 0, 0}, 0, 63, 0, 0});
        }
        // Taken after the last push_back(), since a growing vector moves its elements.
        out.scan_info = script.data();
        out.num_scans = int(script.size());
    }
    // This mostly sets things up; the coefficients are read and written in jpeg_finish_compress().
    // The decompressor that owns them must therefore not be finished before that call.
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    // A copy of its own, because the buffer is freed two steps later.
    written = QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(size));
    jpeg_destroy_compress(&out);
    std::free(buffer);
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);

    if (keptScans > 0) {
        // Up to the scan after the kept ones, then the end of the image.
        qsizetype at = 0;
        // Runs keptScans + 1 times, to stop at the first scan that is to go: to keep one scan, it
        // finds the first marker, then the second, and cuts in front of that. Compressed data
        // cannot be mistaken for a marker, as a 0xff byte in it is followed by a zero. A file with
        // too few scans fails the check.
        for (int scan = 0; scan <= keptScans; ++scan) {
            at = written.indexOf("\xff\xda", at + 1);
            QVERIFY(at > 0);
        }
        // With an end-of-image marker the shortened file is formally complete, so the decoder sees
        // missing scans and not a truncated file.
        written = written.left(at) + "\xff\xd9";
    }
    QFile output(to);
    QVERIFY(output.open(QIODevice::WriteOnly));
    QCOMPARE(output.write(written), written.size());
}
}

// Results of every kind, good and broken, against their sources.
class VerifierTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The recipe is a string that make() understands. The tools are what both making the source
    // and making the result need, and a row with an empty list runs everywhere.
    void verify_data()
    {
        QTest::addColumn<ImageType>("type");
        QTest::addColumn<QString>("recipe");
        QTest::addColumn<Fidelity>("fidelity");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QStringList>("tools");

        const QList<std::pair<const char *, ImageType>> formats{{"jpeg", ImageType::Jpeg},
                                                                {"png", ImageType::Png},
                                                                {"webp", ImageType::Webp},
                                                                {"svg", ImageType::Svg}};
        for (const auto &[name, type] : formats) {
            // encode() runs cwebp for WebP sources, so even the plain copy needs it. The other
            // formats are written by Qt or by svg().
            const QStringList tools = type == ImageType::Webp ? QStringList{u"cwebp"_s} : QStringList();
            const bool raster = type != ImageType::Svg;
            // The strictest comparison these rows ask of a type. The SVG rows stay with the
            // dimensions, as a drawing has no pixels of its own.
            const Fidelity exact = raster ? Fidelity::SamePixels : Fidelity::SameDimensions;
            QTest::addRow("%s copy", name) << type << u"copy"_s << exact << true << tools;
            // The loosest fidelity on purpose: a broken result must fail even where different
            // pixels would be accepted.
            QTest::addRow("%s cut at 50%%", name) << type << u"cut 50"_s << Fidelity::SameDimensions << false << tools;
            QTest::addRow("%s cut at 99%%", name) << type << u"cut 99"_s << exact << false << tools;
            QTest::addRow("%s header then garbage", name) << type << u"garbage"_s << Fidelity::SameDimensions << false << tools;
            QTest::addRow("%s other dimensions", name) << type << u"dimensions"_s << Fidelity::SameDimensions << false << tools;
            if (raster) {
                // The same files are judged twice, and only the fidelity turns the failure into a
                // pass. This shows that pixels are compared in the one case and left alone in the
                // other.
                QTest::addRow("%s one pixel changed, same pixels", name) << type << u"pixel"_s << Fidelity::SamePixels << false << tools;
                QTest::addRow("%s one pixel changed, same dimensions", name) << type << u"pixel"_s << Fidelity::SameDimensions << true << tools;
            }
        }

        const QStringList jpegoptim{u"jpegoptim"_s};
        // Other scans, same coefficients: a change of layout alone must not count as a change of
        // pixels.
        QTest::newRow("jpeg progressive transcode") << ImageType::Jpeg << u"progressive"_s << Fidelity::SamePixels << true << jpegoptim;
        QTest::newRow("jpeg lossless, stripped") << ImageType::Jpeg << u"jpegoptim"_s << Fidelity::SamePixels << true << jpegoptim;
        QTest::newRow("jpeg lossy, same pixels") << ImageType::Jpeg << u"jpegoptim lossy"_s << Fidelity::SamePixels << false << jpegoptim;
        QTest::newRow("jpeg lossy, same dimensions") << ImageType::Jpeg << u"jpegoptim lossy"_s << Fidelity::SameDimensions << true << jpegoptim;

        const QStringList oxipng{u"oxipng"_s};
        QTest::newRow("png oxipng") << ImageType::Png << u"oxipng"_s << Fidelity::SamePixels << true << oxipng;
        QTest::newRow("png oxipng to interlaced") << ImageType::Png << u"oxipng interlaced"_s << Fidelity::SamePixels << true << oxipng;
        QTest::newRow("png 16-bit reduced by oxipng") << ImageType::Png << u"oxipng 16-bit"_s << Fidelity::SamePixels << true << oxipng;
        QTest::newRow("png 16-bit cut to 8") << ImageType::Png << u"8-bit"_s << Fidelity::SamePixels << false << QStringList();
        // What lies under an alpha of 0 cannot be seen, so another color there still counts as the
        // same pixels. The next row is the counterpart: an alpha one step lower does count.
        QTest::newRow("png invisible color changed") << ImageType::Png << u"invisible color"_s << Fidelity::SamePixels << true << QStringList();
        QTest::newRow("png one alpha changed") << ImageType::Png << u"alpha"_s << Fidelity::SamePixels << false << QStringList();
        QTest::newRow("png malformed sBIT") << ImageType::Png << u"bad sBIT"_s << Fidelity::SamePixels << true << QStringList();
        // The pixels are those of the source, yet the damaged checksum alone must refuse the
        // result.
        QTest::newRow("png ancillary chunk with a bad CRC") << ImageType::Png << u"bad CRC"_s << Fidelity::SamePixels << false << QStringList();
        QTest::newRow("png unknown ancillary chunks") << ImageType::Png << u"unknown chunks"_s << Fidelity::SamePixels << true << QStringList();
        QTest::newRow("apng copy") << ImageType::Png << u"apng copy"_s << Fidelity::SamePixels << true << QStringList();
        QTest::newRow("apng frame dropped") << ImageType::Png << u"apng dropped"_s << Fidelity::SameDimensions << false << QStringList();
        // The change sits in the last frame, so a comparison that stopped at the first would miss
        // it.
        QTest::newRow("apng pixel changed in the last frame") << ImageType::Png << u"apng pixel"_s << Fidelity::SamePixels << false << QStringList();
        QTest::newRow("apng last frame's data cut") << ImageType::Png << u"apng cut frame"_s << Fidelity::SameDimensions << false << QStringList();

        const QStringList cwebp{u"cwebp"_s};
        QTest::newRow("webp lossless re-encoded") << ImageType::Webp << u"cwebp lossless"_s << Fidelity::SamePixels << true << cwebp;
        // What has to be kept are the pixels that the lossy source decodes to, not those of the
        // picture it was made from.
        QTest::newRow("webp lossy source re-encoded losslessly") << ImageType::Webp << u"cwebp from lossy"_s << Fidelity::SamePixels << true << cwebp;
        QTest::newRow("webp lossy, same pixels") << ImageType::Webp << u"cwebp lossy"_s << Fidelity::SamePixels << false << cwebp;
        QTest::newRow("webp lossy, same dimensions") << ImageType::Webp << u"cwebp lossy"_s << Fidelity::SameDimensions << true << cwebp;
        const QStringList img2webp{u"img2webp"_s};
        QTest::newRow("webp animation copy") << ImageType::Webp << u"animation copy"_s << Fidelity::SamePixels << true << img2webp;
        QTest::newRow("webp animation frame dropped") << ImageType::Webp << u"animation dropped"_s << Fidelity::SameDimensions << false << img2webp;
        QTest::newRow("webp animation cut at 99%") << ImageType::Webp << u"animation cut"_s << Fidelity::SameDimensions << false << img2webp;

        const QStringList scour{u"scour"_s};
        QTest::newRow("svg scour") << ImageType::Svg << u"scour"_s << Fidelity::SameDimensions << true << scour;
        QTest::newRow("svg scour, most") << ImageType::Svg << u"scour most"_s << Fidelity::SameDimensions << true << scour;
    }

    // Has make() write both files, verifies them once and compares the verdict with the row. A
    // reason must be given exactly when the result is refused.
    void verify()
    {
        QFETCH(ImageType, type);
        QFETCH(QString, recipe);
        QFETCH(Fidelity, fidelity);
        QFETCH(bool, passes);
        QFETCH(QStringList, tools);
        for (const QString &tool : std::as_const(tools)) {
            if (QStandardPaths::findExecutable(tool).isEmpty()) {
                QSKIP(qPrintable(tool + u" is not installed"_s));
            }
        }

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Set before make(), which finds its files through these members. The directory and
        // everything in it go when dir leaves scope, so the paths are good for this row only.
        m_dir = dir.path();
        const QString extension = extensionOf(type);
        m_source = m_dir + u"/source."_s + extension;
        m_result = m_dir + u"/result."_s + extension;
        make(type, recipe);
        // Without both files the verifier would refuse the result, and a row that expects a
        // refusal would seem to pass.
        if (QTest::currentTestFailed()) {
            return;
        }

        const Verification verification = verifyResultNow(m_source, m_result, type, fidelity);
        QVERIFY2(verification.passed == passes, qPrintable(verification.reason.isEmpty() ? u"passed"_s : verification.reason));
        QCOMPARE(verification.reason.isEmpty(), passes);
        // Neither of the fidelities in the table measures likeness, so the score has to keep its
        // value of -1.
        QCOMPARE(verification.score, -1.0);
    }

    // What the format's decoder says of a damaged source, with nothing to
    // compare and against a complete result of the same picture: a cut or a
    // bad checksum is damage, stray bytes that many cameras write are not.
    void sourceDamage_data()
    {
        QTest::addColumn<ImageType>("type");
        QTest::addColumn<QString>("recipe");
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<QStringList>("tools");
        const QStringList cwebp{u"cwebp"_s};
        QTest::newRow("jpeg cut") << ImageType::Jpeg << u"cut"_s << Damage::Truncated << QStringList();
        QTest::newRow("png cut") << ImageType::Png << u"cut"_s << Damage::Truncated << QStringList();
        QTest::newRow("webp cut") << ImageType::Webp << u"cut"_s << Damage::Truncated << cwebp;
        QTest::newRow("svg cut") << ImageType::Svg << u"cut"_s << Damage::Truncated << QStringList();
        QTest::newRow("png header checksum") << ImageType::Png << u"IHDR CRC"_s << Damage::Checksum << QStringList();
        QTest::newRow("png text checksum") << ImageType::Png << u"bad CRC"_s << Damage::Checksum << QStringList();
        QTest::newRow("jpeg stray bytes") << ImageType::Jpeg << u"stray"_s << Damage::None << QStringList();
        QTest::newRow("png whole") << ImageType::Png << u"copy"_s << Damage::None << QStringList();
        QTest::newRow("webp whole") << ImageType::Webp << u"copy"_s << Damage::None << cwebp;
    }

    // Spoils a whole file by recipe, then has the source judged alone and against the whole file.
    // Both ways must name the same damage. The "copy" recipe matches no branch and leaves the
    // bytes as they are.
    void sourceDamage()
    {
        QFETCH(ImageType, type);
        QFETCH(QString, recipe);
        QFETCH(Damage, damage);
        QFETCH(QStringList, tools);
        for (const QString &tool : std::as_const(tools)) {
            if (QStandardPaths::findExecutable(tool).isEmpty()) {
                QSKIP(qPrintable(tool + u" is not installed"_s));
            }
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        m_dir = dir.path();
        const QString extension = extensionOf(type);
        const QString whole = m_dir + u"/whole."_s + extension;
        const QString source = m_dir + u"/source."_s + extension;
        encode(type, picture(), whole);
        if (QTest::currentTestFailed()) {
            return;
        }
        QByteArray bytes = read(whole);
        if (recipe == "cut"_L1) {
            // Keeps nine tenths: of 1000 bytes, the first 900.
            bytes = bytes.left(bytes.size() * 9 / 10);
        } else if (recipe == "IHDR CRC"_L1) {
            // The last byte of the IHDR checksum: 8 bytes of signature, 4 of length, 4 of name and
            // 13 of data put the checksum at 29 to 32. The exclusive or with a value other than 0
            // is sure to change it.
            bytes[32] = char(bytes.at(32) ^ 0x55);
        } else if (recipe == "bad CRC"_L1) {
            // The length is given because the text holds a zero byte, at which the constructor
            // would stop: 7 for the keyword, 1 for the zero and 5 for the text make 13.
            QByteArray text = chunk("tEXt", QByteArray("Comment\0hello", 13));
            text[text.size() - 1] = char(text.at(text.size() - 1) ^ 1);
            // Offset 33 is the first byte after IHDR, so the file stays a proper sequence of
            // chunks.
            bytes.insert(33, text);
        } else if (recipe == "stray"_L1) {
            // Two zero bytes in front of the first scan's marker, where a decoder has to skip
            // ahead to find the next segment.
            bytes.insert(bytes.indexOf("\xff\xda"), QByteArray(2, '\0'));
        }
        write(source, bytes);

        const Verification alone = verifySource(source, type).result();
        QCOMPARE(alone.sourceDamage, damage);
        QCOMPARE(alone.passed, damage == Damage::None);
        QCOMPARE(alone.reason.isEmpty(), damage == Damage::None);
        // For the raster types the source is also compared with the undamaged file. The result is
        // complete here, so a refusal can come only from the source.
        if (type != ImageType::Svg) {
            for (const Fidelity fidelity : {Fidelity::SamePixels, Fidelity::SameDimensions}) {
                const Verification against = verifyResultNow(source, whole, type, fidelity);
                QCOMPARE(against.sourceDamage, damage);
                // Without damage just the damage value is checked in this loop; that whole files
                // pass is covered by verify().
                if (damage != Damage::None) {
                    QVERIFY(!against.passed);
                }
            }
        }
        QCOMPARE(damageText(damage).isEmpty(), damage == Damage::None);
    }

    // pngquant's results against a floor; the same picture scores 1.
    void perceptual_data()
    {
        QTest::addColumn<QString>("recipe");
        QTest::addColumn<double>("floor");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<double>("lowest");
        QTest::addColumn<double>("highest");

        QTest::newRow("copy") << u"copy"_s << 0.99 << true << 1.0 << 1.0;
        // The floor is also the lowest score allowed, and a highest of 0.999 makes sure that
        // pngquant did change the picture, so the row does not pass on an identical copy.
        QTest::newRow("pngquant") << u"pngquant"_s << defaultPerceptualFloor << true << defaultPerceptualFloor << 0.999;
        // The lower bound of -1 leaves the low end open; what matters is that a different picture
        // scores no more than 0.5.
        QTest::newRow("another picture") << u"other"_s << defaultPerceptualFloor << false << -1.0 << 0.5;
        QTest::newRow("smaller than a window") << u"tiny"_s << 0.99 << true << 1.0 << 1.0;
    }

    // Writes a smooth picture, derives the result from it and checks the score against a range as
    // well as the verdict against the floor.
    void perceptual()
    {
        QFETCH(QString, recipe);
        QFETCH(double, floor);
        QFETCH(bool, passes);
        QFETCH(double, lowest);
        QFETCH(double, highest);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath(u"source.png"_s);
        const QString result = dir.filePath(u"result.png"_s);
        // Smooth, as photographs are: noise alone is no test of likeness.
        QImage image(recipe == "tiny"_L1 ? QSize(5, 3) : QSize(160, 120), QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // A disc of radius 40 around (80, 60), the middle of the large picture, gives one
                // sharp edge in blue. The tiny picture lies wholly outside: at its corner (4, 2)
                // the sum is 5776 + 3364 = 9140, far above 1600.
                const bool inside = (x - 80) * (x - 80) + (y - 60) * (y - 60) < 40 * 40;
                image.setPixel(x, y, qRgb(x * 255 / image.width(), y * 255 / image.height(), inside ? 200 : 40));
            }
        }
        QVERIFY(image.save(source));
        if (recipe == "pngquant"_L1) {
            if (QStandardPaths::findExecutable(u"pngquant"_s).isEmpty()) {
                QSKIP("pngquant is not installed");
            }
            // pngquant exits with an error when it cannot reach the lower quality of 65, so the
            // exit code also tells that the result is a fair one.
            QCOMPARE(QProcess::execute(u"pngquant"_s, {u"--quality=65-90"_s, u"--output"_s, result, source}), 0);
        } else if (recipe == "other"_L1) {
            // The same size as the source, so that the likeness and not the dimensions decides. No
            // alpha either, as the source has none.
            QVERIFY(picture(image.size(), 3, false).save(result));
        } else {
            QVERIFY(QFile::copy(source, result));
        }

        const Verification verification = verifyResultNow(source, result, ImageType::Png, Fidelity::Perceptual, floor);
        // The small margin allows for rounding, since some rows expect a score of exactly 1.
        QVERIFY2(verification.score >= lowest - 1e-9 && verification.score <= highest + 1e-9, qPrintable(QString::number(verification.score)));
        QCOMPARE(verification.passed, passes);
    }

    // What a viewer would draw decides, not the markup.
    void svgRendering_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<bool>("looksDifferent");

        const auto icon = [](const QString &attributes, const QString &body) {
            // Both values go in with one call, so a percent sign and digit in the attributes would
            // not be taken for a place marker.
            return u"<svg xmlns=\"http://www.w3.org/2000/svg\" %1>%2</svg>"_s.arg(attributes, body);
        };
        const QString size = u"width=\"16\" height=\"16\""_s;
        const QString square = u"<rect x=\"2\" y=\"2\" width=\"12\" height=\"12\" fill=\"#000\"/>"_s;
        // As in GIMP's colour-picker icon: the style's white wins over the black attribute.
        const QString white = icon(size, u"<rect x=\"2\" y=\"2\" width=\"12\" height=\"12\" style=\"fill:#ffffff !important\"/>"_s);
        // In a style, "!important" is valid and the square is white. In a presentation attribute
        // it is not, so the fill is invalid and falls back to black.
        QTest::newRow("white style turned into a fill attribute")
            << white << icon(size, u"<rect x=\"2\" y=\"2\" width=\"12\" height=\"12\" fill=\"#ffffff !important\"/>"_s) << false << true;
        // The path runs from (2, 2) by 12 right, 12 down and back to x = 2, which is the same
        // square, and #fff is short for #ffffff.
        QTest::newRow("same drawing, other markup") << white << icon(size, u"<path fill=\"#fff\" d=\"M2 2h12v12H2z\"/>"_s) << true << false;
        QTest::newRow("rounded far below a pixel") << icon(size, u"<rect x=\"2.00004\" y=\"1.99996\" width=\"12.00003\" height=\"12\"/>"_s)
                                                   << icon(size, square) << true << false;
        // A pixel at 16 px shows only at four times the size.
        QTest::newRow("moved by a quarter pixel") << icon(size, square) << icon(size, u"<rect x=\"2.25\" y=\"2\" width=\"12\" height=\"12\"/>"_s) << false
                                                  << true;
        QTest::newRow("shape dropped") << icon(size, square + u"<circle cx=\"8\" cy=\"8\" r=\"3\" fill=\"red\"/>"_s) << icon(size, square) << false << true;
        // On a black ground the two look alike: one draws nothing there, the other draws black. A
        // lighter ground or the alpha is needed to tell them apart.
        QTest::newRow("transparent on white, black on black") << icon(size, u"<rect width=\"16\" height=\"16\" fill=\"#000\" fill-opacity=\"0\"/>"_s)
                                                              << icon(size, u"<rect width=\"16\" height=\"16\"/>"_s) << false << true;
        // Refused for its size, though the size is off by just 0.000002 and the drawing is the
        // same. That is why looksDifferent stays false.
        QTest::newRow("size rounded") << icon(u"width=\"16.000002\" height=\"16\""_s, square) << icon(size, square) << false << false;
        QTest::newRow("size from the viewBox kept") << icon(u"viewBox=\"0 0 16 16\""_s, square)
                                                    << icon(u"viewBox=\"0 0 16 16\""_s, u"<path d=\"M2 2h12v12H2z\"/>"_s) << true << false;
        // The result has neither a width and height nor a viewBox, so nothing in it states the
        // size of 16.
        QTest::newRow("size lost") << icon(size, square) << icon({}, square) << false << false;
        // Cuts "vg>" from the end, so the root element is never closed.
        QTest::newRow("result not XML") << icon(size, square) << icon(size, square).chopped(3) << false << false;
    }

    // Separates the two verdicts: a result may be refused without looking different, so passed and
    // looksDifferent are compared on their own.
    void svgRendering()
    {
        QFETCH(QString, source);
        QFETCH(QString, result);
        QFETCH(bool, passes);
        QFETCH(bool, looksDifferent);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        write(dir.filePath(u"source.svg"_s), source.toUtf8());
        write(dir.filePath(u"result.svg"_s), result.toUtf8());

        const Verification verification =
            verifyResult(dir.filePath(u"source.svg"_s), dir.filePath(u"result.svg"_s), ImageType::Svg, Fidelity::SameDimensions).result();
        QVERIFY2(verification.passed == passes, qPrintable(verification.reason.isEmpty() ? u"passed"_s : verification.reason));
        QCOMPARE(verification.looksDifferent, looksDifferent);
        QCOMPARE(verification.reason.isEmpty(), passes);
    }

    // The lossless path compares DCT coefficients, a sequential source's
    // row by row as it is decoded: a block changed anywhere, in any
    // component, or one never written, must not pass for the same.
    void jpegCoefficients_data()
    {
        // The scans travel as the number of the enum value and are cast back in the test. A
        // component of -1 means that no block is changed, a row of -1 the component's last row,
        // and keptScans of 0 that no scan is dropped.
        QTest::addColumn<int>("sourceScans");
        QTest::addColumn<int>("component");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("keptScans");
        QTest::addColumn<CoefficientMatch>("match");

        const QList<std::pair<const char *, Scans>> layouts{{"interleaved", Scans::Interleaved},
                                                            {"a scan each", Scans::OneEach},
                                                            {"progressive", Scans::Progressive}};
        for (const auto &[name, scans] : layouts) {
            const int layout = int(scans);
            QTest::addRow("%s, transcoded", name) << layout << -1 << 0 << 0 << CoefficientMatch::Same;
            // A difference is reported as Undecided, not as a refusal: unequal coefficients alone
            // do not prove unequal pixels.
            QTest::addRow("%s, luma's first row changed", name) << layout << 0 << 0 << 0 << CoefficientMatch::Undecided;
            QTest::addRow("%s, luma's last row changed", name) << layout << 0 << -1 << 0 << CoefficientMatch::Undecided;
            QTest::addRow("%s, red chroma's last row changed", name) << layout << 2 << -1 << 0 << CoefficientMatch::Undecided;
        }
        // libjpeg reads the missing components as zero, without a warning.
        QTest::newRow("a scan each, the chroma scans missing") << int(Scans::OneEach) << -1 << 0 << 1 << CoefficientMatch::Undecided;
    }

    // Writes a JPEG with Qt, lays it out anew as the source, then transcodes that to the result in
    // another layout, with one block changed if the row says so. The coefficient comparison and
    // the full verification are then checked in turn.
    void jpegCoefficients()
    {
        QFETCH(int, sourceScans);
        QFETCH(int, component);
        QFETCH(int, row);
        QFETCH(int, keptScans);
        QFETCH(CoefficientMatch, match);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Sizes that leave part of a block and of an MCU row over.
        const QString camera = dir.filePath(u"camera.jpg"_s);
        // For luma, 100 by 70 pixels make 13 by 9 blocks, of which the last column holds 4 pixels
        // and the last row 6. JPEG has no alpha, hence the picture without it and the conversion.
        QVERIFY(picture(QSize(100, 70), 3, false).convertToFormat(QImage::Format_RGB32).save(camera, "JPG", 90));
        const QString source = dir.filePath(u"source.jpg"_s);
        // The empty function leaves the coefficients as they are; transcode() tests for it before
        // calling.
        transcode(camera, source, Scans(sourceScans), {}, keptScans);
        const QString result = dir.filePath(u"result.jpg"_s);
        // As jpegoptim writes it, whole whatever the source lacks.
        transcode(keptScans > 0 ? camera : source,
                  result,
                  sourceScans == int(Scans::Progressive) ? Scans::Interleaved : Scans::Progressive,
                  [component, row](j_decompress_ptr info, jvirt_barray_ptr *coefficients) {
                      if (component < 0) {
                          return;
                      }
                      const jpeg_component_info &changed = info->comp_info[component];
                      // JDIMENSION is unsigned, so -1 has to be handled before the conversion.
                      // With 9 rows of luma blocks the last one is 8.
                      const JDIMENSION blockRow = row < 0 ? changed.height_in_blocks - 1 : JDIMENSION(row);
                      // The last argument asks for write access. libjpeg may keep such arrays
                      // partly in a temporary file, and without it the change could be lost when
                      // the row is swapped out.
                      JBLOCKARRAY blocks = (*info->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(info), coefficients[component], blockRow, 1, TRUE);
                      // The last real block of the row, and its first coefficient, the DC value. A
                      // DC value is 8 times the mean, so 8 steps of size q move the samples of the
                      // block by about q levels, which the pixel comparison below can see.
                      blocks[0][changed.width_in_blocks - 1][0] += 8;
                  });
        // A transcode that failed may have left no file, or an old one, to compare.
        if (QTest::currentTestFailed()) {
            return;
        }

        QString error;
        Damage damage = Damage::None;
        QCOMPARE(compareJpegCoefficients(source, result, size_t(64) * 1024 * 1024, &error, &damage), match);
        // Undecided is an ordinary answer and must come without an error text.
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Where the coefficients do not decide, the pixels do.
        const Verification verification = verifyResultNow(source, result, ImageType::Jpeg, Fidelity::SamePixels);
        // Passes only if no block was changed and no scan dropped. With the chroma scans missing,
        // the source has lost its color and the result has not, so the pixels differ.
        QVERIFY2(verification.passed == (component < 0 && keptScans == 0), qPrintable(verification.reason));
    }

    void verifiesOffTheCallingThread()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath(u"source.png"_s);
        const QString result = dir.filePath(u"result.png"_s);
        QVERIFY(picture().save(source));
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QFile cut(result);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        // Leaves out a single byte, the last of the checksum of IEND. All the pixel data is there,
        // yet the file is incomplete and must be refused.
        cut.write(file.read(file.size() - 1));
        // Writes out what is still buffered, so that the verifier reads the whole of the shortened
        // file.
        cut.close();

        // Both verifications are asked for before either result is waited for, so they may overlap
        // while reading the same source.
        QFuture<Verification> broken = verifyResult(source, result, ImageType::Png, Fidelity::SamePixels);
        QFuture<Verification> same = verifyResult(source, source, ImageType::Png, Fidelity::SamePixels);
        QVERIFY(!broken.result().passed);
        QVERIFY(same.result().passed);
    }

private:
    // Replaces a file that is already there, and fails the test on a short write.
    void write(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), data.size());
    }

    // A file that cannot be opened gives an empty array and does not fail the test by itself.
    QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Waits up to a minute. A program that does not start or does not end in time fails with its
    // name, one that crashes or returns an error with what it printed.
    void run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        QVERIFY2(process.waitForFinished(60000), qPrintable(program));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                 qPrintable(program + u": "_s + QString::fromUtf8(process.readAllStandardError())));
    }

    /// Writes @p image at @p path in the way the test's sources of @p type are made.
    void encode(ImageType type, const QImage &image, const QString &path)
    {
        switch (type) {
        case ImageType::Jpeg:
            // JPEG stores no alpha, so the picture is made opaque by the conversion. Quality 90
            // leaves room for the lossy recipe to go lower.
            QVERIFY(image.convertToFormat(QImage::Format_RGB32).save(path, "JPG", 90));
            break;
        case ImageType::Png:
            QVERIFY(image.save(path, "PNG"));
            break;
        case ImageType::Webp: {
            const QString png = path + u".png"_s;
            QVERIFY(image.save(png, "PNG"));
            // The option -exact keeps the color of invisible pixels, which cwebp may otherwise
            // change to save space.
            run(u"cwebp"_s, {u"-quiet"_s, u"-lossless"_s, u"-exact"_s, png, u"-o"_s, path});
            break;
        }
        case ImageType::Svg:
            // Of the image only the height is used; the drawing itself is fixed.
            write(path, svg(image.height()).toUtf8());
            break;
        case ImageType::Avif:
        case ImageType::Unsupported:
            break;
        }
    }

    // Three seeds give three different frames, and every call gives the same three, so a changed
    // list differs only where a recipe changes it.
    QList<QImage> frames() const
    {
        return {picture(s_size, 11), picture(s_size, 12), picture(s_size, 13)};
    }

    void animatedWebp(const QList<QImage> &images, const QString &path)
    {
        QStringList arguments{u"-lossless"_s, u"-exact"_s};
        for (qsizetype i = 0; i < images.size(); ++i) {
            // The frames are files in m_dir, numbered by position. A second call for the result
            // overwrites those of the source, which is already written by then.
            const QString frame = u"%1/frame%2.png"_s.arg(m_dir).arg(i);
            QVERIFY(images.at(i).save(frame));
            // The duration of 100 ms stands in front of each file, as img2webp applies it to the
            // frames that follow.
            arguments << u"-d"_s << u"100"_s << frame;
        }
        run(u"img2webp"_s, arguments << u"-o"_s << path);
    }

    /// Makes the source and the result that @p recipe describes.
    void make(ImageType type, const QString &recipe)
    {
        // The recipes with sources of their own come first and return. The order matters: "oxipng
        // 16-bit" also begins with "oxipng" and would otherwise reach that branch with an ordinary
        // picture.
        if (recipe.startsWith("apng"_L1)) {
            write(m_source, apng(frames()));
            QList<QImage> changed = frames();
            if (recipe == "apng copy"_L1) {
                QVERIFY(QFile::copy(m_source, m_result));
            } else if (recipe == "apng dropped"_L1) {
                changed.removeLast();
                write(m_result, apng(changed));
            } else if (recipe == "apng pixel"_L1) {
                changed.last().setPixel(40, 30, qRgba(1, 2, 3, 255));
                write(m_result, apng(changed));
            } else if (recipe == "apng cut frame"_L1) {
                // A well-formed file whose last frame lost the end of its zlib stream.
                const QByteArray bytes = read(m_source);
                // The last chunk of frame data. The search finds the name, and the 4 bytes before
                // it hold the length.
                const qsizetype name = bytes.lastIndexOf("fdAT");
                const qsizetype length = qFromBigEndian<quint32>(bytes.constData() + name - 4);
                // Drops the old chunk from its length field on and writes a shorter one: of 1000
                // bytes, the first 500, which are the 4 of the sequence number and 496 of
                // compressed data. The chunk is built anew, so its length and checksum are right,
                // and IEND is added because everything after the cut is gone.
                write(m_result, bytes.left(name - 4) + chunk("fdAT", bytes.mid(name + 4, length / 2)) + chunk("IEND", {}));
            }
            return;
        }
        if (recipe.startsWith("animation"_L1)) {
            animatedWebp(frames(), m_source);
            if (recipe == "animation copy"_L1) {
                QVERIFY(QFile::copy(m_source, m_result));
            } else if (recipe == "animation dropped"_L1) {
                // The first two of the three frames.
                animatedWebp(frames().mid(0, 2), m_result);
            } else {
                const QByteArray bytes = read(m_source);
                write(m_result, bytes.left(bytes.size() * 99 / 100));
            }
            return;
        }
        if (recipe.contains("16-bit"_L1) || recipe == "8-bit"_L1) {
            // The two recipes need opposite samples. For "8-bit" they must use all 16 bits, so
            // that the conversion loses something; for oxipng they must fit in 8, so that the
            // reduction is lossless.
            const QImage deep = deepPicture(recipe != "8-bit"_L1);
            QVERIFY(deep.save(m_source, "PNG"));
            if (recipe == "8-bit"_L1) {
                QVERIFY(deep.convertToFormat(QImage::Format_ARGB32).save(m_result, "PNG"));
            } else {
                QVERIFY(QFile::copy(m_source, m_result));
                run(u"oxipng"_s, {u"-q"_s, u"-o"_s, u"4"_s, u"--strip"_s, u"safe"_s, m_result});
                // Byte 24 is the bit depth in IHDR: after the 8 bytes of signature, 4 of length, 4
                // of name, 4 of width and 4 of height.
                QVERIFY2(read(m_result).at(24) == 8, "oxipng kept 16 bits; the row tests nothing");
            }
            return;
        }
        if (recipe == "cwebp from lossy"_L1) {
            const QString png = m_dir + u"/picture.png"_s;
            QVERIFY(picture().save(png));
            // Quality 70 without -lossless makes a source that is lossy itself.
            run(u"cwebp"_s, {u"-quiet"_s, u"-q"_s, u"70"_s, png, u"-o"_s, m_source});
        } else {
            encode(type, picture(), m_source);
        }
        if (QTest::currentTestFailed()) {
            return;
        }

        const QByteArray source = read(m_source);
        if (recipe == "copy"_L1) {
            QVERIFY(QFile::copy(m_source, m_result));
        } else if (recipe.startsWith("cut "_L1)) {
            // The number follows the four characters "cut ". Multiplying first keeps the
            // precision: 1001 bytes at 50 give 50050 / 100 = 500.
            write(m_result, source.left(source.size() * QStringView(recipe).mid(4).toInt() / 100));
        } else if (recipe == "garbage"_L1) {
            // The result keeps the header and the length of the source, so neither the dimensions
            // nor the file size gives the garbage away.
            const qsizetype header = headerLength(type, source);
            QByteArray garbage(source.size() - header, '\0');
            QRandomGenerator random(5);
            for (char &byte : garbage) {
                byte = char(random.bounded(256));
            }
            write(m_result, source.left(header) + garbage);
        } else if (recipe == "dimensions"_L1) {
            // One row more, 96 by 65: the smallest change in size there can be.
            encode(type, picture(s_size + QSize(0, 1)), m_result);
        } else if (recipe == "pixel"_L1) {
            QImage changed = picture();
            // A pixel in the opaque part, made black. Its red is at least 50 * 255 / 96 = 132 in
            // the source, so this is sure to be a change.
            changed.setPixel(50, 30, qRgba(0, 0, 0, 255));
            encode(type, changed, m_result);
        } else if (recipe == "invisible color"_L1 || recipe == "alpha"_L1) {
            QImage changed = picture();
            if (recipe == "alpha"_L1) {
                // Keeps the three color bytes and lowers the alpha from 255 to 254.
                changed.setPixel(50, 30, (changed.pixel(50, 30) & 0xffffff) | 0xfe000000);
            } else {
                for (int y = 0; y < s_size.height(); ++y) {
                    // Column 3 is in the band with alpha 0. The alpha stays 0 and just the colors
                    // differ.
                    changed.setPixel(3, y, qRgba(y, 255 - y, 9, 0));
                }
            }
            encode(type, changed, m_result);
        } else if (recipe == "bad sBIT"_L1 || recipe == "bad CRC"_L1 || recipe == "unknown chunks"_L1) {
            // After IHDR: one byte of sBIT where RGBA needs four, a text whose CRC
            // does not match, or chunks libpng does not know: the HDR chunks by
            // their draft names and one of an application's own.
            QByteArray extra = chunk("sBIT", QByteArray(1, 8));
            if (recipe == "bad CRC"_L1) {
                extra = chunk("tEXt", QByteArray("Comment\0hello", 13));
                extra[extra.size() - 1] = char(extra.at(extra.size() - 1) ^ 1);
            } else if (recipe == "unknown chunks"_L1) {
                extra = chunk("mDCv", QByteArray(24, 1)) + chunk("cLLi", QByteArray(8, 1)) + chunk("prVT", "private");
            }
            // IHDR has to be the first chunk and ends at byte 33: 8 of signature and 25 of chunk,
            // namely 4 of length, 4 of name, 13 of data and 4 of checksum.
            write(m_result, source.left(33) + extra + source.mid(33));
        } else if (recipe == "progressive"_L1 || recipe.startsWith("jpegoptim"_L1)) {
            // The options Pixtrim passes, printing the result as it does.
            QStringList options{u"--strip-all"_s, u"--keep-icc"_s};
            if (recipe == "progressive"_L1) {
                options << u"--all-progressive"_s;
            } else if (recipe == "jpegoptim lossy"_L1) {
                // Well below the source's quality of 90, so jpegoptim has to quantize the
                // coefficients again.
                options << u"--max=50"_s;
            }
            QProcess process;
            // With -f there is output even if jpegoptim gains nothing, and with --stdout the
            // source is left as it was.
            process.start(u"jpegoptim"_s, options << u"-f"_s << u"--stdout"_s << m_source);
            QVERIFY(process.waitForFinished(60000));
            QCOMPARE(process.exitCode(), 0);
            write(m_result, process.readAllStandardOutput());
        } else if (recipe.startsWith("oxipng"_L1)) {
            // oxipng rewrites the file it is given, so it gets a copy and the source stays whole.
            QVERIFY(QFile::copy(m_source, m_result));
            QStringList options{u"-q"_s, u"-o"_s, u"4"_s, u"--strip"_s, u"safe"_s};
            if (recipe == "oxipng interlaced"_L1) {
                options << u"-i"_s << u"1"_s;
            }
            run(u"oxipng"_s, options << m_result);
        } else if (recipe.startsWith("cwebp"_L1)) {
            QStringList options{u"-quiet"_s, u"-metadata"_s, u"icc"_s, u"-m"_s, u"6"_s};
            // With -lossless the value after -q sets the effort, not the loss. There is no -exact,
            // so cwebp may change invisible colors, and the result must still count as the same
            // pixels.
            options << (recipe == "cwebp lossy"_L1 ? QStringList{u"-q"_s, u"90"_s} : QStringList{u"-lossless"_s, u"-q"_s, u"100"_s});
            run(u"cwebp"_s, QStringList{m_source} + options + QStringList{u"-o"_s, m_result});
        } else if (recipe.startsWith("scour"_L1)) {
            QStringList options{u"-q"_s, u"-i"_s, m_source, u"-o"_s, m_result};
            if (recipe == "scour most"_L1) {
                options << u"--enable-viewboxing"_s << u"--enable-id-stripping"_s << u"--enable-comment-stripping"_s << u"--shorten-ids"_s
                        << u"--indent=none"_s;
            }
            run(u"scour"_s, options);
        } else {
            // A misspelt recipe that gets this far fails here, before it could pass as a row that
            // expects a refusal.
            QFAIL(qPrintable(u"no recipe "_s + recipe));
        }
    }

    // These three are how verify() hands the paths of the current row to make() and its helpers.
    // sourceDamage() sets only this one and keeps its paths to itself.
    QString m_dir;
    QString m_source;
    QString m_result;
};

// Runs without a GUI application object, so no display is needed; QImage works without one.
QTEST_GUILESS_MAIN(VerifierTest)

#include "tst_verifier.moc"
