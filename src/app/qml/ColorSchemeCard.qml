// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

pragma ComponentBehavior: Bound

import QtQuick.Layouts
import org.kde.kirigamiaddons.formcard as FormCard
import org.halden.pixtrim

/// The choice of color scheme, for a FormCard page; "Default" follows the desktop.
ColumnLayout {
    spacing: 0
    Layout.fillWidth: true

    FormCard.FormHeader {
        title: i18nc("@title:group", "Appearance")
    }

    FormCard.FormCard {
        FormCard.FormComboBoxDelegate {
            text: i18nc("@label:listbox", "Color scheme")
            model: ColorSchemes.model
            textRole: "display"
            currentIndex: ColorSchemes.currentIndex
            onActivated: index => ColorSchemes.activate(index)
        }
    }
}
