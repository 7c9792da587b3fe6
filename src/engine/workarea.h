// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Where the tools read and write. A folder the user shares with others can
// have its entries swapped for links at any moment, so no tool is ever given a
// path there: each works in a private folder that only this user can enter,
// and the frame moves a verified result into the target folder itself,
// through a descriptor of that folder.

/// A folder of this process alone, mode 0700, made with mkdtemp and locked
/// for its lifetime, so that a later run can tell it from one whose process died.
class WorkArea
{
public:
    /// The area for results bound for a folder on @p device: on that file
    /// system where one of the private places is, so the result is renamed
    /// rather than copied. Null when none of them can be made; @p error then
    /// holds the errno.
    static WorkArea *forDevice(dev_t device, int *error);

    WorkArea(const WorkArea &) = delete;
    WorkArea &operator=(const WorkArea &) = delete;
    ~WorkArea();

    const QString &path() const
    {
        return m_path;
    }
    int fd() const
    {
        return m_fd;
    }
    dev_t device() const
    {
        return m_device;
    }

private:
    WorkArea(const QString &path, int fd, dev_t device);
    static WorkArea *create(const QString &parent, int *error);

    QString m_path;
    int m_fd;
    dev_t m_device;
};

/// The prefix of the files the frame puts in a target folder for the time of a replace.
inline constexpr QByteArrayView s_temporaryPrefix(".pixtrim-");

/// Removes @p name from the folder @p dirFd when it is one of our temporary
/// files that no running Pixtrim holds: a regular file of this user whose lock
/// is free, left by a run that was killed.
void removeIfLeftover(int dirFd, const QByteArray &name);

/// removeIfLeftover() for every entry of the folder @p dirFd, once per folder
/// and process.
void sweepLeftovers(int dirFd);
