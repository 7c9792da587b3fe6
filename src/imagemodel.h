// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <coroutine>
#include <memory>

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QUrl>

#include "imageinfo.h"

class ConsoleLog;

/// The images the user added, optimised one after another (or several at a
/// time) as soon as they arrive.
class ImageModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    enum Roles {
        FilenameRole = Qt::UserRole,
        SizeRole,
        NewSizeRole,
        AlreadyOptimizedRole = Qt::UserRole + 4,
        ProcessedRole,
        ErrorRole,
        StateRole,
        /// Where the result goes: the file itself, or the new file beside it in safe mode.
        NewFilenameRole,
    };
    Q_ENUM(Roles)

    enum State {
        Waiting = int(ImageState::Waiting),
        Working = int(ImageState::Working),
        Done = int(ImageState::Done),
        Failed = int(ImageState::Failed),
    };
    Q_ENUM(State)

    explicit ImageModel(QObject *parent = nullptr);
    ~ImageModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void addImages(const QList<QUrl> &paths);
    Q_INVOKABLE void removeImage(int index);

    Q_INVOKABLE void open(const QString &url);
    Q_INVOKABLE void openProperties(const QString &url);
    Q_INVOKABLE void highlightInFileManager(const QString &url);

    bool running() const;

    /// Starts a pass over the rows not yet taken; ends at once while one runs.
    QCoro::Task<> optimize();

Q_SIGNALS:
    void runningChanged();

private:
    using Entry = std::shared_ptr<ImageInfo>;

    /// Suspends a pass until at most @c limit optimisers are at work.
    struct JobsAtMost {
        ImageModel *model;
        int limit;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle) noexcept;
        void await_resume() const noexcept
        {
        }
    };

    QCoro::Task<> process(Entry entry, int rowHint, ConsoleLog *log);
    ConsoleLog *consoleLog();
    int rowOf(const ImageInfo *entry, int rowHint) const;
    void announce(int row, const QList<int> &roles);
    void setRunning(bool running);

    QList<Entry> m_entries;
    QSet<QUrl> m_urls;
    quint64 m_nextSequence = 0;
    bool m_running = false;
    int m_jobsAtWork = 0;
    std::coroutine_handle<> m_waitingPass;
    int m_waitingLimit = 0;
    ConsoleLog *m_ownLog = nullptr;
};
