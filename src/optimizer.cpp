// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "optimizer.h"

#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <QCoroFuture>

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
#include "originals.h"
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
};

/// Checks a result, then puts it in place; a result larger than the source is
/// not one, and without one (@p produced false) a new file is a plain copy.
/// Returns the reason the file was left as it was, or nothing, and adds what
/// the console should also show to @p note.
QCoro::Task<QString> commit(const QString &source,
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
                            bool *belowFloor)
{
    const QString folder = QFileInfo(target).absolutePath();
    const qint64 resultSize = QFileInfo(result.path()).size();
    if (produced && resultSize <= 0) {
        co_return outOfSpace(folder, before.size) ? writeFailure(ENOSPC, folder) : i18nc("@info", "%1 produced no output", program);
    }
    const QString changed = i18nc("@info", "The file changed while it was being optimized");
    if (identityOf(source) != before) {
        co_return changed;
    }
    QString error;
    if (!produced || resultSize > before.size) {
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
        const Verification verification = co_await verifyResult(source, result.path(), expectation.type, expectation.fidelity, expectation.perceptualFloor);
        // Stopped or quitting while the result was checked: leave everything as it was.
        if ((stopper && stopper->isStopped()) || RunningTools::instance()->isEnding()) {
            co_return QString();
        }
        if (expectation.fidelity == Fidelity::Perceptual && verification.passed) {
            *note = u"SSIM %1 against the source (at least %2)"_s.arg(verification.score, 0, 'f', 4).arg(expectation.perceptualFloor);
        }
        if (!verification.passed) {
            *note = verification.reason;
            *belowFloor = expectation.fidelity == Fidelity::Perceptual && verification.score > -1 && verification.score < expectation.perceptualFloor;
            co_return outOfSpace(folder, before.size) ? writeFailure(ENOSPC, folder)
                                                      : i18nc("@info", "The result did not pass verification; the file was left as it was");
        }
    }

    if (!copyFileAttributes(source, result.path(), inPlace ? ResultPlace::InPlace : ResultPlace::Beside, &error)
        || (expectation.keepDates && !setFileTimes(result.path(), times, &error)) || !syncFile(result.path(), &error)) {
        co_return error;
    }
    if (identityOf(source) != before) {
        co_return changed;
    }
    struct stat links;
    // Every other name of the file must see the new bytes too.
    const bool linked = inPlace && ::stat(QFile::encodeName(target).constData(), &links) == 0 && links.st_nlink > 1;
    if (inPlace && expectation.trashOriginal) {
        error = co_await Originals::self()->moveToTrash(target, linked ? Originals::Keep::Copy : Originals::Keep::Move);
        if (!error.isEmpty()) {
            co_return error;
        }
    }
    if (linked) {
        if (!writeIntoExistingInode(result.path(), target, &error) || (expectation.keepDates && !setFileTimes(target, times, &error))) {
            co_return error;
        }
    } else if (!result.renameOnto(target)) {
        co_return writeFailure(errno, folder);
    }
    // The rename itself must survive a power loss too.
    syncDirectory(folder);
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

/// The reason @p run of @p tool failed, in the tool's own terms where it has them.
QString explainFailure(const Tool &tool, const ToolRun &run, const QString &folder)
{
    const QString reason = failureReason(tool.program, run);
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
                return i18nc("@info", "The image is damaged");
            case ToolFailure::Unsupported:
                return i18nc("@info", "The image uses a feature that %1 does not support", tool.program);
            }
        }
    }
    return reason;
}

/// Sets @p belowFloor when a lossy step's result looked too unlike the source.
QCoro::Task<OptimizeResult>
optimize(Config *settings, const ImageInfo &image, ConsoleLog *consoleLog, Plan plan, Expectation expectation, ToolStopper *stopper, bool *belowFloor)
{
    // Quitting waits for this frame, so its temporary file goes with it.
    const RunningTools::Work work;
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
    QString text;
    QString detail = plan.detail;
    bool stopped = false;
    std::unique_ptr<TempFile> result = std::make_unique<TempFile>();
    bool produced = false;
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
    } else if (const int created = result->create(folder)) {
        error = writeFailure(created, folder);
    } else {
        // With no tool to read it, nothing else would find it damaged.
        if (plan.steps.isEmpty()) {
            const Verification check = co_await verifySource(source, image.type);
            stopped = (stopper && stopper->isStopped()) || RunningTools::instance()->isEnding();
            if (!stopped && !check.passed) {
                error = i18nc("@info", "The image is damaged");
                note = check.reason;
            }
        }
        // Each step reads what the one before left, the first the source.
        QString input = source;
        for (const Step &step : std::as_const(plan.steps)) {
            const Tool &tool = step.tool;
            program = tool.program;
            auto output = std::make_unique<TempFile>();
            if (const int created = output->create(folder)) {
                error = writeFailure(created, folder);
                break;
            }
            if (const int copied = tool.output == Tool::Output::Copy ? copyContents(input, output->path()) : 0) {
                error = writeFailure(copied, folder);
                break;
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
            error = explainFailure(tool, run, folder);
            if (const int lack = error.isEmpty() ? 0 : lackOfRoom(output->path(), sourceStat.st_size)) {
                error = writeFailure(lack, folder);
            }
            if (!error.isEmpty() || (step.finish && !step.finish(source, output->path(), &error))) {
                break;
            }
            if (!step.taken.isEmpty()) {
                detail = step.taken;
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
        if (error.isEmpty() && !stopped) {
            error = co_await commit(source, *before, *times, target, inPlace, *result, produced, program, expectation, stopper, &note, belowFloor);
        }
    }
    if (log) {
        // A failed run's other stream often says why (scour prints its traceback there).
        if (!error.isEmpty() && !lastTool.program.isEmpty() && lastTool.output != Tool::Output::StandardOutput) {
            appendLine(&text, streamOf(lastTool, lastRun, true));
        }
        appendLine(&text, note);
        log->addEntry(text, source);
    }
    // A stop that came while the result was checked left it where it was.
    const bool stoppedLate = error.isEmpty() && !result->path().isEmpty() && ((stopper && stopper->isStopped()) || RunningTools::instance()->isEnding());
    if (stopped || stoppedLate) {
        co_return {OptimizeResult::Outcome::Stopped, {}, {}};
    }
    if (!error.isEmpty()) {
        co_return {OptimizeResult::Outcome::Failed, error, {}};
    }
    co_return {OptimizeResult::Outcome::Optimized, {}, detail};
}

QCoro::Task<OptimizeResult> unsupported()
{
    co_return {OptimizeResult::Outcome::Failed, i18nc("@info", "Unsupported file type"), {}};
}
}

int jobCount(Config *settings)
{
    return settings->parallelJobs() > 0 ? settings->parallelJobs() : std::max(1, QThread::idealThreadCount());
}

QCoro::Task<OptimizeResult> optimizeImage(Config *settings, const ImageInfo &image, ConsoleLog *log, ToolStopper *stopper)
{
    if (image.type == ImageType::Unsupported) {
        co_return co_await unsupported();
    }
    Plan plan = planFor(settings, image);
    const Expectation expectation{image.type, plan.fidelity, false, settings->keepFileDates(), settings->trashOriginals(), 0};
    Plan lossless = plan;
    lossless.steps.removeIf([](const Step &step) {
        return step.lossy;
    });
    lossless.detail = i18nc("@info:status how the image was compressed", "Lossless: lossy looked too unlike the original");
    bool belowFloor = false;
    OptimizeResult result = co_await optimize(settings, image, log, std::move(plan), expectation, stopper, &belowFloor);
    // Like pngquant's own "quality too low": the image then takes the lossless path.
    if (belowFloor && !lossless.steps.isEmpty()) {
        result = co_await optimize(settings, image, log, std::move(lossless), expectation, stopper, &belowFloor);
    }
    co_return result;
}
