// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QQmlEngine>

// Pairs the printed text with the path of its image and offers both to QML as rows. addEntry()
// only ever appends, so a row keeps its number once it has one.
struct LogEntry {
    QString output;
    QString imagePath;
};

/// What the optimising tools printed, one row per tool run, oldest first.
class ConsoleLog : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // ImageNameRole has no field behind it: data() works it out from imagePath on each call.
    enum Roles {
        OutputRole = Qt::UserRole + 1,
        ImagePathRole,
        ImageNameRole,
    };

    explicit ConsoleLog(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void addEntry(const QString &output, const QString &imagePath);
    int count() const;

Q_SIGNALS:
    void countChanged();

private:
    QList<LogEntry> m_entries;
};
