// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "verifier.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <QFile>
#include <QRect>
#include <QSvgRenderer>
#include <QThreadPool>
#include <QXmlStreamReader>
#include <QtConcurrentRun>
#include <QtEndian>

#include <KLocalizedString>

#include <sys/resource.h>
#include <unistd.h>

#include "decoder.h"
#include "imagelibraries.h"
#include "ssim.h"
#include "svgverdict.h"

using namespace Qt::StringLiterals;

namespace
{
// QThreadPool's default limit is one thread per core, which is the cap we want.
Q_GLOBAL_STATIC(QThreadPool, s_pool)

/// Checking is batch work too, if less so than the tools at +10: with every
/// core busy, the thread that starts them and draws the window waited tens
/// of milliseconds for a core behind the checks of 15 results.
void belowTheWindow()
{
    // Pool threads are reused for many checks, so the flag is kept per thread; without it, each
    // check would add another 5 to the niceness.
    thread_local bool lowered = false;
    if (std::exchange(lowered, true)) {
        return;
    }
    // On Linux, niceness belongs to a thread, and PRIO_PROCESS with a thread's id changes that
    // thread alone, leaving the rest of the application as it was.
    const auto thread = id_t(::gettid());
    // getpriority() may return -1 as a real niceness, so only errno, cleared beforehand, tells a
    // failure.
    errno = 0;
    const int niceness = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0) {
        ::setpriority(PRIO_PROCESS, thread, niceness + 5);
    }
}

Verification rejected(const QString &reason)
{
    // A score of -1 stands for no SSIM measured, here as in the verdicts that pass without one.
    return {false, reason, -1};
}

/// The first pixel of two rows that differs, or -1; fully transparent pixels
/// are alike whatever their color, since encoders may drop invisible color.
qsizetype firstDifference(const uchar *a, const uchar *b, qsizetype width, int sampleBytes, Layout layout)
{
    const size_t pixelBytes = 4 * size_t(sampleBytes);
    // Most of the cost is saved when rows are equal: one comparison of the whole row settles it,
    // and the loop over pixels runs only after a mismatch.
    if (std::memcmp(a, b, size_t(width) * pixelBytes) == 0) {
        return -1;
    }
    const auto transparent = [sampleBytes](const uchar *pixel) {
        // Alpha is the fourth sample and both of its bytes must be 0: bytes 6 and 7 of a 16-bit
        // pixel, while for 8 bits both indexes name byte 3.
        return pixel[3 * qsizetype(sampleBytes)] == 0 && pixel[4 * qsizetype(sampleBytes) - 1] == 0;
    };
    for (qsizetype x = 0; x < width; ++x) {
        const uchar *pa = a + size_t(x) * pixelBytes;
        const uchar *pb = b + size_t(x) * pixelBytes;
        // Only RGBA has alpha. In the CMYK layouts the fourth sample is black, so a 0 there must
        // not excuse a difference in the other inks.
        if (std::memcmp(pa, pb, pixelBytes) != 0 && !(layout == Layout::Rgba && transparent(pa) && transparent(pb))) {
            return x;
        }
    }
    // Reached when the rows differ only in the color of fully transparent pixels.
    return -1;
}

// The source's damage is passed on beside the reason, so that a caller can tell a bad source from
// a bad result.
Verification damagedSource(const Decoder &source)
{
    Verification verification = rejected(u"the source is damaged, so no result may take its place: "_s + source.error());
    verification.sourceDamage = source.damage();
    return verification;
}

// Reads both images in step, one row of each at a time, so no whole frame is buffered here. The
// result goes first at every step, so if both fail at the same point, the result is the one
// reported.
Verification verifyRaster(Decoder &source, Decoder &result, Fidelity fidelity, double perceptualFloor)
{
    const auto broken = [&result] {
        return rejected(u"the result does not decode completely: "_s + result.error());
    };
    const auto sourceBroken = [&source] {
        return source.damage() != Damage::None ? damagedSource(source)
                                               : rejected(u"the source does not decode, so the result cannot be checked: "_s + source.error());
    };
    if (!result.open()) {
        return broken();
    }
    if (!source.open()) {
        return sourceBroken();
    }
    if (result.size() != source.size()) {
        return rejected(u"the result is %1×%2 pixels, the source %3×%4"_s.arg(result.size().width())
                            .arg(result.size().height())
                            .arg(source.size().width())
                            .arg(source.size().height()));
    }
    if (result.frames() != source.frames()) {
        return rejected(u"the result has %1 frames, the source %2"_s.arg(result.frames()).arg(source.frames()));
    }
    const bool samePixels = fidelity == Fidelity::SamePixels;
    // Pixels are compared as raw bytes in this mode, which means nothing across layouts. The
    // perceptual mode goes through lumaOf(), which takes each side's own layout.
    if (samePixels && result.layout() != source.layout()) {
        return rejected(u"the result stores its colors unlike the source"_s);
    }
    // The row buffers below are sized, and firstDifference() steps, by the source's sample size
    // for both images, so the two must agree before any row is read.
    if (result.sampleBytes() != source.sampleBytes()) {
        result.widen();
        source.widen();
    }

    const bool perceptual = fidelity == Fidelity::Perceptual;
    // One Ssim serves all frames: its beginFrame() resets the block rows but not the totals, so
    // the score is the mean over the windows of the whole animation, not of the last frame.
    Ssim ssim;
    for (int index = 0; index < source.frames(); ++index) {
        FrameInfo sourceFrame, resultFrame;
        if (!result.beginFrame(index, &resultFrame)) {
            return broken();
        }
        if (!source.beginFrame(index, &sourceFrame)) {
            return sourceBroken();
        }
        // Equal frames also let the source's width and height below drive the reading of both
        // images.
        if (resultFrame != sourceFrame) {
            return rejected(u"frame %1 differs from the source's in place, size or timing"_s.arg(index + 1));
        }
        const qsizetype width = sourceFrame.rect.width();
        std::vector<uchar> sourceRow(size_t(width) * 4 * size_t(source.sampleBytes()));
        std::vector<uchar> resultRow(sourceRow.size());
        // The luma buffers stay empty unless they are needed; addRow() takes its row length from
        // them, so they hold exactly one value per pixel.
        std::vector<double> sourceLuma(perceptual ? size_t(width) : 0);
        std::vector<double> resultLuma(sourceLuma.size());
        ssim.beginFrame(width);
        for (int y = 0; y < sourceFrame.rect.height(); ++y) {
            if (!result.readRow(resultRow.data())) {
                return broken();
            }
            if (!source.readRow(sourceRow.data())) {
                return sourceBroken();
            }
            // With a fidelity that is neither of these two, the rows are still read, which proves
            // that both files decode, but their pixels are not compared.
            if (samePixels) {
                if (const qsizetype x = firstDifference(sourceRow.data(), resultRow.data(), width, source.sampleBytes(), source.layout()); x >= 0) {
                    return rejected(u"the pixel at %1, %2 of frame %3 differs from the source's"_s.arg(x).arg(y).arg(index + 1));
                }
            } else if (perceptual) {
                lumaOf(sourceRow.data(), width, source.sampleBytes(), source.layout(), &sourceLuma);
                lumaOf(resultRow.data(), width, result.sampleBytes(), result.layout(), &resultLuma);
                ssim.addRow(sourceLuma, resultLuma);
            }
        }
    }
    // Decoding every row is not enough: finish() must also succeed before the result can pass.
    if (!result.finish()) {
        return broken();
    }
    // A source read to its end, where a cut or a bad checksum shows, decodes
    // with warnings only: a result must not pass for what it lost.
    if (!source.finish() || source.damage() != Damage::None) {
        return sourceBroken();
    }
    Verification verification{true, {}, -1};
    if (perceptual) {
        verification.score = ssim.score();
        // The floor itself still passes: with a floor of 0.98, a score of 0.98 is accepted and
        // 0.9712 is refused. The score is kept in the verdict either way.
        if (verification.score < perceptualFloor) {
            verification.passed = false;
            verification.reason = u"the result's SSIM against the source is %1, below %2"_s.arg(verification.score, 0, 'f', 4).arg(perceptualFloor);
        }
    }
    return verification;
}

/// The size an SVG renders at, or an empty size with @p error set, and
/// @p damage where the XML itself is broken.
QSize svgSize(const QString &path, QString *error, Damage *damage = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    const QByteArray data = file.readAll();
    // QSvgRenderer draws what it parsed before a cut, so check the whole XML.
    // A compressed SVG is left to the renderer, which reads it whole.
    if (!data.startsWith("\x1f\x8b")) {
        QXmlStreamReader xml(data);
        while (!xml.atEnd()) {
            xml.readNext();
        }
        if (xml.hasError()) {
            *error = u"line %1: %2"_s.arg(xml.lineNumber()).arg(xml.errorString());
            // Damage is reported for broken XML alone. The other failures in this function set
            // only the error text, and verifySource() relies on that difference.
            if (damage) {
                *damage = xml.error() == QXmlStreamReader::PrematureEndOfDocumentError ? Damage::Truncated : Damage::Corrupt;
            }
            return {};
        }
    }
    // The renderer gets the bytes already read, so the XML check and the drawing see the same
    // content.
    const QSvgRenderer renderer(data);
    if (!renderer.isValid()) {
        *error = u"not a drawable SVG"_s;
        return {};
    }
    if (renderer.defaultSize().isEmpty()) {
        *error = u"it has no size"_s;
        return {};
    }
    return renderer.defaultSize();
}
}

QString damageText(Damage damage)
{
    switch (damage) {
    case Damage::None:
        // Falls out of the switch to the empty string, so an undamaged image has no text to show.
        break;
    case Damage::Truncated:
        return i18nc("@info how an image is damaged", "truncated");
    case Damage::Checksum:
        return i18nc("@info how an image is damaged", "checksum error");
    case Damage::Corrupt:
        return i18nc("@info how an image is damaged", "corrupt data");
    }
    return {};
}

Verification verifyResultNow(const QString &source, const QString &result, ImageType type, Fidelity fidelity, double perceptualFloor)
{
    return verifyConvertedNow(source, type, result, type, fidelity, perceptualFloor);
}

Verification
verifyConvertedNow(const QString &source, ImageType sourceType, const QString &result, ImageType resultType, Fidelity fidelity, double perceptualFloor)
{
    // The lossless shortcuts below apply only when both types match; any other pair goes to the
    // decoders.
    const ImageType type = resultType;
    if (sourceType == ImageType::Svg && type == ImageType::Svg) {
        QString missing;
        // The SVG check comes from a library set that may not be available; a null pointer then
        // turns into a refusal with the reason in missing, never into a pass.
        ImageLibraries *libraries = imageLibraries(&missing);
        return libraries ? libraries->verifySvg(source, result) : svgRefusal(missing);
    }
    if (sourceType == ImageType::Jpeg && type == ImageType::Jpeg && fidelity == Fidelity::SamePixels) {
        // A lossless transcode keeps every coefficient: comparing them skips
        // the inverse DCT, upsampling and color conversion of both files.
        // The result's are held whole, so a large photo is compared row by row
        // below, as is anything whose coefficients differ: its pixels are the judge.
        QString error;
        Damage damage = Damage::None;
        switch (compareJpegCoefficients(source, result, size_t(64) * 1024 * 1024, &error, &damage)) {
        // Equal coefficients settle the check without decoding a single pixel.
        case CoefficientMatch::Same:
            return {true, {}, -1};
        case CoefficientMatch::ResultDamaged:
            return rejected(u"the result does not decode completely: "_s + error);
        case CoefficientMatch::SourceDamaged: {
            // Built by hand like damagedSource(), since no Decoder exists yet to ask for the error
            // and the damage.
            Verification verification = rejected(u"the source is damaged, so no result may take its place: "_s + error);
            verification.sourceDamage = damage;
            return verification;
        }
        // Not a verdict: control goes on to the full decoding below, which compares the pixels.
        case CoefficientMatch::Undecided:
            break;
        }
    }
    const std::unique_ptr<Decoder> resultDecoder = decoderFor(type, result, true);
    const std::unique_ptr<Decoder> sourceDecoder = decoderFor(sourceType, source, false);
    // Either pointer may be null for a type without a decoder, so this must come before both are
    // dereferenced.
    if (!resultDecoder || !sourceDecoder) {
        return rejected(u"not a format that can be verified"_s);
    }
    return verifyRaster(*sourceDecoder, *resultDecoder, fidelity, perceptualFloor);
}

QFuture<Verification> verifySource(const QString &path, ImageType type)
{
    // The path is captured by value because the task may start after this function has returned
    // and the caller's string is gone.
    return QtConcurrent::run(s_pool(), [path, type] {
        belowTheWindow();
        if (type == ImageType::Svg) {
            QString error;
            Damage damage = Damage::None;
            // The size is not used; the call is made for the damage it reports, and that alone
            // decides the verdict.
            svgSize(path, &error, &damage);
            Verification verification = damage == Damage::None ? Verification{true, {}, -1} : rejected(u"the XML is broken: "_s + error);
            verification.sourceDamage = damage;
            return verification;
        }
        const std::unique_ptr<Decoder> decoder = decoderFor(type, path, false);
        if (!decoder) {
            return rejected(u"not a format that can be verified"_s);
        }
        // Called right after a step fails, while the decoder still holds that step's error and
        // damage.
        const auto broken = [&decoder] {
            Verification verification = rejected(u"the image does not decode completely: "_s + decoder->error());
            verification.sourceDamage = decoder->damage();
            return verification;
        };
        if (!decoder->open()) {
            return broken();
        }
        std::vector<uchar> row;
        for (int index = 0; index < decoder->frames(); ++index) {
            FrameInfo frame;
            if (!decoder->beginFrame(index, &frame)) {
                return broken();
            }
            // Frames may differ in width, so the one buffer is fitted anew to each of them.
            row.resize(size_t(frame.rect.width()) * 4 * size_t(decoder->sampleBytes()));
            // The pixels are thrown away; reading each row is what makes the decoder run into
            // damage.
            for (int y = 0; y < frame.rect.height(); ++y) {
                if (!decoder->readRow(row.data())) {
                    return broken();
                }
            }
        }
        // Both tests are needed, since a decoder may finish and still have recorded damage along
        // the way; such a source is reported as broken.
        return decoder->finish() && decoder->damage() == Damage::None ? Verification{true, {}, -1} : broken();
    });
}

QFuture<Verification>
verifyConverted(const QString &source, ImageType sourceType, const QString &result, ImageType resultType, Fidelity fidelity, double perceptualFloor)
{
    // Everything is captured by value, so the task does not depend on the caller's arguments
    // staying alive.
    return QtConcurrent::run(s_pool(), [=] {
        belowTheWindow();
        return verifyConvertedNow(source, sourceType, result, resultType, fidelity, perceptualFloor);
    });
}

QFuture<Verification> verifyResult(const QString &source, const QString &result, ImageType type, Fidelity fidelity, double perceptualFloor)
{
    return QtConcurrent::run(s_pool(), [source, result, type, fidelity, perceptualFloor] {
        // Lowered inside the task, because it must act on the pool thread and not on the thread
        // that asked for the check.
        belowTheWindow();
        return verifyResultNow(source, result, type, fidelity, perceptualFloor);
    });
}
