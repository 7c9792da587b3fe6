// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "batchnotifier.h"

#include <KLocalizedString>

#include "desktopintegration.h"
#include "sizechange.h"

using namespace Qt::StringLiterals;

// Passes the end of a batch on to the desktop as a notification. The summary it is given reports
// how long the batch took; a batch that was long enough, and ended while the window was not
// active, is turned into a text from the summary's totals.
BatchNotifier::BatchNotifier(QObject *parent)
    : QObject(parent)
{
}

BatchSummary *BatchNotifier::summary() const
{
    return m_summary;
}

void BatchNotifier::setSummary(BatchSummary *summary)
{
    if (m_summary == summary) {
        return;
    }
    // Without this the summary before would go on reporting its batches here.
    if (m_summary) {
        disconnect(m_summary, nullptr, this, nullptr);
    }
    m_summary = summary;
    if (m_summary) {
        connect(m_summary, &BatchSummary::batchFinished, this, &BatchNotifier::batchFinished);
    }
    Q_EMIT summaryChanged();
}

bool BatchNotifier::shouldNotify(qint64 milliseconds) const
{
    // A batch of exactly the minimum length counts. With no window set, the length alone decides.
    return milliseconds >= m_minimumDuration && !(m_window && m_window->isActive());
}

QString BatchNotifier::text() const
{
    if (!m_summary) {
        return {};
    }
    // The first number picks singular or plural; the sizes fill %2.
    QString text = i18ncp("@info %2 is their sizes before and after and the change",
                          "%1 image optimized: %2.",
                          "%1 images optimized: %2.",
                          m_summary->optimized(),
                          SizeChange::text(m_summary->bytesBefore(), m_summary->bytesAfter()));
    if (m_summary->failed() > 0) {
        text += u' ' + i18ncp("@info", "%1 image failed.", "%1 images failed.", m_summary->failed());
    }
    return text;
}

void BatchNotifier::batchFinished(qint64 milliseconds)
{
    if (!shouldNotify(milliseconds)) {
        return;
    }
    // Where there is no desktop integration the batch ends silently.
    if (DesktopIntegration *desktop = DesktopIntegration::instance()) {
        desktop->notify(u"batchFinished"_s, i18nc("@title", "Images optimized"), text(), u"org.halden.pixtrim"_s, m_window);
    }
}
