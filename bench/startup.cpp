// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <poll.h>
#include <unistd.h>

#if PIXTRIM_BENCH_XCB
#include <xcb/xcb.h>
#endif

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
        // Without -noreset the server resets, refusing connections for a
        // moment, whenever its last client leaves, as a desktop's never does.
        m_server.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x900x24"_s, u"-nolisten"_s, u"tcp"_s, u"-noreset"_s});
        QByteArray number;
        while (!number.contains('\n') && m_server.waitForReadyRead(10000)) {
            number += m_server.readAllStandardOutput();
        }
        return number.contains('\n') ? u":"_s + QString::fromLatin1(number.trimmed()) : QString();
    }

private:
    QProcess m_server;
};

struct Launch {
    qint64 frameNs = -1;
    qint64 firstToolNs = -1;
    qint64 lastToolNs = -1; ///< until every image's tool had started
};

/// Nanoseconds from starting @p program until the scene graph reports its first
/// frame as rendered and swapped, and, with a @p mark file that each tool
/// stand-in grows by a byte, until the first and the last of @p tools starts;
/// -1 with the reason in @p failure.
Launch launch(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment, const QString &mark, qint64 tools, QString *failure)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    QByteArray printed;
    Launch times;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    const auto done = [&] {
        return times.frameNs >= 0 && (mark.isEmpty() || times.lastToolNs >= 0);
    };
    // Short waits, so the tool's mark is seen within a millisecond or so.
    while (!done() && clock.elapsed() < 60000 && (process.waitForReadyRead(1) || process.state() != QProcess::NotRunning)) {
        printed += process.readAllStandardError();
        if (times.frameNs < 0 && printed.contains("rame rendered")) {
            times.frameNs = clock.nsecsElapsed();
        }
        if (!mark.isEmpty() && times.lastToolNs < 0) {
            const qint64 started = QFileInfo(mark).size();
            if (started > 0 && times.firstToolNs < 0) {
                times.firstToolNs = clock.nsecsElapsed();
            }
            if (started >= tools) {
                times.lastToolNs = clock.nsecsElapsed();
            }
        }
    }
    if (!done()) {
        *failure = u"%1 showed no frame or did not start every tool within 60 s (%2): %3"_s.arg(program,
                                                                                                process.errorString(),
                                                                                                QString::fromLocal8Bit(printed.right(2000)));
    }
    process.kill();
    process.waitForFinished(5000);
    return times;
}

#if PIXTRIM_BENCH_XCB
/// Watches an X display for the first top-level window to be mapped, and
/// sends it _NET_WM_PING, as a window manager pings a window it suspects of
/// hanging. Qt answers on the GUI thread, where a key press or click on the
/// new window would be handled.
class WindowPinger
{
public:
    explicit WindowPinger(const QString &display)
    {
        int screenNumber = 0;
        m_connection = xcb_connect(display.toLocal8Bit().constData(), &screenNumber);
        if (const int error = xcb_connection_has_error(m_connection); error != 0) {
            m_error = u"cannot connect to the X display %1 (xcb error %2)"_s.arg(display).arg(error);
            return;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
            xcb_screen_next(&screens);
        }
        if (screens.rem == 0) {
            m_error = u"the X display %1 has no screen %2"_s.arg(display).arg(screenNumber);
            return;
        }
        m_root = screens.data->root;
        m_protocols = atom("WM_PROTOCOLS");
        m_ping = atom("_NET_WM_PING");
        // The new window's MapNotify, and the answers, which Qt sends to the root.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }

    ~WindowPinger()
    {
        xcb_disconnect(m_connection);
    }

    WindowPinger(const WindowPinger &) = delete;
    WindowPinger &operator=(const WindowPinger &) = delete;

    /// Why the display cannot be watched, or nothing.
    QString error() const
    {
        return m_error.isEmpty() && xcb_connection_has_error(m_connection) != 0 ? u"the X connection broke"_s : m_error;
    }

    /// Waits up to @p milliseconds for events, and takes those that came.
    void wait(int milliseconds)
    {
        pollfd events{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        ::poll(&events, 1, milliseconds);
        while (xcb_generic_event_t *const event = xcb_poll_for_event(m_connection)) {
            const int type = event->response_type & 0x7f;
            if (type == XCB_MAP_NOTIFY && m_window == XCB_WINDOW_NONE) {
                const auto *const mapped = reinterpret_cast<const xcb_map_notify_event_t *>(event);
                if (mapped->event == m_root && mapped->override_redirect == 0) {
                    m_window = mapped->window;
                }
            } else if (type == XCB_CLIENT_MESSAGE && m_window != XCB_WINDOW_NONE) {
                const auto *const message = reinterpret_cast<const xcb_client_message_event_t *>(event);
                if (message->window == m_root && message->type == m_protocols && message->data.data32[0] == m_ping && message->data.data32[2] == m_window) {
                    m_answers.append(message->data.data32[3]);
                }
            }
            std::free(event);
        }
    }

    /// The first top-level window mapped, or none yet.
    xcb_window_t window() const
    {
        return m_window;
    }

    /// Pings the window; the answer carries @p serial back.
    void ping(uint32_t serial)
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = m_window;
        message.type = m_protocols;
        message.data.data32[0] = m_ping;
        message.data.data32[1] = XCB_CURRENT_TIME;
        message.data.data32[2] = m_window;
        message.data.data32[3] = serial;
        xcb_send_event(m_connection, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
        xcb_flush(m_connection);
    }

    /// The serials of the pings answered since the last call.
    QList<uint32_t> takeAnswers()
    {
        return std::exchange(m_answers, {});
    }

private:
    xcb_atom_t atom(const char *name) const
    {
        xcb_intern_atom_reply_t *const reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    xcb_connection_t *m_connection = nullptr;
    QString m_error;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_ping = XCB_ATOM_NONE;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    QList<uint32_t> m_answers;
};

/// Nanoseconds from starting @p program on the X display @p display until it
/// answers a ping sent as soon as its window is mapped; -1 with the reason in
/// @p failure.
qint64 firstEvent(const QString &program, const QProcessEnvironment &environment, const QString &display, QString *failure)
{
    WindowPinger pinger(display);
    if (!pinger.error().isEmpty()) {
        *failure = pinger.error();
        return -1;
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    bool pinged = false;
    qint64 answeredNs = -1;
    while (answeredNs < 0 && clock.elapsed() < 60000 && process.state() != QProcess::NotRunning && pinger.error().isEmpty()) {
        pinger.wait(1);
        if (!pinged && pinger.window() != XCB_WINDOW_NONE) {
            pinger.ping(1);
            pinged = true;
        }
        if (pinged && pinger.takeAnswers().contains(1)) {
            answeredNs = clock.nsecsElapsed();
        }
    }
    if (answeredNs < 0) {
        *failure = !pinged ? u"%1 mapped no window within 60 s"_s.arg(program) : u"%1 did not answer a ping within 60 s"_s.arg(program);
    }
    process.kill();
    process.waitForFinished(5000);
    return answeredNs;
}
#endif

#if PIXTRIM_BENCH_XCB
/// The resident high-water mark of @p pid in bytes, or -1.
qint64 peakResident(qint64 pid)
{
    QFile file(u"/proc/%1/status"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').constFirst().toLongLong() * 1024;
        }
    }
    return -1;
}

struct Stall {
    qint64 longestNs = -1;
    qint64 longestAtNs = -1; ///< when the longest ping was sent, from the mapping
    /// The longest of those sent after the first frame was on screen.
    qint64 laterNs = -1;
    qint64 peakBytes = -1;
    int pings = 0;
};

/// Pings the window of @p program every few milliseconds, one ping at a time,
/// from its mapping until @p spanMs later and until @p tools tools have
/// started by @p mark; the longest round trip is the longest time a click
/// would have waited.
Stall pingWindow(const QString &program,
                 const QStringList &arguments,
                 const QProcessEnvironment &environment,
                 const QString &display,
                 const QString &mark,
                 qint64 tools,
                 qint64 spanMs,
                 QString *failure)
{
    Stall stall;
    WindowPinger pinger(display);
    if (!pinger.error().isEmpty()) {
        *failure = pinger.error();
        return stall;
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    QByteArray printed;
    qint64 frameNs = -1;
    constexpr qint64 everyNs = 5'000'000;
    qint64 mappedNs = -1;
    qint64 sentNs = -1;
    uint32_t serial = 0;
    bool waiting = false;
    bool over = false;
    while (!over && clock.elapsed() < 60000 && process.state() != QProcess::NotRunning && pinger.error().isEmpty()) {
        pinger.wait(1);
        // Read on, so that the frame log never fills the pipe and holds the window up.
        process.waitForReadyRead(0);
        const QByteArray lines = process.readAllStandardError();
        if (frameNs < 0) {
            printed += lines;
            if (printed.contains("rame rendered")) {
                frameNs = clock.nsecsElapsed();
            }
        }
        const qint64 now = clock.nsecsElapsed();
        if (mappedNs < 0) {
            if (pinger.window() == XCB_WINDOW_NONE) {
                continue;
            }
            mappedNs = now;
        }
        if (waiting && pinger.takeAnswers().contains(serial)) {
            waiting = false;
            ++stall.pings;
            if (frameNs >= 0 && sentNs > frameNs) {
                stall.laterNs = std::max(stall.laterNs, now - sentNs);
            }
            if (now - sentNs > stall.longestNs) {
                stall.longestNs = now - sentNs;
                stall.longestAtNs = sentNs - mappedNs;
            }
        }
        if (!waiting) {
            over = frameNs >= 0 && now - mappedNs >= spanMs * 1'000'000 && (mark.isEmpty() || QFileInfo(mark).size() >= tools);
            if (!over && (sentNs < 0 || now - sentNs >= everyNs)) {
                pinger.ping(++serial);
                sentNs = now;
                waiting = true;
            }
        }
    }
    if (!over) {
        *failure = mappedNs < 0 ? u"%1 mapped no window within 60 s"_s.arg(program)
                                : u"%1 did not answer its pings, show a frame or start %2 tools within 60 s"_s.arg(program).arg(tools);
    }
    stall.peakBytes = peakResident(process.processId());
    process.kill();
    process.waitForFinished(5000);
    return stall;
}
#endif

/// The JPEG and PNG wallpapers the system has, each file once.
QStringList wallpapers()
{
    QStringList found;
    for (const QString &root : {u"/usr/share/backgrounds"_s, u"/usr/share/wallpapers"_s}) {
        QDirIterator it(root, {u"*.jpg"_s, u"*.jpeg"_s, u"*.png"_s}, QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            found.append(it.nextFileInfo().canonicalFilePath());
        }
    }
    found.sort();
    found.removeDuplicates();
    return found;
}

/// Fresh copies of @p sources in @p folder, as a user's own pictures.
QStringList copyImages(const QStringList &sources, const QString &folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QStringList copies;
    for (const QString &source : sources) {
        const QString copy = u"%1/%2-%3"_s.arg(folder).arg(copies.size(), 3, 10, QLatin1Char('0')).arg(QFileInfo(source).fileName());
        if (!QFile::copy(source, copy)) {
            return {};
        }
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        copies.append(copy);
    }
    return copies;
}

/// Puts stand-ins for the optimisers first on the search path: each adds a
/// byte to @p mark and fails at once, so what is timed is the window handing
/// out the images, not the tools' work.
bool standInTools(const QString &bin, const QString &mark, QProcessEnvironment *environment, bool sleep = false)
{
    QDir().mkpath(bin);
    for (const QString &tool : {u"jpegoptim"_s, u"oxipng"_s, u"svgo"_s, u"cwebp"_s}) {
        QFile script(bin + u'/' + tool);
        if (!script.open(QIODevice::WriteOnly)) {
            return false;
        }
        script.write(u"#!/bin/sh\nprintf x >> '%1'\n%2\n"_s.arg(mark, sleep ? u"exec sleep 50"_s : u"exit 1"_s).toLocal8Bit());
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    environment->insert(u"PATH"_s, bin + u':' + environment->value(u"PATH"_s));
    return true;
}

/// The processor time of @p pid itself so far, in clock ticks, or -1.
qint64 ownTicks(qint64 pid)
{
    QFile file(u"/proc/%1/stat"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray stat = file.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // utime and stime, fields 14 and 15 of proc_pid_stat(5), counted from the state.
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

/// The share of a core that Pixtrim's window uses over 5 s, in millionths,
/// once @p tools tools have started by @p mark, or without a mark 3 s after
/// its start, given a second to settle. Without the frame log, whose lines
/// would cost the window time of their own.
qint64
windowCpu(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment, const QString &mark, qint64 tools, QString *failure)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    QByteArray printed;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    const auto ready = [&] {
        return mark.isEmpty() ? clock.elapsed() >= 3000 : QFileInfo(mark).size() >= tools;
    };
    while (!ready() && clock.elapsed() < 60000 && (process.waitForReadyRead(10) || process.state() == QProcess::Running)) {
        printed += process.readAllStandardError();
    }
    qint64 share = -1;
    if (!ready()) {
        *failure = u"%1 did not start %2 tools within 60 s: %3"_s.arg(program).arg(tools).arg(QString::fromLocal8Bit(printed.right(2000)));
    } else {
        const auto drain = [&](int milliseconds) {
            QElapsedTimer wait;
            wait.start();
            while (wait.elapsed() < milliseconds) {
                process.waitForReadyRead(50);
                process.readAllStandardError();
            }
        };
        drain(1000);
        const qint64 before = ownTicks(process.processId());
        QElapsedTimer span;
        span.start();
        drain(5000);
        const qint64 after = ownTicks(process.processId());
        const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        if (before < 0 || after < 0 || ticksPerSecond <= 0) {
            *failure = u"cannot read the processor time of %1"_s.arg(program);
        } else {
            share = qRound64(double(after - before) / double(ticksPerSecond) / (double(span.nsecsElapsed()) / 1e9) * 1e6);
        }
    }
    process.kill();
    process.waitForFinished(5000);
    return share;
}

/// The two openings of the settings page that pixtrim-bench-settings prints.
QList<qint64> settingsOpenings(const QString &program, const QProcessEnvironment &environment, QString *failure)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, {});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *failure = u"%1 failed: %2"_s.arg(program, QString::fromLocal8Bit(process.readAllStandardError().right(2000)));
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    QList<qint64> openings;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.isEmpty()) {
            openings.append(line.toLongLong());
        }
    }
    if (openings.size() != 2) {
        *failure = u"%1 printed %2 openings"_s.arg(program).arg(openings.size());
        return {};
    }
    return openings;
}
}

StartupTimes measureStartup(const QString &scratch, int runs, bool fewWallpapers, const QStringList &photos, bool launches)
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
    const QString mark = folder + u"/tool-started"_s;
    QProcessEnvironment withTools = environment;
    if (!standInTools(folder + u"/bin"_s, mark, &withTools)) {
        times.failure = u"cannot write the tool stand-ins"_s;
        return times;
    }
#if PIXTRIM_BENCH_XCB
    if (!photos.isEmpty() && !displayName.isEmpty()) {
        // Tools that only sleep, so that the window's own work is what is timed,
        // and a home with its own records of work done and its own Trash.
        QProcessEnvironment pinged = environment;
        pinged.insert(u"XDG_STATE_HOME"_s, folder + u"/state"_s);
        pinged.insert(u"XDG_DATA_HOME"_s, folder + u"/data"_s);
        if (!standInTools(folder + u"/sleeping"_s, mark, &pinged, true)) {
            times.failure = u"cannot write the tool stand-ins"_s;
            return times;
        }
        times.photos = int(photos.size());
        times.photoTools = int(std::min<qsizetype>(photos.size(), QThread::idealThreadCount()));
        // Long enough for the shown rows' thumbnails, which come last.
        const qint64 spanMs = fewWallpapers ? 1000 : 4000;
        for (int run = -1; run < runs; ++run) {
            QFile::remove(mark);
            const Stall floorStall = pingWindow(floor, {}, pinged, displayName, {}, 0, spanMs, &times.failure);
            const Stall stall =
                times.failure.isEmpty() ? pingWindow(pixtrim, photos, pinged, displayName, mark, times.photoTools, spanMs, &times.failure) : Stall();
            if (!times.failure.isEmpty()) {
                return times;
            }
            fprintf(stderr,
                    "pixtrim-bench: longest ping %.1f ms, sent %.1f ms after the mapping, of %d (after the first frame %.1f ms); the bare window's %.1f ms at "
                    "%.1f ms; peak %.1f MB\n",
                    double(stall.longestNs) / 1e6,
                    double(stall.longestAtNs) / 1e6,
                    stall.pings,
                    double(stall.laterNs) / 1e6,
                    double(floorStall.longestNs) / 1e6,
                    double(floorStall.longestAtNs) / 1e6,
                    double(stall.peakBytes) / 1e6);
            if (run >= 0) {
                times.photosStall.add(stall.longestNs);
                times.floorStall.add(floorStall.longestNs);
                times.photosLaterStall.add(stall.laterNs);
                times.floorLaterStall.add(floorStall.laterNs);
                times.photosPeak.add(stall.peakBytes);
            }
        }
    }
#else
    Q_UNUSED(photos)
#endif
    if (!launches) {
        return times;
    }
    QStringList sources = wallpapers();
    if (fewWallpapers) {
        sources = sources.mid(0, 2);
    }
    times.wallpapers = int(sources.size());
    if (sources.isEmpty()) {
        times.failure = u"no JPEG or PNG wallpapers found; install gnome-backgrounds, mate-backgrounds or desktop-base"_s;
        return times;
    }

    for (int run = -1; run < runs; ++run) {
        const qint64 pixtrimNs = launch(pixtrim, {}, environment, {}, 0, &times.failure).frameNs;
        const qint64 floorNs = launch(floor, {}, environment, {}, 0, &times.failure).frameNs;
        QFile::remove(mark);
        const QStringList images = copyImages(sources, folder + u"/wallpapers"_s);
        if (images.isEmpty()) {
            times.failure = u"cannot copy the wallpapers"_s;
        }
        const Launch withImages = times.failure.isEmpty() ? launch(pixtrim, images, withTools, mark, images.size(), &times.failure) : Launch();
#if PIXTRIM_BENCH_XCB
        qint64 pixtrimEventNs = -1;
        qint64 floorEventNs = -1;
        if (times.failure.isEmpty() && !displayName.isEmpty()) {
            floorEventNs = firstEvent(floor, environment, displayName, &times.failure);
            pixtrimEventNs = times.failure.isEmpty() ? firstEvent(pixtrim, environment, displayName, &times.failure) : -1;
        }
#endif
        if (!times.failure.isEmpty()) {
            return times;
        }
        if (run >= 0) {
            times.pixtrim.add(pixtrimNs);
            times.floor.add(floorNs);
            times.wallpapersFrame.add(withImages.frameNs);
            times.wallpapersFirstTool.add(withImages.firstToolNs);
            times.wallpapersLastTool.add(withImages.lastToolNs);
#if PIXTRIM_BENCH_XCB
            if (pixtrimEventNs >= 0) {
                times.pixtrimEvent.add(pixtrimEventNs);
                times.floorEvent.add(floorEventNs);
            }
#endif
        }
    }
    // Tools that only sleep: what the window spends is its own drawing and bookkeeping.
    QProcessEnvironment quiet = environment;
    quiet.remove(u"QT_LOGGING_RULES"_s);
    QProcessEnvironment sleeping = quiet;
    if (!standInTools(folder + u"/sleeping"_s, mark, &sleeping, true)) {
        times.failure = u"cannot write the tool stand-ins"_s;
        return times;
    }
    times.windowTools = int(std::min<qsizetype>(sources.size(), QThread::idealThreadCount()));
    for (int run = 0; run < std::min(runs, 3); ++run) {
        QFile::remove(mark);
        const QStringList images = copyImages(sources, folder + u"/wallpapers"_s);
        const qint64 working = windowCpu(pixtrim, images, sleeping, mark, times.windowTools, &times.failure);
        const qint64 idle = times.failure.isEmpty() ? windowCpu(pixtrim, {}, quiet, {}, 0, &times.failure) : -1;
        if (!times.failure.isEmpty()) {
            return times;
        }
        times.windowWorking.add(working);
        times.windowIdle.add(idle);
    }

    environment.remove(u"QT_LOGGING_RULES"_s);
    for (int run = -1; run < runs; ++run) {
        const QList<qint64> openings = settingsOpenings(binaries + u"/pixtrim-bench-settings"_s, environment, &times.failure);
        if (!times.failure.isEmpty()) {
            return times;
        }
        if (run >= 0) {
            times.settingsFirst.add(openings.at(0));
            times.settingsAgain.add(openings.at(1));
        }
    }
    return times;
}
