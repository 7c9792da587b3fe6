// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <memory>

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include "imageinfo.h"
#include "verifier.h"

// The formats' own libraries, read the way the verifier compares: a source
// and its result in step, a row at a time.

/// Where and how long a frame shows; a result must keep all of it.
struct FrameInfo {
    QRect rect;
    int durationMs = 0;
    int dispose = 0;
    int blend = 0;
    bool operator==(const FrameInfo &) const = default;
};

/// What the four samples of a pixel are.
enum class Layout {
    Rgba,
    Cmyk,
    InvertedCmyk, ///< as Adobe writes it: 255 is no ink
};

/// Decodes one file frame by frame and row by row, so that a source and its
/// result can be compared in step without holding either in memory.
class Decoder
{
public:
    virtual ~Decoder() = default;
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    /// Reads as far as the first frame's pixels.
    virtual bool open() = 0;
    /// Gives 8-bit samples as 16-bit ones, to compare with a 16-bit image; call before the first frame.
    virtual void widen()
    {
    }
    /// Starts frame @p index; frames come in order from 0.
    virtual bool beginFrame(int index, FrameInfo *frame) = 0;
    /// Fills @p row with the frame's next row: four samples a pixel, of sampleBytes() each, in native byte order.
    virtual bool readRow(uchar *row) = 0;
    /// Reads what follows the last row of the last frame.
    virtual bool finish() = 0;

    QSize size() const
    {
        return m_size;
    }
    int frames() const
    {
        return m_frames;
    }
    int sampleBytes() const
    {
        return m_sampleBytes;
    }
    Layout layout() const
    {
        return m_layout;
    }
    const QString &error() const
    {
        return m_error;
    }
    /// What the first failure or warning says of the file, when it was one of damage.
    Damage damage() const
    {
        return m_damage;
    }

protected:
    /// A decoder that is not strict lets warnings pass: a source is what it is.
    explicit Decoder(bool strict)
        : m_strict(strict)
    {
    }

    /// @p damage is None for a failure that says nothing of the file's bytes, such as a read error.
    bool fail(const QString &why, Damage damage = Damage::Corrupt)
    {
        if (m_error.isEmpty()) {
            m_error = why;
            note(damage);
        }
        return false;
    }

    /// @p damage is None for a warning that a source may carry unharmed.
    void warn(const QString &message, Damage damage = Damage::Corrupt)
    {
        if (m_warning.isEmpty()) {
            m_warning = message;
        }
        note(damage);
    }

    /// False once a strict decoder has seen a warning.
    bool clean()
    {
        return !m_strict || m_warning.isEmpty() || fail(QStringLiteral("warning: ") + m_warning);
    }

    QSize m_size;
    int m_frames = 1;
    int m_sampleBytes = 1;
    Layout m_layout = Layout::Rgba;

private:
    void note(Damage damage)
    {
        if (m_damage == Damage::None) {
            m_damage = damage;
        }
    }

    const bool m_strict;
    QString m_error;
    QString m_warning;
    Damage m_damage = Damage::None;
};

/// The decoder of @p type's own library for @p path, or null for a format
/// without rows to compare.
std::unique_ptr<Decoder> decoderFor(ImageType type, const QString &path, bool strict);

std::unique_ptr<Decoder> jpegDecoder(const QString &path, bool strict);
std::unique_ptr<Decoder> pngDecoder(const QString &path, bool strict);
std::unique_ptr<Decoder> webpDecoder(const QString &path, bool strict);
std::unique_ptr<Decoder> avifImageDecoder(const QString &path, bool strict);

/// The first frame of the AVIF at @p path, an AVIF result of a conversion,
/// which Qt's readers may not know; null when it cannot be decoded.
QImage decodedAvif(const QString &path);

/// How the DCT coefficients of a JPEG and of its lossless transcode compare.
enum class CoefficientMatch {
    Same, ///< so they decode to the same pixels
    Undecided, ///< they differ, or are too large to hold in @c budget bytes: compare the pixels
    ResultDamaged, ///< the result does not decode; the reason is in @c error
    SourceDamaged, ///< the source is damaged as @c damage says; the reason is in @c error
};
CoefficientMatch compareJpegCoefficients(const QString &source, const QString &result, size_t budget, QString *error, Damage *damage);
