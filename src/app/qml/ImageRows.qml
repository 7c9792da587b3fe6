// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

pragma ComponentBehavior: Bound

import QtQuick
import org.halden.pixtrim

/// The list's rows, tied to their page. Made once the window is on screen:
/// the row's type brings Kirigami Addons' delegates along, which are compiled
/// from source on every start, and the empty list shows no row.
QtObject {
    id: rows

    required property OptimizePage page
    required property ImageModel model

    readonly property Component delegate: ImageDelegate {
        id: row
        onRemoveRequested: rows.page.removeRow(row.index)
        onOptimizeAgainRequested: rows.model.optimizeAgain(row.index)
        onMenuRequested: (anchor, position) => rows.page.showRowMenu(row, anchor, position)
        onCompareRequested: rows.page.showComparison(row.index)
        onActivated: rows.page.activateRow(row.index)
    }
}
