// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls as QQC2
import QtQuick.Layouts
import org.kde.kirigami as Kirigami
import org.halden.pixtrim

/// Below the list: how far the batch is while work remains, and always the
/// sizes before and after of the optimised images, what failed, stopped or
/// was left out, and the way to the tools' console.
QQC2.ToolBar {
    id: footer

    required property BatchSummary summary
    required property ImageModel model

    /// The button of the failed images was pressed.
    signal nextFailureRequested
    /// The button of the images with a warning was pressed.
    signal nextWarningRequested
    /// The console button was pressed.
    signal consoleRequested

    /// Not in the place of Stop, so that a second click on Stop lands on nothing.
    readonly property bool canRetry: model.canRetry && !model.running && !model.scanning

    /// Whether the list of skipped files is open, which takes Escape.
    readonly property bool dialogOpen: skippedDialog?.opened ?? false

    // Made on its first opening, not with the window.
    property Kirigami.Dialog skippedDialog: null

    function retry(): void {
        if (canRetry) {
            model.retry();
        }
    }

    visible: summary.count > 0 || model.skippedFiles > 0 || ConsoleLog.count > 0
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
                text: i18nc("@action:button", "Console output")
                display: QQC2.AbstractButton.IconOnly
                icon.name: "dialog-messages"
                onClicked: footer.consoleRequested()

                QQC2.ToolTip.text: text
                QQC2.ToolTip.visible: hovered
                QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
            }
        }

        // What needs a look, wrapped onto more lines in a narrow window.
        Flow {
            visible: footer.summary.stopped > 0 || footer.summary.failed > 0 || footer.summary.warnings > 0 || footer.model.skippedFiles > 0 || footer.canRetry
            spacing: Kirigami.Units.smallSpacing
            Layout.fillWidth: true

            QQC2.Label {
                id: stoppedLabel
                visible: footer.summary.stopped > 0
                text: i18ncp("@info:status", "%1 stopped", "%1 stopped", footer.summary.stopped)
                height: failedButton.implicitHeight
                verticalAlignment: Text.AlignVCenter
                leftPadding: Kirigami.Units.smallSpacing
                rightPadding: Kirigami.Units.smallSpacing
            }

            QQC2.ToolButton {
                id: failedButton
                visible: footer.summary.failed > 0
                text: i18ncp("@action:button Show the next image that could not be optimized", "%1 failed", "%1 failed", footer.summary.failed)
                icon.name: "dialog-warning"
                onClicked: footer.nextFailureRequested()

                QQC2.ToolTip.text: i18nc("@info:tooltip", "Show the next image that could not be optimized")
                QQC2.ToolTip.visible: hovered
                QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
            }

            QQC2.ToolButton {
                visible: footer.summary.warnings > 0
                text: i18ncp("@action:button Show the next image that was left as it was with a warning", "%1 warning", "%1 warnings", footer.summary.warnings)
                icon.name: "data-warning"
                onClicked: footer.nextWarningRequested()

                QQC2.ToolTip.text: i18nc("@info:tooltip", "Show the next image with a warning")
                QQC2.ToolTip.visible: hovered
                QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
            }

            QQC2.ToolButton {
                id: skippedButton
                visible: footer.model.skippedFiles > 0
                text: i18ncp("@action:button files in the added folders that are no images", "%1 file skipped (not images)", "%1 files skipped (not images)", footer.model.skippedFiles)
                icon.name: "documentinfo"
                onClicked: {
                    if (!footer.skippedDialog) {
                        footer.skippedDialog = skippedDialogComponent.createObject(QQC2.Overlay.overlay);
                    }
                    footer.skippedDialog.open();
                }

                QQC2.ToolTip.text: i18nc("@info:tooltip", "Show the files that were left out")
                QQC2.ToolTip.visible: hovered
                QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
            }

            QQC2.ToolButton {
                id: retryButton
                visible: footer.canRetry
                text: i18nc("@action:button", "Optimize Again")
                icon.name: "view-refresh"
                onClicked: footer.retry()

                QQC2.ToolTip.text: i18nc("@info:tooltip", "Optimize the stopped and failed images again (Ctrl+Return)")
                QQC2.ToolTip.visible: hovered
                QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
            }
        }
    }

    Component {
        id: skippedDialogComponent

        Kirigami.Dialog {
            id: skippedDialog

            title: i18nc("@title:window", "Files skipped (not images)")
            standardButtons: Kirigami.Dialog.Close
            preferredWidth: Kirigami.Units.gridUnit * 30

            ListView {
                id: skippedList
                implicitHeight: Math.min(contentHeight, Kirigami.Units.gridUnit * 20)
                clip: true
                model: skippedDialog.visible ? footer.model.skippedPaths : []
                activeFocusOnTab: true
                delegate: QQC2.Label {
                    required property string modelData
                    width: ListView.view.width
                    text: modelData
                    wrapMode: Text.WrapAnywhere
                    padding: Kirigami.Units.smallSpacing
                }
            }
        }
    }
}
