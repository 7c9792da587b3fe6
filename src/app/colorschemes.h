// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <QQmlEngine>

/// The color schemes KColorSchemeManager offers, and the one in use. The
/// first, "Default", follows the desktop's scheme.
class ColorSchemes : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QAbstractItemModel *model READ model CONSTANT)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged)

public:
    explicit ColorSchemes(QObject *parent = nullptr);

    QAbstractItemModel *model() const;
    int currentIndex() const;

    /// Applies and remembers the scheme of this row of the model.
    Q_INVOKABLE void activate(int row);

    /// Outside Plasma, KColorSchemeManager's default picks Breeze Light or
    /// Dark from the light/dark preference and ignores a scheme set in
    /// kdeglobals; this takes that scheme while the user chose none here.
    static void followDesktopScheme();

Q_SIGNALS:
    void currentIndexChanged();
};
