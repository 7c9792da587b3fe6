// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls as QQC2
import QtQuick.Layouts
import org.kde.kirigami as Kirigami
import org.kde.kirigamiaddons.delegates as Delegates
import org.kde.coreaddons
import org.halden.pixtrim

/// A row of the list: the image's thumbnail, name and sizes, where it is on
/// its way, and its buttons.
Delegates.RoundedItemDelegate {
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
    required property bool finishedBefore

    /// The row's Remove button was pressed.
    signal removeRequested
    /// The row's menu asked for the image to be done again, though it was done before.
    signal optimizeAgainRequested
    /// The compare view is wanted for the row.
    signal compareRequested
    /// The row was double-clicked: its comparison, or else its file, is wanted.
    signal activated
    /// The row's menu is wanted at @p position of @p anchor: where it was
    /// clicked, or below the button or the row when the keyboard asked for it.
    signal menuRequested(Item anchor, point position)

    /// The size, or the sizes and their change once the image is done.
    readonly property string sizes: {
        if (imageState === ImageModel.Stopped) {
            return i18nc("@info Size information of an image whose optimisation was stopped", "%1 (Stopped)", Format.formatByteSize(size));
        }
        if (alreadyOptimized) {
            return SizeChange.text(size, size);
        }
        if (newSize !== -1) {
            return SizeChange.text(size, newSize);
        }
        return Format.formatByteSize(size);
    }
    /// What the row says below its name: the reason when it failed, otherwise
    /// the sizes; once it is done, first what happened in its own words, such
    /// as the path taken where there was a choice, then the sizes.
    readonly property string subtitle: {
        if ((failed || warned) && error.length > 0) {
            return error;
        }
        if (finishedWithDetail) {
            return i18nc("@info:status what happened to the image, then its sizes", "%1 · %2", detail, sizes);
        }
        return sizes;
    }
    readonly property bool finishedWithDetail: imageState === ImageModel.Done && detail.length > 0
    readonly property bool failed: imageState === ImageModel.Failed
    /// Left as it was for a reason worth knowing, such as a damaged source.
    readonly property bool warned: imageState === ImageModel.Warning
    /// The optimised file, when it is not the source: safe mode's new file,
    /// or a converted one; a scaled one may be larger.
    readonly property string resultFilename: {
        const written = imageState === ImageModel.Done && !alreadyOptimized && newSize !== -1;
        return written && newFilename !== filename ? newFilename : "";
    }
    readonly property bool originalRestored: imageState === ImageModel.Restored
    readonly property bool canRestoreOriginal: Originals.revision >= 0 && Originals.canRestore(filename)
    /// A result took the original's place or went beside it, and the original can still be read.
    readonly property bool comparable: imageState === ImageModel.Done && !alreadyOptimized && newSize !== -1 && newSize <= size && Originals.revision >= 0
        && Originals.readableOriginal(filename, newFilename) !== ""

    /// The result's name, with its folder where it has the source's name, as in an output folder.
    readonly property string resultName: {
        const slash = resultFilename.lastIndexOf("/");
        const name = resultFilename.slice(slash + 1);
        if (name !== displayName) {
            return name;
        }
        const folder = resultFilename.slice(0, slash);
        return folder.slice(folder.lastIndexOf("/") + 1) + "/" + name;
    }

    /// Opens the optimized file, or the image itself when nothing new was written.
    function open(): void {
        FileActions.open(resultFilename || filename);
    }

    // A readable width however wide the window: the content keeps to the middle.
    readonly property real sideSpace: Math.max(0, Math.round((width - Kirigami.Units.gridUnit * 50) / 2))

    text: resultFilename === "" ? displayName : i18nc("@info File name and where its optimized version went", "%1 → %2", displayName, resultName)
    leftInset: Kirigami.Units.smallSpacing + sideSpace
    rightInset: Kirigami.Units.smallSpacing + sideSpace
    leftPadding: horizontalPadding + sideSpace
    rightPadding: horizontalPadding + sideSpace

    Accessible.name: text
    Accessible.description: i18nc("@info accessible description of a row: its sizes or reason, then its state", "%1, %2", subtitleContent.subtitle, stateIcon.Accessible.name)

    contentItem: RowLayout {
        spacing: Kirigami.Units.smallSpacing

        // Decoded off the GUI thread. The new size changes when the file may
        // have been rewritten; Base64 keeps the name safe from URL decoding.
        // The old picture stays until the new one is in.
        Image {
            id: thumbnail
            // The result where it has a file of its own: a converted image may have left its original.
            source: "image://thumbnail/" + imageDelegate.newSize + "/" + Qt.btoa(imageDelegate.resultFilename || imageDelegate.filename)
            asynchronous: true
            retainWhileLoading: true
            fillMode: Image.PreserveAspectFit
            sourceSize.width: Kirigami.Units.iconSizes.large * Screen.devicePixelRatio
            sourceSize.height: Kirigami.Units.iconSizes.large * Screen.devicePixelRatio
            Layout.preferredWidth: Kirigami.Units.iconSizes.large
            Layout.preferredHeight: Kirigami.Units.iconSizes.large
            Layout.leftMargin: Kirigami.Units.smallSpacing
            Layout.rightMargin: Kirigami.Units.smallSpacing

            Accessible.role: Accessible.Graphic
            Accessible.name: imageDelegate.displayName

            // A thin frame, so that a near-white picture does not look missing,
            // on a grey ground, which shows the pale parts of a transparent one.
            Rectangle {
                z: -1
                anchors.centerIn: parent
                width: Math.round(thumbnail.paintedWidth) + 2
                height: Math.round(thumbnail.paintedHeight) + 2
                visible: thumbnail.status === Image.Ready && thumbnail.paintedWidth > 0
                color: Qt.rgba(0.5, 0.5, 0.5, 0.4)
                border.width: 1
                border.color: Kirigami.ColorUtils.linearInterpolation(Kirigami.Theme.backgroundColor, Kirigami.Theme.textColor, Kirigami.Theme.frameContrast)
            }
        }

        Delegates.SubtitleContentItem {
            id: subtitleContent
            itemDelegate: imageDelegate
            subtitle: imageDelegate.originalRestored ? i18nc("@info:status", "Original restored") : imageDelegate.subtitle
            // Where it is too long, both what happened and the saving at its end stay in sight.
            subtitleItem.elide: imageDelegate.finishedWithDetail && !imageDelegate.originalRestored ? Text.ElideMiddle : Text.ElideRight
            // A reason must stand out from the sizes of the rows around it.
            subtitleItem.color: imageDelegate.failed ? Kirigami.Theme.negativeTextColor : imageDelegate.warned ? Kirigami.Theme.neutralTextColor : Kirigami.Theme.textColor
            subtitleItem.opacity: imageDelegate.failed || imageDelegate.warned ? 1 : 0.7
            Layout.fillWidth: true
        }

        StateIcon {
            id: stateIcon
            imageState: imageDelegate.imageState
            error: imageDelegate.error
        }

        // The list's keys reach what these do, so Tab passes them by.
        QQC2.Button {
            id: moreButton
            text: i18nc("@action:button", "More options")
            display: QQC2.AbstractButton.IconOnly
            icon.name: "view-more-symbolic"
            visible: !Kirigami.Settings.isMobile
            focusPolicy: Qt.NoFocus
            onClicked: imageDelegate.menuRequested(moreButton, Qt.point(0, moreButton.height))

            QQC2.ToolTip.text: text
            QQC2.ToolTip.visible: hovered
            QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
        }

        QQC2.Button {
            text: i18nc("@action:button", "Remove")
            display: QQC2.AbstractButton.IconOnly
            icon.name: "list-remove-symbolic"
            focusPolicy: Qt.NoFocus
            onClicked: imageDelegate.removeRequested()

            QQC2.ToolTip.text: text
            QQC2.ToolTip.visible: hovered
            QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
        }

        TapHandler {
            id: tap
            acceptedButtons: Qt.LeftButton
            // A double-click is not two clicks: the first waits to see whether a second follows.
            exclusiveSignals: TapHandler.SingleTap | TapHandler.DoubleTap
            onSingleTapped: {
                if (imageDelegate.ListView.view) {
                    imageDelegate.ListView.view.currentIndex = imageDelegate.index;
                }
                imageDelegate.open();
            }
            onDoubleTapped: imageDelegate.activated()
            // Touch screens have no right button.
            onLongPressed: imageDelegate.menuRequested(tap.parent, tap.point.position)
        }

        TapHandler {
            id: rightTap
            acceptedButtons: Qt.RightButton
            onTapped: eventPoint => imageDelegate.menuRequested(rightTap.parent, eventPoint.position)
        }
    }

    // Below where the row's content starts, which keeps to the middle of a wide window.
    Keys.onMenuPressed: imageDelegate.menuRequested(imageDelegate, Qt.point(imageDelegate.leftInset, imageDelegate.height))
}
