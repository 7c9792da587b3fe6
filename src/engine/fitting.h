// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>

#include <QByteArray>
#include <QSize>
#include <QString>

// Scaling down to a size and turning upright, with libvips: its Lanczos
// downscaling is what web pipelines are measured against.

/// The size an image shown at @p shown takes to fit inside @p box, keeping
/// its aspect ratio; 0 for a side of the box leaves that side free. Empty
/// when it fits already: an image is never enlarged.
QSize fittedSize(QSize shown, QSize box);

/// What the header of a raster image says about how it is shown.
struct ShownImage {
    /// Width and height as shown, with the EXIF orientation applied; empty when unreadable.
    QSize size;
    /// The EXIF orientation, 1 for upright.
    int orientation = 1;
    bool hasAlpha = false;
    /// Untranslated reason when the header cannot be read.
    QString error;
};

/// Reads the header of @p path; blocks, so call it off the window's thread.
ShownImage inspectImage(const QString &path);

/// What prepareImage() writes.
struct Preparation {
    /// The size of the result, as shown; the source's when it is only turned upright.
    QSize size;
    /// Also a JPEG at this quality, for the JPEG tools, which read no PNG; 0 for none.
    int jpegQuality = 0;
    bool progressive = false;
    /// Every metadata block of the source, or only its color profile.
    bool keepMetadata = false;
};

/// Writes @p source upright, with orientation 1, at @p preparation's size
/// into the PNG @p reference, which is what the result is compared with;
/// and when asked, as a JPEG into @p jpeg. Both files exist already. Blocks;
/// false with an untranslated reason in @p error.
bool prepareImage(const QString &source, const Preparation &preparation, const QString &reference, const QString &jpeg, QString *error);

/// The metadata blocks of a picture, as libvips reads them.
struct MetadataBlocks {
    /// A TIFF block, as a WebP's EXIF chunk holds it: without the "Exif" header of a JPEG's segment.
    QByteArray exif;
    QByteArray xmp;
    QByteArray icc;
};

/// The blocks of the picture at @p path, such as a PNG that prepareImage()
/// wrote; nothing when it cannot be read. Blocks.
std::optional<MetadataBlocks> metadataBlocksOf(const QString &path);
