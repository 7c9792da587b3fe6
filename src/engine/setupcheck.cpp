// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "setupcheck.h"

#include <QSqlDatabase>
#include <QStandardPaths>

#include "optimizertable.h"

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
    const QStringList programs = toolPrograms();
    for (const QString &program : programs) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            m_missingPrograms.append(program);
        }
    }
    m_hasSqlDriver = QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"));
    m_isValidSetup = m_missingPrograms.isEmpty() && m_hasSqlDriver;
    Q_EMIT isValidSetupChanged();
    Q_EMIT missingProgramsChanged();
}
