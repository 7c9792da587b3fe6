// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "desktopintegration.h"

#include <QFileInfo>
#include <QPluginLoader>

#include "applogging.h"
#include "plugins.h"

using namespace Qt::StringLiterals;

// Finds and loads the desktop module by trying the candidate paths in order until one yields the
// interface. The static keeps the outcome, a null included, so a failed load is neither repeated
// nor logged again.
DesktopIntegration *DesktopIntegration::instance()
{
    static DesktopIntegration *const integration = [] {
        QString errors;
        const QStringList candidates = pluginCandidates(QStringLiteral(PIXTRIM_DESKTOP_FILE));
        for (const QString &path : candidates) {
            if (!QFileInfo(path).isFile()) {
                continue;
            }
            // The module stays loaded when this loader goes out of scope, as QPluginLoader unloads
            // only on unload().
            QPluginLoader loader(path);
            if (auto *found = qobject_cast<DesktopIntegration *>(loader.instance())) {
                return found;
            }
            errors += u' ' + loader.errorString();
        }
        if (errors.isEmpty()) {
            errors = u" not found in "_s + candidates.join(u", "_s);
        }
        qCWarning(PIXTRIM_APP) << "cannot load the desktop module:" << errors;
        return static_cast<DesktopIntegration *>(nullptr);
    }();
    return integration;
}
