// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

// Preloaded into the real program by the tests: once its window has drawn a
// frame, prints the title and text of every item in it, and the widget style
// the desktop style draws with, and ends the program.

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyle>
#include <QTimer>

namespace
{
void printTexts(const QQuickItem *item)
{
    for (const char *name : {"title", "text"}) {
        const QVariant value = item->property(name);
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) {
            qInfo().noquote() << "scene" << name << value.toString();
        }
    }
    const auto children = item->childItems();
    for (const QQuickItem *child : children) {
        printTexts(child);
    }
}

void watchForTheWindow()
{
    // The program makes its window only once its event loop runs.
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        const auto windows = QGuiApplication::topLevelWindows();
        for (QWindow *window : windows) {
            auto *quickWindow = qobject_cast<QQuickWindow *>(window);
            if (!quickWindow || !quickWindow->isExposed()) {
                continue;
            }
            timer->stop();
            QObject::connect(
                quickWindow,
                &QQuickWindow::frameSwapped,
                quickWindow,
                [quickWindow] {
                    printTexts(quickWindow->contentItem());
                    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
                        qInfo().noquote() << "scene style" << QApplication::style()->name();
                    }
                    QCoreApplication::exit(0);
                },
                Qt::SingleShotConnection);
            quickWindow->update();
            return;
        }
    });
    timer->start();
}
}

Q_COREAPP_STARTUP_FUNCTION(watchForTheWindow)
