// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "optimizer.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrentRun>

#include <QCoroFuture>
#include <QtConcurrentRun>

#include <KLocalizedString>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "donedatabase.h"
#include "enginelogging.h"
#include "fileattributes.h"
#include "fitting.h"
#include "imagelibraries.h"
#include "optimizertable.h"
#include "orientation.h"
#include "originals.h"
#include "pixtrimconfig.h"
#include "plan.h"
#include "svgverdict.h"
#include "toolprocess.h"
#include "verifier.h"
#include "workarea.h"

using namespace Qt::StringLiterals;

namespace
{
ExistingFiles s_existingFiles = ExistingFiles::MoveToTrash;
bool s_skipFinished = true;
Q_GLOBAL_STATIC(StagingHook, s_stagingHook)

/// A file of the tools in the private work area; removed when it goes out of scope.
class TempFile
{
public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile()
    {
        if (!m_path.isEmpty()) {
            QFile::remove(m_path);
        }
    }

    /// Returns 0 or the errno of the failure.
    int create(const WorkArea *area)
    {
        QByteArray pattern = QFile::encodeName(area->path()) + "/XXXXXX";
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            return errno;
        }
        ::close(fd);
        m_path = QFile::decodeName(pattern);
        m_area = area;
        return 0;
    }

    const QString &path() const
    {
        return m_path;
    }

    const WorkArea *area() const
    {
        return m_area;
    }

private:
    QString m_path;
    const WorkArea *m_area = nullptr;
};

/// A new file of ours in the target folder, for the time between its making
/// and its rename: made exclusively, never through a link, and locked so that
/// no other run takes it for a leftover.
class FolderTemporary
{
public:
    FolderTemporary() = default;
    FolderTemporary(const FolderTemporary &) = delete;
    FolderTemporary &operator=(const FolderTemporary &) = delete;
    ~FolderTemporary()
    {
        if (m_fd >= 0) {
            if (!m_name.isEmpty()) {
                ::unlinkat(m_dirFd, m_name.constData(), 0);
            }
            ::close(m_fd);
        }
    }

    /// Makes a new, empty file; returns 0 or the errno of the failure.
    int create(int dirFd)
    {
        return make(dirFd, [dirFd](const QByteArray &name) {
            return ::openat(dirFd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
    }

    /// Gives the file @p fromName of the folder @p fromDir a name here, which
    /// only works on the same mount; returns 0 or the errno of the failure.
    int link(int fromDir, const QByteArray &fromName, int dirFd)
    {
        return make(dirFd, [=](const QByteArray &name) {
            if (::linkat(fromDir, fromName.constData(), dirFd, name.constData(), 0) != 0) {
                return -1;
            }
            return ::openat(dirFd, name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        });
    }

    int fd() const
    {
        return m_fd;
    }

    const QByteArray &name() const
    {
        return m_name;
    }

    /// Renamed onto its target: nothing left to remove.
    void release()
    {
        m_name.clear();
    }

private:
    int make(int dirFd, const std::function<int(const QByteArray &name)> &open)
    {
        static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            QByteArray name = s_temporaryPrefix.toByteArray();
            for (int i = 0; i < 6; ++i) {
                name += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
            }
            const int fd = open(name);
            if (fd >= 0) {
                ::flock(fd, LOCK_EX);
                m_fd = fd;
                m_dirFd = dirFd;
                m_name = name;
                return 0;
            }
            if (errno != EEXIST) {
                return errno;
            }
        }
        return EEXIST;
    }

    int m_fd = -1;
    int m_dirFd = -1;
    QByteArray m_name;
};

/// Copies the bytes of the file @p source over the open @p out; returns 0 or
/// the errno of the first failed call, so a full disk is told apart.
int copyContents(const QString &source, int out)
{
    const FileDescriptor in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        return errno;
    }
    return copyAll(in.get(), out);
}

/// copyContents() into the work area's file @p destination, which only this process can name.
int copyContents(const QString &source, const QString &destination)
{
    const FileDescriptor out(::open(QFile::encodeName(destination).constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (out.get() < 0) {
        return errno;
    }
    return copyContents(source, out.get());
}

/// Whether the disk holding @p folder has less room than @p needed bytes: a
/// tool that wrote a short result then ran out of space, whatever it said.
bool outOfSpace(const QString &folder, qint64 needed)
{
    struct statvfs fs;
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0) {
        return false;
    }
    return qint64(fs.f_bavail) * qint64(fs.f_frsize) < needed;
}

QString writeFailure(int error, const QString &folder)
{
    if (error == ENOSPC) {
        return i18nc("@info", "Not enough space on the disk");
    }
    if (error == EDQUOT) {
        return i18nc("@info", "Disk quota exceeded");
    }
    if (error == ENAMETOOLONG) {
        return i18nc("@info", "The name of the new file would be too long");
    }
    return i18nc("@info", "Cannot write to the folder %1", folder);
}

/// Whether the disk holding @p file, a result of ours, lacks room or quota
/// for @p needed bytes: ENOSPC or EDQUOT, as reserving them says, or 0. A
/// tool that ran out of either may say anything, or nothing.
int lackOfRoom(const QString &file, qint64 needed)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const int error = ::posix_fallocate(fd, 0, needed);
    ::close(fd);
    return error == ENOSPC || error == EDQUOT ? error : 0;
}

/// Why @p path, which stat() failed on with @p error, names no file.
QString unreachable(const QString &path, int error)
{
    if (error == ELOOP) {
        return i18nc("@info", "Link loop");
    }
    struct stat link;
    if (error == ENOENT && ::lstat(QFile::encodeName(path).constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        return i18nc("@info", "The link points to nothing");
    }
    // A name that is not UTF-8 was read with a stand-in for each bad byte,
    // and so names no file.
    if (error == ENOENT && path.contains(QChar::ReplacementCharacter)) {
        return i18nc("@info", "The name is not valid UTF-8; rename the file to optimize it");
    }
    return i18nc("@info", "The file no longer exists");
}

/// Makes @p folder and the folders above it that are missing; returns 0 or the errno of the failure.
int makeFolders(const QString &folder)
{
    struct stat st;
    const QByteArray encoded = QFile::encodeName(folder);
    if (::stat(encoded.constData(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    const QString parent = QFileInfo(folder).absolutePath();
    if (parent != folder) {
        if (const int error = makeFolders(parent)) {
            return error;
        }
    }
    // Another image may have made it meanwhile.
    return ::mkdir(encoded.constData(), 0777) == 0 || errno == EEXIST ? 0 : errno;
}

/// Why the folder @p folder of a result cannot take it, or nothing.
QString folderFailure(const QString &folder)
{
    if (const int error = makeFolders(folder)) {
        if (error == ENOSPC || error == EDQUOT) {
            return writeFailure(error, folder);
        }
        return i18nc("@info %1 is a folder, %2 the system's reason", "Cannot create the folder %1: %2", folder, qt_error_string(error));
    }
    // Found out before any tool runs: the folder fails every image bound for it, and fast.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) {
        return writeFailure(errno, folder);
    }
    return {};
}

/// Why a file in the private work area could not be made; its name is ours, not the user's.
QString areaFailure(int error)
{
    if (error == ENOSPC || error == EDQUOT) {
        return writeFailure(error, {});
    }
    return i18nc("@info", "Cannot write to the private folder of the optimizers: %1", qt_error_string(error));
}

/// How the frame treats one tool's result.
struct Expectation {
    ImageType type = ImageType::Unsupported;
    Fidelity fidelity = Fidelity::SameDimensions;
    /// The tool drops the EXIF block, and with it the orientation to put back.
    bool stripsMetadata = false;
    bool keepDates = false;
    /// In place, the original goes to the Trash before the result takes its name.
    bool trashOriginal = false;
    double perceptualFloor = 0;
    /// What shaped the result, for the done database.
    QString fingerprint;
    /// As the header gives them, which the decoders' memory follows.
    qint64 pixels = 0;
    /// Scaled down to fit: the result stands even when larger, since the source was over the limit.
    bool resized = false;
    /// A conversion: it never stands in as a copy, and only when no larger than @c sizeCap.
    bool converts = false;
    qint64 sizeCap = -1;
};

/// What a run found out besides its result.
struct RunInfo {
    /// Only measure what the steps give, and place nothing.
    bool dry = false;
    /// A lossy step's result looked too unlike the source.
    bool belowFloor = false;
    /// A conversion came out larger than its cap; @c measured is its size.
    bool larger = false;
    /// A step failed or its result did not pass verification.
    bool rejected = false;
    qint64 measured = -1;
    /// An SVG result rendered unlike the source.
    bool looksDifferent = false;
    /// What the verifier found when it refused the result, untranslated.
    QString reason;
};

void appendDetail(QString *detail, const QString &part)
{
    if (!detail->isEmpty()) {
        *detail += u" · "_s;
    }
    *detail += part;
}

/// renameat() that fails rather than replace an entry that appeared meanwhile.
int renameWithoutReplacing(int fromDir, const char *from, int toDir, const char *to)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // Some file systems cannot promise it; the check before the rename stands in.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

// Flushes wait for the disk: a busy one took 150 ms, far too long for the
// thread that starts the tools and draws the window.
Q_GLOBAL_STATIC(QThreadPool, s_syncPool)

/// fsync() of @p fd on a thread of its own; the translated failure, naming
/// @p shownAs, or nothing. Without a name, a failure is not worth telling.
QCoro::Task<QString> syncElsewhere(int fd, const QString &shownAs)
{
    co_return co_await QtConcurrent::run(s_syncPool(), [fd, shownAs] {
        QString error;
        if (shownAs.isEmpty()) {
            ::fsync(fd);
        } else {
            syncFile(fd, shownAs, &error);
        }
        return error;
    });
}

/// verifySvg() in a process of its own, bounded and stopped as a tool is.
QCoro::Task<Verification> verifySvgApart(const QString &source, const QString &result, qint64 sourceSize, ToolStopper *stopper)
{
    const QString program = svgCheckProgram();
    Workload workload{sourceSize, svgRenderBudget, 1};
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build's check is built with it too.
    workload.limitData = false;
#endif
    const ToolRun run = co_await runTool(program, {source, result}, workload, {}, stopper);
    if (run.started && !run.crashed && run.exitCode == 0 && run.limit == ToolRun::Limit::None) {
        co_return svgVerdictFrom(run.standardOutput);
    }
    // Stopped, the caller finds out for itself and leaves everything as it was.
    QString why = u"the result could not be drawn to compare it: "_s;
    switch (run.limit) {
    case ToolRun::Limit::ProcessorTime:
        why += u"drawing it took more processor time than allowed"_s;
        break;
    case ToolRun::Limit::Idle:
        why += u"drawing it stopped making progress"_s;
        break;
    case ToolRun::Limit::Memory:
        why += u"drawing it took more memory than allowed"_s;
        break;
    case ToolRun::Limit::None:
        why += !run.started ? program + u" could not be started"_s : run.crashed ? program + u" crashed"_s : QString::fromUtf8(run.standardError).trimmed();
        break;
    }
    co_return {false, why, -1};
}

/// The target's folder, reached through one descriptor, and what its
/// entry of the target's name was; with the bytes to go there under a name
/// of ours. Shared with the worker that fills it, so that what it made goes
/// even when the run does first.
struct Staging {
    explicit Staging(int dirFd)
        : dir(dirFd)
    {
    }
    FileDescriptor dir;
    struct stat dirStat{};
    struct stat existing{};
    bool exists = false;
    /// A file of several names, rewritten in its own inode instead.
    bool linked = false;
    FolderTemporary staged;
    QString error;
};

/// What a result's placing needs of the run, taken on the calling thread.
struct StagingInput {
    QString folder;
    QByteArray name;
    QString target;
    QString source;
    /// The source's bytes go in, not a result.
    bool copy = false;
    QString result;
    dev_t areaDevice = 0;
    int areaFd = -1;
    bool inPlace = false;
    bool keepDates = false;
    FileTimes times;
};

/// Opens the target's folder and puts the bytes there under a name of ours,
/// with the original's attributes, flushed: the work area's file linked in
/// where it shares the mount, else a copy in a new file. Blocks on the disk
/// for as long as a copy or the flush takes, so it runs on a worker.
std::shared_ptr<Staging> stage(const StagingInput &in)
{
    // Every name in the target folder is reached through this one descriptor
    // and never followed when it is a link: another user who may write there
    // can swap entries, but never make this process write outside them.
    auto staging = std::make_shared<Staging>(::open(QFile::encodeName(in.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (staging->dir.get() < 0 || ::fstat(staging->dir.get(), &staging->dirStat) != 0) {
        staging->error = writeFailure(errno, in.folder);
        return staging;
    }
    staging->exists = ::fstatat(staging->dir.get(), in.name.constData(), &staging->existing, AT_SYMLINK_NOFOLLOW) == 0;
    // Every other name of the file must see the new bytes too.
    staging->linked = in.inPlace && staging->exists && S_ISREG(staging->existing.st_mode) && staging->existing.st_nlink > 1;
    if (staging->linked) {
        return staging;
    }
    FolderTemporary &staged = staging->staged;
    int made = in.copy || in.areaDevice != staging->dirStat.st_dev
        ? EXDEV
        : staged.link(in.areaFd, QFile::encodeName(QFileInfo(in.result).fileName()), staging->dir.get());
    if (made == EXDEV) {
        made = staged.create(staging->dir.get());
        if (made == 0) {
            made = copyContents(in.copy ? in.source : in.result, staged.fd());
        }
    }
    if (made != 0) {
        staging->error = writeFailure(made, in.folder);
        return staging;
    }
    if (!copyFileAttributes(in.source, staged.fd(), in.target, in.inPlace ? ResultPlace::InPlace : ResultPlace::Beside, &staging->error)
        || (in.keepDates && !setFileTimes(staged.fd(), in.target, in.times, &staging->error))) {
        return staging;
    }
    if (!syncFile(staged.fd(), in.target, &staging->error)) {
        return staging;
    }
    if (*s_stagingHook) {
        (*s_stagingHook)(in.target);
    }
    return staging;
}

/// Checks a result, then puts it in place; a result no smaller than the
/// source is not one. Without one (@p produced false), a new file beside the
/// source is written only where wantsUnchangedCopy() asks for it, as a plain copy.
/// Returns the reason the file was left as it was, or nothing, and adds what
/// the console should also show to @p note and what the row should say to @p detail;
/// @p placed tells once the result has the target's name.
QCoro::Task<QString> commit(const QString &source,
                            const QString &reference,
                            ImageType referenceType,
                            const FileIdentity &before,
                            const FileTimes &times,
                            const QString &target,
                            bool inPlace,
                            TempFile &result,
                            bool produced,
                            const QString &program,
                            Expectation expectation,
                            ToolStopper *stopper,
                            QString *note,
                            QString *detail,
                            RunInfo *info,
                            double *score,
                            bool *placed,
                            Damage *damage,
                            bool *unchanged)
{
    const QString folder = QFileInfo(target).absolutePath();
    const qint64 resultSize = QFileInfo(result.path()).size();
    if (produced && resultSize <= 0) {
        co_return outOfSpace(result.area()->path(), before.size) ? writeFailure(ENOSPC, folder) : i18nc("@info", "%1 produced no output", program);
    }
    const QString changed = i18nc("@info", "The file changed while it was being optimized");
    if (identityOf(source) != before) {
        co_return changed;
    }
    QString error;
    if (expectation.converts && produced && expectation.sizeCap >= 0 && resultSize > expectation.sizeCap) {
        info->larger = true;
        info->measured = resultSize;
        co_return QString();
    }
    if ((expectation.converts || expectation.resized) && !produced) {
        info->rejected = true;
        co_return i18nc("@info", "%1 produced no output", program);
    }
    // What goes in the target's place: the result, or for a new file without
    // one, the source's bytes. A scaled result was asked for, whatever its size.
    // A result of the source's own size gains nothing either.
    const bool copy = !produced || (resultSize >= before.size && !expectation.resized && !expectation.converts);
    if (copy) {
        // Nothing to gain must not be said of a file that is damaged.
        const Verification check = co_await verifySource(source, expectation.type);
        if (stoppedOrEnding(stopper)) {
            co_return QString();
        }
        if (check.sourceDamage != Damage::None) {
            *note = check.reason;
            *damage = check.sourceDamage;
            co_return QString();
        }
        if (inPlace || !wantsUnchangedCopy(QUrl::fromLocalFile(source), QUrl::fromLocalFile(target))) {
            *unchanged = true;
            // Nothing to write: under these settings the source is its own
            // result, also beside it, so that a later run passes it over.
            if (const std::optional<quint64> hash = co_await QtConcurrent::run(&DoneDatabase::hashOf, source); hash && identityOf(source) == before) {
                const QString itself = inPlace ? target : QFileInfo(source).canonicalFilePath();
                DoneDatabase::self()->recordResult({source, before, *hash}, expectation.fingerprint, {itself, before, *hash});
            }
            co_return QString();
        }
    } else {
        if (expectation.stripsMetadata) {
            // Exiv2 reads the source and rewrites the result, whatever the disk takes.
            error = co_await QtConcurrent::run([reference, path = result.path()] {
                QString why;
                return keepOrientation(reference, path, &why) ? QString() : why;
            });
            if (stoppedOrEnding(stopper)) {
                co_return QString();
            }
            if (!error.isEmpty()) {
                co_return error;
            }
        }
        Quota::Share decoding;
        co_await decoding.take(decodedPixels(), std::max<qint64>(expectation.pixels, 1));
        Verification verification;
        if (referenceType == ImageType::Svg && expectation.type == ImageType::Svg) {
            verification = co_await verifySvgApart(reference, result.path(), before.size, stopper);
        } else {
            verification =
                co_await verifyConverted(reference, referenceType, result.path(), expectation.type, expectation.fidelity, expectation.perceptualFloor);
        }
        decoding.release();
        // Stopped or quitting while the result was checked: leave everything as it was.
        if (stoppedOrEnding(stopper)) {
            co_return QString();
        }
        if (expectation.fidelity == Fidelity::Perceptual && verification.passed) {
            *score = verification.score;
            *note = u"SSIM %1 against the source (at least %2)"_s.arg(verification.score, 0, 'f', 4).arg(expectation.perceptualFloor);
        }
        if (verification.sourceDamage != Damage::None) {
            *note = verification.reason;
            *damage = verification.sourceDamage;
            co_return QString();
        }
        if (!verification.passed) {
            qCWarning(PIXTRIM_ENGINE) << "the result of" << program << "for" << source << "did not pass verification:" << verification.reason;
            *note = verification.reason;
            info->belowFloor = expectation.fidelity == Fidelity::Perceptual && verification.score > -1 && verification.score < expectation.perceptualFloor;
            info->rejected = true;
            info->looksDifferent = verification.looksDifferent;
            info->reason = verification.reason;
            if (outOfSpace(result.area()->path(), before.size)) {
                co_return writeFailure(ENOSPC, folder);
            }
            co_return verification.looksDifferent ? i18nc("@info", "The clean-up would change how the image looks; left as it was")
                                                  : i18nc("@info", "The result did not pass verification; the file was left as it was");
        }
    }

    const QByteArray name = QFile::encodeName(QFileInfo(target).fileName());
    StagingInput in{folder, name, target, source, copy, result.path(), result.area()->device(), result.area()->fd(), inPlace, expectation.keepDates, times};
    // With the flushes, not behind the checks that fill the pool.
    const std::shared_ptr<Staging> staging = co_await QtConcurrent::run(s_syncPool(), [in = std::move(in)] {
        return stage(in);
    });
    if (!staging->error.isEmpty()) {
        co_return staging->error;
    }
    if (stoppedOrEnding(stopper)) {
        co_return QString();
    }
    const FileDescriptor &dir = staging->dir;
    const bool exists = staging->exists;
    const struct stat &existing = staging->existing;
    const bool linked = staging->linked;
    FolderTemporary &staged = staging->staged;
    // Hashed before anything replaces the source. A copy is read back from
    // where it lies, so that a short or damaged one never takes the name.
    const QString stagedPath = staged.name().isEmpty() ? result.path() : folder + u'/' + QFile::decodeName(staged.name());
    const auto [sourceHash, resultHash] = co_await QtConcurrent::run([source, placed = copy ? stagedPath : result.path()] {
        return std::pair{DoneDatabase::hashOf(source), DoneDatabase::hashOf(placed)};
    });
    if (copy && (!sourceHash || sourceHash != resultHash)) {
        co_return i18nc("@info", "The copy in %1 does not match the original", folder);
    }
    if (identityOf(source) != before) {
        co_return changed;
    }

    // A file of the new name that is not our own earlier result for this source is someone's work.
    bool replaces = exists;
    // The image that file is our result of, if it is one.
    QString madeFrom;
    if (!inPlace && exists) {
        // Off this thread: the record may wait for the disk, or for the file's
        // opening. With the flushes, not behind the checks that fill the pool.
        const std::optional<DoneDatabase::Record> record = co_await QtConcurrent::run(s_syncPool(), [target] {
            return DoneDatabase::self()->record(target);
        });
        if (record && DoneDatabase::sameFile(record->result.identity, identityOf(existing))) {
            madeFrom = record->source.path;
        }
    }
    if (!inPlace && exists && madeFrom != source) {
        const QString fileName = QFileInfo(target).fileName();
        // Our own result for another image, such as two photo.jpg of different folders given to one output folder.
        if (!madeFrom.isEmpty()) {
            co_return i18nc("@info %1 is a file name, %2 the path of another image", "%1 is already the result of %2", fileName, madeFrom);
        }
        // Only a plain file of someone's goes to the Trash; a link or a folder of that name stays.
        // A converted result's name may belong to another picture of the user's: it is never taken.
        const bool mayTake = S_ISREG(existing.st_mode) && (!expectation.converts || s_existingFiles == ExistingFiles::Replace);
        switch (mayTake ? s_existingFiles : ExistingFiles::Refuse) {
        case ExistingFiles::Refuse:
            co_return i18nc("@info %1 is a file name", "%1 already exists; not ours", fileName);
        case ExistingFiles::MoveToTrash:
            error = co_await Originals::self()->moveToTrash(target, identityOf(existing), Originals::Keep::Move);
            if (!error.isEmpty()) {
                co_return error;
            }
            replaces = false;
            appendDetail(detail, i18nc("@info:status", "The existing %1 was moved to the Trash", fileName));
            break;
        case ExistingFiles::Replace:
            break;
        }
    }
    if (inPlace && expectation.trashOriginal) {
        error = co_await Originals::self()->moveToTrash(target, before, linked ? Originals::Keep::Copy : Originals::Keep::Move);
        if (!error.isEmpty()) {
            co_return error;
        }
        replaces = linked;
    }
    if (linked) {
        // A copy of the old bytes, the rewrite and their flushes: on a worker,
        // and once begun it ends, stopped or not, so the file is never left half-written.
        error = co_await QtConcurrent::run(
            s_syncPool(),
            [staging, name, target, folder, path = result.path(), backup = result.area()->path(), keepDates = expectation.keepDates, times] {
                QString why;
                const FileDescriptor in(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
                if (in.get() < 0 || !writeIntoExistingInode(in.get(), staging->dir.get(), name, target, backup, &why)) {
                    return why.isEmpty() ? writeFailure(errno, folder) : why;
                }
                if (keepDates) {
                    const FileDescriptor rewritten(::openat(staging->dir.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                    if (rewritten.get() < 0) {
                        return writeFailure(errno, folder);
                    }
                    setFileTimes(rewritten.get(), target, times, &why);
                }
                return why;
            });
        if (!error.isEmpty()) {
            co_return error;
        }
    } else {
        const int renamed = replaces ? (::renameat(dir.get(), staged.name().constData(), dir.get(), name.constData()) == 0 ? 0 : errno)
                                     : renameWithoutReplacing(dir.get(), staged.name().constData(), dir.get(), name.constData());
        // Saved meanwhile under the name that the Trash or nobody had taken.
        if (renamed == EEXIST) {
            co_return inPlace ? changed : i18nc("@info %1 is a file name", "%1 already exists; not ours", QFileInfo(target).fileName());
        }
        if (renamed != 0) {
            error = writeFailure(renamed, folder);
            // The name must not stay empty: the original comes back from the Trash.
            if (inPlace && expectation.trashOriginal && renamed != EEXIST) {
                if (const QString lost = co_await Originals::self()->restoreOriginal(target); !lost.isEmpty()) {
                    error += u"; "_s + lost;
                }
            }
            co_return error;
        }
        staged.release();
    }
    *placed = true;
    // The rename itself must survive a power loss too.
    co_await syncElsewhere(dir.get(), {});
    struct stat written;
    if ((staged.fd() >= 0 ? ::fstat(staged.fd(), &written) : ::fstatat(dir.get(), name.constData(), &written, AT_SYMLINK_NOFOLLOW)) == 0) {
        // Without both hashes the row still tells our result apart, but no later run skips by it.
        const bool hashed = sourceHash && resultHash;
        DoneDatabase::self()->recordResult({source, before, sourceHash.value_or(0)},
                                           hashed ? expectation.fingerprint : QString(),
                                           {target, identityOf(written), resultHash.value_or(0)});
    }
    co_return QString();
}

void appendLine(QString *text, const QString &line)
{
    if (line.isEmpty()) {
        return;
    }
    if (!text->isEmpty() && !text->endsWith(u'\n')) {
        *text += u'\n';
    }
    *text += line;
}

/// What a run printed on the stream its tool is known by, or on the other one.
QString streamOf(const Tool &tool, const ToolRun &run, bool other)
{
    const bool recordsOutput = (tool.recorded == Tool::Stream::StandardOutput) != other;
    return QString::fromUtf8(recordsOutput ? run.standardOutput : run.standardError);
}

/// The private area for the tools' files of a result bound for @p folder, or
/// null with the reason in @p error. A killed run's files in the folder go
/// first; a folder other than the source's own is made, and must take files.
const WorkArea *workAreaFor(const QString &folder, bool inPlace, QString *error)
{
    if (!inPlace) {
        *error = folderFailure(folder);
        if (!error->isEmpty()) {
            return nullptr;
        }
    }
    const FileDescriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0) {
        *error = writeFailure(errno, folder);
        return nullptr;
    }
    sweepLeftovers(dir.get());
    int failure = 0;
    const WorkArea *area = WorkArea::forDevice(st.st_dev, &failure);
    if (!area) {
        *error = i18nc("@info", "Cannot make a private folder for the optimizers: %1", qt_error_string(failure));
    }
    return area;
}

/// The reason @p run of @p tool failed, in the tool's own terms where it has them.
QString explainFailure(const Tool &tool, const ToolRun &run, const QString &folder, bool *damaged)
{
    QString reason = failureReason(tool.program, run);
    if (reason.isEmpty() || run.limit != ToolRun::Limit::None) {
        return reason;
    }
    // As the system words them, which the tools pass on.
    if (run.standardError.contains("Disk quota exceeded")) {
        return writeFailure(EDQUOT, folder);
    }
    if (run.standardError.contains("No space left on device")) {
        return writeFailure(ENOSPC, folder);
    }
    for (const FailureSign &sign : tool.failures) {
        if ((sign.exitCode < 0 || (!run.crashed && run.exitCode == sign.exitCode)) && (sign.words.isEmpty() || run.standardError.contains(sign.words))) {
            switch (sign.failure) {
            case ToolFailure::OutOfMemory:
                return i18nc("@info", "%1 ran out of memory", tool.program);
            case ToolFailure::Damaged:
                *damaged = true;
                return i18nc("@info", "The image is damaged");
            case ToolFailure::Unsupported:
                return i18nc("@info", "The image uses a feature that %1 does not support", tool.program);
            }
        }
    }
    return reason;
}

/// Writes what @p preparation asks of @p source into new files of @p area;
/// false with the reason in @p error and libvips' words in @p note.
QCoro::Task<bool>
prepare(const QString &source, Preparation preparation, const WorkArea *area, TempFile *reference, TempFile *jpeg, QString *error, QString *note)
{
    int created = reference->create(area);
    if (created == 0 && preparation.jpegQuality > 0) {
        created = jpeg->create(area);
    }
    if (created != 0) {
        *error = areaFailure(created);
        co_return false;
    }
    const QString referencePath = reference->path();
    const QString jpegPath = jpeg->path();
    const std::pair<bool, QString> made = co_await QtConcurrent::run([=] {
        QString why;
        const bool done = prepareImage(source, preparation, referencePath, jpegPath, &why);
        return std::make_pair(done, why);
    });
    if (!made.first) {
        *error =
            outOfSpace(area->path(), 2 * QFileInfo(source).size()) ? areaFailure(ENOSPC) : i18nc("@info", "The image could not be read to scale or convert it");
        *note = made.second;
    }
    co_return made.first;
}

/// Tells in @p info what else the run found out, such as a lossy result too unlike the source.
QCoro::Task<OptimizeResult>
optimize(Config *settings, const ImageInfo &image, Plan plan, Expectation expectation, ToolStopper *stopper, Quota::Share *toolSlot, RunInfo *info)
{
    Quota::Share none;
    if (!toolSlot) {
        toolSlot = &none;
    }
    // Quitting waits for this frame, so its temporary file goes with it.
    const RunningTools::Work work;
    const QString source = image.url.toLocalFile();
    const QFileInfo sourceInfo(source);
    QString target = image.newUrl.toLocalFile();
    const bool inPlace = !source.isEmpty() && (target.isEmpty() || QFileInfo(target).absoluteFilePath() == sourceInfo.absoluteFilePath());
    if (inPlace) {
        // Replace the file a link points to, not the link.
        target = sourceInfo.canonicalFilePath().isEmpty() ? source : sourceInfo.canonicalFilePath();
    }
    const QString folder = QFileInfo(target).absolutePath();

    QString error;
    QString reason;
    QString note;
    QString text;
    QString detail = plan.detail;
    double score = -1;
    const WorkArea *area = nullptr;
    bool stopped = false;
    // Set when the source's own decoder finds it damaged: a warning, not a failure.
    Damage damage = Damage::None;
    bool unchanged = false;
    bool toolSawDamage = false;
    std::unique_ptr<TempFile> result = std::make_unique<TempFile>();
    // The source made upright or scaled, and its JPEG for the JPEG tools.
    const auto reference = std::make_unique<TempFile>();
    const auto jpeg = std::make_unique<TempFile>();
    bool produced = false;
    bool placed = false;
    QString program;
    // The last run, whose other stream joins the console when the image fails.
    Tool lastTool;
    ToolRun lastRun;
    struct stat sourceStat;
    // Taken before the tool starts, so a newer save is never overwritten and
    // the dates are those from before anything read the file.
    const std::optional<FileIdentity> before = identityOf(source);
    const std::optional<FileTimes> times = fileTimesOf(source);
    if (source.isEmpty()) {
        error = i18nc("@info", "Not a local file");
    } else if (::stat(QFile::encodeName(source).constData(), &sourceStat) != 0) {
        error = unreachable(source, errno);
    } else if (!before || !times) {
        error = i18nc("@info", "The file no longer exists");
    } else if (!S_ISREG(sourceStat.st_mode)) {
        error = i18nc("@info", "Not a regular file");
    } else if (::access(QFile::encodeName(source).constData(), R_OK) != 0) {
        error = i18nc("@info", "Cannot read the file");
    } else if (const ImageHeader header = readImageHeader(source, image.type); header.animated) {
        // The tools would keep the first frame, which no check lets pass.
        error = image.type == ImageType::Png ? i18nc("@info", "APNG is not supported, left as it was") : i18nc("@info", "Animated WebP is not supported");
    } else if (header.pixels() > qint64(settings->maxMegapixels()) * 1000000) {
        // Decoded, it would take gigabytes, however small the file.
        error = i18nc("@info %1 and %2 are the width and height in pixels",
                      "The image is too large to optimize safely (%1×%2)",
                      QString::number(header.size.width()),
                      QString::number(header.size.height()));
    } else if (area = workAreaFor(folder, inPlace, &error); !area) {
    } else if (const int created = result->create(area)) {
        error = areaFailure(created);
    } else if (const bool unprepared = plan.preparation && !co_await prepare(source, *plan.preparation, area, reference.get(), jpeg.get(), &error, &note);
               unprepared) {
        info->rejected = true;
    } else {
        expectation.pixels = header.pixels();
        // With no tool to read it, nothing else would find it damaged.
        if (plan.steps.isEmpty()) {
            toolSlot->release();
            Quota::Share decoding;
            co_await decoding.take(decodedPixels(), std::max<qint64>(expectation.pixels, 1));
            const Verification check = co_await verifySource(source, image.type);
            decoding.release();
            stopped = stoppedOrEnding(stopper);
            if (!stopped && !check.passed) {
                error = i18nc("@info", "The image is damaged");
                note = check.reason;
                damage = check.sourceDamage;
                reason = check.reason;
            }
        }
        // Each step reads what the one before left, the first the source or
        // what was prepared of it, which is also what its metadata comes from.
        QString input = plan.preparation ? (jpeg->path().isEmpty() ? reference->path() : jpeg->path()) : source;
        const QString metadataSource = input;
        for (const Step &step : std::as_const(plan.steps)) {
            const Tool &tool = step.tool;
            program = tool.program;
            auto output = std::make_unique<TempFile>();
            if (const int created = output->create(area)) {
                error = areaFailure(created);
                break;
            }
            if (tool.output == Tool::Output::Copy) {
                // A whole copy of the image, which a slow disk makes long.
                if (const int copied = co_await QtConcurrent::run([input, path = output->path()] {
                        return copyContents(input, path);
                    })) {
                    error = areaFailure(copied);
                    break;
                }
            }
            const ToolRun run = co_await runTool(tool.program,
                                                 tool.arguments(input, output->path()),
                                                 {sourceStat.st_size, header.pixels(), jobCount(settings)},
                                                 tool.output == Tool::Output::StandardOutput ? output->path() : QString(),
                                                 stopper);
            if (run.stopped) {
                stopped = true;
                break;
            }
            appendLine(&text, streamOf(tool, run, false));
            lastTool = tool;
            lastRun = run;
            if (run.started && !run.crashed && run.limit == ToolRun::Limit::None && step.declines.contains(run.exitCode)) {
                detail = step.declined(run.exitCode);
                continue;
            }
            error = explainFailure(tool, run, folder, &toolSawDamage);
            if (const int lack = error.isEmpty() ? 0 : lackOfRoom(output->path(), sourceStat.st_size)) {
                error = writeFailure(lack, folder);
            }
            if (error.isEmpty() && step.finish) {
                // Reads the source's metadata and rewrites the result: on a worker.
                const auto [finished, why] = co_await QtConcurrent::run([finish = step.finish, metadataSource, path = output->path()] {
                    QString failure;
                    const bool done = finish(metadataSource, path, &failure);
                    return std::pair{done, failure};
                });
                if (stoppedOrEnding(stopper)) {
                    stopped = true;
                    break;
                }
                if (!finished) {
                    error = why;
                    info->rejected = true;
                    break;
                }
            }
            if (!error.isEmpty()) {
                info->rejected = true;
                break;
            }
            if (step.onlyIfSmaller && QFileInfo(output->path()).size() >= QFileInfo(input).size()) {
                if (step.declined) {
                    detail = step.declined(0);
                }
                continue;
            }
            if (!step.taken.isEmpty()) {
                appendDetail(&detail, step.taken);
            }
            if (step.lossy) {
                expectation.fidelity = Fidelity::Perceptual;
                expectation.perceptualFloor = plan.perceptualFloor;
            }
            expectation.stripsMetadata = expectation.stripsMetadata || step.stripsMetadata;
            result = std::move(output);
            input = result->path();
            produced = true;
        }
        // The next image's tool may start while this result is checked.
        toolSlot->release();
        if (toolSawDamage && !stopped) {
            // The tool's word alone may be wrong; the format's own decoder tells how.
            const Verification check = co_await verifySource(source, image.type);
            damage = check.sourceDamage;
            appendLine(&note, check.reason);
        }
        if (error.isEmpty() && !stopped && info->dry) {
            const qint64 made = produced ? QFileInfo(result->path()).size() : before->size;
            info->measured = expectation.resized ? made : std::min(made, before->size);
        } else if (error.isEmpty() && !stopped) {
            const QString referencePath = plan.preparation ? reference->path() : source;
            const ImageType referenceType = plan.preparation ? ImageType::Png : image.type;
            error = co_await commit(source,
                                    referencePath,
                                    referenceType,
                                    *before,
                                    *times,
                                    target,
                                    inPlace,
                                    *result,
                                    produced,
                                    program,
                                    expectation,
                                    stopper,
                                    &note,
                                    &detail,
                                    info,
                                    &score,
                                    &placed,
                                    &damage,
                                    &unchanged);
            if (error.isEmpty() && expectation.resized && produced && QFileInfo(target).size() > before->size) {
                appendDetail(&detail, i18nc("@info:status", "Larger than the original, to fit the size asked for"));
            }
        }
    }
    toolSlot->release();
    // A failed run's other stream often says why (scour prints its traceback there).
    if (!error.isEmpty() && !lastTool.program.isEmpty() && lastTool.output != Tool::Output::StandardOutput) {
        appendLine(&text, streamOf(lastTool, lastRun, true));
    }
    appendLine(&text, note);
    // A stop that came while the result was checked left it where it was;
    // one that came once it was in place changes nothing.
    const bool stoppedLate = error.isEmpty() && !placed && !result->path().isEmpty() && stoppedOrEnding(stopper);
    if (stopped || stoppedLate) {
        co_return {OptimizeResult::Outcome::Stopped, {}, {}, {}, {text}, {}};
    }
    // Only a failure that is the damage itself becomes the warning: one of the disk stays a failure.
    if (damage != Damage::None && (error.isEmpty() || toolSawDamage || plan.steps.isEmpty())) {
        co_return {OptimizeResult::Outcome::Damaged,
                   i18nc("@info %1 is how, such as truncated", "The image is damaged (%1); left as it was", damageText(damage)),
                   {},
                   {},
                   {text},
                   {}};
    }
    if (!error.isEmpty()) {
        co_return {OptimizeResult::Outcome::Failed, error, reason.isEmpty() ? info->reason : reason, {}, {text}, {}};
    }
    if (!plan.resized.isEmpty()) {
        detail = detail.isEmpty() ? plan.resized : plan.resized + u" · "_s + detail;
    }
    // A result larger than the source never took its place, unless it was scaled or converted as asked.
    const bool replaced = produced && (QFileInfo(result->path()).size() <= before->size || expectation.resized || expectation.converts);
    OptimizeResult optimized{OptimizeResult::Outcome::Optimized,
                             {},
                             {},
                             detail,
                             {text},
                             replaced && expectation.fidelity != Fidelity::SamePixels,
                             replaced ? score : -1,
                             {}};
    optimized.unchanged = unchanged;
    co_return optimized;
}

/// Whether the done database has @p source, as it is now, done under
/// @p fingerprint: as a source whose result still lies at @p target, or as
/// our result itself. Only a file whose identity matches is read for its
/// hash. Blocks on the disk, so it runs off the thread that starts the tools.
bool isDone(const QString &source, QString target, const QString &fingerprint)
{
    const std::optional<FileIdentity> now = identityOf(source);
    if (source.isEmpty() || !now) {
        return false;
    }
    DoneDatabase *database = DoneDatabase::self();
    const QString canonical = QFileInfo(source).canonicalFilePath();
    if (target.isEmpty() || QFileInfo(target).absoluteFilePath() == QFileInfo(source).absoluteFilePath()) {
        target = canonical;
    }
    std::optional<quint64> expected;
    const std::optional<DoneDatabase::Record> made = database->record(target);
    if (made && made->hashed && made->fingerprint == fingerprint && made->source.path == source && DoneDatabase::sameFile(made->source.identity, *now)) {
        const std::optional<FileIdentity> result = identityOf(target);
        if (result && DoneDatabase::sameFile(made->result.identity, *result)) {
            expected = made->source.hash;
        }
    }
    // Our result given as a source is done when its own result goes in its
    // place or beside it; an output folder elsewhere still lacks its copy.
    const bool nearby = target == canonical || QFileInfo(target).absolutePath() == QFileInfo(source).absolutePath();
    if (!expected && nearby) {
        if (const std::optional<DoneDatabase::Record> itself = target == canonical ? made : database->record(canonical);
            itself && itself->hashed && itself->fingerprint == fingerprint && DoneDatabase::sameFile(itself->result.identity, *now)) {
            expected = itself->result.hash;
        }
    }
    return expected && DoneDatabase::hashOf(source) == expected;
}

/// isDone() for @p image, on the thread pool: a re-run checks its images side by side.
QCoro::Task<bool> alreadyDone(const ImageInfo &image, const QString &fingerprint)
{
    co_return co_await QtConcurrent::run(&isDone, image.url.toLocalFile(), image.newUrl.toLocalFile(), fingerprint);
}

/// Loads the image libraries on a worker, the first time: the loader holds
/// its lock while it maps them, which the window's thread must not wait for.
/// The translated reason when they cannot be loaded, or nothing.
QCoro::Task<QString> imageLibrariesMissing()
{
    if (imageLibrariesTried()) {
        QString missing;
        imageLibraries(&missing);
        co_return missing;
    }
    co_return co_await QtConcurrent::run([] {
        QString missing;
        imageLibraries(&missing);
        return missing;
    });
}

QCoro::Task<OptimizeResult> unsupported()
{
    co_return {OptimizeResult::Outcome::Failed, i18nc("@info", "Unsupported file type"), {}, {}, {}};
}

Expectation expectationFor(Config *settings, ImageType type, const Plan &plan, const QString &fingerprint)
{
    Expectation expectation{type, plan.fidelity, false, settings->keepFileDates(), settings->trashOriginals(), 0, fingerprint};
    expectation.resized = !plan.resized.isEmpty();
    if (plan.fidelity == Fidelity::Perceptual) {
        expectation.perceptualFloor = plan.perceptualFloor;
    }
    return expectation;
}

/// The image in its own format; a lossy result too unlike the source gives way to the lossless path.
QCoro::Task<OptimizeResult>
optimizeOwn(Config *settings, const ImageInfo &image, Plan plan, const QString &fingerprint, ToolStopper *stopper, Quota::Share *toolSlot)
{
    const Expectation expectation = expectationFor(settings, image.type, plan, fingerprint);
    const bool lossy = std::ranges::any_of(plan.steps, [](const Step &step) {
        return step.lossy;
    });
    Plan lossless = plan;
    lossless.steps.removeIf([](const Step &step) {
        return step.lossy;
    });
    lossless.detail = i18nc("@info:status how the image was compressed", "Lossless: lossy looked too unlike the original");
    const QList<QList<Step>> safer = plan.safer;
    Plan lighter = plan;
    lighter.detail = plan.saferDetail;
    RunInfo info;
    OptimizeResult result = co_await optimize(settings, image, std::move(plan), expectation, stopper, toolSlot, &info);
    // Like pngquant's own "quality too low": the image then takes the lossless path.
    if (info.belowFloor && lossy && !lossless.steps.isEmpty()) {
        const QStringList first = result.console;
        info = {};
        if (toolSlot) {
            co_await toolSlot->takeAgain(1);
        }
        result = co_await optimize(settings, image, std::move(lossless), expectation, stopper, toolSlot, &info);
        result.console = first + result.console;
    }
    // A clean-up that changes the drawing gives way to the next, lighter one.
    for (const QList<Step> &steps : safer) {
        if (!info.looksDifferent || result.outcome != OptimizeResult::Outcome::Failed) {
            break;
        }
        info = {};
        lighter.steps = steps;
        if (toolSlot) {
            co_await toolSlot->takeAgain(1);
        }
        OptimizeResult next = co_await optimize(settings, image, lighter, expectation, stopper, toolSlot, &info);
        next.console = result.console + next.console;
        // A lighter clean-up that fails on its own leaves the first refusal as the reason.
        if (next.outcome == OptimizeResult::Outcome::Failed && !info.looksDifferent) {
            result.console = next.console;
            break;
        }
        result = next;
    }
    co_return result;
}

/// Puts the original of an image converted in place where replaced originals
/// go, unless it changed since @p before; returns why it stays, or nothing.
QCoro::Task<QString> removeOriginal(Config *settings, const QString &source, const FileIdentity &before)
{
    if (settings->trashOriginals()) {
        co_return co_await Originals::self()->moveToTrash(source, before, Originals::Keep::Move);
    }
    if (identityOf(source) != before) {
        co_return i18nc("@info", "The file changed while it was being optimized");
    }
    if (::unlink(QFile::encodeName(source).constData()) != 0) {
        co_return qt_error_string(errno);
    }
    const FileDescriptor dir(::open(QFile::encodeName(QFileInfo(source).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
    co_return QString();
}
}

Quota *decodedPixels()
{
    // At worst about 6 bytes a pixel for the two decoders of a progressive
    // JPEG or an interlaced PNG: two photos of 24 Mpx at once. Never
    // destroyed: at exit it would resume work still waiting, after the
    // application it needs has gone.
    static auto *const quota = new Quota(48'000'000);
    return quota;
}

int jobCount(Config *settings)
{
    return settings->parallelJobs() > 0 ? settings->parallelJobs() : std::max(1, QThread::idealThreadCount());
}

void setExistingFiles(ExistingFiles policy)
{
    s_existingFiles = policy;
}

void setSkipFinished(bool skip)
{
    s_skipFinished = skip;
}

void setStagingHook(StagingHook hook)
{
    *s_stagingHook = std::move(hook);
}

QCoro::Task<OptimizeResult> optimizeImage(Config *settings, const ImageInfo &image, ToolStopper *stopper, Quota::Share *toolSlot)
{
    if (image.type == ImageType::Unsupported) {
        co_return co_await unsupported();
    }
    const bool raster = image.type != ImageType::Svg;
    // A raster image needs the image libraries; without them it fails here, before anything is touched.
    if (raster) {
        if (QString missing = co_await imageLibrariesMissing(); !missing.isEmpty()) {
            co_return {OptimizeResult::Outcome::Failed, missing, {}, {}, {}};
        }
    }
    const ResultNaming naming = resultNaming(settings);
    ShownImage shown;
    if (raster && (settings->maxWidth() > 0 || settings->maxHeight() > 0 || naming.convertTo != ImageType::Unsupported)) {
        const QString path = image.url.toLocalFile();
        shown = co_await QtConcurrent::run([path] {
            return inspectImage(path);
        });
    }
    QString kept;
    const Plan conversion = conversionPlanFor(settings, image, shown, &kept);
    const Plan ownPlan = planFor(settings, image, shown);
    // Both names are looked up: a conversion that did not pay left the image in its own format.
    const QString fingerprint = fingerprintOf(settings, image, conversion.steps.isEmpty() ? ownPlan : conversion);
    // The names come from the row's, which the settings of its time made:
    // only the extension follows the format of now.
    ImageInfo own = image;
    own.newUrl = ownFormatUrl(image.newUrl, image.url);
    ImageInfo converted = image;
    converted.newUrl = conversion.steps.isEmpty() ? own.newUrl : formatUrl(own.newUrl, conversion.resultType);
    if (s_skipFinished && !image.redo
        && (co_await alreadyDone(converted, fingerprint) || (!conversion.steps.isEmpty() && co_await alreadyDone(own, fingerprint)))) {
        co_return {OptimizeResult::Outcome::AlreadyDone, {}, {}, i18nc("@info:status", "Already optimized"), {}};
    }
    if (conversion.steps.isEmpty()) {
        OptimizeResult result = co_await optimizeOwn(settings, own, ownPlan, fingerprint, stopper, toolSlot);
        if (own.newUrl != image.newUrl) {
            result.newUrl = own.newUrl;
        }
        if (result.outcome == OptimizeResult::Outcome::Optimized && !kept.isEmpty()) {
            appendDetail(&result.detail, kept);
        }
        co_return result;
    }

    // What the image's own format gives is the size the conversion has to beat.
    const QString source = image.url.toLocalFile();
    const std::optional<FileIdentity> before = identityOf(source);
    RunInfo measure;
    measure.dry = true;
    OptimizeResult measured =
        co_await optimize(settings, own, ownPlan, expectationFor(settings, image.type, ownPlan, fingerprint), stopper, toolSlot, &measure);
    if (measured.outcome != OptimizeResult::Outcome::Optimized) {
        co_return measured;
    }

    Expectation expectation = expectationFor(settings, conversion.resultType, conversion, fingerprint);
    expectation.converts = true;
    expectation.sizeCap = measure.measured;
    RunInfo info;
    if (toolSlot) {
        co_await toolSlot->takeAgain(1);
    }
    OptimizeResult result = co_await optimize(settings, converted, conversion, expectation, stopper, toolSlot, &info);
    result.console = measured.console + result.console;
    if (result.outcome == OptimizeResult::Outcome::Stopped) {
        co_return result;
    }
    if (result.outcome == OptimizeResult::Outcome::Optimized && !info.larger) {
        result.newUrl = converted.newUrl;
        // The converted file is durable under its own name: only now may the original go.
        if (naming.replacesSource() && before) {
            const QString removed = co_await removeOriginal(settings, source, *before);
            if (!removed.isEmpty()) {
                appendDetail(&result.detail, i18nc("@info:status %1 is the reason", "The original stays: %1", removed));
            }
        }
        co_return result;
    }
    if (!info.larger && !info.rejected) {
        co_return result;
    }
    QString why;
    if (info.larger) {
        const qint64 percent = measure.measured > 0 ? (info.measured - measure.measured) * 100 / measure.measured : 100;
        why = i18nc("@info:status %1 and %2 are image formats, %3 a percentage",
                    "Kept %1: %2 would be %3 % larger",
                    formatName(image.type),
                    formatName(conversion.resultType),
                    QString::number(std::max<qint64>(1, percent)));
    } else {
        why = i18nc("@info:status %1 and %2 are image formats",
                    "Kept %1: the %2 did not pass verification or could not be made",
                    formatName(image.type),
                    formatName(conversion.resultType));
    }
    const QStringList console = result.console;
    if (toolSlot) {
        co_await toolSlot->takeAgain(1);
    }
    result = co_await optimizeOwn(settings, own, ownPlan, fingerprint, stopper, toolSlot);
    result.console = console + result.console;
    if (result.outcome == OptimizeResult::Outcome::Optimized) {
        appendDetail(&result.detail, why);
        result.newUrl = own.newUrl;
    }
    co_return result;
}
