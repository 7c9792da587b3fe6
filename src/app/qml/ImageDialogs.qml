// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtCore
import QtQuick.Dialogs
import org.halden.pixtrim

/// The dialogs that add images and folders to the list.
Item {
    id: dialogs

    required property ImageModel model

    readonly property alias fileDialog: fileDialog
    readonly property alias folderDialog: folderDialog

    FileDialog {
        id: fileDialog
        title: i18nc("@title:window", "Select an image to compress")
        currentFolder: StandardPaths.writableLocation(StandardPaths.PicturesLocation)
        fileMode: FileDialog.OpenFiles
        nameFilters: [i18nc("@item:inlistbox file type filter", "Image files (*.jpg *.jpeg *.png *.svg *.webp)"), i18nc("@item:inlistbox file type filter", "All files (*)")]
        onAccepted: dialogs.model.addImages(selectedFiles)
    }

    FolderDialog {
        id: folderDialog
        title: i18nc("@title:window", "Select a folder of images to compress")
        currentFolder: StandardPaths.writableLocation(StandardPaths.PicturesLocation)
        onAccepted: dialogs.model.addImages([selectedFolder])
    }
}
