// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <algorithm>

#include "batchmode.h"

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
#include "batchoptions.h"
#include "batchsummary.h"
#include "clilogging.h"
#include "imagemodel.h"
#include "sizechange.h"

using namespace Qt::StringLiterals;

namespace
{
// Carries one batch from the command line to the exit status. run() checks the options, makes the
// arguments absolute and hands them to a Batch, whose model works while the event loop turns. The
// model's row signals lead to update(), which copies a row into a Record and reports the file once
// it is finished. The running and scanning signals queue finishIfDone(), which prints the summary
// and, if asked for, the JSON, then ends the loop. Both reports are made from the records and not
// from the rows, so a row that has been removed still counts.
void print(FILE *stream, const QString &text)
{
    // A report redirected to a full disk or a closed pipe is lost; the log says so.
    if (std::fputs(text.toLocal8Bit().constData(), stream) < 0 || std::fflush(stream) != 0) {
        // fputs() may only fill the stream's buffer, so a full disk often shows first in the
        // fflush() of the condition. The flush also makes each line appear at once, even when
        // standard output goes to a file.
        qCWarning(PIXTRIM_CLI) << "cannot write the report:" << qt_error_string(errno);
    }
}

// Returns the status instead of exiting, so that run() can pass it on. The message goes to
// standard error, which leaves standard output empty for a script that reads the JSON there.
int usageError(const QString &message)
{
    // One arg() call with both texts fills the places in a single pass, so a "%2" inside the
    // message, say from a file name, stays as it is.
    print(stderr, u"pixtrim: %1\n%2\n"_s.arg(message, i18nc("@info:shell", "Run “pixtrim --help” to see the options.")));
    return 2;
}

/// Drives the window's list model over the files and reports as they finish.
class Batch : public QObject
{
public:
    // All connections are made here, before start() adds the first file, so no row is missed. With
    // JSON the report for people moves to standard error. The bar depends on standard error alone,
    // where it is drawn, so it still shows when standard output is redirected.
    explicit Batch(bool json)
        : m_json(json)
        , m_out(json ? stderr : stdout)
        , m_bar(::isatty(STDERR_FILENO) && qgetenv("TERM") != "dumb")
    {
        m_summary.setModel(&m_model);
        connect(&m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
            for (int row = first; row <= last; ++row) {
                update(row);
            }
            // Drawn once for each signal, after all its rows, and not once for each row.
            drawBar();
        });
        // A changed row takes the same way as a new one: update() finds its record by the URL and
        // refreshes it.
        connect(&m_model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
            for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                update(row);
            }
            drawBar();
        });
        // Work and scanning may end in either order, so both signals ask for the check, and
        // finishIfDone() looks at both states.
        connect(&m_model, &ImageModel::runningChanged, this, &Batch::finishLater);
        connect(&m_model, &ImageModel::scanningChanged, this, [this] {
            // The count is whole now: "of at least" becomes "of".
            drawBar();
            finishLater();
        });
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            KSignalHandler::self()->watchSignal(signal);
        }
        // KSignalHandler passes a signal on through the event loop, so interrupt() may print and
        // call the model, which a plain signal handler must not do.
        connect(KSignalHandler::self(), &KSignalHandler::signalReceived, this, &Batch::interrupt);
    }

    /// @p urls are the absolute forms of @p given, one for each.
    void start(const QStringList &given, const QList<QUrl> &urls)
    {
        // The two lists are walked side by side, and the loop ends with the shorter. A remote URL
        // gets no entry, as shownPath() compares local paths only.
        for (qsizetype i = 0; i < urls.size() && i < given.size(); ++i) {
            if (urls.at(i).isLocalFile()) {
                QString shown = given.at(i);
                // "site//" becomes "site", so a file beneath it is shown as "site/a.png" and not
                // "site//a.png". The root folder "/" keeps its only slash.
                while (shown.size() > 1 && shown.endsWith(u'/')) {
                    shown.chop(1);
                }
                m_given.append({urls.at(i).toLocalFile(), given.at(i).contains("://"_L1) ? urls.at(i).toLocalFile() : shown});
            }
        }
        // m_given has to be complete by now: a row may be inserted during this call, and update()
        // asks shownPath() for the name only once, when it makes the record.
        m_model.addImages(urls);
        // Should the arguments start no work at all, this check ends the batch. Otherwise it finds
        // the model busy and does nothing.
        finishLater();
    }

private:
    // What the report needs of one row, copied because the row may be gone by the time the report
    // is made. The initial values are those of a file nothing has happened to yet.
    struct Record {
        // Absolute for a local file. The JSON gives this path, and skippedPaths() compares with
        // it.
        QString path;
        // The path as the command line named it, for the lines people read.
        QString name;
        int state = ImageModel::Waiting;
        qint64 size = 0;
        // In bytes like the size; -1 until the file is done.
        qint64 newSize = -1;
        // Where the result is. Filled in only for a file that is done, as are newSize and detail.
        QString result;
        QString error;
        QString reason;
        /// What happened besides the sizes, such as "Resized to 2048×1365 · Converted to WebP".
        QString detail;
        /// Done before under the same settings; no tool ran.
        bool finishedBefore = false;

        // Done, Failed, Warning and Stopped are all final here. update() counts and reports a file
        // when this turns from false to true.
        bool finished() const
        {
            return state != ImageModel::Waiting && state != ImageModel::Working;
        }
    };

    // A text that is no local file URL comes back unchanged, so a remote URL still has something
    // to be shown by.
    static QString localPath(const QString &url)
    {
        const QUrl parsed(url);
        return parsed.isLocalFile() ? parsed.toLocalFile() : url;
    }

    /// The files the folders held that are no images, but for those also named on their own.
    QStringList skippedPaths() const
    {
        // Without this, such a file would be in the JSON twice, once with its own state and once
        // as skipped, and in two of the totals.
        QSet<QString> named;
        for (const Record &record : m_records) {
            named.insert(record.path);
        }
        QStringList paths = m_model.skippedPaths();
        paths.removeIf([&named](const QString &path) {
            return named.contains(path);
        });
        return paths;
    }

    /// A path as the command line named it: a file beneath a folder given as
    /// "site" is "site/img/a.png", one beneath "/srv/site" keeps that start.
    QString shownPath(const QString &path) const
    {
        // The first argument that fits gives the name, so where two overlap the earlier one
        // counts.
        for (const auto &[absolute, shown] : m_given) {
            if (path == absolute) {
                return shown;
            }
            // The slash makes the match end at a folder's border: "/srv/site2/a.png" is not
            // beneath "/srv/site". The root folder has its slash already.
            const QString folder = absolute.endsWith(u'/') ? absolute : absolute + u'/';
            if (path.startsWith(folder)) {
                // With "/srv/site" given as "site", folder is "/srv/site/", 10 characters long. Of
                // "/srv/site/img/a.png" that leaves "img/a.png", and the name becomes
                // "site/img/a.png".
                return (shown.endsWith(u'/') ? shown : shown + u'/') + path.mid(folder.size());
            }
        }
        return path;
    }

    /// @p name cut to @p width characters in its middle, so that its start
    /// and its file name's end, with the extension, stay.
    static QString elideMiddle(const QString &name, qsizetype width)
    {
        if (name.size() <= width) {
            return name;
        }
        // There is no room for the ellipsis and a character beside it. A width of 1 gives the last
        // character; 0 or less, as when the counts fill the terminal, gives nothing.
        if (width < 2) {
            return name.right(std::max<qsizetype>(width, 0));
        }
        const qsizetype dot = name.lastIndexOf(u'.');
        // A dot counts only after the last slash: "v1.2/readme" has no extension. The length
        // includes the dot, so ".png" is 4.
        const qsizetype extension = dot > name.lastIndexOf(u'/') ? name.size() - dot : 0;
        // The tail gets half the room, or more if the extension and one character before it need
        // that. "holiday/photo-001.png" at width 11 has a tail of max(5, 5) = 5 and a start of 11
        // - 1 - 5 = 5 characters: "holid…1.png".
        const qsizetype tail = std::min(width - 1, std::max((width - 1) / 2, extension + 1));
        return name.left(width - 1 - tail) + u'…' + name.right(tail);
    }

    // Brings a row's record up to date, making it at the first sight of the URL. Only the change
    // from unfinished to finished counts and prints, so further signals about a finished row add
    // nothing.
    void update(int row)
    {
        const QModelIndex index = m_model.index(row);
        const QString url = index.data(ImageModel::FilenameRole).toString();
        auto found = m_recordOf.find(url);
        if (found == m_recordOf.end()) {
            const QString path = localPath(url);
            // The list's size before the append is the place the new record will have.
            found = m_recordOf.insert(url, m_records.size());
            Record record;
            record.path = path;
            record.name = shownPath(path);
            m_records.append(record);
        }
        // Taken only after the append above, which may move the records in memory.
        Record &record = m_records[*found];
        // Has to be read before the new state overwrites the old one.
        const bool wasFinished = record.finished();
        record.state = index.data(ImageModel::StateRole).toInt();
        record.size = index.data(ImageModel::SizeRole).toLongLong();
        record.error = index.data(ImageModel::ErrorRole).toString();
        record.reason = index.data(ImageModel::ReasonRole).toString();
        if (record.state == ImageModel::Done) {
            // When the model says the image was optimized already, its own size stands for the new
            // one, so it adds nothing to what was saved.
            record.newSize = index.data(ImageModel::AlreadyOptimizedRole).toBool() ? record.size : index.data(ImageModel::NewSizeRole).toLongLong();
            record.result = localPath(index.data(ImageModel::NewFilenameRole).toString());
            record.detail = index.data(ImageModel::DetailRole).toString();
        }
        // Set outside the block above, so it becomes false again should the row leave Done.
        record.finishedBefore = record.state == ImageModel::Done && index.data(ImageModel::FinishedBeforeRole).toBool();
        m_current = record.name;
        if (record.finished() && !wasFinished) {
            ++m_finished;
            // After a signal, the message that said so stands for every
            // file it stopped: their lines would only bury it.
            const bool stoppedBySignal = m_signal != 0 && record.state == ImageModel::Stopped;
            // With a bar, its count is enough for a file that went well, and only the others get a
            // line. Without one, each finished file gets its line.
            if (!stoppedBySignal && (!m_bar || record.state != ImageModel::Done)) {
                report(line(record));
            }
        }
    }

    /// The row's reason, and what the verifier found when it refused the result.
    static QString failure(const Record &record)
    {
        return record.reason.isEmpty() ? record.error
                                       : i18nc("@info:shell %1 is why a file failed, %2 what the check found", "%1 (%2)", record.error, record.reason);
    }

    // Expects a finished record; one still waiting would read as failed. The states without a
    // result are dealt with first, so the sizes are used only where newSize is set.
    QString line(const Record &record) const
    {
        if (record.state == ImageModel::Stopped) {
            return i18nc("@info:shell %1 is a file", "%1: stopped, left as it was", record.name);
        }
        if (record.state == ImageModel::Warning) {
            return i18nc("@info:shell %1 is a file, %2 what is wrong with it", "%1: warning: %2", record.name, record.error);
        }
        if (record.state != ImageModel::Done) {
            return i18nc("@info:shell %1 is a file, %2 why it failed", "%1: failed: %2", record.name, failure(record));
        }
        if (record.finishedBefore) {
            return i18nc("@info:shell %1 is a file", "%1: already optimized", record.name);
        }
        const QString sizes = SizeChange::text(record.size, record.newSize);
        if (!record.detail.isEmpty()) {
            return i18nc("@info:shell %1 is a file, %2 its sizes before and after and the change, %3 what else happened",
                         "%1: %2 · %3",
                         record.name,
                         sizes,
                         record.detail);
        }
        return i18nc("@info:shell %1 is a file, %2 its sizes before and after and the change", "%1: %2", record.name, sizes);
    }

    /// Prints a line above the progress bar.
    void report(const QString &text)
    {
        // The bar's line has no line break at its end, so the text would be appended to it. The
        // bar comes back with the next drawBar().
        clearBar();
        print(m_out, text + u'\n');
    }

    void clearBar()
    {
        if (m_bar) {
            // Back to the first column, then erase to the end of the line. Sent to a terminal
            // only, so no escape sequence ends up in a log.
            print(stderr, u"\r\x1b[K"_s);
        }
    }

    void drawBar()
    {
        // Once the summary is out, a late signal from the model must not draw a bar below it.
        if (!m_bar || m_done) {
            return;
        }
        constexpr int cells = 20;
        const qsizetype total = m_records.size();
        QString text;
        if (m_model.scanning()) {
            // The folders are still being listed: a bar would run ahead of the truth.
            text = i18nc("@info:shell %1 files done of at least %2 found so far", "%1 of at least %2", m_finished, total) + u' ';
        } else {
            // Multiplied before dividing, as whole numbers would otherwise give 0 until the end: 3
            // of 8 files fill 20 * 3 / 8 = 7 cells and leave 13. Without files there is nothing to
            // divide by.
            const int filled = total > 0 ? int(cells * m_finished / total) : 0;
            text = u"[%1%2] %3/%4 "_s.arg(QString(filled, u'#'), QString(cells - filled, u'-')).arg(m_finished).arg(total);
        }
        // Asked at each drawing, so the bar follows a resized window. A terminal that does not
        // tell its width, or says 0, is taken to have 80 columns.
        winsize size{};
        const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        // Wider than the terminal, the line would wrap and never be overwritten.
        text = QString(text + elideMiddle(m_current, columns - 1 - text.size())).left(columns - 1);
        // The new text overwrites the old, and only then is the rest of the line erased, which
        // removes the end of a longer name without flicker.
        print(stderr, u"\r"_s + text + u"\x1b[K"_s);
    }

    void interrupt(int signal)
    {
        // Only the first signal counts; it also decides the exit status.
        if (m_signal != 0) {
            return;
        }
        // Set before the model is stopped, because update() looks at it to leave out the lines of
        // the files that the stop ends.
        m_signal = signal;
        report(i18nc("@info:shell", "Stopped: the files not yet done were left as they were."));
        // The tools at work are ended; every file stays as it was.
        m_model.stop();
        drawBar();
        // If nothing was running, the stop may change no state, so the check is asked for here as
        // well.
        finishLater();
    }

    // Queued, so that the check runs after the handlers of the current signal, and from within the
    // event loop: QCoreApplication::exit() has no effect before exec(). Several waiting checks do
    // no harm, as the first to succeed sets m_done.
    void finishLater()
    {
        QMetaObject::invokeMethod(this, &Batch::finishIfDone, Qt::QueuedConnection);
    }

    void finishIfDone()
    {
        // Nothing running is not enough: while a folder is still being listed, more files may
        // come.
        if (m_done || m_model.running() || m_model.scanning()) {
            return;
        }
        // Set before anything is printed, so neither a second check nor a late drawBar() adds to
        // the report.
        m_done = true;
        clearBar();
        summarize();
        // The only thing that goes to standard output in this mode; the summary above went to
        // standard error.
        if (m_json) {
            print(stdout, QString::fromUtf8(QJsonDocument(toJson()).toJson()));
        }
        int failed = 0;
        for (const Record &record : std::as_const(m_records)) {
            // A warning, like a failure, is a file left as it was that someone should look at.
            failed += record.state != ImageModel::Done ? 1 : 0;
        }
        // A signal outweighs failures, even if the files were done by then: SIGINT, 2, gives 130
        // and SIGTERM, 15, gives 143. A batch that found no images ends with 0.
        QCoreApplication::exit(m_signal != 0 ? 128 + m_signal : failed > 0 ? 1 : 0);
    }

    // The counts from optimized to stopped share out the files of the list, each in one of them;
    // skipped files come on top. totals() fills the fields by position, so their order here must
    // match the one there.
    struct Totals {
        int optimized = 0;
        int unchanged = 0;
        int alreadyOptimized = 0;
        int failed = 0;
        int warnings = 0;
        int stopped = 0;
        int skipped = 0;
        qint64 size = 0;
        qint64 newSize = 0;
    };

    /// The list's own summary, in the report's terms: what is neither done,
    /// failed nor left with a warning was stopped, or never started. The
    /// sizes are of every file given, those not done at the size they kept.
    Totals totals() const
    {
        // Includes the unchanged files and those done before, which are taken out again below.
        const int done = m_summary.optimized();
        // The list's summary counts an image done before as done; here it has a count of its own.
        int finishedBefore = 0;
        // Those done before whose size did not change. The list's summary has them among its
        // unchanged ones, so they leave that count and not the optimized one.
        int finishedBeforeUnchanged = 0;
        for (const Record &record : std::as_const(m_records)) {
            if (record.finishedBefore) {
                ++finishedBefore;
                finishedBeforeUnchanged += record.newSize == record.size ? 1 : 0;
            }
        }
        // With 10 done, 4 of them unchanged, and 3 done before, 1 of these unchanged: 10 - 4 - (3
        // - 1) = 4 optimized, 4 - 1 = 3 unchanged and 3 already optimized, which makes 10 again.
        Totals totals{done - m_summary.unchanged() - (finishedBefore - finishedBeforeUnchanged),
                      m_summary.unchanged() - finishedBeforeUnchanged,
                      finishedBefore,
                      m_summary.failed(),
                      m_summary.warnings(),
                      m_summary.count() - done - m_summary.failed() - m_summary.warnings(),
                      int(skippedPaths().size()),
                      0,
                      0};
        for (const Record &record : std::as_const(m_records)) {
            // A name that is no file has no size.
            const qint64 size = std::max<qint64>(0, record.size);
            totals.size += size;
            totals.newSize += record.state == ImageModel::Done && record.newSize >= 0 ? record.newSize : size;
        }
        return totals;
    }

    // Writes the closing text in one piece to m_out: the counts, the sizes, then the files to look
    // at with their reasons.
    void summarize()
    {
        const Totals sums = totals();
        QStringList counts;
        const std::pair<int, QString> parts[] = {
            {sums.optimized, i18ncp("@info:shell", "%1 optimized", "%1 optimized", sums.optimized)},
            {sums.unchanged, i18ncp("@info:shell", "%1 unchanged", "%1 unchanged", sums.unchanged)},
            {sums.alreadyOptimized, i18ncp("@info:shell", "%1 already optimized", "%1 already optimized", sums.alreadyOptimized)},
            {sums.failed, i18ncp("@info:shell", "%1 failed", "%1 failed", sums.failed)},
            {sums.warnings, i18ncp("@info:shell", "%1 with a warning", "%1 with warnings", sums.warnings)},
            {sums.stopped, i18ncp("@info:shell", "%1 not done", "%1 not done", sums.stopped)},
        };
        // Counts of zero are left out, so a run without trouble reads "3 files: 3 optimized".
        for (const auto &[count, text] : parts) {
            if (count > 0) {
                counts.append(text);
            }
        }
        // Without records the folders may still have held other files, so the skipped ones are
        // told in either case.
        QString text = m_records.isEmpty()
            ? i18nc("@info:shell", "No images found.") + u'\n'
            : i18ncp("@info:shell %2 is a list of counts", "%1 file: %2", "%1 files: %2", int(m_records.size()), counts.join(", "_L1)) + u'\n';
        if (sums.skipped > 0) {
            text += i18ncp("@info:shell", "%1 file skipped (not an image)", "%1 files skipped (not images)", sums.skipped) + u'\n';
        }
        // With nothing done, both sizes would be equal and the line would say nothing.
        if (sums.optimized + sums.unchanged + sums.alreadyOptimized > 0) {
            text += SizeChange::text(sums.size, sums.newSize) + u'\n';
        }
        // Failures come before warnings. The states are cast to int to compare with the one in the
        // record.
        for (const auto &[state, heading] :
             {std::pair{int(ImageModel::Failed), i18nc("@info:shell", "Failed:")}, std::pair{int(ImageModel::Warning), i18nc("@info:shell", "Warnings:")}}) {
            if ((state == ImageModel::Failed ? sums.failed : sums.warnings) == 0) {
                continue;
            }
            text += heading + u'\n';
            for (const Record &record : std::as_const(m_records)) {
                if (record.state == state) {
                    text += u"  %1: %2\n"_s.arg(record.name, failure(record));
                }
            }
        }
        if (m_signal != 0) {
            text += i18nc("@info:shell", "Stopped by a signal before every file was done.") + u'\n';
        }
        print(m_out, text);
    }

    // The words are part of the JSON a script reads, so unlike the texts for people they are not
    // translated.
    static QString stateName(const Record &record)
    {
        // Asked first, because such a file is also Done. A file processed in this run is "done"
        // even if its size stayed the same.
        if (record.finishedBefore) {
            return u"unchanged"_s;
        }
        switch (record.state) {
        case ImageModel::Done:
            return u"done"_s;
        case ImageModel::Failed:
            return u"failed"_s;
        case ImageModel::Warning:
            return u"warning"_s;
        default:
            // Waiting or at work when the batch was stopped.
            return u"stopped"_s;
        }
    }

    // A file of the list has every key, with null where a value does not apply, so a script need
    // not test for them. A skipped file has only its path, state and reason.
    QJsonObject toJson() const
    {
        QJsonArray files;
        for (const Record &record : m_records) {
            const bool done = record.state == ImageModel::Done;
            // A warning carries its text in "error" just as a failure does; only the state tells
            // them apart.
            const bool failed = record.state == ImageModel::Failed || record.state == ImageModel::Warning;
            files.append(QJsonObject{
                {u"path"_s, record.path},
                {u"state"_s, stateName(record)},
                {u"size"_s, record.size},
                {u"newSize"_s, done ? QJsonValue(record.newSize) : QJsonValue()},
                {u"result"_s, done ? QJsonValue(record.result) : QJsonValue()},
                {u"error"_s, failed ? QJsonValue(record.error) : QJsonValue()},
                {u"reason"_s,
                 record.finishedBefore                    ? QJsonValue(u"already optimized"_s)
                     : failed && !record.reason.isEmpty() ? QJsonValue(record.reason)
                                                          : QJsonValue()},
                {u"detail"_s, done && !record.detail.isEmpty() ? QJsonValue(record.detail) : QJsonValue()},
            });
        }
        const QString notImage = i18nc("@info:shell why a file in a folder was left out", "Not an image");
        const QStringList skippedFiles = skippedPaths();
        for (const QString &path : skippedFiles) {
            files.append(QJsonObject{
                {u"path"_s, path},
                {u"state"_s, u"skipped"_s},
                {u"reason"_s, notImage},
            });
        }
        // The same sums as in the summary, so the two reports agree. "files" leaves out the
        // skipped ones, and "saved" falls below zero when the results are larger in all.
        const Totals sums = totals();
        return {
            {u"files"_s, files},
            {u"totals"_s,
             QJsonObject{
                 {u"files"_s, int(m_records.size())},
                 {u"optimized"_s, sums.optimized},
                 {u"unchanged"_s, sums.unchanged},
                 {u"alreadyOptimized"_s, sums.alreadyOptimized},
                 {u"failed"_s, sums.failed},
                 {u"warnings"_s, sums.warnings},
                 {u"stopped"_s, sums.stopped},
                 {u"skipped"_s, sums.skipped},
                 {u"size"_s, sums.size},
                 {u"newSize"_s, sums.newSize},
                 {u"saved"_s, sums.size - sums.newSize},
             }},
            {u"interrupted"_s, m_signal != 0},
        };
    }

    // Declared before the summary that holds its address, so it is destroyed after it.
    ImageModel m_model;
    BatchSummary m_summary;
    // Only ever appended to, in the order the files appeared, so the indexes in m_recordOf stay
    // right.
    QList<Record> m_records;
    /// Rows by their URL: a row removed when stopping keeps its record.
    QHash<QString, qsizetype> m_recordOf;
    const bool m_json;
    FILE *const m_out;
    const bool m_bar;
    /// Each local argument's absolute path and the way it was written.
    QList<std::pair<QString, QString>> m_given;
    qsizetype m_finished = 0;
    QString m_current;
    // The first signal received, or 0 for none.
    int m_signal = 0;
    bool m_done = false;
};
}

namespace BatchMode
{

// Each step may end the run with status 2 before a file is touched. The options come before the
// Batch, so its model is made with the settings they ask for.
int run(QCommandLineParser &parser, KAboutData &about)
{
    const QStringList arguments = QCoreApplication::arguments();
    // process() would report a bad option and exit on its own with status 1. Parsing first leaves
    // the message and the status 2 to usageError().
    if (!parser.parse(arguments)) {
        return usageError(parser.errorText());
    }
    // --help, --version, --author and --license print and exit here.
    parser.process(arguments);
    about.processCommandLine(&parser);

    // One of the batch options without --batch also leads here, so the message names those that
    // were given.
    if (!parser.isSet(BatchOptions::batchOption)) {
        QStringList given;
        const QStringList names = parser.optionNames();
        for (const QString &name : names) {
            if (BatchOptions::isOption(name)) {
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
    // An empty text means the options were fine and the settings for this run are in place.
    if (const QString error = BatchOptions::apply(parser); !error.isEmpty()) {
        return usageError(error);
    }

    QString error;
    const std::optional<QList<QUrl>> urls = Arguments::urlsOf(parser.positionalArguments(), &error);
    if (!urls) {
        // The options were right and only a path could not be made out, so the hint at --help is
        // left out.
        print(stderr, u"pixtrim: %1\n"_s.arg(error));
        return 2;
    }

    // Lives on the stack until exec() returns, which is as long as signals can reach it.
    Batch batch(parser.isSet(BatchOptions::jsonOption));
    batch.start(parser.positionalArguments(), *urls);
    // Returns the status that finishIfDone() gave to exit().
    return QCoreApplication::exec();
}
}
