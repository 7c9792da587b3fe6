// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <QFuture>
#include <QSize>
#include <QString>

namespace Comparison
{

struct FreeBuffer {
    void operator()(uchar *buffer) const
    {
        std::free(buffer);
    }
};
using Buffer = std::unique_ptr<uchar[], FreeBuffer>;

/// Memory for a large buffer, in huge pages where the system gives them on
/// request: filling a hundred megabytes of fresh small pages costs more than
/// a third of the time that inflating into them takes. Null when there is no room.
Buffer largeBuffer(size_t size);

/// A PNG read into memory and its image data inflated at once, which is
/// twice as fast as libpng's row by row for the large pictures the compare
/// view opens. It takes the common kind of PNG only, and gives the samples as
/// libpng does after expanding them to RGBA: raw, with no gamma or colour
/// management, so that a picture looks the same whichever reads it.
class WholePng
{
public:
    WholePng() = default;
    WholePng(const WholePng &) = delete;
    WholePng &operator=(const WholePng &) = delete;
    ~WholePng();

    enum class Status {
        Read,
        NotTaken, ///< one for libpng: interlaced, too large, unusual in its chunks or unreadable
        Malformed, ///< a chunk or the image data is damaged
    };

    /// Reads @p path and inflates its image data, unless the rows would take
    /// more than @p budget bytes.
    Status read(const QString &path, qint64 budget);

    QSize size() const
    {
        return m_size;
    }
    /// 1, or 2 for a 16-bit picture.
    int sampleBytes() const
    {
        return m_depth == 16 ? 2 : 1;
    }

    /// Undoes the filter of row @p y in place; the rows go in order from 0.
    /// False for a filter type that does not exist.
    bool unfilterRow(int y);

    /// Row @p y, unfiltered already, as four samples a pixel of sampleBytes()
    /// each, in native byte order. Safe beside unfilterRow() of a later row.
    void expandRow(int y, uchar *into) const;

private:
    Status readChunks(uchar *data, qsizetype size, qint64 budget);
    Status setHeader(const uchar *header, qint64 budget);
    /// Takes the rows' memory and has its pages made on another thread.
    void prepareRows();

    QSize m_size;
    int m_depth = 0;
    int m_colorType = 0;
    int m_channels = 0;
    size_t m_rowBytes = 0; ///< without the filter byte
    size_t m_pixelBytes = 0; ///< what a filter steps back by: at least 1
    Buffer m_rows; ///< each row its filter byte, then its samples, and a byte to spare
    size_t m_rowsSize = 0;
    QFuture<void> m_preparing; ///< touching m_rows's pages
    std::array<uint32_t, 256> m_palette{}; ///< R, G, B, A in memory order
    bool m_hasPalette = false;
    bool m_keyed = false; ///< a grey or RGB tRNS: one colour is transparent
    std::array<uint16_t, 3> m_key{};
};

}
