// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtConcurrentMap>

#include <mutex>
#include <numeric>

#include <dlfcn.h>
#include <unistd.h>

#include "donedatabase.h"

using namespace Qt::StringLiterals;

namespace
{
std::mutex s_syncLock;
pid_t s_mainThread = 0;
int s_mainThreadSyncs = 0;
int s_otherSyncs = 0;

void noteSync()
{
    const std::lock_guard lock(s_syncLock);
    ++(::gettid() == s_mainThread ? s_mainThreadSyncs : s_otherSyncs);
}

/// Takes the counts of flushes since the last call: on the main thread, and elsewhere.
std::pair<int, int> takeSyncs()
{
    const std::lock_guard lock(s_syncLock);
    return {std::exchange(s_mainThreadSyncs, 0), std::exchange(s_otherSyncs, 0)};
}
}

// SQLite flushes with fdatasync() on Linux, and fsync() where it lacks it.
extern "C" Q_DECL_EXPORT int fdatasync(int fd)
{
    noteSync();
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    return real(fd);
}

extern "C" Q_DECL_EXPORT int fsync(int fd)
{
    noteSync();
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

/// The record of results as the thread that starts the tools uses it.
class DoneDatabaseTest : public QObject
{
    Q_OBJECT

private:
    static DoneDatabase::File file(const QString &path, qint64 size, quint64 hash)
    {
        return {path, FileIdentity{1, quint64(size), size, size * 1000, 0}, hash};
    }

    /// The source recorded for @p result in the file itself, as another process reads it.
    static QString sourceOnDisk(QSqlDatabase &database, const QString &result)
    {
        QSqlQuery query(database);
        query.prepare(u"SELECT source_path FROM results WHERE result_path = ?"_s);
        query.addBindValue(result);
        return query.exec() && query.next() ? query.value(0).toString() : QString();
    }

    // A home of its own: the other tests' processes use the shared record at the same time.
    QTemporaryDir m_home;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(DoneDatabase::path().startsWith(m_home.path()));
        s_mainThread = ::gettid();
    }

    // The file opens on a thread of its own. Lookups that come first wait
    // for it and then find an earlier run's rows, so a re-run still skips
    // what it did; a result recorded meanwhile waits for nothing.
    void lookupsBeforeTheFileIsOpenWaitForIt()
    {
        QVERIFY(QDir().mkpath(QFileInfo(DoneDatabase::path()).path()));
        QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"earlier"_s);
        database.setDatabaseName(DoneDatabase::path());
        QVERIFY(database.open());
        {
            QSqlQuery query(database);
            QVERIFY(query.exec(u"PRAGMA journal_mode=WAL"_s));
            QVERIFY(
                query.exec(u"CREATE TABLE results (result_path TEXT PRIMARY KEY, source_path TEXT NOT NULL, source_device INTEGER, "
                           "source_inode INTEGER, source_size INTEGER, source_modified_ns INTEGER, source_hash INTEGER, fingerprint TEXT, "
                           "result_device INTEGER NOT NULL, result_inode INTEGER NOT NULL, result_size INTEGER NOT NULL, "
                           "result_modified_ns INTEGER NOT NULL, result_hash INTEGER)"_s));
            QVERIFY(query.exec(u"PRAGMA user_version=2"_s));
            QVERIFY(query.prepare(u"INSERT INTO results VALUES (?, ?, 1, 2000, 2000, 2000000, 7, 'settings', 1, 1000, 1000, 1000000, 9)"_s));
            for (int i = 0; i < 3; ++i) {
                query.addBindValue(u"/earlier/%1-min.jpg"_s.arg(i));
                query.addBindValue(u"/earlier/%1.jpg"_s.arg(i));
                QVERIFY(query.exec());
            }
        }
        // Another Pixtrim writing: the opening cannot end before it lets go.
        QSqlQuery lock(database);
        QVERIFY(lock.exec(u"BEGIN IMMEDIATE"_s));
        DoneDatabase *done = DoneDatabase::self();
        done->openAhead();

        QSemaphore asking;
        std::vector<std::optional<DoneDatabase::Record>> found(6);
        std::vector<std::unique_ptr<QThread>> threads;
        const auto joined = qScopeGuard([&threads] {
            for (const std::unique_ptr<QThread> &thread : threads) {
                thread->wait();
            }
        });
        for (size_t i = 0; i < found.size(); ++i) {
            // Even ones were done before, odd ones never.
            const QString result = i % 2 == 0 ? u"/earlier/%1-min.jpg"_s.arg(i / 2) : u"/earlier/never-%1.jpg"_s.arg(i);
            threads.emplace_back(QThread::create([done, result, &asking, &answer = found[i]] {
                asking.release();
                answer = done->record(result);
            }));
            threads.back()->start();
        }
        asking.acquire(int(found.size()));
        // Were this to wait for the opening, it would wait for the lock this thread holds.
        done->recordResult(file(u"/photos/new.jpg"_s, 3000, 5), u"settings"_s, file(u"/photos/new-min.jpg"_s, 1500, 6));
        QCOMPARE(done->record(u"/photos/new-min.jpg"_s).value_or(DoneDatabase::Record{}).source.path, u"/photos/new.jpg"_s);
        QVERIFY(lock.exec(u"COMMIT"_s));

        for (const std::unique_ptr<QThread> &thread : threads) {
            QVERIFY(thread->wait(QDeadlineTimer::Forever));
        }
        for (size_t i = 0; i < found.size(); ++i) {
            if (i % 2 == 1) {
                QVERIFY(!found.at(i));
                continue;
            }
            QVERIFY(found.at(i));
            // NOLINTNEXTLINE(bugprone-unchecked-optional-access): QVERIFY returned if it is empty
            const DoneDatabase::Record &record = *found.at(i);
            QCOMPARE(record.source.path, u"/earlier/%1.jpg"_s.arg(i / 2));
            QVERIFY(record.hashed);
            QCOMPARE(record.fingerprint, u"settings"_s);
            QCOMPARE(record.source.hash, quint64(7));
        }
        done->flush();
        QCOMPARE(sourceOnDisk(database, u"/photos/new-min.jpg"_s), u"/photos/new.jpg"_s);
        lock.finish();
        database.close();
        database = {};
        QSqlDatabase::removeDatabase(u"earlier"_s);
    }

    void recordsAreSyncedOffTheCallingThread()
    {
        takeSyncs();
        for (int i = 0; i < 20; ++i) {
            DoneDatabase::self()->recordResult(file(u"/photos/%1.jpg"_s.arg(i), 2000, 7), u"settings"_s, file(u"/photos/%1-min.jpg"_s.arg(i), 1000, 9));
        }
        DoneDatabase::self()->flush();
        const auto [here, elsewhere] = takeSyncs();
        QCOMPARE(here, 0);
        QVERIFY(elsewhere > 0);

        QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"reader"_s);
        database.setDatabaseName(DoneDatabase::path());
        QVERIFY(database.open());
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(sourceOnDisk(database, u"/photos/%1-min.jpg"_s.arg(i)), u"/photos/%1.jpg"_s.arg(i));
        }
        database.close();
        database = {};
        QSqlDatabase::removeDatabase(u"reader"_s);
    }

    // Threads checking images at once, while rows are still being written:
    // each finds its own row, from memory or from the disk, and nothing of a
    // result never recorded.
    void lookupsFromManyThreadsAtOnce()
    {
        DoneDatabase *done = DoneDatabase::self();
        constexpr int count = 200;
        for (int i = 0; i < count / 2; ++i) {
            done->recordResult(file(u"/many/%1.png"_s.arg(i), 1000 + i, i), u"settings"_s, file(u"/many/%1-min.png"_s.arg(i), 500 + i, i));
        }
        done->flush();
        for (int i = count / 2; i < count; ++i) {
            done->recordResult(file(u"/many/%1.png"_s.arg(i), 1000 + i, i), u"settings"_s, file(u"/many/%1-min.png"_s.arg(i), 500 + i, i));
        }
        QList<int> rows(qsizetype(count) * 2);
        std::iota(rows.begin(), rows.end(), 0);
        const QList<QString> wrong = QtConcurrent::blockingMapped(rows, [done](int i) -> QString {
            const bool recorded = i < count;
            const int n = recorded ? i : i - count;
            const std::optional<DoneDatabase::Record> found = done->record(u"/many/%1-min%2.png"_s.arg(n).arg(recorded ? u""_s : u"-never"_s));
            if (!recorded) {
                return found ? u"a record of a result never made, %1"_s.arg(n) : QString();
            }
            if (!found || found->source.path != u"/many/%1.png"_s.arg(n) || found->source.identity.size != 1000 + n || found->result.hash != quint64(n)) {
                return u"the record of %1 is %2"_s.arg(n).arg(found ? found->source.path : u"missing"_s);
            }
            return {};
        });
        QStringList failures(wrong.cbegin(), wrong.cend());
        failures.removeAll(QString());
        QCOMPARE(failures, QStringList());
        done->flush();
    }

    // Another Pixtrim writing must keep neither the caller waiting nor its rows from later reads.
    void busyFileNeitherBlocksNorHidesRecords()
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"other"_s);
        database.setDatabaseName(DoneDatabase::path());
        QVERIFY(database.open());
        QSqlQuery lock(database);
        QVERIFY(lock.exec(u"BEGIN IMMEDIATE"_s));

        const QString result = u"/busy/photo-min.jpg"_s;
        DoneDatabase *done = DoneDatabase::self();
        done->recordResult(file(u"/busy/first.jpg"_s, 3000, 1), u"settings"_s, file(result, 1500, 2));
        done->recordResult(file(u"/busy/photo.jpg"_s, 4000, 3), u"settings"_s, file(result, 2500, 4));
        const DoneDatabase::Record seen = done->record(result).value_or(DoneDatabase::Record{});
        QCOMPARE(seen.source.path, u"/busy/photo.jpg"_s);
        QVERIFY(seen.hashed);
        QCOMPARE(seen.result.hash, quint64(4));
        QCOMPARE(seen.result.identity.size, 2500);
        QCOMPARE(sourceOnDisk(database, result), QString());

        QVERIFY(lock.exec(u"COMMIT"_s));
        done->flush();
        QCOMPARE(sourceOnDisk(database, result), u"/busy/photo.jpg"_s);
        QCOMPARE(done->record(result).value_or(DoneDatabase::Record{}).result.identity.size, 2500);
        lock.finish();
        database.close();
        database = {};
        QSqlDatabase::removeDatabase(u"other"_s);
    }
};

QTEST_GUILESS_MAIN(DoneDatabaseTest)

#include "tst_donedatabase.moc"
