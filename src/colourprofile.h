// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

/// Puts the colour profile chunk of the PNG @p source into the PNG @p result
/// when the result lost it (pngquant drops it), since the profile decides how
/// the picture looks. Rewrites @p result; the rest of it stays. Returns false
/// with a translated reason in @p error (when not null) if either file cannot
/// be read or @p result cannot be written.
bool keepColourProfile(const QString &source, const QString &result, QString *error = nullptr);
