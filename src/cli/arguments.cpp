// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "arguments.h"

#include <QDir>
#include <QFile>

#include <KLocalizedString>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{
/// The absolute path of the current folder, or nothing with the reason in @p error.
std::optional<QString> currentFolder(QString *error)
{
    // Not QDir::currentPath(): where getcwd() fails it is empty, and a path
    // made absolute against it starts at the root folder.
    char *path = ::getcwd(nullptr, 0); // NOLINT(clang-analyzer-unix.StdCLibraryFunctions): glibc allocates the buffer when given none
    const int failure = path ? 0 : errno;
    const QByteArray folder(path ? path : "");
    std::free(path);
    if (failure == ENOENT) {
        *error = i18nc("@info:shell", "The current folder no longer exists");
        return {};
    }
    // glibc may find a path longer than the kernel takes, which no file can be reached by.
    if (failure == ENAMETOOLONG || failure == ERANGE || folder.size() >= PATH_MAX) {
        *error = i18nc("@info:shell", "The path of the current folder is too long for the system");
        return {};
    }
    if (failure != 0) {
        *error = i18nc("@info:shell %1 is the system's reason", "The current folder cannot be found: %1", QString::fromLocal8Bit(std::strerror(failure)));
        return {};
    }
    return QFile::decodeName(folder);
}
}

namespace Arguments
{
std::optional<QList<QUrl>> urlsOf(const QStringList &arguments, QString *error)
{
    QList<QUrl> urls;
    std::optional<QString> folder;
    for (const QString &argument : arguments) {
        // An unset variable in a script must not stand for the current folder.
        if (argument.isEmpty()) {
            *error = i18nc("@info:shell", "An empty argument names no file or folder");
            return {};
        }
        QUrl url = argument.contains("://"_L1) ? QUrl(argument) : QUrl::fromLocalFile(argument);
        if (!url.isLocalFile()) {
            urls.append(url);
            continue;
        }
        QString path = url.toLocalFile();
        if (QDir::isRelativePath(path)) {
            if (!folder) {
                folder = currentFolder(error);
                if (!folder) {
                    return {};
                }
            }
            path = *folder + u'/' + path;
        }
        urls.append(QUrl::fromLocalFile(QDir::cleanPath(path)));
    }
    return urls;
}
}
