// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

// The floor for Pixtrim's start-up: an empty Kirigami window on the same
// application type and Qt Quick Controls style, with nothing of Pixtrim's own.

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE")) {
        QQuickStyle::setStyle(u"org.kde.desktop"_s);
    }

    QQmlApplicationEngine engine;
    engine.loadData(
        QByteArrayLiteral("import QtQuick\n"
                          "import org.kde.kirigami as Kirigami\n"
                          "Kirigami.ApplicationWindow {\n"
                          "    pageStack.initialPage: Kirigami.Page {}\n"
                          "}\n"));
    if (engine.rootObjects().isEmpty()) {
        return -1;
    }
    return app.exec();
}
