// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QQmlEngine>

#include "pixtrimconfig.h"

/// The settings object as the singleton Config of org.halden.pixtrim.private,
/// so that only the settings page sees it and qmllint knows its properties.
struct ConfigSingleton {
    Q_GADGET
    QML_FOREIGN(Config)
    QML_NAMED_ELEMENT(Config)
    QML_SINGLETON

public:
    // One process-wide object for every engine; none of them owns it.
    static Config *create(QQmlEngine *, QJSEngine *)
    {
        Config *config = Config::self();
        QQmlEngine::setObjectOwnership(config, QQmlEngine::CppOwnership);
        return config;
    }
};
