// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import org.kde.kirigami as Kirigami
import org.halden.pixtrim

/// Names the optimising programs that cannot be found, and Qt's SQLite driver
/// when it is missing, with a button to look again.
Kirigami.InlineMessage {
    id: banner

    required property SetupCheck setupCheck

    visible: !setupCheck.isValidSetup
    type: Kirigami.MessageType.Error
    position: Kirigami.InlineMessage.Position.Header
    showCloseButton: true
    text: {
        if (!visible) {
            return "";
        }
        let programs = "";
        for (const program of setupCheck.missingPrograms) {
            programs += "<li>" + program + "</li>";
        }
        const driver = setupCheck.hasSqlDriver ? "" : i18nc("@info", "Qt's SQLite driver is missing: Pixtrim cannot remember the images it has optimized, and optimizes them again each time.");
        if (programs.length === 0) {
            return driver;
        }
        return i18nc("@info", "The following programs are missing for Pixtrim to run correctly:") + "<ul>" + programs + "</ul>" + driver;
    }
    actions: Kirigami.Action {
        text: i18nc("@action:button", "Re-check")
        icon.name: "view-refresh-symbolic"
        onTriggered: banner.setupCheck.check()
    }
}
