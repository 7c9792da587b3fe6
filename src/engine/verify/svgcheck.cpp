// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

// pixtrim-svgcheck SOURCE RESULT: draws both and prints the verdict, so that
// the engine can bound the drawing with a tool's limits and end it on Stop.

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

#include "svgrenderer.h"

int main(int argc, char **argv)
{
    const QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: pixtrim-svgcheck SOURCE RESULT\n", stderr);
        return 2;
    }
    const QByteArray verdict = svgVerdict(verifySvg(arguments.at(1), arguments.at(2)));
    return std::fwrite(verdict.constData(), 1, size_t(verdict.size()), stdout) == size_t(verdict.size()) && std::fflush(stdout) == 0 ? 0 : 1;
}
