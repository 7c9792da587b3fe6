// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "imagemodel.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QThread>

#include <QCoroTimer>

#include <KIO/JobUiDelegateFactory>
#include <KIO/OpenFileManagerWindowJob>
#include <KIO/OpenUrlJob>
#include <KLocalizedString>
#include <KPropertiesDialog>

#include "consolelog.h"
#include "optimizer.h"
#include "pixtrimconfig.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace
{
/// photo.jpg becomes photo-min.jpg: the extension stays last, so the new file
/// still opens with the same programs.
QUrl withSuffix(const QUrl &url, const QString &suffix)
{
    // Decoded, so that the suffix joins plain text; DecodedMode below then keeps a literal percent
    // sign in a name from being read as an escape.
    const QString path = url.path(QUrl::FullyDecoded);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Covers both no dot (-1) and a leading one (0): ".hidden" becomes ".hidden-min", while
    // "a.b.png" becomes "a.b-min.png".
    const QString newName = dot <= 0 ? QString(name + suffix) : QString(name.left(dot) + suffix + name.mid(dot));
    QUrl newUrl = url;
    newUrl.setPath(path.left(slash + 1) + newName, QUrl::DecodedMode);
    return newUrl;
}
}

ImageModel::ImageModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ImageModel::~ImageModel() = default;

int ImageModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant ImageModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const ImageInfo &image = *m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return image.url.fileName(QUrl::FullyDecoded);
    case FilenameRole:
        return image.url.toDisplayString();
    case SizeRole:
        return image.size == -1 ? QVariant() : QVariant(image.size);
    case NewSizeRole:
        // An unchanged size reads as -1, just like one not known yet; AlreadyOptimizedRole tells
        // the two apart. With 5000 bytes before and after, this gives -1 and that role true.
        return image.newSize == image.size ? qint64(-1) : image.newSize;
    case AlreadyOptimizedRole:
        return image.newSize != -1 && image.newSize == image.size;
    case ProcessedRole:
        return image.processed;
    case ErrorRole:
        return image.error;
    case StateRole:
        return int(image.state);
    case NewFilenameRole:
        return image.newUrl.toDisplayString();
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
        {ProcessedRole, QByteArrayLiteral("processed")},
        {ErrorRole, QByteArrayLiteral("error")},
        {StateRole, QByteArrayLiteral("state")},
        {NewFilenameRole, QByteArrayLiteral("newFilename")},
    };
}

void ImageModel::addImages(const QList<QUrl> &paths)
{
    const bool safeMode = Config::safeMode();
    const QString suffix = Config::suffix();
    QMimeDatabase mimeDatabase;
    QList<Entry> added;
    for (const QUrl &url : paths) {
        // Inserting right after this test also drops duplicates within the same batch.
        if (m_urls.contains(url)) {
            continue;
        }
        m_urls.insert(url);
        const QString path = url.toLocalFile();
        auto image = std::make_shared<ImageInfo>();
        image->url = url;
        image->newUrl = safeMode ? withSuffix(url, suffix) : url;
        image->size = QFileInfo(path).size();
        image->type = imageTypeOf(mimeDatabase.mimeTypeForFile(path, QMimeDatabase::MatchDefault).name());
        // Numbers grow with the row, which lets optimize() stop at the first entry that is too
        // new.
        image->sequence = m_nextSequence++;
        added.append(std::move(image));
    }
    if (!added.isEmpty()) {
        // One announcement for the whole batch keeps a drop of thousands of files fast.
        const int first = int(m_entries.size());
        // The last row is inclusive: 2 images added to 3 rows announce 3 to 4. An empty batch
        // would give a last row before the first, hence the test above.
        beginInsertRows({}, first, first + int(added.size()) - 1);
        m_entries.append(std::move(added));
        endInsertRows();
    }
    // Returns at once while a pass is running; its follow-up pass then takes the new rows.
    optimize();
}

void ImageModel::removeImage(int index)
{
    if (index < 0 || index >= m_entries.size()) {
        return;
    }
    beginRemoveRows({}, index, index);
    // A pass still holding the entry keeps it alive until its tool is done.
    m_urls.remove(m_entries.at(index)->url);
    // Rows below move up by one, so coroutines that remember a row must look it up again with
    // rowOf().
    m_entries.removeAt(index);
    endRemoveRows();
}

bool ImageModel::running() const
{
    return m_running;
}

void ImageModel::setRunning(bool running)
{
    m_running = running;
    Q_EMIT runningChanged();
}

ConsoleLog *ImageModel::consoleLog()
{
    if (QQmlEngine *engine = qmlEngine(this)) {
        return engine->singletonInstance<ConsoleLog *>("org.halden.pixtrim", "ConsoleLog");
    }
    // A model made outside QML keeps a log of its own.
    if (!m_ownLog) {
        // Made once and owned by the model, which deletes it as its parent.
        m_ownLog = new ConsoleLog(this);
    }
    return m_ownLog;
}

// Searches upwards from a row the entry once had, so the cost is the distance it moved: an entry
// last seen at row 5 is found at 3 after two removals above it. Gives -1 when it was removed. The
// hint is clamped because the list may have shrunk.
int ImageModel::rowOf(const ImageInfo *entry, int rowHint) const
{
    // Rows are only appended or removed, so an entry can only have moved up.
    for (int row = std::min(rowHint, int(m_entries.size()) - 1); row >= 0; --row) {
        if (m_entries.at(row).get() == entry) {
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

bool ImageModel::JobsAtMost::await_ready() const noexcept
{
    return model->m_jobsAtWork <= limit;
}

// There is room for one waiting coroutine only, which suffices because m_running admits a single
// pass at a time. process() resumes it once the count of jobs is down to the limit.
void ImageModel::JobsAtMost::await_suspend(std::coroutine_handle<> handle) noexcept
{
    model->m_waitingPass = handle;
    model->m_waitingLimit = limit;
}

// One pass over the rows, starting a tool for each unprocessed entry with at most the configured
// number at work. Each co_await lets other code add or remove rows or delete the model, so
// afterwards self is tested before any member is used and the row is looked up anew.
QCoro::Task<> ImageModel::optimize()
{
    if (m_running) {
        co_return;
    }
    setRunning(true);
    QPointer<ImageModel> self(this);
    ConsoleLog *log = consoleLog();
    // A setting of 0 or less means one job per core, and at least one if the count is unknown.
    const int jobs = Config::parallelJobs() > 0 ? Config::parallelJobs() : std::max(1, QThread::idealThreadCount());
    // Rows added from here on are left to the follow-up pass.
    const quint64 end = m_nextSequence;
    // A follow-up pass starts only if this one took an entry, so the chain ends with a pass that
    // finds nothing to do.
    bool tookEntry = false;

    for (int row = 0; row < m_entries.size() && m_entries.at(row)->sequence < end; ++row) {
        // This shared copy keeps the entry alive if its row is removed during a wait.
        Entry entry = m_entries.at(row);
        if (entry->processed) {
            continue;
        }
        if (entry->type == ImageType::Unsupported) {
            entry->processed = true;
            tookEntry = true;
            entry->state = ImageState::Failed;
            entry->error = i18nc("@info", "Unsupported file type");
            announce(row, {ProcessedRole, StateRole, ErrorRole});
            continue;
        }
        // Not needed for the first tool, nor with a single job, where the wait below already
        // returns to the event loop.
        if (m_jobsAtWork > 0 && jobs > 1) {
            // Forking several tools in one go would hold up the event loop.
            co_await QCoro::sleepFor(0ms);
            if (!self) {
                co_return;
            }
        }
        // Leaves room for the one about to start: with 4 jobs, the pass goes on once 3 or fewer
        // are at work.
        co_await JobsAtMost{this, jobs - 1};
        if (!self) {
            co_return;
        }
        // Rows above may have gone while this pass waited.
        if (const int current = rowOf(entry.get(), row); current >= 0) {
            // The loop goes on from the entry's new place: if it waited at row 6 and two rows
            // above went, it is now at 4 and 5 comes next.
            row = current;
        } else {
            // Gone itself; whatever slid past this point is left to the follow-up pass.
            row = std::min(row, int(m_entries.size())) - 1;
            // The loop's increment undoes the - 1, so the same row is looked at again, now holding
            // the next entry.
            continue;
        }
        entry->processed = true;
        tookEntry = true;
        entry->state = ImageState::Working;
        announce(row, {ProcessedRole, StateRole});
        // Counted before the call, because process() counts down when it ends, which may be before
        // it returns.
        ++m_jobsAtWork;
        // Not awaited, so the loop goes on as soon as process() first suspends.
        process(entry, row, log);
    }
    co_await JobsAtMost{this, 0};
    if (!self) {
        co_return;
    }

    // Must precede the call below, which would otherwise return at its own m_running test.
    setRunning(false);
    if (tookEntry) {
        optimize();
    }
}

QCoro::Task<> ImageModel::process(Entry entry, int rowHint, ConsoleLog *log)
{
    QPointer<ImageModel> self(this);
    const OptimizeResult result = co_await optimizeImage(Config::self(), *entry, log);
    if (!self) {
        co_return;
    }

    entry->error = result.error;
    if (result.outcome != OptimizeResult::Outcome::Failed) {
        // Measured on disk; a size equal to the old one makes the entry count as already
        // optimized.
        entry->newSize = QFileInfo(entry->newUrl.toLocalFile()).size();
        entry->state = ImageState::Done;
    } else {
        entry->state = ImageState::Failed;
    }
    // A removed entry has no row to announce, but its job must still be counted down below, or the
    // waiting pass would never wake.
    if (const int row = rowOf(entry.get(), rowHint); row >= 0) {
        announce(row, {NewSizeRole, ProcessedRole, AlreadyOptimizedRole, StateRole, ErrorRole});
    }

    --m_jobsAtWork;
    if (m_waitingPass && m_jobsAtWork <= m_waitingLimit) {
        // The pass runs on inside resume() and may wait again, so the handle is cleared first;
        // clearing it afterwards would lose the new one.
        std::exchange(m_waitingPass, nullptr).resume();
    }
}

void ImageModel::open(const QString &url)
{
    auto job = new KIO::OpenUrlJob(QUrl(url));
    job->setUiDelegate(KIO::createDefaultJobUiDelegate(KJobUiDelegate::AutoHandlingEnabled, nullptr));
    job->start();
}

void ImageModel::openProperties(const QString &url)
{
    auto dialog = new KPropertiesDialog(QUrl(url));
    // The dialog has no parent and show() does not block, so it has to delete itself.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->show();
}

void ImageModel::highlightInFileManager(const QString &url)
{
    KIO::highlightInFileManager({QUrl(url)}, QByteArray());
}
