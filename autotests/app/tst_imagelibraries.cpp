// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "modeltesting.h"
#include "pixtrimconfig.h"

Q_IMPORT_QML_PLUGIN(org_halden_pixtrimPlugin)

using namespace Qt::StringLiterals;

// libvips, librsvg, libavif and Exiv2 are loaded with the module that calls
// them, when the first image needs them or the window asks ahead; never at start.
class ImageLibrariesTest : public QObject
{
    Q_OBJECT

private:
    FakeTools m_tools;
    QTemporaryDir m_home;

    /// Which of the image libraries the process @p pid has mapped.
    static QStringList mapped(const QString &pid)
    {
        QFile maps(u"/proc/"_s + pid + u"/maps"_s);
        if (!maps.open(QIODevice::ReadOnly)) {
            return {maps.errorString()};
        }
        const QByteArray text = maps.readAll();
        QStringList found;
        for (const char *name : {"libvips.so", "librsvg-2.so", "libavif.so", "libexiv2.so"}) {
            if (text.contains(QByteArray("/").append(name))) {
                found << QString::fromLatin1(name);
            }
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_home.isValid());
        QVERIFY(m_tools.setUp());
    }

    // The window loads them once it is on screen, through ImageModel::prepare(),
    // and never before: the dynamic loader's log shows the order.
    void windowLoadsThemOnlyWhenPrepared()
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"QT_QUICK_CONTROLS_STYLE"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, m_home.filePath(u"config"_s));
        env.insert(u"XDG_DATA_HOME"_s, m_home.filePath(u"data"_s));
        env.insert(u"XDG_CACHE_HOME"_s, m_home.filePath(u"cache"_s));
        env.insert(u"QT_LOGGING_RULES"_s, u"pixtrim.app.debug=true"_s);
        env.insert(u"LD_DEBUG"_s, u"files"_s);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(PIXTRIM_BINARY), {});
        QVERIFY(process.waitForStarted());
        QByteArray log;
        QElapsedTimer clock;
        clock.start();
        while (!log.contains("/libvips.so") && process.state() == QProcess::Running && clock.elapsed() < 60000) {
            process.waitForReadyRead(1000);
            log += process.readAll();
        }
        process.kill();
        process.waitForFinished();
        const qsizetype prepared = log.indexOf("loading the image libraries");
        const qsizetype vips = log.indexOf("/libvips.so");
        QVERIFY2(prepared >= 0 && vips >= 0, log.right(4000).constData());
        QVERIFY(prepared < vips);
    }

    void oneImageMapsThem()
    {
        Config::self()->setDefaults();
        Config::setTrashOriginals(false);
        QQmlEngine engine;
        auto model = createModel(engine);
        QVERIFY(model);
        QCOMPARE(mapped(u"self"_s), QStringList());

        QTemporaryDir dir;
        const QString photo = dir.filePath(u"photo.jpg"_s);
        m_tools.addImage(photo);
        model->addImages({QUrl::fromLocalFile(photo)});
        QTRY_VERIFY_WITH_TIMEOUT(isSettled(*model), 60000);
        QCOMPARE(model->index(0).data(ImageModel::ErrorRole).toString(), QString());
        QCOMPARE(model->index(0).data(ImageModel::StateRole).toInt(), int(ImageModel::Done));
        QCOMPARE(mapped(u"self"_s), (QStringList{u"libvips.so"_s, u"librsvg-2.so"_s, u"libavif.so"_s, u"libexiv2.so"_s}));
    }
};

QTEST_MAIN(ImageLibrariesTest)
#include "tst_imagelibraries.moc"
