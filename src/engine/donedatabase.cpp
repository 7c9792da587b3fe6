// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "donedatabase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QWaitCondition>

#include "enginelogging.h"

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include <xxhash.h>

using namespace Qt::StringLiterals;

namespace
{
constexpr int s_schemaVersion = 2;

bool execute(QSqlDatabase &database, const QString &statement)
{
    QSqlQuery query(database);
    if (!query.exec(statement)) {
        qCWarning(PIXTRIM_ENGINE) << "done database:" << statement << query.lastError().text();
        return false;
    }
    return true;
}

// The source's columns may be empty in rows that version 1 wrote: it kept only the result.
const QString s_createResults =
    u"CREATE TABLE results (result_path TEXT PRIMARY KEY, source_path TEXT NOT NULL, "
    "source_device INTEGER, source_inode INTEGER, source_size INTEGER, source_modified_ns INTEGER, source_hash INTEGER, "
    "fingerprint TEXT, "
    "result_device INTEGER NOT NULL, result_inode INTEGER NOT NULL, result_size INTEGER NOT NULL, "
    "result_modified_ns INTEGER NOT NULL, result_hash INTEGER)"_s;

enum class Prepared {
    Ready,
    /// Made by a newer Pixtrim: left alone, for it to read again.
    Newer,
    /// Another Pixtrim holds it for longer than we wait: not damaged, only busy.
    Busy,
    Unusable,
};

/// Makes the tables of a new file, brings an older one up to date, or checks
/// that an existing one is ours and readable. The version is read and changed
/// in one write transaction, so that two Pixtrims never migrate it both.
Prepared prepare(QSqlDatabase &database)
{
    // WAL lets a second Pixtrim read while this one writes; NORMAL is durable enough for a record of work.
    if (!execute(database, u"PRAGMA journal_mode=WAL"_s) || !execute(database, u"PRAGMA synchronous=NORMAL"_s)) {
        return Prepared::Unusable;
    }
    if (!execute(database, u"BEGIN IMMEDIATE"_s)) {
        return Prepared::Busy;
    }
    const auto finish = [&database](bool done) {
        if (done && execute(database, u"COMMIT"_s)) {
            return Prepared::Ready;
        }
        execute(database, u"ROLLBACK"_s);
        return Prepared::Unusable;
    };
    QSqlQuery version(database);
    if (!version.exec(u"PRAGMA user_version"_s) || !version.next()) {
        version.finish();
        return finish(false);
    }
    const int found = version.value(0).toInt();
    version.finish();
    if (found > s_schemaVersion) {
        execute(database, u"ROLLBACK"_s);
        return Prepared::Newer;
    }
    if (found == s_schemaVersion) {
        // Reading a page proves the file is a database, not only that SQLite could open it.
        return finish(execute(database, u"SELECT count(*) FROM results"_s));
    }
    if (found == 1) {
        // Version 1's rows still tell our results apart; they only lack what a skip needs.
        return finish(execute(database, u"ALTER TABLE results RENAME TO results_1"_s) && execute(database, s_createResults)
                      && execute(database,
                                 u"INSERT INTO results (result_path, source_path, result_device, result_inode, result_size, result_modified_ns) "
                                 "SELECT result_path, source_path, device, inode, size, modified_ns FROM results_1"_s)
                      && execute(database, u"DROP TABLE results_1"_s) && execute(database, u"PRAGMA user_version=%1"_s.arg(s_schemaVersion)));
    }
    if (found != 0) {
        return finish(false);
    }
    return finish(execute(database, s_createResults) && execute(database, u"PRAGMA user_version=%1"_s.arg(s_schemaVersion)));
}

/// Makes @p file ready for the writer and the reader: the driver loaded, the
/// folder made, the schema checked or brought up to date. Slow the first time
/// in a process, so it runs on the writer's thread.
bool prepareFile(const QString &file)
{
    if (!QSqlDatabase::isDriverAvailable(u"QSQLITE"_s)) {
        qCWarning(PIXTRIM_ENGINE) << "done database: Qt's SQLite driver is missing; existing files count as not ours";
        return false;
    }
    QDir().mkpath(QFileInfo(file).absolutePath());
    const QString name = u"pixtrim-done"_s;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Prepared prepared = Prepared::Unusable;
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
            database.setDatabaseName(file);
            database.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=2000"_s);
            prepared = database.open() ? prepare(database) : Prepared::Unusable;
            database.close();
        }
        QSqlDatabase::removeDatabase(name);
        if (prepared == Prepared::Ready) {
            return true;
        }
        // Another version's records, or records in use, are no one's to throw away.
        if (prepared == Prepared::Newer || prepared == Prepared::Busy) {
            qCWarning(PIXTRIM_ENGINE) << "done database:" << file << (prepared == Prepared::Newer ? "is of a newer Pixtrim" : "is busy")
                                      << "; remembering nothing in this run";
            return false;
        }
        // Damaged or someone else's: set it aside, so it never stops a run, and start afresh.
        const QString aside = file + u".damaged-"_s + QString::number(QDateTime::currentSecsSinceEpoch());
        qCWarning(PIXTRIM_ENGINE) << "done database: cannot use" << file << "; setting it aside as" << aside;
        QFile::rename(file, aside);
        QFile::remove(file + u"-wal"_s);
        QFile::remove(file + u"-shm"_s);
    }
    return false;
}
}

/// The one connection that writes. It takes every row that waits, writes
/// them in one transaction and syncs it: a batch costs one flush, on its own
/// thread, and a row reaches the disk only after its result did.
class DoneDatabase::Writer
{
public:
    /// Opens @p file on its own thread first, and tells @p opened whether it can be used.
    Writer(const QString &file, std::function<void(bool)> opened)
        : m_file(file)
        , m_opened(std::move(opened))
        , m_thread(QThread::create([this] {
            run();
        }))
    {
        m_thread->setObjectName(u"done database"_s);
        m_thread->start();
    }

    ~Writer()
    {
        end();
    }

    /// Writes what still waits, then ends; rows added later are not written.
    void end()
    {
        {
            const QMutexLocker locker(&m_mutex);
            m_stopping = true;
            m_wake.wakeAll();
        }
        m_thread->wait();
    }

    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void add(const Record &record)
    {
        const QMutexLocker locker(&m_mutex);
        if (m_stopping || m_unusable) {
            return;
        }
        const quint64 sequence = ++m_queued;
        m_queue.append({record, sequence});
        m_unwritten.insert(record.result.path, {record, sequence});
        m_wake.wakeAll();
    }

    /// The row of @p result that is not written yet, if there is one.
    std::optional<Record> unwritten(const QString &result) const
    {
        const QMutexLocker locker(&m_mutex);
        const auto found = m_unwritten.constFind(result);
        return found == m_unwritten.cend() ? std::nullopt : std::optional(found->record);
    }

    void flush()
    {
        QMutexLocker locker(&m_mutex);
        const quint64 until = m_queued;
        while (m_done < until) {
            m_written.wait(&m_mutex);
        }
    }

private:
    struct Row {
        Record record;
        quint64 sequence = 0;
    };

    void run()
    {
        const bool usable = prepareFile(m_file);
        m_opened(usable);
        if (!usable) {
            // Nothing is remembered: what waits, and what comes, is dropped.
            const QMutexLocker locker(&m_mutex);
            m_unusable = true;
            m_queue.clear();
            m_unwritten.clear();
            m_done = m_queued;
            m_written.wakeAll();
            return;
        }
        const QString name = u"pixtrim-done-writer"_s;
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
            database.setDatabaseName(m_file);
            database.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=2000"_s);
            // FULL syncs the log at every commit: a row written is a row kept.
            const bool opened = database.open() && execute(database, u"PRAGMA synchronous=FULL"_s);
            QMutexLocker locker(&m_mutex);
            for (;;) {
                while (m_queue.isEmpty() && !m_stopping) {
                    m_wake.wait(&m_mutex);
                }
                if (m_queue.isEmpty()) {
                    break;
                }
                const QList<Row> batch = std::exchange(m_queue, {});
                locker.unlock();
                // Another Pixtrim may hold the file for a while; each try waits for it.
                bool written = false;
                for (int attempt = 0; opened && attempt < 3 && !written; ++attempt) {
                    written = write(database, batch);
                }
                if (!written) {
                    qCWarning(PIXTRIM_ENGINE) << "done database: cannot record" << batch.size() << "results, the first"
                                              << batch.constFirst().record.result.path;
                }
                locker.relock();
                // What is not written is not known, in this process either; a newer row of the same result still waits.
                for (const Row &row : batch) {
                    if (const auto found = m_unwritten.constFind(row.record.result.path); found != m_unwritten.cend() && found->sequence == row.sequence) {
                        m_unwritten.erase(found);
                    }
                }
                m_done = batch.constLast().sequence;
                m_written.wakeAll();
            }
            database.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    static bool write(QSqlDatabase &database, const QList<Row> &batch)
    {
        if (!execute(database, u"BEGIN IMMEDIATE"_s)) {
            return false;
        }
        QSqlQuery query(database);
        bool written = query.prepare(u"INSERT OR REPLACE INTO results VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s);
        for (qsizetype i = 0; written && i < batch.size(); ++i) {
            const Record &row = batch.at(i).record;
            query.addBindValue(row.result.path);
            query.addBindValue(row.source.path);
            query.addBindValue(qint64(row.source.identity.device));
            query.addBindValue(qint64(row.source.identity.inode));
            query.addBindValue(row.source.identity.size);
            query.addBindValue(row.source.identity.modifiedNs);
            query.addBindValue(qint64(row.source.hash));
            query.addBindValue(row.fingerprint);
            query.addBindValue(qint64(row.result.identity.device));
            query.addBindValue(qint64(row.result.identity.inode));
            query.addBindValue(row.result.identity.size);
            query.addBindValue(row.result.identity.modifiedNs);
            query.addBindValue(qint64(row.result.hash));
            written = query.exec();
        }
        if (!written) {
            qCWarning(PIXTRIM_ENGINE) << "done database:" << query.lastError().text();
        }
        query.finish();
        if (written && execute(database, u"COMMIT"_s)) {
            return true;
        }
        execute(database, u"ROLLBACK"_s);
        return false;
    }

    const QString m_file;
    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    QWaitCondition m_written;
    QList<Row> m_queue;
    /// By the result's path: what record() must see before the disk has it.
    QHash<QString, Row> m_unwritten;
    quint64 m_queued = 0;
    quint64 m_done = 0;
    bool m_stopping = false;
    bool m_unusable = false;
    const std::function<void(bool)> m_opened;
    const std::unique_ptr<QThread> m_thread;
};

/// The one connection that reads, for every thread. Lookups that arrive
/// while it reads wait for the next batch, which it answers in one read
/// transaction with one prepared statement: threads checking images at once
/// touch the file once between them, not once each.
class DoneDatabase::Reader
{
public:
    explicit Reader(const QString &file)
        : m_path(file)
        , m_thread(QThread::create([this] {
            run();
        }))
    {
        m_thread->setObjectName(u"done database reader"_s);
        m_thread->start();
    }

    ~Reader()
    {
        end();
    }

    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    /// Waits for the row of @p result on the disk; nothing once stopped.
    std::optional<Record> lookup(const QString &result)
    {
        Lookup lookup{result, {}, false};
        QMutexLocker locker(&m_mutex);
        if (m_stopping || m_file == File::Unusable) {
            return std::nullopt;
        }
        m_queue.append(&lookup);
        m_wake.wakeAll();
        while (!lookup.answered) {
            m_answered.wait(&m_mutex);
        }
        return std::move(lookup.record);
    }

    /// Whether the writer could open the file; until then, lookups wait for it.
    void fileOpened(bool usable)
    {
        const QMutexLocker locker(&m_mutex);
        m_file = usable ? File::Usable : File::Unusable;
        m_wake.wakeAll();
    }

    /// Answers what waits with nothing, takes no more and ends.
    void end()
    {
        {
            const QMutexLocker locker(&m_mutex);
            m_stopping = true;
            m_wake.wakeAll();
        }
        m_thread->wait();
    }

private:
    struct Lookup {
        QString result;
        std::optional<Record> record;
        bool answered = false;
    };

    void run()
    {
        {
            QMutexLocker locker(&m_mutex);
            while (m_file == File::Opening && !m_stopping) {
                m_wake.wait(&m_mutex);
            }
            if (m_file != File::Usable) {
                answer(std::exchange(m_queue, {}));
                return;
            }
        }
        const QString name = u"pixtrim-done-reader"_s;
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
            database.setDatabaseName(m_path);
            database.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=2000"_s);
            const bool opened = database.open();
            // Each statement parsed once for the whole run.
            QSqlQuery query(database);
            QSqlQuery begin(database);
            QSqlQuery commit(database);
            query.setForwardOnly(true);
            const bool ready = opened
                && query.prepare(
                    u"SELECT source_path, source_device, source_inode, source_size, source_modified_ns, source_hash, fingerprint, "
                    "result_device, result_inode, result_size, result_modified_ns, result_hash FROM results WHERE result_path = ?"_s)
                && begin.prepare(u"BEGIN"_s) && commit.prepare(u"COMMIT"_s);
            QMutexLocker locker(&m_mutex);
            for (;;) {
                while (m_queue.isEmpty() && !m_stopping) {
                    m_wake.wait(&m_mutex);
                }
                const QList<Lookup *> batch = std::exchange(m_queue, {});
                if (batch.isEmpty() || m_stopping) {
                    answer(batch);
                    break;
                }
                locker.unlock();
                // One snapshot for the batch; it begins after each of its lookups was asked for.
                const bool transaction = ready && begin.exec();
                if (ready && !transaction) {
                    qCWarning(PIXTRIM_ENGINE) << "done database:" << begin.lastError().text();
                }
                for (Lookup *lookup : batch) {
                    lookup->record = transaction ? read(query, lookup->result) : std::nullopt;
                }
                if (transaction && !commit.exec()) {
                    qCWarning(PIXTRIM_ENGINE) << "done database:" << commit.lastError().text();
                }
                locker.relock();
                answer(batch);
            }
            locker.unlock();
            query = QSqlQuery();
            begin = QSqlQuery();
            commit = QSqlQuery();
            database.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    /// With m_mutex held.
    void answer(const QList<Lookup *> &batch)
    {
        for (Lookup *lookup : batch) {
            lookup->answered = true;
        }
        m_answered.wakeAll();
    }

    static std::optional<Record> read(QSqlQuery &query, const QString &result)
    {
        query.addBindValue(result);
        if (!query.exec() || !query.next()) {
            query.finish();
            return std::nullopt;
        }
        Record record;
        record.source.path = query.value(0).toString();
        record.source.identity.device = quint64(query.value(1).toLongLong());
        record.source.identity.inode = quint64(query.value(2).toLongLong());
        record.source.identity.size = query.value(3).toLongLong();
        record.source.identity.modifiedNs = query.value(4).toLongLong();
        record.hashed = !query.value(5).isNull() && !query.value(11).isNull();
        record.source.hash = quint64(query.value(5).toLongLong());
        record.fingerprint = query.value(6).toString();
        record.result.path = result;
        record.result.identity.device = quint64(query.value(7).toLongLong());
        record.result.identity.inode = quint64(query.value(8).toLongLong());
        record.result.identity.size = query.value(9).toLongLong();
        record.result.identity.modifiedNs = query.value(10).toLongLong();
        record.result.hash = quint64(query.value(11).toLongLong());
        query.finish();
        return record;
    }

    enum class File {
        Opening,
        Usable,
        Unusable,
    };

    const QString m_path;
    QMutex m_mutex;
    QWaitCondition m_wake;
    QWaitCondition m_answered;
    QList<Lookup *> m_queue;
    File m_file = File::Opening;
    bool m_stopping = false;
    const std::unique_ptr<QThread> m_thread;
};

DoneDatabase::DoneDatabase() = default;

DoneDatabase::~DoneDatabase() = default;

DoneDatabase *DoneDatabase::self()
{
    static DoneDatabase database;
    return &database;
}

void DoneDatabase::close()
{
    std::shared_ptr<Reader> reader;
    std::shared_ptr<Writer> writer;
    {
        const QMutexLocker locker(&m_mutex);
        reader = std::move(m_reader);
        writer = std::move(m_writer);
    }
    // Another thread may hold either a little longer; both end now all the same.
    if (reader) {
        reader->end();
    }
    // Last, so that the final checkpoint of the log, too, is the writer's.
    if (writer) {
        writer->end();
    }
}

QString DoneDatabase::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericStateLocation) + u"/pixtrim/done.sqlite"_s;
}

void DoneDatabase::openAhead()
{
    connections();
}

void DoneDatabase::recordResult(const File &source, const QString &fingerprint, const File &result)
{
    if (const std::shared_ptr<Writer> writer = connections().first) {
        writer->add({source, true, fingerprint, result});
    }
}

void DoneDatabase::flush()
{
    std::shared_ptr<Writer> writer;
    {
        const QMutexLocker locker(&m_mutex);
        writer = m_writer;
    }
    if (writer) {
        writer->flush();
    }
}

std::pair<std::shared_ptr<DoneDatabase::Writer>, std::shared_ptr<DoneDatabase::Reader>> DoneDatabase::connections()
{
    const QMutexLocker locker(&m_mutex);
    if (!m_started) {
        m_started = true;
        // The driver must not outlive the application.
        qAddPostRoutine([] {
            self()->close();
        });
        const QString file = path();
        m_reader = std::make_shared<Reader>(file);
        // Called on the writer's thread, which may outlive a close() and the reader.
        m_writer = std::make_shared<Writer>(file, [reader = std::weak_ptr(m_reader)](bool usable) {
            if (const std::shared_ptr<Reader> held = reader.lock()) {
                held->fileOpened(usable);
            }
        });
    }
    return {m_writer, m_reader};
}

std::optional<DoneDatabase::Record> DoneDatabase::record(const QString &result)
{
    const auto [writer, reader] = connections();
    if (!writer) {
        return std::nullopt;
    }
    // A row leaves the writer's memory only once it is on the disk, so a read after this one sees it.
    if (std::optional<Record> unwritten = writer->unwritten(result)) {
        return unwritten;
    }
    return reader->lookup(result);
}

bool DoneDatabase::sameFile(const FileIdentity &a, const FileIdentity &b)
{
    // The status change time moves with every rename and chmod; the rest is the file's own.
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs;
}

std::optional<quint64> DoneDatabase::hashOf(const QString &path)
{
    const FileDescriptor file(openWithoutTouching(QFile::encodeName(path), O_RDONLY | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        return std::nullopt;
    }
    XXH3_state_t *state = XXH3_createState();
    XXH3_64bits_reset(state);
    QByteArray buffer(qsizetype(256) * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            XXH3_freeState(state);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        XXH3_64bits_update(state, buffer.constData(), size_t(got));
    }
    const quint64 hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return hash;
}
