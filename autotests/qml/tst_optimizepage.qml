// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls as QQC2
import QtTest
import org.kde.kirigami as Kirigami
import org.kde.kirigamiaddons.formcard as FormCard
import org.halden.pixtrim

TestCase {
    id: testCase

    name: "OptimizePage"
    when: windowShown
    width: 600
    height: 700

    readonly property var sampleJpegs: [
        "/usr/share/desktop-base/softwaves-theme/login/sddm-preview.jpg",
        "/usr/share/backgrounds/mate/nature/FreshFlower.jpg",
        "/usr/share/desktop-base/joy-theme/login/sddm-preview.jpg"
    ]

    Component {
        id: mainComponent
        Main {}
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

    function findItem(item, predicate) {
        return findItems(item, predicate)[0] ?? null;
    }

    function createWindow(properties = {}) {
        const window = createTemporaryObject(mainComponent, testCase, properties);
        verify(window);
        window.visible = true;
        tryVerify(() => window.pageStack.items.length === 1);
        waitForRendering(window.contentItem);
        return window;
    }

    function placeholderOf(page) {
        return findItem(page.flickable, item => item instanceof Kirigami.PlaceholderMessage);
    }

    // The row exactly as the list makes it, fed with the roles of one image.
    function createRow(page, roles) {
        const row = createTemporaryObject(page.flickable.delegate, page.flickable, {
            index: 0,
            displayName: "picture.png",
            filename: roles.filename ?? "file:///tmp/picture.png",
            size: roles.size,
            newSize: roles.newSize,
            alreadyOptimized: roles.alreadyOptimized,
            processed: roles.state !== ImageModel.Waiting,
            error: roles.error,
            model: {
                state: roles.state
            }
        });
        verify(row);
        return row;
    }

    function init() {
        testHelper.resetConfig();
        testHelper.restoreSearchPath();
    }

    function test_subtitle_data() {
        const gib = 1024 * 1024 * 1024;
        return [
            { tag: "waiting", state: ImageModel.Waiting, size: 2048, newSize: -1, alreadyOptimized: false, error: "", subtitle: "2.0 KiB" },
            { tag: "working", state: ImageModel.Working, size: 2048, newSize: -1, alreadyOptimized: false, error: "", subtitle: "2.0 KiB" },
            { tag: "unsupported, not reached yet", state: ImageModel.Waiting, size: 300, newSize: -1, alreadyOptimized: false, error: "", subtitle: "300 B" },
            { tag: "no change", state: ImageModel.Done, size: 2048, newSize: -1, alreadyOptimized: true, error: "", subtitle: "2.0 KiB (No change)" },
            { tag: "0.2896 reads 29", state: ImageModel.Done, size: 10000, newSize: 7104, alreadyOptimized: false, error: "", subtitle: "9.8 KiB -> 6.9 KiB (29% decrease)" },
            { tag: "0.125 reads 13", state: ImageModel.Done, size: 8000, newSize: 7000, alreadyOptimized: false, error: "", subtitle: "7.8 KiB -> 6.8 KiB (13% decrease)" },
            { tag: "larger result", state: ImageModel.Done, size: 800, newSize: 1200, alreadyOptimized: false, error: "", subtitle: "800 B -> 1.2 KiB (-50% decrease)" },
            { tag: "unsupported", state: ImageModel.Failed, size: 300, newSize: -1, alreadyOptimized: false, error: "Unsupported file type", subtitle: "Unsupported file type" },
            { tag: "failed", state: ImageModel.Failed, size: 2048, newSize: -1, alreadyOptimized: false, error: "jpegoptim crashed", subtitle: "jpegoptim crashed" },
            { tag: "empty source, new size known", state: ImageModel.Done, size: 0, newSize: 20, alreadyOptimized: false, error: "", subtitle: "0 B -> 20 B" },
            { tag: "empty source, no change", state: ImageModel.Done, size: 0, newSize: -1, alreadyOptimized: true, error: "", subtitle: "0 B (No change)" },
            { tag: "3 GiB source", state: ImageModel.Done, size: 3 * gib, newSize: 2 * gib, alreadyOptimized: false, error: "", subtitle: "3.0 GiB -> 2.0 GiB (33% decrease)" },
            { tag: "3 GiB, waiting", state: ImageModel.Waiting, size: 3 * gib, newSize: -1, alreadyOptimized: false, error: "", subtitle: "3.0 GiB" }
        ];
    }

    function test_subtitle(data) {
        const window = createWindow();
        const row = createRow(window.pageStack.items[0], data);
        compare(row.subtitle, data.subtitle);
        // What the row shows, not just what it computed.
        verify(findItem(row, item => item instanceof QQC2.Label && item.visible && item.text === data.subtitle));
    }

    function test_indicator_data() {
        return [
            { tag: "waiting", state: ImageModel.Waiting, icon: "content-loading-symbolic" },
            { tag: "working", state: ImageModel.Working, icon: "" },
            { tag: "done", state: ImageModel.Done, icon: "checkbox-symbolic" },
            { tag: "failed", state: ImageModel.Failed, icon: "dialog-warning" }
        ];
    }

    function test_indicator(data) {
        const window = createWindow();
        const row = createRow(window.pageStack.items[0], {
            state: data.state,
            size: 100,
            newSize: -1,
            alreadyOptimized: false,
            error: ""
        });
        const stateIcons = ["content-loading-symbolic", "checkbox-symbolic", "dialog-warning"];
        const shown = findItems(row, item => item instanceof Kirigami.Icon && stateIcons.includes(item.source) && item.visible);
        const busy = findItem(row, item => item instanceof QQC2.BusyIndicator);
        if (data.icon === "") {
            compare(shown.length, 0);
            verify(busy.visible && busy.running);
        } else {
            compare(shown.length, 1);
            compare(shown[0].source, data.icon);
            verify(!busy.visible && !busy.running);
        }
    }

    // Through the real icon, with a name that URLs easily mangle, and again
    // once the optimiser has put a new file in its place.
    function test_thumbnail() {
        const window = createWindow();
        const name = "Ünï cødé #1 50%25 ?.png";
        const row = createRow(window.pageStack.items[0], {
            filename: testHelper.writePicture(name, "red"),
            state: ImageModel.Working,
            size: 100,
            newSize: -1,
            alreadyOptimized: false,
            error: ""
        });
        const icon = findItem(row, item => item instanceof Kirigami.Icon && String(item.source).startsWith("image://thumbnail/"));
        verify(icon);
        const centre = () => {
            const point = icon.mapToItem(window.contentItem, icon.width / 2, icon.height / 2);
            return grabImage(window.contentItem).pixel(point.x, point.y);
        };
        tryVerify(() => Qt.colorEqual(centre(), "red"), 10000);

        testHelper.writePicture(name, "blue");
        row.newSize = 90;
        row.model.state = ImageModel.Done;
        tryVerify(() => Qt.colorEqual(centre(), "blue"), 10000);
    }

    function test_placeholderAndSelectAction() {
        const window = createWindow();
        const page = window.pageStack.items[0];
        const selectImages = page.actions[0];
        const placeholder = placeholderOf(page);
        compare(selectImages.text, "Select Images");

        verify(placeholder.visible);
        verify(!selectImages.visible);
        compare(placeholder.text, "No images to optimize");
        // Its own button offers the action the toolbar hides.
        compare(placeholder.helpfulAction, selectImages);
        verify(findItem(placeholder, item => item.action === selectImages && item.visible));
        compare(page.actions.filter(action => action.visible).map(action => action.text), ["Settings"]);

        page.flickable.model.addImages([testHelper.writeFile("notes.txt", 300)]);
        compare(page.flickable.count, 1);
        tryVerify(() => !placeholder.visible);
        verify(selectImages.visible);

        // Removing the last row through its button brings the placeholder back.
        tryVerify(() => page.flickable.itemAtIndex(0) !== null);
        const row = page.flickable.itemAtIndex(0);
        const remove = findItem(row, item => item instanceof QQC2.Button && item.text === "Remove");
        mouseClick(remove);
        compare(page.flickable.count, 0);
        tryVerify(() => placeholder.visible);
        verify(!selectImages.visible);
    }

    function test_rowsFollowTheModel() {
        const window = createWindow();
        const page = window.pageStack.items[0];
        const jpeg = testHelper.copySample(sampleJpegs, "photo.jpg");
        if (jpeg.toString() === "" || !testHelper.hasProgram("jpegoptim")) {
            skip("needs jpegoptim and a sample JPEG");
        }
        page.flickable.model.addImages([testHelper.writeFile("notes.txt", 300), jpeg]);
        compare(page.flickable.count, 2);
        tryVerify(() => page.flickable.itemAtIndex(1) !== null);

        const unsupported = page.flickable.itemAtIndex(0);
        compare(unsupported.text, "notes.txt");
        compare(unsupported.subtitle, "Unsupported file type");
        verify(findItem(unsupported, item => item instanceof Kirigami.Icon && item.source === "dialog-warning").visible);

        const photo = page.flickable.itemAtIndex(1);
        tryCompare(photo, "imageState", ImageModel.Done, 30000);
        verify(findItem(photo, item => item instanceof Kirigami.Icon && item.source === "checkbox-symbolic").visible);
        verify(/ -> .*% decrease\)$| \(No change\)$/.test(photo.subtitle), photo.subtitle);
        verify(testHelper.fileExists(jpeg.toString().replace(/\.jpg$/, "-min.jpg")));
    }

    function test_startupUrls() {
        const first = testHelper.writeFile("first.txt", 10);
        const second = testHelper.writeFile("second.txt", 20);
        const window = createWindow({ startupUrls: [first, second, first] });
        const page = window.pageStack.items[0];
        compare(page.flickable.count, 2);
        tryVerify(() => page.flickable.itemAtIndex(1) !== null);
        compare(page.flickable.itemAtIndex(0).text, "first.txt");
        compare(page.flickable.itemAtIndex(1).text, "second.txt");
    }

    function test_missingProgramsBanner() {
        testHelper.setInstalledPrograms(["jpegoptim", "scour", "pngquant", "webpmux"]);
        const window = createWindow();
        const page = window.pageStack.items[0];
        const banner = page.header;
        verify(banner.visible);
        compare(banner.type, Kirigami.MessageType.Error);
        compare(banner.text, "The following programs are missing for Pixtrim to run correctly:<ul><li>oxipng</li><li>cwebp</li></ul>");

        testHelper.restoreSearchPath();
        compare(banner.actions[0].text, "Re-check");
        banner.actions[0].trigger();
        verify(!banner.visible);
        compare(banner.text, "");
    }

    function test_pagesOpenAsLayers() {
        const window = createWindow();
        const page = window.pageStack.items[0];
        const layers = window.pageStack.layers;

        page.actions[1].trigger();
        tryCompare(layers, "depth", 2);
        verify(layers.currentItem instanceof SettingsPage);
        const about = findItem(layers.currentItem, item => item instanceof FormCard.FormButtonDelegate && item.text === "About Pixtrim");
        about.clicked();
        tryCompare(layers, "depth", 3);
        verify(layers.currentItem instanceof FormCard.AboutPage);
        layers.pop();
        layers.pop();
        tryCompare(layers, "depth", 1);
        tryCompare(layers, "busy", false);

        const consoleButton = findItem(page, item => item.action && item.action.icon.name === "dialog-messages");
        verify(consoleButton.visible);
        mouseClick(consoleButton);
        tryCompare(layers, "depth", 2);
        verify(layers.currentItem instanceof LogOutputPage);
    }
}
