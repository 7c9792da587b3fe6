// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "libraries.h"

#include <exception>
#include <mutex>

#include <QFile>

#include <KLocalizedString>

#include <exiv2/exiv2.hpp>

#include "librarieslogging.h"

namespace
{
constexpr const char *s_orientation = "Exif.Image.Orientation";

Exiv2::Image::UniquePtr readImage(const QString &path)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] {
        // Parsing XMP from several threads needs this first.
        Exiv2::XmpParser::initialize();
        // Odd metadata is the tools' business; the reason of a failure comes back as an exception.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    return image;
}
}

bool Libraries::keepOrientation(const QString &source, const QString &result, QString *error)
{
    try {
        const auto original = readImage(source);
        const Exiv2::ExifData &exif = original->exifData();
        const auto tag = exif.findKey(Exiv2::ExifKey(s_orientation));
        if (tag == exif.end() || tag->count() == 0) {
            return true;
        }
        const int64_t orientation = tag->toInt64();
        // 1 is upright; values past 8 mean nothing to a viewer.
        if (orientation < 2 || orientation > 8) {
            return true;
        }
        const auto image = readImage(result);
        Exiv2::ExifData &resultExif = image->exifData();
        if (resultExif.findKey(Exiv2::ExifKey(s_orientation)) != resultExif.end()) {
            return true;
        }
        resultExif[s_orientation] = static_cast<uint16_t>(orientation);
        image->writeMetadata();
        return true;
    } catch (const std::exception &e) {
        // Exiv2's words name the work folder's file, which means nothing to the user.
        qCWarning(PIXTRIM_LIBRARIES) << "cannot keep the orientation of" << source << e.what();
        if (error) {
            *error = i18nc("@info", "Cannot keep the orientation of the picture");
        }
        return false;
    }
}
