// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTest>

#include <KFileItemActions>
#include <KFileItemListProperties>

using namespace Qt::StringLiterals;

/// The file manager's menu entry, read and run by KIO as Dolphin does.
class ServiceMenuTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;

    QString argumentsFile() const
    {
        return m_work.filePath(u"arguments"_s);
    }

    // The menu KIO builds for these files, and the entry it offers for Pixtrim.
    static QAction *pixtrimEntry(QMenu &menu, const KFileItemList &items)
    {
        // Lives as long as the menu: its entries call back into it.
        auto *actions = new KFileItemActions(&menu);
        actions->setItemListProperties(KFileItemListProperties(items));
        actions->addActionsTo(&menu, KFileItemActions::MenuActionSource::Services);
        return findEntry(menu);
    }

    static QAction *findEntry(const QMenu &menu)
    {
        const auto actions = menu.actions();
        for (QAction *action : actions) {
            if (action->text().remove(u'&') == u"Optimize with Pixtrim"_s) {
                return action;
            }
            if (action->menu()) {
                if (QAction *found = findEntry(*action->menu())) {
                    return found;
                }
            }
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        // Installed where KIO looks, with a stand-in program that notes what it was given.
        const QString menus = m_work.filePath(u"share/kio/servicemenus"_s);
        QVERIFY(QDir().mkpath(menus));
        const QString menu = menus + u"/org.halden.pixtrim.servicemenu.desktop"_s;
        QVERIFY(QFile::copy(QStringLiteral(PIXTRIM_SERVICE_MENU), menu));
        QVERIFY(QFile(menu).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Ahead of the system's folders, which hold the MIME database.
        const QString systemData = qEnvironmentVariable("XDG_DATA_DIRS", u"/usr/local/share:/usr/share"_s);
        qputenv("XDG_DATA_DIRS", QString(m_work.filePath(u"share"_s) + u':' + systemData).toLocal8Bit());
        qputenv("XDG_DATA_HOME", m_work.filePath(u"data"_s).toLocal8Bit());

        QVERIFY(QDir().mkpath(m_work.filePath(u"bin"_s)));
        QFile program(m_work.filePath(u"bin/pixtrim"_s));
        QVERIFY(program.open(QIODevice::WriteOnly));
        // Written aside and renamed, so the test never reads half a file.
        program.write(u"#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.new'\nmv '%1.new' '%1'\n"_s.arg(argumentsFile()).toLocal8Bit());
        program.close();
        QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("PATH", QString(m_work.filePath(u"bin"_s) + u":/usr/bin:/bin"_s).toLocal8Bit());
    }

    void offeredForImagesAndFolders_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<bool>("offered");
        QTest::newRow("jpeg") << u"image/jpeg"_s << true;
        QTest::newRow("png") << u"image/png"_s << true;
        QTest::newRow("svg") << u"image/svg+xml"_s << true;
        QTest::newRow("webp") << u"image/webp"_s << true;
        QTest::newRow("folder") << u"inode/directory"_s << true;
        QTest::newRow("gif") << u"image/gif"_s << false;
        QTest::newRow("text") << u"text/plain"_s << false;
    }

    void offeredForImagesAndFolders()
    {
        QFETCH(QString, mimeType);
        QFETCH(bool, offered);
        const QString suffix = QMimeDatabase().mimeTypeForName(mimeType).preferredSuffix();
        const KFileItem item(QUrl::fromLocalFile(m_work.filePath(u"item."_s + suffix)), mimeType);
        QMenu menu;
        QCOMPARE(pixtrimEntry(menu, {item}) != nullptr, offered);
    }

    void startsPixtrimWithTheUrls()
    {
        const QUrl photo = QUrl::fromLocalFile(m_work.filePath(u"holiday photo.jpg"_s));
        const QUrl folder = QUrl::fromLocalFile(m_work.filePath(u"album"_s));
        QMenu menu;
        QAction *entry = pixtrimEntry(menu, {KFileItem(photo, u"image/jpeg"_s), KFileItem(folder, u"inode/directory"_s)});
        QVERIFY(entry);
        entry->trigger();

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(argumentsFile()), 20000);
        QFile arguments(argumentsFile());
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        const QStringList given = QString::fromUtf8(arguments.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // Local files arrive as paths, one argument each, spaces and all.
        QCOMPARE(given, (QStringList{photo.toLocalFile(), folder.toLocalFile()}));
    }
};

QTEST_MAIN(ServiceMenuTest)
#include "tst_servicemenu.moc"
