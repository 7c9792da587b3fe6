// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "donedatabase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include "enginelogging.h"

using namespace Qt::StringLiterals;

namespace
{
constexpr int s_schemaVersion = 1;

bool execute(QSqlDatabase &database, const QString &statement)
{
    QSqlQuery query(database);
    if (!query.exec(statement)) {
        qCWarning(PIXTRIM_ENGINE) << "done database:" << statement << query.lastError().text();
        return false;
    }
    return true;
}

/// Makes the tables of a new file, or checks that an existing one is ours and readable.
bool prepare(QSqlDatabase &database)
{
    QSqlQuery version(database);
    if (!version.exec(u"PRAGMA user_version"_s) || !version.next()) {
        return false;
    }
    const int found = version.value(0).toInt();
    version.finish();
    if (found == s_schemaVersion) {
        // Reading a page proves the file is a database, not only that SQLite could open it.
        return execute(database, u"SELECT count(*) FROM results"_s);
    }
    if (found != 0) {
        return false;
    }
    return execute(database, u"PRAGMA journal_mode=WAL"_s)
        && execute(database,
                   u"CREATE TABLE results (result_path TEXT PRIMARY KEY, source_path TEXT NOT NULL, device INTEGER NOT NULL, inode INTEGER NOT NULL, "
                   "size INTEGER NOT NULL, modified_ns INTEGER NOT NULL)"_s)
        && execute(database, u"PRAGMA user_version=%1"_s.arg(s_schemaVersion));
}
}

DoneDatabase *DoneDatabase::self()
{
    static DoneDatabase database;
    return &database;
}

void DoneDatabase::close()
{
    if (!m_connection.isEmpty()) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(std::exchange(m_connection, {}));
    }
}

QString DoneDatabase::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericStateLocation) + u"/pixtrim/done.sqlite"_s;
}

bool DoneDatabase::open()
{
    if (m_tried) {
        return !m_connection.isEmpty();
    }
    m_tried = true;
    if (!QSqlDatabase::isDriverAvailable(u"QSQLITE"_s)) {
        qCWarning(PIXTRIM_ENGINE) << "done database: Qt's SQLite driver is missing; existing files count as not ours";
        return false;
    }
    const QString file = path();
    QDir().mkpath(QFileInfo(file).absolutePath());
    const QString name = u"pixtrim-done"_s;
    // The driver must not outlive the application.
    qAddPostRoutine([] {
        self()->close();
    });
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
            database.setDatabaseName(file);
            database.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=2000"_s);
            if (database.open() && prepare(database)) {
                m_connection = name;
                return true;
            }
            database.close();
        }
        QSqlDatabase::removeDatabase(name);
        // Damaged or someone else's: set it aside, so it never stops a run, and start afresh.
        const QString aside = file + u".damaged-"_s + QString::number(QDateTime::currentSecsSinceEpoch());
        qCWarning(PIXTRIM_ENGINE) << "done database: cannot use" << file << "; setting it aside as" << aside;
        QFile::rename(file, aside);
        QFile::remove(file + u"-wal"_s);
        QFile::remove(file + u"-shm"_s);
    }
    return false;
}

void DoneDatabase::recordResult(const QString &source, const QString &result, const FileIdentity &identity)
{
    if (!open()) {
        return;
    }
    QSqlDatabase database = QSqlDatabase::database(m_connection);
    QSqlQuery query(database);
    query.prepare(u"INSERT OR REPLACE INTO results VALUES (?, ?, ?, ?, ?, ?)"_s);
    query.addBindValue(result);
    query.addBindValue(source);
    query.addBindValue(qint64(identity.device));
    query.addBindValue(qint64(identity.inode));
    query.addBindValue(identity.size);
    query.addBindValue(identity.modifiedNs);
    if (!query.exec()) {
        qCWarning(PIXTRIM_ENGINE) << "done database: cannot record" << result << query.lastError().text();
    }
}

bool DoneDatabase::isOurResult(const QString &source, const QString &result, const FileIdentity &identity)
{
    if (!open()) {
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(u"SELECT source_path, device, inode, size, modified_ns FROM results WHERE result_path = ?"_s);
    query.addBindValue(result);
    if (!query.exec() || !query.next()) {
        return false;
    }
    return query.value(0).toString() == source && query.value(1).toLongLong() == qint64(identity.device)
        && query.value(2).toLongLong() == qint64(identity.inode) && query.value(3).toLongLong() == identity.size
        && query.value(4).toLongLong() == identity.modifiedNs;
}
