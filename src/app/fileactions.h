// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QQmlEngine>

/// What the desktop does with a file of the list: open it, show its
/// properties or show it in the file manager. None of them waits.
class FileActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    /// In the application the desktop opens such files with.
    Q_INVOKABLE static void open(const QString &url);
    /// KIO's properties dialog, modal, deleted once closed.
    Q_INVOKABLE static void openProperties(const QString &url);
    /// The folder in the file manager, with the file selected.
    Q_INVOKABLE static void highlightInFileManager(const QString &url);
};
