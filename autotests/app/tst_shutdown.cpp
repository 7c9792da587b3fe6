// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QImage>
#include <QProcess>
#include <QScopeGuard>

#include <csignal>

#include "faketools.h"

using namespace Qt::StringLiterals;

namespace
{
/// A process as the process table knows it: a pid alone may be reused.
struct SeenProcess {
    qint64 pid = 0;
    QByteArray startTime;
};

/// The state and start time of a process, or nothing once it is gone.
std::optional<std::pair<char, QByteArray>> processEntry(qint64 pid)
{
    QFile file(u"/proc/%1/stat"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray stat = file.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // starttime is field 22 of proc_pid_stat(5), counted here from the state.
    if (fields.size() < 20 || fields.at(0).isEmpty()) {
        return {};
    }
    return std::pair{fields.at(0).at(0), fields.at(19)};
}

bool isAlive(const SeenProcess &tool)
{
    const auto entry = processEntry(tool.pid);
    return entry && entry->first != 'Z' && entry->second == tool.startTime;
}
}

class ShutdownTest : public QObject
{
    Q_OBJECT

private:
    FakeTools m_tools;
    QTemporaryDir m_home;
    QTemporaryDir m_images;
    QStringList m_sources;
    QList<SeenProcess> m_seen;

    /// Starts the real program on the images, with tools that never finish,
    /// and waits until both are at work.
    void startPixtrim(QProcess &process, QList<SeenProcess> &tools)
    {
        QFile::remove(m_tools.dir.filePath(u"pids"_s));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PATH"_s, m_tools.binPath() + u":/usr/bin:/bin"_s);
        env.insert(u"FAKE_MODE"_s, u"linger"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, m_home.filePath(u"config"_s));
        env.insert(u"XDG_DATA_HOME"_s, m_home.filePath(u"data"_s));
        env.insert(u"XDG_CACHE_HOME"_s, m_home.filePath(u"cache"_s));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(PIXTRIM_BINARY), m_sources);
        QVERIFY(process.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(m_tools.pids().size(), m_sources.size(), 30000);
        for (const QString &pid : m_tools.pids()) {
            const auto entry = processEntry(pid.toLongLong());
            QVERIFY(entry);
            tools.append({pid.toLongLong(), entry.value().second});
            m_seen.append(tools.last());
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tools.setUp());
        QVERIFY(m_home.isValid());
        QVERIFY(m_images.isValid());
        // Two tools at a time, so that ending one is not enough.
        QVERIFY(QDir().mkpath(m_home.filePath(u"config"_s)));
        writeFile(m_home.filePath(u"config/pixtrimrc"_s), "[General]\nparallelJobs=2\n");
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        for (const QString &name : {u"first.png"_s, u"second.png"_s}) {
            m_sources.append(m_images.filePath(name));
            QVERIFY(image.save(m_sources.last()));
        }
    }

    // A failed test must not leave its tools behind.
    void cleanup()
    {
        for (const SeenProcess &tool : std::as_const(m_seen)) {
            if (isAlive(tool)) {
                ::kill(pid_t(tool.pid), SIGKILL);
            }
        }
        m_seen.clear();
    }

    void signalEndsToolsAndQuits_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void signalEndsToolsAndQuits()
    {
        QFETCH(int, signal);
        QProcess process;
        QList<SeenProcess> tools;
        startPixtrim(process, tools);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // Ended before the application, not by its death.
        for (const SeenProcess &tool : std::as_const(tools)) {
            QVERIFY2(!isAlive(tool), qPrintable(u"tool %1 survived"_s.arg(tool.pid)));
        }
        // Neither a temporary file nor a result of a tool that never finished.
        QCOMPARE(QDir(m_images.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), QStringList({u"first.png"_s, u"second.png"_s}));
    }

    void killedApplicationLeavesNoTool()
    {
        QProcess process;
        QList<SeenProcess> tools;
        startPixtrim(process, tools);
        if (QTest::currentTestFailed()) {
            return;
        }
        process.kill();
        QVERIFY(process.waitForFinished(10000));
        for (const SeenProcess &tool : std::as_const(tools)) {
            QTRY_VERIFY2_WITH_TIMEOUT(!isAlive(tool), qPrintable(u"tool %1 survived"_s.arg(tool.pid)), 5000);
        }

        // What the killed run left, the next one removes as soon as it starts work there.
        const QDir cache(m_home.filePath(u"cache/pixtrim"_s));
        const QStringList areas = cache.entryList({u"pixtrim-work-*"_s}, QDir::Dirs);
        QCOMPARE(areas.size(), 1);
        QVERIFY(!QDir(cache.filePath(areas.first())).isEmpty(QDir::Files));
        writeFile(m_images.filePath(u".pixtrim-Ki11ed"_s), "a half-written copy");
        QProcess next;
        QList<SeenProcess> nextTools;
        startPixtrim(next, nextTools);
        const auto end = qScopeGuard([&] {
            ::kill(pid_t(next.processId()), SIGTERM);
            next.waitForFinished(10000);
        });
        const QStringList now = cache.entryList({u"pixtrim-work-*"_s}, QDir::Dirs);
        QCOMPARE(now.size(), 1);
        QVERIFY(now.first() != areas.first());
        QVERIFY(!QFileInfo::exists(m_images.filePath(u".pixtrim-Ki11ed"_s)));
    }
};

QTEST_MAIN(ShutdownTest)
#include "tst_shutdown.moc"
