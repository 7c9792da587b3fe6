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

    readonly property BatchSummary summary: BatchSummary {
        model: imageModel
    }

    readonly property BatchNotifier notifier: BatchNotifier {
        summary: page.summary
        window: page.QQC2.ApplicationWindow.window
    }

    Connections {
        target: Originals
        function onRestoreFailed(url: string, reason: string): void {
            (page.QQC2.ApplicationWindow.window as Kirigami.ApplicationWindow).showPassiveNotification(reason);
        }
    }

    /// Brings the next failed row into view and makes it the current one.
    function showNextFailure(): void {
        const row = summary.nextFailed(imageView.currentIndex);
        if (row !== -1) {
            imageView.currentIndex = row;
            imageView.positionViewAtIndex(row, ListView.Contain);
        }
    }

    /// What a row says below its name: the reason when it failed, the sizes and
    /// their change once it is done (with the path taken, where there was a
    /// choice), otherwise the size alone.
    function sizeSubtitle(image): string {
        const sizes = sizeText(image);
        if (image.state === ImageModel.Done && (image.detail ?? "").length > 0) {
            return i18nc("@info:status sizes, then how the image was compressed", "%1 · %2", sizes, image.detail);
        }
        return sizes;
    }

    function sizeText(image): string {
        if (image.state === ImageModel.Failed && image.error.length > 0) {
            return image.error;
        }
        if (image.state === ImageModel.Stopped) {
            return i18nc("@info Size information of an image whose optimisation was stopped", "%1 (Stopped)", Format.formatByteSize(image.size));
        }
        if (image.alreadyOptimized) {
            return SizeChange.text(image.size, image.size);
        }
        if (image.newSize !== -1) {
            return SizeChange.text(image.size, image.newSize);
        }
        return Format.formatByteSize(image.size);
    }

    // The pages are made from the module on their first visit and then kept:
    // declaring them here would load them, and everything they import, at
    // start-up, and making them anew took up to seconds on every visit.
    property var layerPages: ({})
    function pushLayer(name: string): void {
        if (!layerPages[name]) {
            layerPages[name] = Qt.createComponent("org.halden.pixtrim", name).createObject(null);
        }
        (QQC2.ApplicationWindow.window as Kirigami.ApplicationWindow).pageStack.layers.push(layerPages[name]);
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
            text: i18nc("@action:button", "Add Folder…")
            icon.name: "folder-add"
            onTriggered: folderDialog.open()
        },
        Kirigami.Action {
            text: i18nc("@action:button", "Stop")
            icon.name: "process-stop"
            visible: imageModel.running || imageModel.scanning
            onTriggered: imageModel.stop()
        },
        Kirigami.Action {
            text: i18nc("@action:button", "Optimize Again")
            icon.name: "view-refresh"
            tooltip: i18nc("@info:tooltip", "Optimize the stopped and failed images again")
            visible: imageModel.canRetry && !imageModel.running && !imageModel.scanning
            onTriggered: imageModel.retry()
        },
        Kirigami.Action {
            text: i18nc("@action:button", "Clear List")
            icon.name: "edit-clear-list"
            visible: imageView.count !== 0
            onTriggered: imageModel.clear()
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

    // The page gives it to the list as a margin: the last row scrolls clear
    // of the floating console button.
    bottomPadding: consoleButton.height + Kirigami.Units.largeSpacing * 2

    footer: QQC2.ToolBar {
        visible: page.summary.count > 0
        position: QQC2.ToolBar.Footer

        contentItem: ColumnLayout {
            spacing: Kirigami.Units.smallSpacing

            RowLayout {
                visible: page.summary.remaining > 0
                spacing: Kirigami.Units.largeSpacing

                QQC2.Label {
                    text: i18ncp("@info:status", "%2 of %1 image", "%2 of %1 images", page.summary.count, page.summary.finished)
                }

                QQC2.ProgressBar {
                    from: 0
                    to: page.summary.count
                    value: page.summary.finished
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
                    text: page.summary.optimized === 0 ? i18nc("@info:status", "No image optimized yet") : i18ncp("@info:status %2 is their sizes before and after and the change", "%1 image: %2", "%1 images: %2", page.summary.optimized, SizeChange.text(page.summary.bytesBefore, page.summary.bytesAfter))
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }

                QQC2.ToolButton {
                    visible: page.summary.failed > 0
                    text: i18ncp("@action:button Show the next image that could not be optimized", "%1 failed", "%1 failed", page.summary.failed)
                    icon.name: "dialog-warning"
                    onClicked: page.showNextFailure()

                    QQC2.ToolTip.text: i18nc("@info:tooltip", "Show the next image that could not be optimized")
                    QQC2.ToolTip.visible: hovered
                    QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
                }
            }
        }
    }

    FolderDialog {
        id: folderDialog
        title: i18nc("@title:window", "Select a folder of images to compress")
        folder: StandardPaths.writableLocation(StandardPaths.PicturesLocation)
        onAccepted: imageModel.addImages([folder])
    }

    ListView {
        id: imageView

        currentIndex: -1
        // The rows draw no background, so the row shown by "failed" is marked here.
        highlight: Rectangle {
            color: Kirigami.Theme.highlightColor
            opacity: 0.25
            radius: Kirigami.Units.cornerRadius
        }
        model: ImageModel {
            id: imageModel
        }

        delegate: Delegates.RoundedItemDelegate {
            id: imageDelegate

            required property int index
            required property string displayName
            required property string filename
            required property string newFilename
            // Real, not int: sizes of 2 GiB and more do not fit 32 bits.
            required property real size
            required property real newSize
            required property bool alreadyOptimized
            required property string error
            required property string detail
            required property int imageState

            readonly property string subtitle: page.sizeSubtitle({
                state: imageState,
                size: size,
                newSize: newSize,
                alreadyOptimized: alreadyOptimized,
                error: error,
                detail: detail
            })
            readonly property bool failed: imageState === ImageModel.Failed
            /// The optimised file, when it is not the source: safe mode's new file.
            readonly property string resultFilename: {
                const written = imageState === ImageModel.Done && !alreadyOptimized && newSize !== -1 && newSize <= size;
                return written && newFilename !== filename ? newFilename : "";
            }
            readonly property bool originalRestored: Originals.revision >= 0 && Originals.isRestored(filename)
            readonly property bool canRestoreOriginal: Originals.revision >= 0 && Originals.canRestore(filename)

            /// Pops the row's menu up at the pointer, or below @p anchor (a
            /// button, or the row when the keyboard asked for it).
            function showMenu(anchor: Item): void {
                menu.fileName = filename;
                if (anchor) {
                    menu.popup(anchor, 0, anchor.height);
                } else {
                    menu.popup();
                }
            }

            text: resultFilename === "" ? displayName : i18nc("@info File name and where its optimized version went", "%1 → %2", displayName, resultFilename.slice(resultFilename.lastIndexOf("/") + 1))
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
                    subtitle: imageDelegate.originalRestored ? i18nc("@info:status", "Original restored") : imageDelegate.subtitle
                    // A reason must stand out from the sizes of the rows around it.
                    subtitleItem.color: imageDelegate.failed ? Kirigami.Theme.negativeTextColor : Kirigami.Theme.textColor
                    subtitleItem.opacity: imageDelegate.failed ? 1 : 0.7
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
                    source: "media-playback-stop-symbolic"
                    visible: imageDelegate.imageState === ImageModel.Stopped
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
                    id: moreButton
                    text: i18nc("@action:button", "More options")
                    display: QQC2.AbstractButton.IconOnly
                    icon.name: "configure-symbolic"
                    visible: !Kirigami.Settings.isMobile
                    onClicked: imageDelegate.showMenu(moreButton)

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
                    onTapped: FileActions.open(imageDelegate.resultFilename || imageDelegate.filename)
                    // Touch screens have no right button.
                    onLongPressed: imageDelegate.showMenu(null)
                }

                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: imageDelegate.showMenu(null)
                }
            }

            Keys.onMenuPressed: imageDelegate.showMenu(imageDelegate)

            QQC2.Menu {
                id: menu

                property string fileName

                QQC2.MenuItem {
                    text: i18nc("@action:inmenu", "Open Result")
                    icon.source: "system-run-symbolic"
                    visible: imageDelegate.resultFilename !== ""
                    height: visible ? implicitHeight : 0
                    onClicked: FileActions.open(imageDelegate.resultFilename)
                }
                QQC2.MenuItem {
                    text: imageDelegate.resultFilename !== "" ? i18nc("@action:inmenu", "Open Original") : i18nc("@action:inmenu", "Open")
                    icon.source: imageDelegate.resultFilename !== "" ? "document-open-symbolic" : "system-run-symbolic"
                    onClicked: FileActions.open(menu.fileName)
                }
                QQC2.MenuItem {
                    text: i18nc("@action:inmenu", "Open Containing Folder")
                    icon.source: "system-file-manager-symbolic"
                    onClicked: FileActions.highlightInFileManager(menu.fileName)
                }
                QQC2.MenuItem {
                    text: i18nc("@action:inmenu", "Properties")
                    icon.source: "document-properties-symbolic"
                    onClicked: FileActions.openProperties(menu.fileName)
                }
                QQC2.MenuItem {
                    text: i18nc("@action:inmenu", "Restore Original")
                    icon.source: "edit-undo-symbolic"
                    visible: imageDelegate.canRestoreOriginal
                    height: visible ? implicitHeight : 0
                    onClicked: Originals.restore(menu.fileName)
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
        id: consoleButton

        anchors {
            right: parent.right
            bottom: parent.bottom
            rightMargin: Kirigami.Units.largeSpacing
            // Above the footer, whose buttons it would cover.
            bottomMargin: Kirigami.Units.largeSpacing + (page.footer.visible ? page.footer.height : 0)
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
