// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import org.kde.kirigami as Kirigami

Kirigami.ApplicationWindow {
    id: root

    /// Images named on the command line, added once the page is up. A list of
    /// URLs; not list<url>, which Qt 6.8 leaves empty when given as an initial property.
    property var startupUrls: []

    width: 600

    pageStack.initialPage: OptimizePage {
        initialUrls: root.startupUrls
    }
}
