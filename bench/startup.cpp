// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace
{
/// A virtual X display for the windows, when Xvfb is installed.
class VirtualDisplay
{
public:
    ~VirtualDisplay()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(5000);
        }
    }

    /// Returns the display name, or nothing without Xvfb.
    QString start()
    {
        if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty()) {
            return {};
        }
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x900x24"_s, u"-nolisten"_s, u"tcp"_s});
        QByteArray number;
        while (!number.contains('\n') && m_server.waitForReadyRead(10000)) {
            number += m_server.readAllStandardOutput();
        }
        return number.contains('\n') ? u":"_s + QString::fromLatin1(number.trimmed()) : QString();
    }

private:
    QProcess m_server;
};

/// Nanoseconds from starting @p program until the scene graph reports its first
/// frame as rendered and swapped, or -1 with the reason in @p failure.
qint64 timeToFirstFrame(const QString &program, const QProcessEnvironment &environment, QString *failure)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    QByteArray printed;
    qint64 frameNs = -1;
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    while (clock.elapsed() < 30000 && process.waitForReadyRead(int(30000 - clock.elapsed()))) {
        printed += process.readAllStandardError();
        if (printed.contains("rame rendered")) {
            frameNs = clock.nsecsElapsed();
            break;
        }
    }
    if (frameNs < 0) {
        *failure = u"%1 showed no frame within 30 s (%2): %3"_s.arg(program, process.errorString(), QString::fromLocal8Bit(printed.right(2000)));
    }
    process.kill();
    process.waitForFinished(5000);
    return frameNs;
}
}

StartupTimes measureStartup(const QString &scratch, int runs)
{
    StartupTimes times;
    const QString folder = scratch + u"/startup"_s;
    for (const QString &dir : {u"config"_s, u"cache"_s, u"runtime"_s}) {
        QDir().mkpath(folder + u'/' + dir);
    }
    QFile::setPermissions(folder + u"/runtime"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Neither program may read or change the user's settings and caches.
    environment.insert(u"XDG_CONFIG_HOME"_s, folder + u"/config"_s);
    environment.insert(u"XDG_CACHE_HOME"_s, folder + u"/cache"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, folder + u"/runtime"_s);
    environment.remove(u"QT_QUICK_CONTROLS_STYLE"_s);
    environment.insert(u"QT_LOGGING_RULES"_s, u"qt.scenegraph.time.renderloop.debug=true"_s);

    VirtualDisplay display;
    const QString displayName = display.start();
    if (displayName.isEmpty()) {
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        times.display = u"the offscreen platform"_s;
    } else {
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"DISPLAY"_s, displayName);
        times.display = u"Xvfb"_s;
    }

    const QString binaries = QCoreApplication::applicationDirPath();
    const QString pixtrim = binaries + u"/pixtrim"_s;
    const QString floor = binaries + u"/pixtrim-bench-window"_s;
    for (int run = -1; run < runs; ++run) {
        const qint64 pixtrimNs = timeToFirstFrame(pixtrim, environment, &times.failure);
        const qint64 floorNs = timeToFirstFrame(floor, environment, &times.failure);
        if (!times.failure.isEmpty()) {
            return times;
        }
        if (run >= 0) {
            times.pixtrim.add(pixtrimNs);
            times.floor.add(floorNs);
        }
    }
    return times;
}
