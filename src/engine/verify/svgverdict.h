// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

#include "verifier.h"

/// The most pixels one rendering may have; two of them are held at a time.
inline constexpr qint64 svgRenderBudget = 4'000'000;

/// The program that runs verifySvg() in a process of its own, as a tool runs:
/// librsvg has no way to stop a drawing, and a hostile or merely heavy one
/// can take hours and gigabytes, which only the tools' limits bound.
/// Beside the running program, as in the build tree, or where it is installed.
QString svgCheckProgram();

/// verifySvg()'s verdict as that program prints it, and read back; a
/// verdict that cannot be read is a refusal.
QByteArray svgVerdict(const Verification &verification);
Verification svgVerdictFrom(const QByteArray &printed);

/// A verdict against an SVG result, with the untranslated @p reason.
inline Verification svgRefusal(const QString &reason, bool looksDifferent = false)
{
    Verification verification{false, reason, -1};
    verification.looksDifferent = looksDifferent;
    return verification;
}
