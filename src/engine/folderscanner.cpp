// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "folderscanner.h"

#include <QCollator>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeDatabase>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrentMap>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "workarea.h"

using namespace Qt::StringLiterals;

namespace
{
/// Whether @p name is a sibling's name with @p suffix inserted before the
/// extension, or a converted WebP or AVIF result of a sibling of another format.
bool isResultOf(const QByteArray &name, const QByteArray &suffix, const QSet<QByteArray> &siblings)
{
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray base = dot <= 0 ? name : name.left(dot);
    if (!base.endsWith(suffix) || base.size() == suffix.size()) {
        return false;
    }
    const QByteArray stem = base.chopped(suffix.size());
    if (siblings.contains(stem + (dot <= 0 ? QByteArray() : name.mid(dot)))) {
        return true;
    }
    const QByteArray extension = dot <= 0 ? QByteArray() : name.mid(dot + 1).toLower();
    if (extension != "webp" && extension != "avif") {
        return false;
    }
    for (const char *source : {".jpg", ".jpeg", ".png", ".webp", ".JPG", ".JPEG", ".PNG", ".WEBP"}) {
        if (siblings.contains(stem + source)) {
            return true;
        }
    }
    return false;
}

QByteArray folderPrefix(const QByteArray &folder)
{
    return folder.endsWith('/') ? folder : folder + '/';
}

class Walk
{
public:
    Walk(FolderScanner *scanner, QThreadPool *probing, const std::shared_ptr<std::atomic_bool> &cancelled, const ResultNaming &naming)
        : m_scanner(scanner)
        , m_probing(probing)
        , m_cancelled(cancelled)
        , m_naming(naming)
        , m_encodedSuffix(QFile::encodeName(safeSuffix(naming.suffix)))
        , m_output(naming.outputFolder.isEmpty() ? QByteArray() : QFile::encodeName(QDir::cleanPath(naming.outputFolder)))
    {
        m_collator.setNumericMode(true);
        m_clock.start();
    }

    void run(const QString &root)
    {
        m_root = root;
        QList<QByteArray> folders{QFile::encodeName(root)};
        if (isOutputFolder(folders.constFirst())) {
            folders.clear();
        }
        while (!folders.isEmpty() && !*m_cancelled) {
            const QByteArray folder = folders.takeLast();
            QList<QByteArray> subfolders = list(folder);
            // Depth first, in name order.
            std::ranges::reverse(subfolders);
            folders.append(subfolders);
        }
        probe();
    }

private:
    /// Handles the files of @p folder and returns its subfolders in name order.
    QList<QByteArray> list(const QByteArray &folder)
    {
        DIR *dir = ::opendir(folder.constData());
        if (!dir) {
            return {};
        }
        const int dirFd = ::dirfd(dir);
        QList<QByteArray> files;
        QList<QByteArray> subfolders;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name.startsWith('.')) {
                // A killed run's temporary file, which no lock holds any more.
                removeIfLeftover(dirFd, name);
                continue;
            }
            unsigned char type = entry->d_type;
            struct stat st;
            if (type == DT_UNKNOWN) {
                if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    continue;
                }
                type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
            }
            if (type == DT_LNK) {
                // A link counts as what it points to, but no folder is entered through one.
                if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) {
                    continue;
                }
                type = S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
            }
            if (type == DT_DIR) {
                if (!isOutputFolder(folderPrefix(folder) + name)) {
                    subfolders.append(name);
                }
            } else if (type == DT_REG) {
                files.append(name);
            } else {
                m_skipped.append(QFile::decodeName(folderPrefix(folder) + name));
            }
        }
        ::closedir(dir);

        const QSet<QByteArray> siblings(files.cbegin(), files.cend());
        const auto byName = [this](const QByteArray &a, const QByteArray &b) {
            return m_collator.compare(QFile::decodeName(a), QFile::decodeName(b)) < 0;
        };
        std::ranges::sort(files, byName);
        std::ranges::sort(subfolders, byName);
        const QByteArray prefix = folderPrefix(folder);
        for (const QByteArray &name : std::as_const(files)) {
            if (*m_cancelled) {
                return {};
            }
            if (!isResultOf(name, m_encodedSuffix, siblings)) {
                m_unprobed.append(QFile::decodeName(prefix + name));
            }
            // Small batches keep each turn of the window's event loop short.
            if (m_unprobed.size() >= 256 || m_clock.elapsed() >= 25) {
                probe();
            }
        }
        for (QByteArray &subfolder : subfolders) {
            subfolder.prepend(prefix);
        }
        return subfolders;
    }

    /// Whether @p folder is the output folder, by its name or, through
    /// another name for it, by its identity.
    bool isOutputFolder(const QByteArray &folder)
    {
        if (m_output.isEmpty()) {
            return false;
        }
        if (folder == m_output) {
            return true;
        }
        struct stat output;
        struct stat candidate;
        // Made by the first result while the listing runs, it may not exist yet.
        return ::stat(m_output.constData(), &output) == 0 && ::stat(folder.constData(), &candidate) == 0 && output.st_dev == candidate.st_dev
            && output.st_ino == candidate.st_ino;
    }

    /// Reads what the files listed since the last batch are, on the probing
    /// threads and this one, and hands them over in their order: a file's stat
    /// and first bytes took most of a listing's time on one thread.
    void probe()
    {
        if (!m_unprobed.isEmpty()) {
            const QStringList paths = std::exchange(m_unprobed, {});
            const auto probed =
                QtConcurrent::blockingMapped<QList<FolderScanner::Found>>(m_probing, paths, [this](const QString &path) -> FolderScanner::Found {
                    if (*m_cancelled) {
                        return {};
                    }
                    const QUrl url = QUrl::fromLocalFile(path);
                    FolderScanner::Found found{url, {}, probeFile(path, QMimeDatabase())};
                    // Made here, so that the window has less to do per row.
                    if (found.probe.type != ImageType::Unsupported) {
                        found.newUrl = resultUrl(url, found.probe.type, m_naming, m_root);
                    }
                    return found;
                });
            if (*m_cancelled) {
                return;
            }
            for (qsizetype i = 0; i < probed.size(); ++i) {
                if (probed.at(i).probe.type == ImageType::Unsupported) {
                    m_skipped.append(paths.at(i));
                } else {
                    m_batch.append(probed.at(i));
                }
            }
        }
        flush();
    }

    void flush()
    {
        if (m_batch.isEmpty() && m_skipped.isEmpty()) {
            return;
        }
        QMetaObject::invokeMethod(
            m_scanner,
            [scanner = m_scanner, batch = std::exchange(m_batch, {}), skipped = std::exchange(m_skipped, {}), cancelled = m_cancelled] {
                if (!*cancelled) {
                    Q_EMIT scanner->found(batch, skipped);
                }
            },
            Qt::QueuedConnection);
        m_clock.restart();
    }

    FolderScanner *m_scanner;
    QThreadPool *m_probing;
    std::shared_ptr<std::atomic_bool> m_cancelled;
    ResultNaming m_naming;
    QByteArray m_encodedSuffix;
    QByteArray m_output;
    QString m_root;
    QCollator m_collator;
    QElapsedTimer m_clock;
    /// Listed, in order, not yet probed.
    QStringList m_unprobed;
    QList<FolderScanner::Found> m_batch;
    QStringList m_skipped;
};
}

FolderScanner::FolderScanner(QObject *parent)
    : QObject(parent)
{
    // A few: the MIME database serves one thread at a time, and the tools want the cores.
    m_probing.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 3));
}

FolderScanner::~FolderScanner()
{
    cancel();
    for (const Scan &scan : std::as_const(m_scans)) {
        scan.thread->wait();
        delete scan.thread;
    }
}

void FolderScanner::scan(const QString &folder, const ResultNaming &naming)
{
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    QThread *thread = QThread::create([this, cancelled, folder, naming] {
        Walk(this, &m_probing, cancelled, naming).run(folder);
    });
    m_scans.append({thread, cancelled});
    // Queued after the last batch, which the thread posted before it finished.
    connect(thread, &QThread::finished, this, [this, thread] {
        thread->wait();
        m_scans.removeIf([thread](const Scan &scan) {
            return scan.thread == thread;
        });
        delete thread;
        if (m_scans.isEmpty()) {
            Q_EMIT scanningChanged();
        }
    });
    thread->start(QThread::LowPriority);
    if (m_scans.size() == 1) {
        Q_EMIT scanningChanged();
    }
}

void FolderScanner::cancel()
{
    for (const Scan &scan : std::as_const(m_scans)) {
        *scan.cancelled = true;
    }
}

bool FolderScanner::isScanning() const
{
    return !m_scans.isEmpty();
}
