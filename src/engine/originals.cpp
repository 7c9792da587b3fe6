// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "originals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <KIO/CopyJob>
#include <KIO/DeleteJob>
#include <KIO/FileCopyJob>
#include <KIO/ListJob>
#include <KIO/RestoreJob>
#include <KIO/StatJob>
#include <KJob>
#include <KLocalizedString>

#include <coroutine>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "enginelogging.h"

using namespace Qt::StringLiterals;

namespace
{
/// Awaits the end of a job, which then still lives: it goes only once control
/// is back in the event loop. QCoro's signal awaiter would bind the result
/// signal's private tag to a null pointer, which is undefined behaviour.
class JobEnd
{
public:
    explicit JobEnd(KJob *job)
        : m_job(job)
    {
    }

    bool await_ready() const noexcept
    {
        return false;
    }

    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        QObject::connect(
            m_job,
            &KJob::result,
            m_job,
            [awaiting] {
                awaiting.resume();
            },
            Qt::SingleShotConnection);
    }

    void await_resume() const noexcept
    {
    }

private:
    KJob *m_job;
};

/// A name beside @p path that nothing has.
QString unusedNameBeside(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QString candidate;
    do {
        candidate = folder + u"/.pixtrim-"_s + QString::number(QRandomGenerator::global()->generate(), 36);
    } while (QFileInfo::exists(candidate));
    return candidate;
}

/// An exclusive lock on a file, held until the end of the scope.
class FileLock
{
public:
    FileLock() = default;
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    ~FileLock()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    /// Locks the file @p path names, not a link there; fails rather than wait
    /// for another holder.
    bool lock(const QString &path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        return m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }

    /// Whether @p path names the file locked.
    bool holds(const QString &path) const
    {
        struct stat locked;
        struct stat named;
        return ::fstat(m_fd, &locked) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0 && locked.st_dev == named.st_dev
            && locked.st_ino == named.st_ino;
    }

private:
    int m_fd = -1;
};

/// Whether @p now still is the file @p expected describes. The change time is
/// left out: any rename moves it. A Trash on another file system gets a copy,
/// which keeps only the size and the modification time (KIO copies the latter
/// to the nanosecond).
bool isUnchanged(const FileIdentity &expected, const std::optional<FileIdentity> &now, bool copied)
{
    return now && now->size == expected.size && now->modifiedNs == expected.modifiedNs
        && (copied || (now->device == expected.device && now->inode == expected.inode));
}

/// Flushes the Trash item at @p file, its information file and both Trash
/// folders, which the trash worker leaves unflushed: once the result has taken
/// its name, the original must outlive a power loss.
bool syncTrashItem(const QString &file, QString *error)
{
    const QFileInfo item(file);
    const QString info = QFileInfo(item.absolutePath()).absolutePath() + u"/info"_s;
    return syncFile(file, error) && syncFile(info + u'/' + item.fileName() + u".trashinfo"_s, error) && syncDirectory(item.absolutePath(), error)
        && syncDirectory(info, error);
}

QUrl trashUrl(const QString &name)
{
    QUrl url(u"trash:/"_s);
    url.setPath(u'/' + name);
    return url;
}

/// Where the trash:/ item @p url lies on the disk, or nothing.
QCoro::Task<QString> localPathOf(QUrl url)
{
    KIO::StatJob *job = KIO::mostLocalUrl(url, KIO::HideProgressInfo);
    co_await JobEnd(job);
    const QUrl local = job->error() == 0 ? job->mostLocalUrl() : QUrl();
    co_return local.isLocalFile() ? local.toLocalFile() : QString();
}

/// The local paths of the Trash's items that came from @p path, by item name.
QCoro::Task<QHash<QString, QString>> trashedFrom(QString path)
{
    QHash<QString, QString> found;
    KIO::ListJob *job = KIO::listDir(QUrl(u"trash:/"_s), KIO::HideProgressInfo);
    // This coroutine awaits the job's end, so its locals outlive the job's signals.
    QObject::connect(job, &KIO::ListJob::entries, job, [&found, &path](KIO::Job *, const KIO::UDSEntryList &entries) { // clazy:exclude=lambda-in-connect
        for (const KIO::UDSEntry &entry : entries) {
            // The trash worker tells the original path first among its extra fields.
            if (entry.stringValue(KIO::UDSEntry::UDS_EXTRA) == path) {
                found.insert(entry.stringValue(KIO::UDSEntry::UDS_NAME), entry.stringValue(KIO::UDSEntry::UDS_LOCAL_PATH));
            }
        }
    });
    co_await JobEnd(job);
    co_return found;
}

/// Has the Trash put @p trashed back at @p path; returns why it did not.
QCoro::Task<QString> giveBack(QUrl trashed, QString path)
{
    KIO::RestoreJob *job = KIO::restoreFromTrash({trashed}, KIO::HideProgressInfo);
    co_await JobEnd(job);
    if (job->error() != 0) {
        co_return job->errorString();
    }
    co_return QFileInfo::exists(path) ? QString() : i18nc("@info", "the Trash did not give it back");
}
}

Originals::Originals(QObject *parent)
    : QObject(parent)
{
}

Originals *Originals::self()
{
    static Originals instance;
    return &instance;
}

int Originals::revision() const
{
    return m_revision;
}

QString Originals::localPath(const QString &url)
{
    const QUrl parsed = QUrl::fromUserInput(url, QString(), QUrl::AssumeLocalFile);
    return parsed.isLocalFile() ? QDir::cleanPath(parsed.toLocalFile()) : QString();
}

QCoro::Task<QString> Originals::moveToTrash(QString path, FileIdentity expected, Keep keep)
{
    path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QUrl trashed;
    KIO::Job *job = nullptr;
    QHash<QString, QString> earlier;
    if (keep == Keep::Move) {
        auto move = KIO::trash(QUrl::fromLocalFile(path), KIO::HideProgressInfo);
        // This coroutine awaits the job's end, so its locals outlive the job's signals.
        connect(move, &KIO::CopyJob::copyingDone, move, [&trashed](KIO::Job *, const QUrl &, const QUrl &to) { // clazy:exclude=lambda-in-connect
            trashed = to;
        });
        job = move;
    } else {
        // A copy does not tell where it went: it is the one item of this path that is new.
        earlier = co_await trashedFrom(path);
        // A copy job would ask the trash for its free space first, which it cannot tell.
        job = KIO::file_copy(QUrl::fromLocalFile(path), trashUrl(QFileInfo(path).fileName()), -1, KIO::HideProgressInfo);
    }
    co_await JobEnd(job);
    if (job->error() != 0) {
        qCWarning(PIXTRIM_ENGINE) << "cannot move" << path << "to the Trash:" << job->errorString();
        co_return i18nc("@info", "Could not move the original to the Trash: %1", job->errorString());
    }
    QString local;
    if (keep == Keep::Move) {
        local = trashed.isValid() ? co_await localPathOf(trashed) : QString();
    } else {
        QHash<QString, QString> added = co_await trashedFrom(path);
        for (auto it = earlier.cbegin(); it != earlier.cend(); ++it) {
            added.remove(it.key());
        }
        if (added.size() == 1) {
            trashed = trashUrl(added.cbegin().key());
            local = added.cbegin().value();
        }
    }
    if (!trashed.isValid()) {
        co_return i18nc("@info", "Could not move the original to the Trash: it did not arrive there");
    }

    QString reason;
    QString error;
    if (local.isEmpty()) {
        reason = i18nc("@info", "Could not move the original to the Trash: the Trash does not tell where it is");
    } else if (!syncTrashItem(local, &error)) {
        reason = i18nc("@info", "Could not move the original to the Trash: %1", error);
    } else if (const std::optional<FileIdentity> arrived = identityOf(local);
               !isUnchanged(expected, arrived, keep == Keep::Copy || (arrived && arrived->device != expected.device))
               || (keep == Keep::Copy && !isUnchanged(expected, identityOf(path), false))) {
        // Saved over between the last look and the move: what went is not the original.
        reason = i18nc("@info", "The file changed while it was being optimized");
    }
    if (!reason.isEmpty()) {
        if (keep == Keep::Copy) {
            co_await JobEnd(KIO::del(trashed, KIO::HideProgressInfo));
            co_return reason;
        }
        // The name is still free: the result has not taken it yet.
        const QString failure = co_await giveBack(trashed, path);
        co_return failure.isEmpty()
            ? reason
            : i18nc("@info %1 is why the file went back, %2 why it could not", "%1; it stays in the Trash, which could not give it back: %2", reason, failure);
    }
    if (keep == Keep::Copy) {
        // Putting a copy back would part the file from its other links; the
        // file manager can still restore it by hand.
        co_return QString();
    }
    m_trashed.insert(path, trashed);
    m_trashedFiles.insert(path, local);
    m_restored.remove(path);
    ++m_revision;
    Q_EMIT changed();
    co_return QString();
}

QCoro::Task<QString> Originals::restoreOriginal(QString path)
{
    path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QUrl trashed = m_trashed.value(path);
    if (!trashed.isValid()) {
        co_return i18nc("@info", "The original of this file is not in the Trash.");
    }
    // The optimised file steps aside, so the Trash finds the name free and a
    // failed restore can still give it back. Locked while it is aside: another
    // Pixtrim removes any unlocked file of ours it meets.
    QString aside;
    FileLock lock;
    if (QFileInfo::exists(path)) {
        const QString failure = i18nc("@info", "Could not move the optimized file out of the way of its original.");
        if (!lock.lock(path)) {
            co_return failure;
        }
        aside = unusedNameBeside(path);
        if (!QFile::rename(path, aside)) {
            co_return failure;
        }
        // Saved over since it was locked: that file goes back, unharmed.
        if (!lock.holds(aside)) {
            QFile::rename(aside, path);
            co_return failure;
        }
    }
    const QString reason = co_await giveBack(trashed, path);
    if (!reason.isEmpty()) {
        if (!aside.isEmpty() && !QFileInfo::exists(path)) {
            QFile::rename(aside, path);
        }
        qCWarning(PIXTRIM_ENGINE) << "cannot restore" << path << "from the Trash:" << reason;
        co_return i18nc("@info", "Could not restore the original: %1", reason);
    }
    if (!aside.isEmpty()) {
        QFile::remove(aside);
    }
    m_trashed.remove(path);
    m_trashedFiles.remove(path);
    m_restored.insert(path);
    ++m_revision;
    Q_EMIT changed();
    co_return QString();
}

bool Originals::canRestore(const QString &url) const
{
    return m_trashed.contains(localPath(url));
}

QString Originals::trashedFile(const QString &url) const
{
    const QString local = m_trashedFiles.value(localPath(url));
    // Emptied from the Trash since.
    return QFileInfo::exists(local) ? local : QString();
}

QString Originals::readableOriginal(const QString &url, const QString &resultUrl) const
{
    QString path = localPath(url);
    if (path.isEmpty()) {
        return {};
    }
    const QString result = localPath(resultUrl);
    if (!result.isEmpty() && result != path && QFileInfo(path).isFile()) {
        return path;
    }
    return trashedFile(path);
}

bool Originals::isRestored(const QString &url) const
{
    return m_restored.contains(localPath(url));
}

void Originals::restore(const QString &url)
{
    [](Originals *self, QString url) -> QCoro::Task<> {
        const QString reason = co_await self->restoreOriginal(localPath(url));
        if (!reason.isEmpty()) {
            Q_EMIT self->restoreFailed(url, reason);
        }
    }(this, url);
}
