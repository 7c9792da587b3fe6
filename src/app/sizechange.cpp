// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "sizechange.h"

#include <cmath>

#include <KFormat>
#include <KLocalizedString>

QString SizeChange::text(qint64 before, qint64 after)
{
    const KFormat format;
    const QString from = format.formatByteSize(double(before));
    if (before == after) {
        return i18nc("@info:status a size that did not change", "%1 (no change)", from);
    }
    const QString to = format.formatByteSize(double(after));
    if (before <= 0) {
        return i18nc("@info:status sizes before and after; a change from an empty file has no share", "%1 → %2", from, to);
    }
    // Rounded here, so that the tests for the ends see the figure that is shown.
    const double tenths = std::round(double(std::abs(after - before)) / double(before) * 1000);
    const QLocale locale;
    // The sizes differ here, so zero means the change was rounded away: 4 bytes of 10,000 are 0.4
    // tenths.
    if (tenths == 0) {
        const QString least = locale.toString(0.1, 'f', 1);
        return after < before ? i18nc("@info:status sizes before and after, and a decrease below 0.1 percent", "%1 → %2 (−<%3 %)", from, to, least)
                              : i18nc("@info:status sizes before and after, and an increase below 0.1 percent", "%1 → %2 (+<%3 %)", from, to, least);
    }
    // Going from 1,000,000 bytes to 100 gives 999.9 tenths, rounded to 1000; a result of 0 bytes
    // passes by and reads 100.0.
    if (after < before && tenths >= 1000 && after > 0) {
        return i18nc("@info:status sizes before and after, and a decrease above 99.9 percent", "%1 → %2 (−>%3 %)", from, to, locale.toString(99.9, 'f', 1));
    }
    const QString share = locale.toString(tenths / 10, 'f', 1);
    return after < before ? i18nc("@info:status sizes before and after, and the decrease in percent", "%1 → %2 (−%3 %)", from, to, share)
                          : i18nc("@info:status sizes before and after, and the increase in percent", "%1 → %2 (+%3 %)", from, to, share);
}
