// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "consolelog.h"

#include <QFileInfo>

// Keeps the output of the tools as a list for views. addEntry() appends a row and announces it,
// and data() serves its text, its image's path and the file name cut from that path.
ConsoleLog::ConsoleLog(QObject *parent)
    : QAbstractListModel(parent)
{
}

int ConsoleLog::count() const
{
    return int(m_entries.size());
}

// Zero below any row, since the list is flat and no row has children.
int ConsoleLog::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant ConsoleLog::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const LogEntry &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case OutputRole:
        return entry.output;
    case ImagePathRole:
        return entry.imagePath;
    case ImageNameRole:
        return QFileInfo(entry.imagePath).fileName();
    default:
        return {};
    }
}

QHash<int, QByteArray> ConsoleLog::roleNames() const
{
    return {
        {OutputRole, QByteArrayLiteral("output")},
        {ImagePathRole, QByteArrayLiteral("imagePath")},
        {ImageNameRole, QByteArrayLiteral("imageName")},
    };
}

void ConsoleLog::addEntry(const QString &output, const QString &imagePath)
{
    // The new row's number is the old size, taken before the append: with 3 entries the fourth
    // becomes row 3. The append has to stay between the begin and end calls.
    const int row = int(m_entries.size());
    beginInsertRows({}, row, row);
    m_entries.append({output, imagePath});
    endInsertRows();
    Q_EMIT countChanged();
}
