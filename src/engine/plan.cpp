// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "plan.h"

#include <QLocale>
#include <QStandardPaths>

#include <KLocalizedString>

#include "colorprofile.h"
#include "metadata.h"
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
    case ImageType::Unsupported:
        break;
    }
    return nullptr;
}

// pngquant's exit statuses when it leaves the image alone.
constexpr int s_pngquantLarger = 98;
constexpr int s_pngquantQualityTooLow = 99;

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
    const bool hasScour = !QStandardPaths::findExecutable(scour->program).isEmpty();
    const bool hasSvgo = !QStandardPaths::findExecutable(svgo.program).isEmpty() && !svgoConfig(settings->keepMetadata()).isEmpty();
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
        plan.steps.append({cwebp.tool(settings), {}, false, !settings->keepMetadata(), finishFor(settings, ImageType::Webp), {}, {}});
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
        // Re-encoded, it says nothing more, as any lossy WebP.
        const QString notSmaller = plan.steps.isEmpty() ? QString() : plan.detail;
        plan.detail.clear();
        Step reencode{cwebp.tool(settings), {}, false, !settings->keepMetadata(), finishFor(settings, ImageType::Webp), {}, [notSmaller](int) {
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
    case ImageType::Unsupported:
        break;
    }
    return Fidelity::SameDimensions;
}

Plan planFor(Config *settings, const ImageInfo &image)
{
    const ToolRow *row = toolFor(image.type);
    if (!row) {
        return {};
    }
    if (image.type == ImageType::Png) {
        return pngPlan(settings, *row, readImageHeader(image.url.toLocalFile(), image.type).pixels());
    }
    if (image.type == ImageType::Webp) {
        return webpPlan(settings, image, *row);
    }
    if (image.type == ImageType::Svg) {
        return svgPlan(settings, *row);
    }
    Plan plan;
    plan.fidelity = fidelityFor(settings, image.type);
    plan.steps.append({row->tool(settings), {}, false, row->stripsMetadata && !settings->keepMetadata(), finishFor(settings, image.type), {}, {}});
    return plan;
}
