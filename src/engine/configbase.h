// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QUrl>

#include <KConfigSkeleton>

/// Base of the generated Config: QML sees each setting's schema default as a
/// constant property, which the generator offers only as static functions.
class ConfigBase : public KConfigSkeleton
{
    Q_OBJECT
    Q_PROPERTY(bool defaultSafeModeValue READ defaultSafeModeValueProperty CONSTANT)
    Q_PROPERTY(QString defaultSuffixValue READ defaultSuffixValueProperty CONSTANT)
    Q_PROPERTY(QString defaultOutputFolderValue READ defaultOutputFolderValueProperty CONSTANT)
    Q_PROPERTY(bool defaultKeepMetadataValue READ defaultKeepMetadataValueProperty CONSTANT)
    Q_PROPERTY(int defaultParallelJobsValue READ defaultParallelJobsValueProperty CONSTANT)
    Q_PROPERTY(bool defaultKeepFileDatesValue READ defaultKeepFileDatesValueProperty CONSTANT)
    Q_PROPERTY(bool defaultTrashOriginalsValue READ defaultTrashOriginalsValueProperty CONSTANT)
    Q_PROPERTY(bool defaultJpegLosslessValue READ defaultJpegLosslessValueProperty CONSTANT)
    Q_PROPERTY(int defaultJpegQualityValue READ defaultJpegQualityValueProperty CONSTANT)
    Q_PROPERTY(bool defaultJpegProgressiveValue READ defaultJpegProgressiveValueProperty CONSTANT)
    Q_PROPERTY(int defaultPngLosslessLevelValue READ defaultPngLosslessLevelValueProperty CONSTANT)
    Q_PROPERTY(bool defaultPngLosslessValue READ defaultPngLosslessValueProperty CONSTANT)
    Q_PROPERTY(int defaultPngLossyQualityValue READ defaultPngLossyQualityValueProperty CONSTANT)
    Q_PROPERTY(bool defaultSvgMaximumLevelValue READ defaultSvgMaximumLevelValueProperty CONSTANT)
    Q_PROPERTY(bool defaultWebpLosslessValue READ defaultWebpLosslessValueProperty CONSTANT)
    Q_PROPERTY(int defaultWebpQualityValue READ defaultWebpQualityValueProperty CONSTANT)
    Q_PROPERTY(int defaultWebpEffortValue READ defaultWebpEffortValueProperty CONSTANT)
    Q_PROPERTY(int defaultMaxWidthValue READ defaultMaxWidthValueProperty CONSTANT)
    Q_PROPERTY(int defaultMaxHeightValue READ defaultMaxHeightValueProperty CONSTANT)
    Q_PROPERTY(int defaultConvertToValue READ defaultConvertToValueProperty CONSTANT)
    Q_PROPERTY(int defaultAvifQualityValue READ defaultAvifQualityValueProperty CONSTANT)

public:
    using KConfigSkeleton::KConfigSkeleton;

    /// KConfigSkeleton's own, declared again for qmllint, which cannot read
    /// the types of KConfig and so would not know it.
    Q_INVOKABLE bool save()
    {
        return KConfigSkeleton::save();
    }

    /// Whether @p suffix can name a new file beside its original; the default stands in otherwise.
    Q_INVOKABLE bool isUsableSuffix(const QString &suffix) const;

    /// The local path of the folder a dialog chose, as outputFolder keeps it.
    Q_INVOKABLE QString localPath(const QUrl &folder) const;
    /// The URL of the local folder @p path, for a dialog to open at.
    Q_INVOKABLE QUrl folderUrl(const QString &path) const;

private:
    bool defaultSafeModeValueProperty() const;
    QString defaultSuffixValueProperty() const;
    QString defaultOutputFolderValueProperty() const;
    bool defaultKeepMetadataValueProperty() const;
    int defaultParallelJobsValueProperty() const;
    bool defaultKeepFileDatesValueProperty() const;
    bool defaultTrashOriginalsValueProperty() const;
    bool defaultJpegLosslessValueProperty() const;
    int defaultJpegQualityValueProperty() const;
    bool defaultJpegProgressiveValueProperty() const;
    int defaultPngLosslessLevelValueProperty() const;
    bool defaultPngLosslessValueProperty() const;
    int defaultPngLossyQualityValueProperty() const;
    bool defaultSvgMaximumLevelValueProperty() const;
    bool defaultWebpLosslessValueProperty() const;
    int defaultWebpQualityValueProperty() const;
    int defaultWebpEffortValueProperty() const;
    int defaultMaxWidthValueProperty() const;
    int defaultMaxHeightValueProperty() const;
    int defaultConvertToValueProperty() const;
    int defaultAvifQualityValueProperty() const;
};
