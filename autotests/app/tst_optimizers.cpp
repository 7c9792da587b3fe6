// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>

#include <KLocalizedString>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batchsummary.h"
#include "imagefiles.h"
#include "modeltesting.h"
#include "optimizer.h"
#include "originals.h"
#include "pixtrimconfig.h"

// Runs Pixtrim's optimizing from end to end and checks what it leaves on disk, in the model's row
// and in the console. The usual path is to put an image in a temporary folder, set Config and the
// fake tools' modes, add the file's URL to a fresh ImageModel, wait until it settles, then compare
// roles and bytes. Config, the tool limits and the fake tools are shared by the whole process, so
// init() puts them back before each data row and a test changes them before it adds images. The
// Trash folder lives as long as the test object, so one test can find there what an earlier one
// left.
Q_IMPORT_QML_PLUGIN(org_halden_pixtrimPlugin)

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace
{
// Ties a tool to a file name with the extension its images have, so that a test can ask for "an
// image for this tool" by the tool's name alone. The header is for tests that write a file by
// hand, as the header plus filler bytes, instead of having the fake tools make a whole image.
struct Format {
    QString tool;
    QString fileName;
    QByteArray header;
    // Tells which stream the console shows for a successful run: standard output where true,
    // standard error where false. outcome() expects the other stream only when the run failed.
    bool logsStandardOutput;
};

// Looks the tool up by its exact name. The list is built once and returned from by value, so
// callers may keep the result.
Format format(const QString &tool)
{
    // The _ba literals take their length from the literal itself, so the zero bytes inside these
    // headers are kept instead of ending them.
    static const QList<Format> formats{
        {u"jpegoptim"_s, u"photo.jpg"_s, "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"_ba, false},
        {u"oxipng"_s, u"picture.png"_s, "\x89PNG\r\n\x1a\n"_ba, false},
        {u"pngquant"_s, u"picture.png"_s, "\x89PNG\r\n\x1a\n"_ba, false},
        {u"svgo"_s, u"drawing.svg"_s, "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">"_ba, false},
        {u"scour"_s, u"drawing.svg"_s, "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">"_ba, true},
        {u"cwebp"_s, u"image.webp"_s, "RIFF\x10\x10\x00\x00WEBPVP8 "_ba, false},
    };
    for (const Format &f : formats) {
        if (f.tool == tool) {
            return f;
        }
    }
    // An unknown tool gives empty strings and false, so a test with a misspelt tool name would go
    // on with an empty file name.
    return {};
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// path that stat cannot read gives 0, which matches none of the modes the tests expect, so a
// missing file fails the comparison.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Works out the name safe mode gives its result with the suffix "-min": in "photo.jpg" the last
// dot is at 5, so "photo", "-min" and ".jpg" make "photo-min.jpg". It needs a name with a dot;
// outputName() spells out its expected names instead, as some of them have none.
QString withSuffix(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return fileName.left(dot) + u"-min"_s + fileName.mid(dot);
}
}

// Qt Test runs the private slots in the order they are declared and calls init() before each data
// row, all on one object. The two members therefore carry over from test to test, while everything
// else a test makes is local to it.
class OptimizersTest : public QObject
{
    Q_OBJECT

private:
    FakeTools m_tools;
    QTemporaryDir m_data;

    // Holds all that one run needs and leaves behind. The order of the members matters, because
    // they are destroyed from the last to the first: the model goes before the engine it was
    // created with, and the folder is removed only after both are gone.
    struct Outcome {
        QTemporaryDir dir;
        QString source;
        QString target;
        QByteArray original;
        QByteArray result;
        std::unique_ptr<QQmlEngine> engine;
        std::unique_ptr<ImageModel> model;
        // Not owned: it is looked up through the engine, so it may be used only while this
        // Outcome, and the engine in it, lives.
        ConsoleLog *log = nullptr;
    };

    // Adds one image of the format to a fresh model and waits for its row to settle.
    void optimizeOne(Outcome &outcome, const QString &tool, bool safeMode, const QByteArray &stale = {})
    {
        const Format f = format(tool);
        QVERIFY(outcome.dir.isValid());
        outcome.source = outcome.dir.filePath(f.fileName);
        // In place, the target is the source itself, so a check on the target then reads the file
        // that was replaced.
        outcome.target = safeMode ? outcome.dir.filePath(withSuffix(f.fileName)) : outcome.source;
        m_tools.addImage(outcome.source, 4000);
        // Both are taken before the run: in place, the source's original bytes are no longer there
        // to read afterwards.
        outcome.original = readFile(outcome.source);
        outcome.result = m_tools.resultFor(outcome.source);
        m_tools.editWhileWorking(outcome.source);
        // A mode unlike the usual 0644 of a new file and the 0600 of a temporary one, so that a
        // result which merely kept the mode it was created with is noticed.
        QVERIFY(::chmod(QFile::encodeName(outcome.source).constData(), 0640) == 0);
        // Only for safe mode, where the target is a file of its own. In place this would overwrite
        // the image just made, so outcome() passes an empty array there.
        if (!stale.isEmpty()) {
            writeFile(outcome.target, stale);
        }

        // Set before the image is added. Any other setting or tool mode has to be in place before
        // optimizeOne() is called, since it returns only once the row has settled.
        Config::setSafeMode(safeMode);
        outcome.engine = std::make_unique<QQmlEngine>();
        outcome.model = createModel(*outcome.engine);
        QVERIFY(outcome.model);
        outcome.log = consoleLogOf(*outcome.engine);
        outcome.model->addImages({QUrl::fromLocalFile(outcome.source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*outcome.model), 15000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Sends Qt's standard locations to folders meant for tests, so that the settings and data
        // of whoever runs them are neither read nor changed. It comes first, before anything here
        // touches Config.
        QStandardPaths::setTestModeEnabled(true);
        KLocalizedString::setApplicationDomain("pixtrim");
        QVERIFY(m_tools.setUp());
        // A Trash of the test's own, on the device of the test's folders; set
        // before KIO starts a worker, which inherits it.
        QVERIFY(m_data.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
    }

    // Runs before each data row, not just once per test, so a row may uninstall tools, change
    // limits or set any option without putting them back.
    void init()
    {
        // Two seconds of silence count as a hang, which keeps the "hang" rows short. Tests in
        // which a tool or a check is meant to work for long replace these limits with an idle time
        // of 60 s.
        ToolLimits::setLimits({.idle = 2s});
        // Has to come before the single settings below, which it would otherwise reset.
        Config::self()->setDefaults();
        // One image at a time unless a test asks for more, so the tools start in row order.
        Config::setParallelJobs(1);
        // The Trash has a test of its own.
        Config::setTrashOriginals(false);
        // The mode that holds unless a test names another: each tool succeeds with a smaller
        // result. Several tests rely on it without setting a mode themselves.
        FakeTools::setMode(u"smaller"_s);
        m_tools.reset();
        // Puts back whatever the previous row uninstalled, such as the tool of a "missing" row.
        for (const QString &program : FakeTools::programs) {
            m_tools.install(program);
        }
    }

    void outcome_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("safeMode");
        // Empty for a run that must succeed, otherwise a part of the message. outcome() takes its
        // idea of success from this column alone.
        QTest::addColumn<QString>("error");

        // Thirteen ways a tool can behave, each tried in safe mode and in place, which makes 26
        // rows for each tool. "larger" and "equal" carry no error: a tool that finds nothing to
        // save has not failed.
        const QList<std::pair<QString, QString>> outcomes{
            {u"smaller"_s, QString()},
            {u"larger"_s, QString()},
            {u"equal"_s, QString()},
            {u"empty"_s, u"produced no output"_s},
            {u"truncated"_s, u"did not pass verification"_s},
            {u"garbage"_s, u"did not pass verification"_s},
            {u"pixel"_s, u"did not pass verification"_s},
            {u"edit"_s, u"changed while it was being optimized"_s},
            {u"exit1"_s, u"failed with exit status 1"_s},
            {u"quota"_s, u"Disk quota exceeded"_s},
            {u"signal"_s, u"crashed"_s},
            {u"hang"_s, u"stopped responding"_s},
            {u"missing"_s, u"is not installed"_s},
        };
        const QStringList optimizerNames = FakeTools::optimizers();
        for (const QString &tool : optimizerNames) {
            for (const auto &[mode, error] : outcomes) {
                // An SVG drawn differently is told as such, after the lighter clean-up drew it so too.
                const QString expected = tool == "svgo"_L1 && mode == "pixel"_L1 ? u"would change how the image looks"_s : error;
                for (const bool safeMode : {true, false}) {
                    QTest::addRow("%s %s %s", qPrintable(tool), qPrintable(mode), safeMode ? "safe" : "in place") << tool << mode << safeMode << expected;
                }
            }
        }
    }

    // What the user is left with on disk and sees in the list and the console.
    void outcome()
    {
        QFETCH(QString, tool);
        QFETCH(QString, mode);
        QFETCH(bool, safeMode);
        QFETCH(QString, error);
        // Decides which half of the expectations below applies. A run without an error may still
        // have gained nothing, which is what shrunk tells apart further down.
        const bool failed = !error.isEmpty();

        FakeTools::setMode(mode);
        // Removing the tool alone would not do: where another program can take its place, as scour
        // does for svgo, the image would still be optimized and no error would show.
        if (mode == "missing"_L1) {
            m_tools.uninstall(tool);
            // Nor is its stand-in there.
            for (const ToolRow &row : toolTable()) {
                if (row.standsInFor == tool) {
                    m_tools.uninstall(row.program);
                }
            }
        }
        Outcome o;
        // In safe mode a file already has the result's name. Whatever the outcome, it must be
        // either replaced by the whole new result or left byte for byte as it was; an empty or
        // half-written target would match neither.
        const QByteArray stale = safeMode ? "an earlier result"_ba : QByteArray();
        optimizeOne(o, tool, safeMode, stale);
        const QModelIndex row = o.model->index(0);

        // The source is only ever replaced by a complete, verified, smaller result,
        // and never when someone saved a newer version meanwhile.
        const bool shrunk = mode == "smaller"_L1;
        // In "edit" mode the file changes while the tool works, so the expected source is the
        // original with "edited" added, in safe mode as well as in place.
        const QByteArray source = mode == "edit"_L1 ? o.original + "edited" : o.original;
        // Only one combination changes the source: a smaller result in place. For example,
        // "smaller safe", "larger in place" and "exit1 in place" all expect the source's own
        // bytes.
        QCOMPARE(readFile(o.source), shrunk && !safeMode ? o.result : source);
        QCOMPARE(modeOf(o.source), mode_t(0640));
        if (safeMode) {
            // Nothing to gain writes nothing: a copy beside the original would only be clutter.
            QCOMPARE(readFile(o.target), shrunk ? o.result : stale);
            // The mode is compared only for a new result, as the earlier file was written by the
            // test with a mode of its own.
            if (shrunk) {
                QCOMPARE(modeOf(o.target), mode_t(0640));
            }
        }
        QStringList expectedFiles{QFileInfo(o.source).fileName()};
        // The target is expected after a failure too, because the earlier result was put there
        // before the run.
        if (safeMode) {
            expectedFiles << QFileInfo(o.target).fileName();
        }
        expectedFiles.sort();
        // Hidden entries are listed too, so a temporary file left in the image's folder would show
        // up. Both lists are sorted by name, which puts "photo-min.jpg" before "photo.jpg".
        QCOMPARE(QDir(o.dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expectedFiles);

        QCOMPARE(row.data(ImageModel::StateRole).toInt(), failed ? ImageModel::Failed : ImageModel::Done);
        QVERIFY2(row.data(ImageModel::ErrorRole).toString().contains(error), qPrintable(row.data(ImageModel::ErrorRole).toString()));
        // Needed beside the check above, which a successful row always passes: every string
        // contains the empty one. This line makes sure that such a row shows no message at all.
        QCOMPARE(row.data(ImageModel::ErrorRole).toString().isEmpty(), !failed);
        // -1 stands for "no new size". It is expected after a failure and also where nothing was
        // gained, as in "larger" and "equal".
        QCOMPARE(row.data(ImageModel::NewSizeRole).toLongLong(), shrunk ? qint64(o.result.size()) : qint64(-1));
        QCOMPARE(row.data(ImageModel::AlreadyOptimizedRole).toBool(), !failed && !shrunk);

        // An SVG drawn differently was tried again with the lighter clean-up, which the console shows too.
        const bool retried = tool == "svgo"_L1 && mode == "pixel"_L1;
        // One entry for each tool that was tried. After a retry there are two, and the checks
        // below look at the first, which is svgo's.
        QCOMPARE(o.log->rowCount(), retried ? 2 : 1);
        const QModelIndex entry = o.log->index(0);
        QCOMPARE(entry.data(ConsoleLog::ImagePathRole).toString(), o.source);
        const QString output = entry.data(ConsoleLog::OutputRole).toString();
        // A tool that is not there still gets its entry in the console, with nothing in it.
        if (mode == "missing"_L1) {
            QCOMPARE(output, QString());
        } else {
            const Format f = format(tool);
            // For svgo this looks for "fake svgo error stream", for scour for "fake scour output
            // stream". The text names both tool and stream, so output taken from the wrong one
            // does not match.
            QVERIFY2(output.contains(u"fake %1 %2 stream"_s.arg(tool, f.logsStandardOutput ? u"output"_s : u"error"_s)), qPrintable(output));
            // A failed run also shows the other stream, where tools say why.
            const bool otherIsText = tool != "jpegoptim"_L1;
            // jpegoptim is left out because it runs with --stdout: its standard output is the
            // image itself and does not belong in a console, even after a failure.
            const QString other = u"fake %1 %2 stream"_s.arg(tool, f.logsStandardOutput ? u"error"_s : u"output"_s);
            QCOMPARE(output.contains(other), failed && otherIsText);
        }
    }

    // A source its own decoder finds damaged is left as it was with a
    // warning, never a ✓ "no change", however the tool's result looked.
    void damagedSourceIsAWarning_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("words");
        const QString truncated = u"The image is damaged (truncated); left as it was"_s;
        // Three tools in two modes make six rows. "larger" and "equal" are the modes that count as
        // "already optimized" for a sound image, so these rows show that damage in the source
        // takes precedence over that verdict.
        for (const QString &tool : {u"jpegoptim"_s, u"oxipng"_s, u"cwebp"_s}) {
            for (const QString &mode : {u"larger"_s, u"equal"_s}) {
                QTest::addRow("%s cut, %s", qPrintable(tool), qPrintable(mode)) << tool << u"cut"_s << mode << truncated;
            }
        }
        QTest::newRow("png checksum") << u"oxipng"_s << u"crc"_s << u"larger"_s << u"The image is damaged (checksum error); left as it was"_s;
        QTest::newRow("svg cut") << u"scour"_s << u"cut"_s << u"larger"_s << truncated;
    }

    void damagedSourceIsAWarning()
    {
        QFETCH(QString, tool);
        QFETCH(QString, damage);
        QFETCH(QString, mode);
        QFETCH(QString, words);
        FakeTools::setMode(mode);
        QTemporaryDir dir;
        const QString source = dir.filePath(format(tool).fileName);
        m_tools.addImage(source);
        QByteArray bytes = readFile(source);
        // "cut" drops the last third of the file, so a file of 3000 bytes keeps its first 2000.
        // The other kind of damage keeps the length: it flips bits in byte 32, the end of the
        // first chunk, which is 8 bytes of signature, 4 of length, 4 of type, 13 of data and 4 of
        // checksum, or 33 bytes in all. An exclusive or with a value other than zero always
        // changes the byte.
        if (damage == "cut"_L1) {
            bytes.chop(bytes.size() / 3);
        } else {
            // The last byte of IHDR's checksum.
            bytes[32] = char(bytes.at(32) ^ 0x55);
        }
        writeFile(source, bytes);
        // Both modes work on the same damaged file. That is sound because each pass checks at its
        // end that the bytes are unchanged, so the second starts from what the first did.
        for (const bool safeMode : {true, false}) {
            Config::setSafeMode(safeMode);
            QQmlEngine engine;
            auto model = createModel(engine);
            model->addImages({QUrl::fromLocalFile(source)});
            QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 15000);
            const QModelIndex row = model->index(0);
            QCOMPARE(row.data(ImageModel::ErrorRole).toString(), words);
            QCOMPARE(row.data(ImageModel::StateRole).toInt(), ImageModel::Warning);
            QCOMPARE(readFile(source), bytes);
            // The source is alone in the folder in safe mode too: no result is written beside a
            // damaged image.
            QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QFileInfo(source).fileName()});
            BatchSummary summary;
            summary.setModel(model.get());
            // The summary is attached only after the row has settled, so it has to count rows that
            // are already there. A warning is a group of its own and adds to neither the optimized
            // nor the failed images.
            QCOMPARE(summary.warnings(), 1);
            QCOMPARE(summary.optimized() + summary.failed(), 0);
        }
    }

    void arguments_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QVariantMap>("settings");
        // The whole command line, in order. "<src>" and "<tmp>" are filled in by arguments(), as
        // the paths differ from run to run; everything else must match exactly.
        QTest::addColumn<QStringList>("expected");

        // There is no "<tmp>" in the jpegoptim rows: with --stdout the result comes through the
        // pipe, not from a file.
        QTest::newRow("jpeg defaults")
            << u"jpegoptim"_s << QVariantMap()
            << QStringList{u"-v"_s, u"--strip-all"_s, u"--keep-icc"_s, u"--all-progressive"_s, u"-o"_s, u"-f"_s, u"--stdout"_s, u"<src>"_s};
        QTest::newRow("jpeg lossy, progressive, keep metadata")
            << u"jpegoptim"_s << QVariantMap{{u"jpegLossless"_s, false}, {u"jpegQuality"_s, 75}, {u"jpegProgressive"_s, true}, {u"keepMetadata"_s, true}}
            << QStringList{u"-v"_s, u"--all-progressive"_s, u"--max=75"_s, u"-o"_s, u"-f"_s, u"--stdout"_s, u"<src>"_s};
        QTest::newRow("jpeg level outside the page's range")
            << u"jpegoptim"_s << QVariantMap{{u"jpegLossless"_s, false}, {u"jpegQuality"_s, 5}}
            << QStringList{u"-v"_s, u"--strip-all"_s, u"--keep-icc"_s, u"--all-progressive"_s, u"--max=5"_s, u"-o"_s, u"-f"_s, u"--stdout"_s, u"<src>"_s};
        QTest::newRow("png defaults") << u"oxipng"_s << QVariantMap() << QStringList{u"-o"_s, u"3"_s, u"--strip"_s, u"safe"_s, u"<tmp>"_s};
        // Levels 5 and 6 save less than 3 on drawings.
        QTest::newRow("png keep metadata, level 6") << u"oxipng"_s << QVariantMap{{u"keepMetadata"_s, true}, {u"pngLosslessLevel"_s, 6}}
                                                    << QStringList{u"-o"_s, u"3"_s, u"<tmp>"_s};
        // The maximum is not a higher number for -o: it becomes level 2 together with -Z, which
        // makes oxipng compress with Zopfli.
        QTest::newRow("png maximum, a small image") << u"oxipng"_s << QVariantMap{{u"pngLosslessLevel"_s, pngMaximumLevel}}
                                                    << QStringList{u"-o"_s, u"2"_s, u"-Z"_s, u"--strip"_s, u"safe"_s, u"<tmp>"_s};
        QTest::newRow("png lossy") << u"pngquant"_s << QVariantMap{{u"pngLossless"_s, false}}
                                   << QStringList{u"--quality=65-80"_s, u"--skip-if-larger"_s, u"--force"_s, u"--output"_s, u"<tmp>"_s, u"--"_s, u"<src>"_s};
        // The lower end of the range stops at 0: a quality of 10 gives 0-10, where the default
        // gives 65-80.
        QTest::newRow("png lossy, lowest quality")
            << u"pngquant"_s << QVariantMap{{u"pngLossless"_s, false}, {u"pngLossyQuality"_s, 10}}
            << QStringList{u"--quality=0-10"_s, u"--skip-if-larger"_s, u"--force"_s, u"--output"_s, u"<tmp>"_s, u"--"_s, u"<src>"_s};
        // Pixtrim's own configuration, which keeps the licence only when asked.
        const QString keeping = svgoConfig(true);
        const QString stripping = svgoConfig(false);
        // If the two configurations were missing or the same, the svg rows below could not tell
        // whether the metadata setting had any effect.
        QVERIFY(!keeping.isEmpty() && !stripping.isEmpty() && keeping != stripping);
        QTest::newRow("svg keep metadata") << u"svgo"_s << QVariantMap{{u"keepMetadata"_s, true}}
                                           << QStringList{u"--config"_s, keeping, u"--quiet"_s, u"-i"_s, u"<src>"_s, u"-o"_s, u"<tmp>"_s};
        QTest::newRow("svg maximum level") << u"svgo"_s << QVariantMap{{u"svgMaximumLevel"_s, true}}
                                           << QStringList{u"--config"_s, stripping, u"--multipass"_s, u"--quiet"_s, u"-i"_s, u"<src>"_s, u"-o"_s, u"<tmp>"_s};
        // The quality of 50 must not reach the command line. While WebP is lossless, which is the
        // default, -q 100 is passed whatever the setting holds.
        QTest::newRow("webp defaults")
            << u"cwebp"_s << QVariantMap{{u"webpQuality"_s, 50}}
            << QStringList{u"<src>"_s, u"-metadata"_s, u"icc"_s, u"-lossless"_s, u"-mt"_s, u"-m"_s, u"6"_s, u"-q"_s, u"100"_s, u"-o"_s, u"<tmp>"_s};
        // With lossless off, effort and quality go through as they are set, 3 to -m and 75 to -q,
        // and -lossless is gone.
        QTest::newRow("webp lossy, keep metadata")
            << u"cwebp"_s << QVariantMap{{u"webpLossless"_s, false}, {u"webpQuality"_s, 75}, {u"keepMetadata"_s, true}, {u"webpEffort"_s, 3}}
            << QStringList{u"<src>"_s, u"-metadata"_s, u"all"_s, u"-mt"_s, u"-m"_s, u"3"_s, u"-q"_s, u"75"_s, u"-o"_s, u"<tmp>"_s};
    }

    void arguments()
    {
        QFETCH(QString, tool);
        QFETCH(QVariantMap, settings);
        QFETCH(QStringList, expected);
        // The keys are property names of Config. Qt does not fail on a name it does not know but
        // adds a dynamic property, so a misspelt key would leave the real setting at its default.
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            Config::self()->setProperty(it.key().toUtf8().constData(), it.value());
        }
        FakeTools::setMode(u"smaller"_s);
        Outcome o;
        // The Outcome has to stay alive for the checks below: the private folder whose permissions
        // they read belongs to the run.
        optimizeOne(o, tool, true);

        // The tool writes only in a private folder of ours, never in the image's own.
        const QRegularExpression temporary(u"^(/.+/pixtrim-work-\\w{6})/\\w{6}$"_s);
        const QStringList actual = m_tools.arguments(tool);
        // Compared before the loop, which then may index both lists with the same i.
        QCOMPARE(actual.size(), expected.size());
        for (qsizetype i = 0; i < actual.size(); ++i) {
            if (expected.at(i) == "<src>"_L1) {
                QCOMPARE(actual.at(i), o.source);
            } else if (expected.at(i) == "<tmp>"_L1) {
                // The whole path has to match: an absolute folder whose name is "pixtrim-work-"
                // and six characters, and in it a file name of six characters. The first capture
                // is the folder, without the file.
                const QRegularExpressionMatch match = temporary.match(actual.at(i));
                QVERIFY2(match.hasMatch(), qPrintable(actual.at(i)));
                // An exact comparison, so any bit for the group or others fails it: the folder has
                // mode 0700. Qt reports the rights of the owner and of the current user
                // separately, and here they are the same person, hence both sets.
                QCOMPARE(QFileInfo(match.captured(1)).permissions(),
                         QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
            } else {
                QCOMPARE(actual.at(i), expected.at(i));
            }
        }
    }

    // The compare view opens on the results whose pixels may have changed, and says how.
    void lossyEncoders_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("pixelsChanged");
        QTest::newRow("jpeg lossless") << u"jpegoptim"_s << QVariantMap() << QString() << false;
        QTest::newRow("jpeg lossy") << u"jpegoptim"_s << QVariantMap{{u"jpegLossless"_s, false}, {u"jpegQuality"_s, 75}} << u"Lossy, 75"_s << true;
        QTest::newRow("webp lossless") << u"cwebp"_s << QVariantMap() << QString() << false;
        QTest::newRow("webp lossy") << u"cwebp"_s << QVariantMap{{u"webpLossless"_s, false}, {u"webpQuality"_s, 60}} << u"Lossy, 60"_s << true;
        // Names oxipng only to get a PNG file; with pngLossless off, pngquant does the lossy part.
        // The detail has no number here, unlike those for JPEG and WebP.
        QTest::newRow("png lossy") << u"oxipng"_s << QVariantMap{{u"pngLossless"_s, false}} << u"Lossy"_s << true;
    }

    // Runs each encoder in safe mode with a smaller result, so that the detail and the
    // pixels-changed flag depend on the settings alone.
    void lossyEncoders()
    {
        QFETCH(QString, tool);
        QFETCH(QVariantMap, settings);
        QFETCH(QString, detail);
        QFETCH(bool, pixelsChanged);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            Config::self()->setProperty(it.key().toUtf8().constData(), it.value());
        }
        Outcome o;
        optimizeOne(o, tool, true);
        const QModelIndex row = o.model->index(0);
        QCOMPARE(row.data(ImageModel::ErrorRole).toString(), QString());
        QCOMPARE(row.data(ImageModel::DetailRole).toString(), detail);
        QCOMPARE(row.data(ImageModel::PixelsChangedRole).toBool(), pixelsChanged);
    }

    // pngquant's "larger" and "quality too low", and a result that looks too
    // unlike its source, leave the image to the lossless path.
    void lossyPng_data()
    {
        QTest::addColumn<QString>("pngquant");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("error");
        // The "pngquant" column is the mode of that tool alone, so each row is one verdict on the
        // lossy attempt. Only a real failure ends in an error; the three rows with a "Lossless:"
        // detail still end with a result, and the detail gives the reason.
        QTest::newRow("lossy result") << u"smaller"_s << u"Lossy"_s << QString();
        QTest::newRow("larger, exit 98") << u"declined98"_s << u"Lossless: lossy was not smaller"_s << QString();
        QTest::newRow("quality too low, exit 99") << u"declined99"_s << u"Lossless: lossy would fall below quality 65"_s << QString();
        QTest::newRow("failure") << u"exit1"_s << QString() << u"pngquant failed with exit status 1"_s;
        QTest::newRow("below the perceptual floor") << u"unlike"_s << u"Lossless: lossy looked too unlike the original"_s << QString();
    }

    void lossyPng()
    {
        QFETCH(QString, pngquant);
        QFETCH(QString, detail);
        QFETCH(QString, error);
        Config::setPngLossless(false);
        // Only pngquant behaves differently. oxipng keeps the "smaller" mode from init(), so the
        // lossless path succeeds whenever it is taken.
        m_tools.setToolMode(u"pngquant"_s, pngquant);
        Outcome o;
        optimizeOne(o, u"oxipng"_s, true);

        const QModelIndex row = o.model->index(0);
        QCOMPARE(row.data(ImageModel::ErrorRole).toString(), error);
        QCOMPARE(row.data(ImageModel::DetailRole).toString(), detail);
        // oxipng must have run in each row without an error, the row with a lossy result included,
        // and must not have run when pngquant failed. A failure is reported and not covered up by
        // a lossless result.
        QCOMPARE(m_tools.arguments(u"oxipng"_s).isEmpty(), !error.isEmpty());
        // No earlier result was placed here, so after an error the empty array stands for a target
        // that was never written.
        QCOMPARE(readFile(o.target), error.isEmpty() ? o.result : QByteArray());
        // Only a lossy result is scored against its source.
        const QString output = o.log->index(0).data(ConsoleLog::OutputRole).toString();
        QCOMPARE(output.contains(u"SSIM 1.0000 against the source"_s), detail == "Lossy"_L1);
    }

    // svgo's clean-up first; scour's lighter one where svgo's draws the image
    // differently, or where svgo is missing.
    void svgCleanUps_data()
    {
        QTest::addColumn<QString>("svgo");
        QTest::addColumn<QString>("scour");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("error");
        // Tells whether scour was started at all, which the detail does not show: with svgo
        // missing, scour runs and the detail stays empty.
        QTest::addColumn<bool>("scourRuns");
        const QString lighter = u"Lighter clean-up: the stronger one would change how the image looks"_s;
        const QString changed = u"The clean-up would change how the image looks; left as it was"_s;
        QTest::newRow("svgo's result") << u"smaller"_s << u"smaller"_s << QString() << QString() << false;
        QTest::newRow("svgo's drawn differently, scour's taken") << u"pixel"_s << u"smaller"_s << lighter << QString() << true;
        QTest::newRow("both drawn differently") << u"pixel"_s << u"pixel"_s << QString() << changed << true;
        // The message is the one for a changed drawing, not scour's exit status. What svgo's
        // result would have done to the image is what the user needs to know.
        QTest::newRow("svgo's drawn differently, scour failing") << u"pixel"_s << u"exit1"_s << QString() << changed << true;
        QTest::newRow("svgo missing") << u"missing"_s << u"smaller"_s << QString() << QString() << true;
        QTest::newRow("svgo missing, scour's drawn differently") << u"missing"_s << u"pixel"_s << QString() << changed << true;
    }

    void svgCleanUps()
    {
        QFETCH(QString, svgo);
        QFETCH(QString, scour);
        QFETCH(QString, detail);
        QFETCH(QString, error);
        QFETCH(bool, scourRuns);
        // Unlike outcome(), this removes svgo and leaves scour installed, so that scour can take
        // its place.
        if (svgo == "missing"_L1) {
            m_tools.uninstall(u"svgo"_s);
        } else {
            m_tools.setToolMode(u"svgo"_s, svgo);
        }
        m_tools.setToolMode(u"scour"_s, scour);
        Outcome o;
        optimizeOne(o, u"svgo"_s, true);

        const QModelIndex row = o.model->index(0);
        QCOMPARE(row.data(ImageModel::ErrorRole).toString(), error);
        QCOMPARE(row.data(ImageModel::DetailRole).toString(), detail);
        QCOMPARE(!m_tools.arguments(u"scour"_s).isEmpty(), scourRuns);
        // These runs are in safe mode, so the source stays as it was in each row and only the
        // target tells whether a clean-up was accepted.
        QCOMPARE(readFile(o.source), o.original);
        QCOMPARE(readFile(o.target), error.isEmpty() ? o.result : QByteArray());
        // The row keeps what the renderings showed, for the console and the command line.
        QCOMPARE(row.data(ImageModel::ReasonRole).toString().contains(u"of the result's pixels differ"_s), error.startsWith(u"The clean-up would change"_s));
    }

    // librsvg cannot be interrupted: a drawing that takes too long to check
    // is checked by a process of its own, which its limits and Stop end.
    void heavySvgCheckIsBounded_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("its processor time runs out") << false;
        QTest::newRow("stopped") << true;
    }

    void heavySvgCheckIsBounded()
    {
        // The limits give a budget of 1 s for any file size, as the rate per MiB is zero, and an
        // idle time of 60 s. In the row that is not stopped, the processor time has to be what
        // ends the check, well before the idle time could.
        QFETCH(bool, stop);
        ToolLimits::setLimits({.processorBase = 1s, .processorPerMiB = 0s, .idle = 60s});
        // Minutes of blurring and dilating for librsvg, in a few hundred bytes.
        QByteArray drawing =
            "<svg xmlns='http://www.w3.org/2000/svg' width='4000' height='4000'><defs>"
            "<filter id='f' x='-50%' y='-50%' width='200%' height='200%'><feGaussianBlur stdDeviation='300'/>"
            "<feMorphology operator='dilate' radius='200'/></filter></defs>";
        // Eight large rectangles, each drawn through the filter, from x = 0 to x = 700. The cost
        // is in the pixels, so the file stays small.
        for (int i = 0; i < 8; ++i) {
            drawing += "<rect x='" + QByteArray::number(i * 100) + "' width='3000' height='3000' fill='#36c' filter='url(#f)'/>";
        }
        drawing += "</svg>";
        QTemporaryDir dir;
        const QString source = dir.filePath(u"heavy.svg"_s);
        // The source is the same drawing with a line break and two spaces between the tags, three
        // bytes more at each place. The result set below is therefore smaller yet draws the same,
        // so size alone cannot rule it out and the renderings have to be compared. The copy is
        // needed because replace() changes the array it is called on.
        writeFile(source, QByteArray(drawing).replace("><", ">\n  <"));
        m_tools.setResult(source, drawing);
        Config::setSafeMode(false);
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        // Looks through /proc for the checking process. Its command line has to hold both the
        // helper's name and this test's source path, so another test run on the same machine is
        // not mistaken for it. Entries that are no process, and processes that end meanwhile, fail
        // to open and count as no match.
        const auto checking = [&source] {
            const QStringList pids = QDir(u"/proc"_s).entryList(QDir::Dirs);
            return std::ranges::any_of(pids, [&source](const QString &pid) {
                QFile cmdline(u"/proc/%1/cmdline"_s.arg(pid));
                const QByteArray line = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
                return line.contains("pixtrim-svgcheck") && line.contains(QFile::encodeName(source));
            });
        };
        // Stopping too early would end the run before the check starts and prove nothing about it,
        // so the test first waits until the process can be seen.
        if (stop) {
            QTRY_VERIFY_WITH_TIMEOUT(checking(), 15000);
            model->stop();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!model->running(), 30000);
        // The model being done is not enough: the process has to be gone as well, within the
        // default wait of QTRY_VERIFY.
        QTRY_VERIFY(!checking());
        const QModelIndex row = model->index(0);
        QCOMPARE(row.data(ImageModel::StateRole).toInt(), stop ? int(ImageModel::Stopped) : int(ImageModel::Failed));
        if (!stop) {
            QCOMPARE(row.data(ImageModel::ErrorRole).toString(), u"The result did not pass verification; the file was left as it was"_s);
            QVERIFY2(row.data(ImageModel::ReasonRole).toString().contains(u"processor time"_s), qPrintable(row.data(ImageModel::ReasonRole).toString()));
        }
        // Both endings leave the source alone, although the run was in place and a smaller result
        // was ready.
        QCOMPARE(readFile(source), QByteArray(drawing).replace("><", ">\n  <"));
    }

    // A profile that a tool rewrote goes back as the source has it, and the
    // sRGB chunk the tool put in its place goes.
    void changedProfileIsPutBack()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(u"profiled.png"_s);
        m_tools.addImage(source, 2000);
        const QByteArray plain = readFile(source);
        const QByteArray smaller = m_tools.resultFor(source);
        const QByteArray profile(1000, 'p');
        // Puts chunks right behind the first 33 bytes of a PNG, 8 of signature and 25 of IHDR. An
        // iCCP or sRGB chunk has to come before the image data, and this place is before it in any
        // PNG.
        const auto withChunks = [](const QByteArray &png, const QByteArray &chunks) {
            // After the signature and IHDR.
            return png.left(33) + chunks + png.mid(33);
        };
        // The chunk's data is the profile's name with its closing zero, a zero for the compression
        // method, then a zlib stream. qCompress() puts four bytes of length in front of the
        // stream, which PNG does not have, so mid(4) takes them off.
        const QByteArray sourceProfile = pngChunk("iCCP", "Mine\0\0"_ba + qCompress(profile, 9).mid(4));
        writeFile(source, withChunks(plain, sourceProfile));
        // The same profile compressed at level 1 instead of 9: its content is equal but the bytes
        // of the chunk are not. With the sRGB chunk in front, this is what the fake tool hands
        // back.
        m_tools.setResult(source, withChunks(smaller, pngChunk("sRGB", "\0"_ba) + pngChunk("iCCP", "Mine\0\0"_ba + qCompress(profile, 1).mid(4))));
        Config::setSafeMode(false);
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 15000);
        QCOMPARE(model->index(0).data(ImageModel::ErrorRole).toString(), QString());
        // The expected file is the tool's smaller image with the source's own chunk, byte for
        // byte. The comparison fails if the recompressed profile or the sRGB chunk is still there.
        QCOMPARE(readFile(source), withChunks(smaller, sourceProfile));
    }

    // cwebp keeps a WebP's metadata; a result without it must not replace the file.
    void webpResultWithoutMetadataFails()
    {
        QTemporaryDir dir;
        const QString plain = dir.filePath(u"plain.webp"_s);
        const QString source = dir.filePath(u"tagged.webp"_s);
        const QString exif = dir.filePath(u"exif"_s);
        m_tools.addImage(plain, 2000);
        writeFile(exif, "MM\0*\0\0\0\x08\0\0\0\0\0\0"_ba);
        // Makes tagged.webp from the plain image and the EXIF data. The fake tool's result for it
        // is then the one made for the plain image, which is smaller and sound but lacks the EXIF
        // data.
        QCOMPARE(QProcess::execute(u"/usr/bin/webpmux"_s, {u"-set"_s, u"exif"_s, exif, plain, u"-o"_s, source}), 0);
        m_tools.setResult(source, m_tools.resultFor(plain));
        const QByteArray original = readFile(source);
        Config::setSafeMode(false);
        // Metadata has to be asked for here; the error is about losing something the user wanted
        // to keep.
        Config::setKeepMetadata(true);
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 15000);
        QCOMPARE(model->index(0).data(ImageModel::StateRole).toInt(), ImageModel::Failed);
        QCOMPARE(model->index(0).data(ImageModel::ErrorRole).toString(), u"The optimizer would lose metadata"_s);
        QCOMPARE(readFile(source), original);
        // The three files the test made itself: plain.webp, exif and tagged.webp. A fourth would
        // be a leftover of the failed run.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    }

    void outputName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("expected");
        QTest::newRow("extension") << u"photo.jpg"_s << u"-min"_s << u"photo-min.jpg"_s;
        // The name is split at the last dot, so the year stays with the stem.
        QTest::newRow("two dots") << u"holiday.2026.jpg"_s << u"-min"_s << u"holiday.2026-min.jpg"_s;
        QTest::newRow("no extension") << u"photo"_s << u"-min"_s << u"photo-min"_s;
        // A leading dot makes a file hidden and does not start an extension, so the suffix goes to
        // the end: not "-min.photo" but ".photo-min".
        QTest::newRow("hidden, no extension") << u".photo"_s << u"-min"_s << u".photo-min"_s;
        QTest::newRow("spaces and percent") << u"my 100% photo.jpg"_s << u" small"_s << u"my 100% photo small.jpg"_s;
        // Safe mode must never write over the source, whatever the field holds.
        QTest::newRow("empty suffix") << u"photo.jpg"_s << QString() << u"photo-min.jpg"_s;
        // A slash in the suffix would lead to another folder. Like the empty suffix above, it is
        // replaced by "-min" as a whole instead of being cut down to a usable part.
        QTest::newRow("suffix with a slash") << u"photo.jpg"_s << u"/../x"_s << u"photo-min.jpg"_s;
    }

    void outputName()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, suffix);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString source = dir.filePath(fileName);
        // The image is always made under a name ending in .jpg and renamed afterwards, so each row
        // works on a JPEG, even where the name under test has no extension.
        m_tools.addImage(source.endsWith(".jpg"_L1) ? source : source + u".jpg"_s, 1000);
        if (!source.endsWith(".jpg"_L1)) {
            QVERIFY(QFile::rename(source + u".jpg"_s, source));
        }
        const QByteArray original = readFile(source);
        // Asked for after the renaming, with the path the tool will be given.
        const QByteArray result = m_tools.resultFor(source);
        Config::setSafeMode(true);
        Config::setSuffix(suffix);
        FakeTools::setMode(u"smaller"_s);

        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 15000);

        QCOMPARE(model->index(0).data(ImageModel::StateRole).toInt(), ImageModel::Done);
        QCOMPARE(readFile(dir.filePath(expected)), result);
        if (expected != fileName) {
            QCOMPARE(readFile(source), original);
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), expected == fileName ? 1 : 2);
    }

    // Big files get a bigger budget: oxipng needs seconds of processor time for a large PNG.
    void processorBudgetGrowsWithTheFile_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("busyMs");
        QTest::addColumn<QString>("error");
        // Past even the budget's grace: on a loaded machine the kernel may
        // notice a tool's processor time late.
        QTest::newRow("small file, small budget") << 1000 << "4000"_ba << u"used more processor time than allowed"_s;
        // This row passes only if the size counts: 1500 ms of work is more than the base of 1 s,
        // while 2 MiB at 2 s each raise the allowance to about 5 s. For the 1000 bytes of the row
        // above the size adds next to nothing, so 4 s of work is far too much.
        QTest::newRow("2 MiB, room for a busy tool") << 2 * 1024 * 1024 << "1500"_ba << QString();
    }

    void processorBudgetGrowsWithTheFile()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, busyMs);
        QFETCH(QString, error);
        // A niced tool may wait long for a core; only its processor time counts here.
        ToolLimits::setLimits({.processorBase = 1s, .processorPerMiB = 2s, .idle = 60s});
        FakeTools::setMode(u"busy"_s);
        // The fake tool finds the time in its environment, which it inherits, so the variable has
        // to be set before the image is added and stay until the row has settled.
        qputenv("FAKE_BUSY_MS", busyMs);
        QTemporaryDir dir;
        const QString source = dir.filePath(u"big.png"_s);
        m_tools.addImage(source, size);
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        // Much longer than the usual 15 s: the tools run at a low priority and may have to wait
        // for a processor on a busy machine, which does not use up their budget.
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 120000);
        qunsetenv("FAKE_BUSY_MS");
        const QString reason = model->index(0).data(ImageModel::ErrorRole).toString();
        QVERIFY2(error.isEmpty() ? reason.isEmpty() : reason.contains(error), qPrintable(reason));
        QCOMPARE(model->index(0).data(ImageModel::StateRole).toInt(), error.isEmpty() ? int(ImageModel::Done) : int(ImageModel::Failed));
    }

    // A tool that runs out of space may still exit 0 with a short result, or
    // fail without saying why.
    void diskFull_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("safeMode");
        QTest::addColumn<QString>("mode");
        const QStringList optimizerNames = FakeTools::optimizers();
        for (const QString &tool : optimizerNames) {
            for (const bool safeMode : {true, false}) {
                for (const QString &mode : {u"smaller"_s, u"exit1"_s}) {
                    QTest::addRow("%s %s %s", qPrintable(tool), safeMode ? "safe" : "in place", qPrintable(mode)) << tool << safeMode << mode;
                }
            }
        }
    }

    // Builds a disk of 256 KiB, fills it to the last block and runs a tool there. It is skipped
    // without root or where a tmpfs cannot be mounted, so a passing run on such a machine says
    // nothing about these rows.
    void diskFull()
    {
        QFETCH(QString, tool);
        QFETCH(bool, safeMode);
        QFETCH(QString, mode);
        FakeTools::setMode(mode);
        if (::geteuid() != 0) {
            QSKIP("mounting a small disk needs root");
        }
        // Declared before the guards on purpose. At the end the model and engine go first, while
        // the disk is still mounted, then TMPDIR is put back, then the disk is unmounted, and only
        // then is the empty mount point removed.
        QTemporaryDir mountPoint;
        QVERIFY(mountPoint.isValid());
        if (QProcess::execute(u"/usr/bin/mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=256k"_s, u"tmpfs"_s, mountPoint.path()}) != 0) {
            QSKIP("cannot mount a tmpfs here");
        }
        const auto unmount = qScopeGuard([&] {
            QProcess::execute(u"/usr/bin/umount"_s, {mountPoint.path()});
        });
        // The tools' private folder on the same small disk, so that they run out of room too.
        const QByteArray temporary = qgetenv("TMPDIR");
        // Set before the model exists, so that this run's private folder is created on the small
        // disk.
        qputenv("TMPDIR", QFile::encodeName(mountPoint.path()));
        const auto restore = qScopeGuard([&] {
            qputenv("TMPDIR", temporary);
        });
        const QString source = mountPoint.filePath(format(tool).fileName);
        // The image has to be written before the disk is filled. Its 60000 bytes fit well within
        // the 256 KiB.
        m_tools.addImage(source, 60000);
        const QByteArray original = readFile(source);
        // Fill what is left, so the tool's first write fails.
        {
            QFile filler(mountPoint.filePath(u"filler"_s));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            // Writes blocks of 4 KiB until one does not fit. flush() is needed in the condition,
            // because QFile buffers what it is given and write() alone may report success when the
            // disk is already full.
            while (filler.write(block) == block.size() && filler.flush()) { }
        }
        Config::setSafeMode(safeMode);
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 15000);

        QCOMPARE(model->index(0).data(ImageModel::StateRole).toInt(), ImageModel::Failed);
        // The same message in both modes: neither "failed with exit status 1" nor "did not pass
        // verification" would tell the user what to do about it.
        QCOMPARE(model->index(0).data(ImageModel::ErrorRole).toString(), u"Not enough space on the disk"_s);
        QCOMPARE(readFile(source), original);
        // Only the filler and the source. In safe mode, too, no partly written result stays under
        // the new name.
        QStringList expected{u"filler"_s, format(tool).fileName};
        expected.sort();
        QCOMPARE(QDir(mountPoint.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        // The private folder of this run stays while the run lives, and holds nothing of this image.
        const QStringList areas = QDir(mountPoint.path()).entryList({u"pixtrim-work-*"_s}, QDir::Dirs);
        QCOMPARE(areas.size(), 1);
        QVERIFY(QDir(mountPoint.filePath(areas.first())).isEmpty());
    }

    // A few hundred KiB that decode to 900 MB: refused by its header, before
    // any tool starts, and the look at it leaves its access time.
    void decompressionBombIsRefused()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(u"bomb.png"_s);
        const QByteArray &bomb = pngBomb();
        // Makes sure that the file is small on disk, so the refusal has to come from the
        // 30000×30000 pixels in its header, which are 900 million, and not from the file's size.
        QVERIFY(bomb.size() < qsizetype(2) * 1024 * 1024);
        writeFile(source, bomb);
        // Read before it was modified, so that even relatime would note a read.
        const struct timespec times[2] = {{978307200, 0}, {978310800, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 15000);

        QCOMPARE(model->index(0).data(ImageModel::StateRole).toInt(), ImageModel::Failed);
        QCOMPARE(model->index(0).data(ImageModel::ErrorRole).toString(), u"The image is too large to optimize safely (30000×30000)"_s);
        // No tool was started at all; the refusal comes before the first one.
        QVERIFY(m_tools.events().isEmpty());
        struct stat st;
        // The access time is read before readFile() below, which would itself move it and hide
        // what Pixtrim did. The time set above is one hour before the modification time.
        QCOMPARE(::stat(QFile::encodeName(source).constData(), &st), 0);
        QCOMPARE(st.st_atim.tv_sec, times[0].tv_sec);
        QCOMPARE(readFile(source), bomb);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{u"bomb.png"_s});
    }

    // What a tool may write to grows with the image's pixels, but never past
    // the machine's memory shared among the images at work.
    void memoryLimitFollowsTheImage()
    {
        // The bomb has 900 megapixels, so a limit of 1000 lets it through here; otherwise it would
        // be refused before a tool starts and there would be no data limit to read.
        Config::setMaxMegapixels(1000);
        // A failing run leaves the file as it was, so the bomb can be used twice, and its console
        // entry shows both of the tool's streams.
        m_tools.setToolMode(u"oxipng"_s, u"exit1"_s);
        QTemporaryDir dir;
        const QString small = dir.filePath(u"small.png"_s);
        m_tools.addImage(small);
        const QString bomb = dir.filePath(u"bomb.png"_s);
        writeFile(bomb, pngBomb());
        // Runs one image with the given number of parallel jobs and returns the data limit the
        // fake tool reported, turned from KiB into bytes. It returns -1 if the row does not
        // settle, and 0 if the output has no such line, since an empty capture converts to 0.
        // qWaitFor() is used because the QTRY macros return without a value, which a lambda
        // returning a number cannot do.
        const auto dataLimit = [](const QString &image, int jobs) -> qint64 {
            Config::setParallelJobs(jobs);
            QQmlEngine engine;
            auto model = createModel(engine);
            model->addImages({QUrl::fromLocalFile(image)});
            if (!QTest::qWaitFor(
                    [&model] {
                        return isSettled(*model);
                    },
                    15000)) {
                return -1;
            }
            // Read while the engine is alive, as the log is reached through it.
            const QString output = consoleLogOf(engine)->index(0).data(ConsoleLog::OutputRole).toString();
            return QRegularExpression(u"data limit (\\d+)\n"_s).match(output).captured(1).toLongLong() * 1024;
        };
        const qint64 base = ToolLimits::Limits().memoryBase;
        // The machine's physical memory in bytes: its pages times the size of a page.
        const qint64 memory = qint64(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
        const qint64 alone = dataLimit(bomb, 1);
        const qint64 amongFour = dataLimit(bomb, 4);
        // A single image is at work in each of the three runs. It is the number of jobs set that
        // divides the memory, not the number of images in the list.
        const qint64 smallAmongFour = dataLimit(small, 4);
        // The limit is never below the base, and for the small image it stays under the full share
        // of one job in four.
        QVERIFY2(smallAmongFour >= base && smallAmongFour < base + memory / 4, qPrintable(QString::number(smallAmongFour)));
        // Two effects in one chain: with four jobs the small image gets less than the bomb, so
        // pixels count, and the bomb gets less among four than alone, so the sharing takes effect.
        QVERIFY2(smallAmongFour < amongFour && amongFour < alone, qPrintable(u"%1 %2 %3"_s.arg(smallAmongFour).arg(amongFour).arg(alone)));
        QVERIFY(alone <= base + memory);
        QVERIFY(amongFour <= base + memory / 4);
    }

    // In place, the original waits in the Trash, where the file manager can restore it.
    void originalGoesToTheTrash_data()
    {
        QTest::addColumn<bool>("hardLink");
        QTest::addColumn<QString>("name");
        QTest::newRow("one name") << false << u"holiday.jpg"_s;
        QTest::newRow("two links: a copy goes") << true << u"holiday.jpg"_s;
        // Too long for the Trash's information file as it is.
        QTest::newRow("250 bytes") << false << QString(246, u'h') + u".jpg"_s;
        // 246 letters and ".jpg" make 250 bytes. The file system takes that, but the Trash adds
        // ".trashinfo" for its information file, which makes 260 and passes the usual limit of
        // 255.
        QTest::newRow("250 bytes, two links") << true << QString(246, u'h') + u".jpg"_s;
    }

    // Follows one original into the Trash and back. The Trash is shared with other tests, so it is
    // emptied first; the check for exactly one item relies on that.
    void originalGoesToTheTrash()
    {
        QFETCH(bool, hardLink);
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString source = dir.filePath(name);
        m_tools.addImage(source);
        const QByteArray original = readFile(source);
        const QByteArray result = m_tools.resultFor(source);
        const QString link = dir.filePath(u"also.jpg"_s);
        if (hardLink) {
            // A second name for the same file. Whoever opens the image by this name has to see the
            // new content as well, so the file cannot simply be swapped for another.
            QCOMPARE(::link(QFile::encodeName(source).constData(), QFile::encodeName(link).constData()), 0);
        }
        // Emptied, not removed: the trash worker keeps its folders open between jobs.
        for (const QString &folder : {u"Trash/files"_s, u"Trash/info"_s}) {
            QDir trash(m_data.filePath(folder));
            for (const QString &name : trash.entryList(QDir::Files | QDir::Hidden)) {
                trash.remove(name);
            }
        }
        Config::setSafeMode(false);
        Config::setTrashOriginals(true);
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 15000);

        QCOMPARE(model->index(0).data(ImageModel::ErrorRole).toString(), QString());
        QCOMPARE(readFile(source), result);
        if (hardLink) {
            QCOMPARE(readFile(link), result);
        }
        const QStringList trashed = QDir(m_data.filePath(u"Trash/files"_s)).entryList(QDir::Files);
        QCOMPARE(trashed.size(), 1);
        const QString &item = trashed.constFirst();
        // The name is kept where it fits and has to be a different one for the long names: true
        // for the 11 characters of "holiday.jpg", false for 250. The extension must survive in
        // both cases.
        QCOMPARE(item == name, name.size() < 200);
        QVERIFY(item.endsWith(u".jpg"_s));
        QCOMPARE(readFile(m_data.filePath(u"Trash/files/"_s + item)), original);
        const QByteArray info = readFile(m_data.filePath(u"Trash/info/"_s + item + u".trashinfo"_s));
        // The information file holds the full path the file came from, percent-encoded with the
        // slashes left as they are. Even when the item's own name was changed, this is how the
        // original name is found again.
        QVERIFY2(info.contains(QByteArray("\nPath=" + QUrl::toPercentEncoding(source, "/") + '\n')), info.constData());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), hardLink ? 2 : 1);
        // A copy is only for the file manager to restore: putting it back would part the links.
        QCOMPARE(Originals::self()->canRestore(source), !hardLink);
        if (!hardLink) {
            model->restoreOriginal(0);
            QTRY_COMPARE_WITH_TIMEOUT(model->index(0).data(ImageModel::StateRole).toInt(), int(ImageModel::Restored), 10000);
            QCOMPARE(readFile(source), original);
            // Restoring moves the file out of the Trash; no copy stays behind.
            QVERIFY(QDir(m_data.filePath(u"Trash/files"_s)).isEmpty(QDir::Files));
        }
    }

    // The model puts the original back, and the row and the totals then tell
    // the sizes the files have on the disk.
    void restoreOriginalKeepsTheTotalsTrue()
    {
        QTemporaryDir dir;
        const QStringList sources{dir.filePath(u"first.jpg"_s), dir.filePath(u"second.png"_s)};
        QList<QByteArray> originals;
        for (int i = 0; i < sources.size(); ++i) {
            m_tools.addImage(sources.at(i), 4000, i);
            originals.append(readFile(sources.at(i)));
        }
        Config::setSafeMode(false);
        Config::setTrashOriginals(true);
        QQmlEngine engine;
        auto model = createModel(engine);
        BatchSummary summary;
        summary.setModel(model.get());
        model->addImages({QUrl::fromLocalFile(sources.at(0)), QUrl::fromLocalFile(sources.at(1))});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 15000);
        QCOMPARE(summary.optimized(), 2);
        // Measures the files anew at each call, so the summary is compared with the disk as it is
        // at that moment and not with sizes remembered from earlier.
        const auto onDisk = [&sources] {
            qint64 total = 0;
            for (const QString &source : sources) {
                total += QFileInfo(source).size();
            }
            return total;
        };
        QCOMPARE(summary.bytesAfter(), onDisk());

        // Connected before the restore, so that a failure is caught however early it is reported.
        QSignalSpy failed(model.get(), &ImageModel::restoreFailed);
        model->restoreOriginal(0);
        QTRY_COMPARE_WITH_TIMEOUT(model->index(0).data(ImageModel::StateRole).toInt(), int(ImageModel::Restored), 10000);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(readFile(sources.at(0)), originals.at(0));
        QCOMPARE(model->index(0).data(ImageModel::SizeRole).toLongLong(), qint64(originals.at(0).size()));
        QCOMPARE(model->index(0).data(ImageModel::NewSizeRole).toLongLong(), qint64(-1));
        QCOMPARE(summary.optimized(), 1);
        // The restored image moves from one count to the other: two optimized before, now one
        // optimized and one restored.
        QCOMPARE(summary.restored(), 1);
        // Restoring does not take the image out of the totals. It counts with its original size
        // before and after, so it adds nothing to what was saved.
        QCOMPARE(summary.bytesBefore(), qint64(originals.at(0).size() + originals.at(1).size()));
        QCOMPARE(summary.bytesAfter(), onDisk());

        // Nothing is left to put back: the row says why and stays as it is.
        model->restoreOriginal(0);
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(model->index(0).data(ImageModel::StateRole).toInt(), int(ImageModel::Restored));
        // The failed attempt must not move the image between the groups or change its size a
        // second time.
        QCOMPARE(summary.bytesAfter(), onDisk());
    }

    // The compare view's and the row's "Restore Original": the totals follow the file put back.
    void restoreThroughTheModel()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(u"holiday.jpg"_s);
        const QString kept = dir.filePath(u"kept.jpg"_s);
        m_tools.addImage(source, 3000);
        m_tools.addImage(kept, 2000);
        const QByteArray original = readFile(source);
        Config::setSafeMode(false);
        Config::setTrashOriginals(true);
        QQmlEngine engine;
        auto model = createModel(engine);
        BatchSummary summary;
        summary.setModel(model.get());
        model->addImages({QUrl::fromLocalFile(source), QUrl::fromLocalFile(kept)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 15000);
        QCOMPARE(summary.optimized(), 2);
        const qint64 resultSize = QFileInfo(source).size();
        QCOMPARE(summary.bytesAfter(), resultSize + QFileInfo(kept).size());
        // While the result is in place, the original can still be read from where it is kept,
        // which the compare view needs. This is asked before the restore, which ends it.
        QCOMPARE(readFile(Originals::self()->readableOriginal(source, source)), original);

        QSignalSpy failed(model.get(), &ImageModel::restoreFailed);
        model->restoreOriginal(0);
        QTRY_COMPARE_WITH_TIMEOUT(model->index(0).data(ImageModel::StateRole).toInt(), int(ImageModel::Restored), 10000);
        QCOMPARE(readFile(source), original);
        QCOMPARE(model->index(0).data(ImageModel::SizeRole).toLongLong(), qint64(original.size()));
        QCOMPARE(model->index(0).data(ImageModel::NewSizeRole).toLongLong(), qint64(-1));
        QVERIFY(!model->index(0).data(ImageModel::PixelsChangedRole).toBool());
        QCOMPARE(summary.optimized(), 1);
        QCOMPARE(summary.restored(), 1);
        // A restored image still counts as finished, so both of them do.
        QCOMPARE(summary.finished(), 2);
        // The totals are the files as they are now: the restored one at its size on both sides.
        QCOMPARE(summary.bytesBefore(), original.size() + model->index(1).data(ImageModel::SizeRole).toLongLong());
        QCOMPARE(summary.bytesAfter(), original.size() + QFileInfo(kept).size());
        QCOMPARE(failed.count(), 0);

        // Gone from the Trash meanwhile: the row says why and stays as it was.
        QVERIFY(QFile::remove(Originals::self()->trashedFile(kept)));
        model->restoreOriginal(1);
        // The first argument of the signal names the image as the user would read it, the second
        // gives the reason, whose wording is left open here.
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        QCOMPARE(failed.at(0).at(0).toString(), QUrl::fromLocalFile(kept).toDisplayString());
        QVERIFY(!failed.at(0).at(1).toString().isEmpty());
        // Unlike the first image, this one was never put back, so it remains an optimized image
        // with its result in place.
        QCOMPARE(model->index(1).data(ImageModel::StateRole).toInt(), int(ImageModel::Done));
        QCOMPARE(summary.optimized(), 1);
    }

    // Someone's file of the new result's name goes to the Trash rather than be overwritten.
    void existingFileOfTheResultsNameGoesToTheTrash()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(u"holiday.jpg"_s);
        const QString existing = dir.filePath(u"holiday-min.jpg"_s);
        m_tools.addImage(source);
        writeFile(existing, "a photo of someone's");
        const QString trashed = m_data.filePath(u"Trash/files/holiday-min.jpg"_s);
        // Removes what an earlier test may have left under this name. Otherwise the new item could
        // get another name in the Trash and the old content would be compared.
        QFile::remove(trashed);
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 15000);

        QCOMPARE(model->index(0).data(ImageModel::ErrorRole).toString(), QString());
        QCOMPARE(readFile(existing), m_tools.resultFor(source));
        QCOMPARE(readFile(trashed), "a photo of someone's"_ba);
        // The user is told in the row, since a file that Pixtrim did not make has been moved away.
        QVERIFY2(model->index(0).data(ImageModel::DetailRole).toString().contains(u"holiday-min.jpg was moved to the Trash"_s),
                 qPrintable(model->index(0).data(ImageModel::DetailRole).toString()));

        // The result is ours now: done already, and done again on request, it
        // is replaced without a word.
        QFile::remove(trashed);
        QQmlEngine again;
        auto second = createModel(again);
        second->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*second), 15000);
        // A new engine and model find the result from the first run and do no work again. This
        // shows that the knowledge outlives the model that did the work.
        QCOMPARE(second->index(0).data(ImageModel::DetailRole).toString(), u"Already optimized"_s);
        // Asks for the run anyway. This time the target is known to be Pixtrim's own result, so no
        // detail mentions the Trash and nothing arrives there; the copy from the first run was
        // removed above so that a new one would be seen.
        second->optimizeAgain(0);
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*second), 15000);
        QVERIFY(!second->index(0).data(ImageModel::FinishedBeforeRole).toBool());
        QCOMPARE(second->index(0).data(ImageModel::ErrorRole).toString(), QString());
        QCOMPARE(second->index(0).data(ImageModel::DetailRole).toString(), QString());
        QVERIFY(!QFileInfo::exists(trashed));
    }

    // Another user who may write in a shared folder swaps each new entry for a
    // link to a file of the user's: nothing is ever written through it, by
    // Pixtrim or by its tools.
    void plantedLinksAreNeverWrittenThrough_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("safeMode");
        // One tool for each format, in both modes.
        for (const QString &tool : {u"jpegoptim"_s, u"oxipng"_s, u"scour"_s, u"cwebp"_s}) {
            QTest::addRow("%s, safe mode", qPrintable(tool)) << tool << true;
            QTest::addRow("%s, in place", qPrintable(tool)) << tool << false;
        }
    }

    // A thread plays the other user in the shared folder while Pixtrim works there. The test
    // passes if the file the links point to keeps its content and mode, and if at least one entry
    // was really swapped. Whether the image itself gets optimized under these conditions is not
    // checked.
    void plantedLinksAreNeverWrittenThrough()
    {
        QFETCH(QString, tool);
        QFETCH(bool, safeMode);
        QTemporaryDir home;
        const QString victim = home.filePath(u"authorized_keys"_s);
        const QByteArray secret = "ssh-ed25519 AAAA the user's own key\n";
        writeFile(victim, secret);
        QVERIFY(::chmod(QFile::encodeName(victim).constData(), 0600) == 0);
        QTemporaryDir shared;
        // Group-writable with the setgid bit, as shared folders usually are: members of the group
        // may remove and create each other's entries.
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 02775) == 0);
        const QString source = shared.filePath(format(tool).fileName);
        // The real tools, which open their output by name.
        const QByteArray fakes = qgetenv("PATH");
        qputenv("PATH", "/usr/local/bin:/usr/bin:/bin");
        // Puts the fake tools back in front for the tests that follow, also when a check below
        // returns early.
        const auto restore = qScopeGuard([&] {
            qputenv("PATH", fakes);
        });
        if (tool == "scour"_L1) {
            // Editor data, which the clean-up removes.
            writeFile(
                source,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" width=\"64\" height=\"64\" "
                "inkscape:version=\"1.2 (dc2aedaf03, 2022-05-15)\" inkscape:export-filename=\"drawing.png\">\n"
                "  <rect width=\"64.000000\" height=\"32.000000\" fill=\"#ff0000\" fill-opacity=\"1\" stroke-width=\"1\" inkscape:label=\"a box\"/>\n</svg>\n");
        } else {
            // A colourful picture of 64×64. Each channel is at most 63 × 4 = 252, so none
            // overflows. save() takes the format from the file's extension.
            QImage picture(64, 64, QImage::Format_RGB32);
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) {
                    picture.setPixel(x, y, qRgb(x * 4, y * 4, (x ^ y) * 4));
                }
            }
            QVERIFY(picture.save(source, nullptr, 100));
        }

        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Watching starts only after the source has been written, so the source's own creation is
        // not reported and it is not swapped. IN_CREATE reports new entries, not files renamed
        // into place.
        QVERIFY(watch >= 0 && ::inotify_add_watch(watch, QFile::encodeName(shared.path()).constData(), IN_CREATE) >= 0);
        std::atomic_bool done = false;
        std::atomic_int swapped = 0;
        // For each reported name the entry is removed and a link to the other file put there, as
        // quickly as possible. Making the link is itself a creation and is reported too, so the
        // name is swapped again and again until the test ends.
        std::thread attacker([&] {
            const QByteArray folder = QFile::encodeName(shared.path());
            const QByteArray target = QFile::encodeName(victim);
            alignas(inotify_event) char buffer[4096];
            while (!done) {
                pollfd ready{watch, POLLIN, 0};
                // Waits 20 ms at most, so that the loop notices done soon after it is set even
                // when nothing happens in the folder.
                if (::poll(&ready, 1, 20) <= 0) {
                    continue;
                }
                const ssize_t got = ::read(watch, buffer, sizeof buffer);
                for (ssize_t at = 0; at < got;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                    // Only events about an entry in the folder carry a name. The name is padded
                    // with zeros, which is why it is read as a C string and not with the length in
                    // len.
                    if (event->len > 0) {
                        const QByteArray entry = folder + '/' + QByteArray(event->name);
                        ::unlink(entry.constData());
                        if (::symlink(target.constData(), entry.constData()) == 0) {
                            ++swapped;
                        }
                    }
                    // The records vary in length: a fixed head and then len bytes of padded name.
                    // Stepping by the head alone would read the next event from the middle of a
                    // name.
                    at += qsizetype(sizeof(inotify_event)) + event->len;
                }
            }
        });
        // Covers each way out of the test, including a check that fails: a std::thread destroyed
        // while still joinable ends the whole program. The watch is closed after the join because
        // the thread reads from it. Model and engine are declared later, so they are gone before
        // this runs.
        const auto stop = qScopeGuard([&] {
            done = true;
            attacker.join();
            ::close(watch);
        });

        Config::setSafeMode(safeMode);
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 15000);
        QCOMPARE(readFile(victim), secret);
        QCOMPARE(modeOf(victim), mode_t(0600));
        // The attack did happen: the frame made an entry in the folder, and it was swapped.
        QVERIFY(swapped > 0);
    }

    void fileDates_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::addColumn<bool>("safeMode");
        QTest::newRow("kept, in place") << true << false;
        QTest::newRow("kept, safe mode") << true << true;
        QTest::newRow("not kept, in place") << false << false;
    }

    // Sets known times on the source and compares them on the file the user ends up with, which is
    // the new one in safe mode and the source in place.
    void fileDates()
    {
        QFETCH(bool, keep);
        QFETCH(bool, safeMode);
        QTemporaryDir dir;
        const QString source = dir.filePath(u"old.webp"_s);
        m_tools.addImage(source);
        // Both times lie well in the past, so a file that merely got the time of its writing
        // cannot match. The fractions are there to show a date that was copied in whole seconds
        // only.
        const struct timespec times[2] = {{978307200, 123456789}, {978310800, 987654321}}; // access, modification
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
        Config::setSafeMode(safeMode);
        Config::setKeepFileDates(keep);
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 15000);
        QCOMPARE(model->index(0).data(ImageModel::StateRole).toInt(), ImageModel::Done);

        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(safeMode ? dir.filePath(withSuffix(u"old.webp"_s)) : source).constData(), &st), 0);
        // Checks both ways: with the setting off, the file has to have a different modification
        // time, not the old one.
        QCOMPARE(st.st_mtim.tv_sec == times[1].tv_sec && st.st_mtim.tv_nsec == times[1].tv_nsec, keep);
        if (keep) {
            // Only the seconds are compared for the access time, while the modification time has
            // to match to the nanosecond.
            QCOMPARE(st.st_atim.tv_sec, times[0].tv_sec);
        }
    }

    // What file managers and other users rely on survives the replace.
    void attributesSurvive_data()
    {
        QTest::addColumn<bool>("safeMode");
        QTest::addColumn<bool>("hardLink");
        QTest::newRow("in place") << false << false;
        QTest::newRow("safe mode") << true << false;
        QTest::newRow("in place, second link") << false << true;
    }

    // Gives the source a tag, an access control list and perhaps a second name, then lets the
    // system's own tools print tag and list before and after. The two texts have to be the same.
    void attributesSurvive()
    {
        QFETCH(bool, safeMode);
        QFETCH(bool, hardLink);
        // Runs a script with the file as "$1", so names with spaces need no quoting of their own;
        // the "sh" before it only fills "$0". With -e the first failing command fails the whole
        // script. PATH is set inside the script, which keeps the fake tools out of it. True means
        // a normal exit with status 0.
        const auto sh = [](const QString &script, const QString &file, QString *output = nullptr) {
            QProcess process;
            process.start(u"/usr/bin/bash"_s, {u"-euc"_s, u"PATH=/usr/bin:/bin; "_s + script, u"sh"_s, file});
            process.waitForFinished(30000);
            if (output) {
                *output = QString::fromUtf8(process.readAllStandardOutput());
            }
            return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        };
        // The build folder keeps attributes where the temporary folder may not.
        QTemporaryDir dir(QDir::currentPath() + u"/attributes-XXXXXX"_s);
        const QString source = dir.filePath(u"tagged.png"_s);
        m_tools.addImage(source);
        // Taken before the run, which replaces the source in the rows that work in place.
        const QByteArray result = m_tools.resultFor(source);
        if (!sh(u"chmod 0640 \"$1\"; setfattr -n user.xdg.tags -v holiday \"$1\"; setfacl -m u:nobody:rw \"$1\""_s, source)) {
            QSKIP("this file system keeps no attributes or ACLs");
        }
        const QString link = dir.filePath(u"other name.png"_s);
        if (hardLink) {
            QVERIFY(QFile::link(source, dir.filePath(u"symbolic.png"_s))
                    && ::link(QFile::encodeName(source).constData(), QFile::encodeName(link).constData()) == 0);
        }
        // Only values are printed, without the file's name or owner, so that the text for the
        // source can be compared with the text for a target of another name. The echo ends the
        // tag's line, as the value has no line break.
        const QString check = u"getfattr --absolute-names -n user.xdg.tags --only-values \"$1\"; echo; getfacl --omit-header --absolute-names \"$1\""_s;
        QString expected;
        QVERIFY(sh(check, source, &expected));

        Config::setSafeMode(safeMode);
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 15000);
        QCOMPARE(model->index(0).data(ImageModel::ErrorRole).toString(), QString());

        const QString target = safeMode ? dir.filePath(withSuffix(u"tagged.png"_s)) : source;
        QCOMPARE(readFile(target), result);
        QString actual;
        QVERIFY(sh(check, target, &actual));
        QCOMPARE(actual, expected);
        // The mode was set to 0640, but adding an entry with rw for a user widens the list's mask
        // to rw, and stat shows the mask in the group's place: r for the group and rw for that
        // user give 6, hence 0660.
        QCOMPARE(modeOf(target), mode_t(0660)); // the ACL's mask, not a wider group
        if (hardLink) {
            // The result was written so that both names still lead to it.
            QCOMPARE(readFile(link), result);
        }
    }

    // Names up to the limit work: our temporary name stays short.
    void longNames_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("safeMode");
        QTest::addColumn<QString>("error");
        QTest::newRow("255 bytes, in place") << 255 << false << QString();
        // The longest name that works with the suffix: 251 bytes and the 4 of "-min" make 255, the
        // usual limit. From 255 bytes the new name would need 259.
        QTest::newRow("251 bytes, safe mode") << 251 << true << QString();
        QTest::newRow("255 bytes, safe mode") << 255 << true << u"The name of the new file would be too long"_s;
    }

    void longNames()
    {
        QFETCH(int, length);
        QFETCH(bool, safeMode);
        QFETCH(QString, error);
        QTemporaryDir dir;
        // Two-byte letters, as names in many languages have.
        const QString name = QString((length - 4) / 2, QChar(0x00e9)) + QString((length - 4) % 2, u'e') + u".png"_s;
        // Guards the arithmetic above, which counts bytes and not letters. For 255 it gives 125
        // letters of two bytes, one "e" for the odd byte and the 4 of ".png"; for 251 it gives 123
        // letters, one "e" and 4.
        QCOMPARE(QFile::encodeName(name).size(), length);
        const QString source = dir.filePath(name);
        m_tools.addImage(source);
        const QByteArray result = m_tools.resultFor(source);
        Config::setSafeMode(safeMode);
        QQmlEngine engine;
        auto model = createModel(engine);
        model->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 15000);
        QCOMPARE(model->index(0).data(ImageModel::ErrorRole).toString(), error);
        if (error.isEmpty()) {
            QCOMPARE(readFile(safeMode ? dir.filePath(withSuffix(name)) : source), result);
        }
        // A second file appears only where safe mode succeeds. After the error the source is
        // alone, without a result under some shortened name.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), error.isEmpty() && safeMode ? 2 : 1);
    }

    void toolsRunAtLowerPriority()
    {
        Outcome o;
        optimizeOne(o, u"oxipng"_s, true);
        // nice(0) changes nothing and returns the test's own niceness, to which the tools add 10.
        // The kernel stops at 19, so a test started at 0 expects 10, and one started at 12 expects
        // 19.
        const int expected = std::min(19, ::nice(0) + 10);
        QVERIFY2(o.log->index(0).data(ConsoleLog::OutputRole).toString().contains(u"niceness %1\n"_s.arg(expected)),
                 qPrintable(o.log->index(0).data(ConsoleLog::OutputRole).toString()));
    }

    // Takes the second image away while the first is still being worked on. The "wait" mode holds
    // the first tool until it is released, which makes the order certain instead of a matter of
    // timing.
    void sourceGoneBeforeItsTurn()
    {
        Outcome o;
        QVERIFY(o.dir.isValid());
        const QString first = o.dir.filePath(u"first.jpg"_s);
        const QString second = o.dir.filePath(u"second.jpg"_s);
        // Header and filler are enough here. This test looks at the second file, which is never
        // read by a tool.
        writeFile(first, format(u"jpegoptim"_s).header + QByteArray(1000, 'j'));
        writeFile(second, format(u"jpegoptim"_s).header + QByteArray(1000, 'k'));
        o.engine = std::make_unique<QQmlEngine>();
        o.model = createModel(*o.engine);
        FakeTools::setMode(u"wait"_s);
        o.model->addImages({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
        // With one job at a time, the first tool's start is the only event so far; the second
        // image is in the list but its turn has not come.
        QTRY_COMPARE(m_tools.events(), QStringList{u"start first.jpg"_s});
        // Has to happen before the release, after which the second image could start at once.
        QVERIFY(QFile::remove(second));
        m_tools.release(u"first.jpg"_s);
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*o.model), 15000);

        // jpegoptim on a missing file exits 0 and prints nothing; that is no result.
        const QModelIndex row = o.model->index(1);
        QCOMPARE(row.data(ImageModel::StateRole).toInt(), ImageModel::Failed);
        QVERIFY(!row.data(ImageModel::ErrorRole).toString().isEmpty());
        QCOMPARE(row.data(ImageModel::NewSizeRole).toLongLong(), qint64(-1));
        QVERIFY(!QFileInfo::exists(o.dir.filePath(u"second-min.jpg"_s)));
        QCOMPARE(m_tools.events().size(), 2);
    }

    void readOnlyFolderLeavesTheSourceAlone()
    {
        // Root is not held back by permission bits, so the folder would not be read-only for it.
        if (::geteuid() == 0) {
            QSKIP("root may write to any folder");
        }
        Outcome o;
        QVERIFY(o.dir.isValid());
        const QString source = o.dir.filePath(u"photo.jpg"_s);
        writeFile(source, format(u"jpegoptim"_s).header + QByteArray(1000, 'j'));
        // Reading and entering the folder stay allowed, so the image can be found and optimized.
        // What is refused is making a new entry beside it, which an in-place result needs.
        QVERIFY(::chmod(QFile::encodeName(o.dir.path()).constData(), 0555) == 0);
        o.engine = std::make_unique<QQmlEngine>();
        o.model = createModel(*o.engine);
        Config::setSafeMode(false);
        o.model->addImages({QUrl::fromLocalFile(source)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*o.model), 15000);
        ::chmod(QFile::encodeName(o.dir.path()).constData(), 0755);
        // The folder is writable again before the checks, so that a failing one, which returns at
        // once, still lets the temporary folder be removed.
        QCOMPARE(o.model->index(0).data(ImageModel::StateRole).toInt(), ImageModel::Failed);
        // The message names the folder, as that is where the user has to change something; the
        // file itself is not to blame.
        QVERIFY(o.model->index(0).data(ImageModel::ErrorRole).toString().contains(o.dir.path()));
    }

    void symlinkInPlaceReplacesItsTarget()
    {
        Outcome o;
        QVERIFY(o.dir.isValid());
        const QString real = o.dir.filePath(u"real.png"_s);
        const QString link = o.dir.filePath(u"link.png"_s);
        m_tools.addImage(real, 2000);
        const QByteArray result = m_tools.resultFor(real);
        QVERIFY(QFile::link(real, link));
        Config::setSafeMode(false);
        o.engine = std::make_unique<QQmlEngine>();
        o.model = createModel(*o.engine);
        o.model->addImages({QUrl::fromLocalFile(link)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*o.model), 15000);
        QCOMPARE(o.model->index(0).data(ImageModel::StateRole).toInt(), ImageModel::Done);
        // Writing the result over the name that was added would turn the link into a plain file
        // and leave the real image as it was. Both halves are checked: the link is still one, and
        // the file behind it has the result.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readFile(real), result);
    }
};

// Supplies main() with an application object and runs the slots. The moc output has to be included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(OptimizersTest)
#include "tst_optimizers.moc"
