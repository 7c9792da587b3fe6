// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "imageinfo.h"

struct VerificationPair {
    QString source;
    QString result;
    ImageType type;
};

/// The images of @p sources beside the results a safe-mode run left for them.
QList<VerificationPair> verificationPairs(const QList<QUrl> &sources, const QList<ImageType> &types);

struct VerificationRun {
    qint64 wallNs = 0;
    QStringList rejected; ///< "image: reason" for every result that did not pass
};

/// Verifies every pair at the fidelity the settings ask for, @p jobs at a time.
VerificationRun runVerification(const QList<VerificationPair> &pairs, int jobs);

/// Verifies @p result against @p source as the settings ask and prints the
/// verdict with the process's peak memory; returns the exit code.
int printVerification(const QString &source, const QString &result);

/// Prints the SSIM that pngquant --quality=65-90 results get on the system's
/// wallpapers, to choose the perceptual floor from; returns the exit code.
int printPngquantScores(const QString &scratch);
