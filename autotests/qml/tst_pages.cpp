// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMouseEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include <QCoroTask>

#include <KConfig>
#include <KConfigGroup>
#include <KLocalizedQmlContext>
#include <KLocalizedString>

#include "buttonkeys.h"
#include "consolelog.h"
#include "originals.h"
#include "pixtrimconfig.h"
#include "thumbnailprovider.h"

Q_IMPORT_QML_PLUGIN(org_halden_pixtrimPlugin)
Q_IMPORT_QML_PLUGIN(org_halden_pixtrim_privatePlugin)

using namespace Qt::StringLiterals;

/// What the QML tests need from outside QML: files, the search path, the
/// settings file and the console log.
class TestHelper : public QObject
{
    Q_OBJECT

public:
    TestHelper(QQmlEngine *engine, const QString &configDir)
        : QObject(engine)
        , m_engine(engine)
        , m_configDir(configDir)
        , m_path(qEnvironmentVariable("PATH"))
    {
    }

    /// A file of @p bytes bytes in a folder of this test run.
    Q_INVOKABLE QUrl writeFile(const QString &name, int bytes)
    {
        QDir().mkpath(QFileInfo(m_files.filePath(name)).absolutePath());
        QFile file(m_files.filePath(name));
        if (!file.open(QIODevice::WriteOnly)) {
            return {};
        }
        file.write(QByteArray(bytes, 'x'));
        return QUrl::fromLocalFile(file.fileName());
    }

    /// A picture of one color, put in place by a rename as the optimiser does;
    /// returns its URL as the list shows it.
    Q_INVOKABLE QString writePicture(const QString &name, const QColor &color)
    {
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(color);
        QSaveFile file(m_files.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
            return {};
        }
        return QUrl::fromLocalFile(file.fileName()).toDisplayString();
    }

    /// A photo-like JPEG at full quality, which a lossy step makes smaller and
    /// changes; returns its URL.
    Q_INVOKABLE QUrl writePhoto(const QString &name)
    {
        QImage image(640, 480, QImage::Format_RGB32);
        quint32 state = 2463534242u;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                const int grain = int(state % 48);
                image.setPixel(x, y, qRgb((x * 255 / 640 + grain) % 256, (y * 255 / 480 + grain) % 256, (x + y + grain) % 256));
            }
        }
        const QString path = m_files.filePath(name);
        return image.save(path, "JPEG", 100) ? QUrl::fromLocalFile(path) : QUrl();
    }

    /// A copy of the first of @p candidates found on this system, or an empty URL.
    Q_INVOKABLE QUrl copySample(const QStringList &candidates, const QString &name)
    {
        for (const QString &candidate : candidates) {
            if (QFile::copy(candidate, m_files.filePath(name))) {
                QFile(m_files.filePath(name)).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
                return QUrl::fromLocalFile(m_files.filePath(name));
            }
        }
        return {};
    }

    Q_INVOKABLE bool hasProgram(const QString &program) const
    {
        return !QStandardPaths::findExecutable(program).isEmpty();
    }

    Q_INVOKABLE bool fileExists(const QUrl &url) const
    {
        return QFile::exists(url.toLocalFile());
    }

    Q_INVOKABLE qint64 fileSize(const QUrl &url) const
    {
        return QFileInfo(url.toLocalFile()).size();
    }

    /// Moves the file to the test's own Trash, as the commit path does before a replace.
    Q_INVOKABLE bool trashOriginal(const QUrl &url)
    {
        const QString path = url.toLocalFile();
        return QCoro::waitFor(Originals::self()->moveToTrash(path, identityOf(path).value_or(FileIdentity{}))).isEmpty();
    }

    /// Leaves only @p programs on the search path, as scripts that run @p body, or do nothing.
    Q_INVOKABLE void setInstalledPrograms(const QStringList &programs, const QString &body = QString())
    {
        const QString bin = m_files.filePath(u"bin-%1"_s.arg(++m_binDirs));
        QDir().mkpath(bin);
        for (const QString &program : programs) {
            QFile script(bin + u'/' + program);
            if (script.open(QIODevice::WriteOnly)) {
                script.write("#!/bin/sh\n" + body.toUtf8() + '\n');
                script.setPermissions(script.permissions() | QFile::ExeOwner);
            }
        }
        qputenv("PATH", bin.toLocal8Bit());
    }

    Q_INVOKABLE void restoreSearchPath()
    {
        qputenv("PATH", m_path.toLocal8Bit());
    }

    /// Defaults, with no entry locked.
    Q_INVOKABLE void resetConfig()
    {
        loadConfig({});
    }

    /// Reads the settings from a file holding only @p contents, as if Pixtrim started over it.
    Q_INVOKABLE void loadConfig(const QString &contents)
    {
        QFile file(m_configDir + u"/pixtrimrc"_s);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(contents.toUtf8());
        }
        file.close();
        Config::self()->load();
    }

    /// The entry as written in pixtrimrc, or undefined when the file does not hold it.
    Q_INVOKABLE QVariant configEntry(const QString &group, const QString &key) const
    {
        const KConfig file(m_configDir + u"/pixtrimrc"_s, KConfig::SimpleConfig);
        const KConfigGroup entries = file.group(group);
        return entries.hasKey(key) ? QVariant(entries.readEntry(key)) : QVariant();
    }

    Q_INVOKABLE void addLogEntry(const QString &output, const QString &imagePath)
    {
        m_engine->singletonInstance<ConsoleLog *>("org.halden.pixtrim", "ConsoleLog")->addEntry(output, imagePath);
    }

    /// Two clicks at @p position of @p item as quickly as a hand gives them.
    /// Qt Test's own double-click sends a double-click event but times its
    /// clicks apart, while a TapHandler counts taps by their times alone.
    Q_INVOKABLE void doubleClick(QQuickItem *item, QPointF position)
    {
        QQuickWindow *window = item->window();
        const QPointF scene = item->mapToScene(position);
        const QPointF global = window->mapToGlobal(scene);
        for (int click = 0; click < 2; ++click) {
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
                QMouseEvent event(type, scene, scene, global, Qt::LeftButton, held, Qt::NoModifier);
                // After every event Qt Test gave, and before the next.
                QTest::lastMouseTimestamp += 20;
                event.setTimestamp(QTest::lastMouseTimestamp);
                QCoreApplication::sendEvent(window, &event);
            }
        }
        QTest::lastMouseTimestamp += QGuiApplication::styleHints()->mouseDoubleClickInterval();
    }

private:
    QQmlEngine *m_engine;
    QString m_configDir;
    QString m_path;
    QTemporaryDir m_files;
    int m_binDirs = 0;
};

class Setup : public QObject
{
    Q_OBJECT

public:
    Setup()
    {
        // Before anything reads the settings, so they come from an empty file of
        // our own; and a Trash of our own, on the device of the test's files.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", m_data.path().toLocal8Bit());
    }

public Q_SLOTS:
    void applicationAvailable()
    {
        KLocalizedString::setApplicationDomain("pixtrim");
        qApp->installEventFilter(new ButtonKeys(qApp));
        // The widget style the program picks outside Plasma, for pictures of the pages.
        if (const QString style = qEnvironmentVariable("PIXTRIM_WIDGET_STYLE"); !style.isEmpty()) {
            QApplication::setStyle(style);
        }
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        KLocalization::setupLocalizedContext(engine);
        engine->addImageProvider(u"thumbnail"_s, new ThumbnailProvider);
        engine->rootContext()->setContextProperty(u"testHelper"_s, new TestHelper(engine, m_config.path()));
    }

private:
    QTemporaryDir m_config;
    QTemporaryDir m_data;
};

int main(int argc, char **argv)
{
    QTEST_SET_MAIN_SOURCE_PATH
    Setup setup;
    // The desktop style draws its controls with QStyle, which needs widgets.
    QApplication app(argc, argv);
    return quick_test_main_with_setup(argc, argv, "pixtrim_pages", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_pages.moc"
