// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QStringList>

// Pixtrim's modules, loaded on first use, lie in the plugin folder's pixtrim/.

/// Where the module file @p fileName lies relative to the program: where it is
/// installed, also when the whole tree was moved, as under DESTDIR, and in the
/// build tree, which has it at the same place relative to bin/.
QString pluginBesideProgram(const QString &fileName);

/// Where to look for @p fileName, the program's own first: another version's
/// module, in Qt's plugin folders, would not match the program.
QStringList pluginCandidates(const QString &fileName);
