// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

// Opens Pixtrim's settings page twice in the real window and prints, for each
// opening, the nanoseconds from the action until the next frame is on screen.

#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <KLocalizedQmlContext>
#include <KLocalizedString>

#include <QCoroQml>

Q_IMPORT_QML_PLUGIN(org_halden_pixtrimPlugin)
Q_IMPORT_QML_PLUGIN(org_halden_pixtrim_privatePlugin)

using namespace Qt::StringLiterals;

namespace
{
/// Waits for the window's next frame; false after 10 s without one.
bool nextFrame(QQuickWindow *window)
{
    QEventLoop loop;
    QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, [&loop] {
        loop.exit(1);
    });
    window->update();
    return loop.exec() == 0;
}

/// Lets the layer's transition end, so each opening starts from the list alone.
bool settle(QQmlExpression &busy, QQuickWindow *window)
{
    QElapsedTimer clock;
    clock.start();
    while (busy.evaluate().toBool()) {
        if (clock.elapsed() > 10000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return nextFrame(window);
}
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    KLocalizedString::setApplicationDomain("pixtrim");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE")) {
        QQuickStyle::setStyle(u"org.kde.desktop"_s);
    }

    QQmlApplicationEngine engine;
    QCoro::Qml::registerTypes();
    KLocalization::setupLocalizedContext(&engine);
    engine.loadFromModule("org.halden.pixtrim", "Main");
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window || !nextFrame(window)) {
        fprintf(stderr, "no window\n");
        return 1;
    }

    QQmlExpression open(qmlContext(window), window, u"pageStack.items[0].actions.find(action => action.icon.name === 'configure').trigger()"_s);
    QQmlExpression close(qmlContext(window), window, u"pageStack.layers.pop()"_s);
    QQmlExpression busy(qmlContext(window), window, u"pageStack.layers.busy"_s);
    QQmlExpression depth(qmlContext(window), window, u"pageStack.layers.depth"_s);
    for (int opening = 0; opening < 2; ++opening) {
        QElapsedTimer clock;
        clock.start();
        open.evaluate();
        if (depth.evaluate().toInt() != 2 || !nextFrame(window)) {
            fprintf(stderr, "the settings page did not open\n");
            return 1;
        }
        printf("%lld\n", clock.nsecsElapsed());
        if (!settle(busy, window)) {
            return 1;
        }
        close.evaluate();
        if (!settle(busy, window)) {
            return 1;
        }
    }
    fflush(stdout);
    return 0;
}
