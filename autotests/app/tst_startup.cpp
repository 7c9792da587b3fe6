// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <algorithm>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "pixtrimconfig.h"

// Checks how the program starts, from two sides. Some tests create small QML documents in the
// test's own process, against the two plugins imported here, to see which types each module
// offers. The others start the real binary offscreen through runPixtrim() and judge it by its
// output, its exit code, whether it was still running and which files it had mapped. Those runs
// share the folders under m_home, so what one run stores there is present in the next.
Q_IMPORT_QML_PLUGIN(org_halden_pixtrimPlugin)
Q_IMPORT_QML_PLUGIN(org_halden_pixtrim_privatePlugin)

using namespace Qt::StringLiterals;

class StartupTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

    // The outcome of one run. A program that could not be started gives the defaults: not running,
    // exit code 0 and an empty log, so the exit code says nothing without the other fields.
    struct Run {
        bool stillRunning = false;
        int exitCode = 0;
        QString log;
        /// The files the process had mapped when it was stopped.
        QString maps;
    };

    // Starts the real program headless for a while, or until it prints
    // @p until, and collects what it printed.
    Run runPixtrim(const QStringList &environment, int milliseconds, const QByteArray &until = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The style of the session the test runs in must not decide the outcome. A test can still
        // set one, as its own assignments are applied last and replace what is set here.
        env.remove(u"QT_QUICK_CONTROLS_STYLE"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, m_home.filePath(u"config"_s));
        env.insert(u"XDG_DATA_HOME"_s, m_home.filePath(u"data"_s));
        env.insert(u"XDG_CACHE_HOME"_s, m_home.filePath(u"cache"_s));
        // A rendered frame shows the window is up; the imports show the style.
        env.insert(u"QT_LOGGING_RULES"_s, u"qt.scenegraph.time.renderloop=true"_s);
        env.insert(u"QML_IMPORT_TRACE"_s, u"1"_s);
        for (const QString &assignment : environment) {
            // Split at the first equals sign, so a value may hold more of them.
            // "QT_QUICK_CONTROLS_STYLE=" gives an empty value, which leaves the variable set but
            // empty, a different case from unset.
            const qsizetype equals = assignment.indexOf(u'=');
            env.insert(assignment.left(equals), assignment.mid(equals + 1));
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(PIXTRIM_BINARY), {});
        if (!process.waitForStarted()) {
            return {};
        }
        QByteArray log;
        QElapsedTimer clock;
        clock.start();
        // Ends when the program exits, the time is up or the marker has appeared. The whole log is
        // searched each time, so a marker split between two reads is still found.
        while (process.state() == QProcess::Running && clock.elapsed() < milliseconds && (until.isEmpty() || !log.contains(until))) {
            // At least 1 ms: the clock may pass the limit after the loop's test, and a wait of -1
            // would have no time limit at all.
            process.waitForReadyRead(int(std::max<qint64>(1, milliseconds - clock.elapsed())));
            log += process.readAll();
        }
        Run run;
        run.stillRunning = process.state() == QProcess::Running;
        if (run.stillRunning) {
            // Read before the kill, because the entry under /proc goes away with the process.
            QFile maps(u"/proc/%1/maps"_s.arg(process.processId()));
            if (maps.open(QIODevice::ReadOnly)) {
                run.maps = QString::fromUtf8(maps.readAll());
            }
            process.kill();
            process.waitForFinished();
        }
        run.exitCode = process.exitCode();
        run.log = QString::fromUtf8(log + process.readAll());
        return run;
    }

    // Returns null when the document does not compile, with the reason in errors. The caller owns
    // the object and must destroy it before the engine, which is why the tests declare the engine
    // first.
    static QObject *create(QQmlEngine &engine, const QByteArray &qml, QString *errors = nullptr)
    {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(u"qrc:/test.qml"_s));
        QObject *object = component.create();
        if (errors) {
            *errors = component.errorString();
        }
        return object;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QStandardPaths::setTestModeEnabled(true);
    }

    void moduleImports_data()
    {
        QTest::addColumn<QByteArray>("qml");
        QTest::newRow("without version") << "import org.halden.pixtrim\nImageModel {}"_ba;
        QTest::newRow("version 1.0") << "import org.halden.pixtrim 1.0\nImageModel {}"_ba;
        QTest::newRow("setup check") << "import org.halden.pixtrim\nSetupCheck {}"_ba;
        QTest::newRow("console log singleton") << "import QtQml\nimport org.halden.pixtrim\nQtObject { property int rows: ConsoleLog.rowCount() }"_ba;
    }

    void moduleImports()
    {
        QFETCH(QByteArray, qml);
        QQmlEngine engine;
        QString errors;
        std::unique_ptr<QObject> object(create(engine, qml, &errors));
        QVERIFY2(object, qPrintable(errors));
    }

    void configOnlyThroughThePrivateModule()
    {
        QQmlEngine engine;
        // Has to come before the object is created. The failed binding is only a warning, so the
        // object exists with its property undefined; the test also fails if the warning does not
        // come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Config is not defined"_s));
        std::unique_ptr<QObject> hidden(create(engine, "import QtQml\nimport org.halden.pixtrim\nQtObject { property var suffix: Config.suffix }"));
        QVERIFY(hidden);
        QVERIFY(!hidden->property("suffix").isValid());

        std::unique_ptr<QObject> visible(create(engine, "import QtQml\nimport org.halden.pixtrim.private\nQtObject { property var suffix: Config.suffix }"));
        QVERIFY(visible);
        QCOMPARE(visible->property("suffix").toString(), Config::suffix());
    }

    void programShowsItsWindow_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::newRow("style unset") << QStringList();
        QTest::newRow("style empty") << QStringList{u"QT_QUICK_CONTROLS_STYLE="_s};
    }

    void programShowsItsWindow()
    {
        QFETCH(QStringList, environment);
        const Run run = runPixtrim(environment, 4000);
        QVERIFY2(run.stillRunning, qPrintable(run.log));
        QVERIFY2(run.log.contains(u"Frame rendered"_s), qPrintable(run.log));
        QVERIFY2(run.log.contains(u"org/kde/desktop/qmldir"_s), "the desktop style was not loaded");
        QVERIFY2(!run.log.contains(u"qrc:/qt/qml/org/halden/pixtrim/"_s + u":"_s), qPrintable(run.log));
        // Loaded on first use only: they would hold up every start.
        QVERIFY(run.maps.contains(u"libKF6ConfigCore"_s));
        for (const QString &library : {u"libKF6KIOWidgets"_s, u"libKF6KIOGui"_s, u"libKF6Notifications"_s, u"pixtrim_desktop"_s}) {
            QVERIFY2(!run.maps.contains(library), qPrintable(library));
        }
    }

    // The image libraries load once the window is on screen, through
    // ImageModel::prepare(), and never before: the dynamic loader's log shows
    // the order.
    void imageLibrariesLoadOnlyWhenPrepared()
    {
        // The rules given here replace the render loop logging of runPixtrim(). Both messages land
        // in one merged log, so their positions give their order, and the run stops as soon as the
        // library's name shows up; 60 s is only the upper limit.
        const Run run = runPixtrim({u"QT_LOGGING_RULES=pixtrim.app.debug=true"_s, u"LD_DEBUG=files"_s}, 60000, "/libvips.so");
        const qsizetype prepared = run.log.indexOf(u"loading the image libraries"_s);
        const qsizetype vips = run.log.indexOf(u"/libvips.so"_s);
        QVERIFY2(prepared >= 0 && vips >= 0, qPrintable(run.log.right(4000)));
        QVERIFY(prepared < vips);
    }

    // A style named in the environment is left to Qt; one that does not exist
    // keeps Main from loading, and then the program ends with -1.
    void styleFromTheEnvironment()
    {
        const Run basic = runPixtrim({u"QT_QUICK_CONTROLS_STYLE=Basic"_s}, 4000);
        QVERIFY2(!basic.log.contains(u"org/kde/desktop/qmldir"_s), qPrintable(basic.log));

        const Run missing = runPixtrim({u"QT_QUICK_CONTROLS_STYLE=NoSuchStyle"_s}, 10000);
        QVERIFY(!missing.stillRunning);
        // The system keeps the low eight bits of an exit status, so -1 arrives as 255.
        QCOMPARE(missing.exitCode, 255);
        QVERIFY2(!missing.log.contains(u"Frame rendered"_s), qPrintable(missing.log));
        QVERIFY2(missing.log.contains(u"NoSuchStyle"_s), qPrintable(missing.log));
    }
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
