// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "optimizertable.h"

#include <algorithm>
#include <optional>

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStandardPaths>
#include <QTimeZone>

#include <KLocalizedString>

#include "pixtrimconfig.h"
#include "webpfeatures.h"

using namespace Qt::StringLiterals;

namespace
{

/// What installedTool() and svgoConfig() found while a ToolLookupScope is held.
struct ToolLookups {
    QMutex mutex;
    int scopes = 0;
    QHash<QString, InstalledTool> tools;
    std::optional<QString> svgoConfigs[2];
};

ToolLookups &toolLookups()
{
    static ToolLookups lookups;
    return lookups;
}

QString findSvgoConfig(bool keepMetadata)
{
    const QString name = keepMetadata ? u"pixtrim/svgo/keep-metadata.config.mjs"_s : u"pixtrim/svgo/strip-metadata.config.mjs"_s;
    QString installed = QStandardPaths::locate(QStandardPaths::GenericDataLocation, name);
    if (!installed.isEmpty()) {
        return installed;
    }
    // Beside the program, as in the build tree.
    const QFileInfo beside(QCoreApplication::applicationDirPath() + u"/../share/"_s + name);
    return beside.exists() ? beside.canonicalFilePath() : QString();
}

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
    QStringList options{u"-o"_s, QString::number(oxipngLevel(settings))};
    if (!settings->keepMetadata()) {
        options << u"--strip"_s << u"safe"_s;
    }
    return options << output;
}

QStringList svgoArguments(Config *settings, const QString &source, const QString &output)
{
    QStringList options{u"--config"_s, svgoConfig(settings->keepMetadata())};
    if (settings->svgMaximumLevel()) {
        options << u"--multipass"_s;
    }
    return options << u"--quiet"_s << u"-i"_s << source << u"-o"_s << output;
}

QStringList scourArguments(Config *settings, const QString &source, const QString &output)
{
    QStringList options = scourSafeArguments(source, output);
    // Never --enable-id-stripping: the desktop recolours icons through
    // id="current-color-scheme"; nor --enable-viewboxing, which changes the size.
    if (settings->svgMaximumLevel()) {
        options << u"--enable-comment-stripping"_s << u"--shorten-ids"_s << u"--indent=none"_s;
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

QStringList cwebpConversionArguments(Config *settings, bool lossless, const QString &source, const QString &output)
{
    QStringList options{source, u"-metadata"_s, settings->keepMetadata() ? u"all"_s : u"icc"_s};
    if (lossless) {
        // -exact keeps the color under transparent pixels, so every sample comes back.
        options << u"-lossless"_s << u"-exact"_s;
    }
    options << u"-mt"_s << u"-m"_s << QString::number(settings->webpEffort());
    options << u"-q"_s << QString::number(lossless ? 100 : settings->webpQuality());
    return options << u"-o"_s << output;
}

QStringList avifencArguments(Config *settings, bool lossless, const QString &source, const QString &output)
{
    QStringList options;
    if (lossless) {
        options << u"--lossless"_s;
    } else {
        options << u"-q"_s << QString::number(settings->avifQuality());
    }
    // The color profile is kept either way: it is not private data.
    if (!settings->keepMetadata()) {
        options << u"--ignore-exif"_s << u"--ignore-xmp"_s;
    }
    return options << u"-o"_s << output << source;
}

QStringList avifencLossyArguments(Config *settings, const QString &source, const QString &output)
{
    return avifencArguments(settings, false, source, output);
}

QStringList pngquantArguments(Config *settings, const QString &source, const QString &output)
{
    // Without --strip: oxipng after it strips as the setting says.
    return {u"--quality=%1-%2"_s.arg(pngQualityFloor(settings)).arg(settings->pngLossyQuality()),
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

Tool ToolRow::conversion(Config *settings, bool lossless) const
{
    const auto build = conversionArguments;
    Tool run = tool(settings);
    run.arguments = [build, settings, lossless](const QString &source, const QString &output) {
        return build(settings, lossless, source, output);
    };
    return run;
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
          {ToolFailure::Damaged, 1, "no palette in indexed image"}},
         {}},
        {u"svgo"_s,
         {u"image/svg+xml"_s},
         ImageType::Svg,
         Tool::Output::File,
         Tool::Stream::StandardError,
         false,
         svgoArguments,
         // Its XML parser, on anything but well-formed XML.
         {{ToolFailure::Damaged, 1, "SvgoParserError"}},
         {}},
        {u"jpegoptim"_s,
         {u"image/jpeg"_s},
         ImageType::Jpeg,
         Tool::Output::StandardOutput,
         Tool::Stream::StandardError,
         true,
         jpegoptimArguments,
         // libjpeg's words come in brackets before jpegoptim's verdict.
         {{ToolFailure::Unsupported, 1, "(Unsupported "}, {ToolFailure::Damaged, 1, "[ERROR]"}},
         {}},
        {u"cwebp"_s,
         {u"image/webp"_s},
         ImageType::Webp,
         Tool::Output::File,
         Tool::Stream::StandardError,
         true,
         cwebpArguments,
         {{ToolFailure::Unsupported, 1, "UNSUPPORTED_FEATURE"}, {ToolFailure::Damaged, 1, "BITSTREAM_ERROR"}, {ToolFailure::Damaged, 1, "NOT_ENOUGH_DATA"}},
         {},
         cwebpConversionArguments},
        // Lossy PNG quantises first; oxipng then packs its result.
        {u"pngquant"_s,
         {},
         ImageType::Unsupported,
         Tool::Output::File,
         Tool::Stream::StandardError,
         true,
         pngquantArguments,
         // Its own statuses: a failed allocation, of the image or of the rest, and libpng's error.
         {{ToolFailure::OutOfMemory, 17, {}}, {ToolFailure::OutOfMemory, 24, {}}, {ToolFailure::Damaged, 25, {}}},
         {}},
        // The SVG clean-up where svgo is missing, and the safer one where svgo's would change the drawing.
        {u"scour"_s,
         {},
         ImageType::Unsupported,
         Tool::Output::File,
         Tool::Stream::StandardOutput,
         false,
         scourArguments,
         // Python's XML parser, on anything but well-formed XML.
         {{ToolFailure::Damaged, 1, "ExpatError"}},
         u"svgo"_s},
        // A lossy WebP only has its metadata removed: re-encoding it cannot pay.
        {u"webpmux"_s,
         {},
         ImageType::Unsupported,
         Tool::Output::File,
         Tool::Stream::StandardError,
         true,
         webpmuxArguments,
         {{ToolFailure::Damaged, 1, "Failed to create mux object"}},
         {}},
        // Converts to AVIF; nothing optimises an AVIF itself.
        {u"avifenc"_s, {}, ImageType::Unsupported, Tool::Output::File, Tool::Stream::StandardOutput, true, avifencLossyArguments, {}, {}, avifencArguments},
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

QString svgoConfig(bool keepMetadata)
{
    ToolLookups &lookups = toolLookups();
    const QMutexLocker locker(&lookups.mutex);
    std::optional<QString> &cached = lookups.svgoConfigs[keepMetadata ? 1 : 0];
    if (lookups.scopes == 0) {
        return findSvgoConfig(keepMetadata);
    }
    if (!cached) {
        cached = findSvgoConfig(keepMetadata);
    }
    return *cached;
}

InstalledTool installedTool(const QString &program)
{
    ToolLookups &lookups = toolLookups();
    const QMutexLocker locker(&lookups.mutex);
    if (lookups.scopes > 0) {
        if (const auto found = lookups.tools.constFind(program); found != lookups.tools.cend()) {
            return *found;
        }
    }
    InstalledTool tool;
    tool.path = QStandardPaths::findExecutable(program);
    const QFileInfo installed(tool.path);
    tool.size = installed.size();
    tool.modifiedMs = installed.lastModified(QTimeZone::UTC).toMSecsSinceEpoch();
    if (lookups.scopes > 0) {
        lookups.tools.insert(program, tool);
    }
    return tool;
}

ToolLookupScope::ToolLookupScope()
{
    ToolLookups &lookups = toolLookups();
    const QMutexLocker locker(&lookups.mutex);
    ++lookups.scopes;
}

ToolLookupScope::~ToolLookupScope()
{
    ToolLookups &lookups = toolLookups();
    const QMutexLocker locker(&lookups.mutex);
    // The next run sees tools installed or updated meanwhile.
    if (--lookups.scopes == 0) {
        lookups.tools.clear();
        lookups.svgoConfigs[0].reset();
        lookups.svgoConfigs[1].reset();
    }
}

QStringList scourSafeArguments(const QString &source, const QString &output)
{
    // Its default 5 digits move shapes far from the origin by a visible part of a pixel.
    return {u"-i"_s, source, u"-o"_s, output, u"--set-precision=8"_s};
}

int oxipngLevel(Config *settings)
{
    return std::clamp(settings->pngLosslessLevel(), 0, 3);
}

QStringList oxipngZopfliArguments(Config *settings, const QString &output)
{
    QStringList options{u"-o"_s, u"2"_s, u"-Z"_s};
    if (!settings->keepMetadata()) {
        options << u"--strip"_s << u"safe"_s;
    }
    return options << output;
}

int pngQualityFloor(Config *settings)
{
    return std::max(0, settings->pngLossyQuality() - 15);
}
