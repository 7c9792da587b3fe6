// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QTemporaryDir>
#include <QTest>

#include <KLocalizedString>

#include <clocale>

#include "germanlocale.h"
#include "sizechange.h"

using namespace Qt::StringLiterals;

// Checks the text that SizeChange::text() makes of two byte counts, in English and in German.
// initTestCase() points the message catalogues at the build folder and tries to set up a German
// locale; m_german carries the outcome to text(). Each row of text_data() gives a language, the
// two sizes and the exact text expected, and text() switches language and number format before it
// compares.
class SizeChangeTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_locales;
    bool m_german = false;

private Q_SLOTS:
    void initTestCase()
    {
        KLocalizedString::setApplicationDomain("pixtrim");
        // ki18n_install puts the compiled catalogues in locale/ of the build folder.
        KLocalizedString::addDomainLocaleDir("pixtrim", QStringLiteral(PIXTRIM_DATA_DIR "/locale"));
        // Messages need a locale other than C for gettext to follow the language asked for.
        m_german = makeGermanLocale(m_locales.path());
        // LOCPATH has to be set before setlocale(), which looks for de_DE there. If either step
        // fails, m_german ends up false and the German rows are skipped, not failed.
        if (m_german) {
            qputenv("LOCPATH", QFile::encodeName(m_locales.path()));
            m_german = std::setlocale(LC_MESSAGES, "de_DE.UTF-8") != nullptr;
        }
    }

    void text_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("before");
        QTest::addColumn<qint64>("after");
        QTest::addColumn<QString>("expected");
        const qint64 gib = 1024LL * 1024 * 1024;
        QTest::newRow("smaller") << u"en"_s << qint64(8493466) << qint64(8391545) << u"8.1 MiB → 8.0 MiB (−1.2 %)"_s;
        QTest::newRow("larger") << u"en"_s << qint64(800) << qint64(1200) << u"800 B → 1.2 KiB (+50.0 %)"_s;
        QTest::newRow("no change") << u"en"_s << qint64(2048) << qint64(2048) << u"2.0 KiB (no change)"_s;
        // One byte in 1000000 is 0.0001 %, which would round to 0.0 and read like no change, so
        // the text gives a bound with the sign kept.
        QTest::newRow("one byte of a megabyte less") << u"en"_s << qint64(1000000) << qint64(999999) << u"976.6 KiB → 976.6 KiB (−<0.1 %)"_s;
        QTest::newRow("one byte of a megabyte more") << u"en"_s << qint64(1000000) << qint64(1000001) << u"976.6 KiB → 976.6 KiB (+<0.1 %)"_s;
        QTest::newRow("0.05 % rounds up") << u"en"_s << qint64(10000) << qint64(9995) << u"9.8 KiB → 9.8 KiB (−0.1 %)"_s;
        // 9996 of 10000 bytes gone is 99.96 %, which would round to 100.0; the next row shows that
        // figure for a file that really became empty.
        QTest::newRow("all but 4 bytes") << u"en"_s << qint64(10000) << qint64(4) << u"9.8 KiB → 4 B (−>99.9 %)"_s;
        QTest::newRow("to an empty file") << u"en"_s << qint64(2048) << qint64(0) << u"2.0 KiB → 0 B (−100.0 %)"_s;
        QTest::newRow("from an empty file") << u"en"_s << qint64(0) << qint64(20) << u"0 B → 20 B"_s;
        QTest::newRow("empty, no change") << u"en"_s << qint64(0) << qint64(0) << u"0 B (no change)"_s;
        QTest::newRow("beyond 32 bits") << u"en"_s << 3 * gib << 2 * gib << u"3.0 GiB → 2.0 GiB (−33.3 %)"_s;
        QTest::newRow("German, smaller") << u"de"_s << qint64(8493466) << qint64(8391545) << u"8,1 MiB → 8,0 MiB (−1,2 %)"_s;
        QTest::newRow("German, no change") << u"de"_s << qint64(2048) << qint64(2048) << u"2,0 KiB (keine Änderung)"_s;
        QTest::newRow("German, tiny change") << u"de"_s << qint64(1000000) << qint64(999999) << u"976,6 KiB → 976,6 KiB (−<0,1 %)"_s;
    }

    void text()
    {
        QFETCH(QString, language);
        QFETCH(qint64, before);
        QFETCH(qint64, after);
        QFETCH(QString, expected);
        const bool german = language == "de"_L1;
        if (german && !m_german) {
            QSKIP("no UTF-8 locale to copy for German messages");
        }
        // The default QLocale decides the decimal sign, KLocalizedString the words. Both are set
        // for each row, since they are global and would otherwise carry over from the row before.
        QLocale::setDefault(german ? QLocale(QLocale::German, QLocale::Germany) : QLocale(QLocale::English, QLocale::UnitedStates));
        KLocalizedString::setLanguages({german ? u"de"_s : u"en_US"_s});
        QCOMPARE(SizeChange::text(before, after), expected);
    }
};

QTEST_GUILESS_MAIN(SizeChangeTest)
#include "tst_sizechange.moc"
