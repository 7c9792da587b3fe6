// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QStringList>

/// Which of the optimising programs cannot be found on the search path.
class SetupCheck : public QObject
{
    Q_OBJECT

    Q_PROPERTY(bool isValidSetup READ isValidSetup NOTIFY isValidSetupChanged)
    Q_PROPERTY(QStringList missingPrograms READ missingPrograms NOTIFY missingProgramsChanged)
    /// Whether Qt's SQLite driver is there, without which Pixtrim remembers
    /// no finished image and so optimises each one again.
    Q_PROPERTY(bool hasSqlDriver READ hasSqlDriver NOTIFY isValidSetupChanged)

public:
    explicit SetupCheck(QObject *parent = nullptr);

    bool isValidSetup() const;
    QStringList missingPrograms() const;
    bool hasSqlDriver() const;

    Q_INVOKABLE void check();

Q_SIGNALS:
    void isValidSetupChanged();
    void missingProgramsChanged();

private:
    bool m_isValidSetup = true;
    bool m_hasSqlDriver = true;
    QStringList m_missingPrograms;
};
