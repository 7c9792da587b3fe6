// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "imagemodel.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>

#include <KLocalizedString>

#include "consolelog.h"
#include "optimizer.h"
#include "pixtrimconfig.h"

using namespace Qt::StringLiterals;

ImageModel::ImageModel(QObject *parent)
    : QAbstractListModel(parent)
{
    m_nextStart.setSingleShot(true);
    m_nextStart.setInterval(0);
    connect(&m_nextStart, &QTimer::timeout, this, &ImageModel::startJobs);
    connect(&m_scanner, &FolderScanner::found, this, &ImageModel::addFound);
    connect(&m_scanner, &FolderScanner::scanningChanged, this, &ImageModel::scanningChanged);
}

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
    const ImageInfo &image = m_entries.at(index.row())->info;
    switch (role) {
    case Qt::DisplayRole:
        return image.url.fileName(QUrl::FullyDecoded);
    case FilenameRole:
        return image.url.toDisplayString();
    case SizeRole:
        return image.size == -1 ? QVariant() : QVariant(image.size);
    case NewSizeRole:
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
        return image.newUrl.toDisplayString();
    case DetailRole:
        return image.detail;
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
    };
}

void ImageModel::addImages(const QList<QUrl> &paths)
{
    const bool safeMode = Config::safeMode();
    const QString suffix = Config::suffix();
    QMimeDatabase mimeDatabase;
    QList<Entry> added;
    for (const QUrl &url : paths) {
        if (m_urls.contains(url)) {
            continue;
        }
        const QString path = url.toLocalFile();
        if (!path.isEmpty() && QFileInfo(path).isDir()) {
            m_scanner.scan(QDir::cleanPath(path), safeMode, suffix);
            continue;
        }
        m_urls.insert(url);
        added.append(makeEntry(url, resultUrl(url, safeMode, suffix), probeFile(path, mimeDatabase)));
    }
    append(std::move(added));
    startJobs();
}

void ImageModel::addFound(const QList<FolderScanner::Found> &images, const QStringList &skipped)
{
    QList<Entry> added;
    for (const FolderScanner::Found &image : images) {
        if (m_urls.insert(image.url).second) {
            added.append(makeEntry(image.url, image.newUrl, image.probe));
        }
    }
    append(std::move(added));
    const qsizetype skippedBefore = m_skippedFiles.size();
    for (const QString &path : skipped) {
        m_skippedFiles.insert(path);
    }
    if (m_skippedFiles.size() != skippedBefore) {
        Q_EMIT skippedFilesChanged();
    }
    startJobs();
}

ImageModel::Entry ImageModel::makeEntry(const QUrl &url, const QUrl &newUrl, const FileProbe &probe)
{
    auto entry = std::make_shared<Job>();
    ImageInfo &image = entry->info;
    image.url = url;
    image.newUrl = newUrl;
    image.size = probe.size;
    image.type = probe.type;
    if (!probe.error.isEmpty()) {
        // Settled at once, so no view waits for it.
        image.error = probe.error;
        setState(image, ImageState::Failed);
    } else {
        m_queue.push_back(entry);
    }
    return entry;
}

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
        m_queue.erase(std::find(m_queue.begin(), m_queue.end(), entry));
    } else if (entry->info.state == ImageState::Working) {
        // Nobody would take its result.
        entry->stopper.stop();
    }
    // Gone from the list, it counts towards nothing.
    setState(entry->info, ImageState::Waiting);
    beginRemoveRows({}, index, index);
    // A run still holding the entry keeps it alive until its tool is done.
    m_urls.erase(entry->info.url);
    m_entries.removeAt(index);
    endRemoveRows();
    updateRunning();
}

void ImageModel::stop()
{
    m_scanner.cancel();
    m_nextStart.stop();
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
}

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
        // The file may have been mended, or changed, since.
        const FileProbe probe = probeFile(image.url.toLocalFile(), mimeDatabase);
        image.size = probe.size;
        image.type = probe.type;
        image.error = probe.error;
        if (!probe.error.isEmpty()) {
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

void ImageModel::clear()
{
    m_scanner.cancel();
    m_nextStart.stop();
    m_queue.clear();
    QList<Entry> atWork;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry->info.state == ImageState::Working) {
            entry->rowHint = int(atWork.size());
            atWork.append(entry);
        } else {
            setState(entry->info, ImageState::Waiting);
        }
    }
    if (atWork.size() != m_entries.size()) {
        beginResetModel();
        m_entries = std::move(atWork);
        m_urls.clear();
        for (const Entry &entry : std::as_const(m_entries)) {
            m_urls.insert(entry->info.url);
        }
        endResetModel();
    }
    if (!m_skippedFiles.isEmpty()) {
        m_skippedFiles.clear();
        Q_EMIT skippedFilesChanged();
    }
    updateRunning();
}

bool ImageModel::running() const
{
    return m_running;
}

bool ImageModel::canRetry() const
{
    return m_retryable > 0;
}

bool ImageModel::scanning() const
{
    return m_scanner.isScanning();
}

int ImageModel::skippedFiles() const
{
    return int(m_skippedFiles.size());
}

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
        if (m_retryable == int(is)) {
            Q_EMIT canRetryChanged();
        }
    }
}

void ImageModel::updateRunning()
{
    const bool running = m_atWork > 0 || !m_queue.empty();
    if (running != m_running) {
        m_running = running;
        Q_EMIT runningChanged();
    }
}

int ImageModel::jobLimit() const
{
    return jobCount(Config::self());
}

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

void ImageModel::startJobs()
{
    // Its turn is taken already.
    if (m_nextStart.isActive()) {
        updateRunning();
        return;
    }
    if (!m_queue.empty() && m_atWork < jobLimit()) {
        const Entry entry = m_queue.front();
        m_queue.pop_front();
        ++m_atWork;
        updateRunning();
        setState(entry->info, ImageState::Working);
        announce(rowOf(*entry), {StateRole});
        run(entry, consoleLog());
    }
    if (!m_queue.empty() && m_atWork < jobLimit()) {
        m_nextStart.start();
    }
    updateRunning();
}

QCoro::Task<> ImageModel::run(Entry entry, ConsoleLog *log)
{
    QPointer<ImageModel> self(this);
    // The console outlives a model that goes while its image is at work.
    const QPointer<ConsoleLog> console(log);
    const QString source = entry->info.url.toLocalFile();
    const OptimizeResult result = co_await optimizeImage(Config::self(), entry->info, &entry->stopper);
    if (console) {
        for (const QString &text : result.console) {
            console->addEntry(text, source);
        }
    }
    if (!self) {
        co_return;
    }

    --m_atWork;
    ImageInfo &image = entry->info;
    image.error = result.error;
    image.reason = result.reason;
    image.detail = result.detail;
    ImageState state = ImageState::Failed;
    if (result.outcome == OptimizeResult::Outcome::Optimized) {
        image.newSize = QFileInfo(image.newUrl.toLocalFile()).size();
        state = ImageState::Done;
    } else if (result.outcome == OptimizeResult::Outcome::Stopped) {
        // The sizes stay as they were: nothing was changed.
        state = ImageState::Stopped;
    }
    // A removed row counts towards nothing any more.
    if (const int row = rowOf(*entry); row >= 0) {
        setState(image, state);
        announce(row, {NewSizeRole, AlreadyOptimizedRole, StateRole, ErrorRole, ReasonRole, DetailRole});
    }
    // Several tools may end in one turn of the event loop: each next one
    // waits for a turn of its own.
    if (!m_queue.empty()) {
        m_nextStart.start();
    }
    updateRunning();
}
