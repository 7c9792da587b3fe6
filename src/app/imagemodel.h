// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include "folderscanner.h"
#include "imageinfo.h"
#include "optimizertable.h"
#include "steppedhash.h"
#include "toolprocess.h"

class ConsoleLog;

/// The images the user added, optimised as soon as they arrive: rows wait in
/// order and up to parallelJobs of them are at work at a time.
class ImageModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    /// Whether stop() was asked for and its tools are still ending.
    Q_PROPERTY(bool stopping READ stopping NOTIFY stoppingChanged)
    /// Whether any row stopped, or failed for a reason that another try may mend.
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY canRetryChanged)
    /// Whether folders are still being listed.
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    /// Files in the added folders that are no images and were left out.
    Q_PROPERTY(int skippedFiles READ skippedFiles NOTIFY skippedFilesChanged)
    /// Their paths, sorted.
    Q_PROPERTY(QStringList skippedPaths READ skippedPaths NOTIFY skippedFilesChanged)
    /// Whether the image libraries are loaded, or could not be: see prepare().
    Q_PROPERTY(bool prepared READ prepared NOTIFY preparedChanged)

public:
    // The numbers are the model's API: a role that goes leaves a gap.
    enum Roles {
        FilenameRole = Qt::UserRole,
        SizeRole = Qt::UserRole + 1,
        NewSizeRole = Qt::UserRole + 2,
        AlreadyOptimizedRole = Qt::UserRole + 4,
        ErrorRole = Qt::UserRole + 6,
        /// The role "imageState", a State: every Qt Quick item has a "state" of its own.
        StateRole = Qt::UserRole + 7,
        /// Where the result goes: the file itself, or the new file beside it in safe mode.
        NewFilenameRole = Qt::UserRole + 8,
        DetailRole = Qt::UserRole + 9,
        /// Done before under the same settings and tools, so nothing ran: "Already optimized".
        FinishedBeforeRole = Qt::UserRole + 10,
        /// Whether the result in place may look different from its source.
        PixelsChangedRole = Qt::UserRole + 20,
        /// SSIM of the result against its source, or -1 where none was measured.
        SsimRole = Qt::UserRole + 21,
        /// What the verifier found wrong with a refused result, untranslated.
        ReasonRole = Qt::UserRole + 22,
    };
    Q_ENUM(Roles)

    enum State {
        Waiting = int(ImageState::Waiting),
        Working = int(ImageState::Working),
        Done = int(ImageState::Done),
        Failed = int(ImageState::Failed),
        Stopped = int(ImageState::Stopped),
        Restored = int(ImageState::Restored),
        Warning = int(ImageState::Warning),
    };
    Q_ENUM(State)

    explicit ImageModel(QObject *parent = nullptr);
    ~ImageModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// Loads the image libraries on a worker, once, ahead of the first image.
    /// The dynamic loader holds its lock for the 100 ms that takes, and this
    /// thread waits for it whenever it starts a thread meanwhile: call it
    /// while there is nothing else to do, as once the window is on screen.
    Q_INVOKABLE void prepare();

    /// Adds files, and every image beneath the folders among them.
    Q_INVOKABLE void addImages(const QList<QUrl> &paths);
    /// Stops the tool of a row at work first.
    Q_INVOKABLE void removeImage(int index);
    /// Ends the tools at work and the listing of folders, and marks the rows
    /// at work and every waiting row stopped.
    Q_INVOKABLE void stop();
    /// Puts the stopped and failed rows back in the queue.
    Q_INVOKABLE void retry();
    /// Optimises the finished row @p index again, even when it was done before
    /// under the same settings.
    Q_INVOKABLE void optimizeAgain(int index);
    /// Removes every row that is not at work.
    Q_INVOKABLE void clear();
    /// Puts the original of a row that is not at work back from the Trash; the
    /// row then has the original's size and the state Restored. A failure
    /// arrives as restoreFailed().
    Q_INVOKABLE void restoreOriginal(int row);

    /// Whether any row waits or is at work.
    bool running() const;
    bool stopping() const;
    bool canRetry() const;
    bool scanning() const;
    int skippedFiles() const;
    QStringList skippedPaths() const;
    bool prepared() const;

Q_SIGNALS:
    void runningChanged();
    void stoppingChanged();
    void canRetryChanged();
    void scanningChanged();
    void skippedFilesChanged();
    void preparedChanged();
    void restoreFailed(const QString &url, const QString &reason);

private:
    /// An image and what ends its tool; shared with its run, which may outlive the row.
    struct Job {
        ImageInfo info;
        ToolStopper stopper;
        /// Where the row was when last seen; rows only move up from there.
        int rowHint = 0;
        /// Done without a file written: the source is its own result.
        bool unchanged = false;
        /// Why the image may never be optimised as it was added, however often retried.
        QString refused;
        /// Held while its tools run, not while its result is verified.
        Quota::Share toolSlot;
    };
    using Entry = std::shared_ptr<Job>;

    Entry makeEntry(const QUrl &url, const QUrl &newUrl, const FileProbe &probe);
    void append(QList<Entry> &&added);
    void addFound(const QList<FolderScanner::Found> &images, const QStringList &skipped);
    /// Lists what the scanner found a chunk at a time, each a short turn of
    /// the event loop, so that a tree of 100,000 files never stalls the window.
    void listFound();
    void updateScanning();
    /// Gives every free tool slot to a waiting row, in row order, so that no
    /// slot is free while rows wait.
    void startJobs();
    QCoro::Task<> run(Entry entry, ConsoleLog *log);
    QCoro::Task<> restore(Entry entry);
    static bool isSettled(ImageState state);
    int jobLimit() const;
    ConsoleLog *consoleLog();
    int rowOf(Job &entry) const;
    void announce(int row, const QList<int> &roles);
    void updateRunning();
    void setStopping(bool stopping);
    void setState(ImageInfo &image, ImageState state);
    /// Whether the result's name is free for @p image, or its own; else sets its error.
    bool claimResult(ImageInfo &image);
    void forgetResult(const ImageInfo &image);

    /// Not noexcept, so that the tables keep each hash: moving an element
    /// into a larger one then hashes no URL again.
    struct UrlHash {
        size_t operator()(const QUrl &url) const
        {
            return qHash(url);
        }
    };

    QList<Entry> m_entries;
    SteppedHash<std::unordered_set<QUrl, UrlHash>> m_urls;
    /// The source of each result that is not its source's own file: two
    /// images must never share one.
    SteppedHash<std::unordered_map<QUrl, QUrl, UrlHash>> m_resultSources;
    std::deque<Entry> m_queue;
    Quota m_toolSlots{1};
    /// Found in folders, not yet listed.
    std::deque<FolderScanner::Found> m_found;
    QTimer m_listing;
    /// Images listed in one chunk, grown or shrunk to the time each takes.
    qsizetype m_chunk = 64;
    bool m_scanning = false;
    bool m_preparing = false;
    bool m_prepared = false;
    FolderScanner m_scanner;
    /// Counted once however often their folder is added.
    QSet<QString> m_skippedFiles;
    QStringList m_skippedPaths;
    /// Rows whose tools run or whose results are verified.
    int m_atWork = 0;
    /// Goes on with the starts that did not fit in one turn.
    QTimer m_startLater;
    bool m_starting = false;
    bool m_running = false;
    /// Held while running.
    std::optional<ToolLookupScope> m_toolLookups;
    bool m_stopping = false;
    int m_retryable = 0;
    QPointer<ConsoleLog> m_log;
};
