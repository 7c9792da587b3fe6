// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "desktopintegration.h"

#include <QCoreApplication>
#include <QPluginLoader>

#include "applogging.h"

using namespace Qt::StringLiterals;

DesktopIntegration *DesktopIntegration::instance()
{
    static DesktopIntegration *const integration = [] {
        // Beside the program first, so a build finds its own module before
        // an installed one.
        const QStringList candidates{QCoreApplication::applicationDirPath() + u"/pixtrim_desktop"_s,
                                     QStringLiteral(PIXTRIM_PLUGIN_DIR "/pixtrim/pixtrim_desktop")};
        QString errors;
        for (const QString &path : candidates) {
            QPluginLoader loader(path);
            if (auto *found = qobject_cast<DesktopIntegration *>(loader.instance())) {
                return found;
            }
            errors += u' ' + loader.errorString();
        }
        qCWarning(PIXTRIM_APP) << "cannot load the desktop module:" << errors;
        return static_cast<DesktopIntegration *>(nullptr);
    }();
    return integration;
}
