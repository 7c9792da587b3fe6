// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "imagelibraries.h"

#include <atomic>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

#include <KLocalizedString>

#include "enginelogging.h"

namespace
{
std::atomic<bool> s_tried{false};

struct Loaded {
    ImageLibraries *libraries = nullptr;
    QString error;
};

/// Where the module lies beside the program: installed, also when the whole
/// tree was moved, as under DESTDIR, and in the build tree.
QString installedPath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath()
                           + QStringLiteral("/" PIXTRIM_PLUGIN_DIR_FROM_PROGRAM "/pixtrim/" PIXTRIM_IMAGE_LIBRARIES_FILE));
}

/// The program's own first: another version's module, installed in Qt's
/// plugin folders, would not match its engine.
QStringList candidates()
{
    QStringList paths{installedPath()};
    const QStringList folders = QCoreApplication::libraryPaths();
    for (const QString &folder : folders) {
        paths << folder + QStringLiteral("/pixtrim/" PIXTRIM_IMAGE_LIBRARIES_FILE);
    }
    paths << QStringLiteral(PIXTRIM_PLUGIN_DIR "/pixtrim/" PIXTRIM_IMAGE_LIBRARIES_FILE);
    paths.removeDuplicates();
    return paths;
}

Loaded load()
{
    const QStringList paths = candidates();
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
        qCWarning(PIXTRIM_ENGINE) << "cannot load" << path << loader.errorString();
        return {nullptr,
                i18nc("@info %1 is a file, %2 the system's reason", "Pixtrim's image libraries could not be loaded from %1: %2", path, loader.errorString())};
    }
    const QString expected = installedPath();
    qCWarning(PIXTRIM_ENGINE) << "image libraries not found in" << paths;
    return {nullptr, i18nc("@info %1 is a file", "Pixtrim's image libraries are missing: %1 was not found; reinstall Pixtrim", expected)};
}
}

ImageLibraries *imageLibraries(QString *error)
{
    static const Loaded loaded = load();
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
