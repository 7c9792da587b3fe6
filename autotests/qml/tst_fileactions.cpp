// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <KPropertiesDialog>

#include "fileactions.h"

using namespace Qt::StringLiterals;

// Opens the properties dialog for a temporary file through FileActions and checks that the call
// returns with the dialog still open, modal and about that file, and that closing it deletes it.
// propertiesDialog() searches the application's top-level widgets for the dialog.
class FileActionsTest : public QObject
{
    Q_OBJECT

private:
    static KPropertiesDialog *propertiesDialog()
    {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget *widget : widgets) {
            if (auto dialog = qobject_cast<KPropertiesDialog *>(widget); dialog && dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    void propertiesDialogDoesNotBlockAndFreesItself()
    {
        QTemporaryDir dir;
        // The space in the name shows that the display form of the URL leads back to the same
        // file.
        QFile file(dir.filePath(u"picture one.png"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not really a picture");
        file.close();
        const QUrl url = QUrl::fromLocalFile(file.fileName());

        // Should the call wait for the dialog, this closes it and the test sees who did.
        bool closedByTimer = false;
        // A call that blocks in an event loop of its own still lets this timer fire.
        QTimer::singleShot(10000, this, [&closedByTimer] {
            if (KPropertiesDialog *dialog = propertiesDialog()) {
                closedByTimer = true;
                dialog->close();
            }
        });

        FileActions::openProperties(url.toDisplayString());
        QVERIFY(!closedByTimer);

        QPointer<KPropertiesDialog> dialog = propertiesDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->item().url(), url);

        dialog->close();
        // Polls, since deletion may wait for the event loop; QPointer turns null once the dialog
        // is gone.
        QTRY_VERIFY(dialog.isNull());
    }
};

QTEST_MAIN(FileActionsTest)
#include "tst_fileactions.moc"
