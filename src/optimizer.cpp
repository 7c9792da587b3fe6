// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "optimizer.h"

#include <functional>

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>

#include <KLocalizedString>

#include <sys/stat.h>
#include <unistd.h>

#include "consolelog.h"
#include "pixtrimconfig.h"
#include "toolprocess.h"

using namespace Qt::StringLiterals;

namespace
{
/// A file of ours beside the target; removed when it goes out of scope unless
/// it was renamed onto the target.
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

    bool create(const QString &target)
    {
        const QFileInfo info(target);
        QTemporaryFile file(info.absolutePath() + u"/."_s + info.fileName() + u".XXXXXX"_s);
        file.setAutoRemove(false);
        if (!file.open()) {
            return false;
        }
        m_path = file.fileName();
        return true;
    }

    const QString &path() const
    {
        return m_path;
    }

    /// Gives the file the mode and owner of @p like, then puts it in place of
    /// @p target in one step, so the target is never seen half-written.
    bool replace(const QString &target, const QString &like)
    {
        const QByteArray path = QFile::encodeName(m_path);
        struct stat st;
        if (::stat(QFile::encodeName(like).constData(), &st) == 0) {
            if (::chmod(path.constData(), st.st_mode & 07777) != 0) {
                return false;
            }
            // Only succeeds for root or when nothing changes; either way the mode is right.
            [[maybe_unused]] const int ignored = ::chown(path.constData(), st.st_uid, st.st_gid);
        }
        if (::rename(path.constData(), QFile::encodeName(target).constData()) != 0) {
            return false;
        }
        m_path.clear();
        return true;
    }

private:
    QString m_path;
};

bool copyOver(const QString &source, const QString &destination)
{
    QFile::remove(destination);
    return QFile::copy(source, destination);
}

/// What sets one format's tool apart from the others.
struct Tool {
    QString program;
    /// Builds the argument vector for reading @c source and leaving the result in @c output.
    std::function<QStringList(const QString &source, const QString &output)> arguments;
    enum class Output {
        File, ///< the tool writes the file named in its arguments
        Copy, ///< the tool rewrites a copy of the source in place
        StandardOutput, ///< the tool prints the image
    } output = Output::File;
    enum class Stream {
        StandardOutput,
        StandardError,
    } recorded = Stream::StandardError;
};

/// Puts an accepted result in place; a result larger than the source is not one.
QString commit(const QString &source, const QString &target, bool inPlace, TempFile &result, const QString &program)
{
    const qint64 resultSize = QFileInfo(result.path()).size();
    if (resultSize <= 0) {
        return i18nc("@info", "%1 produced no output", program);
    }
    if (resultSize > QFileInfo(source).size()) {
        if (inPlace) {
            return {};
        }
        // The new file is then a plain copy, which the list shows as "No change".
        if (!copyOver(source, result.path())) {
            return i18nc("@info", "Cannot write %1", target);
        }
    }
    if (!result.replace(target, source)) {
        return i18nc("@info", "Cannot write %1", target);
    }
    return {};
}

QCoro::Task<OptimizeResult> optimize(const ImageInfo &image, ConsoleLog *consoleLog, Tool tool, ToolStopper *stopper)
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

    QString error;
    ToolRun run;
    TempFile result;
    if (source.isEmpty()) {
        error = i18nc("@info", "Not a local file");
    } else if (!sourceInfo.isFile()) {
        error = i18nc("@info", "The file no longer exists");
    } else if (!result.create(target)) {
        error = i18nc("@info", "Cannot write to the folder %1", QFileInfo(target).absolutePath());
    } else if (tool.output == Tool::Output::Copy && !copyOver(source, result.path())) {
        error = i18nc("@info", "Cannot write to the folder %1", QFileInfo(target).absolutePath());
    } else {
        run = co_await runTool(tool.program,
                               tool.arguments(source, result.path()),
                               sourceInfo.size(),
                               tool.output == Tool::Output::StandardOutput ? result.path() : QString(),
                               stopper);
        error = run.stopped ? QString() : failureReason(tool.program, run);
        if (error.isEmpty() && !run.stopped) {
            error = commit(source, target, inPlace, result, tool.program);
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

QCoro::Task<OptimizeResult> optimizeJpeg(Config *settings, const ImageInfo &image, ConsoleLog *log, ToolStopper *stopper)
{
    QStringList options;
    if (!settings->keepMetadata()) {
        // The colour profile changes how the picture looks; it is not private data.
        options << u"--strip-all"_s << u"--keep-icc"_s;
    }
    if (settings->jpgProgressive()) {
        options << u"--all-progressive"_s;
    }
    if (!settings->jpgLossless()) {
        options << u"--max="_s + QString::number(settings->jpgLossyLevel());
    }
    options << u"-o"_s << u"-f"_s << u"--stdout"_s;
    return optimize(image,
                    log,
                    {u"jpegoptim"_s,
                     [options](const QString &source, const QString &) {
                         return options + QStringList{source};
                     },
                     Tool::Output::StandardOutput,
                     Tool::Stream::StandardError},
                    stopper);
}

QCoro::Task<OptimizeResult> optimizePng(Config *settings, const ImageInfo &image, ConsoleLog *log, ToolStopper *stopper)
{
    QStringList options{u"-o"_s, QString::number(settings->pngLosslessLevel())};
    if (!settings->keepMetadata()) {
        options << u"--strip"_s << u"safe"_s;
    }
    return optimize(image,
                    log,
                    {u"oxipng"_s,
                     [options](const QString &, const QString &output) {
                         return options + QStringList{output};
                     },
                     Tool::Output::Copy,
                     Tool::Stream::StandardError},
                    stopper);
}

QCoro::Task<OptimizeResult> optimizeSvg(Config *settings, const ImageInfo &image, ConsoleLog *log, ToolStopper *stopper)
{
    QStringList options;
    if (settings->svgMaximumLevel()) {
        options << u"--enable-viewboxing"_s << u"--enable-id-stripping"_s << u"--enable-comment-stripping"_s << u"--shorten-ids"_s << u"--indent=none"_s;
    }
    return optimize(image,
                    log,
                    {u"scour"_s,
                     [options](const QString &source, const QString &output) {
                         return QStringList{u"-i"_s, source, u"-o"_s, output} + options;
                     },
                     Tool::Output::File,
                     Tool::Stream::StandardOutput},
                    stopper);
}

QCoro::Task<OptimizeResult> optimizeWebp(Config *settings, const ImageInfo &image, ConsoleLog *log, ToolStopper *stopper)
{
    QStringList options{u"-metadata"_s, settings->keepMetadata() ? u"all"_s : u"icc"_s};
    if (settings->webpLossless()) {
        options << u"-lossless"_s;
    }
    options << u"-mt"_s;
    options << u"-m"_s << QString::number(settings->webpLosslessLevel());
    options << u"-q"_s << QString::number(settings->webpLossless() ? 100 : settings->webpLossyLevel());
    return optimize(image,
                    log,
                    {u"cwebp"_s,
                     [options](const QString &source, const QString &output) {
                         return QStringList{source} + options + QStringList{u"-o"_s, output};
                     },
                     Tool::Output::File,
                     Tool::Stream::StandardError},
                    stopper);
}
}

QCoro::Task<OptimizeResult> optimizeImage(Config *settings, const ImageInfo &image, ConsoleLog *log, ToolStopper *stopper)
{
    switch (image.type) {
    case ImageType::Png:
        return optimizePng(settings, image, log, stopper);
    case ImageType::Jpeg:
        return optimizeJpeg(settings, image, log, stopper);
    case ImageType::Svg:
        return optimizeSvg(settings, image, log, stopper);
    case ImageType::Webp:
        return optimizeWebp(settings, image, log, stopper);
    case ImageType::Unsupported:
        break;
    }
    return unsupported();
}
