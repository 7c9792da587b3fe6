// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "decoder.h"
#include "fitting.h"

// The module's side of ImageLibraries: what the engine's functions of the
// same names did when it linked the libraries itself.
namespace Libraries
{
ShownImage inspectImage(const QString &path);
bool prepareImage(const QString &source, const Preparation &preparation, const QString &reference, const QString &jpeg, QString *error);
std::optional<MetadataBlocks> metadataBlocksOf(const QString &path);
bool keepOrientation(const QString &source, const QString &result, QString *error);
std::unique_ptr<Decoder> avifImageDecoder(const QString &path, bool strict);
}
