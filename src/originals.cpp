// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "originals.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <KIO/CopyJob>
#include <KIO/FileCopyJob>
#include <KIO/SimpleJob>
#include <KLocalizedString>

#include <QCoroSignal>

using namespace Qt::StringLiterals;

namespace
{
/// The trash worker's command to move an item back to where it was deleted from.
constexpr int restoreCommand = 3;

/// A name beside @p path that nothing has.
QString unusedNameBeside(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QString candidate;
    do {
        candidate = folder + u"/.pixtrim-"_s + QString::number(QRandomGenerator::global()->generate(), 36);
    } while (QFileInfo::exists(candidate));
    return candidate;
}
}

Originals::Originals(QObject *parent)
    : QObject(parent)
{
}

Originals *Originals::self()
{
    static Originals instance;
    return &instance;
}

Originals *Originals::create(QQmlEngine *engine, QJSEngine *scriptEngine)
{
    Q_UNUSED(engine)
    Q_UNUSED(scriptEngine)
    QJSEngine::setObjectOwnership(self(), QJSEngine::CppOwnership);
    return self();
}

int Originals::revision() const
{
    return m_revision;
}

QString Originals::localPath(const QString &url)
{
    const QUrl parsed = QUrl::fromUserInput(url, QString(), QUrl::AssumeLocalFile);
    return parsed.isLocalFile() ? QDir::cleanPath(parsed.toLocalFile()) : QString();
}

QCoro::Task<QString> Originals::moveToTrash(QString path, Keep keep)
{
    path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QUrl trashed;
    KIO::Job *job = nullptr;
    if (keep == Keep::Move) {
        auto move = KIO::trash(QUrl::fromLocalFile(path), KIO::HideProgressInfo);
        connect(move, &KIO::CopyJob::copyingDone, this, [&trashed](KIO::Job *, const QUrl &, const QUrl &to) {
            trashed = to;
        });
        job = move;
    } else {
        // A copy job would ask the trash for its free space first, which it cannot tell.
        job = KIO::file_copy(QUrl::fromLocalFile(path), QUrl(u"trash:/"_s + QFileInfo(path).fileName()), -1, KIO::HideProgressInfo);
    }
    co_await qCoro(job, &KJob::result);
    if (job->error() != 0) {
        co_return i18nc("@info", "Could not move the original to the Trash: %1", job->errorString());
    }
    if (keep == Keep::Copy) {
        // Putting a copy back would part the file from its other links; the
        // file manager can still restore it by hand.
        co_return QString();
    }
    if (!trashed.isValid()) {
        co_return i18nc("@info", "Could not move the original to the Trash: it did not arrive there");
    }
    m_trashed.insert(path, trashed);
    m_restored.remove(path);
    ++m_revision;
    Q_EMIT changed();
    co_return QString();
}

QCoro::Task<QString> Originals::restoreOriginal(QString path)
{
    path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QUrl trashed = m_trashed.value(path);
    if (!trashed.isValid()) {
        co_return i18nc("@info", "The original of this file is not in the Trash.");
    }
    // The optimised file steps aside, so the Trash finds the name free and a
    // failed restore can still give it back.
    QString aside;
    if (QFileInfo::exists(path)) {
        aside = unusedNameBeside(path);
        if (!QFile::rename(path, aside)) {
            co_return i18nc("@info", "Could not move the optimized file out of the way of its original.");
        }
    }
    QByteArray command;
    QDataStream stream(&command, QIODevice::WriteOnly);
    stream << restoreCommand << trashed;
    KIO::SimpleJob *job = KIO::special(QUrl(u"trash:/"_s), command, KIO::HideProgressInfo);
    co_await qCoro(job, &KJob::result);
    if (job->error() != 0 || !QFileInfo::exists(path)) {
        const QString reason = job->error() != 0 ? job->errorString() : i18nc("@info", "the Trash did not give it back");
        if (!aside.isEmpty() && !QFileInfo::exists(path)) {
            QFile::rename(aside, path);
        }
        co_return i18nc("@info", "Could not restore the original: %1", reason);
    }
    if (!aside.isEmpty()) {
        QFile::remove(aside);
    }
    m_trashed.remove(path);
    m_restored.insert(path);
    ++m_revision;
    Q_EMIT changed();
    co_return QString();
}

bool Originals::canRestore(const QString &url) const
{
    return m_trashed.contains(localPath(url));
}

bool Originals::isRestored(const QString &url) const
{
    return m_restored.contains(localPath(url));
}

void Originals::restore(const QString &url)
{
    [](Originals *self, QString url) -> QCoro::Task<> {
        const QString reason = co_await self->restoreOriginal(localPath(url));
        if (!reason.isEmpty()) {
            Q_EMIT self->restoreFailed(url, reason);
        }
    }(this, url);
}
