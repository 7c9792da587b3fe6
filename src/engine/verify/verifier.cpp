// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "verifier.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <QRect>
#include <QThreadPool>
#include <QtConcurrentRun>
#include <QtEndian>

#include "decoder.h"
#include "ssim.h"
#include "svgrenderer.h"

using namespace Qt::StringLiterals;

namespace
{
// QThreadPool's default limit is one thread per core, which is the cap we want.
Q_GLOBAL_STATIC(QThreadPool, s_pool)

Verification rejected(const QString &reason)
{
    return {false, reason, -1};
}

/// The first pixel of two rows that differs, or -1; fully transparent pixels
/// are alike whatever their color, since encoders may drop invisible color.
qsizetype firstDifference(const uchar *a, const uchar *b, qsizetype width, int sampleBytes, Layout layout)
{
    const size_t pixelBytes = 4 * size_t(sampleBytes);
    if (std::memcmp(a, b, size_t(width) * pixelBytes) == 0) {
        return -1;
    }
    const auto transparent = [sampleBytes](const uchar *pixel) {
        return pixel[3 * qsizetype(sampleBytes)] == 0 && pixel[4 * qsizetype(sampleBytes) - 1] == 0;
    };
    for (qsizetype x = 0; x < width; ++x) {
        const uchar *pa = a + size_t(x) * pixelBytes;
        const uchar *pb = b + size_t(x) * pixelBytes;
        if (std::memcmp(pa, pb, pixelBytes) != 0 && !(layout == Layout::Rgba && transparent(pa) && transparent(pb))) {
            return x;
        }
    }
    return -1;
}

Verification verifyRaster(Decoder &source, Decoder &result, Fidelity fidelity, double perceptualFloor)
{
    const auto broken = [&result] {
        return rejected(u"the result does not decode completely: "_s + result.error());
    };
    if (!result.open()) {
        return broken();
    }
    if (!source.open()) {
        return rejected(u"the source does not decode, so the result cannot be checked: "_s + source.error());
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
    if (samePixels && result.layout() != source.layout()) {
        return rejected(u"the result stores its colors unlike the source"_s);
    }
    if (result.sampleBytes() != source.sampleBytes()) {
        result.widen();
        source.widen();
    }

    const bool perceptual = fidelity == Fidelity::Perceptual;
    Ssim ssim;
    for (int index = 0; index < source.frames(); ++index) {
        FrameInfo sourceFrame, resultFrame;
        if (!result.beginFrame(index, &resultFrame)) {
            return broken();
        }
        if (!source.beginFrame(index, &sourceFrame)) {
            return rejected(u"the source does not decode, so the result cannot be checked: "_s + source.error());
        }
        if (resultFrame != sourceFrame) {
            return rejected(u"frame %1 differs from the source's in place, size or timing"_s.arg(index + 1));
        }
        const qsizetype width = sourceFrame.rect.width();
        std::vector<uchar> sourceRow(size_t(width) * 4 * size_t(source.sampleBytes()));
        std::vector<uchar> resultRow(sourceRow.size());
        std::vector<double> sourceLuma(perceptual ? size_t(width) : 0);
        std::vector<double> resultLuma(sourceLuma.size());
        ssim.beginFrame(width);
        for (int y = 0; y < sourceFrame.rect.height(); ++y) {
            if (!result.readRow(resultRow.data())) {
                return broken();
            }
            if (!source.readRow(sourceRow.data())) {
                return rejected(u"the source does not decode, so the result cannot be checked: "_s + source.error());
            }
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
    if (!result.finish()) {
        return broken();
    }
    Verification verification{true, {}, -1};
    if (perceptual) {
        verification.score = ssim.score();
        if (verification.score < perceptualFloor) {
            verification.passed = false;
            verification.reason = u"the result's SSIM against the source is %1, below %2"_s.arg(verification.score, 0, 'f', 4).arg(perceptualFloor);
        }
    }
    return verification;
}

}

Verification verifyResultNow(const QString &source, const QString &result, ImageType type, Fidelity fidelity, double perceptualFloor)
{
    return verifyConvertedNow(source, type, result, type, fidelity, perceptualFloor);
}

Verification
verifyConvertedNow(const QString &source, ImageType sourceType, const QString &result, ImageType resultType, Fidelity fidelity, double perceptualFloor)
{
    const ImageType type = resultType;
    if (sourceType == ImageType::Svg && type == ImageType::Svg) {
        return verifySvg(source, result);
    }
    if (sourceType == ImageType::Jpeg && type == ImageType::Jpeg && fidelity == Fidelity::SamePixels) {
        // A lossless transcode keeps every coefficient: comparing them skips
        // the inverse DCT, upsampling and color conversion of both files.
        // They are held whole, so a large photo is compared row by row below,
        // as is anything whose coefficients differ: its pixels are the judge.
        QString error;
        switch (compareJpegCoefficients(source, result, size_t(64) * 1024 * 1024, &error)) {
        case CoefficientMatch::Same:
            return {true, {}, -1};
        case CoefficientMatch::ResultDamaged:
            return rejected(u"the result does not decode completely: "_s + error);
        case CoefficientMatch::Undecided:
            break;
        }
    }
    const std::unique_ptr<Decoder> resultDecoder = decoderFor(type, result, true);
    const std::unique_ptr<Decoder> sourceDecoder = decoderFor(sourceType, source, false);
    if (!resultDecoder || !sourceDecoder) {
        return rejected(u"not a format that can be verified"_s);
    }
    return verifyRaster(*sourceDecoder, *resultDecoder, fidelity, perceptualFloor);
}

QFuture<Verification> verifySource(const QString &path, ImageType type)
{
    return QtConcurrent::run(s_pool(), [path, type] {
        const std::unique_ptr<Decoder> decoder = decoderFor(type, path, false);
        if (!decoder) {
            return rejected(u"not a format that can be verified"_s);
        }
        const auto broken = [&decoder] {
            return rejected(u"the image does not decode completely: "_s + decoder->error());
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
            row.resize(size_t(frame.rect.width()) * 4 * size_t(decoder->sampleBytes()));
            for (int y = 0; y < frame.rect.height(); ++y) {
                if (!decoder->readRow(row.data())) {
                    return broken();
                }
            }
        }
        return decoder->finish() ? Verification{true, {}, -1} : broken();
    });
}

QFuture<Verification>
verifyConverted(const QString &source, ImageType sourceType, const QString &result, ImageType resultType, Fidelity fidelity, double perceptualFloor)
{
    return QtConcurrent::run(s_pool(), [=] {
        return verifyConvertedNow(source, sourceType, result, resultType, fidelity, perceptualFloor);
    });
}

QFuture<Verification> verifyResult(const QString &source, const QString &result, ImageType type, Fidelity fidelity, double perceptualFloor)
{
    return QtConcurrent::run(s_pool(), [source, result, type, fidelity, perceptualFloor] {
        return verifyResultNow(source, result, type, fidelity, perceptualFloor);
    });
}
