// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtTest
import org.kde.kirigami as Kirigami
import org.kde.kirigamiaddons.formcard as FormCard
import org.halden.pixtrim

TestCase {
    id: testCase

    name: "ColorSchemeCard"
    when: windowShown

    // In a window of its own, as on a settings page: Kirigami recolors what
    // a Kirigami window holds.
    Component {
        id: windowComponent
        Kirigami.ApplicationWindow {
            visible: true
            width: 500
            height: 300
            pageStack.initialPage: FormCard.FormCardPage {
                ColorSchemeCard {}
            }
        }
    }

    function findItems(item, predicate, found = []) {
        if (predicate(item)) {
            found.push(item);
        }
        for (const child of item.children) {
            findItems(child, predicate, found);
        }
        return found;
    }

    function rowOf(model, name) {
        for (let row = 0; row < model.rowCount(); ++row) {
            if (model.data(model.index(row, 0)) === name) {
                return row;
            }
        }
        return -1;
    }

    function brightness(item) {
        return Kirigami.ColorUtils.brightnessForColor(item.Kirigami.Theme.backgroundColor);
    }

    function cleanup() {
        ColorSchemes.activate(0);
    }

    function test_choosingASchemeRecolorsTheWindow() {
        const window = createTemporaryObject(windowComponent, testCase);
        verify(window);
        waitForRendering(window.contentItem);
        const combo = findItems(window.contentItem, item => item instanceof FormCard.FormComboBoxDelegate)[0];
        verify(combo);
        compare(combo.count, ColorSchemes.model.rowCount());
        compare(combo.currentIndex, 0);
        const page = window.pageStack.currentItem;
        compare(brightness(page), Kirigami.ColorUtils.Light);

        const dark = rowOf(ColorSchemes.model, "Breeze Dark");
        verify(dark > 0);
        combo.activated(dark);
        compare(ColorSchemes.currentIndex, dark);
        compare(combo.currentIndex, dark);
        tryVerify(() => brightness(page) === Kirigami.ColorUtils.Dark);

        combo.activated(rowOf(ColorSchemes.model, "Breeze Light"));
        tryVerify(() => brightness(page) === Kirigami.ColorUtils.Light);
    }
}
