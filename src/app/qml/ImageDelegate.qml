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
    /// the sizes, with the path taken once it is done, where there was a choice.
    readonly property string subtitle: {
        if (failed && error.length > 0) {
            return error;
        }
        if (imageState === ImageModel.Done && detail.length > 0) {
            return i18nc("@info:status sizes, then how the image was compressed", "%1 · %2", sizes, detail);
        }
        return sizes;
    }
    readonly property bool failed: imageState === ImageModel.Failed
    /// The optimised file, when it is not the source: safe mode's new file,
    /// or a converted one; a scaled one may be larger.
    readonly property string resultFilename: {
        const written = imageState === ImageModel.Done && !alreadyOptimized && newSize !== -1;
        return written && newFilename !== filename ? newFilename : "";
    }
    readonly property bool originalRestored: Originals.revision >= 0 && Originals.isRestored(filename)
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

    text: resultFilename === "" ? displayName : i18nc("@info File name and where its optimized version went", "%1 → %2", displayName, resultName)
    // Decoded off the GUI thread. The new size changes when the file may
    // have been rewritten; Base64 keeps the name safe from URL decoding.
    // The result where it has a file of its own: a converted image may have left its original.
    icon.source: "image://thumbnail/" + newSize + "/" + Qt.btoa(resultFilename || filename)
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

        StateIcon {
            imageState: imageDelegate.imageState
        }

        QQC2.Button {
            id: moreButton
            text: i18nc("@action:button", "More options")
            display: QQC2.AbstractButton.IconOnly
            icon.name: "configure-symbolic"
            visible: !Kirigami.Settings.isMobile
            onClicked: imageDelegate.menuRequested(moreButton, Qt.point(0, moreButton.height))

            QQC2.ToolTip.text: text
            QQC2.ToolTip.visible: hovered
            QQC2.ToolTip.delay: Kirigami.Units.toolTipDelay
        }

        QQC2.Button {
            text: i18nc("@action:button", "Remove")
            display: QQC2.AbstractButton.IconOnly
            icon.name: "list-remove-symbolic"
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
            onSingleTapped: FileActions.open(imageDelegate.resultFilename || imageDelegate.filename)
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

    Keys.onMenuPressed: imageDelegate.menuRequested(imageDelegate, Qt.point(0, imageDelegate.height))
}
