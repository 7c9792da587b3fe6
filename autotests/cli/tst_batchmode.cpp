// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "faketools.h"

using namespace Qt::StringLiterals;

// Runs the real program in batch mode as a script would, with no display at
// all: no X, no Wayland and no Qt platform named.
class BatchModeTest : public QObject
{
    Q_OBJECT

private:
    // What a finished run left behind. An exit code of -1 stands for a run that did not start, did
    // not end in time or crashed; a real status lies between 0 and 255, so a test that compares
    // the code fails then, and err holds the reason.
    struct Run {
        int exitCode = -1;
        QString out;
        QString err;
    };

    // The search path from before the fake tools took it over. Runs through the short pixtrim()
    // use it and so work with the real optimisers; tests that want the fake ones pass the path of
    // m_fakeTools themselves.
    QByteArray m_path;
    FakeTools m_fakeTools;
    // Holds the settings, data, cache and state of the program, apart from m_dir, where the images
    // lie and the program runs. Keeping the two apart lets filesOnDisk() list just what a run did
    // to the images' folder, without the program's own records. init() replaces both for each test
    // and each data row.
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QTemporaryDir> m_dir;

    // The environment of the test with everything that could lead to a display or a style taken
    // out, and the program's own folders moved into m_home. Without the latter a run would read
    // and change the settings and records of whoever runs the test.
    QProcessEnvironment environment(const QByteArray &path) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s, u"QT_QUICK_CONTROLS_STYLE"_s}) {
            env.remove(name);
        }
        env.insert(u"PATH"_s, QString::fromLocal8Bit(path));
        env.insert(u"XDG_CONFIG_HOME"_s, configHome());
        env.insert(u"XDG_DATA_HOME"_s, m_home->filePath(u"data"_s));
        env.insert(u"XDG_CACHE_HOME"_s, m_home->filePath(u"cache"_s));
        env.insert(u"XDG_STATE_HOME"_s, m_home->filePath(u"state"_s));
        return env;
    }

    // Starts the program and returns without waiting. The working folder is m_dir, so a relative
    // name in the arguments means a file there, and path() gives the absolute form of the same
    // name. Tests that need to act while the program runs, or want the fake tools, call this
    // directly.
    void start(QProcess &process, const QStringList &arguments, const QByteArray &path, const QString &program = QStringLiteral(PIXTRIM_BINARY)) const
    {
        process.setProcessEnvironment(environment(path));
        process.setWorkingDirectory(m_dir->path());
        process.start(program, arguments);
    }

    Run pixtrim(const QStringList &arguments) const
    {
        return pixtrim(arguments, m_path);
    }

    // Runs the program to its end and collects both channels. QProcess keeps reading while it
    // waits, so a long report cannot fill the pipe and block the program. After 120 s the wait is
    // given up, and the destructor of the process kills what is still running.
    Run pixtrim(const QStringList &arguments, const QByteArray &searchPath, const QString &program = QStringLiteral(PIXTRIM_BINARY)) const
    {
        QProcess process;
        start(process, arguments, searchPath, program);
        Run run;
        if (!process.waitForStarted() || !process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
            run.err = u"did not end normally: "_s + QString::fromUtf8(process.readAllStandardError());
            return run;
        }
        run.exitCode = process.exitCode();
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QString configHome() const
    {
        return m_home->filePath(u"config"_s);
    }

    QString path(const QString &name) const
    {
        return m_dir->filePath(name);
    }

    // A file that is missing or cannot be read gives empty bytes, the same as an empty file. Where
    // that difference matters the tests also check that the result is not empty.
    static QByteArray contents(const QString &file)
    {
        QFile input(file);
        return input.open(QIODevice::ReadOnly) ? input.readAll() : QByteArray();
    }

    // Makes the folders on the way and replaces a file of that name, so tests can put a whole tree
    // in place, or overwrite an image, with single calls.
    static void write(const QString &file, const QByteArray &bytes)
    {
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        QFile output(file);
        QVERIFY(output.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(output.write(bytes), bytes.size());
    }

    /// The first file beneath @p root matching @p pattern and at most @p limit bytes.
    static QString systemFile(const QString &root, const QString &pattern, qint64 limit)
    {
        QDirIterator files(root, {pattern}, QDir::Files, QDirIterator::Subdirectories);
        QStringList found;
        while (files.hasNext()) {
            const QFileInfo file = files.nextFileInfo();
            if (file.size() <= limit) {
                found.append(file.filePath());
            }
        }
        // The file system lists in no fixed order; sorting makes the choice the same for each call
        // on one machine. Nothing found gives a null string, which callers take as the sign to
        // skip.
        found.sort();
        return found.value(0);
    }

    /// One real image of each format under @p folder: a wallpaper photo and
    /// drawing, an icon of the desktop, and a WebP made with cwebp.
    QStringList realImages(const QString &folder)
    {
        // The order matters to callers: index 0 is the JPEG, 1 the PNG, 2 the SVG, and the WebP is
        // appended last as 3. Tests take images.at(0) as the photo and images.at(1) as the PNG.
        const QStringList sources{systemFile(u"/usr/share/backgrounds"_s, u"*.jpg"_s, 400000),
                                  systemFile(u"/usr/share/backgrounds"_s, u"*.png"_s, 400000),
                                  systemFile(u"/usr/share/icons/breeze"_s, u"*.svg"_s, 20000)};
        QStringList images;
        for (const QString &source : sources) {
            if (source.isEmpty()) {
                // One missing source empties the whole list, so a caller needs a single test to
                // skip and can otherwise count on four images, one of each format.
                return {};
            }
            const QString copy = folder + u'/' + QFileInfo(source).fileName();
            if (!QDir().mkpath(folder) || !QFile::copy(source, copy)) {
                return {};
            }
            images.append(copy);
        }
        QImage picture(64, 48, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                // The products stay within a color's 0 to 255: x reaches 63 and gives 252, y
                // reaches 47 and gives 235, and x ^ y is at most 63 and gives 189.
                picture.setPixel(x, y, qRgb(x * 4, y * 5, (x ^ y) * 3));
            }
        }
        // The PNG is only raw material for cwebp. It goes to m_home, as in the images' folder it
        // would be listed and optimised as a fifth image.
        const QString png = m_home->filePath(u"drawing.png"_s);
        const QString webp = folder + u"/drawing.webp"_s;
        picture.save(png);
        // The quickest lossless encoding leaves the tool something to gain.
        const QString cwebp = QStandardPaths::findExecutable(u"cwebp"_s, QString::fromLocal8Bit(m_path).split(u':'));
        // Waits for cwebp to end. A tool that was not found leaves the program name empty;
        // execute() then returns a negative number, which ends here like a failed conversion.
        if (QProcess::execute(cwebp, {u"-quiet"_s, u"-lossless"_s, u"-z"_s, u"0"_s, png, u"-o"_s, webp}) != 0) {
            return {};
        }
        images.append(webp);
        return images;
    }

    /// Every file beneath the test folder, as paths relative to it.
    QStringList filesOnDisk() const
    {
        QStringList files;
        // Hidden files are included, so a temporary file left behind under a dotted name shows up
        // too. The list is sorted before it is returned; an expected list has to be sorted the
        // same way to compare equal.
        QDirIterator all(m_dir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (all.hasNext()) {
            files.append(QDir(m_dir->path()).relativeFilePath(all.next()));
        }
        files.sort();
        return files;
    }

    // The name a result gets beside its source: site/photo.jpg with "-min" gives
    // site/photo-min.jpg. Only the last extension is split off, so a.b.png gives a.b-min.png.
    static QString withSuffix(const QString &file, const QString &suffix)
    {
        const QFileInfo info(file);
        return info.path() + u'/' + info.completeBaseName() + suffix + u'.' + info.suffix();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The fake tools take the search path over; only the signal test wants them.
        m_path = qgetenv("PATH");
        // setUp() has to come after m_path is saved. The loop below then looks for each optimiser
        // on the saved path, because a search on the current one could find the fake tools and
        // hide that a real one is not installed.
        QVERIFY(m_fakeTools.setUp());
        const QStringList optimizerNames = FakeTools::optimizers();
        for (const QString &tool : optimizerNames) {
            QVERIFY2(!QStandardPaths::findExecutable(tool, QString::fromLocal8Bit(m_path).split(u':')).isEmpty(), qPrintable(tool));
        }
    }

    // New folders for each test and row, so neither images nor the record of done files reach the
    // next one. The fake tools are set up once and only reset here, which keeps modes set by one
    // test out of another.
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid() && m_dir->isValid());
        m_fakeTools.reset();
    }

    void safeModeWritesBesideAndReportsEveryFile()
    {
        const QStringList images = realImages(path(u"site/assets"_s));
        if (images.isEmpty()) {
            QSKIP("the wallpapers, icons or cwebp of the build root are missing");
        }
        // Read before the first run, to show afterwards that the sources kept their bytes. The
        // hidden copies written below come on top of the four images and must not raise the count
        // to six.
        QHash<QString, QByteArray> originals;
        for (const QString &image : images) {
            originals.insert(image, contents(image));
        }
        // Neither hidden files nor folders are the site's images.
        write(path(u"site/.cache/thumb.png"_s), contents(images.at(1)));
        write(path(u"site/.hidden.jpg"_s), contents(images.at(0)));

        const Run run = pixtrim({u"--batch"_s, u"site"_s});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err + run.out));
        for (const QString &image : images) {
            QCOMPARE(contents(image), originals.value(image));
            const QString result = withSuffix(image, u"-min"_s);
            QVERIFY2(QFileInfo(result).size() > 0 && QFileInfo(result).size() <= originals.value(image).size(), qPrintable(result));
            QVERIFY2(run.out.contains(QDir(m_dir->path()).relativeFilePath(image) + u": "_s), qPrintable(run.out));
        }
        QVERIFY2(run.out.contains(u"4 files: "_s), qPrintable(run.out));
        // The summary's sizes, smaller in all.
        QVERIFY2(QRegularExpression(u"\n4 files: [^\n]+\n[^\n]+ → [^\n]+ \\(−[<>]?[0-9.]+ %\\)\n"_s).match(run.out).hasMatch(), qPrintable(run.out));
        QVERIFY(!QFile::exists(path(u"site/.cache/thumb-min.png"_s)));
        QVERIFY(!QFile::exists(path(u"site/.hidden-min.jpg"_s)));

        // A second run over the folder takes the first run's results for what they are.
        const QStringList before = filesOnDisk();
        // The folder now holds eight visible images, four sources and four results. The count
        // stays at 4 and no file is added, so a result is neither taken as a source nor given a
        // "-min-min" of its own.
        const Run again = pixtrim({u"--batch"_s, u"site"_s});
        QVERIFY2(again.exitCode == 0, qPrintable(again.err + again.out));
        QCOMPARE(filesOnDisk(), before);
        QVERIFY2(again.out.contains(u"4 files: "_s), qPrintable(again.out));

        // In place too, they are not sources of their own.
        QHash<QString, QByteArray> results;
        for (const QString &image : images) {
            results.insert(image, contents(withSuffix(image, u"-min"_s)));
        }
        // The case with more at stake: taken as sources here, the results would themselves be
        // overwritten. Their bytes are compared with those read just before, while the sources may
        // change.
        const Run inPlace = pixtrim({u"--batch"_s, u"--in-place"_s, u"site"_s});
        QVERIFY2(inPlace.exitCode == 0 && inPlace.out.contains(u"4 files: "_s), qPrintable(inPlace.err + inPlace.out));
        for (const QString &image : images) {
            QCOMPARE(contents(withSuffix(image, u"-min"_s)), results.value(image));
        }
    }

    // A file that has the result's name is replaced only when it is our own earlier result for that source.
    void existingFileOfTheResultsName()
    {
        const QString wallpaper = systemFile(u"/usr/share/backgrounds"_s, u"*.jpg"_s, 400000);
        if (wallpaper.isEmpty()) {
            QSKIP("the wallpapers of the build root are missing");
        }
        const QString photo = path(u"photo.jpg"_s);
        const QString result = path(u"photo-min.jpg"_s);
        QVERIFY(QFile::copy(wallpaper, photo));
        const QByteArray someones = "someone's own photo-min.jpg";
        write(result, someones);

        // The runs of this test build on each other. The first meets a file it did not make and
        // fails, --force replaces it and records the result, and each later run is judged by
        // whether photo-min.jpg is still the file that record describes.
        const Run refused = pixtrim({u"--batch"_s, u"photo.jpg"_s});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.out.contains(u"photo-min.jpg already exists; not ours"_s), qPrintable(refused.out + refused.err));
        QCOMPARE(contents(result), someones);

        const Run forced = pixtrim({u"--batch"_s, u"--force"_s, u"photo.jpg"_s});
        QVERIFY2(forced.exitCode == 0, qPrintable(forced.out + forced.err));
        const QByteArray ours = contents(result);
        QVERIFY(ours != someones && !ours.isEmpty());

        // Now it is ours, and a later run may replace it.
        const Run again = pixtrim({u"--batch"_s, u"photo.jpg"_s});
        QVERIFY2(again.exitCode == 0, qPrintable(again.out + again.err));
        QCOMPARE(contents(result), ours);

        // Once somebody changed it, it is theirs again.
        write(result, ours + "edited");
        const Run edited = pixtrim({u"--batch"_s, u"photo.jpg"_s});
        QCOMPARE(edited.exitCode, 1);
        QCOMPARE(contents(result), ours + "edited");

        // A damaged record is set aside, never a reason to fail.
        write(m_home->filePath(u"state/pixtrim/done.sqlite"_s), QByteArray(4096, 'x'));
        // --force is needed since photo-min.jpg was edited above and no usable record vouches for
        // it. This run has to start a new record in place of the damaged one; the run after it,
        // without --force, succeeds only if that new record was really kept.
        const Run damaged = pixtrim({u"--batch"_s, u"--force"_s, u"photo.jpg"_s});
        QVERIFY2(damaged.exitCode == 0, qPrintable(damaged.out + damaged.err));
        // Exactly one file set aside: the damaged record is kept under another name, not deleted,
        // and not moved a second time within the run.
        QCOMPARE(QDir(m_home->filePath(u"state/pixtrim"_s)).entryList({u"done.sqlite.damaged-*"_s}, QDir::Files).size(), 1);
        const Run afterDamage = pixtrim({u"--batch"_s, u"photo.jpg"_s});
        QVERIFY2(afterDamage.exitCode == 0, qPrintable(afterDamage.out + afterDamage.err));
    }

    // A record that cannot be kept at all never stops a run: the image is
    // optimised and the log says why; remembering nothing, the next run takes
    // the result for someone else's.
    void databaseThatCannotBeMade_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("its folder is a file") << false;
        QTest::newRow("a full disk") << true;
    }

    void databaseThatCannotBeMade()
    {
        QFETCH(bool, fullDisk);
        const QString wallpaper = systemFile(u"/usr/share/backgrounds"_s, u"*.jpg"_s, 400000);
        if (wallpaper.isEmpty()) {
            QSKIP("the wallpapers of the build root are missing");
        }
        const QString state = m_home->filePath(u"state"_s);
        QVERIFY(QDir().mkpath(state));
        bool mounted = false;
        // Declared before the mount and reading the flag by reference, so the disk is unmounted on
        // each way out, a failed check or a skip included. It must be gone before m_home is
        // deleted, as a mounted folder cannot be removed.
        const auto unmount = qScopeGuard([&] {
            if (mounted) {
                QProcess::execute(u"/usr/bin/umount"_s, {state});
            }
        });
        if (fullDisk) {
            if (::geteuid() != 0) {
                QSKIP("mounting a small disk needs root");
            }
            if (QProcess::execute(u"/usr/bin/mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=64k"_s, u"tmpfs"_s, state}) != 0) {
                QSKIP("cannot mount a tmpfs here");
            }
            mounted = true;
            // Made while there is still room, so that the folder exists and it is the database
            // itself that finds no space.
            QVERIFY(QDir().mkpath(state + u"/pixtrim"_s));
            QFile filler(state + u"/filler"_s);
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            // Fills the disk block by block. Each flush hands the block to the system at once;
            // without it the data could sit in QFile's buffer and the full disk would go
            // unnoticed. 64 KiB hold at most 16 blocks of 4096 bytes, so the loop ends soon.
            while (filler.write(block) == block.size() && filler.flush()) { }
        } else {
            // A plain file with the folder's name: the folder cannot be made, whoever runs the
            // test, so this row needs no root.
            write(state + u"/pixtrim"_s, "not a folder");
        }
        const QString photo = path(u"photo.jpg"_s);
        const QString result = path(u"photo-min.jpg"_s);
        QVERIFY(QFile::copy(wallpaper, photo));

        const Run run = pixtrim({u"--batch"_s, u"photo.jpg"_s});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err + run.out));
        QVERIFY2(run.err.contains(u"done database: cannot use"_s), qPrintable(run.err));
        const QByteArray ours = contents(result);
        // The image was optimised although nothing could be recorded. The second run shows the
        // price: without a record the result counts as a stranger's file, so it is refused and
        // keeps its bytes.
        QVERIFY(!ours.isEmpty() && ours.size() < QFileInfo(photo).size());

        const Run again = pixtrim({u"--batch"_s, u"photo.jpg"_s});
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.out.contains(u"photo-min.jpg already exists; not ours"_s), qPrintable(again.out + again.err));
        QCOMPARE(contents(result), ours);
    }

    void jsonReportAgreesWithTheFilesInPlace()
    {
        const QStringList images = realImages(path(u"photos"_s));
        if (images.isEmpty()) {
            QSKIP("the wallpapers, icons or cwebp of the build root are missing");
        }
        // Noted before the run, because in place the results take the sources' names and the old
        // sizes are gone afterwards. The keys also tell the four images from the two entries that
        // are meant to fail.
        QHash<QString, qint64> sizes;
        for (const QString &image : images) {
            sizes.insert(image, QFileInfo(image).size());
        }
        write(path(u"photos/notes.txt"_s), "not a picture\n");

        const Run run = pixtrim({u"--batch"_s, u"--json"_s, u"--in-place"_s, u"photos"_s, u"photos/notes.txt"_s, u"gone.png"_s});
        QCOMPARE(run.exitCode, 1);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString() + u'\n' + run.out));
        QVERIFY2(run.err.contains(u"notes.txt: Unsupported file type"_s), qPrintable(run.err));

        const QJsonArray files = document[u"files"_s].toArray();
        // Six entries: the four images, notes.txt and gone.png. The text file is reached twice,
        // through its folder and by its own name, but is listed once. Being named makes it a
        // failure; found only through a folder it would be reported as skipped.
        QCOMPARE(files.size(), images.size() + 2);
        qint64 before = 0;
        qint64 after = 0;
        for (const QJsonValue value : files) {
            const QJsonObject file = value.toObject();
            const QString source = file[u"path"_s].toString();
            if (!sizes.contains(source)) {
                continue;
            }
            QCOMPARE(file[u"state"_s].toString(), u"done"_s);
            QCOMPARE(file[u"result"_s].toString(), source);
            QVERIFY(file[u"error"_s].isNull());
            QCOMPARE(file[u"size"_s].toInteger(), sizes.value(source));
            // The report is checked against the disk and not just against itself: the size before
            // is the one noted above, the new size is that of the file as it lies there now.
            QCOMPARE(file[u"newSize"_s].toInteger(), QFileInfo(source).size());
            QVERIFY(QFileInfo(source).size() <= sizes.value(source));
            before += sizes.value(source);
            after += QFileInfo(source).size();
        }
        QVERIFY2(after < before, "no image became smaller");

        // A folder is listed while the files named beside it are already at work.
        const auto entry = [&files](const QString &path) {
            for (const QJsonValue value : files) {
                if (value.toObject()[u"path"_s].toString() == path) {
                    return value.toObject();
                }
            }
            // An empty object for a path that is not listed. The path is therefore compared first
            // below, so that a missing entry fails there and not at some later field.
            return QJsonObject();
        };
        const QJsonObject text = entry(path(u"photos/notes.txt"_s));
        QCOMPARE(text[u"path"_s].toString(), path(u"photos/notes.txt"_s));
        QCOMPARE(text[u"state"_s].toString(), u"failed"_s);
        QCOMPARE(text[u"error"_s].toString(), u"Unsupported file type"_s);
        QVERIFY(text[u"result"_s].isNull() && text[u"newSize"_s].isNull());
        const QJsonObject missing = entry(path(u"gone.png"_s));
        QCOMPARE(missing[u"path"_s].toString(), path(u"gone.png"_s));
        QCOMPARE(missing[u"state"_s].toString(), u"failed"_s);
        QVERIFY(!missing[u"error"_s].toString().isEmpty());

        const QJsonObject totals = document[u"totals"_s].toObject();
        QCOMPARE(totals[u"files"_s].toInt(), images.size() + 2);
        QCOMPARE(totals[u"failed"_s].toInt(), 2);
        // Which of the two an image becomes depends on the real tools and the wallpaper found, so
        // only the sum is fixed.
        QCOMPARE(totals[u"optimized"_s].toInt() + totals[u"unchanged"_s].toInt(), images.size());
        // Every file given counts, a failed one at its own size; the missing one has none.
        QCOMPARE(text[u"size"_s].toInteger(), 14);
        // notes.txt is 14 bytes long, 13 characters and the line break, and counts the same before
        // and after. It drops out of the difference, so the bytes saved are those of the images
        // alone.
        QCOMPARE(totals[u"size"_s].toInteger(), before + 14);
        QCOMPARE(totals[u"newSize"_s].toInteger(), after + 14);
        QCOMPARE(totals[u"saved"_s].toInteger(), before - after);
        // In place leaves nothing beside the files, not even a temporary one.
        QStringList expected{u"photos/notes.txt"_s};
        for (const QString &image : images) {
            expected.append(u"photos/"_s + QFileInfo(image).fileName());
        }
        expected.sort();
        QCOMPARE(filesOnDisk(), expected);
    }

    // Output that is not valid JSON gives an empty object. Lookups in it yield empty strings and
    // zeros, so the checks on states and counts fail without a separate check of the parsing.
    static QJsonObject reportOf(const Run &run)
    {
        return QJsonDocument::fromJson(run.out.toUtf8()).object();
    }

    // Finds the entry of one source by its absolute path, as the report writes it, wherever it
    // stands in the list. Unknown paths give an empty object, whose state is an empty string.
    static QJsonObject entryOf(const QJsonObject &report, const QString &path)
    {
        const QJsonArray files = report[u"files"_s].toArray();
        for (const auto &value : files) {
            if (value.toObject()[u"path"_s].toString() == path) {
                return value.toObject();
            }
        }
        return {};
    }

    /// The modification time of every file beneath the test folder.
    QHash<QString, QDateTime> datesOnDisk() const
    {
        QHash<QString, QDateTime> dates;
        const QStringList onDisk = filesOnDisk();
        for (const QString &file : onDisk) {
            dates.insert(file, QFileInfo(path(file)).lastModified());
        }
        return dates;
    }

    // The output folder holds the whole tree, lies inside the folder given
    // without being listed, and a second run over it does nothing again.
    void outputFolderKeepsTheTree()
    {
        const QStringList images = realImages(path(u"site/assets"_s));
        if (images.isEmpty()) {
            QSKIP("the wallpapers, icons or cwebp of the build root are missing");
        }
        write(path(u"site/deep/er/photo.jpg"_s), contents(images.at(0)));
        write(path(u"other/lone.jpg"_s), contents(images.at(0)));
        // Where each source must end up. Images found through a given folder keep their path below
        // it, so site/deep/er/photo.jpg goes to out/deep/er/photo.jpg; a file given by name goes
        // to the top, so other/lone.jpg becomes out/lone.jpg and not out/other/lone.jpg. The keys
        // serve as the list of sources, the values as the list of results.
        QHash<QString, QString> results{{path(u"site/deep/er/photo.jpg"_s), path(u"site/out/deep/er/photo.jpg"_s)},
                                        {path(u"other/lone.jpg"_s), path(u"site/out/lone.jpg"_s)}};
        for (const QString &image : images) {
            results.insert(image, path(u"site/out/assets/"_s + QFileInfo(image).fileName()));
        }
        QHash<QString, QByteArray> originals;
        const auto sources = results.keys();
        for (const QString &source : sources) {
            originals.insert(source, contents(source));
        }

        const QStringList arguments{u"--batch"_s, u"--json"_s, u"--output"_s, u"site/out"_s, u"site"_s, u"other/lone.jpg"_s};
        const Run run = pixtrim(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.err + run.out));
        const QJsonObject report = reportOf(run);
        QCOMPARE(report[u"totals"_s][u"files"_s].toInt(), results.size());
        for (auto it = results.cbegin(); it != results.cend(); ++it) {
            QCOMPARE(contents(it.key()), originals.value(it.key()));
            const QJsonObject entry = entryOf(report, it.key());
            QCOMPARE(entry[u"state"_s].toString(), u"done"_s);
            QCOMPARE(entry[u"result"_s].toString(), it.value());
            QVERIFY2(QFileInfo(it.value()).size() > 0 && QFileInfo(it.value()).size() <= originals.value(it.key()).size(), qPrintable(it.value()));
        }
        // No suffix there, nothing beside the sources, and the output folder was not taken for input.
        QStringList expected;
        for (auto it = results.cbegin(); it != results.cend(); ++it) {
            expected << QDir(m_dir->path()).relativeFilePath(it.key()) << QDir(m_dir->path()).relativeFilePath(it.value());
        }
        expected.sort();
        QCOMPARE(filesOnDisk(), expected);

        // Dates are compared besides names, since a file written again with the same bytes would
        // pass a check of its contents.
        const QHash<QString, QDateTime> dates = datesOnDisk();
        const Run again = pixtrim(arguments);
        QVERIFY2(again.exitCode == 0, qPrintable(again.err + again.out));
        const QJsonObject second = reportOf(again);
        const auto rerunSources = results.keys();
        for (const QString &source : rerunSources) {
            const QJsonObject entry = entryOf(second, source);
            // The entry says "unchanged" and gives the reason, but the totals count such files
            // under alreadyOptimized alone. With the six images here that is 6 there and 0 for
            // optimized and unchanged together.
            QCOMPARE(entry[u"state"_s].toString(), u"unchanged"_s);
            QCOMPARE(entry[u"reason"_s].toString(), u"already optimized"_s);
        }
        QCOMPARE(second[u"totals"_s][u"alreadyOptimized"_s].toInt(), results.size());
        QCOMPARE(second[u"totals"_s][u"optimized"_s].toInt() + second[u"totals"_s][u"unchanged"_s].toInt(), 0);
        QCOMPARE(datesOnDisk(), dates);
        const Run text = pixtrim({u"--batch"_s, u"--output"_s, u"site/out"_s, u"site"_s});
        QVERIFY2(text.out.contains(u"site/assets/drawing.webp: already optimized\n"_s), qPrintable(text.out));
        // One fewer than before, because other/lone.jpg is not among the arguments this time: 6
        // results less 1 gives "5 files: 5 already optimized".
        QVERIFY2(text.out.contains(u"%1 files: %1 already optimized\n"_s.arg(results.size() - 1)), qPrintable(text.out));

        // An image the tools cannot make smaller is copied there as it was,
        // with its mode and dates, so the folder lacks nothing.
        const QString optimal = path(u"again/picture.png"_s);
        // The bytes of an earlier PNG result, which the tools are expected not to shrink further.
        // At a new path it is a source of its own, so it counts as unchanged and not as already
        // optimized.
        write(optimal, contents(results.value(images.at(1))));
        // Mode 0604, which a newly created file would not get under a common umask such as 022, so
        // equal permissions on the copy mean that they were carried over.
        QVERIFY(QFile::setPermissions(optimal, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        const QDateTime old = QDateTime::currentDateTime().addDays(-40);
        QFile file(optimal);
        // setFileTime() works on an open file. The date is set last, after the bytes are written,
        // as writing would move it to the present; 40 days back cannot be mistaken for the time of
        // the run.
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(old, QFileDevice::FileModificationTime));
        file.close();
        const Run copy = pixtrim({u"--batch"_s, u"--json"_s, u"--output"_s, u"copies"_s, u"again"_s});
        QVERIFY2(copy.exitCode == 0, qPrintable(copy.err + copy.out));
        QCOMPARE(reportOf(copy)[u"totals"_s][u"unchanged"_s].toInt(), 1);
        const QString copied = path(u"copies/picture.png"_s);
        QCOMPARE(contents(copied), contents(optimal));
        QCOMPARE(QFileInfo(copied).permissions(), QFileInfo(optimal).permissions());
        QCOMPARE(QFileInfo(copied).lastModified(), QFileInfo(optimal).lastModified());
    }

    // Two images never share a result, and a folder that cannot take the
    // results fails the images bound for it, with the reason, and nothing else.
    void outputFolderClashesAndFailures()
    {
        const QString wallpaper = systemFile(u"/usr/share/backgrounds"_s, u"*.jpg"_s, 400000);
        if (wallpaper.isEmpty()) {
            QSKIP("the wallpapers of the build root are missing");
        }
        write(path(u"a/photo.jpg"_s), contents(wallpaper));
        // The added bytes make the two sources differ, so that the comparison of out/photo.jpg
        // further down can tell which of them it came from.
        write(path(u"b/photo.jpg"_s), contents(wallpaper) + "and more");
        // With a single job the images are taken one after the other in the order given, so it is
        // certain that a/photo.jpg gets the name and b/photo.jpg is the one refused.
        const Run clash = pixtrim({u"--batch"_s, u"--json"_s, u"--jobs"_s, u"1"_s, u"--output"_s, u"out"_s, u"a/photo.jpg"_s, u"b/photo.jpg"_s});
        QCOMPARE(clash.exitCode, 1);
        QCOMPARE(entryOf(reportOf(clash), path(u"a/photo.jpg"_s))[u"state"_s].toString(), u"done"_s);
        const QJsonObject second = entryOf(reportOf(clash), path(u"b/photo.jpg"_s));
        QCOMPARE(second[u"state"_s].toString(), u"failed"_s);
        QVERIFY2(second[u"error"_s].toString().contains(path(u"a/photo.jpg"_s)), qPrintable(second[u"error"_s].toString()));
        const QByteArray first = contents(path(u"out/photo.jpg"_s));
        QVERIFY(!first.isEmpty());

        // Later, on its own, it still finds the name taken by the other's result, even with --force.
        for (const QStringList &options : {QStringList(), QStringList{u"--force"_s}}) {
            // --force is weaker here than in existingFileOfTheResultsName(): it replaces a file
            // the program knows nothing about, but not one it has recorded as the result of
            // another image.
            const Run later = pixtrim(QStringList{u"--batch"_s, u"--output"_s, u"out"_s} + options + QStringList{u"b/photo.jpg"_s});
            QCOMPARE(later.exitCode, 1);
            QVERIFY2(later.out.contains(u"photo.jpg is already the result of %1"_s.arg(path(u"a/photo.jpg"_s))), qPrintable(later.out));
            QCOMPARE(contents(path(u"out/photo.jpg"_s)), first);
        }

        // The image's own folder as the output folder, given as the folder or around the file.
        const QByteArray own = contents(path(u"a/photo.jpg"_s));
        const Run itself = pixtrim({u"--batch"_s, u"--output"_s, u"a"_s, u"a/photo.jpg"_s});
        QCOMPARE(itself.exitCode, 1);
        QVERIFY2(itself.out.contains(u"a/photo.jpg: failed: The output folder is the image's own folder; its result would replace it"_s),
                 qPrintable(itself.out));
        // Given as a folder, the same clash never arises: the output folder is left out of the
        // listing, and as it is the folder given, nothing remains. That is no failure, hence exit
        // code 0, while the file named outright above fails with 1.
        const Run listed = pixtrim({u"--batch"_s, u"--output"_s, u"a"_s, u"a"_s});
        QVERIFY2(listed.exitCode == 0 && listed.out.contains(u"No images found."_s), qPrintable(listed.out + listed.err));
        QCOMPARE(contents(path(u"a/photo.jpg"_s)), own);

        // A file where the folder would be.
        write(path(u"blocker"_s), "not a folder");
        write(path(u"c/second.jpg"_s), contents(wallpaper));
        const QStringList before = filesOnDisk();
        const Run blocked = pixtrim({u"--batch"_s, u"--output"_s, u"blocker/out"_s, u"a/photo.jpg"_s, u"c/second.jpg"_s});
        QCOMPARE(blocked.exitCode, 1);
        // Each image's line, and again in the summary's list of failures.
        QCOMPARE(blocked.out.count(u"Cannot create the folder %1: "_s.arg(path(u"blocker/out"_s))), 4);
        QCOMPARE(filesOnDisk(), before);

        // Root may write whatever the permissions say, so the folder would not be locked and the
        // run would succeed.
        if (::geteuid() != 0) {
            QVERIFY(QDir().mkpath(path(u"locked"_s)));
            QVERIFY(QFile::setPermissions(path(u"locked"_s), QFile::ReadOwner | QFile::ExeOwner));
            const Run locked = pixtrim({u"--batch"_s, u"--output"_s, u"locked"_s, u"a/photo.jpg"_s, u"c/second.jpg"_s});
            // Given back before the first check, since a failed check leaves the function at once
            // and the folder would stay locked behind it.
            QFile::setPermissions(path(u"locked"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QCOMPARE(locked.exitCode, 1);
            QCOMPARE(locked.out.count(u"Cannot write to the folder %1"_s.arg(path(u"locked"_s))), 4);
            QCOMPARE(filesOnDisk(), before);
        }
    }

    // What is done is not done again: a lossy pass never compounds, and new
    // settings, new bytes or --force make it new work.
    void doneImagesAreNotDoneAgain()
    {
        const QString wallpaper = systemFile(u"/usr/share/backgrounds"_s, u"*.jpg"_s, 400000);
        if (wallpaper.isEmpty()) {
            QSKIP("the wallpapers of the build root are missing");
        }
        const QString photo = path(u"photo.jpg"_s);
        write(photo, contents(wallpaper));
        const auto state = [&photo](const Run &run) {
            return entryOf(reportOf(run), photo)[u"state"_s].toString();
        };
        // Kept in one list so that the runs meant to repeat each other have the same settings. A
        // different quality makes the image new work, as the run with 60 shows.
        const QStringList q80{u"--batch"_s, u"--json"_s, u"--in-place"_s, u"--jpeg-quality"_s, u"80"_s, u"photo.jpg"_s};
        const Run first = pixtrim(q80);
        QVERIFY2(first.exitCode == 0 && state(first) == "done"_L1, qPrintable(first.err + first.out));
        const QByteArray once = contents(photo);
        QVERIFY(once != contents(wallpaper));

        const Run second = pixtrim(q80);
        QVERIFY2(second.exitCode == 0, qPrintable(second.err + second.out));
        QCOMPARE(state(second), u"unchanged"_s);
        QCOMPARE(entryOf(reportOf(second), photo)[u"reason"_s].toString(), u"already optimized"_s);
        // The point of the test: had the photo been encoded a second time, its bytes could differ
        // from the first result. The state alone would not show that.
        QCOMPARE(contents(photo), once);

        const Run forced = pixtrim(QStringList{u"--force"_s} + q80);
        QVERIFY2(forced.exitCode == 0, qPrintable(forced.err + forced.out));
        QCOMPARE(state(forced), u"done"_s);

        const Run lower = pixtrim({u"--batch"_s, u"--json"_s, u"--in-place"_s, u"--jpeg-quality"_s, u"60"_s, u"photo.jpg"_s});
        QCOMPARE(state(lower), u"done"_s);
        QVERIFY(QFileInfo(photo).size() < once.size());

        // Puts the unoptimised bytes back under the same path. The path and the settings are known
        // from before, but the file is no longer the one a run left there, so it has to be done
        // again.
        write(photo, contents(wallpaper));
        const Run replaced = pixtrim(q80);
        QCOMPARE(state(replaced), u"done"_s);
    }

    // The first version's records still tell our results apart, and a newer version's stay as they are.
    void databaseOfOtherVersionsIsKept()
    {
        const QString wallpaper = systemFile(u"/usr/share/backgrounds"_s, u"*.jpg"_s, 400000);
        if (wallpaper.isEmpty()) {
            QSKIP("the wallpapers of the build root are missing");
        }
        const QString photo = path(u"photo.jpg"_s);
        const QString result = path(u"photo-min.jpg"_s);
        write(photo, contents(wallpaper));
        write(result, "an earlier result of ours");
        struct stat st;
        // The record written below has to describe this file exactly as it is on disk, by device,
        // inode, size and time. So the values are read after the last write, and nothing may touch
        // the file until the run.
        QCOMPARE(::stat(QFile::encodeName(result).constData(), &st), 0);
        const QString file = m_home->filePath(u"state/pixtrim/done.sqlite"_s);
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        {
            // The braces are needed: the database and the query must be gone before
            // removeDatabase() is called, or Qt warns that the connection is still in use. The
            // same holds for the two blocks further down.
            QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"first"_s);
            database.setDatabaseName(file);
            QVERIFY(database.open());
            QSqlQuery query(database);
            QVERIFY(
                query.exec(u"CREATE TABLE results (result_path TEXT PRIMARY KEY, source_path TEXT NOT NULL, device INTEGER NOT NULL, "
                           "inode INTEGER NOT NULL, size INTEGER NOT NULL, modified_ns INTEGER NOT NULL)"_s));
            // SQLite keeps this number in the file for the application's use. Here it marks the
            // table made above as the first version's; 99 further down stands for a version newer
            // than the program knows.
            QVERIFY(query.exec(u"PRAGMA user_version=1"_s));
            QVERIFY(query.prepare(u"INSERT INTO results VALUES (?, ?, ?, ?, ?, ?)"_s));
            query.addBindValue(result);
            query.addBindValue(photo);
            query.addBindValue(qint64(st.st_dev));
            query.addBindValue(qint64(st.st_ino));
            query.addBindValue(qint64(st.st_size));
            // Seconds and nanoseconds in one number. The seconds are widened first, so the product
            // is computed in 64 bits: 1700000000 s become 1.7e18, well below the limit of about
            // 9.2e18.
            query.addBindValue(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
            QVERIFY(query.exec());
            database.close();
        }
        QSqlDatabase::removeDatabase(u"first"_s);

        const Run run = pixtrim({u"--batch"_s, u"photo.jpg"_s});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err + run.out));
        // The run had no --force, so the file could be replaced only because the old record was
        // understood as naming it a result of photo.jpg.
        QVERIFY(contents(result) != "an earlier result of ours");
        QCOMPARE(QDir(QFileInfo(file).path()).entryList({u"done.sqlite.damaged-*"_s}, QDir::Files), QStringList());

        // A newer Pixtrim's records are left for it: this run remembers nothing, and throws nothing away.
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"newer"_s);
            database.setDatabaseName(file);
            QVERIFY(database.open());
            QSqlQuery query(database);
            QVERIFY(query.exec(u"PRAGMA user_version=99"_s));
            database.close();
        }
        QSqlDatabase::removeDatabase(u"newer"_s);
        // With records it may not use, the program cannot know its own result, and without --force
        // would refuse it. The success shows that such a database does not stop a run; the number
        // read back below shows that it was not rewritten.
        const Run older = pixtrim({u"--batch"_s, u"--force"_s, u"photo.jpg"_s});
        QVERIFY2(older.exitCode == 0 && older.out.contains(u"1 file: 1 "_s), qPrintable(older.err + older.out));
        QCOMPARE(QDir(QFileInfo(file).path()).entryList({u"done.sqlite.damaged-*"_s}, QDir::Files), QStringList());
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"newer"_s);
            database.setDatabaseName(file);
            QVERIFY(database.open());
            QSqlQuery query(database);
            QVERIFY(query.exec(u"PRAGMA user_version"_s) && query.next());
            QCOMPARE(query.value(0).toInt(), 99);
            database.close();
        }
        QSqlDatabase::removeDatabase(u"newer"_s);
    }

    void settingsFileUnlessOverriddenAndNeverSaved()
    {
        const QStringList images = realImages(path(u"in"_s));
        const QString photo = images.value(0);
        if (photo.isEmpty()) {
            QSKIP("the wallpapers, icons or cwebp of the build root are missing");
        }
        // A photograph as PNG, where fewer colors save the most.
        const QString drawing = path(u"in/photo.png"_s);
        // Scaled to a width of 320, it is a small file of many colors, for which the PNG quality
        // makes a clear difference in size.
        QVERIFY(QImage(photo).scaledToWidth(320).save(drawing));
        const QString rc = configHome() + u"/pixtrimrc"_s;
        // Each value differs from what the second run passes on the command line: the suffix, the
        // number of jobs and the lossless JPEG setting. The first run passes no options but
        // --batch, so a "-small" result proves that the file was read.
        write(rc, "[General]\nSuffix=-small\nparallelJobs=2\n\n[jpg]\njpgLossless=true\n");
        const QByteArray settings = contents(rc);
        const QDateTime written = QFileInfo(rc).lastModified();

        const Run stored = pixtrim({u"--batch"_s, photo, drawing});
        QVERIFY2(stored.exitCode == 0, qPrintable(stored.err + stored.out));
        const QString lossless = withSuffix(photo, u"-small"_s);
        QVERIFY(QFile::exists(lossless));

        // Every option goes against the stored or default setting. The other suffix leaves the
        // results of the first run in place, so the two can be compared by size: a JPEG at quality
        // 40 must be smaller than the lossless one.
        const Run overridden = pixtrim({u"--batch"_s,
                                        u"--suffix"_s,
                                        u"-q40"_s,
                                        u"--jpeg-quality"_s,
                                        u"40"_s,
                                        u"--png-quality"_s,
                                        u"90"_s,
                                        u"--jobs"_s,
                                        u"0"_s,
                                        u"--keep-metadata"_s,
                                        photo,
                                        drawing});
        QVERIFY2(overridden.exitCode == 0, qPrintable(overridden.err + overridden.out));
        const QString lossy = withSuffix(photo, u"-q40"_s);
        QVERIFY(QFile::exists(lossy));
        QVERIFY2(QFileInfo(lossy).size() < QFileInfo(lossless).size(), "the quality given did not reach the optimiser");
        QVERIFY2(QFileInfo(withSuffix(drawing, u"-q40"_s)).size() < QFileInfo(withSuffix(drawing, u"-small"_s)).size(),
                 qPrintable(overridden.err + overridden.out));

        // Both the bytes and the date, as saving the same values again would leave the bytes
        // equal. The listing after them shows that no second settings file or lock was left beside
        // it.
        QCOMPARE(contents(rc), settings);
        QCOMPARE(QFileInfo(rc).lastModified(), written);
        QCOMPARE(QDir(configHome()).entryList(QDir::Files), QStringList{u"pixtrimrc"_s});
    }

    void badUsage_data()
    {
        // Each row gives one faulty command line and a piece of the message it must cause, mostly
        // the option's name or the offending value in quotation marks, so the wording around it
        // may change.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no files") << QStringList{u"--batch"_s} << u"No files"_s;
        QTest::newRow("unknown option") << QStringList{u"--batch"_s, u"--fast"_s, u"a.png"_s} << u"fast"_s;
        QTest::newRow("value missing") << QStringList{u"--batch"_s, u"a.png"_s, u"--jobs"_s} << u"jobs"_s;
        QTest::newRow("not a number") << QStringList{u"--batch"_s, u"--jobs"_s, u"many"_s, u"a.png"_s} << u"“many”"_s;
        // Written with an equals sign, because as a separate argument "-1" would look like an
        // option of its own and the range check would not be reached. The negative size below is
        // written so for the same reason.
        QTest::newRow("negative jobs") << QStringList{u"--batch"_s, u"--jobs=-1"_s, u"a.png"_s} << u"--jobs"_s;
        QTest::newRow("quality too high") << QStringList{u"--batch"_s, u"--jpeg-quality"_s, u"101"_s, u"a.png"_s} << u"--jpeg-quality"_s;
        QTest::newRow("quality too low") << QStringList{u"--batch"_s, u"--webp-quality"_s, u"9"_s, u"a.png"_s} << u"--webp-quality"_s;
        QTest::newRow("png level") << QStringList{u"--batch"_s, u"--png-level"_s, u"7"_s, u"a.png"_s} << u"--png-level"_s;
        QTest::newRow("png quality") << QStringList{u"--batch"_s, u"--png-quality"_s, u"5"_s, u"a.png"_s} << u"--png-quality"_s;
        QTest::newRow("no megapixels") << QStringList{u"--batch"_s, u"--max-megapixels"_s, u"0"_s, u"a.png"_s} << u"--max-megapixels"_s;
        QTest::newRow("empty suffix") << QStringList{u"--batch"_s, u"--suffix="_s, u"a.png"_s} << u"--suffix"_s;
        QTest::newRow("suffix with a folder") << QStringList{u"--batch"_s, u"--suffix"_s, u"/x"_s, u"a.png"_s} << u"--suffix"_s;
        QTest::newRow("in place and suffix") << QStringList{u"--batch"_s, u"--in-place"_s, u"--suffix"_s, u"-x"_s, u"a.png"_s} << u"together"_s;
        QTest::newRow("lossless and a quality") << QStringList{u"--batch"_s, u"--lossless"_s, u"--jpeg-quality"_s, u"50"_s, u"a.png"_s} << u"together"_s;
        QTest::newRow("without --batch") << QStringList{u"--in-place"_s, u"a.png"_s} << u"--in-place only works together with --batch"_s;
        QTest::newRow("size with one side") << QStringList{u"--batch"_s, u"--max-size"_s, u"2048"_s, u"a.png"_s} << u"--max-size"_s;
        QTest::newRow("size not a number") << QStringList{u"--batch"_s, u"--max-size"_s, u"widexhigh"_s, u"a.png"_s} << u"“widexhigh”"_s;
        QTest::newRow("negative size") << QStringList{u"--batch"_s, u"--max-size=-5x10"_s, u"a.png"_s} << u"--max-size"_s;
        QTest::newRow("unknown format") << QStringList{u"--batch"_s, u"--convert"_s, u"jxl"_s, u"a.png"_s} << u"“jxl”"_s;
        QTest::newRow("avif quality") << QStringList{u"--batch"_s, u"--avif-quality"_s, u"101"_s, u"a.png"_s} << u"--avif-quality"_s;
    }

    void badUsage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // The image exists, so the refusal cannot come from a missing file, and it can be checked
        // that nothing happened to it. Without a wallpaper the file is simply empty, which is
        // enough for that.
        write(path(u"a.png"_s), contents(systemFile(u"/usr/share/backgrounds"_s, u"*.png"_s, 400000)));
        const QByteArray image = contents(path(u"a.png"_s));

        const Run run = pixtrim(arguments);
        // 2 means the command line was refused before any work, 1 that some file failed. Standard
        // output stays empty, so a script that reads it gets no half report.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY2(run.err.contains(u"--help"_s), qPrintable(run.err));
        QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
        QCOMPARE(filesOnDisk(), QStringList{u"a.png"_s});
        QCOMPARE(contents(path(u"a.png"_s)), image);
    }

    // The real tools fit and convert a folder; the summary counts the converted files.
    // A copy of the program whose module of image libraries is missing, or
    // is no library: the photo fails with the reason, naming the file, and
    // stays byte for byte as it was.
    void missingImageLibraries_data()
    {
        QTest::addColumn<QByteArray>("module");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QByteArray() << u"Pixtrim's image libraries are missing: %1 was not found; reinstall Pixtrim"_s;
        QTest::newRow("no library") << "not a library\n"_ba << u"Pixtrim's image libraries could not be loaded from %1: "_s;
    }

    void missingImageLibraries()
    {
        QFETCH(QByteArray, module);
        QFETCH(QString, reason);
        const QString program = m_home->filePath(u"bin/pixtrim"_s);
        QVERIFY(QDir().mkpath(QFileInfo(program).path()));
        QVERIFY(QFile::copy(QStringLiteral(PIXTRIM_BINARY), program));
        // Where the installed program looks first, as the build tree lays it out.
        const QString built = QStringLiteral(PIXTRIM_IMAGE_LIBRARIES);
        // Takes the way from the built program's folder to its module and follows it from the
        // copy's folder. With a program /b/bin/pixtrim and a module /b/lib/m.so the way is
        // ../lib/m.so, so a copy in /h/bin expects /h/lib/m.so.
        const QString expected =
            QDir::cleanPath(QFileInfo(program).path() + u'/' + QDir(QFileInfo(QStringLiteral(PIXTRIM_BINARY)).path()).relativeFilePath(built));
        // The row without bytes writes nothing, so the module is missing; the other puts a text
        // file where the library belongs, which is found but cannot be loaded.
        if (!module.isEmpty()) {
            write(expected, module);
        }
        const QString source = systemFile(u"/usr/share/backgrounds"_s, u"*.jpg"_s, 400000);
        if (source.isEmpty()) {
            QSKIP("the wallpapers of the build root are missing");
        }
        const QString photo = path(u"photo.jpg"_s);
        QVERIFY(QFile::copy(source, photo));
        const QByteArray before = contents(photo);

        const Run run = pixtrim({u"--batch"_s, u"--json"_s, u"--in-place"_s, u"--max-size"_s, u"64x64"_s, photo}, m_path, program);
        QCOMPARE(run.exitCode, 1);
        const QJsonObject entry = entryOf(reportOf(run), photo);
        QCOMPARE(entry[u"state"_s].toString(), u"failed"_s);
        const QString error = entry[u"error"_s].toString();
        // Only the start is compared. When loading fails, the message goes on with an explanation
        // that is not fixed here; the path filled into the text proves that the program looked
        // where the test expected.
        QVERIFY2(error.startsWith(reason.arg(expected)), qPrintable(error + u'\n' + run.err));
        QCOMPARE(contents(photo), before);
        QCOMPARE(filesOnDisk(), QStringList{u"photo.jpg"_s});
    }

    void fitAndConvertAFolder()
    {
        const QString jpeg = systemFile(u"/usr/share/backgrounds"_s, u"*.jpg"_s, 2000000);
        if (jpeg.isEmpty() || QStandardPaths::findExecutable(u"avifenc"_s).isEmpty()) {
            QSKIP("the wallpapers or avifenc of the build root are missing");
        }
        write(path(u"photos/big.jpg"_s), contents(jpeg));
        // A side of 0 sets no limit, so only the width is bound and the height follows from the
        // picture. That is why the detail below is matched with any number for the height.
        const Run run = pixtrim({u"--batch"_s, u"--json"_s, u"--max-size"_s, u"640x0"_s, u"--convert"_s, u"avif"_s, u"photos"_s});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err + run.out));
        const QJsonObject file = QJsonDocument::fromJson(run.out.toUtf8()).object()[u"files"_s].toArray().at(0).toObject();
        // The converted file keeps the suffix and takes the extension of its new format: big.jpg
        // becomes big-min.avif. The JPEG stays as it was, which the last check confirms.
        QCOMPARE(file[u"result"_s].toString(), path(u"photos/big-min.avif"_s));
        QVERIFY2(file[u"detail"_s].toString().contains(QRegularExpression(u"^Resized to 640×\\d+ · Converted to AVIF$"_s)), qPrintable(run.out));
        QVERIFY(QFileInfo(path(u"photos/big-min.avif"_s)).size() < QFileInfo(jpeg).size());
        QCOMPARE(contents(path(u"photos/big.jpg"_s)), contents(jpeg));
    }

    // A name that was never there is told apart from a file that went away.
    void nameThatNeverExisted()
    {
        const Run run = pixtrim({u"--batch"_s, u"missing.jpg"_s});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains(u"missing.jpg: failed: No such file"_s), qPrintable(run.out + run.err));
    }

    // The window, asked for where there is no display, says what to run instead.
    void windowWithoutDisplay()
    {
        // Without --batch the program wants its window, and environment() has removed each
        // variable that could give it a display. The exit code is 1, not the 2 of a faulty command
        // line.
        const Run run = pixtrim({u"photo.jpg"_s});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(u"No display found. To optimise without a window, run: pixtrim --batch"_s), qPrintable(run.err));
    }

    void informationWithoutDisplay_data()
    {
        // Each row must be answered on standard output with exit code 0, although no display is
        // there. The expected text is a fragment, so the help and version texts may grow around
        // it.
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("help") << u"--help"_s << u"--batch"_s;
        QTest::newRow("help lists the overrides") << u"-h"_s << u"--jpeg-quality <number>"_s;
        QTest::newRow("version") << u"--version"_s << u"pixtrim 0."_s;
        QTest::newRow("author") << u"--author"_s << u"Pixtrim Contributors"_s;
        QTest::newRow("license") << u"--license"_s << u"General Public License"_s;
    }

    void informationWithoutDisplay()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        const Run run = pixtrim({option});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(expected), qPrintable(run.out + run.err));
    }

    // Started in a folder that was removed, or whose path is longer than the
    // kernel takes, a relative name has nothing to start from: the run is
    // refused rather than made over the root folder.
    void currentFolderCannotBeResolved_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const QString removed = u"pixtrim: The current folder no longer exists\n"_s;
        const QString tooLong = u"pixtrim: The path of the current folder is too long for the system\n"_s;
        QTest::newRow("removed, batch of the folder") << true << QStringList{u"--batch"_s, u"."_s} << removed;
        QTest::newRow("removed, batch of a file") << true << QStringList{u"--batch"_s, u"--in-place"_s, u"a.png"_s} << removed;
        QTest::newRow("removed, window") << true << QStringList{u"a.png"_s} << removed;
        QTest::newRow("too long, batch of the folder") << false << QStringList{u"--batch"_s, u"--in-place"_s, u"."_s} << tooLong;
        QTest::newRow("too long, batch of a file") << false << QStringList{u"--batch"_s, u"a.png"_s} << tooLong;
        QTest::newRow("too long, window") << false << QStringList{u"a.png"_s} << tooLong;
    }

    void currentFolderCannotBeResolved()
    {
        QFETCH(bool, removed);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // Levels of 250 bytes, together past PATH_MAX; the deepest holds an image.
        const QByteArray base = QFile::encodeName(path(u"deep"_s));
        const QByteArray level(250, 'd');
        // Each level adds 251 bytes with its slash, so 17 levels make 4267, more than Linux's
        // PATH_MAX of 4096. A single name of 250 bytes is still within the 255 a file name may
        // have.
        constexpr int levels = 17;
        const auto removeTree = qScopeGuard([&base] {
            QProcess::execute(u"/usr/bin/rm"_s, {u"-rf"_s, QFile::decodeName(base)});
        });
        QCOMPARE(::mkdir(base.constData(), 0700), 0);
        // The tree is built from open folders, one level at a time, because its full path is too
        // long to be passed to the system. Each step opens the next folder before closing the one
        // above, and fd ends up at the deepest.
        int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < levels && fd >= 0; ++i) {
            QCOMPARE(::mkdirat(fd, level.constData(), 0700), 0);
            const int next = ::openat(fd, level.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        QVERIFY(fd >= 0);
        const QByteArray image = contents(systemFile(u"/usr/share/backgrounds"_s, u"*.png"_s, 400000));
        // NOLINTNEXTLINE(clang-analyzer-unix.StdCLibraryFunctions): QVERIFY returned if fd is -1
        const int file = ::openat(fd, "a.png", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(file >= 0 && ::write(file, image.constData(), size_t(image.size())) == image.size());
        ::close(file);
        ::close(fd);
        const QByteArray gone = QFile::encodeName(path(u"gone"_s));
        QCOMPARE(::mkdir(gone.constData(), 0700), 0);

        QProcess process;
        // The fake tools log each start, so the check for no events at the end shows that no image
        // was touched. The offscreen platform is put back for the window rows, which would
        // otherwise stop at the missing display and not at the folder.
        QProcessEnvironment env = environment(QFile::encodeName(m_fakeTools.binPath()));
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        process.setProcessEnvironment(env);
        // Runs in the child between fork and exec, so the test's own working folder stays as it
        // is. Only plain system calls belong here, as little else may be relied on at that point.
        // A failure is reported through the process, and waitForStarted() then returns false.
        process.setChildProcessModifier([&process, removed, &gone, &base, &level] {
            // The order matters: the child first enters the folder and then removes it, and so
            // stands in one that no longer exists. In the other rows it walks down from the base,
            // one short name at a time.
            bool entered = removed ? ::chdir(gone.constData()) == 0 && ::rmdir(gone.constData()) == 0 : ::chdir(base.constData()) == 0;
            for (int i = 0; i < levels && !removed; ++i) {
                entered = entered && ::chdir(level.constData()) == 0;
            }
            if (!entered) {
                process.failChildProcessModifier("cannot enter the folder", errno);
            }
        });
        process.start(QStringLiteral(PIXTRIM_BINARY), arguments);
        QVERIFY(process.waitForStarted());
        // Wherever it went instead, it must not stay there.
        if (!process.waitForFinished(20000)) {
            process.terminate();
            process.waitForFinished(20000);
            QFAIL(qPrintable(u"still running: "_s + QString::fromUtf8(process.readAllStandardError())));
        }
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()), message);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(m_fakeTools.events().isEmpty());
    }

    // A script's unset variable must not stand for the folder it runs in.
    void emptyArgumentNamesNothing()
    {
        // An image in the folder the run starts in is what would be overwritten if the empty name
        // were taken for that folder, as --in-place is given.
        m_fakeTools.addImage(path(u"a.png"_s));
        const QByteArray image = contents(path(u"a.png"_s));
        const Run run = pixtrim({u"--batch"_s, u"--in-place"_s, QString()});
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.err, u"pixtrim: An empty argument names no file or folder\n"_s);
        QVERIFY(run.out.isEmpty());
        QCOMPARE(filesOnDisk(), QStringList{u"a.png"_s});
        QCOMPARE(contents(path(u"a.png"_s)), image);
    }

    // Stopped while the first image is at work: its tool is ended, every file
    // stays as it was, the others are never started, and the summary still comes.
    // What a folder holds besides images is counted and named, a damaged
    // image is a warning, and every path reads as the command line wrote it.
    void skippedAndDamagedFilesAreReported()
    {
        QVERIFY(QDir().mkpath(path(u"site/photos"_s)));
        m_fakeTools.addImage(path(u"site/a.png"_s));
        m_fakeTools.addImage(path(u"site/photos/b.jpg"_s));
        QByteArray damaged = contents(path(u"site/photos/b.jpg"_s));
        // Cuts off the last third of the JPEG: it still begins like an image, so it is not skipped
        // as a file of another kind, but its data ends early.
        damaged.chop(damaged.size() / 3);
        write(path(u"site/photos/b.jpg"_s), damaged);
        m_fakeTools.setMode(u"b.jpg"_s, u"larger"_s);
        write(path(u"site/notes.txt"_s), "not a picture\n");
        write(path(u"site/photos/readme.md"_s), "# Photos\n");
        const QByteArray tools = QFile::encodeName(m_fakeTools.binPath());

        const Run run = pixtrim({u"--batch"_s, u"--json"_s, u"site/"_s}, tools);
        // A warning, like a failure, asks someone to look.
        QCOMPARE(run.exitCode, 1);
        // With --json the report has standard output to itself, and the lines meant for people go
        // to standard error. In the run without --json further down the same lines are looked for
        // on standard output.
        QVERIFY2(run.err.contains(u"site/photos/b.jpg: warning: The image is damaged (truncated); left as it was\n"_s), qPrintable(run.err));
        QVERIFY2(run.err.contains(u"\n2 files: 1 optimized, 1 with a warning\n2 files skipped (not images)\n"_s), qPrintable(run.err));
        QVERIFY2(run.err.contains(u"Warnings:\n  site/photos/b.jpg: The image is damaged (truncated); left as it was\n"_s), qPrintable(run.err));
        const QJsonObject report = QJsonDocument::fromJson(run.out.toUtf8()).object();
        // A map sorts by path, so the comparison does not depend on the order in which the files
        // were finished. The expected list must be written in that sorted order.
        QMap<QString, QJsonObject> entries;
        const QJsonArray files = report[u"files"_s].toArray();
        for (const auto &value : files) {
            entries.insert(value[u"path"_s].toString(), value.toObject());
        }
        QCOMPARE(entries.keys(),
                 (QStringList{path(u"site/a.png"_s), path(u"site/notes.txt"_s), path(u"site/photos/b.jpg"_s), path(u"site/photos/readme.md"_s)}));
        for (const QString &text : {u"site/notes.txt"_s, u"site/photos/readme.md"_s}) {
            QCOMPARE(entries.value(path(text))[u"state"_s].toString(), u"skipped"_s);
            QCOMPARE(entries.value(path(text))[u"reason"_s].toString(), u"Not an image"_s);
        }
        QCOMPARE(entries.value(path(u"site/photos/b.jpg"_s))[u"state"_s].toString(), u"warning"_s);
        QCOMPARE(entries.value(path(u"site/photos/b.jpg"_s))[u"error"_s].toString(), u"The image is damaged (truncated); left as it was"_s);
        const QJsonObject totals = report[u"totals"_s].toObject();
        // Skipped files have entries of their own but do not count as files: four entries, 2 files
        // and 2 skipped. The damaged image is among the 2 files, counted as a warning and not as
        // optimized.
        QCOMPARE(totals[u"files"_s].toInt(), 2);
        QCOMPARE(totals[u"skipped"_s].toInt(), 2);
        QCOMPARE(totals[u"warnings"_s].toInt(), 1);
        QCOMPARE(totals[u"optimized"_s].toInt(), 1);
        QCOMPARE(contents(path(u"site/photos/b.jpg"_s)), damaged);
        QVERIFY(!QFile::exists(path(u"site/photos/b-min.jpg"_s)));

        // Named by its absolute path, a folder inside the current one keeps it.
        const Run absolute = pixtrim({u"--batch"_s, u"--force"_s, path(u"site"_s)}, tools);
        // The order of the lines is not fixed, so the one for b.jpg may be the first of the output
        // or follow a line break. Both forms make sure that the path stands at the start of a
        // line.
        QVERIFY2(absolute.out.startsWith(path(u"site/photos/b.jpg"_s) + u": warning: "_s)
                     || absolute.out.contains(u"\n"_s + path(u"site/photos/b.jpg"_s) + u": warning: "_s),
                 qPrintable(absolute.out));
        QVERIFY2(absolute.out.contains(u"\n2 files skipped (not images)\n"_s), qPrintable(absolute.out));
    }

    // On a terminal the progress line never runs ahead of the listing, and a
    // long name loses its middle, not its end.
    void progressLineOnATerminal()
    {
        // The fake tools have the test's own search path.
        const QString script = QStandardPaths::findExecutable(u"script"_s, {u"/usr/bin"_s, u"/bin"_s});
        if (script.isEmpty()) {
            QSKIP("script, which gives the run a terminal, is not installed");
        }
        QVERIFY(QDir().mkpath(path(u"photos"_s)));
        // 139 characters in all, more than twice the 60 columns set below, so the name cannot fit
        // and has to be shortened.
        const QString name = u"photos/"_s + QString(120, u'a') + u"-holiday.png"_s;
        m_fakeTools.addImage(path(name));
        for (int i = 0; i < 5; ++i) {
            m_fakeTools.addImage(path(u"photos/%1.png"_s.arg(i)), 2000, i + 1);
        }
        QProcess process;
        // The fake tools come first and win; the system folders behind them are needed for the
        // shell that script starts and for stty.
        process.setProcessEnvironment(environment(QFile::encodeName(m_fakeTools.binPath()) + ":/usr/bin:/bin"));
        process.setWorkingDirectory(m_dir->path());
        // stty gives the new terminal a known width before the program reads it. exec puts the
        // program in the shell's place, and -e makes script return its exit code, which is checked
        // below. The recording itself goes to /dev/null.
        process.start(script, {u"-qec"_s, u"stty cols 60 rows 20; exec '%1' --batch photos"_s.arg(QStringLiteral(PIXTRIM_BINARY)), u"/dev/null"_s});
        QVERIFY(process.waitForFinished(60000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QCOMPARE(process.exitCode(), 0);
        // The progress line is drawn over itself with carriage returns, so each of its states
        // becomes a line of its own here, beside the ordinary lines.
        const QStringList lines = out.split(QRegularExpression(u"[\r\n]"_s), Qt::SkipEmptyParts);
        bool sawName = false;
        for (QString line : lines) {
            line.remove(u"\x1b[K"_s);
            // Measured without the code that clears the rest of the line, which takes no column. A
            // line that filled all 60 columns could wrap, and the next carriage return would then
            // not reach its start.
            QVERIFY2(line.size() < 60, qPrintable(line));
            // A full bar only once every file is counted.
            const QRegularExpressionMatch full = QRegularExpression(u"^\\[#{20}\\] (\\d+)/(\\d+) "_s).match(line);
            if (full.hasMatch()) {
                // While the folder is still being listed the total is too low, and a bar at 1/1
                // would look finished. So a full bar is accepted only with all 6 images in its
                // total: the long name and the five numbered ones.
                QCOMPARE(full.captured(2).toInt(), 6);
            }
            if (line.contains(u"-holiday.png"_s)) {
                sawName = true;
                QVERIFY2(line.contains(u"photos/aaa"_s) && line.contains(u'…'), qPrintable(line));
            }
        }
        QVERIFY2(sawName, qPrintable(out));
    }

    void signalStopsTheBatch_data()
    {
        // Each of these signals has to end the batch in an orderly way; signalStopsTheBatch()
        // derives the expected exit code from the number.
        QTest::addColumn<int>("signal");
        QTest::newRow("interrupt") << SIGINT;
        QTest::newRow("terminate") << SIGTERM;
        // A closed terminal or an ended ssh session.
        QTest::newRow("hang up") << SIGHUP;
    }

    // A refused result says what the check found, and its file still counts in the totals.
    void refusalGivesItsReason()
    {
        m_fakeTools.addImage(path(u"a.png"_s), 2000, 0);
        m_fakeTools.addImage(path(u"b.png"_s), 2000, 1);
        m_fakeTools.setMode(u"a.png"_s, u"pixel"_s);
        const qint64 sizeA = QFileInfo(path(u"a.png"_s)).size();
        const qint64 sizeB = QFileInfo(path(u"b.png"_s)).size();

        QProcess process;
        start(process, {u"--batch"_s, u"--json"_s, u"--in-place"_s, u"a.png"_s, u"b.png"_s}, QFile::encodeName(m_fakeTools.binPath()));
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        const QJsonObject report = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        // The same words must appear twice: in brackets within the message for people, and alone
        // as the reason in the report, where a script can read them without taking the message
        // apart.
        const QString why = u"the pixel at 3, 4 of frame 1 differs from the source's"_s;
        QVERIFY2(err.contains(u"a.png: failed: The result did not pass verification; the file was left as it was (%1)"_s.arg(why)), qPrintable(err));

        const QJsonArray files = report[u"files"_s].toArray();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(0)[u"state"_s].toString(), u"failed"_s);
        QCOMPARE(files.at(0)[u"reason"_s].toString(), why);
        QCOMPARE(files.at(1)[u"state"_s].toString(), u"done"_s);
        QVERIFY(files.at(1)[u"reason"_s].isNull());
        const qint64 newB = QFileInfo(path(u"b.png"_s)).size();
        QVERIFY(newB < sizeB);
        QCOMPARE(QFileInfo(path(u"a.png"_s)).size(), sizeA);
        const QJsonObject totals = report[u"totals"_s].toObject();
        QCOMPARE(totals[u"size"_s].toInteger(), sizeA + sizeB);
        // The refused file keeps its size and counts with sizeA on both sides, so the totals
        // differ by just what b.png saved, sizeB less newB.
        QCOMPARE(totals[u"newSize"_s].toInteger(), sizeA + newB);
    }

    void signalStopsTheBatch()
    {
        QFETCH(int, signal);
        const QStringList names{u"a.png"_s, u"b.png"_s, u"c.png"_s};
        for (int i = 0; i < names.size(); ++i) {
            m_fakeTools.addImage(path(names.at(i)), 2000, i);
        }
        // Holds the first image's tool at work. With one job the batch cannot move on to b.png, so
        // the signal is certain to arrive in the middle of the first image.
        m_fakeTools.setMode(u"a.png"_s, u"wait"_s);

        QProcess process;
        start(process, {u"--batch"_s, u"--jobs"_s, u"1"_s, u"a.png"_s, u"b.png"_s, u"c.png"_s}, QFile::encodeName(m_fakeTools.binPath()));
        QVERIFY(process.waitForStarted());
        // The signal may be sent only once the tool has started. Sent earlier, it could reach the
        // program before there is a batch to stop, and the test would check something else.
        QTRY_VERIFY_WITH_TIMEOUT(m_fakeTools.events().contains(u"start a.png"_s), 30000);
        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        QString out;
        QVERIFY(process.waitForFinished(30000));
        out += QString::fromUtf8(process.readAllStandardOutput());

        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // The shell's convention for a program ended by a signal: 130 for SIGINT, which is 2, 143
        // for SIGTERM, 15, and 129 for SIGHUP, 1. The program returns the code itself, which is
        // why the exit status above is a normal one.
        QCOMPARE(process.exitCode(), 128 + signal);
        // The only event is the start of the first tool: it did not get to finish, and the tools
        // for b.png and c.png were not started at all.
        QCOMPARE(m_fakeTools.events(), QStringList{u"start a.png"_s});
        // The message stands for the stopped files: no line of theirs before or after it.
        QVERIFY2(out.startsWith(u"Stopped:"_s) && out.contains(u"\n3 files: 3 not done\n"_s) && !out.contains(u"stopped, left as it was"_s), qPrintable(out));
        QCOMPARE(filesOnDisk(), (QStringList{u"a.png"_s, u"b.png"_s, u"c.png"_s}));
    }
};

// No window system is needed for the test itself: QImage works without a GUI application, and the
// program under test runs as a process of its own.
QTEST_GUILESS_MAIN(BatchModeTest)
#include "tst_batchmode.moc"
