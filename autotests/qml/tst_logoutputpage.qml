// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls as QQC2
import QtTest
import org.kde.kirigami as Kirigami
import org.halden.pixtrim

TestCase {
    id: testCase

    name: "LogOutputPage"
    when: windowShown
    width: 600
    height: 700

    Component {
        id: pageComponent
        LogOutputPage {}
    }

    function findItem(item, predicate) {
        if (predicate(item)) {
            return item;
        }
        for (const child of item.children) {
            const found = findItem(child, predicate);
            if (found) {
                return found;
            }
        }
        return null;
    }

    // The console log belongs to the engine, so the empty case comes first.
    function test_placeholderThenEntries() {
        const page = createTemporaryObject(pageComponent, testCase.parent, {
            width: testCase.width,
            height: testCase.height
        });
        const view = page.flickable;
        const placeholder = findItem(view, item => item instanceof Kirigami.PlaceholderMessage);
        compare(view.count, 0);
        verify(placeholder.visible);
        compare(placeholder.text, "No log output");

        testHelper.addLogEntry("photo.jpg 1024x768 24bit N JFIF [OK] 51234 --> 48000 bytes (6.31%), optimized.", "/home/user/Pictures/photo.jpg");
        testHelper.addLogEntry("", "/home/user/Pictures/empty.svg");
        testHelper.addLogEntry("Scour processed file", "/home/user/" + "a-very-long-folder-name/".repeat(8) + "drawing.svg");
        compare(view.count, 3);
        tryVerify(() => !placeholder.visible);
        waitForRendering(view);

        const expected = [
            { separator: false, heading: "/home/user/Pictures/photo.jpg", output: "photo.jpg 1024x768 24bit N JFIF [OK] 51234 --> 48000 bytes (6.31%), optimized." },
            { separator: true, heading: "/home/user/Pictures/empty.svg", output: "" },
            { separator: true, heading: "/home/user/" + "a-very-long-folder-name/".repeat(8) + "drawing.svg", output: "Scour processed file" }
        ];
        for (let row = 0; row < expected.length; ++row) {
            const item = view.itemAtIndex(row);
            verify(item, `row ${row}`);
            compare(findItem(item, child => child instanceof Kirigami.Separator).visible, expected[row].separator, `separator of row ${row}`);
            const heading = findItem(item, child => child instanceof Kirigami.Heading);
            verify(heading.visible);
            compare(heading.text, expected[row].heading);
            compare(findItem(item, child => child instanceof QQC2.Label && !(child instanceof Kirigami.Heading)).text, expected[row].output);
        }

        // Shortened in the middle: the start of the path and the file name stay.
        const longPath = findItem(view.itemAtIndex(2), child => child instanceof Kirigami.Heading);
        verify(longPath.truncated);
    }
}
