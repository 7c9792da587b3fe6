// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "imagelibraries.h"

#include <atomic>

#include <QFileInfo>
#include <QPluginLoader>

#include <KLocalizedString>

#include "enginelogging.h"
#include "plugins.h"

namespace
{
// Finds the module with the image libraries among the candidate paths, loads it and hands out its
// interface. The loading runs in the initialiser of a function-local static, so the outcome, good
// or bad, holds for the rest of the run and a failed load is not tried again. This flag is set
// only afterwards, for callers that must not wait.
std::atomic<bool> s_tried{false};

struct Loaded {
    ImageLibraries *libraries = nullptr;
    QString error;
};

Loaded load()
{
    const QStringList paths = pluginCandidates(QStringLiteral(PIXTRIM_IMAGE_LIBRARIES_FILE));
    for (const QString &path : paths) {
        if (!QFileInfo(path).isFile()) {
            continue;
        }
        // Never unloaded: its decoders and the libraries' own threads outlive any one call.
        QPluginLoader loader(path);
        loader.setLoadHints(QLibrary::PreventUnloadHint);
        if (auto *libraries = qobject_cast<ImageLibraries *>(loader.instance())) {
            qCDebug(PIXTRIM_ENGINE) << "image libraries loaded from" << path;
            return {libraries, {}};
        }
        // The first candidate that is a file decides: when it does not load or lacks the
        // interface, later paths are not tried.
        qCWarning(PIXTRIM_ENGINE) << "cannot load" << path << loader.errorString();
        return {nullptr,
                i18nc("@info %1 is a file, %2 the system's reason", "Pixtrim's image libraries could not be loaded from %1: %2", path, loader.errorString())};
    }
    const QString expected = pluginBesideProgram(QStringLiteral(PIXTRIM_IMAGE_LIBRARIES_FILE));
    qCWarning(PIXTRIM_ENGINE) << "image libraries not found in" << paths;
    return {nullptr, i18nc("@info %1 is a file", "Pixtrim's image libraries are missing: %1 was not found; reinstall Pixtrim", expected)};
}
}

ImageLibraries *imageLibraries(QString *error)
{
    static const Loaded loaded = load();
    // Set once the static is ready, so a caller that reads true knows that its own call will not
    // block.
    s_tried.store(true, std::memory_order_release);
    if (!loaded.libraries && error) {
        *error = loaded.error;
    }
    return loaded.libraries;
}

bool imageLibrariesTried()
{
    return s_tried.load(std::memory_order_acquire);
}
