// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "plan.h"

#include <QLocale>

#include <KLocalizedString>

#include <xxhash.h>

#include "colorprofile.h"
#include "metadata.h"
#include "optimizertable.h"
#include "pixtrimconfig.h"
#include "webpfeatures.h"

using namespace Qt::StringLiterals;

namespace
{
/// What a step on an image of @p type brings back: a PNG's color data
/// always, and under "keep metadata" every metadata segment of the source.
Finish finishFor(Config *settings, ImageType type)
{
    const bool keep = settings->keepMetadata();
    switch (type) {
    case ImageType::Jpeg:
        return keep ? keepJpegMetadata : nullptr;
    case ImageType::Png:
        return keep ? keepPngMetadata : keepColorProfile;
    case ImageType::Webp:
        return keep ? keepWebpMetadata : nullptr;
    case ImageType::Svg:
    case ImageType::Avif:
    case ImageType::Unsupported:
        break;
    }
    return nullptr;
}

/// What the row says of a lossy encoder's result at @p quality.
QString lossyAt(int quality)
{
    return i18nc("@info:status how the image was compressed; %1 is the quality setting", "Lossy, %1", quality);
}

// pngquant's exit statuses when it leaves the image alone.
constexpr int s_pngquantLarger = 98;
constexpr int s_pngquantQualityTooLow = 99;

/// The size @p settings fit an image of @p type into, or empty for none.
QSize fittedFor(Config *settings, ImageType type, const ShownImage &shown)
{
    if (type == ImageType::Svg || type == ImageType::Unsupported || shown.size.isEmpty()) {
        return {};
    }
    return fittedSize(shown.size, QSize(settings->maxWidth(), settings->maxHeight()));
}

/// Makes @p plan read the source scaled to @p fitted, and check its result against that.
void fitPlan(Config *settings, ImageType resultType, QSize fitted, Plan *plan)
{
    const bool jpeg = resultType == ImageType::Jpeg;
    plan->preparation = Preparation{fitted, jpeg ? settings->jpegQuality() : 0, settings->jpegProgressive(), settings->keepMetadata()};
    // Against the scaled source: exact where the steps are lossless, else above the floor.
    if (jpeg || plan->fidelity != Fidelity::SamePixels) {
        plan->fidelity = Fidelity::Perceptual;
    }
    plan->perceptualFloor = defaultPerceptualFloor;
    plan->resized = i18nc("@info:status %1 and %2 are the width and height in pixels",
                          "Resized to %1×%2",
                          QString::number(fitted.width()),
                          QString::number(fitted.height()));
}

Plan pngPlan(Config *settings, const ToolRow &oxipng, qint64 pixels)
{
    Plan plan;
    // Unless pngquant gives a result, the image takes the lossless path.
    plan.fidelity = Fidelity::SamePixels;
    if (!settings->pngLossless()) {
        const int floor = pngQualityFloor(settings);
        const ToolRow *pngquant = toolRow(u"pngquant"_s);
        plan.perceptualFloor = defaultPerceptualFloor;
        plan.steps.append({pngquant->tool(settings),
                           {s_pngquantLarger, s_pngquantQualityTooLow},
                           true,
                           // pngquant drops the EXIF block whatever it is told.
                           true,
                           finishFor(settings, ImageType::Png),
                           i18nc("@info:status how the image was compressed", "Lossy"),
                           [floor](int exitCode) {
                               return exitCode == s_pngquantQualityTooLow
                                   ? i18nc("@info:status how the image was compressed", "Lossless: lossy would fall below quality %1", floor)
                                   : i18nc("@info:status how the image was compressed", "Lossless: lossy was not smaller");
                           }});
    }
    // Its "--strip safe" keeps the profile but drops cICP and the HDR chunks.
    Step pack{oxipng.tool(settings), {}, false, !settings->keepMetadata(), finishFor(settings, ImageType::Png), {}, {}};
    if (settings->pngLosslessLevel() == pngMaximumLevel) {
        // zopfli's time grows with the pixels, and pays on drawings, not on large photos.
        if (pixels > 0 && pixels <= pngZopfliPixels) {
            pack.tool.arguments = [settings](const QString &, const QString &output) {
                return oxipngZopfliArguments(settings, output);
            };
            pack.taken = i18nc("@info:status how the image was compressed", "Maximum (zopfli)");
        } else {
            pack.taken = i18nc("@info:status how the image was compressed; %1 is a number of megapixels",
                               "Balanced: over %1 megapixels, too large for Maximum",
                               QLocale().toString(double(pngZopfliPixels) / 1e6, 'g', 3));
        }
    }
    plan.steps.append(pack);
    return plan;
}

Plan svgPlan(Config *settings, const ToolRow &svgo)
{
    Plan plan;
    plan.fidelity = fidelityFor(settings, ImageType::Svg);
    const ToolRow *scour = toolRow(u"scour"_s);
    const bool hasScour = !installedTool(scour->program).path.isEmpty();
    const bool hasSvgo = !installedTool(svgo.program).path.isEmpty() && !svgoConfig(settings->keepMetadata()).isEmpty();
    const Step safeScour{{scour->program, scourSafeArguments, scour->output, scour->recorded, scour->failures}, {}, false, false, nullptr, {}, {}};
    // Without either, svgo's run fails as the missing program the setup check names.
    if (hasSvgo || !hasScour) {
        plan.steps.append({svgo.tool(settings), {}, false, false, nullptr, {}, {}});
        if (hasScour) {
            plan.safer.append({safeScour});
        }
    } else {
        plan.steps.append({scour->tool(settings), {}, false, false, nullptr, {}, {}});
        if (hasScour && settings->svgMaximumLevel()) {
            plan.safer.append({safeScour});
        }
    }
    plan.saferDetail = i18nc("@info:status how the image was compressed", "Lighter clean-up: the stronger one would change how the image looks");
    return plan;
}

Plan webpPlan(Config *settings, const ImageInfo &image, const ToolRow &cwebp)
{
    Plan plan;
    plan.fidelity = fidelityFor(settings, ImageType::Webp);
    const WebpFeatures features = webpFeaturesOf(image.url.toLocalFile());
    if (!features.lossy) {
        plan.steps.append({cwebp.tool(settings),
                           {},
                           false,
                           !settings->keepMetadata(),
                           finishFor(settings, ImageType::Webp),
                           settings->webpLossless() ? QString() : lossyAt(settings->webpQuality()),
                           {}});
        return plan;
    }
    // A lossy picture loses its metadata as in any mode; only a lossy
    // re-encode may pay, and counts only where it is smaller than that.
    plan.detail = i18nc("@info:status how the image was compressed", "Lossy WebP, not re-encoded");
    if (!settings->keepMetadata()) {
        const ToolRow *webpmux = toolRow(u"webpmux"_s);
        for (const bool present : {features.exif, features.xmp}) {
            if (present) {
                plan.steps.append({webpmux->tool(settings), {}, false, true, nullptr, {}, {}});
            }
        }
        if (!plan.steps.isEmpty()) {
            plan.detail = i18nc("@info:status how the image was compressed", "Lossy WebP, metadata removed only");
        }
    }
    if (!settings->webpLossless()) {
        // Re-encoded, it says what any lossy WebP says.
        const QString notSmaller = plan.steps.isEmpty() ? QString() : plan.detail;
        plan.detail.clear();
        Step reencode{cwebp.tool(settings),
                      {},
                      false,
                      !settings->keepMetadata(),
                      finishFor(settings, ImageType::Webp),
                      lossyAt(settings->webpQuality()),
                      [notSmaller](int) {
                          // NOLINTNEXTLINE(performance-no-automatic-move): each decline reads the same text
                          return notSmaller;
                      }};
        reencode.onlyIfSmaller = true;
        plan.steps.append(reencode);
    }
    return plan;
}
}

Fidelity fidelityFor(Config *settings, ImageType type)
{
    switch (type) {
    case ImageType::Jpeg:
        return settings->jpegLossless() ? Fidelity::SamePixels : Fidelity::SameDimensions;
    case ImageType::Png:
        return settings->pngLossless() ? Fidelity::SamePixels : Fidelity::Perceptual;
    case ImageType::Webp:
        return settings->webpLossless() ? Fidelity::SamePixels : Fidelity::SameDimensions;
    case ImageType::Svg:
    case ImageType::Avif:
    case ImageType::Unsupported:
        break;
    }
    return Fidelity::SameDimensions;
}

Plan planFor(Config *settings, const ImageInfo &image, const ShownImage &shown)
{
    const ToolRow *row = toolFor(image.type);
    if (!row) {
        return {};
    }
    const QSize fitted = fittedFor(settings, image.type, shown);
    Plan plan;
    if (image.type == ImageType::Png) {
        // Maximum's limit counts the pixels it will pack: the scaled ones, where it scales.
        const qint64 pixels = fitted.isEmpty() ? readImageHeader(image.url.toLocalFile(), image.type).pixels() : qint64(fitted.width()) * fitted.height();
        plan = pngPlan(settings, *row, pixels);
    } else if (image.type == ImageType::Svg) {
        plan = svgPlan(settings, *row);
    } else if (image.type == ImageType::Webp && fitted.isEmpty()) {
        plan = webpPlan(settings, image, *row);
    } else if (image.type == ImageType::Webp) {
        // Scaled pixels are encoded anew, at the WebP settings.
        plan.fidelity = fidelityFor(settings, ImageType::Webp);
        plan.steps.append({row->tool(settings),
                           {},
                           false,
                           !settings->keepMetadata(),
                           addWebpMetadata,
                           settings->webpLossless() ? QString() : lossyAt(settings->webpQuality()),
                           {}});
    } else if (image.type == ImageType::Jpeg && !fitted.isEmpty()) {
        // Scaling is never lossless: libvips encodes at the lossy quality,
        // and jpegoptim only packs what it made.
        Tool packing = row->tool(settings);
        packing.arguments = [build = packing.arguments](const QString &source, const QString &output) {
            QStringList arguments = build(source, output);
            arguments.removeIf([](const QString &argument) {
                return argument.startsWith(u"--max="_s);
            });
            return arguments;
        };
        plan.steps.append({packing, {}, false, false, finishFor(settings, image.type), lossyAt(settings->jpegQuality()), {}});
    } else {
        plan.fidelity = fidelityFor(settings, image.type);
        const bool lossyJpeg = image.type == ImageType::Jpeg && !settings->jpegLossless();
        plan.steps.append({row->tool(settings),
                           {},
                           false,
                           row->stripsMetadata && !settings->keepMetadata(),
                           finishFor(settings, image.type),
                           lossyJpeg ? lossyAt(settings->jpegQuality()) : QString(),
                           {}});
    }
    plan.resultType = image.type;
    if (!fitted.isEmpty()) {
        fitPlan(settings, image.type, fitted, &plan);
    }
    return plan;
}

Plan conversionPlanFor(Config *settings, const ImageInfo &image, const ShownImage &shown, QString *kept)
{
    const ImageType target = convertedType(image.type, resultNaming(settings).convertTo);
    if (image.type == ImageType::Svg && resultNaming(settings).convertTo != ImageType::Unsupported) {
        *kept = i18nc("@info:status", "Kept SVG: vector images are not converted");
    }
    if (target == image.type) {
        return {};
    }
    const ToolRow *row = toolRow(target == ImageType::Webp ? u"cwebp"_s : u"avifenc"_s);
    // What is stored without loss stays so, when its format's setting says lossless.
    const WebpFeatures features = image.type == ImageType::Webp ? webpFeaturesOf(image.url.toLocalFile()) : WebpFeatures{};
    const bool lossless = (image.type == ImageType::Png && settings->pngLossless())
        || (image.type == ImageType::Webp && settings->webpLossless() && (!features.lossy || shown.hasAlpha));
    Plan plan;
    plan.resultType = target;
    plan.fidelity = lossless ? Fidelity::SamePixels : Fidelity::Perceptual;
    plan.perceptualFloor = defaultPerceptualFloor;
    plan.steps.append({row->conversion(settings, lossless), {}, !lossless, !settings->keepMetadata(), nullptr, {}, {}});
    plan.detail = i18nc("@info:status %1 is an image format", "Converted to %1", formatName(target));
    const QSize fitted = fittedFor(settings, image.type, shown);
    if (!fitted.isEmpty()) {
        fitPlan(settings, target, fitted, &plan);
    } else if (shown.orientation != 1 || (target == ImageType::Avif && image.type == ImageType::Webp)) {
        // Written upright, and for avifenc, which reads no WebP, as a PNG.
        plan.preparation = Preparation{shown.size, 0, false, settings->keepMetadata()};
    }
    // avifenc reads the EXIF, XMP and profile of libvips' PNG; cwebp only some.
    if (plan.preparation && target == ImageType::Webp) {
        plan.steps.first().finish = addWebpMetadata;
    }
    return plan;
}

QString formatName(ImageType type)
{
    switch (type) {
    case ImageType::Jpeg:
        return u"JPEG"_s;
    case ImageType::Png:
        return u"PNG"_s;
    case ImageType::Svg:
        return u"SVG"_s;
    case ImageType::Webp:
        return u"WebP"_s;
    case ImageType::Avif:
        return u"AVIF"_s;
    case ImageType::Unsupported:
        break;
    }
    return {};
}

QString fingerprintOf(Config *settings, const ImageInfo &image, const Plan &plan)
{
    QStringList parts{u"pixtrim-plan-1"_s, QString::number(int(image.type)), QString::number(int(plan.fidelity)), QString::number(plan.perceptualFloor)};
    parts << QString::number(settings->keepMetadata());
    // The size it was scaled to and the format it was made in, so that a new box or target does the work again.
    parts << QString::number(int(plan.resultType));
    if (plan.preparation) {
        parts << u"prepared"_s << QString::number(plan.preparation->size.width()) << QString::number(plan.preparation->size.height())
              << QString::number(plan.preparation->jpegQuality) << QString::number(plan.preparation->progressive);
    }
    for (const Step &step : plan.steps) {
        // The tool as installed: an update changes its size or date, and may change what it makes.
        const InstalledTool installed = installedTool(step.tool.program);
        parts << step.tool.program << installed.path << QString::number(installed.size) << QString::number(installed.modifiedMs);
        // Placeholders stand for the files, so that only the settings show.
        parts << step.tool.arguments(u"<source>"_s, u"<output>"_s);
        parts << QString::number(step.lossy) << QString::number(step.stripsMetadata) << QString::number(step.finish != nullptr);
    }
    const QByteArray text = parts.join(QChar(0)).toUtf8();
    return QString::number(XXH3_64bits(text.constData(), size_t(text.size())), 16);
}
