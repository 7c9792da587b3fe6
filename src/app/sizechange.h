// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QQmlEngine>

/// The one text of a change of size, the same in the rows, the footer, the
/// notification and on the command line: "8.1 MiB → 8.0 MiB (−1.2 %)", the
/// sizes in the locale's way (KFormat), the change as a share of the size
/// before with one decimal, "−" for smaller and "+" for larger.
///
/// The share never claims more than is true: a change too small to show at
/// one decimal reads "−<0.1 %" (or "+<0.1 %"), since "−0.0 %" would look like
/// no change beside two sizes that differ and "−0.1 %" would overstate it;
/// a result that is not empty never reads "−100.0 %" but "−>99.9 %". Equal
/// sizes read "8.1 MiB (no change)", and from an empty file, which has no
/// share, only the sizes are given: "0 B → 20 B".
class SizeChange : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    /// @p before and @p after in bytes, both known (0 or more).
    Q_INVOKABLE static QString text(qint64 before, qint64 after);
};
