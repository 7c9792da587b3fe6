// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <QUrl>
#include <QtPlugin>

class QWindow;

/// What the window asks of KIO's GUI and widgets and of KNotifications. They
/// live in a module loaded on first use: linked into the program, they and
/// the libraries they bring would cost every start the time to load them, for
/// a file opened or a notification at the end of a batch.
class DesktopIntegration
{
public:
    virtual ~DesktopIntegration() = default;

    /// Opens @p url in the application the desktop opens such files with.
    virtual void open(const QUrl &url) = 0;
    /// KIO's properties dialog of @p url, modal, deleted once closed.
    virtual void openProperties(const QUrl &url) = 0;
    /// The folder of @p url in the file manager, with the file selected.
    virtual void highlightInFileManager(const QUrl &url) = 0;
    /// Sends the notification @p event of pixtrim.notifyrc.
    virtual void notify(const QString &event, const QString &title, const QString &text, const QString &iconName, QWindow *window) = 0;

    /// The module's, loaded on the first call; null, with a warning in the
    /// log, when it cannot be loaded.
    static DesktopIntegration *instance();
};

#define DesktopIntegration_iid "org.halden.pixtrim.DesktopIntegration/1"
Q_DECLARE_INTERFACE(DesktopIntegration, DesktopIntegration_iid)
