// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "fileactions.h"

#include "desktopintegration.h"

// Passes file requests from QML on to the desktop module, turning each string into a QUrl. Every
// call asks for the module anew and does nothing when it could not be loaded.
void FileActions::open(const QString &url)
{
    if (DesktopIntegration *desktop = DesktopIntegration::instance()) {
        desktop->open(QUrl(url));
    }
}

void FileActions::openProperties(const QString &url)
{
    if (DesktopIntegration *desktop = DesktopIntegration::instance()) {
        desktop->openProperties(QUrl(url));
    }
}

void FileActions::highlightInFileManager(const QString &url)
{
    if (DesktopIntegration *desktop = DesktopIntegration::instance()) {
        desktop->highlightInFileManager(QUrl(url));
    }
}
