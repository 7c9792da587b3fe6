// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls as QQC2
import QtQuick.Layouts
import org.kde.kirigami as Kirigami
import org.kde.kirigamiaddons.delegates as Delegates
import org.halden.pixtrim

Kirigami.ScrollablePage {
    title: i18nc("@title", "Console output")

    ListView {
        id: logView

        currentIndex: -1
        model: ConsoleLog

        delegate: Delegates.RoundedItemDelegate {
            id: logOutputDelegate

            required property int index
            required property string output
            required property string imagePath

            background: null

            contentItem: ColumnLayout {
                spacing: Kirigami.Units.smallSpacing

                Kirigami.Separator {
                    visible: logOutputDelegate.index !== 0
                    Layout.fillWidth: true
                }

                Kirigami.Heading {
                    level: 3
                    text: logOutputDelegate.imagePath
                    elide: Text.ElideMiddle
                    Layout.fillWidth: true
                }

                QQC2.Label {
                    text: logOutputDelegate.output
                    // Word boundaries first; a path longer than the line may still break.
                    wrapMode: Text.Wrap
                    // Tool output is plain text, whatever angle brackets it holds.
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                }
            }
        }

        Kirigami.PlaceholderMessage {
            parent: logView
            anchors.centerIn: parent
            width: parent.width - Kirigami.Units.gridUnit * 4
            visible: logView.count === 0
            text: i18nc("@info:placeholder", "No log output")
        }
    }
}
