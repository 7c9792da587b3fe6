// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls as QQC2
import org.kde.kirigami as Kirigami
import org.halden.pixtrim

/// Where an image is on its way, as one icon: a turning indicator while it
/// is at work.
Item {
    id: stateIcon

    required property int imageState

    readonly property var iconNames: ({
            [ImageModel.Waiting]: "content-loading-symbolic",
            [ImageModel.Done]: "checkbox-symbolic",
            [ImageModel.Stopped]: "media-playback-stop-symbolic",
            [ImageModel.Restored]: "edit-undo-symbolic",
            [ImageModel.Failed]: "dialog-warning"
        })

    implicitWidth: Kirigami.Units.iconSizes.medium
    implicitHeight: Kirigami.Units.iconSizes.medium

    Kirigami.Icon {
        anchors.fill: parent
        source: stateIcon.iconNames[stateIcon.imageState] ?? ""
        visible: source !== ""
    }

    QQC2.BusyIndicator {
        anchors.fill: parent
        running: visible
        visible: stateIcon.imageState === ImageModel.Working
    }
}
