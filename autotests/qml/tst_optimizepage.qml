// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls as QQC2
import QtTest
import org.kde.kirigami as Kirigami
import org.kde.kirigamiaddons.formcard as FormCard
import org.halden.pixtrim
import org.halden.pixtrim.private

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
        // The rows' type comes once the window is on screen.
        tryVerify(() => window.pageStack.items[0].flickable.delegate !== null);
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
            newFilename: roles.newFilename ?? roles.filename ?? "file:///tmp/picture.png",
            size: roles.size,
            newSize: roles.newSize,
            alreadyOptimized: roles.alreadyOptimized,
            error: roles.error,
            detail: roles.detail ?? "",
            imageState: roles.state,
            finishedBefore: roles.finishedBefore ?? false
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
            { tag: "no change", state: ImageModel.Done, size: 2048, newSize: -1, alreadyOptimized: true, error: "", subtitle: "2.0 KiB (no change)" },
            { tag: "smaller", state: ImageModel.Done, size: 10000, newSize: 7104, alreadyOptimized: false, error: "", subtitle: "9.8 KiB → 6.9 KiB (−29.0 %)" },
                        { tag: "larger result", state: ImageModel.Done, size: 800, newSize: 1200, alreadyOptimized: false, error: "", subtitle: "800 B → 1.2 KiB (+50.0 %)" },
                                    { tag: "one byte of a megabyte", state: ImageModel.Done, size: 1000000, newSize: 999999, alreadyOptimized: false, error: "", subtitle: "976.6 KiB → 976.6 KiB (−<0.1 %)" },
                        { tag: "stopped", state: ImageModel.Stopped, size: 2048, newSize: -1, alreadyOptimized: false, error: "", subtitle: "2.0 KiB (Stopped)" },
            { tag: "unsupported", state: ImageModel.Failed, size: 300, newSize: -1, alreadyOptimized: false, error: "Unsupported file type", subtitle: "Unsupported file type" },
            { tag: "failed", state: ImageModel.Failed, size: 2048, newSize: -1, alreadyOptimized: false, error: "jpegoptim crashed", subtitle: "jpegoptim crashed" },
            { tag: "empty source, new size known", state: ImageModel.Done, size: 0, newSize: 20, alreadyOptimized: false, error: "", subtitle: "0 B → 20 B" },
            { tag: "empty source, no change", state: ImageModel.Done, size: 0, newSize: -1, alreadyOptimized: true, error: "", subtitle: "0 B (no change)" },
            { tag: "3 GiB source", state: ImageModel.Done, size: 3 * gib, newSize: 2 * gib, alreadyOptimized: false, error: "", subtitle: "3.0 GiB → 2.0 GiB (−33.3 %)" },
            { tag: "3 GiB, waiting", state: ImageModel.Waiting, size: 3 * gib, newSize: -1, alreadyOptimized: false, error: "", subtitle: "3.0 GiB" },
            { tag: "path taken", state: ImageModel.Done, size: 10000, newSize: 3000, alreadyOptimized: false, error: "", detail: "Lossy", subtitle: "Lossy · 9.8 KiB → 2.9 KiB (−70.0 %)" },
            { tag: "no change, path taken", state: ImageModel.Done, size: 2048, newSize: -1, alreadyOptimized: true, error: "", detail: "Lossy WebP, not re-encoded", subtitle: "Lossy WebP, not re-encoded · 2.0 KiB (no change)" },
            { tag: "resized and converted", state: ImageModel.Done, size: 1000000, newSize: 360000, alreadyOptimized: false, error: "", detail: "Resized to 2048×1365 · Converted to WebP", subtitle: "Resized to 2048×1365 · Converted to WebP · 976.6 KiB → 351.6 KiB (−64.0 %)" },
            { tag: "failed, with a detail", state: ImageModel.Failed, size: 2048, newSize: -1, alreadyOptimized: false, error: "jpegoptim crashed", detail: "Lossy", subtitle: "jpegoptim crashed" }
        ];
    }

    function test_subtitle(data) {
        const window = createWindow();
        const row = createRow(window.pageStack.items[0], data);
        compare(row.subtitle, data.subtitle);
        // What the row shows, not just what it computed; a reason in the theme's color for errors.
        const label = findItem(row, item => item instanceof QQC2.Label && item.visible && item.text === data.subtitle);
        verify(label);
        const failed = data.state === ImageModel.Failed;
        compare(Qt.colorEqual(label.color, row.Kirigami.Theme.negativeTextColor), failed);
        compare(Qt.colorEqual(label.color, row.Kirigami.Theme.textColor), !failed);
        // Cut short in the middle, the saving at its end still shows.
        compare(label.elide, data.state === ImageModel.Done && (data.detail ?? "") !== "" ? Text.ElideMiddle : Text.ElideRight);
    }

    // The rows' menu on screen, or null: it is made anew on each popup.
    function shownMenu(window) {
        const item = findItem(window.overlay, item => item instanceof QQC2.MenuItem && item.menu !== null && item.menu.opened);
        return item ? item.menu : null;
    }

    // Its entries that show, top to bottom.
    function openMenu(window, row) {
        row.menuRequested(row, Qt.point(0, row.height));
        tryVerify(() => shownMenu(window) !== null);
        const menu = shownMenu(window);
        const items = [];
        for (let i = 0; i < menu.count; ++i) {
            if (menu.itemAt(i) instanceof QQC2.MenuItem && menu.itemAt(i).visible) {
                items.push(menu.itemAt(i));
            }
        }
        return items;
    }

    // Until it is gone: while it closes, it still takes the next press. Closed
    // directly, since a key on a loaded machine may reach it before its focus.
    function closeMenu(window) {
        const menu = shownMenu(window);
        if (menu) {
            menu.close();
        }
        tryVerify(() => findItem(window.overlay, item => item instanceof QQC2.MenuItem) === null);
    }

    function test_resultName_data() {
        return [
            { tag: "safe mode", newFilename: "file:///tmp/picture-min.png", state: ImageModel.Done, alreadyOptimized: false, text: "picture.png → picture-min.png" },
            { tag: "own suffix", newFilename: "file:///tmp/picture_small.png", state: ImageModel.Done, alreadyOptimized: false, text: "picture.png → picture_small.png" },
            { tag: "output folder", newFilename: "file:///tmp/out/picture.png", state: ImageModel.Done, alreadyOptimized: false, text: "picture.png → out/picture.png" },
            { tag: "converted", newFilename: "file:///tmp/picture-min.webp", state: ImageModel.Done, alreadyOptimized: false, text: "picture.png → picture-min.webp" },
            // Scaled down as asked, the result stands even when larger.
            { tag: "scaled, larger", newFilename: "file:///tmp/picture-min.png", state: ImageModel.Done, alreadyOptimized: false, newSize: 12000, text: "picture.png → picture-min.png" },
            { tag: "in place", newFilename: "file:///tmp/picture.png", state: ImageModel.Done, alreadyOptimized: false, text: "picture.png" },
            { tag: "nothing written", newFilename: "file:///tmp/picture-min.png", state: ImageModel.Done, alreadyOptimized: true, text: "picture.png" },
            { tag: "waiting", newFilename: "file:///tmp/picture-min.png", state: ImageModel.Waiting, alreadyOptimized: false, text: "picture.png" },
            { tag: "failed", newFilename: "file:///tmp/picture-min.png", state: ImageModel.Failed, alreadyOptimized: false, text: "picture.png" }
        ];
    }

    // A row names the new file the model reports and offers it beside the
    // original; the settings changed since do not change what it says.
    function test_resultName(data) {
        Config.safeMode = !Config.safeMode;
        const window = createWindow();
        const row = createRow(window.pageStack.items[0], {
            newFilename: data.newFilename,
            state: data.state,
            size: 10000,
            newSize: data.state === ImageModel.Done && !data.alreadyOptimized ? (data.newSize ?? 7104) : -1,
            alreadyOptimized: data.alreadyOptimized,
            error: ""
        });
        compare(row.text, data.text);
        const elsewhere = data.text !== "picture.png";
        compare(row.resultFilename, elsewhere ? data.text.replace("picture.png → ", "file:///tmp/") : "");
        const texts = openMenu(window, row).map(item => item.text);
        compare(texts, elsewhere ? ["Open Result", "Open Original", "Open Containing Folder", "Properties", "Remove from List"] : ["Open", "Open Containing Folder", "Properties", "Remove from List"]);
        closeMenu(window);
    }

    // Only a row done before, when nothing ran, offers to do it again.
    function test_optimizeAgainOnARowDoneBefore_data() {
        return [
            { tag: "done before", finishedBefore: true, offered: true },
            { tag: "done now", finishedBefore: false, offered: false }
        ];
    }

    function test_optimizeAgainOnARowDoneBefore(data) {
        const window = createWindow();
        const row = createRow(window.pageStack.items[0], {
            newFilename: "file:///tmp/picture-min.png",
            state: ImageModel.Done,
            size: 10000,
            newSize: 7104,
            alreadyOptimized: false,
            error: "",
            detail: "Already optimized",
            finishedBefore: data.finishedBefore
        });
        const spy = createTemporaryObject(signalSpyComponent, testCase, { target: row, signalName: "optimizeAgainRequested" });
        const items = openMenu(window, row);
        const again = items.find(item => item.text === "Optimize Again");
        compare(again !== undefined, data.offered);
        if (again) {
            mouseClick(again);
            tryVerify(() => shownMenu(window) === null);
            compare(spy.count, 1);
        } else {
            closeMenu(window);
        }
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }

    // One menu serves every row, each time with what the row it was opened for offers.
    function test_menuFollowsItsRow() {
        Config.safeMode = true;
        const window = createWindow();
        const page = window.pageStack.items[0];
        const written = createRow(page, { newFilename: "file:///tmp/picture-min.png", state: ImageModel.Done, size: 10000, newSize: 7104, alreadyOptimized: false, error: "" });
        const waiting = createRow(page, { state: ImageModel.Waiting, size: 10000, newSize: -1, alreadyOptimized: false, error: "" });
        compare(openMenu(window, written)[0].text, "Open Result");
        const menu = page.rowMenu;
        verify(menu);
        closeMenu(window);
        compare(openMenu(window, waiting)[0].text, "Open");
        compare(page.rowMenu, menu);
        closeMenu(window);
        compare(openMenu(window, written)[0].text, "Open Result");
        closeMenu(window);
    }

    // The commit path trashed the original; the row's menu puts it back.
    function test_restoreOriginal() {
        Config.safeMode = false;
        const window = createWindow();
        const page = window.pageStack.items[0];
        const url = testHelper.writeFile("restore.txt", 10);
        page.flickable.model.addImages([url]);
        tryVerify(() => page.flickable.itemAtIndex(0) !== null);
        const row = page.flickable.itemAtIndex(0);
        verify(!row.canRestoreOriginal);
        verify(!openMenu(window, row).map(item => item.text).includes("Restore Original"));
        closeMenu(window);

        verify(testHelper.trashOriginal(url));
        testHelper.writeFile("restore.txt", 4);
        verify(row.canRestoreOriginal);
        const items = openMenu(window, row);
        compare(items[items.length - 2].text, "Restore Original");
        mouseClick(items[items.length - 2]);
        tryVerify(() => shownMenu(window) === null);
        tryVerify(() => row.originalRestored, 10000);
        compare(testHelper.fileSize(url), 10);
        verify(!row.canRestoreOriginal);
        verify(findItem(row, item => item instanceof QQC2.Label && item.visible && item.text === "Original restored"));
    }

    // Lossy JPEGs, optimised by the real jpegoptim; returns the first row.
    function optimisedPhoto(window, name, others = []) {
        if (!testHelper.hasProgram("jpegoptim")) {
            skip("needs jpegoptim");
        }
        Config.jpegLossless = false;
        const page = window.pageStack.items[0];
        page.flickable.model.addImages([name, ...others].map(file => testHelper.writePhoto(file)));
        for (let i = 0; i <= others.length; ++i) {
            tryVerify(() => page.flickable.itemAtIndex(i)?.imageState === ImageModel.Done, 30000);
        }
        const row = page.flickable.itemAtIndex(0);
        verify(row.comparable, row.subtitle);
        return row;
    }

    function compareView(window) {
        const layers = window.pageStack.layers;
        tryCompare(layers, "depth", 2);
        verify(layers.currentItem instanceof ComparePage);
        const view = findItem(layers.currentItem, item => item instanceof CompareView);
        verify(view);
        tryVerify(() => !view.loading && view.originalSize.width === 640, 10000);
        return view;
    }

    function test_compareView() {
        Config.safeMode = true;
        const window = createWindow();
        const page = window.pageStack.items[0];
        // The one between is not an image, so the next finished row is the third.
        const row = optimisedPhoto(window, "odd #1 %20 é.jpg");
        page.flickable.model.addImages([testHelper.writeFile("notes.txt", 30), testHelper.writePhoto("next.jpg")]);
        tryVerify(() => page.flickable.itemAtIndex(2)?.imageState === ImageModel.Done, 30000);
        verify(openMenu(window, row).map(item => item.text).includes("Compare"));
        closeMenu(window);

        // Enter on a row whose pixels changed compares them.
        page.flickable.forceActiveFocus();
        page.flickable.currentIndex = 0;
        keyClick(Qt.Key_Return);
        const view = compareView(window);
        const comparePage = window.pageStack.layers.currentItem;
        compare(view.resultSize, view.originalSize);
        // The page takes the focus once it is pushed, which a loaded machine may draw out.
        tryVerify(() => view.activeFocus);
        verify(comparePage.pixelsChanged);
        verify(findItem(comparePage.header, item => item instanceof QQC2.Label && item.text === "640×480"));

        const divider = findItem(view, item => item.Accessible.role === Accessible.Slider);
        verify(divider);
        compare(divider.Accessible.name, "Divider");
        compare(divider.value, 50);
        keyClick(Qt.Key_Left);
        compare(view.position, 0.45);
        keyClick(Qt.Key_Right);
        keyClick(Qt.Key_Right);
        compare(view.position, 0.55);
        compare(divider.value, 55);

        verify(view.fitted);
        const fit = view.zoom;
        keyClick(Qt.Key_1);
        compare(view.zoom, 1);
        verify(!view.fitted);
        tryVerify(() => !view.loading);
        keyClick(Qt.Key_Plus);
        keyClick(Qt.Key_Plus);
        compare(view.zoom, 4);
        keyClick(Qt.Key_0);
        verify(view.fitted);
        compare(view.zoom, fit);

        keyClick(Qt.Key_S);
        compare(view.mode, CompareView.SideBySide);
        keyClick(Qt.Key_Tab);
        compare(view.mode, CompareView.Flip);
        verify(!view.showResult);
        keyClick(Qt.Key_Tab);
        verify(view.showResult);
        keyClick(Qt.Key_D);
        verify(view.difference);
        // Arrows bring the divider back.
        keyClick(Qt.Key_Left);
        compare(view.mode, CompareView.Split);

        // The next and previous finished rows, past the one that failed.
        keyClick(Qt.Key_Right, Qt.AltModifier);
        compare(comparePage.row, 2);
        compare(comparePage.title, "next.jpg");
        tryVerify(() => !view.loading && view.originalSize.width === 640, 10000);
        keyClick(Qt.Key_PageDown);
        compare(comparePage.row, 2);
        keyClick(Qt.Key_PageUp);
        compare(comparePage.row, 0);

        keyClick(Qt.Key_Escape);
        tryCompare(window.pageStack.layers, "depth", 1);
        // Space takes a quick look, and closes it again.
        page.flickable.forceActiveFocus();
        keyClick(Qt.Key_Space);
        compareView(window);
        keyClick(Qt.Key_Space);
        tryCompare(window.pageStack.layers, "depth", 1);
    }

    // A double-click on a finished row whose pixels changed compares them, as Enter does.
    function test_doubleClickCompares() {
        Config.safeMode = true;
        const window = createWindow();
        const row = optimisedPhoto(window, "double-click.jpg");
        testHelper.doubleClick(row, Qt.point(row.width / 2, row.height / 2));
        const view = compareView(window);
        compare(window.pageStack.layers.currentItem.row, 0);
        verify(window.pageStack.layers.currentItem.pixelsChanged);
        tryVerify(() => view.activeFocus);
        keyClick(Qt.Key_Escape);
        tryCompare(window.pageStack.layers, "depth", 1);
    }

    // In place the original comes from the Trash; putting it back from the view counts in the totals.
    function test_compareThenRestore() {
        Config.safeMode = false;
        const window = createWindow();
        const page = window.pageStack.items[0];
        const row = optimisedPhoto(window, "restore-from-view.jpg");
        const original = row.size;
        compare(page.summary.optimized, 1);
        row.compareRequested();
        compareView(window);
        const comparePage = window.pageStack.layers.currentItem;
        verify(comparePage.originalFile.indexOf("/Trash/files/") !== -1, comparePage.originalFile);
        const restore = comparePage.actions.find(action => action.text === "Restore Original");
        verify(restore.visible);
        restore.trigger();
        tryCompare(window.pageStack.layers, "depth", 1);
        tryCompare(row, "imageState", ImageModel.Restored, 10000);
        compare(testHelper.fileSize(page.flickable.model.data(page.flickable.model.index(0, 0), ImageModel.FilenameRole)), original);
        compare(page.summary.optimized, 0);
        compare(page.summary.restored, 1);
        // The file as it is now, on both sides: nothing saved.
        compare(page.summary.bytesBefore, original);
        compare(page.summary.bytesAfter, original);
        verify(!row.comparable);
    }

    // At the pointer for a click, but below the row or its button from the keyboard.
    function test_menuPosition() {
        const window = createWindow();
        const page = window.pageStack.items[0];
        page.flickable.model.addImages([testHelper.writeFile("notes.txt", 300)]);
        tryVerify(() => page.flickable.itemAtIndex(0) !== null);
        const row = page.flickable.itemAtIndex(0);
        const more = findItem(row, item => item instanceof QQC2.Button && item.text === "More options");
        // Right under it, and beside it, though moved to fit the window.
        const below = (item, anchor) => {
            const top = item.mapToItem(anchor, 0, 0);
            return top.y >= anchor.height && top.y < anchor.height + Kirigami.Units.gridUnit && top.x < anchor.width && top.x + item.width > 0;
        };

        row.forceActiveFocus();
        keyClick(Qt.Key_Menu);
        tryVerify(() => shownMenu(window) !== null);
        verify(below(shownMenu(window).contentItem, row), JSON.stringify(shownMenu(window).contentItem.mapToItem(row, 0, 0)));
        closeMenu(window);

        more.forceActiveFocus();
        keyClick(Qt.Key_Space);
        tryVerify(() => shownMenu(window) !== null);
        verify(below(shownMenu(window).contentItem, more), JSON.stringify(shownMenu(window).contentItem.mapToItem(more, 0, 0)));
        closeMenu(window);

        // A right click, or a long press where there is no right button.
        const atPointer = () => {
            const at = shownMenu(window).contentItem.mapToItem(row, 0, 0);
            return Math.abs(at.x - row.width / 3) < Kirigami.Units.gridUnit && Math.abs(at.y - row.height / 2) < Kirigami.Units.gridUnit;
        };
        mouseClick(row, row.width / 3, row.height / 2, Qt.RightButton);
        tryVerify(() => shownMenu(window) !== null);
        verify(atPointer(), JSON.stringify(shownMenu(window).contentItem.mapToItem(row, 0, 0)));
        closeMenu(window);
        const touch = touchEvent(row);
        touch.press(0, row, row.width / 3, row.height / 2).commit();
        tryVerify(() => shownMenu(window) !== null, 3000);
        touch.release(0, row, row.width / 3, row.height / 2).commit();
        verify(atPointer(), JSON.stringify(shownMenu(window).contentItem.mapToItem(row, 0, 0)));
        closeMenu(window);
    }

    // Return and Enter press a focused button, as Space does.
    function test_returnPressesAFocusedButton_data() {
        return [{ tag: "return", key: Qt.Key_Return }, { tag: "enter", key: Qt.Key_Enter }];
    }

    function test_returnPressesAFocusedButton(data) {
        const window = createWindow();
        const page = window.pageStack.items[0];
        page.flickable.model.addImages([testHelper.writeFile("a.txt", 3), testHelper.writeFile("b.txt", 3)]);
        tryVerify(() => page.flickable.itemAtIndex(1) !== null);
        const failures = findItem(page.footer, item => item instanceof QQC2.ToolButton && item.text === "2 failed");
        failures.forceActiveFocus();
        compare(page.flickable.currentIndex, -1);
        keyClick(data.key);
        compare(page.flickable.currentIndex, 0);
        keyClick(data.key);
        compare(page.flickable.currentIndex, 1);
    }

    function test_footerFigures() {
        const window = createWindow();
        const page = window.pageStack.items[0];
        const footer = page.footer;
        // The console's button shows it once a tool has written something.
        compare(footer.visible, ConsoleLog.count > 0);
        const rows = Qt.createQmlObject(`
            import QtQuick
            ListModel {
                ListElement { imageState: 2; size: 10000; newSize: 7104; alreadyOptimized: false }
                ListElement { imageState: 1; size: 5000; newSize: -1; alreadyOptimized: false }
                ListElement { imageState: 0; size: 5000; newSize: -1; alreadyOptimized: false }
                ListElement { imageState: 3; size: 300; newSize: -1; alreadyOptimized: false }
            }`, testCase);
        page.summary.model = rows;
        verify(footer.visible);
        const shown = () => findItems(footer, item => item instanceof QQC2.Label && item.visible).map(label => label.text);
        const progress = findItem(footer, item => item instanceof QQC2.ProgressBar);
        compare(shown(), ["2 of 4 images", "1 image: 9.8 KiB → 6.9 KiB (−29.0 %)"]);
        verify(progress.visible);
        compare(progress.position, 0.5);
        // Drawn, not squeezed to nothing by its insets.
        verify(progress.background.height >= Kirigami.Units.gridUnit / 2, progress.background.height);
        const failures = findItem(footer, item => item instanceof QQC2.ToolButton && item.text === "1 failed");
        verify(failures && failures.visible);

        rows.setProperty(1, "imageState", 2);
        rows.setProperty(1, "newSize", 2500);
        rows.setProperty(2, "imageState", 3);
        tryVerify(() => !progress.visible);
        compare(shown(), ["2 images: 14.6 KiB → 9.4 KiB (−36.0 %)"]);
        compare(failures.text, "2 failed");

        // A source left as it was with a warning is counted apart, not lost.
        const warningsButton = () => findItem(footer, item => item instanceof QQC2.ToolButton && item.visible && item.text.endsWith("warning"));
        verify(warningsButton() === null);
        rows.append({ imageState: ImageModel.Warning, size: 800, newSize: -1, alreadyOptimized: false });
        tryVerify(() => warningsButton() !== null);
        compare(warningsButton().text, "1 warning");
        compare(shown(), ["2 images: 14.6 KiB → 9.4 KiB (−36.0 %)"]);
        const asked = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: \"nextWarningRequested\" }", testCase);
        asked.target = footer;
        mouseClick(warningsButton());
        compare(asked.count, 1);
        rows.destroy();
    }

    // The button walks through the failed rows of the real list, round and round.
    function test_nextFailure() {
        const window = createWindow();
        const page = window.pageStack.items[0];
        const names = [];
        for (let i = 0; i < 40; ++i) {
            names.push(testHelper.writeFile(`note${i}.txt`, 3));
        }
        page.flickable.model.addImages(names);
        const failures = findItem(page.footer, item => item instanceof QQC2.ToolButton && item.visible && item.text === "40 failed");
        verify(failures);
        compare(page.flickable.currentIndex, -1);
        mouseClick(failures);
        compare(page.flickable.currentIndex, 0);
        page.flickable.currentIndex = 38;
        mouseClick(failures);
        compare(page.flickable.currentIndex, 39);
        // In view, not only current.
        tryVerify(() => page.flickable.itemAtIndex(39) !== null && page.flickable.itemAtIndex(39).y + 1 >= page.flickable.contentY);
        mouseClick(failures);
        compare(page.flickable.currentIndex, 0);
    }

    function test_lastRowClearOfTheConsoleButton_data() {
        return [{ tag: "600 wide", width: 600, height: 700 }, { tag: "1024×600", width: 1024, height: 600 }];
    }

    // Scrolled to the end, the last row's buttons are not under the console button.
    function test_lastRowClearOfTheConsoleButton(data) {
        const window = createWindow();
        window.width = data.width;
        window.height = data.height;
        const page = window.pageStack.items[0];
        const names = [];
        for (let i = 0; i < 30; ++i) {
            names.push(testHelper.writeFile(`row${i}.txt`, 3));
        }
        page.flickable.model.addImages(names);
        tryVerify(() => {
            page.flickable.positionViewAtEnd();
            return page.flickable.itemAtIndex(29) !== null;
        });
        // Its estimate of the content's height settles as rows are made.
        for (let i = 0; i < 3; ++i) {
            page.flickable.positionViewAtEnd();
            waitForRendering(window.contentItem);
        }
        const remove = findItem(page.flickable.itemAtIndex(29), item => item instanceof QQC2.Button && item.text === "Remove");
        const consoleButton = findItem(page.footer, item => item instanceof QQC2.ToolButton && item.text === "Console output");
        verify(consoleButton.visible);
        const rect = item => item.mapToItem(window.contentItem, 0, 0, item.width, item.height);
        const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
        const button = rect(consoleButton);
        verify(!overlap(rect(remove), button), `Remove at ${JSON.stringify(rect(remove))}, console at ${JSON.stringify(button)}`);
        // Nor over the footer's button, and the last row is above the footer.
        const failures = findItem(page.footer, item => item instanceof QQC2.ToolButton && item.visible && item.text === "30 failed");
        verify(!overlap(rect(failures), button), `failures at ${JSON.stringify(rect(failures))}, console at ${JSON.stringify(button)}`);
        verify(rect(remove).y + remove.height <= rect(page.footer).y);
    }

    function test_windowFitsTheScreen() {
        const window = createWindow();
        verify(window.height <= Screen.desktopAvailableHeight, `${window.height} > ${Screen.desktopAvailableHeight}`);
        verify(window.width <= Screen.desktopAvailableWidth);
        verify(window.height > 0);
    }

    function test_indicator_data() {
        return [
            { tag: "waiting", state: ImageModel.Waiting, icon: "content-loading-symbolic", error: "", name: "Waiting" },
            { tag: "working", state: ImageModel.Working, icon: "state-sync-symbolic", error: "", name: "Optimizing" },
            { tag: "done", state: ImageModel.Done, icon: "checkbox-symbolic", error: "", name: "Done" },
            { tag: "stopped", state: ImageModel.Stopped, icon: "media-playback-stop-symbolic", error: "", name: "Stopped" },
            { tag: "failed", state: ImageModel.Failed, icon: "dialog-warning", error: "jpegoptim crashed", name: "Failed: jpegoptim crashed" }
        ];
    }

    // One icon per state, named for screen readers, and still while at work:
    // many rows turning at full frame rate kept the window busy.
    function test_indicator(data) {
        const window = createWindow();
        const row = createRow(window.pageStack.items[0], {
            state: data.state,
            size: 100,
            newSize: -1,
            alreadyOptimized: false,
            error: data.error
        });
        const stateIcon = findItem(row, item => item instanceof StateIcon);
        compare(stateIcon.source, data.icon);
        compare(stateIcon.width, Kirigami.Units.iconSizes.medium);
        compare(stateIcon.Accessible.name, data.name);
        verify(row.Accessible.description.endsWith(data.name), row.Accessible.description);

        // Past the window's own opening animations.
        waitForRendering(window.contentItem);
        wait(1500);
        let frames = 0;
        const count = () => ++frames;
        window.frameSwapped.connect(count);
        wait(1000);
        window.frameSwapped.disconnect(count);
        verify(frames <= 2, `${frames} frames in a second`);

        // It follows the row's state.
        row.imageState = ImageModel.Done;
        compare(stateIcon.source, "checkbox-symbolic");
        compare(stateIcon.Accessible.name, "Done");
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
        const icon = findItem(row, item => item instanceof Image && String(item.source).startsWith("image://thumbnail/"));
        verify(icon);
        const centre = () => {
            const point = icon.mapToItem(window.contentItem, icon.width / 2, icon.height / 2);
            return grabImage(window.contentItem).pixel(point.x, point.y);
        };
        tryVerify(() => Qt.colorEqual(centre(), "red"), 10000);

        testHelper.writePicture(name, "blue");
        row.newSize = 90;
        row.imageState = ImageModel.Done;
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
        compare(page.actions.filter(action => action.visible).map(action => action.text), ["Add Folder…", "Settings"]);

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
        verify(/ → .* \(−[<>]?[0-9.]+ %\)$| \(no change\)$/.test(photo.subtitle), photo.subtitle);
        // Only a smaller result gets a file beside the original.
        compare(testHelper.fileExists(jpeg.toString().replace(/\.jpg$/, "-min.jpg")), !photo.subtitle.endsWith("(no change)"));
    }

    function test_batchActions() {
        // A tool that writes nothing fails every image.
        testHelper.setInstalledPrograms(["jpegoptim"]);
        const window = createWindow();
        const page = window.pageStack.items[0];
        const action = text => page.actions.find(action => action.text === text);
        const jpeg = testHelper.copySample(sampleJpegs, "batch.jpg");
        if (jpeg.toString() === "") {
            skip("needs a sample JPEG");
        }
        const model = page.flickable.model;
        const again = findItem(page.footer, item => item instanceof QQC2.ToolButton && item.text === "Optimize Again");
        model.addImages([jpeg]);
        verify(action("Stop").visible && action("Stop").enabled);
        verify(!again.visible);
        tryVerify(() => !model.running);
        // In its place, but idle.
        verify(action("Stop").visible && !action("Stop").enabled);
        verify(again.visible);
        verify(action("Clear List").visible);

        const runs = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: \"runningChanged\" }", testCase);
        runs.target = model;
        mouseClick(again);
        tryCompare(runs, "count", 2);
        compare(model.data(model.index(0, 0), ImageModel.StateRole), ImageModel.Failed);

        action("Clear List").trigger();
        compare(page.flickable.count, 0);
        verify(!action("Clear List").visible);
        verify(!action("Stop").visible);
        verify(!again.visible);
        testHelper.restoreSearchPath();
    }

    // A double click on Stop stops, and its second click starts nothing: Stop
    // stays in its place, disabled, while its tools end.
    function test_secondClickOnStopStartsNothing() {
        testHelper.setInstalledPrograms(["oxipng", "pngquant"], "exec /bin/sleep 30");
        const window = createWindow();
        const page = window.pageStack.items[0];
        const model = page.flickable.model;
        const stop = page.actions.find(action => action.icon.name === "process-stop");
        model.addImages([testHelper.writePicture("slow1.png", "red"), testHelper.writePicture("slow2.png", "green"), testHelper.writePicture("slow3.png", "blue")]);
        tryVerify(() => model.running);
        // The toolbar has a full and an icon-only button for each action, and a
        // user clicks a place, not a button.
        const stopButton = () => findItem(window.contentItem.parent, item => item instanceof QQC2.ToolButton && item.visible && (item.text === "Stop" || item.text === "Stopping…"));
        // It makes the full buttons in the background, showing icon-only ones
        // meanwhile: the place to click is where Stop stays.
        let button = null;
        let place = null;
        let still = 0;
        for (let i = 0; i < 200 && still < 10; ++i) {
            wait(50);
            const now = stopButton();
            const nowAt = now?.mapToItem(window.contentItem, 0, 0) ?? null;
            still = now !== null && now === button && now.enabled && nowAt.x === place.x ? still + 1 : 0;
            button = now;
            place = nowAt;
        }
        verify(still >= 10, "the toolbar never settled");
        const at = button.mapToItem(window.contentItem, button.width / 2, button.height / 2);
        mouseClick(window.contentItem, at.x, at.y);
        compare(stop.text, "Stopping…");
        verify(!stop.enabled);
        mouseClick(window.contentItem, at.x, at.y);
        tryVerify(() => !model.running, 10000);
        compare(stop.text, "Stop");
        tryVerify(() => stopButton() === button);
        verify(!stop.enabled);
        // A late second click, once the tools are gone.
        mouseClick(window.contentItem, at.x, at.y);
        wait(Qt.styleHints.mouseDoubleClickInterval);
        verify(!model.running);
        for (let i = 0; i < 3; ++i) {
            compare(model.data(model.index(i, 0), ImageModel.StateRole), ImageModel.Stopped);
        }
        const again = findItem(page.footer, item => item instanceof QQC2.ToolButton && item.text === "Optimize Again");
        verify(again.visible);
        const shown = findItems(page.footer, item => item instanceof QQC2.Label && item.visible).map(label => label.text);
        verify(shown.includes("3 stopped"), JSON.stringify(shown));
        model.clear();
    }

    // Escape closes the row's menu, not the batch; then it stops the batch.
    function test_escapeStops() {
        testHelper.setInstalledPrograms(["oxipng", "pngquant"], "exec /bin/sleep 30");
        const window = createWindow();
        const page = window.pageStack.items[0];
        const model = page.flickable.model;
        model.addImages([testHelper.writePicture("escape.png", "red")]);
        tryVerify(() => model.running && page.flickable.itemAtIndex(0) !== null);
        openMenu(window, page.flickable.itemAtIndex(0));
        closeMenu(window);
        verify(model.running && !model.stopping);
        keyClick(Qt.Key_Escape);
        verify(model.stopping || !model.running);
        tryVerify(() => !model.running, 10000);
        // With nothing to stop, Escape does nothing here.
        keyClick(Qt.Key_Escape);
        compare(window.pageStack.layers.depth, 1);
        model.clear();
    }

    function test_keyboardShortcuts_data() {
        return [
            { tag: "settings", keys: "Ctrl+Shift+,", layer: "SettingsPage" },
            { tag: "retry", keys: "Ctrl+Return", layer: "" }
        ];
    }

    function test_keyboardShortcuts(data) {
        const window = createWindow();
        const page = window.pageStack.items[0];
        const model = page.flickable.model;
        if (data.layer !== "") {
            keySequence(data.keys);
            tryCompare(window.pageStack.layers, "depth", 2);
            verify(window.pageStack.layers.currentItem instanceof SettingsPage);
            keyClick(Qt.Key_Escape);
            tryCompare(window.pageStack.layers, "depth", 1);
            return;
        }
        // A tool that writes nothing fails the image, which another try may mend.
        testHelper.setInstalledPrograms(["jpegoptim"]);
        const jpeg = testHelper.copySample(sampleJpegs, "retry.jpg");
        if (jpeg.toString() === "") {
            skip("needs a sample JPEG");
        }
        model.addImages([jpeg]);
        tryVerify(() => !model.running && model.canRetry, 10000);
        // The stand-in ends at once: the batch may be over before the key is back.
        const runs = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: \"runningChanged\" }", testCase);
        runs.target = model;
        keySequence(data.keys);
        tryCompare(runs, "count", 2);
        tryVerify(() => !model.running);
    }

    // With the keyboard alone: Tab into the list, go to the third row, open its
    // menu and remove the row through it.
    function test_keyboardOnly() {
        const window = createWindow();
        const page = window.pageStack.items[0];
        const list = page.flickable;
        const names = [];
        for (let i = 0; i < 6; ++i) {
            names.push(testHelper.writeFile(`key${i}.txt`, 3));
        }
        list.model.addImages(names);
        tryVerify(() => list.itemAtIndex(5) !== null);
        window.contentItem.forceActiveFocus();
        for (let i = 0; i < 30 && !list.activeFocus; ++i) {
            keyClick(Qt.Key_Tab);
        }
        verify(list.activeFocus, "Tab never reached the list");
        compare(list.currentIndex, 0);

        keyClick(Qt.Key_End);
        compare(list.currentIndex, 5);
        keyClick(Qt.Key_Home);
        compare(list.currentIndex, 0);
        keyClick(Qt.Key_PageDown);
        verify(list.currentIndex > 0);
        keyClick(Qt.Key_PageUp);
        compare(list.currentIndex, 0);
        keyClick(Qt.Key_Down);
        keyClick(Qt.Key_Down);
        compare(list.currentIndex, 2);
        const row = list.currentItem;
        compare(row.text, "key2.txt");
        // The focus frame.
        waitForRendering(window.contentItem);
        verify(row.background.visible && row.background.border.width > 0);

        keyClick(Qt.Key_F10, Qt.ShiftModifier);
        tryVerify(() => shownMenu(window) !== null);
        const first = shownMenu(window);
        // The key comes again before the list has taken the keyboard back.
        page.rowMenu.closed.connect(function again() {
            page.rowMenu.closed.disconnect(again);
            verify(list.activeFocus);
            keyClick(Qt.Key_Menu);
        });
        first.close();
        tryVerify(() => shownMenu(window) !== null && shownMenu(window) !== first);
        const menu = shownMenu(window);
        tryVerify(() => menu.opened && menu.activeFocus);
        compare(menu.parent !== null, true);
        for (let i = 0; i < 10 && !(menu.currentIndex >= 0 && menu.itemAt(menu.currentIndex).text === "Remove from List"); ++i) {
            keyClick(Qt.Key_Down);
        }
        compare(menu.itemAt(menu.currentIndex).text, "Remove from List");
        keyClick(Qt.Key_Return);
        tryVerify(() => shownMenu(window) === null);
        compare(list.count, 5);
        const texts = [];
        for (let i = 0; i < 5; ++i) {
            texts.push(list.model.data(list.model.index(i, 0)));
        }
        compare(texts, ["key0.txt", "key1.txt", "key3.txt", "key4.txt", "key5.txt"]);

        // Delete removes the current row, and the list keeps the keys.
        tryVerify(() => list.activeFocus);
        compare(list.currentIndex, 2);
        keyClick(Qt.Key_Delete);
        compare(list.count, 4);
        compare(list.model.data(list.model.index(2, 0)), "key4.txt");
    }

    // The dialogs are made on their first use, and both keys and actions reach them.
    function test_dialogsOnFirstUse_data() {
        return [
            { tag: "Ctrl+O", keys: "Ctrl+O", dialog: "fileDialog" },
            { tag: "Ctrl+Shift+O", keys: "Ctrl+Shift+O", dialog: "folderDialog" },
            { tag: "Add Folder…", action: "Add Folder…", dialog: "folderDialog" }
        ];
    }

    function test_dialogsOnFirstUse(data) {
        const window = createWindow();
        const page = window.pageStack.items[0];
        compare(page.imageDialogs, null);
        if (data.keys) {
            keySequence(data.keys);
        } else {
            page.actions.find(action => action.text === data.action).trigger();
        }
        verify(page.imageDialogs);
        const dialog = page.imageDialogs[data.dialog];
        tryVerify(() => dialog.visible);
        dialog.reject();
        tryVerify(() => !dialog.visible);
        if (data.dialog !== "folderDialog") {
            return;
        }
        // What the dialog gives goes to the page's list, which leaves the note out.
        const note = testHelper.writeFile("picked/notes.txt", 10);
        dialog.selectedFolder = note.toString().replace(/\/notes\.txt$/, "");
        dialog.accepted();
        tryCompare(page.flickable.model, "skippedFiles", 1);
    }

    // The list of the files left out is made on its first opening.
    function test_skippedFilesDialog() {
        const window = createWindow();
        const page = window.pageStack.items[0];
        const note = testHelper.writeFile("skipped/notes.txt", 10);
        page.flickable.model.addImages([note.toString().replace(/\/notes\.txt$/, "")]);
        tryCompare(page.flickable.model, "skippedFiles", 1);
        const footer = page.footer;
        compare(footer.skippedDialog, null);
        const button = findItem(footer, item => item instanceof QQC2.ToolButton && item.text === "1 file skipped (not images)");
        tryVerify(() => button.visible);
        mouseClick(button);
        verify(footer.skippedDialog);
        tryVerify(() => footer.dialogOpen);
        tryVerify(() => findItem(footer.skippedDialog.contentItem, item => item instanceof QQC2.Label && item.text === note.toString().replace("file://", "")) !== null);
        keyClick(Qt.Key_Escape);
        tryVerify(() => !footer.dialogOpen);
        // The same dialog again, once the first has gone.
        const dialog = footer.skippedDialog;
        tryVerify(() => !dialog.visible);
        mouseClick(button);
        tryVerify(() => footer.dialogOpen);
        compare(footer.skippedDialog, dialog);
    }

    function test_startupUrls() {
        const first = testHelper.writeFile("first.txt", 10);
        const second = testHelper.writeFile("second.txt", 20);
        const window = createWindow({ startupUrls: [first, second, first] });
        const page = window.pageStack.items[0];
        // They come after the first frame, a row a turn.
        tryCompare(page.flickable, "count", 2);
        tryVerify(() => page.flickable.itemAtIndex(1) !== null);
        compare(page.flickable.itemAtIndex(0).text, "first.txt");
        compare(page.flickable.itemAtIndex(1).text, "second.txt");
    }

    // Images added before the rows' type is made, as a drop the moment the
    // window appears, show as any other once it comes with the first frame.
    function test_rowsAddedBeforeTheFirstFrame() {
        const window = createTemporaryObject(mainComponent, testCase);
        verify(window);
        tryVerify(() => window.pageStack.items.length === 1);
        const page = window.pageStack.items[0];
        compare(page.flickable.delegate, null);
        const photo = testHelper.writePhoto("photo.jpg");
        const withPhoto = photo.toString() !== "" && testHelper.hasProgram("jpegoptim");
        page.flickable.model.addImages(withPhoto ? [testHelper.writeFile("notes.txt", 300), photo] : [testHelper.writeFile("notes.txt", 300)]);

        window.visible = true;
        tryVerify(() => page.flickable.itemAtIndex(0) !== null);
        compare(page.flickable.count, withPhoto ? 2 : 1);
        const unsupported = page.flickable.itemAtIndex(0);
        compare(unsupported.text, "notes.txt");
        verify(findItem(unsupported, item => item instanceof QQC2.Label && item.visible && item.text === "notes.txt"));
        tryVerify(() => findItem(unsupported, item => item instanceof QQC2.Label && item.visible && item.text === "Unsupported file type") !== null);
        verify(findItem(unsupported, item => item instanceof Kirigami.Icon && item.source === "dialog-warning").visible);
        if (!withPhoto) {
            skip("needs jpegoptim for a row with sizes");
        }
        tryVerify(() => page.flickable.itemAtIndex(1)?.imageState === ImageModel.Done, 30000);
        const done = page.flickable.itemAtIndex(1);
        // With the new file's name once a smaller one was written beside it.
        verify(done.text === "photo.jpg" || done.text === "photo.jpg → photo-min.jpg", done.text);
        verify(findItem(done, item => item instanceof QQC2.Label && item.visible && item.text === done.text));
        verify(/ → .* \(−[<>]?[0-9.]+ %\)$| \(no change\)$/.test(done.subtitle), done.subtitle);
        verify(findItem(done, item => item instanceof QQC2.Label && item.visible && item.text === done.subtitle));
        verify(findItem(done, item => item instanceof Kirigami.Icon && item.source === "checkbox-symbolic").visible);
    }

    // A window that draws no frame, as one started hidden, still gets its images.
    function test_startupUrlsWithoutAFrame() {
        const first = testHelper.writeFile("first.txt", 10);
        const second = testHelper.writeFile("second.txt", 20);
        const window = createTemporaryObject(mainComponent, testCase, { startupUrls: [first, second], visible: false });
        verify(window);
        tryVerify(() => window.pageStack.items.length === 1);
        const page = window.pageStack.items[0];
        verify(!window.visible);
        tryCompare(page.flickable, "count", 2);
        const model = page.flickable.model;
        verify(String(model.data(model.index(1, 0), ImageModel.FilenameRole)).endsWith("/second.txt"));
    }

    function test_missingProgramsBanner() {
        testHelper.setInstalledPrograms(["jpegoptim", "scour", "pngquant", "webpmux", "avifenc"]);
        const window = createWindow();
        const page = window.pageStack.items[0];
        const banner = page.header.item;
        verify(banner);
        verify(banner.visible);
        compare(banner.type, Kirigami.MessageType.Error);
        compare(banner.text, "The following programs are missing for Pixtrim to run correctly:<ul><li>oxipng</li><li>cwebp</li></ul>");

        testHelper.restoreSearchPath();
        compare(banner.actions[0].text, "Re-check");
        banner.actions[0].trigger();
        // The banner goes once nothing is missing, and comes back when something is.
        tryCompare(page.header, "item", null);
        testHelper.setInstalledPrograms(["jpegoptim", "oxipng", "scour", "pngquant", "webpmux", "avifenc"]);
        page.setupCheck.check();
        tryVerify(() => page.header.item?.visible ?? false);
        compare(page.header.item.text, "The following programs are missing for Pixtrim to run correctly:<ul><li>cwebp</li></ul>");
    }

    // Nothing missing: no banner is made at all.
    function test_noBannerWhenNothingIsMissing() {
        const window = createWindow();
        const page = window.pageStack.items[0];
        verify(page.setupCheck.isValidSetup);
        compare(page.header.item, null);
    }

    function test_pagesOpenAsLayers() {
        const window = createWindow();
        const page = window.pageStack.items[0];
        const layers = window.pageStack.layers;

        page.actions.find(action => action.icon.name === "configure").trigger();
        tryCompare(layers, "depth", 2);
        verify(layers.currentItem instanceof SettingsPage);
        const settings = layers.currentItem;
        // Escape leaves it, and the next visit shows the same page.
        keyClick(Qt.Key_Escape);
        tryCompare(layers, "depth", 1);
        tryCompare(layers, "busy", false);
        page.actions.find(action => action.icon.name === "configure").trigger();
        tryCompare(layers, "depth", 2);
        compare(layers.currentItem, settings);
        const about = findItem(layers.currentItem, item => item instanceof FormCard.FormButtonDelegate && item.text === "About Pixtrim");
        about.clicked();
        tryCompare(layers, "depth", 3);
        verify(layers.currentItem instanceof FormCard.AboutPage);
        layers.pop();
        layers.pop();
        tryCompare(layers, "depth", 1);
        tryCompare(layers, "busy", false);

        // The footer shows the console's button once there is something to read.
        testHelper.addLogEntry("optimizer output", "/tmp/picture.png");
        const consoleButton = findItem(page.footer, item => item instanceof QQC2.ToolButton && item.text === "Console output");
        tryVerify(() => consoleButton.visible);
        mouseClick(consoleButton);
        tryCompare(layers, "depth", 2);
        verify(layers.currentItem instanceof LogOutputPage);
        tryCompare(layers, "busy", false);
        keyClick(Qt.Key_Escape);
        tryCompare(layers, "depth", 1);
    }
}
