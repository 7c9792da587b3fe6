// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <memory>
#include <optional>

#include <QString>
#include <QtPlugin>

#include "fitting.h"
#include "verifier.h"

class Decoder;

// libvips, Exiv2, libavif and librsvg bring some 200 libraries with them,
// which the dynamic loader would otherwise map and relocate at every start,
// also of a window that never sees an image. They live in a module of their
// own, loaded when the first image needs them.

/// What the module does with those libraries; the engine's functions of the
/// same names forward to it.
class ImageLibraries
{
public:
    virtual ~ImageLibraries() = default;

    virtual ShownImage inspectImage(const QString &path) = 0;
    virtual bool prepareImage(const QString &source, const Preparation &preparation, const QString &reference, const QString &jpeg, QString *error) = 0;
    virtual std::optional<MetadataBlocks> metadataBlocksOf(const QString &path) = 0;
    virtual bool keepOrientation(const QString &source, const QString &result, QString *error) = 0;
    virtual std::unique_ptr<Decoder> avifImageDecoder(const QString &path, bool strict) = 0;
    virtual Verification verifySvg(const QString &source, const QString &result) = 0;
};

#define PixtrimImageLibraries_iid "org.halden.pixtrim.ImageLibraries/1"
Q_DECLARE_INTERFACE(ImageLibraries, PixtrimImageLibraries_iid)

/// The module, loaded on the first call from any thread, once. That call
/// blocks while the loader maps it, so make it off the window's thread.
/// Null when the module is missing or does not load; @p error then has the
/// translated reason, naming the file.
ImageLibraries *imageLibraries(QString *error = nullptr);

/// Whether imageLibraries() was called before, so that it returns at once.
bool imageLibrariesTried();
