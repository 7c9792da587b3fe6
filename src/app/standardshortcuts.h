// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

/// The user's own keys for KDE's standard actions, for QML's Shortcut.
class StandardShortcuts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    /// Opens the settings; Ctrl+Shift+, unless the user chose other keys.
    Q_PROPERTY(QVariantList preferences READ preferences CONSTANT)

public:
    using QObject::QObject;

    QVariantList preferences() const;
};
