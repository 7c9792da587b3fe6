// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "configbase.h"

#include "imageinfo.h"
#include "pixtrimconfig.h"

// Hands QML the schema defaults by forwarding to static functions of Config, the class generated
// on top of this one, so a value the user has changed never shows up here. The properties are
// declared CONSTANT and have no change signal, so these getters must not come to depend on
// anything that varies during a run. The remaining methods convert folders between URL and path
// for dialogs and check a suffix.
bool ConfigBase::defaultSafeModeValueProperty() const
{
    return Config::defaultSafeModeValue();
}

QString ConfigBase::defaultSuffixValueProperty() const
{
    return Config::defaultSuffixValue();
}

// Goes through the Config instance and finds the item by its name at run time, so the string must
// match the schema's entry exactly; the compiler cannot check it.
QString ConfigBase::defaultOutputFolderValueProperty() const
{
    // The generator makes no getter for an empty default.
    return Config::self()->findItem(QStringLiteral("outputFolder"))->getDefault().toString();
}

QString ConfigBase::localPath(const QUrl &folder) const
{
    return folder.toLocalFile();
}

QUrl ConfigBase::folderUrl(const QString &path) const
{
    // Takes the path literally, so a # or % in a folder name stays part of it; an empty path gives
    // an empty URL.
    return QUrl::fromLocalFile(path);
}

bool ConfigBase::defaultKeepMetadataValueProperty() const
{
    return Config::defaultKeepMetadataValue();
}

int ConfigBase::defaultParallelJobsValueProperty() const
{
    return Config::defaultParallelJobsValue();
}

bool ConfigBase::defaultKeepFileDatesValueProperty() const
{
    return Config::defaultKeepFileDatesValue();
}

bool ConfigBase::defaultTrashOriginalsValueProperty() const
{
    return Config::defaultTrashOriginalsValue();
}

bool ConfigBase::defaultJpegLosslessValueProperty() const
{
    return Config::defaultJpegLosslessValue();
}

int ConfigBase::defaultJpegQualityValueProperty() const
{
    return Config::defaultJpegQualityValue();
}

bool ConfigBase::defaultJpegProgressiveValueProperty() const
{
    return Config::defaultJpegProgressiveValue();
}

int ConfigBase::defaultPngLosslessLevelValueProperty() const
{
    return Config::defaultPngLosslessLevelValue();
}

bool ConfigBase::defaultPngLosslessValueProperty() const
{
    return Config::defaultPngLosslessValue();
}

int ConfigBase::defaultPngLossyQualityValueProperty() const
{
    return Config::defaultPngLossyQualityValue();
}

bool ConfigBase::defaultSvgMaximumLevelValueProperty() const
{
    return Config::defaultSvgMaximumLevelValue();
}

bool ConfigBase::defaultWebpLosslessValueProperty() const
{
    return Config::defaultWebpLosslessValue();
}

int ConfigBase::defaultWebpQualityValueProperty() const
{
    return Config::defaultWebpQualityValue();
}

int ConfigBase::defaultWebpEffortValueProperty() const
{
    return Config::defaultWebpEffortValue();
}

int ConfigBase::defaultMaxWidthValueProperty() const
{
    return Config::defaultMaxWidthValue();
}

int ConfigBase::defaultMaxHeightValueProperty() const
{
    return Config::defaultMaxHeightValue();
}

int ConfigBase::defaultConvertToValueProperty() const
{
    return Config::defaultConvertToValue();
}

int ConfigBase::defaultAvifQualityValueProperty() const
{
    return Config::defaultAvifQualityValue();
}

bool ConfigBase::isUsableSuffix(const QString &suffix) const
{
    // The leading :: picks the free function; without it this method would call itself without
    // end.
    return ::isUsableSuffix(suffix);
}
