// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

import QtQuick
import QtQuick.Controls as QQC2
import QtQuick.Layouts
import org.kde.kirigami as Kirigami
import org.kde.kirigamiaddons.formcard as FormCard
import org.kde.coreaddons
import org.halden.pixtrim.private

// Every control writes its option and saves the file on each change, so
// there is nothing to apply and nothing lost when the page closes.
// The guards keep the first binding of a value from writing the file.
FormCard.FormCardPage {
    id: root

    title: i18nc("@title:window", "Settings")

    FormCard.FormHeader {
        title: i18n("General")
    }

    FormCard.FormCard {
        FormCard.FormSwitchDelegate {
            id: keepMetadataCheck
            text: i18n("Keep Metadata")
            checked: Config.keepMetadata
            onCheckedChanged: {
                if (checked !== Config.keepMetadata) {
                    Config.keepMetadata = checked;
                    Config.save();
                }
            }
        }

        FormCard.FormDelegateSeparator {
            above: keepMetadataCheck
            below: safeModeCheck
        }

        FormCard.FormSwitchDelegate {
            id: safeModeCheck
            text: i18n("Safe mode")
            description: i18n("Save the compressed image in a new file")
            checked: Config.safeMode
            onCheckedChanged: {
                if (checked !== Config.safeMode) {
                    Config.safeMode = checked;
                    Config.save();
                }
            }
        }

        FormCard.FormDelegateSeparator {
            above: safeModeCheck
            below: suffixField
        }

        FormCard.FormTextFieldDelegate {
            id: suffixField
            label: i18n("Suffix to append at the end of new file")
            text: Config.suffix
            enabled: safeModeCheck.checked
            onTextChanged: {
                if (text !== Config.suffix) {
                    Config.suffix = text;
                    Config.save();
                }
            }
        }

        FormCard.FormDelegateSeparator {
            above: suffixField
            below: parallelJobsSpin
        }

        FormCard.FormSpinBoxDelegate {
            id: parallelJobsSpin

            readonly property string automaticText: i18nc("@item:inlistbox Number of images optimised at the same time", "Automatic")

            label: i18nc("@label:spinbox", "Images optimised at the same time")
            from: 0
            to: 32
            value: Config.parallelJobs
            textFromValue: (value, locale) => value === 0 ? automaticText : Number(value).toLocaleString(locale, "f", 0)
            valueFromText: (text, locale) => text === automaticText ? 0 : Number.fromLocaleString(locale, text)
            onValueChanged: {
                if (value !== Config.parallelJobs) {
                    Config.parallelJobs = value;
                    Config.save();
                }
            }
        }
    }

    FormCard.FormHeader {
        title: i18n("JPG")
    }

    FormCard.FormCard {
        FormCard.FormSwitchDelegate {
            id: jpgProgressiveCheck
            text: i18n("Progressive Encode")
            description: i18n("To enable incremental image rendering: blurry to clear.")
            checked: Config.jpgProgressive
            onCheckedChanged: {
                if (checked !== Config.jpgProgressive) {
                    Config.jpgProgressive = checked;
                    Config.save();
                }
            }
        }

        FormCard.FormDelegateSeparator {
            above: jpgProgressiveCheck
            below: jpgLosslessCheck
        }

        FormCard.FormSwitchDelegate {
            id: jpgLosslessCheck
            text: i18nc("@label", "Use lossless compression")
            description: i18nc("@info", "Only use compression algorithms which do not reduce image quality.")
            checked: Config.jpgLossless
            onCheckedChanged: {
                if (checked !== Config.jpgLossless) {
                    Config.jpgLossless = checked;
                    Config.save();
                }
            }
        }

        FormCard.FormDelegateSeparator {
            above: jpgLosslessCheck
            below: jpgLevelSpin
        }

        FormCard.FormSpinBoxDelegate {
            id: jpgLevelSpin
            label: i18n("Default optimization level of lossy optimization:")
            from: 10
            to: 100
            value: Config.jpgLossyLevel
            // The level caps the quality of lossy JPEG only.
            enabled: !jpgLosslessCheck.checked
            onValueChanged: {
                if (value !== Config.jpgLossyLevel) {
                    Config.jpgLossyLevel = value;
                    Config.save();
                }
            }
        }
    }

    FormCard.FormHeader {
        title: i18n("PNG")
    }

    FormCard.FormCard {
        FormCard.FormSpinBoxDelegate {
            label: i18n("Default optimization level of lossless optimization:")
            from: 1
            to: 6
            value: Config.pngLosslessLevel
            onValueChanged: {
                if (value !== Config.pngLosslessLevel) {
                    Config.pngLosslessLevel = value;
                    Config.save();
                }
            }
        }
    }

    FormCard.FormHeader {
        title: i18n("SVG")
    }

    FormCard.FormCard {
        FormCard.FormSwitchDelegate {
            text: i18nc("@label", "Maximum Compression Level")
            description: i18nc("@info", "Can be more destructive for the image.")
            checked: Config.svgMaximumLevel
            onCheckedChanged: {
                if (checked !== Config.svgMaximumLevel) {
                    Config.svgMaximumLevel = checked;
                    Config.save();
                }
            }
        }
    }

    FormCard.FormHeader {
        title: i18n("WebP")
    }

    FormCard.FormCard {
        FormCard.FormSwitchDelegate {
            id: webpLosslessCheck
            text: i18nc("@label", "Use lossless compression")
            description: i18nc("@info", "Only use compression algorithms which do not reduce image quality.")
            checked: Config.webpLossless
            onCheckedChanged: {
                if (checked !== Config.webpLossless) {
                    Config.webpLossless = checked;
                    Config.save();
                }
            }
        }

        FormCard.FormDelegateSeparator {
            above: webpLosslessCheck
            below: webpLevelSpin
        }

        FormCard.FormSpinBoxDelegate {
            id: webpLevelSpin
            label: i18n("Default optimization level of lossy optimization:")
            from: 10
            to: 100
            value: Config.webpLossyLevel
            // Lossless WebP is always encoded at quality 100.
            enabled: !webpLosslessCheck.checked
            onValueChanged: {
                if (value !== Config.webpLossyLevel) {
                    Config.webpLossyLevel = value;
                    Config.save();
                }
            }
        }
    }

    FormCard.FormCard {
        Layout.topMargin: Kirigami.Units.gridUnit

        FormCard.FormButtonDelegate {
            id: aboutButton
            text: i18n("About Pixtrim")
            icon.name: "org.halden.pixtrim"
            onClicked: QQC2.ApplicationWindow.window.pageStack.layers.push(aboutPage)

            Component {
                id: aboutPage
                FormCard.AboutPage {
                    aboutData: AboutData
                }
            }
        }

        FormCard.FormDelegateSeparator {
            above: aboutButton
            below: aboutCommunityButton
        }

        FormCard.FormButtonDelegate {
            id: aboutCommunityButton
            text: i18n("About Halden")
            icon.name: "halden"
            onClicked: QQC2.ApplicationWindow.window.pageStack.layers.push(aboutCommunityPage)

            Component {
                id: aboutCommunityPage
                FormCard.AboutKDEPage {}
            }
        }
    }
}
