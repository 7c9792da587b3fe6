// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>

#include <QList>
#include <QStringList>
#include <QUrl>

/// The files and folders a command line names, for the window and the batch mode alike.
namespace Arguments
{
/// The URLs @p arguments name, in their order: a file manager passes URLs, a
/// shell passes paths. Paths are made absolute against the current folder and
/// cleaned, so that the list's duplicate check sees through ./ and ../.
///
/// When a relative path has no current folder to start from (it was removed,
/// or its path is too long for the system), or an argument is empty, none of
/// them counts: returns nothing and puts the translated reason into @p error.
std::optional<QList<QUrl>> urlsOf(const QStringList &arguments, QString *error);
}
