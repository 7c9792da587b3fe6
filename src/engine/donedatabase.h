// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <memory>
#include <optional>

#include <QMutex>
#include <QString>

#include "fileattributes.h"

/// What Pixtrim has done, kept across runs in an SQLite file of the user's
/// state folder, one row per result: its source as it was (identity and
/// content hash), the fingerprint of the settings and tools that shaped it,
/// and the result as we left it.
///
/// It serves two ends: a new file of a result's name may replace an earlier
/// one only when that is our own earlier result for the same source, as we
/// left it; and an image already done with the same settings is not done
/// again. Safe on any thread.
///
/// The file is opened on a thread of its own too, so the thread that starts
/// the tools never waits for the driver or the disk. Rows are written and
/// synced there, in batches; until a row is written, this process reads it
/// from memory. Rows are read on another thread, which answers the lookups of
/// all threads that wait together, once the file is open.
///
/// A database that cannot be read is set aside and started afresh; one that
/// cannot be made at all remembers nothing, so every existing file counts as
/// someone else's and every image is optimised.
class DoneDatabase
{
public:
    /// One file as a row records it.
    struct File {
        QString path;
        FileIdentity identity;
        quint64 hash = 0;
    };

    static DoneDatabase *self();

    /// Starts opening the file, unless that began already, and returns at
    /// once: the first lookup or result then finds it open, or waits less.
    void openAhead();

    /// Remembers that @p result was made from @p source under @p fingerprint,
    /// without waiting for the disk. Call it only once the result is durable:
    /// the row may reach the disk at once. An image that could not be made
    /// smaller in its place is its own result.
    void recordResult(const File &source, const QString &fingerprint, const File &result);

    /// Waits until every row recorded so far is written and synced, or has
    /// failed to be.
    void flush();

    /// What is recorded of the result at @p result: its source and how it
    /// was made, or nothing. Waits for the disk, and for the file's opening.
    struct Record {
        File source;
        /// Whether the source's hash is known: rows of older versions lack it.
        bool hashed = false;
        QString fingerprint;
        File result;
    };
    std::optional<Record> record(const QString &result);

    /// The content hash of the file @p path (XXH3, 64 bits), read without
    /// touching its access time; nothing when it cannot be read. Safe on any thread.
    static std::optional<quint64> hashOf(const QString &path);

    /// Whether two identities are the same file, unchanged as far as a stat tells.
    static bool sameFile(const FileIdentity &a, const FileIdentity &b);

    /// The file the records live in.
    static QString path();

private:
    class Writer;
    class Reader;

    DoneDatabase();
    ~DoneDatabase();
    void close();
    /// The writer and the reader, starting them on the first call; both null once closed.
    std::pair<std::shared_ptr<Writer>, std::shared_ptr<Reader>> connections();

    QMutex m_mutex;
    bool m_started = false;
    std::shared_ptr<Writer> m_writer;
    std::shared_ptr<Reader> m_reader;
};
