// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "commands.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSaveFile>

#include <unistd.h>

#include "engine.h"
#include "optimizertable.h"

using namespace Qt::StringLiterals;

namespace
{
// Notes the program, where its standard output goes, the MD5 sum of its last
// argument (a copy of the image, for a tool that rewrites one) and its
// arguments, one a line.
const QByteArray recorder = QByteArrayLiteral( // A literal's bytes, made before main. clazy:exclude=non-pod-global-static
    "#!/bin/sh\n"
    "stdout=$(readlink /proc/$$/fd/1)\n"
    "last=; for argument; do last=$argument; done\n"
    "sum=; [ -f \"$last\" ] && sum=$(md5sum < \"$last\" | cut -d' ' -f1)\n"
    "record=$(mktemp \"$PIXTRIM_BENCH_RECORD/XXXXXXXX\") || exit 1\n"
    "{ printf '%s\\n' \"${0##*/}\" \"$stdout\" \"$sum\"; for argument; do printf '%s\\n' \"$argument\"; done; } >\"$record\"\n");

// Inside single quotes the shell expands nothing. A quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
QString quoted(const QString &argument)
{
    QString text = argument;
    text.replace(u'\'', u"'\\''"_s);
    return u'\'' + text + u'\'';
}

// Succeeds only when all bytes were written and the file was moved into place. A failure leaves an
// earlier file at that path as it was.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit();
}
}

// Starts the program at once; finish() collects the result. Both output channels go to one log, so
// that a failure can quote its end.
BaselineProcess::BaselineProcess(const QString &program,
                                 const QStringList &arguments,
                                 const QString &input,
                                 const QString &scratch,
                                 const QList<ToolCommand> &commands)
    : m_program(program)
    , m_log(scratch + u"/baseline.log"_s)
    , m_commands(commands)
{
    // An output left by an earlier run would make finish() report a missing result.
    for (const ToolCommand &command : commands) {
        QFile::remove(command.output());
    }
    m_process.setStandardOutputFile(m_log);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    if (!input.isEmpty()) {
        m_process.setStandardInputFile(input);
    }
    // It may end while an event loop runs beside it, long before finish().
    QObject::connect(&m_process, &QProcess::finished, &m_process, [this] {
        m_wallNs = m_clock.nsecsElapsed();
    });
    // The engine's tools run at this niceness, which costs them whenever something else wants a core.
    m_process.setChildProcessModifier([] {
        [[maybe_unused]] const int niceness = ::nice(10);
    });
    // Taken before the start, since finish() reports the growth from here as the processor time of
    // the run.
    m_childrenNs = ProcessorTimes::now().children;
    m_clock.start();
    m_process.start(program, arguments);
}

// Waits without a time limit, then judges the run by its exit and by the files it left. The times
// are filled in before the files are checked, so a run with a failure text may carry them too.
BaselineRun BaselineProcess::finish()
{
    BaselineRun run;
    if (m_process.state() != QProcess::NotRunning) {
        m_process.waitForFinished(-1);
    }
    // The wall time is set by the finished signal, which does not come when the program cannot be
    // started. Zero therefore covers that case, where the exit code alone would look like success.
    if (m_wallNs == 0 || m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0) {
        QFile log(m_log);
        const QByteArray tail = log.open(QIODevice::ReadOnly) ? log.readAll().right(2000) : QByteArray();
        run.failure = u"%1 failed (%2): %3"_s.arg(m_program, m_process.errorString(), QString::fromLocal8Bit(tail));
        return run;
    }
    run.wallNs = m_wallNs;
    run.processorNs = ProcessorTimes::now().children - m_childrenNs;
    for (const ToolCommand &command : std::as_const(m_commands)) {
        // Each shell line ends by moving the output over the image. An output that still exists
        // means the move did not happen, and an empty or absent image means it brought nothing.
        if (QFileInfo::exists(command.output()) || QFileInfo(command.image).size() <= 0) {
            run.failure = u"%1 left no result for %2"_s.arg(m_program, command.image);
            return run;
        }
    }
    return run;
}

// A hidden name in the image's own folder, so the final move is a rename on one file system:
// /a/pic.png gives /a/.pic.png.bench.
QString ToolCommand::output() const
{
    const QFileInfo info(image);
    return info.absolutePath() + u"/."_s + info.fileName() + u".bench"_s;
}

// Rebuilds the recorded call as one shell command with the output redirected to output(). An
// outputArgument of 0 or more is the index of the word to replace, and a negative one means the
// tool writes to standard output. With copyFirst, the tool rewrites a copy made just before.
QString ToolCommand::shellLine() const
{
    QStringList words;
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        words.append(quoted(index == outputArgument ? output() : arguments.at(index)));
    }
    QString line = words.join(u' ');
    if (outputArgument < 0) {
        line += u" >"_s + quoted(output());
    }
    if (copyFirst) {
        line.prepend(u"cp "_s + quoted(image) + u' ' + quoted(output()) + u" && "_s);
    }
    // As the engine's result, the tool's takes the image's place.
    return line + u" && mv -f "_s + quoted(output()) + u' ' + quoted(image);
}

// Keeps outputArgument on the same word: with the output at 5, removing two words at 2 moves it to
// 3. The removed range must not include the output itself.
void ToolCommand::remove(qsizetype at, qsizetype count)
{
    arguments.remove(at, count);
    if (outputArgument >= at + count) {
        outputArgument -= int(count);
    }
}

// The words go right after the program's name, in their given order, so an output at 5 moves to 7
// when two are added. A negative index, for standard output, stays as it is.
void ToolCommand::insert(const QStringList &words)
{
    for (qsizetype index = 0; index < words.size(); ++index) {
        arguments.insert(1 + index, words.at(index));
    }
    if (outputArgument >= 1) {
        outputArgument += int(words.size());
    }
}

// Lets each tool thread as it does by itself: oxipng loses the recorded -t with its value, and
// cwebp gets -mt unless it has it. Other tools keep their recorded arguments.
ToolCommand ToolCommand::withOwnThreading() const
{
    ToolCommand command = *this;
    const QString &program = arguments.first();
    if (const qsizetype at = arguments.indexOf(u"-t"_s); program == u"oxipng"_s && at > 0) {
        command.remove(at, 2);
    } else if (program == u"cwebp"_s && !arguments.contains(u"-mt"_s)) {
        command.insert({u"-mt"_s});
    }
    return command;
}

// Divides the cores among the jobs. With 8 cores and 3 jobs oxipng gets 8 / 3 = 2 threads, and
// with 16 jobs the division gives 0 and is raised to 1. The number of jobs must not be zero.
ToolCommand ToolCommand::withFairShare(int jobs, int cores) const
{
    ToolCommand command = withOwnThreading();
    const QString &program = arguments.first();
    if (program == u"oxipng"_s) {
        command.insert({u"-t"_s, QString::number(std::max(1, cores / jobs))});
    } else if (program == u"cwebp"_s) {
        // The call above made sure that -mt is there, so the index is valid.
        command.remove(command.arguments.indexOf(u"-mt"_s), 1);
    }
    return command;
}

// Learns the engine's own tool calls by running it with recording scripts in place of the tools,
// then matches each record to an image. An empty list comes with a text in error. The commands
// follow the order of the images, since each is stored at its image's row and the record files
// have random names.
QList<ToolCommand> recordCommands(const QList<QUrl> &images, int jobs, const QString &scratch, QString *error)
{
    const QString shims = scratch + u"/shims"_s;
    const QString records = scratch + u"/records"_s;
    // Records of an earlier call would otherwise be taken for tool runs of this one.
    QDir(records).removeRecursively();
    QDir().mkpath(shims);
    QDir().mkpath(records);
    const QStringList tools = toolPrograms();
    for (const QString &tool : tools) {
        const QString path = shims + u'/' + tool;
        if (!writeFile(path, recorder) || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            *error = u"cannot write %1"_s.arg(path);
            return {};
        }
    }

    const QByteArray path = qgetenv("PATH");
    // The scripts come first and so hide the real tools, while the rest of the path still provides
    // the shell utilities they use.
    qputenv("PATH", QByteArray(QFile::encodeName(shims) + ':' + path));
    qputenv("PIXTRIM_BENCH_RECORD", QFile::encodeName(records));
    runEngine(images, jobs, false);
    // Put back at once, so that what runs later finds the real tools again.
    qputenv("PATH", path);
    qunsetenv("PIXTRIM_BENCH_RECORD");

    // Images may be copies of each other, so one sum can stand for several paths.
    QMultiHash<QByteArray, QString> imagesBySum;
    QHash<QString, int> rowOf;
    for (int row = 0; row < images.size(); ++row) {
        const QString image = images.at(row).toLocalFile();
        QFile file(image);
        if (file.open(QIODevice::ReadOnly)) {
            QCryptographicHash sum(QCryptographicHash::Md5);
            sum.addData(&file);
            imagesBySum.insert(sum.result().toHex(), image);
        }
        rowOf.insert(image, row);
    }
    // The engine's tools write only in its private work folder.
    const auto isTemporary = [](const QString &path) {
        // Looks only at the folder directly above the file: /tmp/pixtrim-work-x/out.png counts, a
        // file one folder deeper does not.
        return !path.isEmpty() && QFileInfo(QFileInfo(path).absolutePath()).fileName().startsWith(u"pixtrim-work-"_s);
    };

    QList<ToolCommand> commands(images.size());
    const QStringList files = QDir(records).entryList(QDir::Files);
    for (const QString &name : files) {
        QFile file(records + u'/' + name);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = u"cannot read %1"_s.arg(file.fileName());
            return {};
        }
        QStringList lines = QString::fromLocal8Bit(file.readAll()).split(u'\n');
        // Each recorded line ends in a line break, which leaves an empty piece after the last one.
        lines.removeLast();
        if (lines.size() < 3) {
            continue;
        }
        ToolCommand command;
        const QString standardOutput = lines.at(1);
        const QByteArray lastSum = lines.at(2).toLatin1();
        command.arguments = QStringList{lines.at(0)} + lines.mid(3);
        bool writesTemporary = false;
        for (qsizetype index = 1; index < command.arguments.size(); ++index) {
            const QString &argument = command.arguments.at(index);
            // An argument that is exactly an image's path names the input. One in the work folder
            // is the output, and if there are several the last one counts.
            if (rowOf.contains(argument)) {
                command.image = argument;
            } else if (isTemporary(argument)) {
                writesTemporary = true;
                command.outputArgument = int(index);
            }
        }
        if (isTemporary(standardOutput)) {
            writesTemporary = true;
            command.outputArgument = -1;
        }
        if (!writesTemporary) {
            // Not a run on one of the images (a version check, say).
            continue;
        }
        if (command.image.isEmpty()) {
            // The tool was given a copy: an image with the same bytes, not yet taken.
            const QStringList candidates = imagesBySum.values(lastSum);
            for (const QString &candidate : candidates) {
                // Identical images share a sum. Skipping those that already have a command gives
                // each copy one of its own.
                if (commands.at(rowOf.value(candidate)).image.isEmpty()) {
                    command.image = candidate;
                }
            }
            command.copyFirst = true;
        }
        // A tool that works on a copy has to name that copy among its arguments, or the shell line
        // could not point it elsewhere.
        if (command.image.isEmpty() || (command.copyFirst && command.outputArgument < 0)) {
            *error = u"cannot tell how the engine's %1 run (%2) reads and writes its image"_s.arg(command.arguments.first(), command.arguments.join(u' '));
            return {};
        }
        const int row = rowOf.value(command.image);
        // The baselines run one command for each image, so a second tool run on the same one
        // cannot be represented.
        if (!commands.at(row).image.isEmpty()) {
            *error = u"the engine ran a tool twice for %1"_s.arg(command.image);
            return {};
        }
        commands[row] = command;
    }
    // An image the engine leaves alone at once (a lossy WebP under the lossless
    // setting) gives a baseline nothing to run either.
    commands.removeIf([](const ToolCommand &command) {
        return command.image.isEmpty();
    });
    if (commands.isEmpty()) {
        *error = u"the engine started no tool"_s;
    }
    return commands;
}

// Runs the commands one after another in a single shell, as a baseline without parallel jobs.
BaselineRun runShellLoop(const QList<ToolCommand> &commands, const QString &scratch)
{
    QByteArray script = "set -e\n";
    for (const ToolCommand &command : commands) {
        script += command.shellLine().toLocal8Bit() + '\n';
    }
    const QString path = scratch + u"/loop.sh"_s;
    if (!writeFile(path, script)) {
        return {0, 0, u"cannot write %1"_s.arg(path)};
    }
    return BaselineProcess(u"bash"_s, {path}, {}, scratch, commands).finish();
}

// Returns while xargs is still running, so that the caller can do something beside it; finish()
// then waits. A null pointer means that the list could not be written, with the reason in error.
std::unique_ptr<BaselineProcess> startXargs(const QList<ToolCommand> &commands, int jobs, const QString &scratch, QString *error)
{
    QByteArray lines;
    for (const ToolCommand &command : commands) {
        lines += command.shellLine().toLocal8Bit() + '\n';
    }
    const QString path = scratch + u"/xargs.txt"_s;
    if (!writeFile(path, lines)) {
        *error = u"cannot write %1"_s.arg(path);
        return {};
    }
    // With a line break as the delimiter, xargs leaves quotes and spaces alone, and each line
    // reaches its own sh -c as one argument.
    return std::make_unique<BaselineProcess>(u"xargs"_s,
                                             QStringList{u"-d"_s, u"\\n"_s, u"-n"_s, u"1"_s, u"-P"_s, QString::number(jobs), u"sh"_s, u"-c"_s},
                                             path,
                                             scratch,
                                             commands);
}

// The waiting form of startXargs(). A list that could not be written comes back as a failed run
// with zero times.
BaselineRun runXargs(const QList<ToolCommand> &commands, int jobs, const QString &scratch)
{
    QString error;
    const std::unique_ptr<BaselineProcess> xargs = startXargs(commands, jobs, scratch, &error);
    return xargs ? xargs->finish() : BaselineRun{0, 0, error};
}
