// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

// Measures the optimisation engine against the same tool runs made by a plain
// shell loop and by xargs, and prints one table.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

#include <KLocalizedString>

#include "batch.h"
#include "commands.h"
#include "compare.h"
#include "compression.h"
#include "corpus.h"
#include "engine.h"
#include "folders.h"
#include "optimizer.h"
#include "optimizertable.h"
#include "pixtrimconfig.h"
#include "report.h"
#include "startup.h"
#include "verification.h"

// The QML module is linked in as a static plugin. This reference makes the linker keep it and
// registers it at start-up, so that QML can import the module.
Q_IMPORT_QML_PLUGIN(org_halden_pixtrimPlugin)

using namespace Qt::StringLiterals;

namespace
{
const QList<ImageType> allFormats{ImageType::Jpeg, ImageType::Png, ImageType::Svg, ImageType::Webp};

// Progress and errors go to standard error, which leaves standard output to the table alone, so it
// can be piped or saved.
void note(const QString &text)
{
    fprintf(stderr, "pixtrim-bench: %s\n", qPrintable(text));
}

/// Whether @p value passes @p test; unknown while @p value is.
std::optional<bool> meets(std::optional<double> value, const std::function<bool(double)> &test)
{
    // A missing value stays unknown instead of counting as a missed target.
    if (!value) {
        return std::nullopt;
    }
    return test(*value);
}

// Takes the first "model name" line, as the file repeats it for each logical core. Some
// architectures have no such line, and the name of the architecture then stands in for it.
QString cpuName()
{
    QFile cpuinfo(u"/proc/cpuinfo"_s);
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        // Files under /proc have no size, so read them in one go rather than up to an end.
        const QList<QByteArray> lines = cpuinfo.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("model name")) {
                return QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
            }
        }
    }
    return QSysInfo::currentCpuArchitecture();
}

// What the command line chose. The defaults stand for a full run: all four formats, ten sections
// and no CSV file. An empty csv means that none is written, and an empty rows leaves the choice of
// rows to the sections.
struct Options {
    bool smoke = false;
    int runs = 4;
    QList<ImageType> formats = allFormats;
    QSet<int> sections{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    QString csv;
    /// --only: the words that pick rows of sections 5, 8 and 9.
    QString rows;
};

// Runs the chosen sections one after another and prints a single table at the end. Each measure
// function fills the Samples members of its section and returns false after noting a reason, which
// ends the whole run without a table. makeReport() only reads those members, so a section asked
// for there must have been measured in exec() first. All files live in m_scratch, and m_run inside
// it gets a fresh copy of the corpus before a run.
class Bench
{
public:
    // A smoke run keeps every step but shrinks the numbers. Cheap measurements repeat at least 5
    // times in a full run, even when fewer runs are asked for: 4 gives 5, and 8 stays 8.
    explicit Bench(const Options &options)
        : m_options(options)
        , m_cores(std::max(1, QThread::idealThreadCount()))
        , m_cheapRuns(options.smoke ? 1 : std::max(options.runs, 5))
        , m_batchSize(options.smoke ? 200 : 10000)
        , m_treeFolders(options.smoke ? 20 : 4000)
        , m_treeFiles(options.smoke ? 10 : 25)
        , m_wholeBatchSize(options.smoke ? 40 : 5000)
        , m_folderJobs(options.smoke ? 2 : 16)
        , m_photos(options.smoke ? 2 : 50)
    {
        // On 8 cores this gives 1, 2, 4 and 8. On 4 cores the second 4 is dropped, and on 3 cores
        // the list is 1, 2, 4, 3 until it is sorted. A smoke run keeps only 1 and 2.
        for (const int jobs : {1, 2, 4, m_cores}) {
            if (!m_jobs.contains(jobs) && (!options.smoke || jobs <= 2)) {
                m_jobs.append(jobs);
            }
        }
        // Other code takes last() as the highest number of jobs, so the order matters.
        std::ranges::sort(m_jobs);
    }

    // Measures first and reports last. Returns the exit code: 0 when the table, and the CSV file
    // if asked for, was written, and 1 on the first failure.
    int exec()
    {
        if (!m_scratch.isValid()) {
            note(u"cannot create a scratch folder"_s);
            return 1;
        }
        m_run = m_scratch.path() + u"/run"_s;
        QString error;
        if (!checkPrograms(&error)
            || !m_corpus.create(m_scratch.path() + u"/corpus"_s, m_options.smoke ? Corpus::Size::Tiny : Corpus::Size::Full, m_options.formats, &error)) {
            note(error);
            return 1;
        }
        note(u"corpus: %1"_s.arg(m_corpus.describe()));

        // These four sections share their engine runs. Section 7 needs the batch times as the
        // reference for its own figures, which is why it is part of this condition although the
        // verification is timed separately below.
        if ((want(1) || want(2) || want(4) || want(7)) && !measureRuns()) {
            return 1;
        }
        if (want(7) && !measureVerification()) {
            return 1;
        }
        if (want(3) && (!measureBatches() || !measureTinyBatch())) {
            return 1;
        }
        if (want(5) && !measureStartupTimes()) {
            return 1;
        }
        // Section 6 comes after the shared runs, so it can reuse the command lines they noted if
        // the number of jobs is the same.
        if (want(6) && !measureUnderLoad()) {
            return 1;
        }
        if (want(8) && !measureFolders()) {
            return 1;
        }
        if (want(10)) {
            note(u"timing the compare view"_s);
            m_compare = measureCompareView(m_scratch.path(), m_cheapRuns, m_options.smoke);
            if (!m_compare.failure.isEmpty()) {
                note(m_compare.failure);
                return 1;
            }
            note(u"compare view: %1"_s.arg(m_compare.pair));
        }
        if (want(9)) {
            note(u"measuring compression"_s);
            m_compression = measureCompression(m_scratch.path(), m_cores, m_options.smoke, m_options.rows);
            if (!m_compression.failure.isEmpty()) {
                note(m_compression.failure);
                return 1;
            }
        }

        const Report report = makeReport();
        printf("%s", report.text().toUtf8().constData());
        // The compression figures come as finished text and are not rows of the report, so the CSV
        // file below does not hold them.
        if (want(9)) {
            printf("\n%s", m_compression.text.toUtf8().constData());
        }
        // Pushes the table out before a failure to write the CSV file can be noted.
        fflush(stdout);
        if (!m_options.csv.isEmpty() && !report.writeCsv(m_options.csv, m_cores, m_options.runs)) {
            note(u"cannot write %1"_s.arg(m_options.csv));
            return 1;
        }
        return 0;
    }

private:
    /// What one run of a trial measured.
    struct Measured {
        // Wall time of the run, in nanoseconds like the other times here.
        qint64 ns = 0;
        qint64 processorNs = 0; ///< of everything the run made work, tools included
        qint64 ownNs = 0; ///< of Pixtrim's own threads; 0 for a baseline
        QString breakdown; ///< where that processor time went, for the log
    };

    // One contender in a comparison. The Samples pointers are borrowed from members of Bench.
    // Pointers into a std::map stay valid when further keys are added, so a trial may point at
    // m_pixtrim[2] while other entries come into being. The processor and own targets may be null,
    // and those figures are then only logged.
    struct Trial {
        QString name;
        std::function<QString(Measured *)> run; ///< returns why it failed, if it did
        Samples *samples;
        Samples *processor = nullptr;
        Samples *own = nullptr;
    };

    bool want(int section) const
    {
        return m_options.sections.contains(section);
    }

    /// The rows of section 8, by the measurement that makes them.
    struct FolderRows {
        QStringList tree;
        QStringList batch;
        QStringList rerun;
        QStringList photos;
    };

    // The one place where these names are made. measureFolders() tests them to decide what to
    // measure and makeReport() uses them as row names, so --only means the same rows in both. The
    // report picks them by index, so a new or moved name has to be followed there.
    FolderRows folderRows() const
    {
        const QLocale english(QLocale::English);
        // The English locale groups the digits: a full run names "100,000 files in 4,000 folders",
        // from 4000 × 25.
        const QString tree = u"%1 files in %2 folders"_s.arg(english.toString(m_treeFolders * m_treeFiles), english.toString(m_treeFolders));
        const QString images = english.toString(m_wholeBatchSize);
        return {
            {u"List a tree of %1, %2 jobs"_s.arg(tree).arg(m_folderJobs),
             u"Longest event-loop gap while listing"_s,
             u"Longest busy stretch of the GUI thread while listing"_s,
             u"Stop a %1-job batch until no tool is left"_s.arg(m_folderJobs)},
            {u"Optimise %1 images, %2 jobs"_s.arg(images).arg(m_folderJobs), u"Peak memory added, %1 images"_s.arg(images)},
            {u"Re-run over %1 images already done, %2 jobs"_s.arg(images).arg(m_folderJobs)},
            {u"Optimise %1 photos of 6000×4000, %2 jobs"_s.arg(m_photos).arg(m_cores),
             u"Peak memory, %1 photos of 6000×4000"_s.arg(m_photos),
             u"Peak memory added, %1 photos of 6000×4000"_s.arg(m_photos),
             u"pixtrim --batch peak memory, %1 photos of 6000×4000, %2 jobs"_s.arg(m_photos).arg(m_cores)},
        };
    }

    // True if --only leaves at least one of the rows. A measurement that yields several rows has
    // to run even when just one of them is wanted.
    bool wantsAny(const QStringList &rows) const
    {
        return std::ranges::any_of(rows, [this](const QString &row) {
            return wanted(row, m_options.rows);
        });
    }

    // Looks for the tools and the shell programs of the baselines before anything is timed, so a
    // missing one ends the run at the start rather than halfway through it. The first one not
    // found is named in error.
    bool checkPrograms(QString *error) const
    {
        const QStringList programs = toolPrograms() + QStringList{u"bash"_s, u"sh"_s, u"cp"_s, u"xargs"_s};
        for (const QString &program : programs) {
            if (QStandardPaths::findExecutable(program).isEmpty()) {
                *error = u"%1 is not installed"_s.arg(program);
                return false;
            }
        }
        return true;
    }

    /// Takes turns among @p trials, each on a fresh copy of the corpus, in
    /// reverse order every other run, so that neither a slow phase of the
    /// machine nor the order favours one of them.
    bool runTrials(const QList<Trial> &trials)
    {
        for (int run = 1; run <= m_options.runs; ++run) {
            for (qsizetype turn = 0; turn < trials.size(); ++turn) {
                // Odd runs go forwards and even runs backwards. With trials A, B and C, run 1
                // takes A, B, C, and run 2 starts at index 3 - 1 - 0 = 2 and takes C, B, A.
                const Trial &trial = trials.at(run % 2 ? turn : trials.size() - 1 - turn);
                // The trial before has worked on the files in this folder. Without new copies the
                // next one would start from other input and the times could not be compared.
                if (!m_corpus.copyTo(m_run)) {
                    note(u"cannot copy the corpus to %1"_s.arg(m_run));
                    return false;
                }
                Measured measured;
                // A failed run leaves before its figures are added, so the samples hold only
                // complete runs.
                if (const QString failure = trial.run(&measured); !failure.isEmpty()) {
                    note(u"%1: %2"_s.arg(trial.name, failure));
                    return false;
                }
                note(u"%1, run %2 of %3: %4 s, processor %5 s%6"_s.arg(trial.name)
                         .arg(run)
                         .arg(m_options.runs)
                         .arg(double(measured.ns) / 1e9, 0, 'f', 3)
                         .arg(double(measured.processorNs) / 1e9, 0, 'f', 3)
                         .arg(measured.breakdown));
                trial.samples->add(measured.ns);
                if (trial.processor) {
                    trial.processor->add(measured.processorNs);
                }
                if (trial.own) {
                    trial.own->add(measured.ownNs);
                }
            }
        }
        return true;
    }

    /// With @p probe, also notes the longest event-loop gap and busy stretch of each run.
    Trial
    engineTrial(const QString &name, Corpus::Batch batch, int jobs, Samples *samples, bool probe = false, Samples *processor = nullptr, Samples *own = nullptr)
    {
        // The list names files in m_run, and runTrials() puts new copies under the same names
        // before each run, so one list made here serves every run of the trial.
        const QList<QUrl> urls = m_corpus.urls(m_run, batch);
        // The four probe targets are set or null together. The closure below tests only gaps, both
        // to switch the probe on and to store its figures.
        Samples *gaps = probe ? &m_gaps : nullptr;
        Samples *busy = probe ? &m_busy : nullptr;
        Samples *freeSlots = probe ? &m_freeSlots : nullptr;
        Samples *shortStretch = probe ? &m_shortStretch : nullptr;
        return {name,
                [urls, jobs, gaps, busy, freeSlots, shortStretch](Measured *measured) {
                    const EngineRun run = runEngine(urls, jobs, gaps != nullptr);
                    if (!run.failures.isEmpty()) {
                        // Quotes the first five reasons at most, so that a fault that hits every
                        // image does not flood the log.
                        return u"%1 of %2 images not optimised; %3"_s.arg(run.failures.size()).arg(urls.size()).arg(run.failures.mid(0, 5).join(u"; "_s));
                    }
                    measured->ns = run.wallNs;
                    // The total covers Pixtrim's threads and the tools. The GUI thread's time is
                    // part of self, so it appears in the breakdown only and is not added again.
                    measured->processorNs = run.processor.self + run.processor.children;
                    measured->ownNs = run.processor.self;
                    measured->breakdown =
                        u" (tools %1 s, Pixtrim's threads %2 s, of them the GUI thread %3 s)"_s.arg(double(run.processor.children) / 1e9, 0, 'f', 3)
                            .arg(double(run.processor.self) / 1e9, 0, 'f', 3)
                            .arg(double(run.processor.thread) / 1e9, 0, 'f', 3);
                    if (gaps) {
                        gaps->add(run.longestGapNs);
                        busy->add(run.longestBusyNs);
                        // Samples hold whole numbers, so the share is kept in millionths: 0.02
                        // becomes 20000. The limit in section 4 of the report is written in the
                        // same unit.
                        freeSlots->add(qRound64(run.freeSlotShare * 1e6));
                        shortStretch->add(run.longestShortNs);
                    }
                    return QString();
                },
                samples,
                processor,
                own};
    }

    /// A baseline run of @p batch with the command lines the engine used at @p jobs,
    /// or with the other way of threading; @p xargsJobs 0 runs them from a shell loop.
    Trial baselineTrial(const QString &name,
                        Corpus::Batch batch,
                        int jobs,
                        int xargsJobs,
                        Samples *samples,
                        bool otherThreading = false,
                        Samples *processor = nullptr)
    {
        // The commands are picked now and copied into the closure, so noteCommands() must have run
        // for this number of jobs; m_commands.at() throws for a number it does not know.
        const QList<ToolCommand> commands = commandsFor(batch, jobs, otherThreading);
        const QString scratch = m_scratch.path();
        return {name,
                [commands, xargsJobs, scratch](Measured *measured) {
                    const BaselineRun run = xargsJobs > 0 ? runXargs(commands, xargsJobs, scratch) : runShellLoop(commands, scratch);
                    measured->ns = run.wallNs;
                    // Here the processor time is one figure for the whole baseline. The own share
                    // stays 0, since no thread of Pixtrim takes part.
                    measured->processorNs = run.processorNs;
                    return run.failure;
                },
                samples,
                processor};
    }

    // Picks from the noted command lines those for the images of one batch, in the order of that
    // batch. Going by the batch's own order gives the baseline the same sequence as the list the
    // engine is handed.
    QList<ToolCommand> commandsFor(Corpus::Batch batch, int jobs, bool otherThreading) const
    {
        const bool shares = sharesThreads(jobs);
        QHash<QString, ToolCommand> byImage;
        for (const ToolCommand &command : m_commands.at(jobs)) {
            if (!otherThreading) {
                byImage.insert(command.image, command);
            } else {
                // Turns the threading round: if the engine limits the threads of its tools, the
                // limit is taken away, and if it leaves the choice to them, each gets a fair share
                // of the cores.
                byImage.insert(command.image, shares ? command.withOwnThreading() : command.withFairShare(jobs, m_cores));
            }
        }
        QList<ToolCommand> commands;
        const QList<QUrl> urls = m_corpus.urls(m_run, batch);
        for (const QUrl &url : urls) {
            // An image for which no command was noted is left out of the baseline.
            if (byImage.contains(url.toLocalFile())) {
                commands.append(byImage.value(url.toLocalFile()));
            }
        }
        return commands;
    }

    /// Whether the engine gives each tool a share of the cores at @p jobs,
    /// rather than letting it choose its threads.
    bool sharesThreads(int jobs) const
    {
        // Tells the engine's choice from its command lines alone. If taking the thread options
        // away changes at least one command, the engine had set them.
        const QList<ToolCommand> &commands = m_commands.at(jobs);
        return std::ranges::any_of(commands, [](const ToolCommand &command) {
            return command.withOwnThreading().arguments != command.arguments;
        });
    }

    QString otherThreadingName(int jobs) const
    {
        // Names the threading that the engine did not use. A fair share on 8 cores with 4 jobs is
        // 8 / 4 = 2 threads, and with more jobs than cores it stays at 1 instead of falling to 0.
        return sharesThreads(jobs) ? u"tools' own threading"_s : u"fair share (oxipng -t %1, cwebp without -mt)"_s.arg(std::max(1, m_cores / jobs));
    }

    // Measures the batches that sections 1, 2, 4 and 7 share. The command lines for every number
    // of jobs come first, because the baselines are built from them. Then the tools are warmed up,
    // and only after that does the timing begin.
    bool measureRuns()
    {
        const int most = m_jobs.last();
        // Without JPEG among the chosen formats the batch is empty, and its trials are left out
        // altogether.
        const bool jpegBatch = want(2) && !m_corpus.urls(m_run, Corpus::Batch::Jpeg).isEmpty();
        for (const int jobs : std::as_const(m_jobs)) {
            if (!noteCommands(jobs)) {
                return false;
            }
        }

        // Loads every tool and what it needs from disk once, outside the timings.
        QSet<QString> programs;
        QList<ToolCommand> firstOfEach;
        // One command for each different program is enough to bring it into the disk cache. The
        // lines noted for 1 job are used, as that number is in m_jobs on every machine.
        for (const ToolCommand &command : std::as_const(m_commands[1])) {
            if (!programs.contains(command.arguments.first())) {
                programs.insert(command.arguments.first());
                firstOfEach.append(command);
            }
        }
        note(u"warming up the tools"_s);
        // The warm-up also shows whether the noted lines run at all outside the engine, before
        // minutes go into timing them.
        if (!m_corpus.copyTo(m_run) || !runShellLoop(firstOfEach, m_scratch.path()).failure.isEmpty()) {
            note(u"the tools do not run"_s);
            return false;
        }

        if (want(1) || want(2) || want(7) || (want(4) && most == 1)) {
            QList<Trial> trials{engineTrial(u"Pixtrim, 1 job"_s, Corpus::Batch::Mixed, 1, &m_pixtrim[1], want(4) && most == 1)};
            if (want(1)) {
                // An xargs count of 0 stands for the shell loop. Both baselines here use the lines
                // noted for 1 job, so they give the tools the same options as the engine run they
                // are compared with.
                trials.append(baselineTrial(u"shell loop"_s, Corpus::Batch::Mixed, 1, 0, &m_loop));
            }
            if (want(2)) {
                trials.append(baselineTrial(u"xargs -P 1"_s, Corpus::Batch::Mixed, 1, 1, &m_xargs[1]));
            }
            if (!runTrials(trials)) {
                return false;
            }
        }

        for (const int jobs : std::as_const(m_jobs)) {
            // Section 2 wants every number of jobs, while sections 4 and 7 need only the highest.
            // With --sections 4 on 8 cores, just the trial with 8 jobs runs here. The single job
            // has been dealt with above.
            if (jobs == 1 || !(want(2) || ((want(4) || want(7)) && jobs == most))) {
                continue;
            }
            // The event loop is probed only at the highest number of jobs, so m_gaps and the other
            // probe figures do not mix runs with different loads.
            QList<Trial> trials{engineTrial(u"Pixtrim, %1 jobs"_s.arg(jobs), Corpus::Batch::Mixed, jobs, &m_pixtrim[jobs], want(4) && jobs == most)};
            if (want(2)) {
                trials.append(baselineTrial(u"xargs -P %1"_s.arg(jobs), Corpus::Batch::Mixed, jobs, jobs, &m_xargs[jobs]));
                // The same batch through the same number of xargs jobs, with only the threading of
                // the tools changed. The difference from the trial before it shows what the
                // engine's choice of threads is worth.
                trials.append(baselineTrial(u"xargs -P %1, %2"_s.arg(jobs).arg(otherThreadingName(jobs)),
                                            Corpus::Batch::Mixed,
                                            jobs,
                                            jobs,
                                            &m_otherThreading[jobs],
                                            true));
            }
            if (!runTrials(trials)) {
                return false;
            }
        }

        if (jpegBatch) {
            // The single job belongs to this loop too, because the speed-up of the others is
            // worked out from it. Processor time is collected on both sides here, which the mixed
            // batch does not do.
            for (const int jobs : std::as_const(m_jobs)) {
                if (!runTrials({engineTrial(u"Pixtrim, JPEG batch, %1 jobs"_s.arg(jobs),
                                            Corpus::Batch::Jpeg,
                                            jobs,
                                            &m_jpegPixtrim[jobs],
                                            false,
                                            &m_jpegPixtrimProcessor[jobs],
                                            &m_jpegPixtrimOwn[jobs]),
                                baselineTrial(u"xargs -P %1, JPEG batch"_s.arg(jobs),
                                              Corpus::Batch::Jpeg,
                                              jobs,
                                              jobs,
                                              &m_jpegXargs[jobs],
                                              false,
                                              &m_jpegXargsProcessor[jobs])})) {
                    return false;
                }
            }
        }
        return true;
    }

    // Notes the command lines the engine uses at this number of jobs, for all images, so that
    // commandsFor() can draw both the mixed and the JPEG batch from them. An empty result is a
    // failure, since the baselines would have nothing to run and their comparison no meaning.
    bool noteCommands(int jobs)
    {
        note(u"noting the engine's command lines with %1 jobs"_s.arg(jobs));
        QString error;
        if (!m_corpus.copyTo(m_run)) {
            note(u"cannot copy the corpus"_s);
            return false;
        }
        m_commands[jobs] = recordCommands(m_corpus.urls(m_run, Corpus::Batch::Everything), jobs, m_scratch.path(), &error);
        if (m_commands[jobs].isEmpty()) {
            // An empty list may come without a reason, so a general message takes its place.
            note(error.isEmpty() ? u"no command lines were noted"_s : error);
            return false;
        }
        return true;
    }

    /// The engine's batch with the same batch through xargs at the same
    /// time, so the tools wait for cores far more than they work; no image
    /// may be lost to a limit of the tools for that.
    bool measureUnderLoad()
    {
        const int jobs = m_cores;
        // The lines may be there already from measureRuns(). They are not if none of its sections
        // was chosen, or in a smoke run on more than 2 cores, which stops at 2 jobs.
        if (!m_commands.contains(jobs) && !noteCommands(jobs)) {
            return false;
        }
        const QList<ToolCommand> load = commandsFor(Corpus::Batch::Mixed, jobs, false);
        // Images and load come from the same mixed batch, so each image is worked on twice at
        // about the same time, once by the engine and once by xargs.
        const QList<QUrl> urls = m_corpus.urls(m_run, Corpus::Batch::Mixed);
        for (int run = 1; run <= m_options.runs; ++run) {
            QString error;
            if (!m_corpus.copyTo(m_run)) {
                note(u"cannot copy the corpus to %1"_s.arg(m_run));
                return false;
            }
            // Both in one folder: the engine's files and the baseline's have names of their own.
            const std::unique_ptr<BaselineProcess> xargs = startXargs(load, jobs, m_scratch.path(), &error);
            // No process means the load did not start. An engine run without it would count as one
            // under load, so the section ends here.
            if (!xargs) {
                note(error);
                return false;
            }
            const EngineRun engine = runEngine(urls, jobs, false);
            // Waits for the load only after the engine's batch has ended, so neither wall time
            // contains the wait for the other.
            const BaselineRun baseline = xargs->finish();
            if (!baseline.failure.isEmpty()) {
                note(u"the load: %1"_s.arg(baseline.failure));
                return false;
            }
            note(u"Pixtrim, %1 jobs beside xargs -P %1, run %2 of %3: %4 s, %5 of %6 images not optimised%7"_s.arg(jobs)
                     .arg(run)
                     .arg(m_options.runs)
                     .arg(double(engine.wallNs) / 1e9, 0, 'f', 3)
                     .arg(engine.failures.size())
                     .arg(urls.size())
                     .arg(engine.failures.isEmpty() ? QString() : u"; "_s + engine.failures.join(u"; "_s)));
            m_loaded.add(engine.wallNs);
            m_load.add(baseline.wallNs);
            // Images that were not optimised do not end this measurement, unlike in the other
            // engine trials: their number is the very figure asked for, with a target of 0.
            m_lostUnderLoad.add(engine.failures.size());
        }
        return true;
    }

    /// Verifies the results of one run of the engine, with one thread and with
    /// one per core, in turns.
    bool measureVerification()
    {
        const QList<QUrl> urls = m_corpus.urls(m_run, Corpus::Batch::Mixed);
        QList<ImageType> types;
        // Collects the types in the order of the corpus. They are matched with the URLs by
        // position, so both lists must leave out the same images, those that are not in the mixed
        // batch.
        for (const Corpus::Image &image : m_corpus.images()) {
            if (image.mixed) {
                types.append(image.type);
            }
        }
        note(u"making the results to verify"_s);
        if (!m_corpus.copyTo(m_run)) {
            note(u"cannot copy the corpus to %1"_s.arg(m_run));
            return false;
        }
        const int most = m_jobs.last();
        // The engine runs once, and every timed verification then reads the same results. A failed
        // image would leave a pair with no result, so it ends the section.
        if (const EngineRun run = runEngine(urls, most, false); !run.failures.isEmpty()) {
            note(run.failures.join(u"; "_s));
            return false;
        }
        const QList<VerificationPair> pairs = verificationPairs(urls, types);
        // Compares one thread with the highest number of jobs.
        const QList<int> jobs = most > 1 ? QList<int>{1, most} : QList<int>{1};
        for (int run = 1; run <= m_options.runs; ++run) {
            for (qsizetype turn = 0; turn < jobs.size(); ++turn) {
                // The order turns round every other run, as in runTrials(): 1 thread goes first in
                // odd runs and last in even ones.
                const int threads = jobs.at(run % 2 ? turn : jobs.size() - 1 - turn);
                const VerificationRun verification = runVerification(pairs, threads);
                // A rejection is the verifier's verdict on a tool's output, not a fault of the run.
                if (run == 1 && turn == 0 && !verification.rejected.isEmpty()) {
                    note(u"%1 of %2 results did not pass verification; %3"_s.arg(verification.rejected.size())
                             .arg(pairs.size())
                             .arg(verification.rejected.mid(0, 5).join(u"; "_s)));
                }
                note(u"verification, %1 threads, run %2 of %3: %4 s"_s.arg(threads)
                         .arg(run)
                         .arg(m_options.runs)
                         .arg(double(verification.wallNs) / 1e9, 0, 'f', 3));
                // Keyed by the number of threads, which the report matches with the engine's batch
                // at the same number of jobs.
                m_verification[threads].add(verification.wallNs);
            }
        }
        return true;
    }

    // Times the adding of a very large batch, once with small images and once with text files that
    // Pixtrim does not support. The URLs are written to list files, because a child process does
    // the measuring and gets just the name of the list.
    bool measureBatches()
    {
        const QString real = m_scratch.path() + u"/batch-real.txt"_s;
        const QString unsupported = m_scratch.path() + u"/batch-unsupported.txt"_s;
        note(u"making %1 files of each kind"_s.arg(m_batchSize));
        // The smallest images keep the disk space low for a full run of 10000 files. An empty list
        // of sources asks createBatchFiles() for text files.
        if (!writeBatchList(real, createBatchFiles(m_scratch.path() + u"/batch-real"_s, m_corpus.smallestPaths(), m_batchSize))
            || !writeBatchList(unsupported, createBatchFiles(m_scratch.path() + u"/batch-unsupported"_s, {}, m_batchSize))) {
            note(u"cannot make the batch files"_s);
            return false;
        }
        for (int run = 1; run <= m_cheapRuns; ++run) {
            note(u"adding %1 files (run %2 of %3)"_s.arg(m_batchSize).arg(run).arg(m_cheapRuns));
            // Ties each list to the samples it fills, so both kinds take turns within a run and
            // meet about the same state of the machine.
            for (const auto &[list, add, memory] :
                 {std::tuple{real, &m_addReal, &m_memoryReal}, std::tuple{unsupported, &m_addUnsupported, &m_memoryUnsupported}}) {
                const BatchRun batch = measureBatch(list, m_cores);
                if (!batch.failure.isEmpty()) {
                    note(batch.failure);
                    return false;
                }
                add->add(batch.addNs);
                memory->add(batch.peakBytes);
                // Only the batch of images adds a time for removing a row.
                if (list == real) {
                    m_remove.add(batch.removeNs);
                }
            }
        }
        return true;
    }

    /// Optimises the batch of tiny images to the end with one job per core,
    /// and runs the same through xargs, in turns, each on fresh copies.
    bool measureTinyBatch()
    {
        const QString folder = m_scratch.path() + u"/tiny"_s;
        // Both sides rewrite the files, so the folder is emptied and filled again before each
        // turn. The paths must come out the same each time, because the noted command lines name
        // them.
        const auto fresh = [&] {
            QDir(folder).removeRecursively();
            return createBatchFiles(folder, m_corpus.smallestPaths(), m_batchSize);
        };
        note(u"noting the engine's command lines for %1 tiny images"_s.arg(m_batchSize));
        QString error;
        const QList<ToolCommand> commands = recordCommands(fresh(), m_cores, m_scratch.path(), &error);
        if (commands.isEmpty()) {
            note(error);
            return false;
        }
        // A full run takes 10000 images to the end each time, so three runs at most are made,
        // enough for a median.
        const int runs = std::min(m_options.runs, 3);
        for (int run = 1; run <= runs; ++run) {
            for (int turn = 0; turn < 2; ++turn) {
                // In run 1 the engine has turn 0 and xargs turn 1; in run 2 it is the other way
                // round.
                const bool engine = (turn == 0) == (run % 2 == 1);
                const QList<QUrl> urls = fresh();
                // A list that came out short would make the batch smaller and its time look
                // better, so the number is checked before the clock starts.
                if (urls.size() != m_batchSize) {
                    note(u"cannot copy the tiny images"_s);
                    return false;
                }
                qint64 ns = 0;
                if (engine) {
                    const EngineRun result = runEngine(urls, m_cores, false);
                    if (!result.failures.isEmpty()) {
                        note(u"%1 of %2 tiny images not optimised; %3"_s.arg(result.failures.size())
                                 .arg(urls.size())
                                 .arg(result.failures.mid(0, 5).join(u"; "_s)));
                        return false;
                    }
                    ns = result.wallNs;
                    m_tinyPixtrim.add(ns);
                } else {
                    const BaselineRun result = runXargs(commands, m_cores, m_scratch.path());
                    if (!result.failure.isEmpty()) {
                        note(result.failure);
                        return false;
                    }
                    ns = result.wallNs;
                    m_tinyXargs.add(ns);
                }
                note(u"%1, %2 tiny images, run %3 of %4: %5 s"_s.arg(engine ? u"Pixtrim"_s : u"xargs"_s)
                         .arg(m_batchSize)
                         .arg(run)
                         .arg(runs)
                         .arg(double(ns) / 1e9, 0, 'f', 3));
            }
        }
        QDir(folder).removeRecursively();
        return true;
    }

    /// A photo of 6000×4000 made from the largest JPEG wallpaper, and copies of it.
    QList<QUrl> makePhotos(const QString &folder, int count)
    {
        // Returns an empty list on any failure, and the callers take that as the sign that the
        // photos could not be made.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        QString largest;
        qint64 largestSize = 0;
        // Earlier runs have worked on the files in m_run, so the source is taken from a fresh copy
        // of the corpus.
        if (!m_corpus.copyTo(m_run)) {
            return {};
        }
        const QList<QUrl> corpus = m_corpus.urls(m_run, Corpus::Batch::Everything);
        for (const QUrl &url : corpus) {
            const QFileInfo info(url.toLocalFile());
            // The size in bytes decides, not that in pixels. Without a .jpg file, as when the
            // formats leave JPEG out, the name stays empty, the image is null and the function
            // fails below.
            if (info.suffix().compare(u"jpg"_s, Qt::CaseInsensitive) == 0 && info.size() > largestSize) {
                largest = info.filePath();
                largestSize = info.size();
            }
        }
        // Stretches the picture to exactly 6000 × 4000 = 24 million pixels, whatever its shape, so
        // the memory needed to decode a photo does not depend on the wallpaper found.
        const QImage picture = QImage(largest).scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QString photo = folder + u"/photo.jpg"_s;
        if (picture.isNull() || !picture.save(photo, "JPEG", 92)) {
            return {};
        }
        QList<QUrl> urls;
        for (int index = 0; index < count; ++index) {
            const QString copy = u"%1/photo-%2.jpg"_s.arg(folder).arg(index, 2, 10, QLatin1Char('0'));
            // Each photo is a file of its own, not a link, so replacing one leaves the others
            // alone.
            if (!QFile::copy(photo, copy)) {
                return {};
            }
            urls.append(QUrl::fromLocalFile(copy));
        }
        // The pattern goes, so that the folder holds exactly the photos in the list.
        QFile::remove(photo);
        return urls;
    }

    bool measureFolders()
    {
        // A group that --only leaves out counts as done, and the first failure stops the rest. The
        // first pass and the re-run belong to one function, because the re-run needs the results
        // of a pass before it.
        const FolderRows rows = folderRows();
        return (!wantsAny(rows.tree) || measureTree()) && (!wantsAny(rows.batch + rows.rerun) || measureWholeBatches(rows))
            && (!wantsAny(rows.photos) || measurePhotos());
    }

    bool measureTree()
    {
        const QString tree = m_scratch.path() + u"/tree"_s;
        const int files = m_treeFolders * m_treeFiles;
        note(u"making a tree of %1 files in %2 folders"_s.arg(files).arg(m_treeFolders));
        // The tree is made once for all runs and removed afterwards. It has 4000 × 25 = 100000
        // files in a full run and 20 × 10 = 200 in a smoke run.
        if (!createTree(tree, m_corpus.smallestPaths(), m_treeFolders, m_treeFiles)) {
            note(u"cannot make the folder tree"_s);
            return false;
        }
        for (int run = 1; run <= m_cheapRuns; ++run) {
            note(u"adding the tree, %1 jobs (run %2 of %3)"_s.arg(m_folderJobs).arg(run).arg(m_cheapRuns));
            // The number of files goes along so that the child can check that every one of them
            // was listed; a listing cut short would otherwise look fast.
            const FolderRun folder = measureFolder(tree, files, m_folderJobs);
            if (!folder.failure.isEmpty()) {
                note(folder.failure);
                return false;
            }
            m_treeList.add(folder.listNs);
            m_treeGap.add(folder.longestGapNs);
            m_treeBusy.add(folder.longestBusyNs);
            m_stop.add(folder.stopNs);
        }
        QDir(tree).removeRecursively();
        return true;
    }

    bool measureWholeBatches(const FolderRows &rows)
    {
        const QString list = m_scratch.path() + u"/whole-batch.txt"_s;
        // The files stay the same for every run here, and the first passes and re-runs share one
        // list. Its folder also holds the home that measureWholeBatch() makes, and through it the
        // record of finished images that the re-run depends on.
        if (!writeBatchList(list, createBatchFiles(m_scratch.path() + u"/whole-batch"_s, m_corpus.smallestPaths(), m_wholeBatchSize))) {
            note(u"cannot make the batch"_s);
            return false;
        }
        // Each of these takes half a minute: three runs give a median. The
        // re-run needs one before it, whose results it finds done.
        const int runs = wantsAny(rows.batch) ? std::min(m_cheapRuns, 3) : 1;
        for (int run = 1; run <= runs; ++run) {
            note(u"optimising %1 images, %2 jobs (run %3)"_s.arg(m_wholeBatchSize).arg(m_folderJobs).arg(run));
            const WholeBatchRun batch = measureWholeBatch(list, m_folderJobs);
            if (!batch.failure.isEmpty()) {
                note(batch.failure);
                return false;
            }
            m_wholeBatchMemory.add(batch.peakBytes);
            m_wholeBatchTime.add(batch.wallNs);
        }
        // Without a wanted re-run row the limit is 0 and the loop does not start.
        for (int run = 1; run <= (wantsAny(rows.rerun) ? m_cheapRuns : 0); ++run) {
            note(u"running over the %1 images again, all done, %2 jobs (run %3 of %4)"_s.arg(m_wholeBatchSize).arg(m_folderJobs).arg(run).arg(m_cheapRuns));
            const WholeBatchRun again = measureWholeBatch(list, m_folderJobs, true);
            if (!again.failure.isEmpty()) {
                note(again.failure);
                return false;
            }
            m_rerunTime.add(again.wallNs);
        }
        return true;
    }

    bool measurePhotos()
    {
        const QString photos = m_scratch.path() + u"/photos"_s;
        const QString photoList = m_scratch.path() + u"/photos.txt"_s;
        for (int run = 1; run <= std::min(m_cheapRuns, 3); ++run) {
            note(u"optimising %1 photos of 24 Mpx, %2 jobs (run %3)"_s.arg(m_photos).arg(m_cores).arg(run));
            // The photos are made anew for each measurement, because the one before has replaced
            // them with optimised files.
            if (!writeBatchList(photoList, makePhotos(photos, m_photos))) {
                note(u"cannot make the photos"_s);
                return false;
            }
            const WholeBatchRun batch = measureWholeBatch(photoList, m_cores);
            if (!batch.failure.isEmpty()) {
                note(batch.failure);
                return false;
            }
            // Two views of one run: the peak of the whole process, which the target judges, and
            // the part the batch added on top of the empty model.
            m_photosPeak.add(batch.peakTotalBytes);
            m_photosAdded.add(batch.peakBytes);
            m_photosTime.add(batch.wallNs);

            // The same photos through the command line, as a script would run it.
            note(u"pixtrim --batch on %1 photos of 24 Mpx, %2 jobs (run %3)"_s.arg(m_photos).arg(m_cores).arg(run));
            const QList<QUrl> urls = makePhotos(photos, m_photos);
            QStringList files;
            for (const QUrl &url : urls) {
                files.append(url.toLocalFile());
            }
            // Expects the pixtrim program in the same folder as this benchmark. It gets a home of
            // its own, so that neither the user's settings nor earlier results play a part.
            const BatchModeRun command =
                measureBatchMode(QCoreApplication::applicationDirPath() + u"/pixtrim"_s, files, m_cores, m_scratch.path() + u"/batch-home"_s);
            if (files.isEmpty() || !command.failure.isEmpty()) {
                note(files.isEmpty() ? u"cannot make the photos"_s : command.failure);
                return false;
            }
            m_batchModePeak.add(command.peakBytes);
        }
        QDir(photos).removeRecursively();
        return true;
    }

    /// The rows of section 5 that the photos' start makes; the others come from launches.
    QStringList photoStartRows() const
    {
        // The report reads these names by index, 0 for the stall around the first frame, 1 for the
        // later one and 2 for the memory, so their order is fixed.
        return {u"Longest stall around the first frame, %1 photos of 6000×4000 given"_s.arg(m_photos),
                u"Longest stall after the first frame, %1 photos of 6000×4000 given"_s.arg(m_photos),
                u"Window's peak memory, %1 photos of 6000×4000 given"_s.arg(m_photos)};
    }

    /// Whether --only leaves any of the rows of section 5 that do not need the photos.
    bool wantsLaunches() const
    {
        return wantsAny(
            {u"Start-up to first frame"_s, u"First event handled after start"_s, u"wallpapers given"_s, u"Window's own processor time"_s, u"Settings page"_s});
    }

    bool measureStartupTimes()
    {
        note(u"timing start-up"_s);
        QStringList photos;
        // Fifty large photos take time and space, so they are made only if --only leaves one of
        // their rows. Otherwise the list handed to measureStartup() stays empty.
        if (wantsAny(photoStartRows())) {
            const QList<QUrl> urls = makePhotos(m_scratch.path() + u"/start-photos"_s, m_photos);
            if (urls.isEmpty()) {
                note(u"cannot make the photos"_s);
                return false;
            }
            for (const QUrl &url : urls) {
                photos.append(url.toLocalFile());
            }
        }
        m_startup = measureStartup(m_scratch.path(), m_cheapRuns, m_options.smoke, photos, wantsLaunches());
        // Removed before the result is looked at, so the photos also go when the measurement has
        // failed.
        QDir(m_scratch.path() + u"/start-photos"_s).removeRecursively();
        if (!m_startup.failure.isEmpty()) {
            note(m_startup.failure);
            return false;
        }
        return true;
    }

    // Turns the collected samples into rows, section by section, with the targets beside them. It
    // measures nothing. Maps are read with at(), which throws for a missing key, so the conditions
    // here have to stay in step with what exec() and measureRuns() fill.
    Report makeReport() const
    {
        const QString heading =
            u"Pixtrim benchmark on %1, %2 cores (ideal thread count)\n"
            "Median [min–max] of %3 runs (%4 for sections 3, 5 and 10); corpus %5; start-up on %6.\n"
            "The baselines run the engine's own command lines: a bash loop, and xargs -P N with sh -c '… && mv -f …' per image, at nice +10."_s.arg(cpuName())
                .arg(m_cores)
                .arg(m_options.runs)
                .arg(m_cheapRuns)
                .arg(m_corpus.describe(), want(5) ? m_startup.display : u"—"_s);
        Report report(heading);
        // How many times faster a batch is than with 1 job: medians of 40 s and 12.5 s give 3.2.
        // Without figures for both numbers of jobs there is no value, and the row shows none.
        const auto speedUp = [](const std::map<int, Samples> &samples, int jobs) -> std::optional<double> {
            if (!samples.contains(1) || !samples.contains(jobs) || samples.at(1).isEmpty() || samples.at(jobs).isEmpty()) {
                return {};
            }
            return double(samples.at(1).median()) / double(samples.at(jobs).median());
        };

        if (want(1)) {
            // The mixed batch at 1 job against the shell loop with the same command lines, so what
            // is left of the difference is the cost of the engine itself.
            Row row(u"1"_s, u"Overhead, 1 job"_s, m_pixtrim.at(1));
            row.comparedWith(u"shell loop"_s, m_loop);
            row.target = u"≤ 1.03"_s;
            row.met = meets(row.ratio(), [](double ratio) {
                return ratio <= 1.03;
            });
            report.add(row);
        }
        if (want(2)) {
            for (const int jobs : m_jobs) {
                Row row(u"2"_s, u"Parallel, %1 job%2"_s.arg(jobs).arg(jobs > 1 ? u"s"_s : QString()), m_pixtrim.at(jobs));
                row.comparedWith(u"xargs -P %1"_s.arg(jobs), m_xargs.at(jobs));
                // A speed-up over itself would be 1 for a single job, so only the parallel rows
                // carry one, for Pixtrim and for xargs alike.
                if (jobs > 1) {
                    row.speedUp = speedUp(m_pixtrim, jobs);
                    row.referenceSpeedUp = speedUp(m_xargs, jobs);
                }
                row.target = u"≤ 1.10"_s;
                row.met = meets(row.ratio(), [](double ratio) {
                    return ratio <= 1.10;
                });
                report.add(row);
            }
            for (const int jobs : m_jobs) {
                if (!m_jpegPixtrim.contains(jobs)) {
                    continue;
                }
                Row row(u"2"_s, u"JPEG batch, %1 job%2"_s.arg(jobs).arg(jobs > 1 ? u"s"_s : QString()), m_jpegPixtrim.at(jobs));
                row.comparedWith(u"xargs -P %1"_s.arg(jobs), m_jpegXargs.at(jobs));
                if (jobs > 1) {
                    row.speedUp = speedUp(m_jpegPixtrim, jobs);
                    row.referenceSpeedUp = speedUp(m_jpegXargs, jobs);
                }
                // At the highest number of jobs the row is judged against xargs. Below that, it is
                // judged by how well it scales: 2 jobs need a speed-up of 1.4 and 4 jobs one of
                // 2.8. The single job has no target.
                if (jobs == m_jobs.last() && jobs > 1) {
                    row.target = u"≤ 1.10"_s;
                    row.met = meets(row.ratio(), [](double ratio) {
                        return ratio <= 1.10;
                    });
                } else if (jobs > 1) {
                    row.target = u"speed-up ≥ %1×"_s.arg(0.7 * jobs, 0, 'f', 1);
                    row.met = meets(row.speedUp, [jobs](double speedUp) {
                        return speedUp >= 0.7 * jobs;
                    });
                }
                report.add(row);
            }
            // Processor time does not wait for a core: it shows what the
            // verification and the rest cost even on a machine busy with other work.
            if (const int jobs = m_jobs.last(); m_jpegPixtrimProcessor.contains(jobs)) {
                Row row(u"2"_s, u"Processor time, JPEG batch, %1 jobs"_s.arg(jobs), m_jpegPixtrimProcessor.at(jobs));
                row.comparedWith(u"xargs -P %1"_s.arg(jobs), m_jpegXargsProcessor.at(jobs));
                report.add(row);
                // What the verification and the rest add to the tools' own work.
                Row own(u"2"_s, u"Pixtrim's own threads, JPEG batch, %1 jobs"_s.arg(jobs), m_jpegPixtrimOwn.at(jobs));
                Samples tools;
                const QList<qint64> &all = m_jpegPixtrimProcessor.at(jobs).values();
                const QList<qint64> &ownOnly = m_jpegPixtrimOwn.at(jobs).values();
                // Rebuilds the tools' time run by run as the total less Pixtrim's own threads: 50
                // s in all with 4 s of its own leaves 46 s. The two lists are filled by the same
                // trials and so have the same length.
                for (qsizetype run = 0; run < all.size() && run < ownOnly.size(); ++run) {
                    tools.add(all.at(run) - ownOnly.at(run));
                }
                own.comparedWith(u"its tools"_s, tools);
                report.add(own);
            }
            for (const int jobs : m_jobs) {
                // No other threading is tried at 1 job, so that number is passed over here.
                if (!m_otherThreading.contains(jobs)) {
                    continue;
                }
                Row row(u"2"_s, u"Engine's threading, xargs -P %1"_s.arg(jobs), m_xargs.at(jobs));
                row.comparedWith(otherThreadingName(jobs), m_otherThreading.at(jobs));
                row.target = u"< 1.00"_s;
                // Below 1 means the same tools finish sooner with the engine's choice of threads
                // than with the other one.
                row.met = meets(row.ratio(), [](double ratio) {
                    return ratio < 1.0;
                });
                report.add(row);
            }
        }
        if (want(3)) {
            const QString count = QLocale(QLocale::English).toString(m_batchSize);
            // For rows that differ only in measure, unit and target. An empty target with an empty
            // verdict gives a row that informs but is not judged.
            const auto add = [&](const QString &measure, const Samples &samples, Row::Unit unit, const QString &target, std::optional<bool> met) {
                Row row(u"3"_s, measure, samples, unit);
                row.target = target;
                row.met = met;
                report.add(row);
            };
            // Times are in nanoseconds, so 500000000 is half a second.
            add(u"Add %1 image files, %2 jobs"_s.arg(count).arg(m_cores), m_addReal, Row::Unit::Time, u"< 0.5 s"_s, m_addReal.median() < 500000000);
            add(u"Add %1 unsupported files, %2 jobs"_s.arg(count).arg(m_cores),
                m_addUnsupported,
                Row::Unit::Time,
                u"< 0.5 s"_s,
                m_addUnsupported.median() < 500000000);
            add(u"Peak memory added, image files"_s, m_memoryReal, Row::Unit::Memory, {}, {});
            add(u"Peak memory added, unsupported files"_s, m_memoryUnsupported, Row::Unit::Memory, {}, {});
            add(u"Remove the first of %1 rows, pass running"_s.arg(count), m_remove, Row::Unit::Time, {}, {});
            Row tiny(u"3"_s, u"Optimise %1 tiny images, %2 jobs"_s.arg(count).arg(m_cores), m_tinyPixtrim);
            tiny.comparedWith(u"xargs -P %1"_s.arg(m_cores), m_tinyXargs);
            tiny.target = u"≤ 1.20"_s;
            tiny.met = meets(tiny.ratio(), [](double ratio) {
                return ratio <= 1.20;
            });
            report.add(tiny);
        }
        if (want(4)) {
            Row row(u"4"_s, u"Longest event-loop gap, %1 jobs"_s.arg(m_jobs.last()), m_gaps);
            // No gap may pass the limit, so the worst run decides.
            row.target = u"≤ 20 ms in every run"_s;
            row.met = m_gaps.max() <= 20000000;
            report.add(row);
            report.add(Row(u"4"_s, u"Longest busy stretch of the GUI thread"_s, m_busy));
            Row free(u"4"_s, u"Tool slots left free while images wait"_s, m_freeSlots, Row::Unit::Share);
            free.target = u"≤ 2 %"_s;
            // Shares are in millionths: 20000 of 1000000 is 2 %. The median decides here, while
            // the gap above has to hold in every run.
            free.met = m_freeSlots.median() <= 20000;
            report.add(free);
            report.add(Row(u"4"_s, u"Longest stretch with a free slot while images wait"_s, m_shortStretch));
        }
        // The samples are empty when --only left the photo rows out, and there is nothing to judge
        // then.
        if (want(5) && !m_startup.photosStall.isEmpty()) {
            const QStringList rows = photoStartRows();
            // No stall may pass the limit, so the worst run decides.
            Row stall(u"5"_s, rows.at(0), m_startup.photosStall);
            stall.comparedWith(u"minimal Kirigami window, as long"_s, m_startup.floorStall);
            stall.target = u"≤ 20 ms in every run"_s;
            stall.met = m_startup.photosStall.max() <= 20000000;
            report.add(stall);
            Row later(u"5"_s, rows.at(1), m_startup.photosLaterStall);
            later.comparedWith(u"minimal Kirigami window, as long"_s, m_startup.floorLaterStall);
            report.add(later);
            Row peak(u"5"_s, rows.at(2), m_startup.photosPeak, Row::Unit::Memory);
            peak.target = u"≤ 300 MB"_s;
            // The limit counts in bytes with decimal megabytes: 300 MB is 300 × 1000 × 1000. The
            // highest run decides.
            peak.met = m_startup.photosPeak.max() <= 300000000;
            report.add(peak);
        }
        // Filled by the launches without photos; if --only kept none of those rows, this whole
        // block falls away.
        if (want(5) && !m_startup.pixtrim.isEmpty()) {
            Row row(u"5"_s, u"Start-up to first frame"_s, m_startup.pixtrim);
            row.comparedWith(u"minimal Kirigami window"_s, m_startup.floor);
            row.target = u"≤ 1.30"_s;
            row.met = meets(row.ratio(), [](double ratio) {
                return ratio <= 1.30;
            });
            report.add(row);
            Row event(u"5"_s, u"First event handled after start"_s, m_startup.pixtrimEvent);
            event.comparedWith(u"minimal Kirigami window"_s, m_startup.floorEvent);
            event.target = u"≤ 1.30"_s;
            event.met = meets(event.ratio(), [](double ratio) {
                return ratio <= 1.30;
            });
            report.add(event);
            Row frame(u"5"_s, u"First frame, %1 wallpapers given"_s.arg(m_startup.wallpapers), m_startup.wallpapersFrame);
            // Compared with Pixtrim's own start, not with the minimal window, so the row shows
            // what the images given add to the first frame.
            frame.comparedWith(u"Pixtrim without images"_s, m_startup.pixtrim);
            report.add(frame);
            report.add(Row(u"5"_s, u"First tool started, %1 wallpapers given"_s.arg(m_startup.wallpapers), m_startup.wallpapersFirstTool));
            report.add(Row(u"5"_s, u"Every tool started, %1 wallpapers given"_s.arg(m_startup.wallpapers), m_startup.wallpapersLastTool));
            Row window(u"5"_s, u"Window's own processor time, %1 tools at work"_s.arg(m_startup.windowTools), m_startup.windowWorking, Row::Unit::Share);
            window.comparedWith(u"idle window"_s, m_startup.windowIdle);
            window.target = u"≤ 20 % of a core"_s;
            // In millionths again: 200000 is a fifth of one core.
            window.met = m_startup.windowWorking.median() <= 200000;
            report.add(window);
            report.add(Row(u"5"_s, u"Settings page, first opening"_s, m_startup.settingsFirst));
            Row again(u"5"_s, u"Settings page, second opening"_s, m_startup.settingsAgain);
            again.target = u"≤ 100 ms"_s;
            again.met = m_startup.settingsAgain.median() <= 100000000;
            report.add(again);
        }
        if (want(6)) {
            Row time(u"6"_s, u"Parallel, %1 jobs, xargs -P %1 beside it"_s.arg(m_cores), m_loaded);
            time.comparedWith(u"xargs -P %1 beside it"_s.arg(m_cores), m_load);
            report.add(time);
            Row lost(u"6"_s, u"Images not optimised, under that load"_s, m_lostUnderLoad, Row::Unit::Images);
            lost.target = u"0 in every run"_s;
            // The maximum has to be 0, so one image lost in one run is enough to miss the target.
            lost.met = m_lostUnderLoad.max() == 0;
            report.add(lost);
        }
        if (want(7)) {
            // The map goes by ascending number of threads. For each of them measureRuns() has
            // timed the mixed batch with as many jobs when section 7 is wanted, so the lookup
            // below finds its key.
            for (const auto &[jobs, samples] : m_verification) {
                // What verifying every result after its tool would add to the batch's wall time.
                Row row(u"7"_s, u"Verification, mixed batch, %1 job%2"_s.arg(jobs).arg(jobs > 1 ? u"s"_s : QString()), samples);
                row.comparedWith(u"Pixtrim's batch, %1 job%2"_s.arg(jobs).arg(jobs > 1 ? u"s"_s : QString()), m_pixtrim.at(jobs));
                // Only the highest number of jobs is judged. A batch of 40 s may then spend 2 s on
                // verification.
                if (jobs == m_jobs.last()) {
                    row.target = u"≤ 0.05"_s;
                    row.met = meets(row.ratio(), [](double ratio) {
                        return ratio <= 0.05;
                    });
                }
                report.add(row);
            }
        }
        if (want(8)) {
            // A measurement left out by --only has no samples to judge.
            const auto add =
                [&](const QString &measure, const Samples &samples, Row::Unit unit, const QString &target = {}, const std::function<bool()> &met = {}) {
                    // Measuring goes by groups, so a group may bring figures for rows that --only
                    // did not ask for; they are dropped here.
                    if (samples.isEmpty() || !wanted(measure, m_options.rows)) {
                        return;
                    }
                    Row row(u"8"_s, measure, samples, unit);
                    row.target = target;
                    // The verdict is a function and is called only past the check above, so no
                    // median or maximum is taken of empty samples.
                    if (met) {
                        row.met = met();
                    }
                    report.add(row);
                };
            const FolderRows rows = folderRows();
            // From here the rows take their names from folderRows() by index, and the samples
            // beside them must be the matching ones. Listing is judged by its median, the gap and
            // the stop by their worst run.
            add(rows.tree.at(0), m_treeList, Row::Unit::Time, u"≤ 2 s"_s, [&] {
                return m_treeList.median() <= 2000000000;
            });
            // No gap may pass the limit, so the worst run decides.
            add(rows.tree.at(1), m_treeGap, Row::Unit::Time, u"≤ 20 ms in every run"_s, [&] {
                return m_treeGap.max() <= 20000000;
            });
            add(rows.tree.at(2), m_treeBusy, Row::Unit::Time);
            add(rows.tree.at(3), m_stop, Row::Unit::Time, u"≤ 1 s"_s, [&] {
                return m_stop.max() <= 1000000000;
            });
            add(rows.batch.at(0), m_wholeBatchTime, Row::Unit::Time);
            // Stands between the two rows of the first pass, so the times for doing the work and
            // for passing over it follow each other in the table.
            add(rows.rerun.at(0), m_rerunTime, Row::Unit::Time, u"≤ 2 s"_s, [&] {
                return m_rerunTime.median() <= 2000000000;
            });
            add(rows.batch.at(1), m_wholeBatchMemory, Row::Unit::Memory, u"≤ 150 MB"_s, [&] {
                return m_wholeBatchMemory.max() <= 150000000;
            });
            add(rows.photos.at(0), m_photosTime, Row::Unit::Time);
            add(rows.photos.at(1), m_photosPeak, Row::Unit::Memory, u"≤ 300 MB"_s, [&] {
                return m_photosPeak.max() <= 300000000;
            });
            add(rows.photos.at(2), m_photosAdded, Row::Unit::Memory);
            // The peak of the separate pixtrim process, under the same limit as the process that
            // holds the model.
            add(rows.photos.at(3), m_batchModePeak, Row::Unit::Memory, u"≤ 300 MB"_s, [&] {
                return m_batchModePeak.max() <= 300000000;
            });
        }
        if (want(10)) {
            // Opening has to stay below 300000000 ns, with the median deciding, for the JPEG pair
            // and the PNG pair alike. The processor time next to each tells how much work all
            // threads did in that time.
            Row open(u"10"_s, u"Compare view: open a 6000×4000 JPEG pair at fit"_s, m_compare.open);
            open.target = u"< 300 ms"_s;
            open.met = m_compare.open.median() < 300000000;
            report.add(open);
            report.add(Row(u"10"_s, u"Processor time meanwhile, all threads"_s, m_compare.openCpu));
            report.add(Row(u"10"_s, u"Compare view: the tile at 100 %"_s, m_compare.fullSize));
            Row png(u"10"_s, u"Compare view: open a 6000×4000 PNG pair at fit"_s, m_compare.pngOpen);
            png.target = u"< 300 ms"_s;
            png.met = m_compare.pngOpen.median() < 300000000;
            report.add(png);
            report.add(Row(u"10"_s, u"Processor time meanwhile, all threads"_s, m_compare.pngOpenCpu));
            report.add(Row(u"10"_s, u"Compare view: the PNG tile at 100 %"_s, m_compare.pngFullSize));
            report.add(Row(u"10"_s, u"Compare view: open a 12000×8400 JPEG pair at fit, once"_s, m_compare.hugeOpen));
            // Refers to the row just above, the opening of the largest pair, so the two have to
            // stay together.
            Row gap(u"10"_s, u"Longest event-loop gap meanwhile"_s, m_compare.hugeGap);
            gap.target = u"≤ 20 ms"_s;
            gap.met = m_compare.hugeGap.max() <= 20000000;
            report.add(gap);
        }
        return report;
    }

    Options m_options;
    // These sizes are settled in the constructor and stay fixed, so the row names made while
    // measuring and while reporting come out the same.
    const int m_cores;
    const int m_cheapRuns;
    const int m_batchSize;
    const int m_treeFolders;
    const int m_treeFiles;
    const int m_wholeBatchSize;
    const int m_folderJobs;
    const int m_photos;
    QList<int> m_jobs;
    // The folder and all that is in it are deleted along with the Bench, also after a failure.
    QTemporaryDir m_scratch;
    // The working copy of the corpus. The noted command lines name files in it, so its path must
    // not change between noting and running them.
    QString m_run;
    Corpus m_corpus;
    // By number of jobs, since the thread options on the command lines can depend on it.
    std::map<int, QList<ToolCommand>> m_commands;
    std::map<int, Samples> m_pixtrim;
    std::map<int, Samples> m_xargs;
    std::map<int, Samples> m_otherThreading; ///< the baseline with the threading the engine does not use
    std::map<int, Samples> m_jpegPixtrim;
    std::map<int, Samples> m_jpegXargs;
    std::map<int, Samples> m_jpegPixtrimProcessor; ///< Pixtrim's threads and its tools
    std::map<int, Samples> m_jpegXargsProcessor;
    std::map<int, Samples> m_jpegPixtrimOwn; ///< Pixtrim's threads alone
    Samples m_loop;
    Samples m_gaps;
    Samples m_busy;
    // In millionths of the slot capacity, like other shares in the report.
    Samples m_freeSlots;
    Samples m_tinyPixtrim;
    Samples m_tinyXargs;
    Samples m_photosPeak;
    Samples m_photosAdded;
    Samples m_photosTime;
    Samples m_batchModePeak;
    Samples m_shortStretch;
    Samples m_addReal;
    Samples m_addUnsupported;
    Samples m_memoryReal;
    Samples m_memoryUnsupported;
    Samples m_remove;
    Samples m_treeList;
    Samples m_treeGap;
    Samples m_treeBusy;
    Samples m_stop;
    Samples m_wholeBatchTime;
    Samples m_rerunTime;
    Samples m_wholeBatchMemory;
    StartupTimes m_startup;
    Samples m_loaded; ///< the engine's batch beside the load
    Samples m_load;
    Samples m_lostUnderLoad;
    std::map<int, Samples> m_verification; ///< by threads
    CompressionTable m_compression;
    CompareTimes m_compare;
};

// Reads a comma-separated list. Empty parts are skipped, so "jpeg,,png" gives two formats. An
// unknown word, a word in capitals or a list with nothing in it gives no value, which main() turns
// into a usage error.
std::optional<QList<ImageType>> parseFormats(const QString &text)
{
    const QHash<QString, ImageType> names{{u"jpeg"_s, ImageType::Jpeg}, {u"png"_s, ImageType::Png}, {u"svg"_s, ImageType::Svg}, {u"webp"_s, ImageType::Webp}};
    QList<ImageType> formats;
    const QStringList words = text.split(u',', Qt::SkipEmptyParts);
    for (const QString &name : words) {
        if (!names.contains(name)) {
            return {};
        }
        formats.append(names.value(name));
    }
    return formats.isEmpty() ? std::nullopt : std::optional(formats);
}
}

int main(int argc, char *argv[])
{
    // The engine needs no screen; the start-up figures choose their own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    KLocalizedString::setApplicationDomain("pixtrim");
    // Moves the standard folders to test locations, so the benchmark does not read or write the
    // settings and data of the user's own Pixtrim.
    QStandardPaths::setTestModeEnabled(true);
    // Whatever configuration was found is replaced by the defaults, so figures do not depend on
    // earlier settings. The changes that follow have to come after this line, or it would undo
    // them.
    Config::self()->setDefaults();
    // The benchmark times the engine, and must not fill the user's Trash.
    Config::setTrashOriginals(false);
    // Each run must do the work again; only the re-run row times the skipping.
    setSkipFinished(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Measures Pixtrim's optimisation engine against shell runs of the same tools."_s);
    parser.addHelpOption();
    const QCommandLineOption csvOption(u"csv"_s, u"Also write the table to <file> as CSV."_s, u"file"_s);
    const QCommandLineOption runsOption(u"runs"_s, u"Runs per figure of sections 1, 2, 4, 6 and 7 (default 4; at least 5 for 3 and 5)."_s, u"n"_s, u"4"_s);
    const QCommandLineOption smokeOption(u"smoke"_s, u"A quick run on one small image per format, to check the benchmark works."_s);
    const QCommandLineOption formatsOption(u"formats"_s, u"Only these formats: a list of jpeg, png, svg, webp."_s, u"list"_s);
    const QCommandLineOption sectionsOption(u"sections"_s, u"Only these sections of the table: a list of 1 to 10."_s, u"list"_s);
    const QCommandLineOption verifyOption(u"verify"_s,
                                          u"Verify the result <file> against the source given as the argument, print the verdict, and nothing else."_s,
                                          u"file"_s);
    const QCommandLineOption pngquantOption(u"pngquant-scores"_s, u"Print the SSIM of pngquant's results on the system's wallpapers, and nothing else."_s);
    const QCommandLineOption onlyOption(
        u"only"_s,
        u"Only the rows of sections 5, 8 and 9 whose name contains one of these comma-separated words, none of those with a leading -."_s,
        u"words"_s);
    // The options from here on are for the processes the benchmark starts of its own program. They
    // stay out of the help, and their names must match those the parent passes.
    QCommandLineOption batchChildOption(u"batch-child"_s, u"Internal: one big-batch measurement."_s, u"list"_s);
    batchChildOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption jobsOption(u"jobs"_s, u"Internal: images at a time for --batch-child."_s, u"n"_s, u"1"_s);
    jobsOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption folderChildOption(u"folder-child"_s, u"Internal: one folder measurement."_s, u"folder"_s);
    folderChildOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption filesOption(u"files"_s, u"Internal: files beneath the folder of --folder-child."_s, u"n"_s);
    filesOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption wholeBatchChildOption(u"whole-batch-child"_s, u"Internal: one whole-batch measurement."_s, u"list"_s);
    wholeBatchChildOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption rerunOption(u"rerun"_s, u"Internal: --whole-batch-child over images already done."_s);
    rerunOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({csvOption,
                       runsOption,
                       smokeOption,
                       formatsOption,
                       sectionsOption,
                       onlyOption,
                       verifyOption,
                       pngquantOption,
                       batchChildOption,
                       jobsOption,
                       folderChildOption,
                       filesOption,
                       wholeBatchChildOption,
                       rerunOption});
    // Ends the program by itself for --help and for an unknown option.
    parser.process(app);

    // This mode and the ones below do one thing and return before a Bench is made. Exit code 2
    // stands for wrong use, 1 for a failure.
    if (parser.isSet(verifyOption)) {
        if (parser.positionalArguments().size() != 1) {
            note(u"--verify takes the result, and the source as the argument"_s);
            return 2;
        }
        return printVerification(parser.positionalArguments().constFirst(), parser.value(verifyOption));
    }
    if (parser.isSet(pngquantOption)) {
        QTemporaryDir scratch;
        return scratch.isValid() ? printPngquantScores(scratch.path()) : 1;
    }
    // The child modes come after the setup above, so each child works with the same defaults as
    // the parent: no Trash, and no skipping unless its own options ask for it.
    if (parser.isSet(batchChildOption)) {
        return runBatchChild(parser.value(batchChildOption), parser.value(jobsOption).toInt());
    }
    if (parser.isSet(folderChildOption)) {
        return runFolderChild(parser.value(folderChildOption), parser.value(filesOption).toInt(), parser.value(jobsOption).toInt());
    }
    if (parser.isSet(wholeBatchChildOption)) {
        return runWholeBatchChild(parser.value(wholeBatchChildOption), parser.value(jobsOption).toInt(), parser.isSet(rerunOption));
    }

    Options options;
    options.smoke = parser.isSet(smokeOption);
    options.csv = parser.value(csvOption);
    options.rows = parser.value(onlyOption);
    bool valid = true;
    // A smoke run makes a single run and does not look at --runs. Otherwise a word that is no
    // number clears valid, and 0 or less is refused below.
    options.runs = options.smoke ? 1 : parser.value(runsOption).toInt(&valid);
    if (!valid || options.runs < 1) {
        note(u"--runs needs a positive number"_s);
        return 2;
    }
    if (parser.isSet(formatsOption)) {
        const auto formats = parseFormats(parser.value(formatsOption));
        if (!formats) {
            note(u"--formats takes a list of jpeg, png, svg and webp"_s);
            return 2;
        }
        options.formats = *formats;
    }
    if (parser.isSet(sectionsOption)) {
        // The default holds all ten sections, so it has to be emptied before the chosen ones are
        // added. A set makes a section named twice count once.
        options.sections.clear();
        const QStringList sections = parser.value(sectionsOption).split(u',', Qt::SkipEmptyParts);
        for (const QString &section : sections) {
            // A word that is no number converts to 0 and is refused by the same check as a number
            // out of range.
            const int number = section.toInt();
            if (number < 1 || number > 10) {
                note(u"--sections takes a list of numbers from 1 to 10"_s);
                return 2;
            }
            options.sections.insert(number);
        }
    }
    return Bench(options).exec();
}
