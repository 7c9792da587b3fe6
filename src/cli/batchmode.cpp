// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "batchmode.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <KAboutData>
#include <KLocalizedString>
#include <KSignalHandler>

#include <csignal>

#include <sys/ioctl.h>
#include <unistd.h>

#include "arguments.h"
#include "clilogging.h"
#include "imageinfo.h"
#include "imagemodel.h"
#include "optimizer.h"
#include "pixtrimconfig.h"
#include "sizechange.h"

using namespace Qt::StringLiterals;

namespace
{
const QString batchOption = u"batch"_s;
const QString inPlaceOption = u"in-place"_s;
const QString suffixOption = u"suffix"_s;
const QString jobsOption = u"jobs"_s;
const QString keepMetadataOption = u"keep-metadata"_s;
const QString stripMetadataOption = u"strip-metadata"_s;
const QString lossyOption = u"lossy"_s;
const QString losslessOption = u"lossless"_s;
const QString jpegQualityOption = u"jpeg-quality"_s;
const QString jpegProgressiveOption = u"jpeg-progressive"_s;
const QString pngLevelOption = u"png-level"_s;
const QString pngQualityOption = u"png-quality"_s;
const QString webpQualityOption = u"webp-quality"_s;
const QString webpEffortOption = u"webp-effort"_s;
const QString svgMaximumOption = u"svg-maximum"_s;
const QString maxMegapixelsOption = u"max-megapixels"_s;
const QString jsonOption = u"json"_s;
const QString forceOption = u"force"_s;

const QStringList &batchOptions()
{
    static const QStringList names{batchOption,
                                   inPlaceOption,
                                   suffixOption,
                                   jobsOption,
                                   keepMetadataOption,
                                   stripMetadataOption,
                                   lossyOption,
                                   losslessOption,
                                   jpegQualityOption,
                                   jpegProgressiveOption,
                                   pngLevelOption,
                                   pngQualityOption,
                                   webpQualityOption,
                                   webpEffortOption,
                                   svgMaximumOption,
                                   maxMegapixelsOption,
                                   jsonOption,
                                   forceOption};
    return names;
}

/// The names of the options among @p arguments, up to a "--" that ends them.
QStringList optionNames(const QStringList &arguments)
{
    QStringList names;
    for (const QString &argument : arguments.sliced(std::min<qsizetype>(1, arguments.size()))) {
        if (argument == "--"_L1) {
            break;
        }
        if (argument.startsWith("--"_L1)) {
            names.append(argument.mid(2).section(u'=', 0, 0));
        } else if (argument.startsWith(u'-') && argument.size() > 1) {
            names.append(argument.mid(1));
        }
    }
    return names;
}

void print(FILE *stream, const QString &text)
{
    // A report redirected to a full disk or a closed pipe is lost; the log says so.
    if (std::fputs(text.toLocal8Bit().constData(), stream) < 0 || std::fflush(stream) != 0) {
        qCWarning(PIXTRIM_CLI) << "cannot write the report:" << qt_error_string(errno);
    }
}

int usageError(const QString &message)
{
    print(stderr, u"pixtrim: %1\n%2\n"_s.arg(message, i18nc("@info:shell", "Run “pixtrim --help” to see the options.")));
    return 2;
}

/// Reads the whole-number option @p name into @p value when it is given.
bool readNumber(const QCommandLineParser &parser, const QString &name, int min, int max, std::optional<int> *value, QString *error)
{
    if (!parser.isSet(name)) {
        return true;
    }
    bool ok = false;
    const int number = parser.value(name).toInt(&ok);
    if (!ok || number < min || number > max) {
        *error = i18nc("@info:shell", "--%1 takes a whole number from %2 to %3, not “%4”", name, min, max, parser.value(name));
        return false;
    }
    *value = number;
    return true;
}

/// Changes the settings for this run only, as the options ask; they are never
/// saved. Returns what is wrong with the options, or nothing.
QString applyOverrides(const QCommandLineParser &parser)
{
    const std::pair<QString, QString> exclusive[] = {
        {inPlaceOption, suffixOption},
        {keepMetadataOption, stripMetadataOption},
        {lossyOption, losslessOption},
        {losslessOption, jpegQualityOption},
        {losslessOption, pngQualityOption},
        {losslessOption, webpQualityOption},
    };
    for (const auto &[first, second] : exclusive) {
        if (parser.isSet(first) && parser.isSet(second)) {
            return i18nc("@info:shell", "--%1 and --%2 cannot be used together", first, second);
        }
    }

    QString error;
    std::optional<int> jobs, jpegQuality, pngLevel, pngQuality, webpQuality, webpEffort, maxMegapixels;
    if (!readNumber(parser, jobsOption, 0, 1024, &jobs, &error) || !readNumber(parser, jpegQualityOption, 10, 100, &jpegQuality, &error)
        || !readNumber(parser, pngLevelOption, 1, 6, &pngLevel, &error) || !readNumber(parser, pngQualityOption, 10, 100, &pngQuality, &error)
        || !readNumber(parser, webpQualityOption, 10, 100, &webpQuality, &error) || !readNumber(parser, webpEffortOption, 0, 6, &webpEffort, &error)
        || !readNumber(parser, maxMegapixelsOption, 1, 1000000, &maxMegapixels, &error)) {
        return error;
    }
    const QString suffix = parser.value(suffixOption);
    if (parser.isSet(suffixOption) && !isUsableSuffix(suffix)) {
        return i18nc("@info:shell", "--%1 needs a text that can be part of a file name", suffixOption);
    }

    // A setting the administrator locked keeps its value; say so rather than
    // run with something else than asked.
    QStringList locked;
    const auto set = [&locked](const QString &option, auto setter, auto getter, const auto &value) {
        setter(value);
        if (getter() != value && !locked.contains(option)) {
            locked.append(option);
        }
    };
    if (parser.isSet(inPlaceOption)) {
        set(inPlaceOption, &Config::setSafeMode, &Config::safeMode, false);
    }
    // A script that asks for in place means it; a Trash needs a desktop session
    // and on a server is nobody's.
    Config::setTrashOriginals(false);
    // Nobody is there to fetch an existing file of the result's name back from the Trash.
    setExistingFiles(parser.isSet(forceOption) ? ExistingFiles::Replace : ExistingFiles::Refuse);
    if (parser.isSet(suffixOption)) {
        set(suffixOption, &Config::setSafeMode, &Config::safeMode, true);
        set(suffixOption, &Config::setSuffix, &Config::suffix, suffix);
    }
    if (jobs) {
        set(jobsOption, &Config::setParallelJobs, &Config::parallelJobs, *jobs);
    }
    if (parser.isSet(keepMetadataOption) || parser.isSet(stripMetadataOption)) {
        const QString option = parser.isSet(keepMetadataOption) ? keepMetadataOption : stripMetadataOption;
        set(option, &Config::setKeepMetadata, &Config::keepMetadata, parser.isSet(keepMetadataOption));
    }
    if (parser.isSet(lossyOption) || parser.isSet(losslessOption)) {
        const QString option = parser.isSet(lossyOption) ? lossyOption : losslessOption;
        const bool lossless = parser.isSet(losslessOption);
        set(option, &Config::setJpegLossless, &Config::jpegLossless, lossless);
        set(option, &Config::setPngLossless, &Config::pngLossless, lossless);
        set(option, &Config::setWebpLossless, &Config::webpLossless, lossless);
    }
    if (jpegQuality) {
        set(jpegQualityOption, &Config::setJpegLossless, &Config::jpegLossless, false);
        set(jpegQualityOption, &Config::setJpegQuality, &Config::jpegQuality, *jpegQuality);
    }
    if (parser.isSet(jpegProgressiveOption)) {
        set(jpegProgressiveOption, &Config::setJpegProgressive, &Config::jpegProgressive, true);
    }
    if (pngLevel) {
        set(pngLevelOption, &Config::setPngLosslessLevel, &Config::pngLosslessLevel, *pngLevel);
    }
    if (pngQuality) {
        set(pngQualityOption, &Config::setPngLossless, &Config::pngLossless, false);
        set(pngQualityOption, &Config::setPngLossyQuality, &Config::pngLossyQuality, *pngQuality);
    }
    if (webpQuality) {
        set(webpQualityOption, &Config::setWebpLossless, &Config::webpLossless, false);
        set(webpQualityOption, &Config::setWebpQuality, &Config::webpQuality, *webpQuality);
    }
    if (webpEffort) {
        set(webpEffortOption, &Config::setWebpEffort, &Config::webpEffort, *webpEffort);
    }
    if (parser.isSet(svgMaximumOption)) {
        set(svgMaximumOption, &Config::setSvgMaximumLevel, &Config::svgMaximumLevel, true);
    }
    if (maxMegapixels) {
        set(maxMegapixelsOption, &Config::setMaxMegapixels, &Config::maxMegapixels, *maxMegapixels);
    }
    if (!locked.isEmpty()) {
        return i18nc("@info:shell %1 is a list of options", "The administrator locked the settings of %1", u"--"_s + locked.join(", --"_L1));
    }
    return {};
}

/// Drives the window's list model over the files and reports as they finish.
class Batch : public QObject
{
public:
    explicit Batch(bool json)
        : m_json(json)
        , m_out(json ? stderr : stdout)
        , m_bar(::isatty(STDERR_FILENO) && qgetenv("TERM") != "dumb")
    {
        connect(&m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row) {
                update(row);
            }
            drawBar();
        });
        connect(&m_model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
            for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                update(row);
            }
            drawBar();
        });
        connect(&m_model, &ImageModel::runningChanged, this, &Batch::finishLater);
        connect(&m_model, &ImageModel::scanningChanged, this, &Batch::finishLater);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            KSignalHandler::self()->watchSignal(signal);
        }
        connect(KSignalHandler::self(), &KSignalHandler::signalReceived, this, &Batch::interrupt);
    }

    void start(const QList<QUrl> &urls)
    {
        m_model.addImages(urls);
        finishLater();
    }

private:
    struct Record {
        QString path;
        QString name;
        int state = ImageModel::Waiting;
        qint64 size = 0;
        qint64 newSize = -1;
        QString result;
        QString error;

        bool finished() const
        {
            return state != ImageModel::Waiting && state != ImageModel::Working;
        }
    };

    static QString localPath(const QString &url)
    {
        const QUrl parsed(url);
        return parsed.isLocalFile() ? parsed.toLocalFile() : url;
    }

    /// Paths beneath the current folder are shown relative to it.
    static QString shownPath(const QString &path)
    {
        const QString relative = QDir::current().relativeFilePath(path);
        return relative.startsWith("../"_L1) || QDir::isAbsolutePath(relative) ? path : relative;
    }

    void update(int row)
    {
        const QModelIndex index = m_model.index(row);
        const QString url = index.data(ImageModel::FilenameRole).toString();
        auto found = m_recordOf.constFind(url);
        if (found == m_recordOf.cend()) {
            const QString path = localPath(url);
            found = m_recordOf.insert(url, m_records.size());
            Record record;
            record.path = path;
            record.name = shownPath(path);
            m_records.append(record);
        }
        Record &record = m_records[*found];
        const bool wasFinished = record.finished();
        record.state = index.data(ImageModel::StateRole).toInt();
        record.size = index.data(ImageModel::SizeRole).toLongLong();
        record.error = index.data(ImageModel::ErrorRole).toString();
        if (record.state == ImageModel::Done) {
            record.newSize = index.data(ImageModel::AlreadyOptimizedRole).toBool() ? record.size : index.data(ImageModel::NewSizeRole).toLongLong();
            record.result = localPath(index.data(ImageModel::NewFilenameRole).toString());
        }
        m_current = record.name;
        if (record.finished() && !wasFinished) {
            ++m_finished;
            if (!m_bar || record.state != ImageModel::Done) {
                report(line(record));
            }
        }
    }

    QString line(const Record &record) const
    {
        if (record.state == ImageModel::Stopped) {
            return i18nc("@info:shell %1 is a file", "%1: stopped, left as it was", record.name);
        }
        if (record.state != ImageModel::Done) {
            return i18nc("@info:shell %1 is a file, %2 why it failed", "%1: failed: %2", record.name, record.error);
        }
        return i18nc("@info:shell %1 is a file, %2 its sizes before and after and the change",
                     "%1: %2",
                     record.name,
                     SizeChange::text(record.size, record.newSize));
    }

    /// Prints a line above the progress bar.
    void report(const QString &text)
    {
        clearBar();
        print(m_out, text + u'\n');
    }

    void clearBar()
    {
        if (m_bar) {
            print(stderr, u"\r\x1b[K"_s);
        }
    }

    void drawBar()
    {
        if (!m_bar || m_done) {
            return;
        }
        constexpr int cells = 20;
        const qsizetype total = m_records.size();
        const int filled = total > 0 ? int(cells * m_finished / total) : 0;
        QString text = u"[%1%2] %3/%4 %5"_s.arg(QString(filled, u'#'), QString(cells - filled, u'-')).arg(m_finished).arg(total).arg(m_current);
        winsize size{};
        const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        // Wider than the terminal, the line would wrap and never be overwritten.
        text.truncate(columns - 1);
        print(stderr, u"\r"_s + text + u"\x1b[K"_s);
    }

    void interrupt(int signal)
    {
        if (m_signal != 0) {
            return;
        }
        m_signal = signal;
        // The tools at work are ended; every file stays as it was.
        m_model.stop();
        report(i18nc("@info:shell", "Stopped: the files not yet done were left as they were."));
        drawBar();
        finishLater();
    }

    void finishLater()
    {
        QMetaObject::invokeMethod(this, &Batch::finishIfDone, Qt::QueuedConnection);
    }

    void finishIfDone()
    {
        if (m_done || m_model.running() || m_model.scanning()) {
            return;
        }
        m_done = true;
        clearBar();
        summarize();
        if (m_json) {
            print(stdout, QString::fromUtf8(QJsonDocument(toJson()).toJson()));
        }
        int failed = 0;
        for (const Record &record : std::as_const(m_records)) {
            failed += record.state != ImageModel::Done ? 1 : 0;
        }
        QCoreApplication::exit(m_signal != 0 ? 128 + m_signal : failed > 0 ? 1 : 0);
    }

    struct Totals {
        int optimized = 0;
        int unchanged = 0;
        int failed = 0;
        int stopped = 0;
        qint64 size = 0;
        qint64 newSize = 0;
    };

    Totals totals() const
    {
        Totals totals;
        for (const Record &record : m_records) {
            if (record.state == ImageModel::Done) {
                ++(record.newSize == record.size ? totals.unchanged : totals.optimized);
                totals.size += record.size;
                totals.newSize += record.newSize;
            } else if (record.state == ImageModel::Failed) {
                ++totals.failed;
            } else {
                ++totals.stopped;
            }
        }
        return totals;
    }

    void summarize()
    {
        const Totals sums = totals();
        QStringList counts;
        const std::pair<int, QString> parts[] = {
            {sums.optimized, i18ncp("@info:shell", "%1 optimized", "%1 optimized", sums.optimized)},
            {sums.unchanged, i18ncp("@info:shell", "%1 unchanged", "%1 unchanged", sums.unchanged)},
            {sums.failed, i18ncp("@info:shell", "%1 failed", "%1 failed", sums.failed)},
            {sums.stopped, i18ncp("@info:shell", "%1 not done", "%1 not done", sums.stopped)},
        };
        for (const auto &[count, text] : parts) {
            if (count > 0) {
                counts.append(text);
            }
        }
        QString text = m_records.isEmpty()
            ? i18nc("@info:shell", "No images found.") + u'\n'
            : i18ncp("@info:shell %2 is a list of counts", "%1 file: %2", "%1 files: %2", int(m_records.size()), counts.join(", "_L1)) + u'\n';
        if (sums.optimized + sums.unchanged > 0) {
            text += SizeChange::text(sums.size, sums.newSize) + u'\n';
        }
        if (sums.failed > 0) {
            text += i18nc("@info:shell", "Failed:") + u'\n';
            for (const Record &record : std::as_const(m_records)) {
                if (record.state == ImageModel::Failed) {
                    text += u"  %1: %2\n"_s.arg(record.name, record.error);
                }
            }
        }
        if (m_signal != 0) {
            text += i18nc("@info:shell", "Stopped by a signal before every file was done.") + u'\n';
        }
        print(m_out, text);
    }

    static QString stateName(int state)
    {
        switch (state) {
        case ImageModel::Done:
            return u"done"_s;
        case ImageModel::Failed:
            return u"failed"_s;
        default:
            // Waiting or at work when the batch was stopped.
            return u"stopped"_s;
        }
    }

    QJsonObject toJson() const
    {
        QJsonArray files;
        for (const Record &record : m_records) {
            const bool done = record.state == ImageModel::Done;
            const bool failed = record.state == ImageModel::Failed;
            files.append(QJsonObject{
                {u"path"_s, record.path},
                {u"state"_s, stateName(record.state)},
                {u"size"_s, record.size},
                {u"newSize"_s, done ? QJsonValue(record.newSize) : QJsonValue()},
                {u"result"_s, done ? QJsonValue(record.result) : QJsonValue()},
                {u"error"_s, failed ? QJsonValue(record.error) : QJsonValue()},
            });
        }
        const Totals sums = totals();
        return {
            {u"files"_s, files},
            {u"totals"_s,
             QJsonObject{
                 {u"files"_s, int(m_records.size())},
                 {u"optimized"_s, sums.optimized},
                 {u"unchanged"_s, sums.unchanged},
                 {u"failed"_s, sums.failed},
                 {u"stopped"_s, sums.stopped},
                 {u"size"_s, sums.size},
                 {u"newSize"_s, sums.newSize},
                 {u"saved"_s, sums.size - sums.newSize},
             }},
            {u"interrupted"_s, m_signal != 0},
        };
    }

    ImageModel m_model;
    QList<Record> m_records;
    /// Rows by their URL: a row removed when stopping keeps its record.
    QHash<QString, qsizetype> m_recordOf;
    const bool m_json;
    FILE *const m_out;
    const bool m_bar;
    qsizetype m_finished = 0;
    QString m_current;
    int m_signal = 0;
    bool m_done = false;
};
}

namespace BatchMode
{
bool needsDisplay(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    static const QStringList informational{u"h"_s, u"?"_s, u"help"_s, u"help-all"_s, u"v"_s, u"version"_s, u"author"_s, u"license"_s};
    const QStringList names = optionNames(arguments);
    return std::none_of(names.cbegin(), names.cend(), [](const QString &name) {
        return informational.contains(name) || batchOptions().contains(name);
    });
}

void addOptions(QCommandLineParser &parser)
{
    const QString number = i18nc("@info:shell placeholder of a value", "number");
    parser.addOptions({
        {batchOption, i18nc("@info:shell", "Optimize the files and folders without a window, report and exit.")},
        {inPlaceOption, i18nc("@info:shell", "Replace each file with its optimized version (safe mode off).")},
        {suffixOption,
         i18nc("@info:shell", "Write each result beside its file, with <text> added to the name before the extension (safe mode on)."),
         i18nc("@info:shell placeholder of a value", "text")},
        {jobsOption, i18nc("@info:shell", "Optimize <number> images at the same time; 0 means one per processor core."), number},
        {keepMetadataOption, i18nc("@info:shell", "Keep metadata in the optimized images.")},
        {stripMetadataOption, i18nc("@info:shell", "Remove metadata from the optimized images.")},
        {lossyOption, i18nc("@info:shell", "Use lossy compression for JPEG, PNG and WebP images.")},
        {losslessOption, i18nc("@info:shell", "Only use compression that does not reduce image quality.")},
        {jpegQualityOption, i18nc("@info:shell", "Lossy JPEG compression at quality <number>, 10 to 100."), number},
        {jpegProgressiveOption, i18nc("@info:shell", "Make progressive JPEG images.")},
        {pngLevelOption, i18nc("@info:shell", "Lossless PNG optimization level, 1 to 6."), number},
        {pngQualityOption, i18nc("@info:shell", "Lossy PNG compression at quality <number>, 10 to 100."), number},
        {webpQualityOption, i18nc("@info:shell", "Lossy WebP compression at quality <number>, 10 to 100."), number},
        {webpEffortOption, i18nc("@info:shell", "WebP compression effort, 0 (fast) to 6 (smallest)."), number},
        {svgMaximumOption, i18nc("@info:shell", "Optimize SVG images as far as possible.")},
        {maxMegapixelsOption,
         i18nc("@info:shell", "Optimize no image of more than <number> million pixels, for which the tools would need too much memory."),
         number},
        {jsonOption, i18nc("@info:shell", "Print a report in JSON on standard output, and nothing else there.")},
        {forceOption, i18nc("@info:shell", "Replace a file that has the name of a new result even when it is not Pixtrim's own earlier result.")},
    });
}

bool isRequested(const QStringList &arguments)
{
    const QStringList names = optionNames(arguments);
    return std::any_of(names.cbegin(), names.cend(), [](const QString &name) {
        return batchOptions().contains(name);
    });
}

int run(QCommandLineParser &parser, KAboutData &about)
{
    const QStringList arguments = QCoreApplication::arguments();
    if (!parser.parse(arguments)) {
        return usageError(parser.errorText());
    }
    // --help, --version, --author and --license print and exit here.
    parser.process(arguments);
    about.processCommandLine(&parser);

    if (!parser.isSet(batchOption)) {
        QStringList given;
        for (const QString &name : parser.optionNames()) {
            if (batchOptions().contains(name)) {
                given.append(u"--"_s + name);
            }
        }
        return usageError(i18ncp("@info:shell %2 is a list of options",
                                 "%2 only works together with --batch",
                                 "%2 only work together with --batch",
                                 int(given.size()),
                                 given.join(", "_L1)));
    }
    if (parser.positionalArguments().isEmpty()) {
        return usageError(i18nc("@info:shell", "No files or folders to optimize were given"));
    }
    if (const QString error = applyOverrides(parser); !error.isEmpty()) {
        return usageError(error);
    }

    QString error;
    const std::optional<QList<QUrl>> urls = Arguments::urlsOf(parser.positionalArguments(), &error);
    if (!urls) {
        print(stderr, u"pixtrim: %1\n"_s.arg(error));
        return 2;
    }

    Batch batch(parser.isSet(jsonOption));
    batch.start(*urls);
    return QCoreApplication::exec();
}
}
