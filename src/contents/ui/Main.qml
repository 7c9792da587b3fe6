// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import org.kde.kirigami as Kirigami

Kirigami.ApplicationWindow {
    id: root

    width: 600

    pageStack.initialPage: Kirigami.Page {
        title: i18n("Optimize your images")

        Kirigami.PlaceholderMessage {
            anchors.centerIn: parent
            width: parent.width - Kirigami.Units.gridUnit * 4
            icon.name: "org.halden.pixtrim"
            text: i18n("No images to optimize")
        }
    }
}
