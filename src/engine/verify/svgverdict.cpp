// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "svgverdict.h"

#include <QCoreApplication>
#include <QFileInfo>

// Finds the checking program and carries its verdict across the process boundary as text: a line
// with one word, then the reason. svgVerdict() writes what svgVerdictFrom() reads, so their words
// must change together.
QString svgCheckProgram()
{
    const QFileInfo beside(QCoreApplication::applicationDirPath() + QStringLiteral("/pixtrim-svgcheck"));
    return beside.isExecutable() ? beside.absoluteFilePath() : QStringLiteral(PIXTRIM_LIBEXEC_DIR "/pixtrim-svgcheck");
}

QByteArray svgVerdict(const Verification &verification)
{
    const QByteArray word = verification.passed ? "passed" : verification.looksDifferent ? "differs" : "refused";
    return word + '\n' + verification.reason.toUtf8() + '\n';
}

Verification svgVerdictFrom(const QByteArray &printed)
{
    const qsizetype end = printed.indexOf('\n');
    // Without a line break, end is -1 and the word comes out empty, so output cut that early is
    // refused.
    const QByteArray word = printed.left(end);
    const QString reason = end < 0 ? QString() : QString::fromUtf8(printed.mid(end + 1)).trimmed();
    if (word == "passed") {
        return {true, {}, -1};
    }
    if (word == "differs" || word == "refused") {
        return svgRefusal(reason, word == "differs");
    }
    return svgRefusal(QStringLiteral("the check of the drawing said nothing that could be read"));
}
