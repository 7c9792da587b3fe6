// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "orientation.h"

#include "imagelibraries.h"

// Leaves the work to the image libraries; when imageLibraries() returns null, it fails with the
// reason left in missing, before touching either file.
bool keepOrientation(const QString &source, const QString &result, QString *error)
{
    QString missing;
    if (ImageLibraries *libraries = imageLibraries(&missing)) {
        return libraries->keepOrientation(source, result, error);
    }
    if (error) {
        *error = missing;
    }
    return false;
}
