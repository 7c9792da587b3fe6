// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "batchoptions.h"

#include <algorithm>
#include <optional>

#include <QCommandLineParser>
#include <QDir>
#include <QSize>

#include <KLocalizedString>

#include "batchmode.h"
#include "imageinfo.h"
#include "optimizer.h"
#include "optimizertable.h"
#include "pixtrimconfig.h"

using namespace Qt::StringLiterals;

namespace BatchOptions
{
// Takes the batch mode's options from their names to their effect. optionNames() reads the raw
// arguments for needsDisplay() and isRequested(), which decide before anything is parsed.
// addOptions() describes the options to the parser, and apply() later turns the parsed values into
// settings for this run, after checking them all. A new option needs its name here, a place in
// batchOptions() and in addOptions() and, if it changes a setting, a step in applyOverrides().
const QString batchOption = u"batch"_s;
const QString inPlaceOption = u"in-place"_s;
const QString suffixOption = u"suffix"_s;
const QString jobsOption = u"jobs"_s;
const QString keepMetadataOption = u"keep-metadata"_s;
const QString stripMetadataOption = u"strip-metadata"_s;
const QString lossyOption = u"lossy"_s;
const QString losslessOption = u"lossless"_s;
const QString jpegQualityOption = u"jpeg-quality"_s;
const QString jpegProgressiveOption = u"jpeg-progressive"_s;
const QString pngLevelOption = u"png-level"_s;
const QString pngMaximumOption = u"png-maximum"_s;
const QString pngQualityOption = u"png-quality"_s;
const QString webpQualityOption = u"webp-quality"_s;
const QString webpEffortOption = u"webp-effort"_s;
const QString svgMaximumOption = u"svg-maximum"_s;
const QString maxMegapixelsOption = u"max-megapixels"_s;
const QString jsonOption = u"json"_s;
const QString forceOption = u"force"_s;
const QString outputOption = u"output"_s;
const QString maxSizeOption = u"max-size"_s;
const QString convertOption = u"convert"_s;
const QString avifQualityOption = u"avif-quality"_s;
}

using namespace BatchOptions;

namespace
{

// An option missing from this list would not count as one of the batch mode: needsDisplay() would
// ask for a display because of it, and run() would not name it when --batch is missing.
const QStringList &batchOptions()
{
    // Built at the first call, when the names above are set, as long as no static object of
    // another file calls this during start-up.
    static const QStringList names{batchOption,         inPlaceOption,       suffixOption,     jobsOption,        keepMetadataOption,
                                   stripMetadataOption, lossyOption,         losslessOption,   jpegQualityOption, jpegProgressiveOption,
                                   pngLevelOption,      pngMaximumOption,    pngQualityOption, webpQualityOption, webpEffortOption,
                                   svgMaximumOption,    maxMegapixelsOption, jsonOption,       forceOption,       outputOption,
                                   maxSizeOption,       convertOption,       avifQualityOption};
    return names;
}

/// The names of the options among @p arguments, up to a "--" that ends them.
QStringList optionNames(const QStringList &arguments)
{
    QStringList names;
    // The first argument is the program's name. The minimum keeps an empty list from being cut
    // beyond its end.
    const QStringList given = arguments.sliced(std::min<qsizetype>(1, arguments.size()));
    for (const QString &argument : given) {
        if (argument == "--"_L1) {
            break;
        }
        if (argument.startsWith("--"_L1)) {
            // "--suffix=-small" gives "suffix"; the value after the equals sign is dropped.
            names.append(argument.mid(2).section(u'=', 0, 0));
        } else if (argument.startsWith(u'-') && argument.size() > 1) {
            // All that follows the single dash is one name: "-v" gives "v". A lone "-" is no
            // option.
            names.append(argument.mid(1));
        }
    }
    return names;
}

/// Reads the whole-number option @p name into @p value when it is given.
bool readNumber(const QCommandLineParser &parser, const QString &name, int min, int max, std::optional<int> *value, QString *error)
{
    // An option that is not given is no error: the value stays empty and the setting is left
    // alone.
    if (!parser.isSet(name)) {
        return true;
    }
    bool ok = false;
    // Leaves ok false for an empty text, for "8.5" or "ten", and for a number too large for an
    // int.
    const int number = parser.value(name).toInt(&ok);
    if (!ok || number < min || number > max) {
        *error = i18nc("@info:shell", "--%1 takes a whole number from %2 to %3, not “%4”", name, min, max, parser.value(name));
        return false;
    }
    *value = number;
    return true;
}

/// Reads --max-size WIDTHxHEIGHT, where 0 leaves a side free, into @p box.
bool readBox(const QCommandLineParser &parser, std::optional<QSize> *box, QString *error)
{
    if (!parser.isSet(maxSizeOption)) {
        return true;
    }
    const QString value = parser.value(maxSizeOption);
    // Empty parts are kept so that stray separators show: "x100x200" has three parts and is
    // refused. Either case of the letter will do, as in "2048X1024".
    const QStringList sides = value.split(u'x', Qt::KeepEmptyParts, Qt::CaseInsensitive);
    bool width = false;
    bool height = false;
    // With more or fewer than two parts nothing is read, so width and height stay false and the
    // value is refused below.
    const int w = sides.size() == 2 ? sides.first().toInt(&width) : 0;
    const int h = sides.size() == 2 ? sides.last().toInt(&height) : 0;
    // 0 is allowed on both sides, so "0x0" passes and frees both.
    if (!width || !height || w < 0 || h < 0 || w > 1000000 || h > 1000000) {
        *error = i18nc("@info:shell", "--%1 takes a width and a height in pixels, such as 2048x2048 or 1920x0, not “%2”", maxSizeOption, value);
        return false;
    }
    *box = QSize(w, h);
    return true;
}

/// Changes the settings for this run only, as the options ask; they are never
/// saved. Returns what is wrong with the options, or nothing.
QString applyOverrides(const QCommandLineParser &parser)
{
    // Pairs that would set the same thing in opposite ways. A quality clashes with --lossless
    // because it switches its format to lossy further down. --avif-quality touches no such switch,
    // so it is not here.
    const std::pair<QString, QString> exclusive[] = {
        {inPlaceOption, suffixOption},
        {inPlaceOption, outputOption},
        {suffixOption, outputOption},
        {keepMetadataOption, stripMetadataOption},
        {lossyOption, losslessOption},
        {losslessOption, jpegQualityOption},
        {losslessOption, pngQualityOption},
        {losslessOption, webpQualityOption},
    };
    // Stops at the first pair, so one clash is reported at a time.
    for (const auto &[first, second] : exclusive) {
        if (parser.isSet(first) && parser.isSet(second)) {
            return i18nc("@info:shell", "--%1 and --%2 cannot be used together", first, second);
        }
    }

    QString error;
    // Empty means not given, which no number could stand for: 0 is a value one may ask for with
    // --jobs and --webp-effort.
    std::optional<int> jobs, jpegQuality, pngLevel, pngQuality, webpQuality, webpEffort, maxMegapixels, avifQuality;
    std::optional<QSize> box;
    // The chain ends at the first value that is wrong, so error holds that one message. No setting
    // has been changed up to here, nor is one before the last of the checks below.
    if (!readNumber(parser, jobsOption, 0, 1024, &jobs, &error) || !readNumber(parser, jpegQualityOption, 10, 100, &jpegQuality, &error)
        || !readNumber(parser, pngLevelOption, 1, 6, &pngLevel, &error) || !readNumber(parser, pngQualityOption, 10, 100, &pngQuality, &error)
        || !readNumber(parser, webpQualityOption, 10, 100, &webpQuality, &error) || !readNumber(parser, webpEffortOption, 0, 6, &webpEffort, &error)
        || !readNumber(parser, maxMegapixelsOption, 1, 1000000, &maxMegapixels, &error) || !readNumber(parser, avifQualityOption, 10, 100, &avifQuality, &error)
        || !readBox(parser, &box, &error)) {
        return error;
    }
    // In lower case, so "WebP" works too; the message quotes what was typed. Without the option
    // the text is empty, hence the isSet() in the condition.
    const QString convertTo = parser.value(convertOption).toLower();
    if (parser.isSet(convertOption) && convertTo != "webp"_L1 && convertTo != "avif"_L1) {
        return i18nc("@info:shell", "--%1 takes webp or avif, not “%2”", convertOption, parser.value(convertOption));
    }
    const QString suffix = parser.value(suffixOption);
    // Checked only when given, as the value is empty without the option.
    if (parser.isSet(suffixOption) && !isUsableSuffix(suffix)) {
        return i18nc("@info:shell", "--%1 needs a text that can be part of a file name", suffixOption);
    }
    // An empty value, as from an unset variable, would otherwise become the current folder when it
    // is made absolute below.
    if (parser.isSet(outputOption) && parser.value(outputOption).isEmpty()) {
        return i18nc("@info:shell", "--%1 needs a folder", outputOption);
    }

    // A setting the administrator locked keeps its value; say so rather than
    // run with something else than asked.
    QStringList locked;
    // Takes the setter and getter of one setting, writes the value and reads it back. A locked
    // setting ignores the write, which shows as a difference.
    const auto set = [&locked](const QString &option, auto setter, auto getter, const auto &value) {
        setter(value);
        // A locked setting that already has the value asked for is no trouble. An option that
        // changes several settings is listed once.
        if (getter() != value && !locked.contains(option)) {
            locked.append(option);
        }
    };
    if (parser.isSet(inPlaceOption)) {
        set(inPlaceOption, &Config::setSafeMode, &Config::safeMode, false);
    }
    // A script that asks for in place means it; a Trash needs a desktop session
    // and on a server is nobody's.
    Config::setTrashOriginals(false);
    // Nobody is there to fetch an existing file of the result's name back from the Trash.
    setExistingFiles(parser.isSet(forceOption) ? ExistingFiles::Replace : ExistingFiles::Refuse);
    // --force works in two ways: an existing file may be replaced, and images done before are done
    // again.
    setSkipFinished(!parser.isSet(forceOption));
    // A relative folder starts at the current one and is cleaned: in /srv, "out/../web" becomes
    // "/srv/web". With none of the three options, the folder from the settings stays.
    if (parser.isSet(outputOption)) {
        set(outputOption, &Config::setOutputFolder, &Config::outputFolder, QDir::cleanPath(QDir::current().absoluteFilePath(parser.value(outputOption))));
    } else if (parser.isSet(inPlaceOption) || parser.isSet(suffixOption)) {
        // Asked for in place or beside, the results must not go to the settings' output folder.
        set(parser.isSet(inPlaceOption) ? inPlaceOption : suffixOption, &Config::setOutputFolder, &Config::outputFolder, QString());
    }
    // Safe mode is switched on too, since the settings may have it off and a suffix asks for a
    // file beside the original.
    if (parser.isSet(suffixOption)) {
        set(suffixOption, &Config::setSafeMode, &Config::safeMode, true);
        set(suffixOption, &Config::setSuffix, &Config::suffix, suffix);
    }
    // Tests whether a number was given, not its value, so --jobs 0 is applied.
    if (jobs) {
        set(jobsOption, &Config::setParallelJobs, &Config::parallelJobs, *jobs);
    }
    if (parser.isSet(keepMetadataOption) || parser.isSet(stripMetadataOption)) {
        // At most one of the two is set, as the pairs above made sure, so --strip-metadata alone
        // gives false. With neither, the setting stays.
        const QString option = parser.isSet(keepMetadataOption) ? keepMetadataOption : stripMetadataOption;
        set(option, &Config::setKeepMetadata, &Config::keepMetadata, parser.isSet(keepMetadataOption));
    }
    // Applies to all three formats at once. The quality options come later and need not repeat
    // --lossy.
    if (parser.isSet(lossyOption) || parser.isSet(losslessOption)) {
        const QString option = parser.isSet(lossyOption) ? lossyOption : losslessOption;
        const bool lossless = parser.isSet(losslessOption);
        set(option, &Config::setJpegLossless, &Config::jpegLossless, lossless);
        set(option, &Config::setPngLossless, &Config::pngLossless, lossless);
        set(option, &Config::setWebpLossless, &Config::webpLossless, lossless);
    }
    // Giving a quality means lossy compression, so that is switched on as well; the settings may
    // have the format as lossless.
    if (jpegQuality) {
        set(jpegQualityOption, &Config::setJpegLossless, &Config::jpegLossless, false);
        set(jpegQualityOption, &Config::setJpegQuality, &Config::jpegQuality, *jpegQuality);
    }
    // The option can only switch this on. Without it the settings decide, so a file may still
    // become progressive.
    if (parser.isSet(jpegProgressiveOption)) {
        set(jpegProgressiveOption, &Config::setJpegProgressive, &Config::jpegProgressive, true);
    }
    if (pngLevel) {
        set(pngLevelOption, &Config::setPngLosslessLevel, &Config::pngLosslessLevel, *pngLevel);
    }
    // Writes the same setting as --png-level and comes after it, so it wins when both are given.
    if (parser.isSet(pngMaximumOption)) {
        set(pngMaximumOption, &Config::setPngLosslessLevel, &Config::pngLosslessLevel, pngMaximumLevel);
    }
    // As for JPEG, the quality brings the lossy mode along. A level given beside it is still
    // stored, but for the lossless mode.
    if (pngQuality) {
        set(pngQualityOption, &Config::setPngLossless, &Config::pngLossless, false);
        set(pngQualityOption, &Config::setPngLossyQuality, &Config::pngLossyQuality, *pngQuality);
    }
    if (webpQuality) {
        set(webpQualityOption, &Config::setWebpLossless, &Config::webpLossless, false);
        set(webpQualityOption, &Config::setWebpQuality, &Config::webpQuality, *webpQuality);
    }
    // Leaves the choice between lossy and lossless alone, so it can go with either.
    if (webpEffort) {
        set(webpEffortOption, &Config::setWebpEffort, &Config::webpEffort, *webpEffort);
    }
    if (parser.isSet(svgMaximumOption)) {
        set(svgMaximumOption, &Config::setSvgMaximumLevel, &Config::svgMaximumLevel, true);
    }
    if (maxMegapixels) {
        set(maxMegapixelsOption, &Config::setMaxMegapixels, &Config::maxMegapixels, *maxMegapixels);
    }
    // Both sides are always written: "1920x0" sets a width of 1920 and also lifts a height limit
    // from the settings.
    if (box) {
        set(maxSizeOption, &Config::setMaxWidth, &Config::maxWidth, box->width());
        set(maxSizeOption, &Config::setMaxHeight, &Config::maxHeight, box->height());
    }
    // The value was checked above, so what is not webp is avif.
    if (parser.isSet(convertOption)) {
        set(convertOption,
            &Config::setConvertTo,
            &Config::convertTo,
            convertTo == "webp"_L1 ? int(Config::EnumConvertTo::Webp) : int(Config::EnumConvertTo::Avif));
    }
    // Accepted without --convert, since the settings may ask for a conversion themselves.
    if (avifQuality) {
        set(avifQualityOption, &Config::setAvifQuality, &Config::avifQuality, *avifQuality);
    }
    // Comes last, so that all locked options are named in one message. run() then ends before any
    // file is touched, and the settings changed so far go with the process.
    if (!locked.isEmpty()) {
        return i18nc("@info:shell %1 is a list of options", "The administrator locked the settings of %1", u"--"_s + locked.join(", --"_L1));
    }
    return {};
}
}

// Expects a parser that has parsed the arguments, and has to be called before the model starts its
// work.
QString BatchOptions::apply(const QCommandLineParser &parser)
{
    return applyOverrides(parser);
}

// Takes the name without its dashes, as QCommandLineParser::optionNames() gives it.
bool BatchOptions::isOption(const QString &name)
{
    return batchOptions().contains(name);
}

namespace BatchMode
{
bool needsDisplay(int argc, char *argv[])
{
    // Converted by hand, because QCoreApplication::arguments() needs an application object, and
    // which kind to make is what this decides.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    // The options that only print something and exit, in their short and long forms.
    static const QStringList informational{u"h"_s, u"?"_s, u"help"_s, u"help-all"_s, u"v"_s, u"version"_s, u"author"_s, u"license"_s};
    const QStringList names = optionNames(arguments);
    // One such name is enough to do without a display. A batch option counts even without --batch,
    // because run() then only prints an error. Files alone, or no arguments, mean the window.
    return std::ranges::none_of(names, [](const QString &name) {
        return informational.contains(name) || batchOptions().contains(name);
    });
}

// An option with a placeholder takes a value, one without is a plain switch. The ranges in these
// texts are written out by hand and have to follow the limits in applyOverrides().
void addOptions(QCommandLineParser &parser)
{
    const QString number = i18nc("@info:shell placeholder of a value", "number");
    parser.addOptions({
        {batchOption, i18nc("@info:shell", "Optimize the files and folders without a window, report and exit.")},
        {inPlaceOption, i18nc("@info:shell", "Replace each file with its optimized version (safe mode off).")},
        {suffixOption,
         i18nc("@info:shell", "Write each result beside its file, with <text> added to the name before the extension (safe mode on)."),
         i18nc("@info:shell placeholder of a value", "text")},
        {jobsOption, i18nc("@info:shell", "Optimize <number> images at the same time; 0 means one per processor core."), number},
        {keepMetadataOption, i18nc("@info:shell", "Keep metadata in the optimized images.")},
        {stripMetadataOption, i18nc("@info:shell", "Remove metadata from the optimized images.")},
        {lossyOption, i18nc("@info:shell", "Use lossy compression for JPEG, PNG and WebP images.")},
        {losslessOption, i18nc("@info:shell", "Only use compression that does not reduce image quality.")},
        {jpegQualityOption, i18nc("@info:shell", "Lossy JPEG compression at quality <number>, 10 to 100."), number},
        {jpegProgressiveOption, i18nc("@info:shell", "Make progressive JPEG images.")},
        {pngLevelOption, i18nc("@info:shell", "Lossless PNG optimization level, 1 (fast) to 3 (balanced); 4 to 6 work as 3."), number},
        {pngMaximumOption, i18nc("@info:shell", "Optimize PNG images of up to half a megapixel with zopfli: slow, and the smallest.")},
        {pngQualityOption, i18nc("@info:shell", "Lossy PNG compression at quality <number>, 10 to 100."), number},
        {webpQualityOption, i18nc("@info:shell", "Lossy WebP compression at quality <number>, 10 to 100."), number},
        {webpEffortOption, i18nc("@info:shell", "WebP compression effort, 0 (fast) to 6 (smallest)."), number},
        {svgMaximumOption, i18nc("@info:shell", "Optimize SVG images as far as possible.")},
        {maxMegapixelsOption,
         i18nc("@info:shell", "Optimize no image of more than <number> million pixels, for which the tools would need too much memory."),
         number},
        {jsonOption, i18nc("@info:shell", "Print a report in JSON on standard output, and nothing else there.")},
        {outputOption,
         i18nc("@info:shell", "Write the results into <folder>, keeping the tree below each folder given, without a suffix."),
         i18nc("@info:shell placeholder of a value", "folder")},
        {forceOption,
         i18nc("@info:shell",
               "Optimize again the images that were done before with the same settings, and replace a file that has the name of a new result even when "
               "it is not Pixtrim's own earlier result.")},
        {maxSizeOption,
         i18nc("@info:shell", "Scale each image down to fit within <size>, such as 2048x2048; 0 for a side leaves it free."),
         i18nc("@info:shell placeholder of a value", "size")},
        {convertOption,
         i18nc("@info:shell", "Convert the JPEG, PNG and WebP images to <format>: webp or avif."),
         i18nc("@info:shell placeholder of a value", "format")},
        {avifQualityOption, i18nc("@info:shell", "Lossy AVIF conversion at quality <number>, 10 to 100."), number},
    });
}

bool isRequested(const QStringList &arguments)
{
    // The list has to start with the program's name, as that of QCoreApplication does, for the
    // first entry is skipped. After a "--" even "--batch" is a file.
    const QStringList names = optionNames(arguments);
    // Any of them will do: "--jobs 4 a.png" goes to run() too, which says that --batch is missing
    // instead of opening a window that ignores the option.
    return std::ranges::any_of(names, [](const QString &name) {
        return batchOptions().contains(name);
    });
}
}
