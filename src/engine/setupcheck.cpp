// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "setupcheck.h"

#include <algorithm>

#include <QSqlDatabase>
#include <QStandardPaths>

#include "optimizertable.h"

// Looks up the programs of the tool table on the search path, asks Qt for its SQLite driver, and
// keeps the answers for the getters. The constructor runs check() once, so the getters have real
// results from the start. They only return what the last check() stored, so a program installed
// later shows up after another call.
SetupCheck::SetupCheck(QObject *parent)
    : QObject(parent)
{
    check();
}

bool SetupCheck::isValidSetup() const
{
    return m_isValidSetup;
}

QStringList SetupCheck::missingPrograms() const
{
    return m_missingPrograms;
}

bool SetupCheck::hasSqlDriver() const
{
    return m_hasSqlDriver;
}

void SetupCheck::check()
{
    m_missingPrograms.clear();
    const auto found = [](const QString &program) {
        return !QStandardPaths::findExecutable(program).isEmpty();
    };
    for (const ToolRow &row : toolTable()) {
        // A stand-in is wanted only in its row's place, and is named as that row.
        if (!row.standsInFor.isEmpty()) {
            continue;
        }
        const bool standIn = std::any_of(toolTable().cbegin(), toolTable().cend(), [&](const ToolRow &other) {
            return other.standsInFor == row.program && found(other.program);
        });
        if (!found(row.program) && !standIn) {
            m_missingPrograms.append(row.program);
        }
    }
    m_hasSqlDriver = QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"));
    m_isValidSetup = m_missingPrograms.isEmpty() && m_hasSqlDriver;
    // Emitted on every check, changed or not, and only once all three fields are set.
    Q_EMIT isValidSetupChanged();
    Q_EMIT missingProgramsChanged();
}
