// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

#include "svgverdict.h"

// librsvg draws both an SVG and its clean-up, so that the verifier compares
// what a viewer would show rather than the markup.

/// One parsed SVG, ready to be drawn at any size; safe to use on any one thread.
class SvgDocument
{
public:
    /// Reads @p path, resolving relative references against @p base (the
    /// source's own path, also for a result made elsewhere).
    SvgDocument(const QString &path, const QString &base);
    ~SvgDocument();
    SvgDocument(const SvgDocument &) = delete;
    SvgDocument &operator=(const SvgDocument &) = delete;

    bool isValid() const
    {
        return m_handle != nullptr;
    }
    /// Why it did not load, or why it has no size.
    const QString &error() const
    {
        return m_error;
    }
    /// Its size in CSS pixels: width and height, or the viewBox's; empty when it states neither.
    QSizeF size() const
    {
        return m_size;
    }
    /// Draws the whole document scaled into @p pixels, on transparency, as premultiplied ARGB.
    QImage render(QSize pixels);

private:
    struct _RsvgHandle *m_handle = nullptr; // NOLINT(bugprone-reserved-identifier): librsvg's own name, declared here to keep GLib out of the header
    QSizeF m_size;
    QString m_error;
};

/// How far two renderings of the same size lie apart, seen on white and on black.
struct RenderDifference {
    /// Pixels whose color differs by more than the noise threshold on either background.
    qsizetype changed = 0;
    qsizetype pixels = 0;
    /// The largest difference of one sample, 0 to 255.
    int largest = 0;
    /// The first changed pixel.
    QPoint first{-1, -1};

    double changedShare() const
    {
        return pixels > 0 ? double(changed) / double(pixels) : 0;
    }
};

/// A sample difference above this, out of 255, is more than anti-aliasing noise.
inline constexpr int svgSampleNoise = 51;

/// Compares two premultiplied ARGB images of one size.
RenderDifference compareRenderings(const QImage &a, const QImage &b);

/// A rendering with more of its pixels changed than this is a different picture.
inline constexpr double svgChangedShareLimit = 0.005;

/// What librsvg makes of an SVG and of its result, compared at the source's
/// own size and at four times it, on white and on black.
Verification verifySvg(const QString &source, const QString &result);
