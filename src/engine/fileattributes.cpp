// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "fileattributes.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <KLocalizedString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{
// Kept apart from other attribute names because copyExtendedAttributes must also act when the
// original lacks this one.
constexpr const char *s_aclAccess = "system.posix_acl_access";

// Retries when a signal interrupts the open. On failure the result is invalid and errno still
// holds the reason, so callers build their SystemError straight away.
FileDescriptor openFile(const QString &path, int flags)
{
    int fd;
    do {
        fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return FileDescriptor(fd);
}

/// Takes errno before the reason is built, as translating may change it.
struct SystemError {
    // Set when the object is made. In SystemError().report(error, i18nc(...)) the object comes
    // first and the arguments after it, so the translation cannot disturb the code.
    int code = errno;

    // The result is false in every case, so a caller can report and fail in one return statement.
    // A null error only drops the message.
    bool report(QString *error, const QString &reason) const
    {
        if (error) {
            *error = reason + u": "_s + qt_error_string(code);
        }
        return false;
    }
};

/// Sets a reason that errno does not explain.
bool refuse(QString *error, const QString &reason)
{
    if (error) {
        *error = reason;
    }
    return false;
}

// Widens to 64 bits before multiplying, so the seconds cannot overflow a narrower type: 2 s and 5
// ns give 2000000005.
qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

/// The names of the extended attributes of @p fd; empty where the file system has none.
std::optional<std::vector<std::string>> attributeNames(int fd)
{
    std::vector<char> list;
    // The list may grow between asking for its size and reading it. The read then fails with
    // ERANGE and the loop asks for the size again.
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) {
                return std::vector<std::string>{};
            }
            return std::nullopt;
        }
        list.resize(size_t(size));
        const ssize_t read = ::flistxattr(fd, list.data(), list.size());
        if (read >= 0) {
            list.resize(size_t(read));
            break;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
    // The kernel returns the names back to back, each ended by a NUL: "user.a\0user.b\0" yields
    // two entries. The iterator steps over the NUL, but never past the end of the list.
    std::vector<std::string> names;
    for (auto it = list.cbegin(); it != list.cend();) {
        const auto end = std::find(it, list.cend(), '\0');
        names.emplace_back(it, end);
        it = end == list.cend() ? end : end + 1;
    }
    return names;
}

// Uses the same size-then-read loop as attributeNames. When nothing is returned, errno tells the
// caller why, and ENODATA there means that the attribute is gone.
std::optional<std::vector<char>> attributeValue(int fd, const std::string &name)
{
    std::vector<char> value;
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        value.resize(size_t(size));
        const ssize_t read = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (read >= 0) {
            value.resize(size_t(read));
            return value;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

/// Those the kernel keeps for itself or for the administrator: copied only where allowed.
bool isPrivileged(const std::string &name)
{
    return name.starts_with("security.") || name.starts_with("trusted.");
}

// ENOTSUP counts as a denial too. The callers pair this test with isPrivileged, so the same codes
// on a user attribute still make the copy fail.
bool isPermissionDenial(int code)
{
    return code == EPERM || code == EACCES || code == ENOTSUP;
}

/// Whether the running user may already do all that @p bits (rwx) allow on @p path.
bool hasAccess(const QString &path, mode_t bits)
{
    // Translates the rwx digit into access flags, so 6 asks for reading and writing. With no bits
    // set there is nothing to check and the answer is yes. AT_EACCESS tests the effective user,
    // the one that opens files, instead of the real one.
    const int mode = (bits & 4 ? R_OK : 0) | (bits & 2 ? W_OK : 0) | (bits & 1 ? X_OK : 0);
    return mode == 0 || ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_EACCESS) == 0;
}

// Adds or replaces attributes on the target. Apart from the access list, those that only the
// target has are left alone. A source without attribute support gives an empty list of names,
// which is no failure.
bool copyExtendedAttributes(int from, int to, const QString &target, QString *error)
{
    const auto names = attributeNames(from);
    if (!names) {
        return SystemError().report(error, i18nc("@info", "Cannot read the extended attributes of the original"));
    }
    // ENODATA and ENOTSUP from the removal mean that the target has no access list, which is the
    // state wanted here.
    if (std::find(names->cbegin(), names->cend(), s_aclAccess) == names->cend()) {
        // An ACL inherited from the folder would grant what the original does not.
        if (::fremovexattr(to, s_aclAccess) != 0 && errno != ENODATA && errno != ENOTSUP) {
            return SystemError().report(error, i18nc("@info", "Cannot remove the access list that %1 got from its folder", target));
        }
    }
    // The ACL last: it rewrites the group bits of the mode as its mask.
    std::vector<std::string> ordered = *names;
    // Names for which the test is true move to the front, and both groups keep their order: an
    // access list followed by "user.a" becomes "user.a" followed by the access list.
    std::ranges::stable_partition(ordered, [](const std::string &name) {
        return !name.starts_with("system.posix_acl_");
    });
    for (const std::string &name : ordered) {
        const auto value = attributeValue(from, name);
        if (!value) {
            if (errno == ENODATA) {
                continue; // removed meanwhile
            }
            if (isPrivileged(name) && isPermissionDenial(errno)) {
                continue;
            }
            return SystemError().report(error, i18nc("@info", "Cannot read the extended attribute %1 of the original", QString::fromUtf8(name)));
        }
        if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) {
            if (isPrivileged(name) && isPermissionDenial(errno)) {
                continue;
            }
            return SystemError().report(error, i18nc("@info", "Cannot give %1 the extended attribute %2", target, QString::fromUtf8(name)));
        }
    }
    return true;
}
}

// Returns 0 or the errno of the failure. Explicit offsets leave the file positions unused and
// unmoved, so a descriptor can be copied, hashed and copied again without seeking. readFailed is
// set only when reading fails and never cleared, so callers start it at false. length is set only
// on success. Old bytes of out beyond the copied length stay, which is why rewrite truncates
// afterwards.
int copyAll(int in, int out, bool *readFailed, off_t *length)
{
    std::vector<char> buffer(1 << 16);
    off_t at = 0;
    for (;;) {
        const ssize_t got = ::pread(in, buffer.data(), buffer.size(), at);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (readFailed) {
                *readFailed = true;
            }
            return errno;
        }
        if (got == 0) {
            break;
        }
        // A write may take fewer bytes than offered. If 40000 of 65536 are written, the next round
        // offers the other 25536, at 40000 further into the file.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(out, buffer.data() + done, size_t(got - done), at + done);
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            done += put;
        }
        at += got;
    }
    if (length) {
        *length = at;
    }
    return 0;
}

// O_NOATIME is granted only to the file's owner or a privileged process and fails with EPERM for
// others. The plain open then still gives access, though reading may move the access time. The
// caller owns the returned descriptor, which is negative on failure.
int openWithoutTouching(const QByteArray &path, int flags)
{
    int fd = ::open(path.constData(), flags | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) {
        fd = ::open(path.constData(), flags | O_CLOEXEC);
    }
    return fd;
}

// Follows symbolic links, so the identity is that of the file a link leads to. Nothing is returned
// for any failure of stat, not just for a missing file.
std::optional<FileIdentity> identityOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return identityOf(st);
}

// Device and inode tell which file it is; size and times tell whether it changed. The change time
// also moves when only permissions or other attributes are altered.
FileIdentity identityOf(const struct stat &st)
{
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// With O_NOFOLLOW a symbolic link at the target makes the call fail, instead of passing the
// attributes on to the file behind it. Opening for reading is enough, as owner, mode and
// attributes are not set through write access.
bool copyFileAttributes(const QString &from, const QString &to, ResultPlace place, QString *error)
{
    const FileDescriptor target = openFile(to, O_RDONLY | O_NOFOLLOW);
    if (!target.isValid()) {
        return SystemError().report(error, i18nc("@info", "Cannot open %1", to));
    }
    return copyFileAttributes(from, target.get(), to, place, error);
}

// The order matters: owner and group first, since changing them may clear the set-ID bits, then
// the mode, then the extended attributes with the access list at the end. A failure part way
// leaves the earlier steps applied to the target.
bool copyFileAttributes(const QString &from, int to, const QString &shownAs, ResultPlace place, QString *error)
{
    const FileDescriptor source = openFile(from, O_RDONLY);
    if (!source.isValid()) {
        return SystemError().report(error, i18nc("@info", "Cannot read %1", from));
    }
    struct stat original;
    struct stat result;
    if (::fstat(source.get(), &original) != 0 || ::fstat(to, &result) != 0) {
        return SystemError().report(error, i18nc("@info", "Cannot read the attributes of %1", from));
    }

    if (result.st_uid != original.st_uid || result.st_gid != original.st_gid) {
        // Only root may give a file away; a member of the group may still hand it to the group.
        if (::fchown(to, original.st_uid, original.st_gid) != 0 && result.st_gid != original.st_gid) {
            [[maybe_unused]] const int ignored = ::fchown(to, uid_t(-1), original.st_gid);
        }
        // Either change of owner may have been refused, so the target is looked at again. The
        // checks below rest on what it really has, not on what was asked for.
        if (::fstat(to, &result) != 0) {
            return SystemError().report(error, i18nc("@info", "Cannot read the attributes of %1", shownAs));
        }
    }
    // Keeps the permission, set-ID and sticky bits and drops the file type.
    mode_t mode = original.st_mode & 07777;
    // A set-user-ID bit would lend out the rights of a different owner than before, so it goes. In
    // place, the owner digit is then tested against the running user: for 0640 it is 6, so that
    // user must already be able to read and write the original.
    if (result.st_uid != original.st_uid) {
        mode &= ~S_ISUID;
        // In place, the owner's rights would pass to the user running Pixtrim.
        if (place == ResultPlace::InPlace && !hasAccess(from, (mode >> 6) & 07)) {
            return refuse(error, i18nc("@info", "Cannot keep the owner of the original without widening access to it"));
        }
    }
    // Refuses when the group digit allows something that the digit for others does not. For 0640
    // that is 4 against 0, so the copy fails; for 0644 it is 4 against 4, and the new group gains
    // nothing.
    if (result.st_gid != original.st_gid) {
        mode &= ~S_ISGID;
        // Members of the new group were "other" to the original.
        if (((mode >> 3) & 07) & ~(mode & 07)) {
            return refuse(error, i18nc("@info", "Cannot keep the group of the original without widening access to it"));
        }
    }
    if (::fchmod(to, mode) != 0) {
        return SystemError().report(error, i18nc("@info", "Cannot set the permissions of %1", shownAs));
    }
    return copyExtendedAttributes(source.get(), to, shownAs, error);
}

// Follows symbolic links. When nothing is returned, error has been set if it was given.
std::optional<FileTimes> fileTimesOf(const QString &path, QString *error)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        SystemError().report(error, i18nc("@info", "Cannot read the dates of %1", path));
        return std::nullopt;
    }
    return FileTimes{st.st_atim, st.st_mtim};
}

// Setting the dates moves the change time to the present. An identity taken before this call
// therefore no longer matches the file.
bool setFileTimes(const QString &to, const FileTimes &times, QString *error)
{
    const timespec both[2] = {times.accessed, times.modified};
    if (::utimensat(AT_FDCWD, QFile::encodeName(to).constData(), both, 0) != 0) {
        return SystemError().report(error, i18nc("@info", "Cannot set the dates of %1", to));
    }
    return true;
}

bool setFileTimes(int to, const QString &shownAs, const FileTimes &times, QString *error)
{
    const timespec both[2] = {times.accessed, times.modified};
    if (::futimens(to, both) != 0) {
        return SystemError().report(error, i18nc("@info", "Cannot set the dates of %1", shownAs));
    }
    return true;
}

// Closing is checked as well, because some file systems report a write error only then. The tests
// stop at the first failure, so errno belongs to that step.
bool syncFile(const QString &path, QString *error)
{
    FileDescriptor file = openFile(path, O_RDONLY | O_NOFOLLOW);
    if (!file.isValid() || ::fsync(file.get()) != 0 || !file.close()) {
        return SystemError().report(error, i18nc("@info", "Cannot write %1 to the disk", path));
    }
    return true;
}

// The descriptor stays open, so an error reported on closing is left for the caller to check.
bool syncFile(int fd, const QString &shownAs, QString *error)
{
    if (::fsync(fd) != 0) {
        return SystemError().report(error, i18nc("@info", "Cannot write %1 to the disk", shownAs));
    }
    return true;
}

// Syncing a file does not by itself secure its name in the folder. A new or renamed entry needs
// the folder flushed too.
bool syncDirectory(const QString &path, QString *error)
{
    FileDescriptor folder = openFile(path, O_RDONLY | O_DIRECTORY);
    // EINVAL: a file system that has nothing to flush for folders.
    if (!folder.isValid() || (::fsync(folder.get()) != 0 && errno != EINVAL)) {
        return SystemError().report(error, i18nc("@info", "Cannot write the folder %1 to the disk", path));
    }
    return true;
}

namespace
{
/// How copying one file's bytes over another's went.
struct Rewrite {
    // At most one of the two errors is set, so that writeIntoExistingInode can tell an unreadable
    // result from an unwritable target.
    int readError = 0;
    int writeError = 0;

    bool ok() const
    {
        return readError == 0 && writeError == 0;
    }
};

/// Puts all of @p in over @p out, cuts @p out to that length and flushes it.
Rewrite rewrite(int in, int out)
{
    bool readFailed = false;
    off_t length = 0;
    if (const int error = copyAll(in, out, &readFailed, &length)) {
        return readFailed ? Rewrite{error, 0} : Rewrite{0, error};
    }
    // Cutting comes after copying: 60 new bytes over 100 old ones would otherwise leave the last
    // 40 in place. The flush comes last so that it covers the new length too. A failure of either
    // counts as a write error.
    if (::ftruncate(out, length) != 0 || ::fsync(out) != 0) {
        return {0, errno};
    }
    return {};
}

/// The SHA-256 of all of @p fd, or nothing when it cannot be read.
std::optional<QByteArray> hashOf(int fd)
{
    // Reads from offset 0 whatever the descriptor's position, so it can check a file just written
    // through the same descriptor. An empty file has a hash as well; only a read error gives
    // nothing.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(1 << 16);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (got == 0) {
            return hash.result();
        }
        hash.addData(QByteArrayView(buffer.data(), got));
        at += got;
    }
}

/// A copy of a file's old bytes in a private folder, flushed, for as long as
/// the file is rewritten; removed unless kept().
class Backup
{
public:
    // Not copyable, because the destructor closes the descriptor and deletes the file, which must
    // happen once.
    Backup() = default;
    Backup(const Backup &) = delete;
    Backup &operator=(const Backup &) = delete;
    ~Backup()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            ::unlink(m_path.constData());
        }
    }

    /// Returns 0 or the errno of the failure.
    int take(int from, const QString &folder)
    {
        // mkostemp replaces the six X in m_path itself, so afterwards the member holds the real
        // name, and keep() can reuse those six characters.
        m_path = QFile::encodeName(folder) + "/original-XXXXXX";
        m_fd = ::mkostemp(m_path.data(), O_CLOEXEC);
        if (m_fd < 0) {
            return errno;
        }
        // A reflink costs no space where the file system can share the blocks.
        if (::ioctl(m_fd, FICLONE, from) != 0 || ::fsync(m_fd) != 0) {
            // Reached when the blocks cannot be shared or the clone cannot be flushed. The copy
            // starts at offset 0 and sets the length, so it does not matter what the attempt left
            // behind.
            const Rewrite copied = rewrite(from, m_fd);
            if (!copied.ok()) {
                return copied.readError ? copied.readError : copied.writeError;
            }
        }
        // Hashes the copy as read back, which gives putBack the value to compare the restored file
        // with.
        const auto hash = hashOf(m_fd);
        if (!hash) {
            return errno;
        }
        m_hash = *hash;
        return 0;
    }

    /// Writes the old bytes back over @p to; true once they are there, flushed and checked.
    bool putBack(int to) const
    {
        // A hash that could not be read compares unequal to m_hash, so a read error counts as not
        // restored.
        return rewrite(m_fd, to).ok() && hashOf(to) == m_hash;
    }

    /// Leaves the copy beside the private folder, where no later run removes
    /// it, and returns its path; empty when it could not be moved there.
    QString keep(const QString &name)
    {
        // For /x/run/original-Ab12Cd and the name cat.png this gives
        // /x/pixtrim-original-Ab12Cd-cat.png once cleaned. The random part keeps files of the same
        // name apart.
        const QByteArray kept = QFile::encodeName(QFileInfo(QFile::decodeName(m_path)).absolutePath() + u"/../pixtrim-original-"_s
                                                  + QFile::decodeName(m_path.right(6)) + u'-' + name);
        if (::rename(m_path.constData(), kept.constData()) != 0) {
            return {};
        }
        ::close(m_fd);
        // Tells the destructor that there is no longer a copy to delete.
        m_fd = -1;
        return QDir::cleanPath(QFile::decodeName(kept));
    }

private:
    QByteArray m_path;
    QByteArray m_hash;
    int m_fd = -1;
};
}

// Replaces the content but keeps the inode, and with it the hard links, owner and permissions. The
// old bytes are backed up before anything is changed, and a failed write puts them back. False
// therefore usually means that the old content is there again; if it could not be restored, the
// message says so.
bool writeIntoExistingInode(int in, int dirFd, const QByteArray &name, const QString &shownAs, const QString &backupFolder, QString *error)
{
    // Opened relative to the folder's descriptor, so renaming the folder meanwhile does not lead
    // elsewhere. Reading is needed besides writing, because the backup is taken through the same
    // descriptor.
    int fd;
    do {
        fd = ::openat(dirFd, name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    FileDescriptor out(fd);
    if (!out.isValid()) {
        return SystemError().report(error, i18nc("@info", "Cannot write %1", shownAs));
    }
    struct stat input;
    struct stat output;
    if (::fstat(in, &input) != 0 || ::fstat(out.get(), &output) != 0) {
        return SystemError().report(error, i18nc("@info", "Cannot read the attributes of %1", shownAs));
    }
    // Only a regular file can be rewritten this way, and the input must not be the target itself,
    // reached by another path or a hard link.
    if (!S_ISREG(output.st_mode) || (input.st_dev == output.st_dev && input.st_ino == output.st_ino)) {
        return refuse(error, i18nc("@info", "Cannot write %1", shownAs));
    }

    // Takes the code as an argument because later calls may have changed errno, and puts it back
    // for SystemError to pick up. A full disk and an exhausted quota get a message of their own.
    const auto spaceOrError = [&](int code) {
        if (code == ENOSPC || code == EDQUOT) {
            return refuse(error, i18nc("@info", "Not enough space to write %1", shownAs));
        }
        errno = code;
        return SystemError().report(error, i18nc("@info", "Cannot write %1", shownAs));
    };
    Backup backup;
    if (const int code = backup.take(out.get(), backupFolder)) {
        return spaceOrError(code);
    }
    // Reserves room for a larger result, so that a lack of space shows before any old byte is
    // overwritten: 5000 bytes over 3000 reserve the full 5000. File systems without this call go
    // on unreserved.
    if (input.st_size > output.st_size && ::fallocate(out.get(), 0, 0, input.st_size) != 0 && errno != EOPNOTSUPP) {
        const int code = errno;
        // Give back what a partial reservation may have added.
        [[maybe_unused]] const int ignored = ::ftruncate(out.get(), output.st_size);
        return spaceOrError(code);
    }

    const Rewrite written = rewrite(in, out.get());
    // Closing is tried only after a good rewrite. After a failed one the descriptor is still open
    // and can serve to restore the old bytes.
    if (written.ok() && out.close()) {
        return true;
    }
    // If the rewrite went well, closing failed and errno has the reason. After a read error this
    // is 0, but that case is reported from readError below.
    const int code = written.ok() ? errno : written.writeError;
    // A late write error reported by closing: open the file again to put its bytes back.
    const FileDescriptor reopened(out.isValid() ? -1 : ::openat(dirFd, name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    // Negative when the file could not be opened again. Restoring is then skipped and the backup
    // is kept for the user instead.
    const int target = out.isValid() ? out.get() : reopened.get();
    if (target >= 0 && backup.putBack(target)) {
        if (written.readError != 0) {
            errno = written.readError;
            return SystemError().report(error, i18nc("@info", "Cannot read the optimized file"));
        }
        return spaceOrError(code);
    }
    const QString kept = backup.keep(QFile::decodeName(name));
    return refuse(error,
                  kept.isEmpty() ? i18nc("@info", "Writing %1 failed and its old content could not be put back", shownAs)
                                 : i18nc("@info", "Writing %1 failed and its old content could not be put back; it is kept in %2", shownAs, kept));
}

// Opens the target's folder and passes on only the file name, as the other overload opens the
// target relative to a folder. A link is followed for the result but refused for the target.
bool writeIntoExistingInode(const QString &result, const QString &target, const QString &backupFolder, QString *error)
{
    const FileDescriptor in = openFile(result, O_RDONLY);
    if (!in.isValid()) {
        return SystemError().report(error, i18nc("@info", "Cannot read %1", result));
    }
    const FileDescriptor folder = openFile(QFileInfo(target).absolutePath(), O_RDONLY | O_DIRECTORY);
    if (!folder.isValid()) {
        return SystemError().report(error, i18nc("@info", "Cannot write %1", target));
    }
    return writeIntoExistingInode(in.get(), folder.get(), QFile::encodeName(QFileInfo(target).fileName()), target, backupFolder, error);
}
