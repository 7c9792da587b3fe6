// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include "consolelog.h"

using namespace Qt::StringLiterals;

// Drives a list model of console entries through its public interface: role numbers and names, row
// signals, and the data of repeated and empty entries. The model tester attached in each test
// checks the model's own consistency at every change. Each test builds its own log, so they share
// no state and may run in any order.
class ConsoleLogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rolesOfAnEntry()
    {
        ConsoleLog log;
        QAbstractItemModelTester tester(&log, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(log.rowCount(), 0);
        QCOMPARE(log.roleNames(), (QHash<int, QByteArray>{{257, "output"}, {258, "imagePath"}, {259, "imageName"}}));

        log.addEntry(u"abc"_s, u"/tmp/x/photo.png"_s);
        const QModelIndex row = log.index(0);
        QCOMPARE(row.data(Qt::DisplayRole).toString(), u"abc"_s);
        QCOMPARE(row.data(257).toString(), u"abc"_s);
        QCOMPARE(row.data(258).toString(), u"/tmp/x/photo.png"_s);
        QCOMPARE(row.data(259).toString(), u"photo.png"_s);
        // The roles run from 257 to 259, so 256 and 260 probe just outside both ends.
        QVERIFY(!row.data(256).isValid());
        QVERIFY(!row.data(260).isValid());
        QCOMPARE(log.rowCount(row), 0);
    }

    void appendsOneRowAtTheEnd()
    {
        ConsoleLog log;
        QAbstractItemModelTester tester(&log, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&log, &QAbstractItemModel::rowsInserted);
        log.addEntry(u"same"_s, u"/a.png"_s);
        log.addEntry(u"same"_s, u"/a.png"_s);
        log.addEntry(QString(), QString());
        QCOMPARE(log.rowCount(), 3);
        QCOMPARE(inserted.count(), 3);
        for (int i = 0; i < 3; ++i) {
            // Arguments 1 and 2 of rowsInserted are the first and last new row; both equal to i
            // means one row per call, at the end.
            QCOMPARE(inserted.at(i).at(1).toInt(), i);
            QCOMPARE(inserted.at(i).at(2).toInt(), i);
        }
        QCOMPARE(log.index(1).data(257).toString(), u"same"_s);
        QCOMPARE(log.index(2).data(259).toString(), QString());
    }
};

QTEST_GUILESS_MAIN(ConsoleLogTest)
#include "tst_consolelog.moc"
