// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QQmlEngine>

#include "originals.h"
#include "setupcheck.h"

// The engine's types as the QML module shows them: the engine itself knows
// nothing of QML.

struct OriginalsForeign {
    Q_GADGET
    QML_FOREIGN(Originals)
    QML_NAMED_ELEMENT(Originals)
    QML_SINGLETON

public:
    static Originals *create(QQmlEngine *, QJSEngine *)
    {
        QJSEngine::setObjectOwnership(Originals::self(), QJSEngine::CppOwnership);
        return Originals::self();
    }
};

struct SetupCheckForeign {
    Q_GADGET
    QML_FOREIGN(SetupCheck)
    QML_NAMED_ELEMENT(SetupCheck)
};
