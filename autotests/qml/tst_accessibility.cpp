// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

// The window as a screen reader sees it: every control a user can reach or
// press says what it is.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <KLocalizedQmlContext>
#include <KLocalizedString>

#include "thumbnailprovider.h"

// Loads the program's Main window into the test process and walks its accessibility tree, failing
// when an item that can be focused or pressed has no name. initTestCase() points settings and data
// at temporary folders before the engine loads the window. everyControlHasAName() then runs twice
// on that one window, first empty and then with files added through QML expressions.
// collectUnnamed() gathers the offenders and collectNames() gathers every name, both through
// nameOf().
Q_IMPORT_QML_PLUGIN(org_halden_pixtrimPlugin)
Q_IMPORT_QML_PLUGIN(org_halden_pixtrim_privatePlugin)

using namespace Qt::StringLiterals;

namespace
{
// One line for the failure message. arg() fills the lowest-numbered placeholder left, so the calls
// follow the numbers and not the order in the text: the item's text is passed seventh but printed
// third.
QString describe(QAccessibleInterface *interface)
{
    const QObject *object = interface->object();
    const QRect rect = interface->rect();
    return u"role %1 (%2 \"%7\" %8) at %3,%4 %5×%6"_s.arg(int(interface->role()))
        .arg(object ? QString::fromLatin1(object->metaObject()->className()) : u"?"_s)
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height())
        .arg(object ? object->property("text").toString() : QString())
        .arg(object ? object->property("visible").toString() : QString());
}

/// The name a screen reader hears. The test platform has no accessibility
/// bridge, so Qt Quick's controls never turn on the names they give
/// themselves from their text; that text stands in for them here.
QString nameOf(QAccessibleInterface *interface)
{
    QString name = interface->text(QAccessible::Name);
    // Only a Qt Quick control without a name falls through to its text; other items stay unnamed
    // and are reported.
    if (!name.isEmpty() || !interface->object() || !interface->object()->inherits("QQuickControl")) {
        return name;
    }
    // An item without such a property gives an invalid value, which the type check turns into an
    // empty name.
    const QVariant text = interface->object()->property("text");
    return text.typeId() == QMetaType::QString ? text.toString() : QString();
}

/// The items a user can focus or press that have no name.
void collectUnnamed(QAccessibleInterface *interface, QStringList &unnamed, int depth = 0)
{
    // The depth limit ends the walk should the tree ever lead back into itself; the root is depth
    // 0, so depths 0 to 64 are visited.
    if (!interface || !interface->isValid() || depth > 64) {
        return;
    }
    const QAccessible::State state = interface->state();
    // Leaves out the whole branch, since the children are reached only from below this line.
    if (state.invisible) {
        return;
    }
    const QAccessibleActionInterface *actions = interface->actionInterface();
    const bool pressable = actions && !actions->actionNames().isEmpty();
    // A read-only text is read out as it stands.
    const bool readableText = interface->role() == QAccessible::EditableText && state.readOnly && !interface->text(QAccessible::Value).trimmed().isEmpty();
    // Trimmed, so a name of blanks alone counts as none.
    if ((state.focusable || pressable) && !readableText && nameOf(interface).trimmed().isEmpty()) {
        unnamed.append(describe(interface));
    }
    for (int i = 0; i < interface->childCount(); ++i) {
        collectUnnamed(interface->child(i), unnamed, depth + 1);
    }
}
}

class AccessibilityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Checked first, as every path set below lies in these folders.
        QVERIFY(m_home.isValid() && m_files.isValid());
        qputenv("XDG_CONFIG_HOME", QDir(m_home.path()).filePath(u"config"_s).toLocal8Bit());
        qputenv("XDG_DATA_HOME", QDir(m_home.path()).filePath(u"data"_s).toLocal8Bit());
        // No optimiser: the rows fail or wait, and the banner shows too.
        qputenv("PATH", QDir(m_home.path()).filePath(u"bin"_s).toLocal8Bit());
        KLocalizedString::setApplicationDomain("pixtrim");

        // Set before loading, because the QML calls the i18n functions while it is being created.
        KLocalization::setupLocalizedContext(&m_engine);
        m_engine.addImageProvider(u"thumbnail"_s, new ThumbnailProvider);
        m_engine.loadFromModule("org.halden.pixtrim", "Main");
        // A QML file that fails to load leaves no root object, and constFirst() must not be called
        // on an empty list.
        QCOMPARE(m_engine.rootObjects().size(), 1);
        m_window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().constFirst());
        QVERIFY(m_window);
        m_window->resize(800, 600);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    // The order matters: both rows share one window and nothing takes the images out again, so the
    // empty window has to come first.
    void everyControlHasAName_data()
    {
        QTest::addColumn<bool>("withRows");
        QTest::newRow("empty window") << false;
        QTest::newRow("with rows") << true;
    }

    void everyControlHasAName()
    {
        QFETCH(bool, withRows);
        if (withRows) {
            // A picture, a file that is no image, and a folder with a file it skips.
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(Qt::white);
            QVERIFY(picture.save(m_files.filePath(u"white.png"_s)));
            QFile note(m_files.filePath(u"notes.txt"_s));
            QVERIFY(note.open(QIODevice::WriteOnly) && note.write("words") > 0);
            note.close();
            QVERIFY(QDir(m_files.path()).mkpath(u"folder"_s));
            QVERIFY(QFile::copy(note.fileName(), m_files.filePath(u"folder/more.txt"_s)));
            QVERIFY(picture.save(m_files.filePath(u"folder/white.jpg"_s)));
            evaluate(u"pageStack.items[0].flickable.model.addImages(['%1', '%2', '%3'])"_s.arg(QUrl::fromLocalFile(m_files.filePath(u"white.png"_s)).toString(),
                                                                                               QUrl::fromLocalFile(note.fileName()).toString(),
                                                                                               QUrl::fromLocalFile(m_files.filePath(u"folder"_s)).toString()));
            // The rows are white.png, notes.txt and folder/white.jpg. The fourth file,
            // folder/more.txt, is the one counted as skipped below.
            QTRY_COMPARE(evaluate(u"pageStack.items[0].flickable.count"_s).toInt(), 3);
            QTRY_COMPARE(evaluate(u"pageStack.items[0].flickable.model.skippedFiles"_s).toInt(), 1);
            // The state icons are named for the outcome, so their names are read only once the run
            // has ended.
            QTRY_VERIFY(!evaluate(u"pageStack.items[0].flickable.model.running"_s).toBool());
        }
        // Time for the window to settle after the last change, for which there is no single
        // condition to poll.
        QTest::qWait(200);
        QStringList unnamed;
        collectUnnamed(QAccessible::queryAccessibleInterface(m_window), unnamed);
        // Lists all offenders at once, one per line.
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u'\n')));

        if (withRows) {
            // The rows, their thumbnails and state icons are named for what they show.
            QStringList names;
            collectNames(QAccessible::queryAccessibleInterface(m_window), names);
            // Matches a whole name, not a part of one, so the row's title and its thumbnail,
            // "picture white.png", are checked separately.
            QVERIFY2(names.contains(u"white.png"_s), qPrintable(names.join(u", "_s)));
            QVERIFY2(names.contains(u"picture white.png"_s), qPrintable(names.join(u", "_s)));
            QVERIFY2(names.contains(u"picture Failed: Unsupported file type"_s), qPrintable(names.join(u", "_s)));
            QVERIFY2(names.contains(u"1 file skipped (not images)"_s), qPrintable(names.join(u", "_s)));
        }
    }

private:
    QVariant evaluate(const QString &expression)
    {
        // The window is the scope object, so pageStack resolves as if written inside the window's
        // own QML.
        QQmlExpression script(m_engine.rootContext(), m_window, expression);
        const QVariant result = script.evaluate();
        // A failed expression gives an invalid value, which toInt() reads as 0; the warning tells
        // it from a real zero.
        if (script.hasError()) {
            qWarning() << script.error();
        }
        return result;
    }

    // Unlike collectUnnamed(), this also takes invisible items and empty names, as it only serves
    // to look up expected ones.
    static void collectNames(QAccessibleInterface *interface, QStringList &names, int depth = 0)
    {
        if (!interface || !interface->isValid() || depth > 64) {
            return;
        }
        names.append(interface->role() == QAccessible::Graphic ? u"picture "_s + nameOf(interface) : nameOf(interface));
        for (int i = 0; i < interface->childCount(); ++i) {
            collectNames(interface->child(i), names, depth + 1);
        }
    }

    QTemporaryDir m_home;
    QTemporaryDir m_files;
    QQmlApplicationEngine m_engine;
    // Belongs to m_engine, which deletes its root objects; never delete it here.
    QQuickWindow *m_window = nullptr;
};

int main(int argc, char **argv)
{
    // The desktop style draws its controls with QStyle, which needs widgets.
    QApplication app(argc, argv);
    // Created after the application, because its QML engine member needs one.
    AccessibilityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessibility.moc"
