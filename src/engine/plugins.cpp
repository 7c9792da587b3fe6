// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "plugins.h"

#include <QCoreApplication>
#include <QDir>

using namespace Qt::StringLiterals;

// Builds the paths where a module file may lie, in order of preference, without checking that one
// exists there.
QString pluginBesideProgram(const QString &fileName)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/" PIXTRIM_PLUGIN_DIR_FROM_PROGRAM "/pixtrim/"_s + fileName);
}

QStringList pluginCandidates(const QString &fileName)
{
    QStringList paths{pluginBesideProgram(fileName)};
    const QStringList folders = QCoreApplication::libraryPaths();
    for (const QString &folder : folders) {
        paths << folder + u"/pixtrim/"_s + fileName;
    }
    paths << QStringLiteral(PIXTRIM_PLUGIN_DIR "/pixtrim/") + fileName;
    // The comparison is by exact text, hence the cleaned path above; the first of equal entries
    // stays, so the program's own keeps its lead.
    paths.removeDuplicates();
    return paths;
}
