// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "modeltesting.h"
#include "pixtrimconfig.h"

Q_IMPORT_QML_PLUGIN(org_halden_pixtrimPlugin)

using namespace Qt::StringLiterals;

// libvips, librsvg, libavif and Exiv2 are loaded with the module that calls
// them, when the first image needs them; tst_startup sees the window load
// them only once it asks.
class ImageLibrariesTest : public QObject
{
    Q_OBJECT

private:
    FakeTools m_tools;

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
        QVERIFY(m_tools.setUp());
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
