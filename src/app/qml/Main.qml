// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import org.kde.kirigami as Kirigami

Kirigami.ApplicationWindow {
    id: root

    /// Images named on the command line, added once the page is up. A list of
    /// URLs; not list<url>, which Qt 6.8 leaves empty when given as an initial property.
    property var startupUrls: []

    // Kirigami's first height, 40 grid units, is more than a small or scaled
    // screen holds; leave room for the title bar too.
    width: Math.min(600, Math.round(Math.min(Screen.width, Screen.desktopAvailableWidth) * 0.9))
    height: Math.min(Kirigami.Units.gridUnit * 40, Math.round(Math.min(Screen.height, Screen.desktopAvailableHeight) * 0.9))

    pageStack.initialPage: OptimizePage {
        initialUrls: root.startupUrls
    }

    // Escape leaves the settings and console pages, as Back does.
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: root.pageStack.layers.depth > 1
        onActivated: root.pageStack.layers.pop()
    }
}
