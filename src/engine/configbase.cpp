// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "configbase.h"

#include "pixtrimconfig.h"

bool ConfigBase::defaultSafeModeValueProperty() const
{
    return Config::defaultSafeModeValue();
}

QString ConfigBase::defaultSuffixValueProperty() const
{
    return Config::defaultSuffixValue();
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

bool ConfigBase::defaultJpgLosslessValueProperty() const
{
    return Config::defaultJpgLosslessValue();
}

int ConfigBase::defaultJpgLossyLevelValueProperty() const
{
    return Config::defaultJpgLossyLevelValue();
}

bool ConfigBase::defaultJpgProgressiveValueProperty() const
{
    return Config::defaultJpgProgressiveValue();
}

int ConfigBase::defaultPngLosslessLevelValueProperty() const
{
    return Config::defaultPngLosslessLevelValue();
}

int ConfigBase::defaultPngLossyLevelValueProperty() const
{
    return Config::defaultPngLossyLevelValue();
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

int ConfigBase::defaultWebpLossyLevelValueProperty() const
{
    return Config::defaultWebpLossyLevelValue();
}

int ConfigBase::defaultWebpLosslessLevelValueProperty() const
{
    return Config::defaultWebpLosslessLevelValue();
}
