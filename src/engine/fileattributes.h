// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>

#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include <QString>

// What a result must carry over from the file it replaces, and how it is made
// durable. Plain system calls on local paths: safe to call from any thread.
// Each function returns false on failure and then puts a translated one-line
// reason into @p error when that is not null.

/// A descriptor that closes when it goes out of scope.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    int get() const
    {
        return m_fd;
    }

    bool isValid() const
    {
        return m_fd >= 0;
    }

    /// Closes now, so that a late write error (NFS reports some here) is seen.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

/// One state of a file: a file replaced, rewritten, touched or given other
/// attributes since has a different identity.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0; ///< since the epoch
    qint64 changedNs = 0; ///< status change, since the epoch

    bool operator==(const FileIdentity &) const = default;
};

/// The identity of the file @p path names (links followed), or nothing when it
/// cannot be read.
std::optional<FileIdentity> identityOf(const QString &path);
/// The identity a stat() of the file found.
FileIdentity identityOf(const struct stat &st);

/// Copies all of @p in over @p out, both from their starts whatever their
/// positions. Returns 0 or the errno of the failed call; @p readFailed tells
/// whether it was the read, and @p length gets the bytes copied.
int copyAll(int in, int out, bool *readFailed = nullptr, off_t *length = nullptr);

/// open() with @p flags (and O_CLOEXEC) that leaves the access time of
/// @p path as it was, where the user may ask for that (the owner, or root):
/// the result takes the original's times over. Returns the descriptor or -1.
int openWithoutTouching(const QByteArray &path, int flags);

/// Where a result goes.
enum class ResultPlace {
    InPlace, ///< over the original
    Beside, ///< as a new file next to it (safe mode)
};

/// Gives @p to the owner, group, mode, extended attributes and POSIX ACL of
/// @p from, in that order: the ACL comes last because setting it rewrites the
/// mode's group bits as its mask.
///
/// Extended attributes in the security and trusted namespaces are copied where
/// the process may set them; every other one @p from has must arrive, or this
/// fails (a target file system without extended attributes is only a failure
/// when @p from has some). An ACL that @p to inherited from its folder is
/// removed when @p from has none.
///
/// Owner and group can only be kept by root, or by a member of the group for
/// the group alone. When they cannot, this fails rather than widen access:
/// - in place, a new owner (the user running Pixtrim) must already have had
///   every right the original owner's bits grant; a new file beside the
///   original is the copy of one who could read it, and may be theirs;
/// - a new group's bits must not exceed the original's "other" bits (with an
///   ACL, the mask is taken as the bound, which is stricter than needed).
/// Set-user-ID and set-group-ID are dropped with the owner or group they
/// belong to.
bool copyFileAttributes(const QString &from, const QString &to, ResultPlace place, QString *error = nullptr);
/// The same for the open file @p to, which reasons call @p shownAs.
bool copyFileAttributes(const QString &from, int to, const QString &shownAs, ResultPlace place, QString *error = nullptr);

/// A file's access and modification times, to the nanosecond.
struct FileTimes {
    timespec accessed{};
    timespec modified{};
};

/// The times of @p path; take them before reading the file, which may touch
/// its access time.
std::optional<FileTimes> fileTimesOf(const QString &path, QString *error = nullptr);

/// Gives @p to the times @p times.
bool setFileTimes(const QString &to, const FileTimes &times, QString *error = nullptr);
bool setFileTimes(int to, const QString &shownAs, const FileTimes &times, QString *error = nullptr);

/// Flushes the contents and metadata of the file @p path to the disk.
bool syncFile(const QString &path, QString *error = nullptr);
bool syncFile(int fd, const QString &shownAs, QString *error = nullptr);

/// Flushes the folder @p path, so that a rename into it survives a power loss.
bool syncDirectory(const QString &path, QString *error = nullptr);

/// Writes the bytes of @p result into the existing inode of @p name in the
/// folder @p dirFd (never through a link), so that every hard link to it sees
/// them, and flushes it. The inode keeps its owner, mode, ACL and extended
/// attributes; its modification time becomes now. Reasons call it @p shownAs.
///
/// The old bytes are first copied into @p backupFolder, a private folder, and
/// flushed. Any failure of the rewrite (no space, which copy-on-write file
/// systems find only while writing, or an I/O error) writes them back and
/// checks them; only if even that fails do they stay in @p backupFolder, and
/// the reason says where.
///
/// Precondition: @p result is complete, verified and flushed.
bool writeIntoExistingInode(int result, int dirFd, const QByteArray &name, const QString &shownAs, const QString &backupFolder, QString *error = nullptr);
bool writeIntoExistingInode(const QString &result, const QString &target, const QString &backupFolder, QString *error = nullptr);
