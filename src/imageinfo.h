// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QUrl>

enum class ImageType {
    Png,
    Jpeg,
    Svg,
    Webp,
    Unsupported,
};

/// The format of a file from the name of its MIME type.
ImageType imageTypeOf(const QString &mimeTypeName);

/// Where an entry is on its way through the optimisation run.
enum class ImageState {
    Waiting,
    Working,
    Done,
    Failed,
    Stopped,
};

struct ImageInfo {
    QUrl url;
    QUrl newUrl;
    qint64 newSize = -1;
    qint64 size = -1;
    ImageType type = ImageType::Unsupported;
    bool processed = false;
    ImageState state = ImageState::Waiting;
    /// Translated one-line reason when the entry could not be optimised.
    QString error;
};
