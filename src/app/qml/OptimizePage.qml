// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls as QQC2
import org.kde.kirigami as Kirigami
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
        target: imageModel
        function onRestoreFailed(url: string, reason: string): void {
            (page.QQC2.ApplicationWindow.window as Kirigami.ApplicationWindow).showPassiveNotification(reason);
        }
    }

    /// Brings @p row, when there is one, into view and makes it the current one.
    function showRow(row: int): void {
        if (row !== -1) {
            imageView.currentIndex = row;
            imageView.positionViewAtIndex(row, ListView.Contain);
        }
    }

    /// The row's item at @p row, or null. Untyped: the rows' type is made
    /// after the first frame, and a cast to it before then has no type to check.
    function rowItem(row: int): var {
        return imageView.itemAtIndex(row);
    }

    /// The list's keys beyond Up and Down, which the view handles itself.
    function listKeyPressed(event: KeyEvent): void {
        const current = rowItem(imageView.currentIndex);
        const rowsPerPage = Math.max(1, Math.floor(imageView.height / (current?.height || Kirigami.Units.gridUnit * 3)) - 1);
        const moveTo = row => {
            if (imageView.count > 0) {
                imageView.currentIndex = Math.max(0, Math.min(imageView.count - 1, row));
            }
            event.accepted = true;
        };
        if (event.modifiers === Qt.NoModifier) {
            switch (event.key) {
            case Qt.Key_Home:
                return moveTo(0);
            case Qt.Key_End:
                return moveTo(imageView.count - 1);
            case Qt.Key_PageUp:
                return moveTo(imageView.currentIndex - rowsPerPage);
            case Qt.Key_PageDown:
                return moveTo(imageView.currentIndex + rowsPerPage);
            }
        }
        if (!current) {
            return;
        }
        const noModifier = (event.modifiers & ~Qt.KeypadModifier) === Qt.NoModifier;
        if (event.key === Qt.Key_Delete && noModifier) {
            // A slip of the finger must not end a run under way.
            if (current.imageState !== ImageModel.Working) {
                removeRow(imageView.currentIndex);
            }
            event.accepted = true;
        } else if ((event.key === Qt.Key_Menu && noModifier) || (event.key === Qt.Key_F10 && event.modifiers === Qt.ShiftModifier)) {
            showRowMenu(current, current, Qt.point(current.leftInset, current.height));
            event.accepted = true;
        } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && noModifier) {
            activateRow(imageView.currentIndex, true);
            event.accepted = true;
        }
    }

    /// Removes a row; the list keeps the keyboard when its current row goes.
    function removeRow(row: int): void {
        const hadFocus = imageView.activeFocus || menuFromList;
        imageModel.removeImage(row);
        if (hadFocus) {
            imageView.forceActiveFocus();
        }
    }

    // The rows' one menu, made on its first use: Kirigami Addons' menu brings
    // modules along that the page would otherwise load at start-up.
    property var rowMenu: null
    /// Whether the open menu came from the list's keys, which get the keyboard back.
    property bool menuFromList: false
    function showRowMenu(row: Item, anchor: Item, position: point): void {
        if (!rowMenu) {
            rowMenu = Qt.createComponent("org.halden.pixtrim", "ImageMenu").createObject(page, {
                model: imageModel
            });
        }
        // Back to the list once the menu goes, when it was opened from there.
        menuFromList = imageView.activeFocus;
        rowMenu.show(row, anchor, position);
        if (menuFromList) {
            rowMenu.closed.connect(function refocus() {
                rowMenu.closed.disconnect(refocus);
                // After the menu's action, which may remove the row; a menu
                // opened again meanwhile keeps the keyboard.
                Qt.callLater(() => {
                    if (!page.rowMenu.opened) {
                        imageView.forceActiveFocus();
                        page.menuFromList = false;
                    }
                });
            });
        }
    }

    // The file and folder dialogs, made on their first use: QtQuick.Dialogs
    // and what it loads would otherwise hold up the first frame.
    property var imageDialogs: null
    function dialogs(): var {
        if (!imageDialogs) {
            imageDialogs = Qt.createComponent("org.halden.pixtrim", "ImageDialogs").createObject(page, {
                model: imageModel
            });
        }
        return imageDialogs;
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
        const item = rowItem(row);
        if (!item) {
            return;
        }
        if (item.comparable && imageModel.data(imageModel.index(row, 0), ImageModel.PixelsChangedRole)) {
            showComparison(row);
        } else {
            FileActions.open(item.resultFilename || item.filename);
        }
    }

    title: i18nc("@title", "Optimize your images")
    Accessible.name: title

    // The images named at start come once the window has its first frame,
    // for which the window system holds the event loop, and the image
    // libraries are loaded; then a row a turn while the list fills: the items
    // of a row take milliseconds to make, and a list's worth at once held the
    // window for over 100 ms. Rows out of sight make no items, so the rest
    // come together.
    property int initialAdded: 0

    Timer {
        id: initialRows
        interval: 16
        repeat: true
        onTriggered: {
            const urls = page.initialUrls;
            const end = imageView.contentHeight >= imageView.height ? urls.length : page.initialAdded + 1;
            imageModel.addImages(urls.slice(page.initialAdded, end));
            page.initialAdded = Math.min(end, urls.length);
            if (page.initialAdded >= urls.length) {
                stop();
            }
        }
    }
    // Once the window is on screen, the image libraries load and the rows'
    // type is made while it has nothing else to do; the images named at start
    // wait for both, since the window's thread would wait for the loader's
    // lock while their rows come, and the rows need their type.
    Connections {
        target: imageModel.prepared && page.rowDelegate ? null : page.Window.window
        function onFrameSwapped(): void {
            page.makeRows();
            imageModel.prepare();
        }
    }
    Connections {
        target: imageModel
        function onPreparedChanged(): void {
            page.startInitialRows();
        }
    }
    // A window that shows no frame, such as one started hidden, gets them anyway.
    Timer {
        running: page.initialUrls.length > 0
        interval: 1000
        onTriggered: {
            page.makeRows();
            imageModel.prepare();
        }
    }
    function startInitialRows(): void {
        if (initialUrls.length > 0 && initialAdded === 0 && !initialRows.running && imageModel.prepared && rowDelegate) {
            initialRows.start();
        }
    }

    /// The rows' type, made on the loader's thread once the window is on
    /// screen: it and what it imports are not needed for the first frame.
    /// Images added before it is there wait in the model.
    property Component rowDelegate: null
    property var rows: null
    property bool rowsRequested: false
    function makeRows(): void {
        if (rowsRequested) {
            return;
        }
        rowsRequested = true;
        const type = Qt.createComponent("org.halden.pixtrim", "ImageRows", Component.Asynchronous, page);
        const ready = () => {
            if (type.status === Component.Ready) {
                rows = type.createObject(page, {
                    page: page,
                    model: imageModel
                });
                rowDelegate = rows.delegate;
                startInitialRows();
            } else if (type.status === Component.Error) {
                console.warn(type.errorString());
            }
        };
        if (type.status === Component.Loading) {
            type.statusChanged.connect(ready);
        } else {
            ready();
        }
    }

    // It looks when it is made.
    readonly property SetupCheck setupCheck: SetupCheck {}

    // Made only while something is missing: the banner's selectable text
    // brings along modules that would otherwise hold up the first frame.
    header: Loader {
        width: parent.width
        active: !page.setupCheck.isValidSetup
        Component.onCompleted: setSource("MissingProgramsBanner.qml", {
            setupCheck: page.setupCheck
        })
    }

    actions: [
        Kirigami.Action {
            id: addImages
            text: i18nc("@action:button", "Select Images")
            icon.name: "list-add"
            visible: imageView.count !== 0
            onTriggered: page.dialogs().fileDialog.open()
        },
        Kirigami.Action {
            text: i18nc("@action:button", "Add Folder…")
            icon.name: "folder-add"
            onTriggered: page.dialogs().folderDialog.open()
        },
        // Stays where it is, disabled once pressed, so that a second click
        // never lands on another action; Optimize Again is in the footer.
        Kirigami.Action {
            id: stopAction
            text: imageModel.stopping ? i18nc("@action:button", "Stopping…") : i18nc("@action:button", "Stop")
            icon.name: "process-stop"
            tooltip: i18nc("@info:tooltip", "Stop optimizing (Escape)")
            visible: page.summary.count !== 0 || imageModel.scanning
            enabled: (imageModel.running || imageModel.scanning) && !imageModel.stopping
            onTriggered: imageModel.stop()
        },
        Kirigami.Action {
            text: i18nc("@action:button", "Clear List")
            icon.name: "edit-clear-list"
            visible: imageView.count !== 0
            onTriggered: imageModel.clear()
        },
        Kirigami.Action {
            text: i18nc("@action:button", "Settings")
            icon.name: "configure"
            displayHint: Kirigami.DisplayHint.KeepVisible
            onTriggered: page.pushLayer("SettingsPage")
        }
    ]

    footer: BatchFooter {
        id: batchFooter
        summary: page.summary
        model: imageModel
        onNextFailureRequested: page.showRow(page.summary.nextFailed(imageView.currentIndex))
        onNextWarningRequested: page.showRow(page.summary.nextWarning(imageView.currentIndex))
        onConsoleRequested: page.pushLayer("LogOutputPage")
    }

    readonly property bool onTop: (QQC2.ApplicationWindow.window as Kirigami.ApplicationWindow)?.pageStack.layers.depth === 1

    Shortcut {
        sequences: [StandardKey.Open]
        enabled: page.onTop
        onActivated: page.dialogs().fileDialog.open()
    }
    Shortcut {
        sequence: "Ctrl+Shift+O"
        enabled: page.onTop
        onActivated: page.dialogs().folderDialog.open()
    }
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: page.onTop && batchFooter.canRetry
        onActivated: batchFooter.retry()
    }
    // The window's own Escape leaves the layers above this page.
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: page.onTop && stopAction.enabled && !(page.rowMenu?.opened ?? false) && !batchFooter.dialogOpen
        onActivated: imageModel.stop()
    }
    Shortcut {
        sequences: StandardShortcuts.preferences
        enabled: page.onTop
        onActivated: page.pushLayer("SettingsPage")
    }


    ListView {
        id: imageView

        currentIndex: -1
        Accessible.name: i18nc("@info accessible name of the list", "Images")
        // Tab stops at the list as a whole; its keys reach every row.
        activeFocusOnTab: true
        keyNavigationEnabled: true
        onActiveFocusChanged: {
            if (activeFocus && currentIndex === -1 && count > 0) {
                currentIndex = 0;
            }
        }
        onCurrentIndexChanged: {
            if (activeFocus && currentIndex !== -1) {
                positionViewAtIndex(currentIndex, ListView.Contain);
            }
        }
        Keys.onPressed: event => page.listKeyPressed(event)
        model: ImageModel {
            id: imageModel
        }

        delegate: page.rowDelegate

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
            enabled: (imageView.currentItem?.activeFocus ?? false) && page.rowItem(imageView.currentIndex).comparable
            onActivated: page.showComparison(imageView.currentIndex)
        }

        Kirigami.PlaceholderMessage {
            // The view itself, not its content item, which is empty when the list is.
            parent: imageView
            anchors.centerIn: parent
            width: parent.width - Kirigami.Units.gridUnit * 4
            visible: imageView.count === 0
            text: i18nc("@info:placeholder", "No images to optimize")
            explanation: i18nc("@info:placeholder", "Drop images and folders here, or select them.")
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
}
