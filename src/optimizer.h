// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QCoroTask>

#include "imageinfo.h"
#include "toolprocess.h"

class Config;
class ConsoleLog;

// Each optimiser leaves the result at the entry's newUrl and logs what the tool
// printed. It returns an empty string when the image was optimised (or could not
// be made smaller), otherwise the translated reason. The source is never changed
// unless a complete, smaller (or equal) result replaces it in one rename.
QCoro::Task<QString> optimizeJpeg(Config *settings, const ImageInfo &image, ConsoleLog *log);
QCoro::Task<QString> optimizePng(Config *settings, const ImageInfo &image, ConsoleLog *log);
QCoro::Task<QString> optimizeSvg(Config *settings, const ImageInfo &image, ConsoleLog *log);
QCoro::Task<QString> optimizeWebp(Config *settings, const ImageInfo &image, ConsoleLog *log);
