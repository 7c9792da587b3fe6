// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "standardshortcuts.h"

#include <KStandardShortcut>

// Turns each key sequence KDE holds for the Preferences action into portable text, which is the
// same in every language, keeping their order.
QVariantList StandardShortcuts::preferences() const
{
    QVariantList sequences;
    const QList<QKeySequence> keys = KStandardShortcut::shortcut(KStandardShortcut::Preferences);
    for (const QKeySequence &key : keys) {
        sequences.append(key.toString(QKeySequence::PortableText));
    }
    return sequences;
}
