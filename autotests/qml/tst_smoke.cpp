// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include "germanlocale.h"
#include "optimizertable.h"

using namespace Qt::StringLiterals;

/// The installed program, headless, fed the way a file manager or a shell feeds it.
class SmokeTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;

    QString images() const
    {
        return m_work.filePath(u"images"_s);
    }

    // Starts from the caller's environment, so PATH and the tools on it stay available, and
    // overrides what would make a run depend on the user's desktop or settings.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        // Left set, it would replace the Qt Quick style the program chooses for itself.
        env.remove(u"QT_QUICK_CONTROLS_STYLE"_s);
        // Fresh settings: safe mode and the suffix "-min".
        env.insert(u"XDG_CONFIG_HOME"_s, m_work.filePath(u"config"_s));
        env.insert(u"XDG_DATA_HOME"_s, m_work.filePath(u"data"_s));
        env.insert(u"XDG_CACHE_HOME"_s, m_work.filePath(u"cache"_s));
        // Makes Qt log "Frame rendered" for drawn frames, by which the tests below tell whether a
        // window was shown.
        env.insert(u"QT_LOGGING_RULES"_s, u"qt.scenegraph.time.renderloop=true"_s);
        return env;
    }

    /// The environment of a German desktop, with a copy of C.UTF-8 for its locale.
    std::optional<QProcessEnvironment> germanEnvironment() const
    {
        const QString locales = m_work.filePath(u"locales"_s);
        // Without a locale there is nothing to test, and the empty result makes speaksGerman()
        // skip.
        if (!makeGermanLocale(locales)) {
            return {};
        }
        QProcessEnvironment env = environment();
        // glibc looks here for locales, so de_DE.UTF-8 need not be installed on the system.
        env.insert(u"LOCPATH"_s, locales);
        env.insert(u"LANG"_s, u"de_DE.UTF-8"_s);
        env.insert(u"LANGUAGE"_s, u"de"_s);
        // LC_ALL and LC_MESSAGES both take precedence over LANG and would bring back the caller's
        // language.
        env.remove(u"LC_ALL"_s);
        env.remove(u"LC_MESSAGES"_s);
        const QString dataDirs = env.value(u"XDG_DATA_DIRS"_s, u"/usr/local/share:/usr/share"_s);
        // Put ahead of the system's folders, so that data found here wins over an installed copy.
        env.insert(u"XDG_DATA_DIRS"_s, QStringLiteral(PIXTRIM_DATA_DIR) + u':' + dataDirs);
        // Loaded into the program, the probe prints the "scene ..." lines that the tests look for.
        env.insert(u"LD_PRELOAD"_s, QStringLiteral(PIXTRIM_SCENE_PROBE));
        return env;
    }

    bool copySample(const QStringList &candidates, const QString &target)
    {
        for (const QString &candidate : candidates) {
            // Copying fails for a candidate that does not exist, so the first one present is used.
            // It fails as well when the target is already there.
            if (QFile::copy(candidate, target)) {
                // A copy takes over the permissions of its source, and some samples are rewritten
                // later.
                return QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            }
        }
        return false;
    }

    /// Puts every element of an SVG on a line of its own, which changes no pixel.
    static bool spreadOverLines(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        QByteArray data = file.readAll();
        file.close();
        // For example, <g><path/></g> becomes three lines, the second and third indented by two
        // spaces.
        data.replace("><", ">\n  <");
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
    }

private Q_SLOTS:
    // Builds the folder of samples the optimising test works on. A skip in here skips every test
    // of the class, including those that need no samples.
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        QVERIFY(QDir().mkpath(images() + u"/folder/nested"_s));
        const QStringList programs = toolPrograms();
        for (const QString &program : programs) {
            if (QStandardPaths::findExecutable(program).isEmpty()) {
                QSKIP(qPrintable(program + u" is not installed"_s));
            }
        }
        const QStringList jpegs{u"/usr/share/desktop-base/softwaves-theme/login/sddm-preview.jpg"_s, u"/usr/share/backgrounds/mate/nature/FreshFlower.jpg"_s};
        const QStringList pngs{u"/usr/share/desktop-base/futureprototype-theme/grub/grub-4x3.png"_s,
                               u"/usr/share/desktop-base/debian-logos/logo-256.png"_s,
                               u"/usr/share/backgrounds/gnome/vnc-d.png"_s};
        const QStringList svgs{u"/usr/share/backgrounds/gnome/mollnar-d.svg"_s, u"/usr/share/desktop-base/debian-logos/logo.svg"_s};
        // picture.png and nested/deep.png come from the same list and so hold the same picture.
        if (!copySample(jpegs, images() + u"/photo one.jpg"_s) || !copySample(pngs, images() + u"/picture.png"_s)
            || !copySample(svgs, images() + u"/folder/drawing.svg"_s) || !copySample(pngs, images() + u"/folder/nested/deep.png"_s)) {
            QSKIP("the sample backgrounds are not installed");
        }
        // Saved again without optimised Huffman tables, which jpegoptim then
        // finds: a sample with nothing to gain gets no new file.
        const QString photo = images() + u"/photo one.jpg"_s;
        // The picture is fully read into memory before the file is written over.
        QVERIFY(QImage(photo).save(photo, "JPG", 95));
        // The wallpaper is svgo's own output already, so it gains nothing as it
        // stands; laid out over lines as an editor saves it, it does.
        QVERIFY(spreadOverLines(images() + u"/folder/drawing.svg"_s));
        QFile notes(images() + u"/folder/notes.txt"_s);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("not an image\n");
        notes.close();
        // Quickly and poorly compressed, so that a thorough lossless encoding
        // makes it smaller: a file with nothing to gain gets no new file.
        QCOMPARE(QProcess::execute(u"cwebp"_s,
                                   {u"-quiet"_s, u"-lossless"_s, u"-z"_s, u"0"_s, images() + u"/picture.png"_s, u"-o"_s, images() + u"/folder/web.webp"_s}),
                 0);
    }

    // Runs the program on the samples and waits for the new files to appear. The program keeps its
    // window open afterwards, so the test has to end it.
    void optimisesTheFilesAndFoldersItIsGiven()
    {
        QProcess pixtrim;
        pixtrim.setProcessEnvironment(environment());
        pixtrim.setProcessChannelMode(QProcess::MergedChannels);
        pixtrim.setWorkingDirectory(images());
        // A relative path, a URL with an escaped space, and a folder.
        pixtrim.start(QStringLiteral(PIXTRIM_BINARY),
                      {u"picture.png"_s, QUrl::fromLocalFile(images() + u"/photo one.jpg"_s).toString(QUrl::FullyEncoded), u"./folder"_s});
        QVERIFY(pixtrim.waitForStarted());
        // A failed check returns from the function at once; the guard ends the program on that
        // path too.
        auto stop = qScopeGuard([&pixtrim] {
            pixtrim.kill();
            pixtrim.waitForFinished();
        });

        // Relative to the images folder. Each name is that of its source with "-min" before the
        // ending.
        const QStringList outputs{u"picture-min.png"_s,
                                  u"photo one-min.jpg"_s,
                                  u"folder/drawing-min.svg"_s,
                                  u"folder/web-min.webp"_s,
                                  u"folder/nested/deep-min.png"_s};
        const QDir dir(images());
        const auto allWritten = [&] {
            return std::ranges::all_of(outputs, [&](const QString &name) {
                return dir.exists(name);
            });
        };
        // Not QTRY_VERIFY: on a timeout it waits twice as long again before it fails.
        QDeadlineTimer deadline(std::chrono::minutes(2));
        // Ends early when the program exits, so a crash does not cost the full two minutes.
        // qWait() runs the event loop, through which the process state is kept up to date.
        while (!allWritten() && pixtrim.state() == QProcess::Running && !deadline.hasExpired()) {
            QTest::qWait(100);
        }
        const QString log = QString::fromUtf8(pixtrim.readAll());
        // Checked before the files, so that a program that ended early is reported as such, with
        // its output.
        QVERIFY2(pixtrim.state() == QProcess::Running, qPrintable(log));
        for (const QString &name : outputs) {
            QVERIFY2(dir.exists(name), qPrintable(name + u" was not written; the program said:\n"_s + log));
        }

        for (const QString &name : outputs) {
            // "photo one-min.jpg" gives back "photo one.jpg", the file to compare sizes with.
            const QString source = QString(name).remove(u"-min"_s);
            QVERIFY2(QFileInfo(dir.filePath(name)).size() > 0, qPrintable(name));
            QVERIFY2(QFileInfo(dir.filePath(name)).size() <= QFileInfo(dir.filePath(source)).size(), qPrintable(name));
        }
        // Every image beneath a folder, and only images.
        QVERIFY(!dir.exists(u"folder/notes-min.txt"_s));
        // Two sources and their two results. Subfolders are not counted, and a temporary file left
        // behind would raise the number.
        QCOMPARE(dir.entryList(QDir::Files).size(), 4);

        QVERIFY2(log.contains(u"Frame rendered"_s), qPrintable(log));
        // Warnings from QML begin with the address of the file they arose in, so this catches
        // those from the program's own pages.
        QVERIFY2(!log.contains(u"qrc:/qt/qml/org/halden/pixtrim/"_s), qPrintable(log));
    }

    // The window row reads what the probe reports from the scene, while the help row reads plain
    // console output. The English text is part of the untranslated message and must be absent.
    void speaksGerman_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("german");
        QTest::addColumn<QString>("english");
        QTest::newRow("window") << QStringList() << QStringList{u"scene title Bilder optimieren"_s, u"scene text Keine Bilder zum Optimieren"_s}
                                << u"Optimize your images"_s;
        QTest::newRow("help") << QStringList{u"--help"_s} << QStringList{u"Bildoptimierer"_s, u"Zu optimierende Bilder oder Ordner mit Bildern."_s}
                              << u"to optimize"_s;
    }

    void speaksGerman()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, german);
        QFETCH(QString, english);
        const auto env = germanEnvironment();
        if (!env) {
            QSKIP("no UTF-8 locale to copy");
        }
        QProcess pixtrim;
        pixtrim.setProcessEnvironment(*env);
        pixtrim.setProcessChannelMode(QProcess::MergedChannels);
        pixtrim.start(QStringLiteral(PIXTRIM_BINARY), arguments);
        // The probe ends the program once the window has drawn a frame.
        const bool finished = pixtrim.waitForFinished(60000);
        // Killed here rather than left running, so that the output up to then can go into the
        // failure message.
        if (!finished) {
            pixtrim.kill();
            pixtrim.waitForFinished();
        }
        // Read only after the program has ended, so the output is complete.
        const QString output = QString::fromUtf8(pixtrim.readAll());
        QVERIFY2(finished, qPrintable(output));
        QCOMPARE(pixtrim.exitCode(), 0);
        for (const QString &text : std::as_const(german)) {
            QVERIFY2(output.contains(text), qPrintable(output));
        }
        QVERIFY2(!output.contains(english), qPrintable(output));
    }

    // An empty override leaves QT_STYLE_OVERRIDE unset, so the first row sees the program's own
    // choice and the second the user's.
    void widgetStyle_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("style");
        // Fusion's text fields all but lose their frame in a dark scheme.
        QTest::newRow("outside Plasma") << u"GNOME"_s << QString() << u"breeze"_s;
        QTest::newRow("the user's own") << u"GNOME"_s << u"fusion"_s << u"fusion"_s;
    }

    void widgetStyle()
    {
        QFETCH(QString, desktop);
        QFETCH(QString, override);
        QFETCH(QString, style);
        // Case is ignored because a style may be listed as "Fusion" where the row says "fusion".
        if (!QStyleFactory::keys().contains(style, Qt::CaseInsensitive)) {
            QSKIP("the widget style is not installed");
        }
        QProcessEnvironment env = environment();
        env.insert(u"LD_PRELOAD"_s, QStringLiteral(PIXTRIM_SCENE_PROBE));
        env.insert(u"XDG_CURRENT_DESKTOP"_s, desktop);
        // A value from the caller's environment would otherwise decide the first row.
        env.remove(u"QT_STYLE_OVERRIDE"_s);
        if (!override.isEmpty()) {
            env.insert(u"QT_STYLE_OVERRIDE"_s, override);
        }
        QProcess pixtrim;
        pixtrim.setProcessEnvironment(env);
        pixtrim.setProcessChannelMode(QProcess::MergedChannels);
        pixtrim.start(QStringLiteral(PIXTRIM_BINARY), QStringList());
        const bool finished = pixtrim.waitForFinished(60000);
        if (!finished) {
            pixtrim.kill();
            pixtrim.waitForFinished();
        }
        const QString output = QString::fromUtf8(pixtrim.readAll());
        QVERIFY2(finished, qPrintable(output));
        // This comparison does heed case, so the style has to be reported in lower case.
        QVERIFY2(output.contains(u"scene style "_s + style), qPrintable(output));
    }

    void standardOptions_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        // Holds the version number and has to change along with the program's.
        QTest::newRow("version") << u"--version"_s << u"pixtrim 0.1.0"_s;
        QTest::newRow("help") << u"--help"_s << u"[urls...]"_s;
        QTest::newRow("author") << u"--author"_s << u"Pixtrim Contributors"_s;
        QTest::newRow("license") << u"--license"_s << u"GPL"_s;
    }

    // These options print and exit. Without the probe nothing else ends the program, so one that
    // opened its window instead would run into the timeout.
    void standardOptions()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        QProcess pixtrim;
        pixtrim.setProcessEnvironment(environment());
        pixtrim.setProcessChannelMode(QProcess::MergedChannels);
        pixtrim.start(QStringLiteral(PIXTRIM_BINARY), {option});
        QVERIFY(pixtrim.waitForFinished(20000));
        const QString output = QString::fromUtf8(pixtrim.readAll());
        QCOMPARE(pixtrim.exitCode(), 0);
        QVERIFY2(output.contains(expected), qPrintable(output));
        // Relies on the logging rule set in environment(); without that rule this check would pass
        // whether or not a window opened.
        QVERIFY2(!output.contains(u"Frame rendered"_s), "the window opened");
    }
};

// Needs no display of its own, as the windows belong to the programs it starts.
QTEST_GUILESS_MAIN(SmokeTest)
#include "tst_smoke.moc"
