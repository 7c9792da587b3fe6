// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "optimizertable.h"

#include <KLocalizedString>

#include "colorprofile.h"
#include "metadata.h"
#include "pixtrimconfig.h"
#include "webpfeatures.h"

using namespace Qt::StringLiterals;

namespace
{

QStringList jpegoptimArguments(Config *settings, const QString &source, const QString &)
{
    // Verbose, it gives libjpeg's reason for a failure, such as "Insufficient memory".
    QStringList options{u"-v"_s};
    if (!settings->keepMetadata()) {
        // The color profile changes how the picture looks; it is not private data.
        options << u"--strip-all"_s << u"--keep-icc"_s;
    }
    if (settings->jpegProgressive()) {
        options << u"--all-progressive"_s;
    }
    if (!settings->jpegLossless()) {
        options << u"--max="_s + QString::number(settings->jpegQuality());
    }
    return options << u"-o"_s << u"-f"_s << u"--stdout"_s << source;
}

QStringList oxipngArguments(Config *settings, const QString &, const QString &output)
{
    QStringList options{u"-o"_s, QString::number(settings->pngLosslessLevel())};
    if (!settings->keepMetadata()) {
        options << u"--strip"_s << u"safe"_s;
    }
    return options << output;
}

QStringList scourArguments(Config *settings, const QString &source, const QString &output)
{
    QStringList options{u"-i"_s, source, u"-o"_s, output};
    if (settings->svgMaximumLevel()) {
        options << u"--enable-viewboxing"_s << u"--enable-id-stripping"_s << u"--enable-comment-stripping"_s << u"--shorten-ids"_s << u"--indent=none"_s;
    }
    return options;
}

QStringList cwebpArguments(Config *settings, const QString &source, const QString &output)
{
    QStringList options{source, u"-metadata"_s, settings->keepMetadata() ? u"all"_s : u"icc"_s};
    if (settings->webpLossless()) {
        options << u"-lossless"_s;
    }
    options << u"-mt"_s;
    options << u"-m"_s << QString::number(settings->webpEffort());
    options << u"-q"_s << QString::number(settings->webpLossless() ? 100 : settings->webpQuality());
    return options << u"-o"_s << output;
}

/// pngquant may go this far below the quality asked for before it gives up.
int qualityFloor(Config *settings)
{
    return std::max(0, settings->pngLossyQuality() - 15);
}

QStringList pngquantArguments(Config *settings, const QString &source, const QString &output)
{
    // Without --strip: oxipng after it strips as the setting says.
    return {u"--quality=%1-%2"_s.arg(qualityFloor(settings)).arg(settings->pngLossyQuality()),
            u"--skip-if-larger"_s,
            u"--force"_s,
            u"--output"_s,
            output,
            u"--"_s,
            source};
}

/// Strips one kind of metadata per run, the first that @p source still has.
QStringList webpmuxArguments(Config *, const QString &source, const QString &output)
{
    return {u"-strip"_s, webpFeaturesOf(source).exif ? u"exif"_s : u"xmp"_s, source, u"-o"_s, output};
}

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

Plan pngPlan(Config *settings, const ToolRow &oxipng)
{
    Plan plan;
    // Unless pngquant gives a result, the image takes the lossless path.
    plan.fidelity = Fidelity::SamePixels;
    if (!settings->pngLossless()) {
        const int floor = qualityFloor(settings);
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
    plan.steps.append({oxipng.tool(settings), {}, false, !settings->keepMetadata(), finishFor(settings, ImageType::Png), {}, {}});
    return plan;
}

Plan webpPlan(Config *settings, const ImageInfo &image, const ToolRow &cwebp)
{
    Plan plan;
    plan.fidelity = fidelityFor(settings, ImageType::Webp);
    const WebpFeatures features = webpFeaturesOf(image.url.toLocalFile());
    if (!settings->webpLossless() || !features.lossy) {
        plan.steps.append({cwebp.tool(settings), {}, false, !settings->keepMetadata(), finishFor(settings, ImageType::Webp), {}, {}});
        return plan;
    }
    // Re-encoding a lossy picture losslessly only makes it larger.
    plan.detail = i18nc("@info:status how the image was compressed", "Lossy WebP, not re-encoded");
    if (settings->keepMetadata()) {
        return plan;
    }
    const ToolRow *webpmux = toolRow(u"webpmux"_s);
    for (const bool present : {features.exif, features.xmp}) {
        if (present) {
            plan.steps.append({webpmux->tool(settings), {}, false, true, nullptr, {}, {}});
        }
    }
    if (!plan.steps.isEmpty()) {
        plan.detail = i18nc("@info:status how the image was compressed", "Lossy WebP, metadata removed only");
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

Tool ToolRow::tool(Config *settings) const
{
    const auto build = arguments;
    return {program,
            [build, settings](const QString &source, const QString &output) {
                return build(settings, source, output);
            },
            output,
            recorded,
            failures};
}

const QList<ToolRow> &toolTable()
{
    // The order is the one the missing-programs check reports in.
    static const QList<ToolRow> table{
        {u"oxipng"_s,
         {u"image/png"_s},
         ImageType::Png,
         Tool::Output::Copy,
         Tool::Stream::StandardError,
         true,
         oxipngArguments,
         {{ToolFailure::Damaged, 1, "Missing data in the file"},
          {ToolFailure::Damaged, 1, "CRC Mismatch"},
          {ToolFailure::Damaged, 1, "Error on decompress"},
          {ToolFailure::Damaged, 1, "Invalid PNG header"},
          {ToolFailure::Damaged, 1, "Not a PNG file"},
          {ToolFailure::Damaged, 1, "no palette in indexed image"}}},
        {u"scour"_s,
         {u"image/svg+xml"_s},
         ImageType::Svg,
         Tool::Output::File,
         Tool::Stream::StandardOutput,
         false,
         scourArguments,
         // Python's XML parser, on anything but well-formed XML.
         {{ToolFailure::Damaged, 1, "ExpatError"}}},
        {u"jpegoptim"_s,
         {u"image/jpeg"_s},
         ImageType::Jpeg,
         Tool::Output::StandardOutput,
         Tool::Stream::StandardError,
         true,
         jpegoptimArguments,
         // libjpeg's words come in brackets before jpegoptim's verdict.
         {{ToolFailure::Unsupported, 1, "(Unsupported "}, {ToolFailure::Damaged, 1, "[ERROR]"}}},
        {u"cwebp"_s,
         {u"image/webp"_s},
         ImageType::Webp,
         Tool::Output::File,
         Tool::Stream::StandardError,
         true,
         cwebpArguments,
         {{ToolFailure::Unsupported, 1, "UNSUPPORTED_FEATURE"}, {ToolFailure::Damaged, 1, "BITSTREAM_ERROR"}, {ToolFailure::Damaged, 1, "NOT_ENOUGH_DATA"}}},
        // Lossy PNG quantises first; oxipng then packs its result.
        {u"pngquant"_s,
         {},
         ImageType::Unsupported,
         Tool::Output::File,
         Tool::Stream::StandardError,
         true,
         pngquantArguments,
         // Its own statuses: a failed allocation, of the image or of the rest, and libpng's error.
         {{ToolFailure::OutOfMemory, 17, {}}, {ToolFailure::OutOfMemory, 24, {}}, {ToolFailure::Damaged, 25, {}}}},
        // A lossy WebP only has its metadata removed: re-encoding it cannot pay.
        {u"webpmux"_s,
         {},
         ImageType::Unsupported,
         Tool::Output::File,
         Tool::Stream::StandardError,
         true,
         webpmuxArguments,
         {{ToolFailure::Damaged, 1, "Failed to create mux object"}}},
    };
    return table;
}

const ToolRow *toolFor(ImageType type)
{
    if (type == ImageType::Unsupported) {
        return nullptr;
    }
    for (const ToolRow &row : toolTable()) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

const ToolRow *toolRow(const QString &program)
{
    for (const ToolRow &row : toolTable()) {
        if (row.program == program) {
            return &row;
        }
    }
    return nullptr;
}

QStringList toolPrograms()
{
    QStringList programs;
    for (const ToolRow &row : toolTable()) {
        programs.append(row.program);
    }
    return programs;
}

Plan planFor(Config *settings, const ImageInfo &image)
{
    const ToolRow *row = toolFor(image.type);
    if (!row) {
        return {};
    }
    if (image.type == ImageType::Png) {
        return pngPlan(settings, *row);
    }
    if (image.type == ImageType::Webp) {
        return webpPlan(settings, image, *row);
    }
    Plan plan;
    plan.fidelity = fidelityFor(settings, image.type);
    plan.steps.append({row->tool(settings), {}, false, row->stripsMetadata && !settings->keepMetadata(), finishFor(settings, image.type), {}, {}});
    return plan;
}
