// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "workarea.h"

#include <memory>
#include <mutex>
#include <vector>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{
constexpr QByteArrayView s_areaPrefix("pixtrim-work-");

std::mutex s_mutex;

/// The areas made so far, which s_mutex guards.
std::vector<std::unique_ptr<WorkArea>> &areas()
{
    static std::vector<std::unique_ptr<WorkArea>> made;
    return made;
}

/// A listing of the folder @p fd has open, on a copy of it that no tool
/// started meanwhile inherits and that goes with the listing; or null.
DIR *listingOf(int fd)
{
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return nullptr;
    }
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
    }
    return dir;
}

/// Whether @p path is a folder that nobody but this user can change: theirs,
/// writable by nobody else, or one whose sticky bit keeps others' hands off
/// what this user makes in it.
bool isPrivateParent(const QString &path, struct stat *st)
{
    if (::lstat(QFile::encodeName(path).constData(), st) != 0 || !S_ISDIR(st->st_mode)) {
        return false;
    }
    if (st->st_uid == ::geteuid() && (st->st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return true;
    }
    return (st->st_mode & S_ISVTX) != 0;
}

/// Removes a dead run's area: every file in it, then the folder.
void removeArea(int parentFd, const char *name)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    if (DIR *dir = listingOf(fd)) {
        while (const dirent *entry = ::readdir(dir)) {
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0) {
                ::unlinkat(fd, entry->d_name, 0);
            }
        }
        ::closedir(dir);
    }
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
    ::close(fd);
}

/// Removes the areas of runs that were killed, which no lock holds any more.
void sweepAreas(const QString &parent)
{
    const int fd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (DIR *dir = listingOf(fd)) {
        while (const dirent *entry = ::readdir(dir)) {
            if (QByteArrayView(entry->d_name).startsWith(s_areaPrefix)) {
                removeArea(fd, entry->d_name);
            }
        }
        ::closedir(dir);
    }
    ::close(fd);
}

/// The places a private area may live, with the one on the user's disk first:
/// the runtime folder is memory, and a result is as large as its image.
QStringList candidateParents()
{
    QStringList parents;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty()) {
        const QString ours = cache + u"/pixtrim"_s;
        QDir().mkpath(ours);
        // Ours alone, so that nobody can rename the areas inside.
        ::chmod(QFile::encodeName(ours).constData(), 0700);
        parents.append(ours);
    }
    parents.append(QDir::tempPath());
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        parents.append(runtime);
    }
    return parents;
}
}

WorkArea::WorkArea(const QString &path, int fd, dev_t device)
    : m_path(path)
    , m_fd(fd)
    , m_device(device)
{
}

WorkArea::~WorkArea()
{
    // The files in it remove themselves; one that stayed keeps the folder for the next run's sweep.
    ::rmdir(QFile::encodeName(m_path).constData());
    ::close(m_fd);
}

WorkArea *WorkArea::create(const QString &parent, int *error)
{
    sweepAreas(parent);
    QByteArray pattern = QFile::encodeName(parent) + '/' + s_areaPrefix.toByteArray() + "XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        *error = errno;
        return nullptr;
    }
    const int fd = ::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0) {
        *error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        ::rmdir(pattern.constData());
        return nullptr;
    }
    areas().push_back(std::unique_ptr<WorkArea>(new WorkArea(QFile::decodeName(pattern), fd, st.st_dev)));
    return areas().back().get();
}

WorkArea *WorkArea::forDevice(dev_t device, int *error)
{
    const std::lock_guard lock(s_mutex);
    for (const auto &area : areas()) {
        if (area->device() == device) {
            return area.get();
        }
    }
    *error = EACCES;
    const QStringList parents = candidateParents();
    QString fallback;
    for (const QString &parent : parents) {
        struct stat st;
        if (!isPrivateParent(parent, &st)) {
            continue;
        }
        if (st.st_dev == device) {
            if (WorkArea *area = create(parent, error)) {
                return area;
            }
        } else if (fallback.isEmpty() && ::access(QFile::encodeName(parent).constData(), W_OK | X_OK) == 0) {
            fallback = parent;
        }
    }
    // Elsewhere, the result is copied into the target folder; one area serves all such folders.
    for (const auto &area : areas()) {
        if (fallback.isEmpty() || area->path().startsWith(fallback + u'/')) {
            return area.get();
        }
    }
    return fallback.isEmpty() ? nullptr : create(fallback, error);
}

void removeIfLeftover(int dirFd, const QByteArray &name)
{
    if (!name.startsWith(s_temporaryPrefix)) {
        return;
    }
    struct stat st;
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        return;
    }
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat opened;
    // A running Pixtrim holds the lock of each temporary file for as long as it lives.
    if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::unlinkat(dirFd, name.constData(), 0);
    }
    ::close(fd);
}

void sweepLeftovers(int dirFd)
{
    struct stat st;
    if (::fstat(dirFd, &st) != 0) {
        return;
    }
    {
        static QSet<std::pair<quint64, quint64>> swept;
        const std::lock_guard lock(s_mutex);
        const std::pair key{quint64(st.st_dev), quint64(st.st_ino)};
        if (swept.contains(key)) {
            return;
        }
        swept.insert(key);
    }
    DIR *dir = listingOf(dirFd);
    if (!dir) {
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        removeIfLeftover(dirFd, QByteArray(entry->d_name));
    }
    ::closedir(dir);
}
