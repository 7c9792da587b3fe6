// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls as QQC2
import QtQuick.Layouts
import org.kde.kirigami as Kirigami
import org.halden.pixtrim

/// Below the list: how far the batch is while work remains, and always the
/// sizes before and after of the optimised images and how many failed.
QQC2.ToolBar {
    id: footer

    required property BatchSummary summary

    /// The button of the failed images was pressed.
    signal nextFailureRequested

    visible: summary.count > 0
    position: QQC2.ToolBar.Footer

    contentItem: ColumnLayout {
        spacing: Kirigami.Units.smallSpacing

        RowLayout {
            visible: footer.summary.remaining > 0
            spacing: Kirigami.Units.largeSpacing

            QQC2.Label {
                text: i18ncp("@info:status", "%2 of %1 image", "%2 of %1 images", footer.summary.count, footer.summary.finished)
            }

            QQC2.ProgressBar {
                from: 0
                to: footer.summary.count
                value: footer.summary.finished
                // The desktop style's bar reports no height of its own when it
                // starts hidden, and its insets would then take all there is.
                topInset: 0
                bottomInset: 0
                Layout.preferredHeight: Kirigami.Units.gridUnit
                Layout.fillWidth: true
            }
        }

        RowLayout {
            spacing: Kirigami.Units.largeSpacing

            QQC2.Label {
                text: footer.summary.optimized === 0 ? i18nc("@info:status", "No image optimized yet") : i18ncp("@info:status %2 is their sizes before and after and the change", "%1 image: %2", "%1 images: %2", footer.summary.optimized, SizeChange.text(footer.summary.bytesBefore, footer.summary.bytesAfter))
                elide: Text.ElideRight
                Layout.fillWidth: true
            }

            QQC2.ToolButton {
                visible: footer.summary.failed > 0
                text: i18ncp("@action:button Show the next image that could not be optimized", "%1 failed", "%1 failed", footer.summary.failed)
                icon.name: "dialog-warning"
                onClicked: footer.nextFailureRequested()

                QQC2.ToolTip.text: i18nc("@info:tooltip", "Show the next image that could not be optimized")
                QQC2.ToolTip.visible: hovered
                QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
            }
        }
    }
}
