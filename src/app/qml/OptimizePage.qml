// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls as QQC2
import QtCore
import QtQuick.Dialogs
import org.kde.kirigami as Kirigami
import org.kde.kirigamiaddons.components as Components
import org.halden.pixtrim

Kirigami.ScrollablePage {
    id: page

    /// Images to add as soon as the page exists, as if they had been dropped on it.
    property var initialUrls: []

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

    // The rows' one menu, made on its first use: Kirigami Addons' menu brings
    // modules along that the page would otherwise load at start-up.
    property var rowMenu: null
    function showRowMenu(row: ImageDelegate, anchor: Item, position: point): void {
        if (!rowMenu) {
            rowMenu = Qt.createComponent("org.halden.pixtrim", "ImageMenu").createObject(page);
        }
        rowMenu.show(row, anchor, position);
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

    /// The compare view of @p row, made on its first use and kept.
    function showComparison(row: int): void {
        if (!layerPages["ComparePage"]) {
            layerPages["ComparePage"] = Qt.createComponent("org.halden.pixtrim", "ComparePage").createObject(null, {
                model: imageModel
            });
        }
        const compare = layerPages["ComparePage"];
        compare.row = row;
        const layers = (QQC2.ApplicationWindow.window as Kirigami.ApplicationWindow).pageStack.layers;
        if (layers.currentItem !== compare) {
            layers.push(compare);
        }
    }
    /// Enter or a double-click: a result whose pixels changed is compared, any other file opened.
    function activateRow(row: int): void {
        const item = imageView.itemAtIndex(row) as ImageDelegate;
        if (!item) {
            return;
        }
        if (item.comparable && imageModel.data(imageModel.index(row, 0), ImageModel.PixelsChangedRole)) {
            showComparison(row);
        } else {
            FileActions.open(item.resultFilename || item.filename);
        }
    }

    Connections {
        target: imageModel
        function onRestoreFailed(url: string, reason: string): void {
            (page.QQC2.ApplicationWindow.window as Kirigami.ApplicationWindow).showPassiveNotification(reason);
        }
    }

    title: i18nc("@title", "Optimize your images")

    Component.onCompleted: {
        if (initialUrls.length > 0) {
            imageModel.addImages(initialUrls);
        }
    }

    header: MissingProgramsBanner {
        width: parent.width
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
        currentFolder: StandardPaths.writableLocation(StandardPaths.PicturesLocation)
        fileMode: FileDialog.OpenFiles
        nameFilters: [i18nc("@item:inlistbox file type filter", "Image files (*.jpg *.jpeg *.png *.svg *.webp)"), i18nc("@item:inlistbox file type filter", "All files (*)")]
        onAccepted: imageModel.addImages(selectedFiles)
    }

    // The page gives it to the list as a margin: the last row scrolls clear
    // of the floating console button.
    bottomPadding: consoleButton.height + Kirigami.Units.largeSpacing * 2

    footer: BatchFooter {
        summary: page.summary
        onNextFailureRequested: page.showNextFailure()
    }

    FolderDialog {
        id: folderDialog
        title: i18nc("@title:window", "Select a folder of images to compress")
        currentFolder: StandardPaths.writableLocation(StandardPaths.PicturesLocation)
        onAccepted: imageModel.addImages([selectedFolder])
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

        delegate: ImageDelegate {
            id: row
            onRemoveRequested: imageModel.removeImage(row.index)
            onOptimizeAgainRequested: imageModel.optimizeAgain(row.index)
            onMenuRequested: (anchor, position) => page.showRowMenu(row, anchor, position)
            onCompareRequested: page.showComparison(row.index)
            onActivated: page.activateRow(row.index)
        }

        // Shortcuts, since a focused row takes both keys as a click; only for
        // the row itself, so its buttons still take them.
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: imageView.currentItem?.activeFocus ?? false
            onActivated: page.activateRow(imageView.currentIndex)
        }
        // A quick look, as in the file manager.
        Shortcut {
            sequence: "Space"
            enabled: ((imageView.currentItem as ImageDelegate)?.activeFocus ?? false) && (imageView.currentItem as ImageDelegate).comparable
            onActivated: page.showComparison(imageView.currentIndex)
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
