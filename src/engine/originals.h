// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QUrl>

#include "fileattributes.h"

/// The originals that went to the Trash before their optimised file took their
/// place, and the way back for each: the Trash keeps the original path, so the
/// file manager can restore them too.
class Originals : public QObject
{
    Q_OBJECT

    /// Changes with every file trashed or restored, for bindings over the functions below.
    Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
    static Originals *self();

    int revision() const;

    enum class Keep {
        Move, ///< the file itself goes to the Trash
        Copy, ///< a copy goes, for a file whose other links must keep seeing it
    };

    /// Moves the file at @p path to the Trash and remembers where it went, or
    /// only puts a copy there, which the file manager can restore but the row
    /// cannot. What arrived must still be the file @p expected describes (its
    /// change time aside, which the move itself changes), or it is given back:
    /// an edit made meanwhile is never taken for the original. Returns the
    /// reason when it could not, with the file left in place.
    QCoro::Task<QString> moveToTrash(QString path, FileIdentity expected, Keep keep = Keep::Move);

    /// Discards the file at @p path and puts its original back from the Trash.
    /// Returns the reason when it could not, with the file at @p path left as it was.
    QCoro::Task<QString> restoreOriginal(QString path);

    /// Whether the original of @p url (a URL or path) is in the Trash, put there by us.
    Q_INVOKABLE bool canRestore(const QString &url) const;
    /// Where the original of @p url lies in the Trash, to be read; empty when it is not there.
    Q_INVOKABLE QString trashedFile(const QString &url) const;
    /// Where the original of the result @p resultUrl of @p url can be read: the
    /// source itself beside a new result, else its copy in the Trash; empty when neither is left.
    Q_INVOKABLE QString readableOriginal(const QString &url, const QString &resultUrl) const;
    /// Whether the original of @p url was put back.
    Q_INVOKABLE bool isRestored(const QString &url) const;
    /// restoreOriginal() for the row's menu; failures arrive as restoreFailed().
    Q_INVOKABLE void restore(const QString &url);

Q_SIGNALS:
    void changed();
    void restoreFailed(const QString &url, const QString &reason);

private:
    explicit Originals(QObject *parent = nullptr);
    static QString localPath(const QString &url);

    /// Trash URL by original path.
    QHash<QString, QUrl> m_trashed;
    /// The Trash item's own path by original path.
    QHash<QString, QString> m_trashedFiles;
    QSet<QString> m_restored;
    int m_revision = 0;
};
