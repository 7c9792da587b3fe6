// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import org.kde.kirigami as Kirigami
import org.halden.pixtrim

/// Where an image is on its way, as one icon. The working state stays still:
/// with many rows at work, turning indicators kept the window drawing at
/// full frame rate; the footer's progress shows that work goes on.
Kirigami.Icon {
    id: stateIcon

    required property int imageState
    /// Why it failed, for screen readers.
    property string error

    readonly property var iconNames: ({
            [ImageModel.Waiting]: "content-loading-symbolic",
            [ImageModel.Working]: "state-sync-symbolic",
            [ImageModel.Done]: "checkbox-symbolic",
            [ImageModel.Stopped]: "media-playback-stop-symbolic",
            [ImageModel.Restored]: "edit-undo-symbolic",
            [ImageModel.Failed]: "dialog-warning",
            [ImageModel.Warning]: "data-warning"
        })
    readonly property var stateNames: ({
            [ImageModel.Waiting]: i18nc("@info:status", "Waiting"),
            [ImageModel.Working]: i18nc("@info:status", "Optimizing"),
            [ImageModel.Done]: i18nc("@info:status", "Done"),
            [ImageModel.Stopped]: i18nc("@info:status", "Stopped"),
            [ImageModel.Restored]: i18nc("@info:status", "Original restored")
        })

    implicitWidth: Kirigami.Units.iconSizes.medium
    implicitHeight: Kirigami.Units.iconSizes.medium
    source: iconNames[imageState] ?? ""

    Accessible.role: Accessible.Graphic
    Accessible.name: imageState === ImageModel.Failed ? (error.length > 0 ? i18nc("@info:status %1 is the reason", "Failed: %1", error) : i18nc("@info:status", "Failed")) : (stateNames[imageState] ?? "")
}
