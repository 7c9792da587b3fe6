// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls as QQC2
import QtQuick.Layouts
import Qt.labs.platform
import org.kde.kirigami as Kirigami
import org.kde.kirigamiaddons.delegates as Delegates
import org.kde.kirigamiaddons.components as Components
import org.kde.coreaddons
import org.halden.pixtrim

Kirigami.ScrollablePage {
    id: page

    /// Images to add as soon as the page exists, as if they had been dropped on it.
    property var initialUrls: []

    readonly property SetupCheck setupCheck: SetupCheck {
        Component.onCompleted: check()
    }

    /// What a row says below its name: the reason when it failed, the sizes and
    /// the gain once it is done, otherwise the size alone.
    function sizeSubtitle(image): string {
        if (image.state === ImageModel.Failed && image.error.length > 0) {
            return image.error;
        }
        if (image.alreadyOptimized) {
            return i18nc("@info:status size information with no change", "%1 (No change)", Format.formatByteSize(image.size));
        }
        if (image.newSize !== -1) {
            // An empty source has no finite ratio.
            if (image.size <= 0) {
                return i18nc("@info:status size before and after", "%1 -> %2", Format.formatByteSize(image.size), Format.formatByteSize(image.newSize));
            }
            // Whole percent, the ratio rounded half away from zero first: 0.125 reads 13.
            const decrease = Math.round(Number(((image.size - image.newSize) / image.size).toFixed(2)) * 100);
            return i18nc("@info:status size before and after, and the decrease in percent", "%1 -> %2 (%3% decrease)", Format.formatByteSize(image.size), Format.formatByteSize(image.newSize), decrease);
        }
        return Format.formatByteSize(image.size);
    }

    // The pages are made from the module on each visit; declaring them here
    // would load them, and everything they import, at start-up.
    function pushLayer(name: string): void {
        (QQC2.ApplicationWindow.window as Kirigami.ApplicationWindow).pageStack.layers.push(Qt.createComponent("org.halden.pixtrim", name));
    }

    title: i18nc("@title", "Optimize your images")

    Component.onCompleted: {
        if (initialUrls.length > 0) {
            imageModel.addImages(initialUrls);
        }
    }

    header: Kirigami.InlineMessage {
        visible: !page.setupCheck.isValidSetup
        type: Kirigami.MessageType.Error
        position: Kirigami.InlineMessage.Position.Header
        width: parent.width
        showCloseButton: true
        text: {
            if (!visible) {
                return "";
            }
            let programs = "";
            for (const program of page.setupCheck.missingPrograms) {
                programs += "<li>" + program + "</li>";
            }
            return i18nc("@info", "The following programs are missing for Pixtrim to run correctly:") + "<ul>" + programs + "</ul>";
        }
        actions: Kirigami.Action {
            text: i18nc("@action:button", "Re-check")
            icon.name: "view-refresh-symbolic"
            onTriggered: page.setupCheck.check()
        }
    }

    actions: [
        Kirigami.Action {
            id: addImages
            text: i18nc("@action:button", "Select Images")
            icon.name: "list-add"
            visible: imageView.count !== 0
            onTriggered: fileDialog.open()
        },
        Kirigami.Action {
            text: i18nc("@action:button", "Settings")
            icon.name: "settings-configure"
            onTriggered: page.pushLayer("SettingsPage")
        }
    ]

    FileDialog {
        id: fileDialog
        title: i18nc("@title:window", "Select an image to compress")
        folder: StandardPaths.writableLocation(StandardPaths.PicturesLocation)
        fileMode: FileDialog.OpenFiles
        nameFilters: [i18nc("@item:inlistbox file type filter", "Image files (*.jpg *.jpeg *.png *.svg *.webp)"), i18nc("@item:inlistbox file type filter", "All files (*)")]
        onAccepted: imageModel.addImages(files)
    }

    ListView {
        id: imageView

        currentIndex: -1
        model: ImageModel {
            id: imageModel
        }

        delegate: Delegates.RoundedItemDelegate {
            id: imageDelegate

            required property int index
            required property string displayName
            required property string filename
            // Real, not int: sizes of 2 GiB and more do not fit 32 bits.
            required property real size
            required property real newSize
            required property bool alreadyOptimized
            required property bool processed
            required property string error
            // The role is called "state", which every Item already has.
            required property var model
            readonly property int imageState: model.state

            readonly property string subtitle: page.sizeSubtitle({
                state: imageState,
                size: size,
                newSize: newSize,
                alreadyOptimized: alreadyOptimized,
                error: error
            })

            function showMenu(): void {
                menu.fileName = filename;
                menu.popup();
            }

            text: displayName
            // Decoded off the GUI thread. The new size changes when the file may
            // have been rewritten; Base64 keeps the name safe from URL decoding.
            icon.source: "image://thumbnail/" + newSize + "/" + Qt.btoa(filename)
            icon.width: Kirigami.Units.iconSizes.large
            icon.height: Kirigami.Units.iconSizes.large
            background: null

            contentItem: RowLayout {
                spacing: Kirigami.Units.smallSpacing

                Delegates.SubtitleContentItem {
                    itemDelegate: imageDelegate
                    subtitle: imageDelegate.subtitle
                    Layout.fillWidth: true
                }

                Kirigami.Icon {
                    source: "content-loading-symbolic"
                    visible: imageDelegate.imageState === ImageModel.Waiting
                    Layout.preferredWidth: Kirigami.Units.iconSizes.medium
                    Layout.preferredHeight: Kirigami.Units.iconSizes.medium
                }

                QQC2.BusyIndicator {
                    running: visible
                    visible: imageDelegate.imageState === ImageModel.Working
                    Layout.preferredWidth: Kirigami.Units.iconSizes.medium
                    Layout.preferredHeight: Kirigami.Units.iconSizes.medium
                }

                Kirigami.Icon {
                    source: "checkbox-symbolic"
                    visible: imageDelegate.imageState === ImageModel.Done
                    Layout.preferredWidth: Kirigami.Units.iconSizes.medium
                    Layout.preferredHeight: Kirigami.Units.iconSizes.medium
                }

                Kirigami.Icon {
                    source: "dialog-warning"
                    visible: imageDelegate.imageState === ImageModel.Failed
                    Layout.preferredWidth: Kirigami.Units.iconSizes.medium
                    Layout.preferredHeight: Kirigami.Units.iconSizes.medium
                }

                QQC2.Button {
                    text: i18nc("@action:button", "More options")
                    display: QQC2.AbstractButton.IconOnly
                    icon.name: "configure-symbolic"
                    visible: !Kirigami.Settings.isMobile
                    onClicked: imageDelegate.showMenu()

                    QQC2.ToolTip.text: text
                    QQC2.ToolTip.visible: hovered
                    QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
                }

                QQC2.Button {
                    text: i18nc("@action:button", "Remove")
                    display: QQC2.AbstractButton.IconOnly
                    icon.name: "list-remove-symbolic"
                    onClicked: imageModel.removeImage(imageDelegate.index)

                    QQC2.ToolTip.text: text
                    QQC2.ToolTip.visible: hovered
                    QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
                }

                TapHandler {
                    acceptedButtons: Qt.LeftButton
                    onTapped: imageModel.open(imageDelegate.filename)
                    // Touch screens have no right button.
                    onLongPressed: imageDelegate.showMenu()
                }

                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: imageDelegate.showMenu()
                }
            }

            QQC2.Menu {
                id: menu

                property string fileName

                QQC2.MenuItem {
                    text: i18nc("@action:inmenu", "Open")
                    icon.source: "system-run-symbolic"
                    onClicked: imageModel.open(menu.fileName)
                }
                QQC2.MenuItem {
                    text: i18nc("@action:inmenu", "Open Containing Folder")
                    icon.source: "system-file-manager-symbolic"
                    onClicked: imageModel.highlightInFileManager(menu.fileName)
                }
                QQC2.MenuItem {
                    text: i18nc("@action:inmenu", "Properties")
                    icon.source: "document-properties-symbolic"
                    onClicked: imageModel.openProperties(menu.fileName)
                }
            }
        }

        Kirigami.PlaceholderMessage {
            // The view itself, not its content item, which is empty when the list is.
            parent: imageView
            anchors.centerIn: parent
            width: parent.width - Kirigami.Units.gridUnit * 4
            visible: imageView.count === 0
            text: i18nc("@info:placeholder", "No images to optimize")
            // Its type lives in a private folder of Kirigami's, which qmllint cannot import.
            icon.name: "org.halden.pixtrim" // qmllint disable unresolved-type missing-property
            helpfulAction: addImages
        }

        DropArea {
            parent: imageView
            anchors.fill: parent
            onEntered: drag => {
                if (!drag.hasUrls) {
                    drag.accepted = false;
                }
            }
            onDropped: drop => imageModel.addImages(drop.urls)
        }
    }

    data: Components.FloatingButton {
        anchors {
            right: parent.right
            bottom: parent.bottom
            rightMargin: Kirigami.Units.largeSpacing
            bottomMargin: Kirigami.Units.largeSpacing
        }

        Accessible.name: i18nc("@action:button", "Console output")
        QQC2.ToolTip.text: Accessible.name
        QQC2.ToolTip.visible: hovered
        QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay

        action: Kirigami.Action {
            icon.name: "dialog-messages"
            onTriggered: page.pushLayer("LogOutputPage")
        }
    }
}
