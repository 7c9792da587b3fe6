// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>

/// Makes @p folder a locale folder (for LOCPATH) holding de_DE.UTF-8, a copy
/// of C.UTF-8: the build root has no German locale, and gettext ignores
/// LANGUAGE under C and C.UTF-8. False when there is no C.UTF-8 to copy.
inline bool makeGermanLocale(const QString &folder)
{
    using namespace Qt::StringLiterals;
    const QDir source(u"/usr/lib/locale/C.utf8"_s);
    const QString target = folder + u"/de_DE.UTF-8"_s;
    const auto files = source.entryInfoList(QDir::Files);
    const auto messages = QDir(source.filePath(u"LC_MESSAGES"_s)).entryInfoList(QDir::Files);
    if (files.isEmpty() || messages.isEmpty() || !QDir().mkpath(target + u"/LC_MESSAGES"_s)) {
        return false;
    }
    for (const QFileInfo &file : files) {
        QFile::copy(file.filePath(), target + u'/' + file.fileName());
    }
    for (const QFileInfo &file : messages) {
        QFile::copy(file.filePath(), target + u"/LC_MESSAGES/"_s + file.fileName());
    }
    return true;
}
