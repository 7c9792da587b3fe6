// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "optimizertable.h"
#include "setupcheck.h"

using namespace Qt::StringLiterals;

// Checks which helper programs SetupCheck reports as missing, in which order, and when it signals.
// PATH is narrowed to a temporary folder, where install() puts or removes small executable stubs,
// so each test decides what can be found. The folder is shared by the rows and tests, which is why
// each of them goes through the whole of toolPrograms() before it creates a SetupCheck.
class SetupCheckTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_bin;

    void install(const QString &program, bool present)
    {
        const QString path = m_bin.filePath(program);
        // Removed even when it is to be present: a stub left by an earlier row has no write
        // permission, so opening it again for writing could fail.
        QFile::remove(path);
        if (present) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
            // The execute permission is what makes a search of PATH accept the file.
            file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_bin.isValid());
        // Only the test's folder is searched, whatever the machine has installed.
        qputenv("PATH", QFile::encodeName(m_bin.path()));
    }

    void reportsMissingProgramsInOrder_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("missing");
        // The "present" lists may be in any order; the "missing" ones must match the order in
        // which SetupCheck reports.
        const QStringList all{u"oxipng"_s, u"svgo"_s, u"jpegoptim"_s, u"cwebp"_s, u"pngquant"_s, u"scour"_s, u"webpmux"_s, u"avifenc"_s};
        const QStringList others{u"oxipng"_s, u"jpegoptim"_s, u"cwebp"_s, u"pngquant"_s, u"webpmux"_s, u"avifenc"_s};
        QTest::newRow("all present") << all << QStringList();
        QTest::newRow("jpegoptim, cwebp and webpmux absent")
            << QStringList{u"oxipng"_s, u"svgo"_s, u"pngquant"_s, u"avifenc"_s} << QStringList{u"jpegoptim"_s, u"cwebp"_s, u"webpmux"_s};
        // scour stands in for svgo, and is not wanted beside it.
        QTest::newRow("scour in svgo's place") << others + QStringList{u"scour"_s} << QStringList();
        QTest::newRow("svgo without scour") << others + QStringList{u"svgo"_s} << QStringList();
        // When both are absent only svgo is named, here and in the row below.
        QTest::newRow("neither svgo nor scour") << others << QStringList{u"svgo"_s};
        QTest::newRow("none present") << QStringList()
                                      << QStringList{u"oxipng"_s, u"svgo"_s, u"jpegoptim"_s, u"cwebp"_s, u"pngquant"_s, u"webpmux"_s, u"avifenc"_s};
    }

    void reportsMissingProgramsInOrder()
    {
        QFETCH(QStringList, present);
        QFETCH(QStringList, missing);
        const QStringList programs = toolPrograms();
        for (const QString &program : programs) {
            install(program, present.contains(program));
        }
        // A new object already holds the answer.
        SetupCheck check;
        QCOMPARE(check.missingPrograms(), missing);
        // The build root has Qt's SQLite driver, as every installation must.
        QVERIFY(check.hasSqlDriver());
        // With the driver there, validity hangs on the programs alone.
        QCOMPARE(check.isValidSetup(), missing.isEmpty());

        QSignalSpy valid(&check, &SetupCheck::isValidSetupChanged);
        QSignalSpy list(&check, &SetupCheck::missingProgramsChanged);
        // Both signals come with each check(), even though nothing has changed: two calls, two of
        // each. They tell that a check was made, not that its answer differs.
        check.check();
        check.check();
        QCOMPARE(valid.count(), 2);
        QCOMPARE(list.count(), 2);
        QCOMPARE(check.missingPrograms(), missing);
    }

    void checkAgainSeesChanges()
    {
        const QStringList programs = toolPrograms();
        for (const QString &program : programs) {
            // Everything but oxipng is there, scour beside svgo included.
            install(program, program != "oxipng"_L1);
        }
        SetupCheck check;
        QCOMPARE(check.missingPrograms(), QStringList{u"oxipng"_s});
        // One program appears and another goes, so the list keeps its length of one while its
        // content turns from oxipng to cwebp. A single check() has to see both.
        install(u"oxipng"_s, true);
        install(u"cwebp"_s, false);
        QSignalSpy list(&check, &SetupCheck::missingProgramsChanged);
        check.check();
        QCOMPARE(list.count(), 1);
        QCOMPARE(check.missingPrograms(), QStringList{u"cwebp"_s});
        QVERIFY(!check.isValidSetup());
    }
};

QTEST_GUILESS_MAIN(SetupCheckTest)
#include "tst_setupcheck.moc"
