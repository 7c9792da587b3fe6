// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import org.kde.kirigami as Kirigami
import org.kde.kirigamiaddons.components as Components
import org.halden.pixtrim

/// The menu of the rows, one for the whole list: a menu on the desktop, a
/// drawer on a phone, showing what can be done with the row it was opened for.
Components.ConvergentContextMenu {
    id: menu

    /// The row the menu was last opened for; gone when the list drops it.
    property ImageDelegate row

    readonly property string filename: row?.filename ?? ""
    readonly property string resultFilename: row?.resultFilename ?? ""

    /// Opens the menu for @p forRow at @p position of @p anchor.
    function show(forRow: ImageDelegate, anchor: Item, position: point): void {
        row = forRow;
        popup(anchor, position);
    }

    Kirigami.Action {
        text: i18nc("@action:inmenu", "Compare")
        icon.name: "view-split-left-right"
        visible: menu.row?.comparable ?? false
        onTriggered: menu.row.compareRequested()
    }
    Kirigami.Action {
        text: i18nc("@action:inmenu", "Open Result")
        icon.name: "system-run-symbolic"
        visible: menu.resultFilename !== ""
        onTriggered: FileActions.open(menu.resultFilename)
    }
    Kirigami.Action {
        text: menu.resultFilename !== "" ? i18nc("@action:inmenu", "Open Original") : i18nc("@action:inmenu", "Open")
        icon.name: menu.resultFilename !== "" ? "document-open-symbolic" : "system-run-symbolic"
        onTriggered: FileActions.open(menu.filename)
    }
    Kirigami.Action {
        text: i18nc("@action:inmenu", "Open Containing Folder")
        icon.name: "system-file-manager-symbolic"
        onTriggered: FileActions.highlightInFileManager(menu.filename)
    }
    Kirigami.Action {
        text: i18nc("@action:inmenu", "Properties")
        icon.name: "document-properties-symbolic"
        onTriggered: FileActions.openProperties(menu.filename)
    }
    Kirigami.Action {
        text: i18nc("@action:inmenu", "Optimize Again")
        icon.name: "view-refresh-symbolic"
        // Done before under the same settings, nothing ran; this runs the tools anyway.
        visible: menu.row?.finishedBefore ?? false
        onTriggered: menu.row.optimizeAgainRequested()
    }
    Kirigami.Action {
        text: i18nc("@action:inmenu", "Restore Original")
        icon.name: "edit-undo-symbolic"
        visible: menu.row?.canRestoreOriginal ?? false
        onTriggered: Originals.restore(menu.filename)
    }
}
