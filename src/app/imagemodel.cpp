// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "imagemodel.h"

#include <algorithm>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMimeDatabase>
#include <QtConcurrentRun>

#include <KLocalizedString>

#include "applogging.h"
#include "consolelog.h"
#include "donedatabase.h"
#include "imagelibraries.h"
#include "optimizer.h"
#include "originals.h"
#include "pixtrimconfig.h"

using namespace Qt::StringLiterals;

// Keeps the list of images and works through it. A URL comes in through addImages(), or from the
// folder scanner by way of addFound() and listFound(); makeEntry() queues it and append() gives it
// a row. startJobs() hands queued entries to run() while tool slots are free, and run() writes the
// outcome back and announces the row. List, queue and coroutine share each entry, so a row can go
// while its tool still runs. Entries must be in m_entries before startJobs(), which looks up their
// rows.
ImageModel::ImageModel(QObject *parent)
    : QAbstractListModel(parent)
{
    connect(&m_toolSlots, &Quota::freed, this, &ImageModel::startJobs);
    connect(&m_scanner, &FolderScanner::found, this, &ImageModel::addFound);
    connect(&m_scanner, &FolderScanner::scanningChanged, this, &ImageModel::updateScanning);
    // A single shot of 0 ms fires in a later turn of the event loop, so that drawing and input get
    // their turn between two chunks of listing.
    m_listing.setSingleShot(true);
    m_listing.setInterval(0);
    connect(&m_listing, &QTimer::timeout, this, &ImageModel::listFound);
    m_startLater.setSingleShot(true);
    m_startLater.setInterval(0);
    connect(&m_startLater, &QTimer::timeout, this, &ImageModel::startJobs);
}

// Tells the tools to stop but does not wait for them. A run() that resumes afterwards finds its
// QPointer null and returns before it touches a member.
ImageModel::~ImageModel()
{
    // The runs hold their entries, so the stoppers outlive this model.
    for (const Entry &entry : std::as_const(m_entries)) {
        entry->stopper.stop();
    }
}

int ImageModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant ImageModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Job &job = *m_entries.at(index.row());
    const ImageInfo &image = job.info;
    switch (role) {
    case Qt::DisplayRole:
        return image.url.fileName(QUrl::FullyDecoded);
    case FilenameRole:
        return image.url.toDisplayString();
    case SizeRole:
        // A size of -1 means unknown and goes out as an invalid QVariant, so that a view does not
        // show it as a number.
        return image.size == -1 ? QVariant() : QVariant(image.size);
    case NewSizeRole:
        // An equal size is reported as -1, no new size; AlreadyOptimizedRole tells that case
        // apart. With size 900, a newSize of 900 gives -1 and true, one of 700 gives 700 and
        // false.
        return image.newSize == image.size ? qint64(-1) : image.newSize;
    case AlreadyOptimizedRole:
        return image.newSize != -1 && image.newSize == image.size;
    case ErrorRole:
        return image.error;
    case ReasonRole:
        return image.reason;
    case StateRole:
        return int(image.state);
    case NewFilenameRole:
        // An unchanged image may have no file at newUrl, so its result is the source itself.
        return (job.unchanged ? image.url : image.newUrl).toDisplayString();
    case DetailRole:
        return image.detail;
    case FinishedBeforeRole:
        return image.finishedBefore;
    case PixelsChangedRole:
        return image.pixelsChanged;
    case SsimRole:
        return image.ssim;
    default:
        return {};
    }
}

QHash<int, QByteArray> ImageModel::roleNames() const
{
    return {
        {Qt::DisplayRole, QByteArrayLiteral("displayName")},
        {FilenameRole, QByteArrayLiteral("filename")},
        {SizeRole, QByteArrayLiteral("size")},
        {NewSizeRole, QByteArrayLiteral("newSize")},
        {AlreadyOptimizedRole, QByteArrayLiteral("alreadyOptimized")},
        {ErrorRole, QByteArrayLiteral("error")},
        {ReasonRole, QByteArrayLiteral("reason")},
        {StateRole, QByteArrayLiteral("imageState")},
        {NewFilenameRole, QByteArrayLiteral("newFilename")},
        {DetailRole, QByteArrayLiteral("detail")},
        {FinishedBeforeRole, QByteArrayLiteral("finishedBefore")},
        {PixelsChangedRole, QByteArrayLiteral("pixelsChanged")},
        {SsimRole, QByteArrayLiteral("ssim")},
    };
}

// Loads the libraries on a pool thread, once: m_preparing stays set afterwards, so later calls
// return at once. The watcher reports back on the model's thread, where m_prepared can be set
// without a lock.
void ImageModel::prepare()
{
    if (m_preparing) {
        return;
    }
    m_preparing = true;
    qCDebug(PIXTRIM_APP) << "loading the image libraries";
    auto *loading = new QFutureWatcher<void>(this);
    connect(loading, &QFutureWatcherBase::finished, this, [this, loading] {
        loading->deleteLater();
        m_prepared = true;
        Q_EMIT preparedChanged();
    });
    loading->setFuture(QtConcurrent::run([] {
        imageLibraries();
    }));
}

bool ImageModel::prepared() const
{
    return m_prepared;
}

// Lists files at once and leaves folders to the scanner, whose images arrive later through
// addFound(). A URL already listed, or given twice in one call, is passed over.
void ImageModel::addImages(const QList<QUrl> &paths)
{
    // Opened on a thread of its own while the images are listed, so that no
    // lookup and no result of theirs waits for it.
    DoneDatabase::self()->openAhead();
    const ResultNaming naming = resultNaming(Config::self());
    QMimeDatabase mimeDatabase;
    QList<Entry> added;
    for (const QUrl &url : paths) {
        if (m_urls.contains(url)) {
            continue;
        }
        const QString path = url.toLocalFile();
        if (!path.isEmpty() && QFileInfo(path).isDir()) {
            m_scanner.scan(QDir::cleanPath(path), naming);
            updateScanning();
            continue;
        }
        m_urls.insert(url);
        FileProbe probe = probeFile(path, mimeDatabase);
        const QUrl newUrl = resultUrl(url, probe.type, naming);
        // An output folder that holds the file itself would have its result
        // replace it, now and on every retry; a conversion kept in its own format too.
        const bool ownFolder = !naming.outputFolder.isEmpty() && ownFormatUrl(newUrl, url) == url;
        if (ownFolder) {
            probe.error = i18nc("@info", "The output folder is the image's own folder; its result would replace it");
        }
        added.append(makeEntry(url, newUrl, probe));
        // Kept apart from the error because retry() overwrites that with a fresh probe, which
        // knows nothing of the folder. A non-empty refusal makes retry() leave the entry failed.
        added.constLast()->refused = ownFolder ? probe.error : QString();
    }
    append(std::move(added));
    startJobs();
}

// Only stores what the scanner found; listFound() makes the rows in small chunks. A skipped path
// is counted once however often it is reported, and the signal is sent only when the set has
// grown.
void ImageModel::addFound(const QList<FolderScanner::Found> &images, const QStringList &skipped)
{
    m_found.insert(m_found.end(), images.cbegin(), images.cend());
    if (!m_found.empty() && !m_listing.isActive()) {
        m_listing.start();
    }
    const qsizetype skippedBefore = m_skippedFiles.size();
    for (const QString &path : skipped) {
        if (!m_skippedFiles.contains(path)) {
            m_skippedFiles.insert(path);
            m_skippedPaths.append(path);
        }
    }
    if (m_skippedFiles.size() != skippedBefore) {
        Q_EMIT skippedFilesChanged();
    }
    updateScanning();
}

void ImageModel::listFound()
{
    // Within 2 ms a turn, the view's new rows included, while the first
    // images already go to work.
    constexpr auto turn = std::chrono::microseconds(2000);
    QElapsedTimer clock;
    clock.start();
    QList<Entry> added;
    const qsizetype count = std::min<qsizetype>(m_chunk, qsizetype(m_found.size()));
    for (qsizetype i = 0; i < count; ++i) {
        // A reference into m_found, valid only until the pop below, so the entry is made first.
        const FolderScanner::Found &image = m_found.front();
        if (m_urls.insert(image.url).second) {
            added.append(makeEntry(image.url, image.newUrl, image.probe));
        }
        m_found.pop_front();
    }
    append(std::move(added));
    startJobs();
    const auto took = std::chrono::nanoseconds(clock.nsecsElapsed());
    // Aims at 1 to 2 ms a turn: a chunk of 64 that took 0.8 ms grows to 128, one that took 3 ms
    // shrinks to 32, and 16 is the least it shrinks to. A chunk cut short by the end of m_found
    // does not grow, as its time says little about a full one.
    if (took < turn / 2 && count == m_chunk) {
        m_chunk *= 2;
    } else if (took > turn) {
        m_chunk = std::max<qsizetype>(16, m_chunk / 2);
    }
    if (!m_found.empty()) {
        m_listing.start();
    }
    updateScanning();
}

// Images found but not yet listed count as scanning too, so the flag does not drop between the end
// of the folder walk and the last rows.
void ImageModel::updateScanning()
{
    const bool scanning = m_scanner.isScanning() || !m_found.empty();
    if (scanning != m_scanning) {
        m_scanning = scanning;
        Q_EMIT scanningChanged();
    }
}

// Makes an entry that is either failed already or in m_queue. It has no row yet: the caller has to
// append() it before startJobs() runs.
ImageModel::Entry ImageModel::makeEntry(const QUrl &url, const QUrl &newUrl, const FileProbe &probe)
{
    auto entry = std::make_shared<Job>();
    ImageInfo &image = entry->info;
    image.url = url;
    image.newUrl = newUrl;
    image.size = probe.size;
    image.type = probe.type;
    // The name is claimed even for a file whose probe failed, so that a later image cannot take it
    // before a retry.
    if (!claimResult(image)) {
        setState(image, ImageState::Failed);
        return entry;
    }
    if (!probe.error.isEmpty()) {
        // Settled at once, so no view waits for it.
        image.error = probe.error;
        setState(image, ImageState::Failed);
    } else {
        m_queue.push_back(entry);
    }
    return entry;
}

// Takes entries that have no row yet. An empty batch returns early, since beginInsertRows() must
// not be given a last row before its first.
void ImageModel::append(QList<Entry> &&added)
{
    if (added.isEmpty()) {
        return;
    }
    const int first = int(m_entries.size());
    for (qsizetype i = 0; i < added.size(); ++i) {
        added.at(i)->rowHint = first + int(i);
    }
    // One announcement for the whole batch keeps a drop of thousands of files fast.
    beginInsertRows({}, first, first + int(added.size()) - 1);
    m_entries.append(std::move(added));
    endInsertRows();
}

void ImageModel::removeImage(int index)
{
    if (index < 0 || index >= m_entries.size()) {
        return;
    }
    const Entry entry = m_entries.at(index);
    if (entry->info.state == ImageState::Waiting) {
        // The erase needs a match: a listed entry that is Waiting has to be in m_queue, as erasing
        // the end iterator is undefined.
        m_queue.erase(std::ranges::find(m_queue, entry));
    } else if (entry->info.state == ImageState::Working) {
        // Nobody would take its result.
        entry->stopper.stop();
    }
    // Gone from the list, it counts towards nothing.
    setState(entry->info, ImageState::Waiting);
    beginRemoveRows({}, index, index);
    // A run still holding the entry keeps it alive until its tool is done.
    m_urls.erase(entry->info.url);
    forgetResult(entry->info);
    m_entries.removeAt(index);
    endRemoveRows();
    updateRunning();
}

// Drops what is still to be listed, marks queued entries Stopped and tells running tools to stop.
// Rows at work stay Working until their run() resumes and settles them.
void ImageModel::stop()
{
    m_scanner.cancel();
    m_found.clear();
    m_listing.stop();
    updateScanning();
    // Start values that any row replaces; last stays -1 when the queue is empty. Queued rows 3, 4
    // and 9 give one announcement for 3 to 9.
    int first = int(m_entries.size());
    int last = -1;
    for (const Entry &entry : m_queue) {
        const int row = rowOf(*entry);
        first = std::min(first, row);
        last = std::max(last, row);
        setState(entry->info, ImageState::Stopped);
    }
    m_queue.clear();
    if (last >= 0) {
        // The waiting rows are mostly one stretch: one announcement for all.
        Q_EMIT dataChanged(index(first, 0), index(last, 0), {StateRole});
    }
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry->info.state == ImageState::Working) {
            entry->stopper.stop();
        }
    }
    updateRunning();
    // After updateRunning(), so that m_running tells whether tools are still at work; with none
    // left there is nothing to wait for and stopping stays false.
    setStopping(m_running);
}

// Queues again what was stopped or failed, apart from unsupported files. Each file is probed
// afresh, and one that still has an error goes straight back to Failed.
void ImageModel::retry()
{
    QMimeDatabase mimeDatabase;
    int first = int(m_entries.size());
    int last = -1;
    for (int row = 0; row < m_entries.size(); ++row) {
        const Entry &entry = m_entries.at(row);
        ImageInfo &image = entry->info;
        if (image.state != ImageState::Stopped && (image.state != ImageState::Failed || image.type == ImageType::Unsupported)) {
            continue;
        }
        first = std::min(first, row);
        last = row;
        if (!entry->refused.isEmpty()) {
            continue;
        }
        // The file may have been mended, or changed, since.
        const FileProbe probe = probeFile(image.url.toLocalFile(), mimeDatabase);
        image.size = probe.size;
        image.type = probe.type;
        image.error = probe.error;
        // A name refused earlier may be free by now, if the image that held it was removed.
        // Claiming a name the image already holds succeeds as well.
        if (!probe.error.isEmpty() || !claimResult(image)) {
            setState(image, ImageState::Failed);
            continue;
        }
        // A stopper ends its work for good.
        entry->stopper = ToolStopper();
        entry->rowHint = row;
        setState(image, ImageState::Waiting);
        m_queue.push_back(entry);
    }
    if (last >= 0) {
        Q_EMIT dataChanged(index(first, 0), index(last, 0), {SizeRole, NewSizeRole, AlreadyOptimizedRole, StateRole, ErrorRole});
    }
    startJobs();
}

// Runs a finished image once more; other states are left alone. The values of the last run are
// reset first, so that the row does not show an old result while it waits.
void ImageModel::optimizeAgain(int index)
{
    if (index < 0 || index >= m_entries.size()) {
        return;
    }
    const Entry &entry = m_entries.at(index);
    ImageInfo &image = entry->info;
    if (image.state != ImageState::Done) {
        return;
    }
    QMimeDatabase mimeDatabase;
    const FileProbe probe = probeFile(image.url.toLocalFile(), mimeDatabase);
    image.size = probe.size;
    image.type = probe.type;
    image.error = probe.error;
    image.newSize = -1;
    image.detail.clear();
    image.finishedBefore = false;
    if (!probe.error.isEmpty()) {
        setState(image, ImageState::Failed);
    } else {
        // Reaches optimizeImage() with the rest of the info and is cleared by run() afterwards, so
        // it holds for one completed run.
        image.redo = true;
        entry->stopper = ToolStopper();
        entry->rowHint = index;
        setState(image, ImageState::Waiting);
        m_queue.push_back(entry);
    }
    announce(index, {SizeRole, NewSizeRole, AlreadyOptimizedRole, StateRole, ErrorRole, DetailRole, FinishedBeforeRole});
    startJobs();
}

bool ImageModel::claimResult(ImageInfo &image)
{
    if (image.newUrl == image.url) {
        return true;
    }
    const auto [owner, isNew] = m_resultSources.insert({image.newUrl, image.url});
    if (isNew || owner->second == image.url) {
        return true;
    }
    // The first image keeps the name, and nothing is overwritten.
    image.error = i18nc("@info %1 is a file", "Its result would take the name of the result of %1", owner->second.toDisplayString(QUrl::PreferLocalFile));
    return false;
}

void ImageModel::forgetResult(const ImageInfo &image)
{
    // Only the holder frees the name: an image that was refused it has the same newUrl, and
    // removing that one must not release the other's claim.
    if (const auto *owner = m_resultSources.find(image.newUrl); owner && owner->second == image.url) {
        m_resultSources.erase(image.newUrl);
    }
}

// Empties the list except for images at work, whose rows stay until run() has settled them.
void ImageModel::clear()
{
    m_scanner.cancel();
    m_found.clear();
    m_listing.stop();
    updateScanning();
    m_queue.clear();
    QList<Entry> atWork;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry->info.state == ImageState::Working) {
            // The kept entries move up, and rowOf() searches only upwards from the hint, so it is
            // set to the row each will have.
            entry->rowHint = int(atWork.size());
            atWork.append(entry);
        } else {
            // Waiting is not a retryable state, so setState() takes the dropped row out of the
            // count behind canRetry().
            setState(entry->info, ImageState::Waiting);
        }
    }
    // When every row is at work nothing goes, and views are spared a reset.
    if (atWork.size() != m_entries.size()) {
        beginResetModel();
        m_entries = std::move(atWork);
        m_urls.clear();
        m_resultSources.clear();
        for (const Entry &entry : std::as_const(m_entries)) {
            m_urls.insert(entry->info.url);
            if (entry->info.newUrl != entry->info.url) {
                m_resultSources.insert({entry->info.newUrl, entry->info.url});
            }
        }
        endResetModel();
    }
    if (!m_skippedFiles.isEmpty()) {
        m_skippedFiles.clear();
        m_skippedPaths.clear();
        Q_EMIT skippedFilesChanged();
    }
    updateRunning();
}

bool ImageModel::running() const
{
    return m_running;
}

bool ImageModel::stopping() const
{
    return m_stopping;
}

void ImageModel::setStopping(bool stopping)
{
    if (stopping != m_stopping) {
        m_stopping = stopping;
        Q_EMIT stoppingChanged();
    }
}

bool ImageModel::canRetry() const
{
    return m_retryable > 0;
}

bool ImageModel::scanning() const
{
    return m_scanning;
}

int ImageModel::skippedFiles() const
{
    return int(m_skippedFiles.size());
}

QStringList ImageModel::skippedPaths() const
{
    QStringList paths = m_skippedPaths;
    paths.sort();
    return paths;
}

void ImageModel::restoreOriginal(int row)
{
    if (row < 0 || row >= m_entries.size() || !isSettled(m_entries.at(row)->info.state)) {
        return;
    }
    restore(m_entries.at(row));
}

bool ImageModel::isSettled(ImageState state)
{
    return state != ImageState::Waiting && state != ImageState::Working;
}

QCoro::Task<> ImageModel::restore(Entry entry)
{
    QPointer<ImageModel> self(this);
    const QUrl url = entry->info.url;
    // The model may be destroyed and the row moved or removed during this wait, hence the checks
    // below. The entry itself lives on in the coroutine's own copy of the pointer.
    const QString reason = co_await Originals::self()->restoreOriginal(url.toLocalFile());
    if (!self) {
        co_return;
    }
    const int row = rowOf(*entry);
    if (!reason.isEmpty()) {
        Q_EMIT restoreFailed(url.toDisplayString(), reason);
        co_return;
    }
    // Removed meanwhile, or put back in the queue: the row no longer shows that result.
    if (row < 0 || !isSettled(entry->info.state)) {
        co_return;
    }
    ImageInfo &image = entry->info;
    image.size = QFileInfo(url.toLocalFile()).size();
    image.newSize = -1;
    image.detail.clear();
    image.pixelsChanged = false;
    image.ssim = -1;
    setState(image, ImageState::Restored);
    announce(row, {SizeRole, NewSizeRole, AlreadyOptimizedRole, StateRole, DetailRole, PixelsChangedRole, SsimRole});
}

// Changes the state and keeps m_retryable in step; assigning the state directly would leave
// canRetry() out of date. It does not announce the row, which is left to the caller.
void ImageModel::setState(ImageInfo &image, ImageState state)
{
    const auto retryable = [](const ImageInfo &image) {
        return image.state == ImageState::Stopped || (image.state == ImageState::Failed && image.type != ImageType::Unsupported);
    };
    const bool was = retryable(image);
    image.state = state;
    const bool is = retryable(image);
    if (was != is) {
        m_retryable += is ? 1 : -1;
        // Signals only when the answer changes: going up, is equals 1 and matches a count of 0 to
        // 1; going down, it equals 0 and matches 1 to 0. A second failure, 1 to 2, sends nothing.
        if (m_retryable == int(is)) {
            Q_EMIT canRetryChanged();
        }
    }
}

// To be called after each change to m_queue or m_atWork. The tool lookups are set up or dropped
// before the signal, so its receivers already see the new state.
void ImageModel::updateRunning()
{
    const bool running = m_atWork > 0 || !m_queue.empty();
    if (running != m_running) {
        m_running = running;
        // A run looks each tool up once; the next sees what was installed meanwhile.
        if (running) {
            m_toolLookups.emplace();
        } else {
            m_toolLookups.reset();
        }
        Q_EMIT runningChanged();
    }
    if (!running) {
        setStopping(false);
    }
}

int ImageModel::jobLimit() const
{
    return jobCount(Config::self());
}

// Found on first use and then kept.
ConsoleLog *ImageModel::consoleLog()
{
    if (!m_log) {
        if (QQmlEngine *engine = qmlEngine(this)) {
            m_log = engine->singletonInstance<ConsoleLog *>("org.halden.pixtrim", "ConsoleLog");
        } else {
            // A model made outside QML keeps a log of its own.
            m_log = new ConsoleLog(this);
        }
    }
    return m_log;
}

// The row of an entry, or -1 when it is no longer listed. With a hint of 7 and two earlier rows
// removed, it tries 7, 6 and 5, finds it there and stores 5 for the next search.
int ImageModel::rowOf(Job &entry) const
{
    // Rows are only appended or removed, so an entry can only have moved up.
    for (int row = std::min(entry.rowHint, int(m_entries.size()) - 1); row >= 0; --row) {
        if (m_entries.at(row).get() == &entry) {
            entry.rowHint = row;
            return row;
        }
    }
    return -1;
}

void ImageModel::announce(int row, const QList<int> &roles)
{
    const QModelIndex changed = index(row, 0);
    Q_EMIT dataChanged(changed, changed, roles);
}

// Fills the free tool slots from the front of the queue. It is called after new work, when a slot
// is freed and from its own timer; the limit is read each time, so a changed setting counts from
// the next call.
void ImageModel::startJobs()
{
    // New work after a stop is not part of the stop.
    if (!m_queue.empty()) {
        setStopping(false);
    }
    // A row that ended at once gave its slot back: the loop below takes it.
    if (m_starting) {
        return;
    }
    m_starting = true;
    m_toolSlots.setCapacity(jobLimit());
    // Each start waits until its tool's exec, which on a busy machine waits
    // for a core: 15 at once kept the window from drawing for 40 ms. After a
    // few milliseconds the rest start in the next turns.
    constexpr auto turn = std::chrono::milliseconds(5);
    QElapsedTimer clock;
    clock.start();
    while (!m_queue.empty() && m_toolSlots.used() < m_toolSlots.capacity()) {
        if (clock.durationElapsed() >= turn) {
            m_startLater.start();
            break;
        }
        if (!m_toolSlots.tryTake(1)) {
            break;
        }
        const Entry entry = m_queue.front();
        m_queue.pop_front();
        entry->toolSlot = Quota::Share(&m_toolSlots, 1);
        // Counted before updateRunning(): taking the last entry empties the queue, and with
        // m_atWork still 0 the run would seem to have ended.
        ++m_atWork;
        updateRunning();
        // Set and announced before run(), which executes within this call up to its first wait and
        // may even finish there; done afterwards, this would overwrite the final state.
        setState(entry->info, ImageState::Working);
        announce(rowOf(*entry), {StateRole});
        run(entry, consoleLog());
    }
    m_starting = false;
    updateRunning();
}

// Takes the entry by value, so that its stopper, slot and info stay valid across the wait even
// when the row is removed meanwhile.
QCoro::Task<> ImageModel::run(Entry entry, ConsoleLog *log)
{
    QPointer<ImageModel> self(this);
    // The console outlives a model that goes while its image is at work.
    const QPointer<ConsoleLog> console(log);
    const QString source = entry->info.url.toLocalFile();
    const OptimizeResult result = co_await optimizeImage(Config::self(), entry->info, &entry->stopper, &entry->toolSlot);
    entry->toolSlot.release();
    if (console) {
        for (const QString &text : result.console) {
            console->addEntry(text, source);
        }
    }
    // Up to here only the entry and locals are used, since the model may have gone during the
    // wait.
    if (!self) {
        co_return;
    }

    --m_atWork;
    ImageInfo &image = entry->info;
    image.error = result.error;
    image.reason = result.reason;
    image.detail = result.detail;
    image.redo = false;
    image.finishedBefore = result.outcome == OptimizeResult::Outcome::AlreadyDone;
    image.pixelsChanged = result.pixelsChanged;
    image.ssim = result.ssim;
    // Stands for any outcome not named below.
    ImageState state = ImageState::Failed;
    if (result.outcome == OptimizeResult::Outcome::Optimized || image.finishedBefore) {
        if (!result.newUrl.isEmpty()) {
            image.newUrl = result.newUrl;
        }
        // Nothing to gain, or done before with nothing to gain: the source itself is the result.
        const QFileInfo written(image.newUrl.toLocalFile());
        entry->unchanged = result.unchanged || !written.exists();
        // An unchanged image gets its own size as the new one, which data() reports as already
        // optimised.
        image.newSize = entry->unchanged ? image.size : written.size();
        state = ImageState::Done;
    } else if (result.outcome == OptimizeResult::Outcome::Stopped) {
        // The sizes stay as they were: nothing was changed.
        state = ImageState::Stopped;
    } else if (result.outcome == OptimizeResult::Outcome::Damaged) {
        state = ImageState::Warning;
    }
    // A removed row counts towards nothing any more.
    if (const int row = rowOf(*entry); row >= 0) {
        setState(image, state);
        announce(row,
                 {NewSizeRole,
                  AlreadyOptimizedRole,
                  StateRole,
                  ErrorRole,
                  ReasonRole,
                  DetailRole,
                  FinishedBeforeRole,
                  PixelsChangedRole,
                  SsimRole,
                  NewFilenameRole});
    }
    updateRunning();
}
