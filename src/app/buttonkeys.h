// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>

/// Lets Return and Enter press a focused button, as Space does. Qt Quick leaves
/// that key to the platform theme, and only Plasma's theme adds Return.
/// Installed on the application, it turns either key into Space for buttons.
class ButtonKeys : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
