// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "optimizer.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <QCoroFuture>
#include <QTemporaryFile>

#include <KLocalizedString>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "consolelog.h"
#include "fileattributes.h"
#include "optimizertable.h"
#include "orientation.h"
#include "pixtrimconfig.h"
#include "toolprocess.h"
#include "verifier.h"

using namespace Qt::StringLiterals;

namespace
{
/// A file of ours beside the target; removed when it goes out of scope unless
/// it was put in the target's place. Its name is short and ours, so long
/// names still fit and a scan can tell our leftovers apart.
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
    int create(const QString &folder)
    {
        QByteArray pattern = QFile::encodeName(folder) + "/.pixtrim-XXXXXX";
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            return errno;
        }
        ::close(fd);
        m_path = QFile::decodeName(pattern);
        return 0;
    }

    const QString &path() const
    {
        return m_path;
    }

    /// Puts the file in place of @p target in one step, so the target is never
    /// seen half-written.
    bool renameOnto(const QString &target)
    {
        if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(target).constData()) != 0) {
            return false;
        }
        m_path.clear();
        return true;
    }

private:
    QString m_path;
};

/// Copies the bytes of @p source over @p destination; returns 0 or the errno
/// of the first failed call, so a full disk is told apart.
int copyContents(const QString &source, const QString &destination)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return errno;
    }
    const int out = ::open(QFile::encodeName(destination).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0 && errno != EINTR) {
                error = errno;
            } else if (put > 0) {
                done += put;
            }
        }
        if (error != 0) {
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0 && error == 0) {
        error = errno;
    }
    return error;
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
    if (error == ENOSPC || error == EDQUOT) {
        return i18nc("@info", "Not enough space on the disk");
    }
    if (error == ENAMETOOLONG) {
        return i18nc("@info", "The name of the new file would be too long");
    }
    return i18nc("@info", "Cannot write to the folder %1", folder);
}

/// How the frame treats one tool's result.
struct Expectation {
    ImageType type = ImageType::Unsupported;
    Fidelity fidelity = Fidelity::SameDimensions;
    /// The tool drops the EXIF block, and with it the orientation to put back.
    bool stripsMetadata = false;
};

/// Checks a result, then puts it in place; a result larger than the source is
/// not one. Returns the reason the file was left as it was, or nothing, and
/// adds what the console should also show to @p note.
QCoro::Task<QString> commit(const QString &source,
                            const FileIdentity &before,
                            const QString &target,
                            bool inPlace,
                            TempFile &result,
                            const QString &program,
                            Expectation expectation,
                            QString *note)
{
    const QString folder = QFileInfo(target).absolutePath();
    const qint64 resultSize = QFileInfo(result.path()).size();
    if (resultSize <= 0) {
        co_return outOfSpace(folder, before.size) ? writeFailure(ENOSPC, folder) : i18nc("@info", "%1 produced no output", program);
    }
    const QString changed = i18nc("@info", "The file changed while it was being optimized");
    if (identityOf(source) != before) {
        co_return changed;
    }
    QString error;
    if (resultSize > before.size) {
        if (inPlace) {
            co_return QString();
        }
        // The new file is then a plain copy, which the list shows as "No change".
        if (const int copied = copyContents(source, result.path())) {
            co_return writeFailure(copied, folder);
        }
    } else {
        if (expectation.stripsMetadata && !keepOrientation(source, result.path(), &error)) {
            co_return error;
        }
        const Verification verification = co_await verifyResult(source, result.path(), expectation.type, expectation.fidelity);
        if (!verification.passed) {
            *note = verification.reason;
            co_return outOfSpace(folder, before.size) ? writeFailure(ENOSPC, folder)
                                                      : i18nc("@info", "The result did not pass verification; the file was left as it was");
        }
    }

    if (!copyFileAttributes(source, result.path(), inPlace ? ResultPlace::InPlace : ResultPlace::Beside, &error) || !syncFile(result.path(), &error)) {
        co_return error;
    }
    if (identityOf(source) != before) {
        co_return changed;
    }
    struct stat links;
    if (inPlace && ::stat(QFile::encodeName(target).constData(), &links) == 0 && links.st_nlink > 1) {
        // Every other name of the file must see the new bytes too.
        if (!writeIntoExistingInode(result.path(), target, &error)) {
            co_return error;
        }
    } else if (!result.renameOnto(target)) {
        co_return writeFailure(errno, folder);
    }
    // The rename itself must survive a power loss too.
    syncDirectory(folder);
    co_return QString();
}

QCoro::Task<OptimizeResult> optimize(const ImageInfo &image, ConsoleLog *consoleLog, Tool tool, Expectation expectation, ToolStopper *stopper)
{
    QPointer<ConsoleLog> log(consoleLog);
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
    QString note;
    ToolRun run;
    TempFile result;
    struct stat sourceStat;
    // Taken before the tool starts, so a newer save is never overwritten.
    const std::optional<FileIdentity> before = identityOf(source);
    if (source.isEmpty()) {
        error = i18nc("@info", "Not a local file");
    } else if (!before || ::stat(QFile::encodeName(source).constData(), &sourceStat) != 0) {
        error = i18nc("@info", "The file no longer exists");
    } else if (!S_ISREG(sourceStat.st_mode)) {
        error = i18nc("@info", "Not a regular file");
    } else if (::access(QFile::encodeName(source).constData(), R_OK) != 0) {
        error = i18nc("@info", "Cannot read the file");
    } else if (const int created = result.create(folder)) {
        error = writeFailure(created, folder);
    } else if (const int copied = tool.output == Tool::Output::Copy ? copyContents(source, result.path()) : 0) {
        error = writeFailure(copied, folder);
    } else {
        run = co_await runTool(tool.program,
                               tool.arguments(source, result.path()),
                               sourceStat.st_size,
                               tool.output == Tool::Output::StandardOutput ? result.path() : QString(),
                               stopper);
        if (!run.stopped) {
            error = failureReason(tool.program, run);
            if (!error.isEmpty() && outOfSpace(folder, sourceStat.st_size)) {
                error = writeFailure(ENOSPC, folder);
            } else if (error.isEmpty()) {
                error = co_await commit(source, *before, target, inPlace, result, tool.program, expectation, &note);
            }
        }
    }
    if (log) {
        const bool recordsOutput = tool.recorded == Tool::Stream::StandardOutput;
        QString text = QString::fromUtf8(recordsOutput ? run.standardOutput : run.standardError);
        // A failed run's other stream often says why (scour prints its traceback there).
        const QByteArray &other = recordsOutput ? run.standardError : run.standardOutput;
        if (!error.isEmpty() && tool.output != Tool::Output::StandardOutput && !other.isEmpty()) {
            if (!text.isEmpty() && !text.endsWith(u'\n')) {
                text += u'\n';
            }
            text += QString::fromUtf8(other);
        }
        if (!note.isEmpty()) {
            if (!text.isEmpty() && !text.endsWith(u'\n')) {
                text += u'\n';
            }
            text += note;
        }
        log->addEntry(text, source);
    }
    if (run.stopped) {
        co_return {OptimizeResult::Outcome::Stopped, {}};
    }
    co_return {error.isEmpty() ? OptimizeResult::Outcome::Optimized : OptimizeResult::Outcome::Failed, error};
}

QCoro::Task<OptimizeResult> unsupported()
{
    co_return {OptimizeResult::Outcome::Failed, i18nc("@info", "Unsupported file type")};
}
}

QCoro::Task<OptimizeResult> optimizeImage(Config *settings, const ImageInfo &image, ConsoleLog *log, ToolStopper *stopper)
{
    if (const ToolRow *row = toolFor(image.type)) {
        return optimize(image,
                        log,
                        row->tool(settings),
                        {image.type, fidelityFor(settings, image.type), row->stripsMetadata && !settings->keepMetadata()},
                        stopper);
    }
    return unsupported();
}
