// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

// glib's headers first: they use names that Qt's keywords would take.
#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>

#include "svgrenderer.h"

#include <algorithm>
#include <cmath>

#include <QFile>
#include <QXmlStreamReader>

namespace
{
// Loads an SVG and the result made from it through librsvg, draws both into images of equal pixel
// size and counts the pixels that visibly differ. verifySvg() drives this from the cheapest test
// to the dearest: the result's XML, then loading and sizing both documents, then drawing and
// comparing at up to two scales. The first failure ends it with a refusal that carries the reason.
// An SvgDocument keeps its parsed handle from construction to destruction, and its error text is
// read right after the step that failed.
QString takeError(GError *error)
{
    // The text must be copied before g_error_free() below, which releases the message along with
    // the error.
    const QString message = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    if (error) {
        g_error_free(error);
    }
    return message;
}

/// A length as CSS pixels at 96 dpi, or 0 for one relative to a viewport that an image file does not have.
double pixelsOf(const RsvgLength &length, double fontSize)
{
    switch (length.unit) {
    case RSVG_UNIT_PX:
        return length.length;
    case RSVG_UNIT_IN:
        return length.length * 96;
    case RSVG_UNIT_CM:
        return length.length * 96 / 2.54;
    case RSVG_UNIT_MM:
        return length.length * 96 / 25.4;
    case RSVG_UNIT_PT:
        // There are 72 points to the inch, so 36pt gives 36 * 96 / 72 = 48 pixels.
        return length.length * 96 / 72;
    case RSVG_UNIT_PC:
        return length.length * 96 / 6;
    case RSVG_UNIT_EM:
        return length.length * fontSize;
    case RSVG_UNIT_EX:
        // An ex is taken as half an em, so 2ex at a font size of 16 is 16 pixels.
        return length.length * fontSize / 2;
    // Percentages end up here; the constructor treats the 0 like a missing length and turns to the
    // viewBox.
    default:
        return 0;
    }
}
}

SvgDocument::SvgDocument(const QString &path, const QString &base)
{
    GFile *file = g_file_new_for_path(QFile::encodeName(path).constData());
    GFile *baseFile = g_file_new_for_path(QFile::encodeName(base).constData());
    GError *error = nullptr;
    GFileInputStream *stream = g_file_read(file, nullptr, &error);
    if (stream) {
        // The default limits stay: a hostile file must not take all memory.
        RsvgHandle *handle = rsvg_handle_new_with_flags(RSVG_HANDLE_FLAGS_NONE);
        // The base and the resolution are set before reading, since librsvg resolves references
        // while it parses.
        rsvg_handle_set_base_gfile(handle, baseFile);
        rsvg_handle_set_dpi(handle, 96);
        if (rsvg_handle_read_stream_sync(handle, G_INPUT_STREAM(stream), nullptr, &error)) {
            // The handle's one reference passes to m_handle and is dropped in the destructor; on
            // failure it is dropped at once, and m_handle stays null.
            m_handle = handle;
        } else {
            g_object_unref(handle);
            m_error = takeError(error);
        }
        g_object_unref(stream);
    } else {
        m_error = takeError(error);
    }
    g_object_unref(baseFile);
    g_object_unref(file);
    // Returning here leaves m_size empty, which is what verifySvg() tests for.
    if (!m_handle) {
        return;
    }

    gboolean hasWidth = false;
    gboolean hasHeight = false;
    gboolean hasViewBox = false;
    RsvgLength width{};
    RsvgLength height{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(m_handle, &hasWidth, &width, &hasHeight, &height, &hasViewBox, &viewBox);
    const double fontSize = 16;
    double w = hasWidth ? pixelsOf(width, fontSize) : 0;
    double h = hasHeight ? pixelsOf(height, fontSize) : 0;
    // A missing or relative width or height takes the viewBox's, as a viewer sizing the file alone does.
    if (hasViewBox && viewBox.width > 0 && viewBox.height > 0) {
        if (w <= 0 && h <= 0) {
            w = viewBox.width;
            h = viewBox.height;
        } else if (w <= 0) {
            // One known side fixes the other by the viewBox's ratio: a height of 100 with a
            // viewBox of 40×20 gives a width of 100 * 40 / 20 = 200.
            w = h * viewBox.width / viewBox.height;
        } else if (h <= 0) {
            h = w * viewBox.height / viewBox.width;
        }
    }
    // A zero, negative, infinite or NaN side would make the pixel size computed from it
    // meaningless.
    if (w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h)) {
        m_size = QSizeF(w, h);
    } else {
        // The handle stays set in this case, so isValid() is true although size() is empty.
        m_error = QStringLiteral("it has no size");
    }
}

SvgDocument::~SvgDocument()
{
    if (m_handle) {
        g_object_unref(m_handle);
    }
}

QImage SvgDocument::render(QSize pixels)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // The image is null when the size is empty or its memory cannot be allocated.
    if (!m_handle || image.isNull()) {
        return {};
    }
    // A new QImage holds uninitialized memory, which would show wherever the document draws
    // nothing.
    image.fill(Qt::transparent);
    // Cairo draws straight into the image's own buffer, with no copy. That works because both
    // formats are premultiplied 32-bit ARGB in native byte order and cairo is given the image's
    // stride.
    cairo_surface_t *surface =
        cairo_image_surface_create_for_data(image.bits(), CAIRO_FORMAT_ARGB32, pixels.width(), pixels.height(), int(image.bytesPerLine()));
    cairo_t *cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, double(pixels.width()), double(pixels.height())};
    GError *error = nullptr;
    const bool drawn = rsvg_handle_render_document(m_handle, cr, &viewport, &error);
    // The context holds a reference to the surface, so it goes first. The flush makes sure that
    // all drawing has reached the image's memory before the surface is released.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    if (!drawn) {
        m_error = takeError(error);
        return {};
    }
    return image;
}

RenderDifference compareRenderings(const QImage &a, const QImage &b)
{
    RenderDifference difference;
    // Only a's dimensions are used from here on, so b must be at least as large; verifySvg()
    // renders both at the same size.
    difference.pixels = qsizetype(a.width()) * a.height();
    for (int y = 0; y < a.height(); ++y) {
        const auto *rowA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rowB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const QRgb pa = rowA[x];
            const QRgb pb = rowB[x];
            if (pa == pb) {
                continue;
            }
            // Premultiplied, a sample is its color over black; over white it gains 255 - alpha.
            const int alphaA = qAlpha(pa);
            const int alphaB = qAlpha(pb);
            int largest = 0;
            for (const int shift : {16, 8, 0}) {
                const int sa = int((pa >> shift) & 0xff);
                const int sb = int((pb >> shift) & 0xff);
                const int overBlack = std::abs(sa - sb);
                // Black alone would hide some changes: opaque black against full transparency is 0
                // apart over black, but |(0 - 255) - (0 - 0)| = 255 over white.
                const int overWhite = std::abs((sa - alphaA) - (sb - alphaB));
                largest = std::max({largest, overBlack, overWhite});
            }
            // Taken before the noise test, so the largest difference is recorded even when no
            // pixel counts as changed.
            difference.largest = std::max(difference.largest, largest);
            if (largest > svgSampleNoise) {
                // Rows are scanned from the top and each from the left, so this is the topmost
                // changed pixel, and the leftmost in its row.
                if (difference.changed == 0) {
                    difference.first = QPoint(x, y);
                }
                ++difference.changed;
            }
        }
    }
    return difference;
}

namespace
{
/// @p size scaled by @p scale, then down to fit the budget; in whole pixels.
QSize renderSize(QSizeF size, double scale)
{
    QSizeF scaled = size * scale;
    const double pixels = scaled.width() * scaled.height();
    if (pixels > double(svgRenderBudget)) {
        // Both sides shrink by the square root, so the area shrinks by the full ratio: 4000×4000
        // is four times the budget and becomes 2000×2000.
        scaled *= std::sqrt(double(svgRenderBudget) / pixels);
    }
    // The small subtraction keeps a rounding error such as 100.0000000001 from adding a pixel, and
    // the lower bound of 1 keeps a tiny drawing from becoming an empty image.
    return {std::max(1, int(std::ceil(scaled.width() - 1e-6))), std::max(1, int(std::ceil(scaled.height() - 1e-6)))};
}

/// Whether an SVG file is well-formed XML to its end; librsvg draws what it parsed before a cut.
bool wellFormed(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray data = file.readAll();
    // A compressed SVG is left to librsvg, which reads it whole.
    if (data.startsWith("\x1f\x8b")) {
        return true;
    }
    QXmlStreamReader xml(data);
    // The tokens themselves are not needed; reading on to the end is what brings out an error
    // anywhere in the file.
    while (!xml.atEnd()) {
        xml.readNext();
    }
    if (xml.hasError()) {
        *error = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
        return false;
    }
    return true;
}

QString sizeText(QSizeF size)
{
    // Ten digits are enough to tell apart two sizes that fail the relative tolerance of 1e-9 in
    // verifySvg().
    return QStringLiteral("%1×%2").arg(size.width(), 0, 'g', 10).arg(size.height(), 0, 'g', 10);
}
}

Verification verifySvg(const QString &source, const QString &result)
{
    QString error;
    if (!wellFormed(result, &error)) {
        return svgRefusal(QStringLiteral("the result does not render: ") + error);
    }
    // The result resolves its references against the source's path, so that both documents find
    // the same linked files wherever the result was written.
    SvgDocument after(result, source);
    if (after.size().isEmpty()) {
        return svgRefusal(QStringLiteral("the result does not render: ") + after.error());
    }
    SvgDocument before(source, source);
    if (before.size().isEmpty()) {
        return svgRefusal(QStringLiteral("the source does not render, so the result cannot be checked: ") + before.error());
    }
    // The tolerance is relative, so that rewriting a number or its unit may change the last bits
    // of a size without a refusal.
    const auto same = [](double a, double b) {
        return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b));
    };
    if (!same(after.size().width(), before.size().width()) || !same(after.size().height(), before.size().height())) {
        return svgRefusal(QStringLiteral("the result renders at %1, the source at %2").arg(sizeText(after.size()), sizeText(before.size())));
    }
    for (const double scale : {1.0, 4.0}) {
        // For a 1500×1000 source, scale 4 asks for 24 million pixels and is cut to 2450×1633. That
        // is less than twice the width of 1500, so the second pass is left out. A 1000×1000 source
        // still gets 2000×2000.
        const QSize pixels = renderSize(before.size(), scale);
        // A large drawing, with no room to grow to twice its size within the
        // budget, shows its detail at its own size already.
        if (scale > 1 && pixels.width() < 2 * before.size().width()) {
            break;
        }
        const QImage original = before.render(pixels);
        if (original.isNull()) {
            return svgRefusal(QStringLiteral("the source does not render, so the result cannot be checked: ") + before.error());
        }
        const QImage cleaned = after.render(pixels);
        if (cleaned.isNull()) {
            return svgRefusal(QStringLiteral("the result does not render: ") + after.error());
        }
        const RenderDifference difference = compareRenderings(original, cleaned);
        if (difference.changedShare() > svgChangedShareLimit) {
            // The only refusal here flagged as looking different, since both files did draw;
            // svgVerdict() prints it as "differs" instead of "refused".
            return svgRefusal(QStringLiteral("drawn at %1×%2 pixels, %3 % of the result's pixels differ from the source's by up to %4/255, the first at %5, %6")
                                  .arg(pixels.width())
                                  .arg(pixels.height())
                                  .arg(100 * difference.changedShare(), 0, 'f', 2)
                                  .arg(difference.largest)
                                  .arg(difference.first.x())
                                  .arg(difference.first.y()),
                              true);
        }
    }
    return {true, {}, -1};
}
