// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include "imageinfo.h"

/// Images copied from Debian packages into a folder of our own.
class Corpus
{
public:
    enum class Size {
        Full,
        Tiny, ///< one small image per format, for the smoke run
    };

    /// The mixed batch is what the overhead and parallel figures run; the JPEG
    /// batch holds more JPEGs, enough to spread over every core.
    enum class Batch {
        Mixed,
        Jpeg,
        Everything,
    };

    struct Image {
        QString name; ///< file name inside the folder
        ImageType type;
        bool mixed; ///< part of the mixed batch
    };

    /// Fills @p folder; on failure returns false and says why (usually a missing package) in @p error.
    bool create(const QString &folder, Size size, const QList<ImageType> &formats, QString *error);

    /// Replaces the contents of @p folder with fresh copies, so every run starts alike.
    bool copyTo(const QString &folder) const;

    QList<QUrl> urls(const QString &folder, Batch batch) const;
    QString pathOf(const QString &folder, const Image &image) const;
    const QList<Image> &images() const
    {
        return m_images;
    }
    /// Images of @p type in the mixed batch.
    int count(ImageType type) const;
    qint64 bytes(Batch batch) const;
    /// The smallest image of each format, for the big-batch fixture.
    QList<QString> smallestPaths() const;
    QString describe() const;

private:
    QString m_folder;
    QList<Image> m_images;
};

/// @p count files for the big-batch figures: copies of @p sources in turn, or
/// text files when @p sources is empty. Returns their URLs.
QList<QUrl> createBatchFiles(const QString &folder, const QList<QString> &sources, int count);
