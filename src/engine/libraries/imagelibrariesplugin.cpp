// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QObject>

#include "imagelibraries.h"
#include "libraries.h"
#include "svgrenderer.h"

// Passes the engine's calls through the ImageLibraries interface on to the module's own functions,
// with arguments and results unchanged and no state kept. The plugin loader creates this object,
// and the interface declared to Qt is what lets the engine's qobject_cast find it.
class ImageLibrariesPlugin : public QObject, public ImageLibraries
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID PixtrimImageLibraries_iid)
    Q_INTERFACES(ImageLibraries)

public:
    ShownImage inspectImage(const QString &path) override
    {
        return Libraries::inspectImage(path);
    }
    bool prepareImage(const QString &source, const Preparation &preparation, const QString &reference, const QString &jpeg, QString *error) override
    {
        return Libraries::prepareImage(source, preparation, reference, jpeg, error);
    }
    std::optional<MetadataBlocks> metadataBlocksOf(const QString &path) override
    {
        return Libraries::metadataBlocksOf(path);
    }
    bool keepOrientation(const QString &source, const QString &result, QString *error) override
    {
        return Libraries::keepOrientation(source, result, error);
    }
    std::unique_ptr<Decoder> avifImageDecoder(const QString &path, bool strict) override
    {
        return Libraries::avifImageDecoder(path, strict);
    }
    Verification verifySvg(const QString &source, const QString &result) override
    {
        // The leading colons pick the free function; without them the name would mean this method,
        // which would call itself without end.
        return ::verifySvg(source, result);
    }
};

#include "imagelibrariesplugin.moc"
