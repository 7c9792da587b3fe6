// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QSize>
#include <QString>
#include <QUrl>

class Config;
class QMimeDatabase;

enum class ImageType {
    Png,
    Jpeg,
    Svg,
    Webp,
    /// Only ever a result, of a conversion: nothing optimises an AVIF source.
    Avif,
    Unsupported,
};

/// The format of a file from the name of its MIME type.
ImageType imageTypeOf(const QString &mimeTypeName);

/// Where an entry is on its way through the optimisation run.
enum class ImageState {
    Waiting,
    Working,
    Done,
    Failed,
    Stopped,
    /// The original was put back in place of its result.
    Restored,
    /// Left as it was for a reason the user should know, such as a damaged source.
    Warning,
};

/// Whether @p suffix can name a result beside its source: an empty one would
/// name the source itself, and one with a "/" would lead into another folder.
bool isUsableSuffix(const QString &suffix);

/// @p suffix when it is usable, else "-min".
QString safeSuffix(const QString &suffix);

/// What decides the name of a result. resultUrl() is the one place that
/// makes it, for the window, the folder scanner and the batch mode alike.
struct ResultNaming {
    /// A new file beside the source rather than the source itself.
    bool safeMode = true;
    /// Inserted before the extension in safe mode; safeSuffix() of it is used.
    QString suffix;
    /// When not empty, every result goes into this folder instead, keeping
    /// the tree below each folder given, and without the suffix.
    QString outputFolder;
    /// The format images are converted to; Unsupported keeps each one's own.
    ImageType convertTo = ImageType::Unsupported;

    /// Whether the result takes the source's place, which a converted result
    /// does under a name of its own.
    bool replacesSource() const
    {
        return !safeMode && outputFolder.isEmpty();
    }
};

/// The format an image of @p type becomes when converting to @p convertTo:
/// @p type itself for an SVG, for a format it has already, and when keeping formats.
ImageType convertedType(ImageType type, ImageType convertTo);

/// The file name extension of a result of @p type, without the dot.
QString extensionOf(ImageType type);

/// The naming that @p settings ask for.
ResultNaming resultNaming(Config *settings);

/// Where the result for @p url, an image of @p type, goes: the file itself;
/// in safe mode a new file beside it with the (safe) suffix before the
/// extension; or into the output folder, at its path relative to @p root, the
/// folder it was found under (empty for a file given directly, which lands in
/// the folder itself). A converted result takes its format's extension.
QUrl resultUrl(const QUrl &url, ImageType type, const ResultNaming &naming, const QString &root = {});

/// @p result, a name resultUrl() gave for a conversion of @p source, with
/// the source's own extension again: where the image goes when it keeps its format.
QUrl ownFormatUrl(const QUrl &result, const QUrl &source);

/// @p result with the extension of @p type in place of its own.
QUrl formatUrl(const QUrl &result, ImageType type);

/// Whether a result at @p newUrl that could not be made smaller than @p url
/// still gets a file of its own. Beside the original, a copy is only clutter;
/// a folder of results elsewhere is complete only with it.
bool wantsUnchangedCopy(const QUrl &url, const QUrl &newUrl);

/// What a first look at a file found out.
struct FileProbe {
    qint64 size = 0;
    ImageType type = ImageType::Unsupported;
    /// Translated reason why no tool may run on the file; empty when one may.
    QString error;
};

/// Looks at the local file @p path without ever blocking on it: a stat, then
/// the first bytes of a regular file decide its format, whatever its name says.
/// Safe to call from any thread with a database of its own.
FileProbe probeFile(const QString &path, const QMimeDatabase &mimeDatabase);

struct ImageInfo {
    QUrl url;
    QUrl newUrl;
    qint64 newSize = -1;
    qint64 size = -1;
    ImageType type = ImageType::Unsupported;
    ImageState state = ImageState::Waiting;
    /// Translated one-line reason when the entry could not be optimised.
    QString error;
    /// What the verifier found, untranslated, when it refused the result.
    QString reason;
    /// Translated word on the path the optimisers took, when they had a choice.
    QString detail;
    /// Optimised even when it was done before under the same settings ("Optimize Again").
    bool redo = false;
    /// Done before under the same settings, so no tool ran.
    bool finishedBefore = false;
    /// The result may look different from the source; see OptimizeResult.
    bool pixelsChanged = false;
    double ssim = -1;
};

/// What a raster image's header says, read in a few small steps without
/// decoding anything.
struct ImageHeader {
    /// Empty when the header gives no size or cannot be read, as for an SVG.
    QSize size;
    /// An APNG, or a WebP with an animation.
    bool animated = false;
    /// A JPEG whose frame comes in several scans, which a decoder holds whole.
    bool progressive = false;

    qint64 pixels() const
    {
        return qint64(size.width()) * size.height();
    }
};
ImageHeader readImageHeader(const QString &path, ImageType type);
