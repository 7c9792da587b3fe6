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

    name: "SettingsPage"
    when: windowShown
    // Tall enough to show every control without scrolling.
    width: 600
    height: 2400

    Component {
        id: pageComponent
        SettingsPage {}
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

    // Controls in page order; texts repeat between sections, hence the index.
    function control(page, type, text, index = 0) {
        const found = findItems(page, item => item instanceof type && (item.text === text || item.label === text));
        verify(found.length > index, `no control "${text}"`);
        return found[index];
    }

    function spinBoxOf(delegate) {
        return findItems(delegate, item => item instanceof QQC2.SpinBox)[0];
    }

    function createPage() {
        const page = createTemporaryObject(pageComponent, testCase.parent, {
            width: testCase.width,
            height: testCase.height
        });
        verify(page);
        waitForRendering(page);
        return page;
    }

    function init() {
        testHelper.resetConfig();
    }

    function test_defaults() {
        const page = createPage();
        verify(!control(page, FormCard.FormSwitchDelegate, "Keep metadata").checked);
        verify(control(page, FormCard.FormSwitchDelegate, "Keep file modification dates").checked);
        compare(control(page, FormCard.FormComboBoxDelegate, "Where results go:").currentText, "New file beside the original");
        verify(!control(page, FormCard.FormButtonDelegate, "Output folder").visible);
        const suffix = control(page, FormCard.FormTextFieldDelegate, "Suffix added before the file extension");
        compare(suffix.text, "-min");
        verify(suffix.enabled);
        compare(suffix.status, Kirigami.MessageType.Information);
        // Safe mode replaces nothing, so there is no original to move.
        const trash = control(page, FormCard.FormSwitchDelegate, "Move originals to the Trash");
        verify(trash.checked);
        verify(!trash.enabled);
        const jobs = control(page, FormCard.FormSpinBoxDelegate, "Images optimized at the same time");
        compare(jobs.value, 0);
        compare(jobs.displayText, "Automatic");
        verify(control(page, FormCard.FormSwitchDelegate, "Progressive encoding").checked);
        verify(control(page, FormCard.FormSwitchDelegate, "Use lossless compression", 0).checked);
        const jpgLevel = control(page, FormCard.FormSpinBoxDelegate, "Quality of lossy compression:", 0);
        compare(jpgLevel.value, 90);
        verify(!jpgLevel.enabled);
        compare(control(page, FormCard.FormComboBoxDelegate, "Lossless optimization:").currentText, "Balanced");
        verify(control(page, FormCard.FormSwitchDelegate, "Use lossless compression", 1).checked);
        const pngQuality = control(page, FormCard.FormSpinBoxDelegate, "Quality of lossy compression:", 1);
        compare(pngQuality.value, 80);
        verify(!pngQuality.enabled);
        verify(!control(page, FormCard.FormSwitchDelegate, "Maximum compression level").checked);
        verify(control(page, FormCard.FormSwitchDelegate, "Use lossless compression", 2).checked);
        const webpLevel = control(page, FormCard.FormSpinBoxDelegate, "Quality of lossy compression:", 2);
        compare(webpLevel.value, 90);
        verify(!webpLevel.enabled);
    }

    function test_enabledRules_data() {
        return [
            { tag: "JPG lossless off enables its level", switchText: "Use lossless compression", switchIndex: 0, type: FormCard.FormSpinBoxDelegate, controlText: "Quality of lossy compression:", controlIndex: 0, before: false, property: "value", kept: 90 },
            { tag: "PNG lossless off enables its quality", switchText: "Use lossless compression", switchIndex: 1, type: FormCard.FormSpinBoxDelegate, controlText: "Quality of lossy compression:", controlIndex: 1, before: false, property: "value", kept: 80 },
            { tag: "WebP lossless off enables its level", switchText: "Use lossless compression", switchIndex: 2, type: FormCard.FormSpinBoxDelegate, controlText: "Quality of lossy compression:", controlIndex: 2, before: false, property: "value", kept: 90 }
        ];
    }

    function test_enabledRules(data) {
        const page = createPage();
        const toggle = control(page, FormCard.FormSwitchDelegate, data.switchText, data.switchIndex);
        const dependent = control(page, data.type, data.controlText, data.controlIndex);
        compare(dependent.enabled, data.before);
        mouseClick(toggle);
        compare(dependent.enabled, !data.before);
        compare(dependent[data.property], data.kept);
        mouseClick(toggle);
        compare(dependent.enabled, data.before);
    }

    function test_switchWritesAndSaves_data() {
        return [
            { tag: "keep metadata", text: "Keep metadata", index: 0, option: "keepMetadata", group: "General", key: "keepMetadata" },
            { tag: "keep dates", text: "Keep file modification dates", index: 0, option: "keepFileDates", group: "General", key: "keepFileDates" },
            { tag: "trash", text: "Move originals to the Trash", index: 0, option: "trashOriginals", group: "General", key: "trashOriginals", safeMode: false },
            { tag: "progressive", text: "Progressive encoding", index: 0, option: "jpegProgressive", group: "jpg", key: "jpgProgressive" },
            { tag: "jpg lossless", text: "Use lossless compression", index: 0, option: "jpegLossless", group: "jpg", key: "jpgLossless" },
            { tag: "svg maximum", text: "Maximum compression level", index: 0, option: "svgMaximumLevel", group: "svg", key: "svgMaximumLevel" },
            { tag: "png lossless", text: "Use lossless compression", index: 1, option: "pngLossless", group: "png", key: "pngLossless" },
            { tag: "webp lossless", text: "Use lossless compression", index: 2, option: "webpLossless", group: "webp", key: "webpLossless" }
        ];
    }

    function test_switchWritesAndSaves(data) {
        if (data.safeMode === false) {
            Config.safeMode = false;
        }
        const page = createPage();
        const toggle = control(page, FormCard.FormSwitchDelegate, data.text, data.index);
        const before = Config[data.option];
        compare(toggle.checked, before);
        mouseClick(toggle);
        compare(Config[data.option], !before);
        compare(testHelper.configEntry(data.group, data.key), String(!before));

        // Back to the default, which the file then leaves out.
        mouseClick(toggle);
        compare(Config[data.option], before);
        compare(testHelper.configEntry(data.group, data.key), undefined);
    }

    function test_suffixSavesWhenEditingFinishes() {
        const page = createPage();
        const suffix = control(page, FormCard.FormTextFieldDelegate, "Suffix added before the file extension");
        const field = findItems(suffix, item => item instanceof QQC2.TextField)[0];
        mouseClick(field);
        keySequence(StandardKey.SelectAll);
        keyClick(Qt.Key_Backspace);
        keyClick("_");
        keyClick("s");
        compare(suffix.text, "_s");
        compare(Config.suffix, "-min");
        compare(testHelper.configEntry("General", "Suffix"), undefined);

        keyClick(Qt.Key_Return);
        compare(Config.suffix, "_s");
        compare(testHelper.configEntry("General", "Suffix"), "_s");

        // Leaving the field finishes the edit too.
        keyClick("2");
        mouseClick(control(page, FormCard.FormSwitchDelegate, "Keep metadata"));
        compare(Config.suffix, "_s2");
        compare(testHelper.configEntry("General", "Suffix"), "_s2");
    }

    function test_unusableSuffixNote_data() {
        return [
            { tag: "usable", text: "-small", note: false },
            { tag: "empty", text: "", note: true },
            { tag: "folder", text: "/x", note: true },
            { tag: "folder inside", text: "a/b", note: true },
            { tag: "dot", text: ".", note: false }
        ];
    }

    // The note says what the model does with such a value; the value itself is stored as typed.
    function test_unusableSuffixNote(data) {
        const page = createPage();
        const suffix = control(page, FormCard.FormTextFieldDelegate, "Suffix added before the file extension");
        const field = findItems(suffix, item => item instanceof QQC2.TextField)[0];
        mouseClick(field);
        keySequence(StandardKey.SelectAll);
        keyClick(Qt.Key_Backspace);
        for (const character of data.text) {
            keyClick(character);
        }
        keyClick(Qt.Key_Return);
        compare(Config.suffix, data.text);
        compare(suffix.status === Kirigami.MessageType.Warning, data.note);
        verify(suffix.statusMessage.includes(data.note ? "“-min”" : `“photo${data.text}.jpg”`), suffix.statusMessage);
        verify(findItems(suffix, item => item instanceof Kirigami.InlineMessage && item.visible && item.text === suffix.statusMessage).length > 0);
    }

    // The warning takes the line the example held: nothing below it moves while typing.
    function test_suffixNoteKeepsItsPlace() {
        const page = createPage();
        const suffix = control(page, FormCard.FormTextFieldDelegate, "Suffix added before the file extension");
        const trash = control(page, FormCard.FormSwitchDelegate, "Move originals to the Trash");
        const field = findItems(suffix, item => item instanceof QQC2.TextField)[0];
        waitForRendering(page);
        const before = trash.mapToItem(page, 0, 0).y;
        mouseClick(field);
        keySequence(StandardKey.SelectAll);
        keyClick(Qt.Key_Backspace);
        compare(suffix.status, Kirigami.MessageType.Warning);
        waitForRendering(page);
        // The message animates its height; give it the time.
        wait(Kirigami.Units.longDuration * 2);
        compare(trash.mapToItem(page, 0, 0).y, before);
        keyClick("x");
        compare(suffix.status, Kirigami.MessageType.Information);
        wait(Kirigami.Units.longDuration * 2);
        compare(trash.mapToItem(page, 0, 0).y, before);
    }


    function test_whereResultsGo_data() {
        return [
            { tag: "beside", stored: "", pick: 0, safeMode: true, outputFolder: "", entry: undefined, suffix: true, trash: false, folder: false },
            { tag: "in place", stored: "", pick: 1, safeMode: false, outputFolder: "", entry: "false", suffix: false, trash: true, folder: false },
            { tag: "a folder chosen before", stored: "[General]\noutputFolder=/srv/www/out\n", pick: -1, safeMode: true, outputFolder: "/srv/www/out", entry: undefined, suffix: false, trash: false, folder: true },
            { tag: "in place from a folder", stored: "[General]\nSafeMode=false\noutputFolder=/srv/www/out\n", pick: 1, safeMode: false, outputFolder: "", entry: "false", suffix: false, trash: true, folder: false },
            { tag: "beside from a folder", stored: "[General]\noutputFolder=/srv/www/out\n", pick: 0, safeMode: true, outputFolder: "", entry: undefined, suffix: true, trash: false, folder: false }
        ];
    }

    // One choice writes SafeMode as it always meant, and an output folder
    // only while "Into a folder" is chosen; the suffix is kept for later.
    function test_whereResultsGo(data) {
        testHelper.loadConfig(data.stored);
        const page = createPage();
        const combo = control(page, FormCard.FormComboBoxDelegate, "Where results go:");
        if (data.pick >= 0) {
            combo.activated(data.pick);
        }
        compare(Config.safeMode, data.safeMode);
        compare(Config.outputFolder, data.outputFolder);
        compare(testHelper.configEntry("General", "SafeMode"), data.entry);
        compare(testHelper.configEntry("General", "outputFolder"), data.outputFolder === "" ? undefined : data.outputFolder);
        compare(combo.currentIndex, data.outputFolder !== "" ? 2 : data.safeMode ? 0 : 1);
        const suffix = control(page, FormCard.FormTextFieldDelegate, "Suffix added before the file extension");
        compare(suffix.enabled, data.suffix);
        compare(suffix.text, "-min");
        compare(Config.suffix, "-min");
        compare(control(page, FormCard.FormSwitchDelegate, "Move originals to the Trash").enabled, data.trash);
        const folder = control(page, FormCard.FormButtonDelegate, "Output folder");
        compare(folder.visible, data.folder);
        if (data.folder) {
            verify(folder.description.includes(data.outputFolder), folder.description);
            // Picking it again keeps the folder, and asks for no other.
            combo.activated(2);
            compare(Config.outputFolder, data.outputFolder);
            compare(combo.currentIndex, 2);
        }
    }

    function test_spinBoxWritesAndSaves_data() {
        return [
            { tag: "parallel jobs", label: "Images optimized at the same time", index: 0, enable: "", option: "parallelJobs", group: "General", key: "parallelJobs", press: Qt.Key_Up, values: [1, 2] },
            { tag: "jpg level", label: "Quality of lossy compression:", index: 0, enable: "jpegLossless", option: "jpegQuality", group: "jpg", key: "jpgLossyLevel", press: Qt.Key_Down, values: [89, 88] },
            { tag: "png quality", label: "Quality of lossy compression:", index: 1, enable: "pngLossless", option: "pngLossyQuality", group: "png", key: "pngLossyQuality", press: Qt.Key_Down, values: [79, 78] },
            { tag: "webp level", label: "Quality of lossy compression:", index: 2, enable: "webpLossless", option: "webpQuality", group: "webp", key: "webpLossyLevel", press: Qt.Key_Down, values: [89, 88] }
        ];
    }

    // Each step of the value reaches the file, from the keyboard as from the
    // delegate's own buttons (those of a touch screen).
    function test_spinBoxWritesAndSaves(data) {
        if (data.enable !== "") {
            Config[data.enable] = false;
        }
        const page = createPage();
        const delegate = control(page, FormCard.FormSpinBoxDelegate, data.label, data.index);
        verify(delegate.enabled);
        spinBoxOf(delegate).forceActiveFocus();
        for (const value of data.values) {
            keyClick(data.press);
            compare(delegate.value, value);
            compare(Config[data.option], value);
            compare(testHelper.configEntry(data.group, data.key), String(value));
        }
        delegate.decrease();
        const last = data.values[data.values.length - 1] - 1;
        compare(Config[data.option], last);
        compare(testHelper.configEntry(data.group, data.key), String(last));
    }

    function test_parallelJobsAutomatic() {
        Config.parallelJobs = 1;
        const page = createPage();
        const delegate = control(page, FormCard.FormSpinBoxDelegate, "Images optimized at the same time");
        compare(delegate.displayText, "1");
        spinBoxOf(delegate).forceActiveFocus();
        keyClick(Qt.Key_Down);
        compare(Config.parallelJobs, 0);
        // The default, which the file leaves out.
        compare(testHelper.configEntry("General", "parallelJobs"), undefined);
        compare(delegate.displayText, "Automatic");
        keyClick(Qt.Key_Down);
        compare(Config.parallelJobs, 0);
    }

    // The level reads as words; picking one stores oxipng's level.
    function test_pngLevelWritesAndSaves() {
        const page = createPage();
        const combo = control(page, FormCard.FormComboBoxDelegate, "Lossless optimization:");
        verify(combo.enabled);
        combo.activated(0);
        compare(Config.pngLosslessLevel, 2);
        compare(testHelper.configEntry("png", "pngLosslessLevel"), "2");
        compare(combo.currentText, "Fast");
        combo.activated(2);
        compare(Config.pngLosslessLevel, 7);
        compare(testHelper.configEntry("png", "pngLosslessLevel"), "7");
        compare(combo.currentText, "Maximum (slow)");
        combo.activated(1);
        compare(Config.pngLosslessLevel, 3);
        compare(testHelper.configEntry("png", "pngLosslessLevel"), undefined);
    }

    // A stored value at the top of a range must not be clipped while the page builds.
    function test_valuesAtTheEndsOfTheRanges() {
        Config.jpegQuality = 100;
        Config.pngLosslessLevel = 1;
        Config.parallelJobs = 32;
        const page = createPage();
        compare(control(page, FormCard.FormSpinBoxDelegate, "Quality of lossy compression:", 0).value, 100);
        compare(control(page, FormCard.FormComboBoxDelegate, "Lossless optimization:").currentText, "Fast");
        compare(Config.pngLosslessLevel, 1);
        compare(control(page, FormCard.FormSpinBoxDelegate, "Images optimized at the same time").value, 32);
        compare(Config.jpegQuality, 100);
    }

    // Values written by hand outside the controls' ranges: the spin boxes show
    // them clamped, but only the user's own change of a control writes it.
    function test_openingKeepsStoredValues() {
        testHelper.loadConfig("[General]\nparallelJobs=200\n[jpg]\njpgLossless=false\njpgLossyLevel=5\n[png]\npngLosslessLevel=9\n[webp]\nwebpLossless=false\nwebpLossyLevel=101\n");
        const page = createPage();
        const jpgLevel = control(page, FormCard.FormSpinBoxDelegate, "Quality of lossy compression:", 0);
        verify(jpgLevel.enabled);
        compare(jpgLevel.value, 10);
        compare(control(page, FormCard.FormSpinBoxDelegate, "Images optimized at the same time").value, 32);
        compare(Config.jpegQuality, 5);
        compare(Config.parallelJobs, 200);
        compare(Config.pngLosslessLevel, 9);
        compare(Config.webpQuality, 101);

        // Another control's save writes the values as they were read.
        mouseClick(control(page, FormCard.FormSwitchDelegate, "Keep metadata"));
        compare(testHelper.configEntry("jpg", "jpgLossyLevel"), "5");
        compare(testHelper.configEntry("General", "parallelJobs"), "200");
        compare(testHelper.configEntry("png", "pngLosslessLevel"), "9");
        compare(testHelper.configEntry("webp", "webpLossyLevel"), "101");

        spinBoxOf(jpgLevel).forceActiveFocus();
        keyClick(Qt.Key_Up);
        compare(Config.jpegQuality, 11);
        compare(testHelper.configEntry("jpg", "jpgLossyLevel"), "11");
        compare(Config.pngLosslessLevel, 9);
    }

    function test_immutableSettingDisablesItsControl_data() {
        return [
            { tag: "keep metadata", group: "General", entry: "keepMetadata=true", type: FormCard.FormSwitchDelegate, text: "Keep metadata", index: 0 },
            { tag: "keep dates", group: "General", entry: "keepFileDates=false", type: FormCard.FormSwitchDelegate, text: "Keep file modification dates", index: 0 },
            { tag: "safe mode", group: "General", entry: "SafeMode=false", type: FormCard.FormComboBoxDelegate, text: "Where results go:", index: 0, shown: "Replace the original" },
            { tag: "output folder", group: "General", entry: "outputFolder=/srv/www/out", type: FormCard.FormComboBoxDelegate, text: "Where results go:", index: 0, shown: "Into a folder" },
            { tag: "suffix", group: "General", entry: "Suffix=-small", type: FormCard.FormTextFieldDelegate, text: "Suffix added before the file extension", index: 0 },
            { tag: "trash", group: "General", entry: "trashOriginals=false", type: FormCard.FormSwitchDelegate, text: "Move originals to the Trash", index: 0, unlocked: "[General]\nSafeMode=false" },
            { tag: "parallel jobs", group: "General", entry: "parallelJobs=3", type: FormCard.FormSpinBoxDelegate, text: "Images optimized at the same time", index: 0 },
            { tag: "progressive", group: "jpg", entry: "jpgProgressive=true", option: "jpegProgressive", type: FormCard.FormSwitchDelegate, text: "Progressive encoding", index: 0 },
            { tag: "jpg lossless", group: "jpg", entry: "jpgLossless=false", option: "jpegLossless", type: FormCard.FormSwitchDelegate, text: "Use lossless compression", index: 0 },
            { tag: "jpg level", group: "jpg", entry: "jpgLossyLevel=50", option: "jpegQuality", type: FormCard.FormSpinBoxDelegate, text: "Quality of lossy compression:", index: 0, unlocked: "[jpg]\njpgLossless=false" },
            { tag: "png level", group: "png", entry: "pngLosslessLevel=2", type: FormCard.FormComboBoxDelegate, text: "Lossless optimization:", index: 0 },
            { tag: "png lossless", group: "png", entry: "pngLossless=false", type: FormCard.FormSwitchDelegate, text: "Use lossless compression", index: 1 },
            { tag: "png quality", group: "png", entry: "pngLossyQuality=50", type: FormCard.FormSpinBoxDelegate, text: "Quality of lossy compression:", index: 1, unlocked: "[png]\npngLossless=false" },
            { tag: "svg maximum", group: "svg", entry: "svgMaximumLevel=true", type: FormCard.FormSwitchDelegate, text: "Maximum compression level", index: 0 },
            { tag: "webp lossless", group: "webp", entry: "webpLossless=false", type: FormCard.FormSwitchDelegate, text: "Use lossless compression", index: 2 },
            { tag: "webp level", group: "webp", entry: "webpLossyLevel=50", option: "webpQuality", type: FormCard.FormSpinBoxDelegate, text: "Quality of lossy compression:", index: 2, unlocked: "[webp]\nwebpLossless=false" }
        ];
    }

    // As an administrator locks an entry: its key marked [$i]. The control's
    // dependency, where it has one, is set so only the lock can disable it.
    function test_immutableSettingDisablesItsControl(data) {
        const [key, value] = data.entry.split("=");
        testHelper.loadConfig(`[${data.group}]\n${key}[$i]=${value}\n${data.unlocked ?? ""}\n`);
        // The property's name, where it differs from the key that older files keep.
        const option = data.option ?? key;
        verify(Config[`is${option.charAt(0).toUpperCase()}${option.slice(1)}Immutable`]);
        const page = createPage();
        const locked = control(page, data.type, data.text, data.index);
        verify(!locked.enabled);
        // The value from the file is shown, and its neighbours stay free.
        const shown = locked instanceof FormCard.FormSwitchDelegate ? String(locked.checked)
            : locked instanceof FormCard.FormTextFieldDelegate ? locked.text
            : locked instanceof FormCard.FormComboBoxDelegate ? String(locked.currentValue)
            : String(locked.value);
        compare(shown, data.shown ?? value);
        const other = data.text === "Keep metadata" ? "Progressive encoding" : "Keep metadata";
        verify(control(page, FormCard.FormSwitchDelegate, other).enabled);
    }
}
