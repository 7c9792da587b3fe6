// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <atomic>
#include <memory>

#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QUrl>

#include "imageinfo.h"

class QThread;

/// Lists the images beneath folders on worker threads and hands them over in
/// batches, so that a tree of tens of thousands of files never holds up the window.
///
/// Hidden files and folders are left out, links to folders are not followed,
/// and a file named like a sibling with the safe-mode suffix inserted is taken
/// for one of our results. The output folder is never entered. Our own
/// temporary files older than a day are removed on the way.
class FolderScanner : public QObject
{
    Q_OBJECT

public:
    struct Found {
        QUrl url;
        QUrl newUrl;
        FileProbe probe;
    };

    explicit FolderScanner(QObject *parent = nullptr);
    /// Cancels every scan and waits for its thread.
    ~FolderScanner() override;

    /// Starts listing @p folder; @p naming names the results, and its suffix
    /// tells our earlier results beside their sources apart.
    void scan(const QString &folder, const ResultNaming &naming);
    void cancel();
    bool isScanning() const;

Q_SIGNALS:
    /// Images found, in name order within each folder, and the other files
    /// passed over since the last batch.
    void found(const QList<FolderScanner::Found> &images, const QStringList &skipped);
    void scanningChanged();

private:
    struct Scan {
        QThread *thread = nullptr;
        std::shared_ptr<std::atomic_bool> cancelled;
    };

    QList<Scan> m_scans;
    /// Shared by the scans, whose threads the destructor ends first.
    QThreadPool m_probing;
};
