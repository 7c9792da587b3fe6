// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "buttonkeys.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>

// Swallows Return and Enter, pressed or released, when they reach a focused button, and sends the
// button a Space in their place. Both halves are translated, since a button clicks on the release.
// The Space passes through this filter as well, but is let by because it is neither key.
bool ButtonKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
        return false;
    }
    const auto *key = static_cast<QKeyEvent *>(event);
    // Enter on the number pad carries the keypad modifier, which must not count; Shift, Ctrl and
    // the like leave the key alone.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return false;
    }
    auto *item = qobject_cast<QQuickItem *>(watched);
    // The button class is matched by name, which needs none of Qt's private headers.
    if (!item || !item->hasActiveFocus() || !item->inherits("QQuickAbstractButton")) {
        return false;
    }
    QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
    QCoreApplication::sendEvent(item, &space);
    // Whoever sent the key sees whether the button took it.
    event->setAccepted(space.isAccepted());
    return true;
}
