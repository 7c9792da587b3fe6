// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <KColorSchemeManager>
#include <KConfigGroup>
#include <KSharedConfig>

#include "colorschemes.h"

using namespace Qt::StringLiterals;

/// A desktop other than Plasma whose kdeglobals holds Breeze Dark.
class ColorSchemesTest : public QObject
{
    Q_OBJECT

public:
    explicit ColorSchemesTest(bool hasDarkDesktop)
        : m_hasDarkDesktop(hasDarkDesktop)
    {
    }

private:
    // False when main could not copy the scheme, in which case initTestCase skips the whole class.
    bool m_hasDarkDesktop;

    static bool isDark()
    {
        // Lightness runs from 0 to 255, so the middle parts dark from light.
        return QApplication::palette().color(QPalette::Window).lightness() < 128;
    }

    static int rowOf(const QString &id)
    {
        // An unknown id gives an invalid index, whose row is −1.
        return KColorSchemeManager::instance()->indexForSchemeId(id).row();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!m_hasDarkDesktop) {
            QSKIP("Breeze Dark is not installed");
        }
    }

    void followsTheDesktopsScheme()
    {
        ColorSchemes::followDesktopScheme();
        QVERIFY(isDark());
        ColorSchemes schemes;
        // Row 0 is the default entry, which stands for following the desktop.
        QCOMPARE(schemes.currentIndex(), 0);
        QVERIFY(schemes.model()->rowCount() > 2);
    }

    void appliesAndRemembersAChoice()
    {
        ColorSchemes schemes;
        QSignalSpy changed(&schemes, &ColorSchemes::currentIndexChanged);
        schemes.activate(rowOf(u"BreezeLight"_s));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(schemes.currentIndex(), rowOf(u"BreezeLight"_s));
        QVERIFY(!isDark());
        const KConfigGroup ui(KSharedConfig::openConfig(), u"UiSettings"_s);
        // The settings keep the scheme's name, "Breeze Light" with a space, while rowOf looks it
        // up by its id, "BreezeLight".
        QCOMPARE(ui.readEntry("ColorScheme"), u"Breeze Light"_s);

        // Back to the default: the desktop's scheme again, not a guess.
        schemes.activate(0);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(schemes.currentIndex(), 0);
        QVERIFY(isDark());

        // One past the last row: the choice must be ignored, without a signal.
        schemes.activate(schemes.model()->rowCount());
        QCOMPARE(changed.count(), 2);
    }
};

int main(int argc, char **argv)
{
    // Before the application reads any settings.
    QTemporaryDir config;
    // The copy fails when the file is missing, and that result is what tells the tests whether the
    // scheme is installed.
    const bool hasDarkDesktop = QFile::copy(u"/usr/share/color-schemes/BreezeDark.colors"_s, config.filePath(u"kdeglobals"_s));
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    // Without these variables Qt and KDE do not take the session for Plasma, whatever desktop the
    // tests run on. They have to go before QApplication is made, which picks its platform theme
    // from them.
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("KDE_FULL_SESSION");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    QApplication app(argc, argv);
    ColorSchemesTest test(hasDarkDesktop);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_colorschemes.moc"
