// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

// The module DesktopIntegration loads on first use: the only code of
// Pixtrim's that links KIO's GUI and widgets and KNotifications.

#include <QObject>
#include <QWindow>

#include <KIO/JobUiDelegateFactory>
#include <KIO/OpenFileManagerWindowJob>
#include <KIO/OpenUrlJob>
#include <KNotification>
#include <KPropertiesDialog>

#include "desktopintegration.h"

// Carries out the desktop requests with KIO and KNotifications. Each method starts its job, dialog
// or notification and returns without waiting, so nothing here reports back to the caller.
class DesktopPlugin : public QObject, public DesktopIntegration
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID DesktopIntegration_iid)
    Q_INTERFACES(DesktopIntegration)

public:
    void open(const QUrl &url) override
    {
        // No pointer is kept: a KJob deletes itself once it has finished.
        auto *job = new KIO::OpenUrlJob(url);
        job->setUiDelegate(KIO::createDefaultJobUiDelegate(KJobUiDelegate::AutoHandlingEnabled, nullptr));
        job->start();
    }

    void openProperties(const QUrl &url) override
    {
        auto *dialog = new KPropertiesDialog(url);
        // With no parent and no pointer kept, the dialog depends on this attribute to be freed
        // when it closes.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setModal(true);
        dialog->show();
    }

    void highlightInFileManager(const QUrl &url) override
    {
        KIO::highlightInFileManager({url}, QByteArray());
    }

    void notify(const QString &event, const QString &title, const QString &text, const QString &iconName, QWindow *window) override
    {
        // It closes after its timeout and then deletes itself, so it is not deleted here.
        auto *notification = new KNotification(event, KNotification::CloseOnTimeout);
        notification->setTitle(title);
        notification->setText(text);
        notification->setIconName(iconName);
        // The window is optional; a null one leaves the notification tied to no window.
        if (window) {
            notification->setWindow(window);
        }
        notification->sendEvent();
    }
};

#include "desktopplugin.moc"
