// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

pragma ComponentBehavior: Bound

import QtQuick
import QtCore
import QtQuick.Controls as QQC2
import QtQuick.Dialogs
import QtQuick.Layouts
import org.kde.kirigami as Kirigami
import org.kde.kirigamiaddons.formcard as FormCard
import org.kde.coreaddons
import org.halden.pixtrim.private

// Every control writes its option and saves the file when the user changes
// it, so there is nothing to apply and nothing lost when the page closes.
// Only the user's own changes write: a stored value outside a control's range
// stays as it is until the user moves that control.
FormCard.FormCardPage {
    id: root

    // The delegate does not pass on its spin box's valueModified, the signal of
    // a change made by the user, nor give one for its own touch buttons.
    component SettingSpinBox: FormCard.FormSpinBoxDelegate {
        id: settingSpinBox

        signal valueModified

        readonly property QQC2.SpinBox spinBox: Array.prototype.find.call(contentItem.children, child => child instanceof QQC2.SpinBox) ?? null

        function increase(): void {
            spinBox.increase();
            valueModified();
        }

        function decrease(): void {
            spinBox.decrease();
            valueModified();
        }

        Connections {
            target: settingSpinBox.spinBox
            function onValueModified(): void {
                settingSpinBox.valueModified();
            }
        }
    }

    title: i18nc("@title:window", "Settings")

    FolderDialog {
        id: outputFolderDialog
        title: i18nc("@title:window", "Select the folder for the optimized images")
        currentFolder: Config.outputFolder !== "" ? Config.folderUrl(Config.outputFolder) : StandardPaths.writableLocation(StandardPaths.PicturesLocation)
        onAccepted: {
            Config.outputFolder = Config.localPath(selectedFolder);
            Config.save();
        }
    }

    FormCard.FormHeader {
        title: i18nc("@title:group", "General")
    }

    FormCard.FormCard {
        FormCard.FormSwitchDelegate {
            id: keepMetadataCheck
            text: i18nc("@option:check", "Keep metadata")
            checked: Config.keepMetadata
            enabled: !Config.isKeepMetadataImmutable
            onToggled: {
                Config.keepMetadata = checked;
                Config.save();
            }
        }

        FormCard.FormDelegateSeparator {
            above: keepMetadataCheck
            below: keepFileDatesCheck
        }

        FormCard.FormSwitchDelegate {
            id: keepFileDatesCheck
            text: i18nc("@option:check", "Keep file modification dates")
            description: i18nc("@info", "The optimized image keeps the dates of its original.")
            checked: Config.keepFileDates
            enabled: !Config.isKeepFileDatesImmutable
            onToggled: {
                Config.keepFileDates = checked;
                Config.save();
            }
        }

        FormCard.FormDelegateSeparator {
            above: keepFileDatesCheck
            below: resultsCombo
        }

        FormCard.FormComboBoxDelegate {
            id: resultsCombo
            // The output folder, when one is set, comes first; otherwise SafeMode
            // says beside or in place, as it always did.
            readonly property int place: Config.outputFolder !== "" ? 2 : Config.safeMode ? 0 : 1
            text: i18nc("@label:listbox", "Where results go:")
            model: [
                i18nc("@item:inlistbox where results go", "New file beside the original"),
                i18nc("@item:inlistbox where results go", "Replace the original"),
                i18nc("@item:inlistbox where results go", "Into a folder")
            ]
            currentIndex: place
            enabled: !Config.isSafeModeImmutable && !Config.isOutputFolderImmutable
            onActivated: index => {
                if (index === 2) {
                    // Until a folder is chosen, the results go where they went.
                    currentIndex = Qt.binding(() => resultsCombo.place);
                    if (Config.outputFolder === "") {
                        outputFolderDialog.open();
                    }
                    return;
                }
                Config.outputFolder = "";
                Config.safeMode = index === 0;
                Config.save();
            }
        }

        FormCard.FormDelegateSeparator {
            above: resultsCombo
            below: outputFolderButton
            visible: outputFolderButton.visible
        }

        FormCard.FormButtonDelegate {
            id: outputFolderButton
            text: i18nc("@action:button", "Output folder")
            description: i18nc("@info", "%1 — the folders added keep their tree there.", Config.outputFolder)
            visible: resultsCombo.place === 2
            enabled: !Config.isOutputFolderImmutable
            onClicked: outputFolderDialog.open()
        }

        FormCard.FormDelegateSeparator {
            above: outputFolderButton
            below: suffixField
        }

        FormCard.FormTextFieldDelegate {
            id: suffixField
            label: i18nc("@label:textbox", "Suffix added before the file extension")
            text: Config.suffix
            enabled: resultsCombo.place === 0 && !Config.isSuffixImmutable
            readonly property bool usable: Config.isUsableSuffix(text)
            // Its line stays while the suffix is used, so that the page does
            // not jump as a warning comes and goes with each key typed.
            status: usable ? Kirigami.MessageType.Information : Kirigami.MessageType.Warning
            statusMessage: {
                if (resultsCombo.place !== 0) {
                    return "";
                }
                return usable ? i18nc("@info %1 is an example file name", "New files are named like “%1”.", "photo" + text + ".jpg") : i18nc("@info", "This suffix cannot name a new file; “%1” is used instead.", Config.defaultSuffixValue);
            }
            onEditingFinished: {
                Config.suffix = text;
                Config.save();
            }
        }

        FormCard.FormDelegateSeparator {
            above: suffixField
            below: trashOriginalsCheck
        }

        FormCard.FormSwitchDelegate {
            id: trashOriginalsCheck
            text: i18nc("@option:check", "Move originals to the Trash")
            description: i18nc("@info", "Before an image is replaced, its original goes to the Trash.")
            checked: Config.trashOriginals
            // Only in place is an original replaced.
            enabled: resultsCombo.place === 1 && !Config.isTrashOriginalsImmutable
            onToggled: {
                Config.trashOriginals = checked;
                Config.save();
            }
        }

        FormCard.FormDelegateSeparator {
            above: trashOriginalsCheck
            below: parallelJobsSpin
        }

        SettingSpinBox {
            id: parallelJobsSpin

            readonly property string automaticText: i18nc("@item:inlistbox Number of images optimized at the same time", "Automatic")

            label: i18nc("@label:spinbox", "Images optimized at the same time")
            from: 0
            to: 32
            value: Config.parallelJobs
            enabled: !Config.isParallelJobsImmutable
            textFromValue: (value, locale) => value === 0 ? automaticText : Number(value).toLocaleString(locale, "f", 0)
            valueFromText: (text, locale) => text === automaticText ? 0 : Number.fromLocaleString(locale, text)
            onValueModified: {
                Config.parallelJobs = value;
                Config.save();
            }
        }

        FormCard.FormDelegateSeparator {
            above: parallelJobsSpin
            below: maxWidthSpin
        }

        SettingSpinBox {
            id: maxWidthSpin

            readonly property string noLimitText: i18nc("@item:inlistbox no largest width or height", "No limit")

            label: i18nc("@label:spinbox", "Fit within width, in pixels")
            from: 0
            to: 100000
            stepSize: 16
            value: Config.maxWidth
            enabled: !Config.isMaxWidthImmutable
            textFromValue: (value, locale) => value === 0 ? noLimitText : Number(value).toLocaleString(locale, "f", 0)
            valueFromText: (text, locale) => text === noLimitText ? 0 : Number.fromLocaleString(locale, text)
            onValueModified: {
                Config.maxWidth = value;
                Config.save();
            }
        }

        SettingSpinBox {
            id: maxHeightSpin
            label: i18nc("@label:spinbox", "Fit within height, in pixels")
            from: 0
            to: 100000
            stepSize: 16
            value: Config.maxHeight
            enabled: !Config.isMaxHeightImmutable
            textFromValue: (value, locale) => value === 0 ? maxWidthSpin.noLimitText : Number(value).toLocaleString(locale, "f", 0)
            valueFromText: (text, locale) => text === maxWidthSpin.noLimitText ? 0 : Number.fromLocaleString(locale, text)
            onValueModified: {
                Config.maxHeight = value;
                Config.save();
            }
        }

        FormCard.FormDelegateSeparator {
            above: maxHeightSpin
            below: convertToCombo
        }

        FormCard.FormComboBoxDelegate {
            id: convertToCombo
            text: i18nc("@label:listbox", "Convert to:")
            description: i18nc("@info", "JPEG, PNG and WebP images; a converted image that would be larger keeps its format.")
            // In the order of the setting's choices.
            model: [i18nc("@item:inlistbox image format", "Keep format"), i18nc("@item:inlistbox image format", "WebP"), i18nc("@item:inlistbox image format", "AVIF")]
            currentIndex: Config.convertTo
            enabled: !Config.isConvertToImmutable
            onActivated: index => {
                Config.convertTo = index;
                Config.save();
            }
        }
    }

    FormCard.FormHeader {
        title: i18nc("@title:group", "JPEG")
    }

    FormCard.FormCard {
        FormCard.FormSwitchDelegate {
            id: jpgProgressiveCheck
            text: i18nc("@option:check", "Progressive encoding")
            description: i18nc("@info", "To enable incremental image rendering: blurry to clear.")
            checked: Config.jpegProgressive
            enabled: !Config.isJpegProgressiveImmutable
            onToggled: {
                Config.jpegProgressive = checked;
                Config.save();
            }
        }

        FormCard.FormDelegateSeparator {
            above: jpgProgressiveCheck
            below: jpgLosslessCheck
        }

        FormCard.FormSwitchDelegate {
            id: jpgLosslessCheck
            text: i18nc("@option:check", "Use lossless compression")
            description: i18nc("@info", "Only use compression algorithms which do not reduce image quality.")
            checked: Config.jpegLossless
            enabled: !Config.isJpegLosslessImmutable
            onToggled: {
                Config.jpegLossless = checked;
                Config.save();
            }
        }

        FormCard.FormDelegateSeparator {
            above: jpgLosslessCheck
            below: jpgLevelSpin
        }

        SettingSpinBox {
            id: jpgLevelSpin
            label: i18nc("@label:spinbox", "Quality of lossy compression:")
            from: 10
            to: 100
            value: Config.jpegQuality
            // The level caps the quality of lossy JPEG only.
            enabled: !jpgLosslessCheck.checked && !Config.isJpegQualityImmutable
            onValueModified: {
                Config.jpegQuality = value;
                Config.save();
            }
        }
    }

    FormCard.FormHeader {
        title: i18nc("@title:group", "PNG")
    }

    FormCard.FormCard {
        FormCard.FormComboBoxDelegate {
            id: pngLevelCombo
            text: i18nc("@label:listbox", "Lossless optimization:")
            // oxipng's levels as the benchmark found them: 2 fast, 3 (which 4.0.3
            // treats as 4) the most for the time; 5 and 6 saved less. Maximum (7)
            // is zopfli on images up to half a megapixel, Balanced above.
            model: [
                { text: i18nc("@item:inlistbox PNG optimization level", "Fast"), value: 2 },
                { text: i18nc("@item:inlistbox PNG optimization level", "Balanced"), value: 3 },
                { text: i18nc("@item:inlistbox PNG optimization level", "Maximum (slow)"), value: 7 }
            ]
            textRole: "text"
            valueRole: "value"
            // A level stored as a number shows as the nearer word, unchanged until one is picked.
            currentIndex: Config.pngLosslessLevel <= 2 ? 0 : Config.pngLosslessLevel === 7 ? 2 : 1
            enabled: !Config.isPngLosslessLevelImmutable
            onActivated: index => {
                Config.pngLosslessLevel = model[index].value;
                Config.save();
            }
        }

        FormCard.FormDelegateSeparator {
            above: pngLevelCombo
            below: pngLosslessCheck
        }

        FormCard.FormSwitchDelegate {
            id: pngLosslessCheck
            text: i18nc("@option:check", "Use lossless compression")
            description: i18nc("@info", "When off, fewer colors where the picture hardly changes, for much smaller files.")
            checked: Config.pngLossless
            enabled: !Config.isPngLosslessImmutable
            onToggled: {
                Config.pngLossless = checked;
                Config.save();
            }
        }

        FormCard.FormDelegateSeparator {
            above: pngLosslessCheck
            below: pngQualitySpin
        }

        SettingSpinBox {
            id: pngQualitySpin
            label: i18nc("@label:spinbox", "Quality of lossy compression:")
            from: 10
            to: 100
            value: Config.pngLossyQuality
            enabled: !pngLosslessCheck.checked && !Config.isPngLossyQualityImmutable
            onValueModified: {
                Config.pngLossyQuality = value;
                Config.save();
            }
        }
    }

    FormCard.FormHeader {
        title: i18nc("@title:group", "SVG")
    }

    FormCard.FormCard {
        FormCard.FormSwitchDelegate {
            text: i18nc("@option:check", "Maximum compression level")
            description: i18nc("@info", "Can be more destructive for the image.")
            checked: Config.svgMaximumLevel
            enabled: !Config.isSvgMaximumLevelImmutable
            onToggled: {
                Config.svgMaximumLevel = checked;
                Config.save();
            }
        }
    }

    FormCard.FormHeader {
        title: i18nc("@title:group", "WebP")
    }

    FormCard.FormCard {
        FormCard.FormSwitchDelegate {
            id: webpLosslessCheck
            text: i18nc("@option:check", "Use lossless compression")
            description: i18nc("@info", "Only use compression algorithms which do not reduce image quality.")
            checked: Config.webpLossless
            enabled: !Config.isWebpLosslessImmutable
            onToggled: {
                Config.webpLossless = checked;
                Config.save();
            }
        }

        FormCard.FormDelegateSeparator {
            above: webpLosslessCheck
            below: webpLevelSpin
        }

        SettingSpinBox {
            id: webpLevelSpin
            label: i18nc("@label:spinbox", "Quality of lossy compression:")
            from: 10
            to: 100
            value: Config.webpQuality
            // Lossless WebP is always encoded at quality 100.
            enabled: !webpLosslessCheck.checked && !Config.isWebpQualityImmutable
            onValueModified: {
                Config.webpQuality = value;
                Config.save();
            }
        }
    }

    FormCard.FormHeader {
        title: i18nc("@title:group", "AVIF")
    }

    FormCard.FormCard {
        SettingSpinBox {
            id: avifQualitySpin
            label: i18nc("@label:spinbox", "Quality of lossy conversion to AVIF:")
            from: 10
            to: 100
            value: Config.avifQuality
            enabled: !Config.isAvifQualityImmutable
            onValueModified: {
                Config.avifQuality = value;
                Config.save();
            }
        }
    }

    ColorSchemeCard {}

    FormCard.FormCard {
        Layout.topMargin: Kirigami.Units.gridUnit

        FormCard.FormButtonDelegate {
            text: i18nc("@action:button", "About Pixtrim")
            icon.name: "org.halden.pixtrim"
            onClicked: (QQC2.ApplicationWindow.window as Kirigami.ApplicationWindow).pageStack.layers.push(aboutPage)

            Component {
                id: aboutPage
                FormCard.AboutPage {
                    aboutData: AboutData
                }
            }
        }
    }
}
