// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

#include "fileattributes.h"

/// What Pixtrim has written, kept across runs in an SQLite file of the user's
/// state folder: a new file beside an original may replace an earlier one of
/// that name only when it is our own earlier result for the same source, as
/// we left it. Used from the thread that made it only.
///
/// A database that cannot be read is set aside and started afresh; one that
/// cannot be made at all remembers nothing, so every existing file counts as
/// someone else's.
class DoneDatabase
{
public:
    static DoneDatabase *self();

    /// Remembers that @p result, as @p identity says it is now, was made from @p source.
    void recordResult(const QString &source, const QString &result, const FileIdentity &identity);

    /// Whether the file at @p result, whose identity is @p identity, is the
    /// one recordResult() was told of for @p source.
    bool isOurResult(const QString &source, const QString &result, const FileIdentity &identity);

    /// The file the records live in.
    static QString path();

private:
    DoneDatabase() = default;
    bool open();
    void close();

    QString m_connection;
    bool m_tried = false;
};
