// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls as QQC2
import QtQuick.Layouts
import org.kde.kirigami as Kirigami
import org.kde.coreaddons
import org.halden.pixtrim

/// The original and the result of one row, to see what the optimisers
/// changed before keeping it.
Kirigami.Page {
    id: page

    /// The list the row belongs to.
    property ImageModel model
    /// The row shown.
    property int row: -1

    /// Changes whenever the model announces a change, for the bindings below.
    property int revision: 0
    function roleOf(role: int): var {
        return page.revision >= 0 && page.model && page.row >= 0 && page.row < page.model.rowCount() ? page.model.data(page.model.index(page.row, 0), role) : undefined;
    }

    readonly property string filename: roleOf(ImageModel.FilenameRole) ?? ""
    readonly property string newFilename: roleOf(ImageModel.NewFilenameRole) ?? ""
    readonly property real size: roleOf(ImageModel.SizeRole) ?? 0
    readonly property real newSize: roleOf(ImageModel.NewSizeRole) ?? -1
    readonly property string detail: roleOf(ImageModel.DetailRole) ?? ""
    readonly property real ssim: roleOf(ImageModel.SsimRole) ?? -1
    readonly property bool pixelsChanged: roleOf(ImageModel.PixelsChangedRole) ?? false
    readonly property string originalFile: Originals.revision >= 0 && filename !== "" ? Originals.readableOriginal(filename, newFilename) : ""
    readonly property bool canRestore: Originals.revision >= 0 && filename !== "" && Originals.canRestore(filename)

    /// Whether @p index is a finished row with an original and a result to compare.
    function comparable(index: int): bool {
        const at = page.model.index(index, 0);
        const name = page.model.data(at, ImageModel.FilenameRole);
        return page.model.data(at, ImageModel.StateRole) === ImageModel.Done && page.model.data(at, ImageModel.NewSizeRole) !== -1 && !page.model.data(at, ImageModel.AlreadyOptimizedRole) && Originals.readableOriginal(name, page.model.data(at, ImageModel.NewFilenameRole)) !== "";
    }
    /// The next comparable row in direction @p step (1 or -1), or -1.
    function neighbour(step: int): int {
        if (!page.model) {
            return -1;
        }
        for (let index = page.row + step; index >= 0 && index < page.model.rowCount(); index += step) {
            if (comparable(index)) {
                return index;
            }
        }
        return -1;
    }
    function go(step: int): void {
        const next = neighbour(step);
        if (next !== -1) {
            page.row = next;
        }
    }
    function close(): void {
        const stack = (page.QQC2.ApplicationWindow.window as Kirigami.ApplicationWindow).pageStack.layers;
        if (stack.currentItem === page) {
            stack.pop();
        }
    }
    /// The divider one step to the left (-1) or right (1).
    function moveDivider(step: int): void {
        view.mode = CompareView.Split;
        view.position = Math.round((view.position + step * 0.05) * 20) / 20;
    }

    // Only while it shows: the bindings below look at other rows too.
    Connections {
        target: page.model
        enabled: page.visible
        function onDataChanged(): void {
            page.revision++;
        }
        function onModelReset(): void {
            page.close();
        }
        function onRowsRemoved(): void {
            page.close();
        }
    }

    title: roleOf(Qt.DisplayRole) ?? ""
    padding: 0
    // The pictures fill the page; the view takes the keys.
    onVisibleChanged: {
        if (visible) {
            revision++;
            view.forceActiveFocus();
        }
    }

    actions: [
        Kirigami.Action {
            text: i18nc("@action:button", "Previous")
            icon.name: "go-previous"
            tooltip: i18nc("@info:tooltip", "The previous optimized image (Alt+Left)")
            enabled: page.revision >= 0 && page.neighbour(-1) !== -1
            onTriggered: page.go(-1)
        },
        Kirigami.Action {
            text: i18nc("@action:button", "Next")
            icon.name: "go-next"
            tooltip: i18nc("@info:tooltip", "The next optimized image (Alt+Right)")
            enabled: page.revision >= 0 && page.neighbour(1) !== -1
            onTriggered: page.go(1)
        },
        Kirigami.Action {
            text: i18nc("@action:button", "Restore Original")
            icon.name: "edit-undo"
            visible: page.canRestore
            onTriggered: {
                page.model.restoreOriginal(page.row);
                page.close();
            }
        },
        Kirigami.Action {
            text: i18nc("@action:button Keep the optimized image", "Keep")
            icon.name: "dialog-ok-apply"
            onTriggered: page.close()
        }
    ]

    header: QQC2.ToolBar {
        contentItem: RowLayout {
            spacing: Kirigami.Units.largeSpacing

            QQC2.Label {
                text: page.newSize >= 0 ? SizeChange.text(page.size, page.newSize) : Format.formatByteSize(page.size)
                Layout.leftMargin: Kirigami.Units.smallSpacing
            }
            QQC2.Label {
                visible: text !== ""
                text: {
                    const original = view.originalSize;
                    const result = view.resultSize;
                    if (original.width <= 0) {
                        return "";
                    }
                    // Strings, so that no digit grouping splits the numbers.
                    if (original.width === result.width && original.height === result.height) {
                        return i18nc("@info width × height in pixels", "%1×%2", String(original.width), String(original.height));
                    }
                    return i18nc("@info the original's and the result's width × height in pixels", "%1×%2 → %3×%4", String(original.width), String(original.height), String(result.width), String(result.height));
                }
            }
            QQC2.Label {
                visible: page.ssim >= 0
                text: i18nc("@info structural similarity of the result to the original", "SSIM %1", Number(page.ssim).toLocaleString(Qt.locale(), "f", 4))
            }
            QQC2.Label {
                visible: text !== ""
                text: page.pixelsChanged ? page.detail : i18nc("@info:status the result decodes to the same pixels", "Pixel-identical")
                font.bold: !page.pixelsChanged
            }
            Item {
                Layout.fillWidth: true
            }
        }
    }

    footer: QQC2.ToolBar {
        contentItem: RowLayout {
            spacing: Kirigami.Units.smallSpacing

            QQC2.ToolButton {
                text: i18nc("@action:button the divider view", "Split")
                icon.name: "view-split-left-right"
                checkable: true
                checked: view.mode === CompareView.Split
                onClicked: view.mode = CompareView.Split
                QQC2.ToolTip.text: i18nc("@info:tooltip", "Original left of the divider, result right of it")
                QQC2.ToolTip.visible: hovered
                QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
            }
            QQC2.ToolButton {
                text: i18nc("@action:button", "Side by Side")
                icon.name: "view-right-new"
                checkable: true
                checked: view.mode === CompareView.SideBySide
                onClicked: view.mode = CompareView.SideBySide
                QQC2.ToolTip.text: i18nc("@info:tooltip", "Side by side (S)")
                QQC2.ToolTip.visible: hovered
                QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
            }
            QQC2.ToolButton {
                text: i18nc("@action:button one picture at a time, flipping between the two", "Flip")
                icon.name: "exchange-positions"
                checkable: true
                checked: view.mode === CompareView.Flip
                onClicked: viewKeys.flip()
                QQC2.ToolTip.text: i18nc("@info:tooltip", "One at a time: flip between the original and the result (Tab)")
                QQC2.ToolTip.visible: hovered
                QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
            }
            QQC2.ToolButton {
                text: i18nc("@action:button", "Difference")
                icon.name: "color-picker"
                checkable: true
                checked: view.difference
                onClicked: view.difference = !view.difference
                QQC2.ToolTip.text: i18nc("@info:tooltip", "Show where the result differs from the original, amplified (D)")
                QQC2.ToolTip.visible: hovered
                QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
            }
            Item {
                Layout.fillWidth: true
            }
            QQC2.ToolButton {
                text: i18nc("@action:button", "Zoom Out")
                icon.name: "zoom-out"
                display: QQC2.AbstractButton.IconOnly
                onClicked: view.zoomOut()
                QQC2.ToolTip.text: i18nc("@info:tooltip", "Zoom out (−)")
                QQC2.ToolTip.visible: hovered
                QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
            }
            QQC2.Label {
                id: zoomLabel
                text: i18nc("@info zoom level in percent", "%1 %", Math.round(view.zoom * 100))
                Accessible.name: i18nc("@info", "Zoom: %1", text)
            }
            QQC2.ToolButton {
                text: i18nc("@action:button", "Zoom In")
                icon.name: "zoom-in"
                display: QQC2.AbstractButton.IconOnly
                onClicked: view.zoomIn()
                QQC2.ToolTip.text: i18nc("@info:tooltip", "Zoom in (+)")
                QQC2.ToolTip.visible: hovered
                QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
            }
            QQC2.ToolButton {
                text: i18nc("@action:button zoom to fit the view", "Fit")
                icon.name: "zoom-fit-best"
                checkable: true
                checked: view.fitted
                onClicked: view.fit()
                QQC2.ToolTip.text: i18nc("@info:tooltip", "The whole image (0)")
                QQC2.ToolTip.visible: hovered
                QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
            }
            QQC2.ToolButton {
                text: i18nc("@action:button zoom to the actual size", "100 %")
                icon.name: "zoom-original"
                onClicked: view.zoomTo(1, Qt.point(view.width / 2, view.height / 2))
                QQC2.ToolTip.text: i18nc("@info:tooltip", "Actual size, one image pixel to a screen pixel (1)")
                QQC2.ToolTip.visible: hovered
                QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Kirigami.Theme.alternateBackgroundColor
    }

    CompareView {
        id: view

        anchors.fill: parent
        // Nothing stays decoded while the page is closed.
        original: page.visible ? page.originalFile : ""
        result: page.visible ? page.newFilename : ""
        focus: true
        activeFocusOnTab: true

        Accessible.role: Accessible.Graphic
        Accessible.name: i18nc("@info accessible name of the compare view", "The original and the optimized image of %1", page.title)

        Keys.onPressed: event => viewKeys.press(event)
        // Alt+Left and Alt+Right go to the rows here, not back and forward through the pages.
        Keys.onShortcutOverride: event => {
            event.accepted = (event.modifiers & Qt.AltModifier) && (event.key === Qt.Key_Left || event.key === Qt.Key_Right);
        }

        QtObject {
            id: viewKeys

            function flip(): void {
                if (view.mode === CompareView.Flip) {
                    view.showResult = !view.showResult;
                } else {
                    view.mode = CompareView.Flip;
                    view.showResult = false;
                }
            }

            function press(event: KeyEvent): void {
                const alt = event.modifiers & Qt.AltModifier;
                const center = Qt.point(view.width / 2, view.height / 2);
                event.accepted = true;
                if ((alt && event.key === Qt.Key_Left) || event.key === Qt.Key_PageUp) {
                    page.go(-1);
                } else if ((alt && event.key === Qt.Key_Right) || event.key === Qt.Key_PageDown) {
                    page.go(1);
                } else if (event.key === Qt.Key_Left) {
                    page.moveDivider(-1);
                } else if (event.key === Qt.Key_Right) {
                    page.moveDivider(1);
                } else if (event.key === Qt.Key_S) {
                    view.mode = view.mode === CompareView.SideBySide ? CompareView.Split : CompareView.SideBySide;
                } else if (event.key === Qt.Key_Tab) {
                    flip();
                } else if (event.key === Qt.Key_D) {
                    view.difference = !view.difference;
                } else if (event.key === Qt.Key_Plus || event.key === Qt.Key_Equal) {
                    view.zoomIn();
                } else if (event.key === Qt.Key_Minus) {
                    view.zoomOut();
                } else if (event.key === Qt.Key_0) {
                    view.fit();
                } else if (event.key === Qt.Key_1) {
                    view.zoomTo(1, center);
                } else if (event.key === Qt.Key_Space) {
                    // Space opened it as a quick look, and closes it again.
                    page.close();
                } else {
                    event.accepted = false;
                }
            }
        }

        DragHandler {
            id: pan
            property point last
            target: null
            onActiveChanged: last = Qt.point(0, 0)
            onActiveTranslationChanged: {
                view.panBy(Qt.point(activeTranslation.x - last.x, activeTranslation.y - last.y));
                last = Qt.point(activeTranslation.x, activeTranslation.y);
            }
        }

        PinchHandler {
            id: pinch
            target: null
            onScaleChanged: delta => view.zoomTo(view.zoom * delta, pinch.centroid.position)
        }

        WheelHandler {
            target: null
            acceptedModifiers: Qt.ControlModifier
            onWheel: event => view.zoomTo(view.zoom * Math.pow(1.25, event.angleDelta.y / 120), Qt.point(event.x, event.y))
        }

        WheelHandler {
            target: null
            acceptedModifiers: Qt.NoModifier
            onWheel: event => view.panBy(Qt.point(event.angleDelta.x / 2, event.angleDelta.y / 2))
        }

        // The divider: a slider from the original alone (100 %) to the result alone (0 %).
        Item {
            id: divider

            readonly property real value: Math.round(view.position * 100)
            readonly property real minimumValue: 0
            readonly property real maximumValue: 100
            readonly property real stepSize: 5

            x: view.width * view.position - width / 2
            width: Kirigami.Units.gridUnit * 2
            height: view.height
            visible: view.mode === CompareView.Split && view.error === ""

            Accessible.role: Accessible.Slider
            Accessible.name: i18nc("@info accessible name of the divider between original and result", "Divider")
            Accessible.description: i18nc("@info the divider's position", "%1 % of the width shows the original", value)
            Accessible.onIncreaseAction: page.moveDivider(1)
            Accessible.onDecreaseAction: page.moveDivider(-1)

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 2
                height: parent.height
                color: Kirigami.Theme.highlightColor
            }
            Rectangle {
                anchors.centerIn: parent
                width: Kirigami.Units.gridUnit * 1.5
                height: width
                radius: width / 2
                color: Kirigami.Theme.highlightColor

                Kirigami.Icon {
                    anchors.centerIn: parent
                    width: Kirigami.Units.iconSizes.small
                    height: width
                    source: "transform-move-horizontal"
                    color: Kirigami.Theme.highlightedTextColor
                }
            }

            DragHandler {
                target: null
                xAxis.enabled: true
                yAxis.enabled: false
                cursorShape: Qt.SplitHCursor
                onCentroidChanged: {
                    if (active) {
                        view.position = divider.mapToItem(view, centroid.position).x / view.width;
                    }
                }
            }
        }

        QQC2.Label {
            anchors {
                left: parent.left
                top: parent.top
                margins: Kirigami.Units.smallSpacing
            }
            visible: view.error === "" && (view.mode !== CompareView.Flip || !view.showResult) && (view.mode !== CompareView.Split || view.position > 0.1)
            text: i18nc("@info:label over the original image", "Original")
            padding: Kirigami.Units.smallSpacing
            background: Rectangle {
                color: Kirigami.Theme.backgroundColor
                opacity: 0.8
                radius: Kirigami.Units.cornerRadius
            }
        }
        QQC2.Label {
            anchors {
                right: parent.right
                top: parent.top
                margins: Kirigami.Units.smallSpacing
            }
            visible: view.error === "" && (view.mode !== CompareView.Flip || view.showResult) && (view.mode !== CompareView.Split || view.position < 0.9)
            text: view.difference ? i18nc("@info:label over the difference image", "Difference") : i18nc("@info:label over the optimized image", "Result")
            padding: Kirigami.Units.smallSpacing
            background: Rectangle {
                color: Kirigami.Theme.backgroundColor
                opacity: 0.8
                radius: Kirigami.Units.cornerRadius
            }
        }

        QQC2.BusyIndicator {
            anchors.centerIn: parent
            running: view.loading
            visible: running
            Accessible.name: i18nc("@info accessible name of the busy indicator", "Decoding the images")
        }

        Kirigami.PlaceholderMessage {
            anchors.centerIn: parent
            width: parent.width - Kirigami.Units.gridUnit * 4
            visible: view.error !== "" || (page.originalFile === "" && page.row >= 0)
            text: page.originalFile === "" ? i18nc("@info:placeholder", "The original is no longer available") : view.error
            icon.name: "image-missing" // qmllint disable unresolved-type missing-property
        }
    }
}
