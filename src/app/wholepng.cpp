// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "wholepng.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <QFile>
#include <QtConcurrentRun>
#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif
#include <QtEndian>

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Comparison
{

namespace
{
/// libpng's own limit on either side.
constexpr quint32 s_sideLimit = 1'000'000;

quint32 be32(const uchar *at)
{
    return qFromBigEndian<quint32>(at);
}

bool isLetter(uchar c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

bool critical(const uchar *type)
{
    return (type[0] & 0x20) == 0;
}

bool isType(const uchar *type, const char *name)
{
    return std::memcmp(type, name, 4) == 0;
}

int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

void unfilterSub(uchar *row, size_t bytes, size_t step)
{
    for (size_t i = step; i < bytes; ++i) {
        row[i] = uchar(row[i] + row[i - step]);
    }
}

void unfilterUp(uchar *row, const uchar *prior, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i) {
        row[i] = uchar(row[i] + prior[i]);
    }
}

void unfilterAverage(uchar *row, const uchar *prior, size_t bytes, size_t step)
{
    for (size_t i = 0; i < step && i < bytes; ++i) {
        row[i] = uchar(row[i] + (prior[i] >> 1));
    }
    for (size_t i = step; i < bytes; ++i) {
        row[i] = uchar(row[i] + ((row[i - step] + prior[i]) >> 1));
    }
}

void unfilterPaeth(uchar *row, const uchar *prior, size_t bytes, size_t step)
{
    for (size_t i = 0; i < step && i < bytes; ++i) {
        row[i] = uchar(row[i] + prior[i]);
    }
    for (size_t i = step; i < bytes; ++i) {
        row[i] = uchar(row[i] + paeth(row[i - step], prior[i], prior[i - step]));
    }
}

#if defined(__SSE2__)
// A pixel of three or four bytes at a time, in 16-bit lanes: the filters of an
// 8-bit RGB or RGBA row depend on the pixel before, so the row cannot be cut
// into wider vectors, but the samples of one pixel go together.
// Four bytes load even for a pixel of three: the byte after it is read but
// not used, and the rows' buffer has a byte to spare after the last. A store
// of three goes from the register, so that the next load is never held up
// waiting for a store to the stack.
__m128i loadPixel(const uchar *at)
{
    int value = 0;
    std::memcpy(&value, at, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(value), _mm_setzero_si128());
}

template<size_t Step>
void storePixel(uchar *at, __m128i pixel)
{
    const auto value = quint32(_mm_cvtsi128_si32(_mm_packus_epi16(pixel, pixel)));
    if constexpr (Step == 4) {
        std::memcpy(at, &value, 4);
    } else {
        const auto low = quint16(value);
        std::memcpy(at, &low, 2);
        at[2] = uchar(value >> 16);
    }
}

__m128i absolute(__m128i value)
{
    return _mm_max_epi16(value, _mm_sub_epi16(_mm_setzero_si128(), value));
}

__m128i select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template<size_t Step>
void unfilterSubPixels(uchar *row, size_t bytes)
{
    const __m128i low = _mm_set1_epi16(0xff);
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i < bytes; i += Step) {
        a = _mm_and_si128(_mm_add_epi16(loadPixel(row + i), a), low);
        storePixel<Step>(row + i, a);
    }
}

template<size_t Step>
void unfilterAveragePixels(uchar *row, const uchar *prior, size_t bytes)
{
    const __m128i low = _mm_set1_epi16(0xff);
    __m128i a = _mm_setzero_si128();
    for (size_t i = 0; i < bytes; i += Step) {
        const __m128i b = loadPixel(prior + i);
        a = _mm_and_si128(_mm_add_epi16(loadPixel(row + i), _mm_srli_epi16(_mm_add_epi16(a, b), 1)), low);
        storePixel<Step>(row + i, a);
    }
}

template<size_t Step>
void unfilterPaethPixels(uchar *row, const uchar *prior, size_t bytes)
{
    const __m128i low = _mm_set1_epi16(0xff);
    __m128i a = _mm_setzero_si128();
    __m128i c = _mm_setzero_si128();
    for (size_t i = 0; i < bytes; i += Step) {
        const __m128i b = loadPixel(prior + i);
        const __m128i fromC = _mm_sub_epi16(b, c);
        const __m128i toC = _mm_sub_epi16(a, c);
        const __m128i pa = absolute(fromC);
        const __m128i pb = absolute(toC);
        const __m128i pc = absolute(_mm_add_epi16(fromC, toC));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        // Ties go to a, then b, as the format has it.
        const __m128i nearest = select(_mm_cmpeq_epi16(smallest, pa), a, select(_mm_cmpeq_epi16(smallest, pb), b, c));
        a = _mm_and_si128(_mm_add_epi16(loadPixel(row + i), nearest), low);
        storePixel<Step>(row + i, a);
        c = b;
    }
}

template<size_t Step>
bool unfilterPixels(int filter, uchar *row, const uchar *prior, size_t bytes)
{
    switch (filter) {
    case 1:
        unfilterSubPixels<Step>(row, bytes);
        return true;
    case 3:
        unfilterAveragePixels<Step>(row, prior, bytes);
        return true;
    case 4:
        unfilterPaethPixels<Step>(row, prior, bytes);
        return true;
    default:
        return false;
    }
}
#endif
}

/// Memory for a large buffer, in huge pages where the system gives them on
/// request: filling a hundred megabytes of fresh small pages costs more than
/// a third of the time that inflating into it takes.
Buffer largeBuffer(size_t size)
{
    constexpr size_t hugePage = size_t(2) << 20;
    if (size < hugePage) {
        return Buffer(static_cast<uchar *>(std::malloc(size)));
    }
    const size_t rounded = (size + hugePage - 1) / hugePage * hugePage;
    Buffer buffer(static_cast<uchar *>(std::aligned_alloc(hugePage, rounded)));
#if defined(MADV_HUGEPAGE)
    if (buffer) {
        madvise(buffer.get(), rounded, MADV_HUGEPAGE);
    }
#endif
    return buffer;
}

WholePng::Status WholePng::read(const QString &path, qint64 budget)
{
    // A file that cannot be read is left to libpng, which says why.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Status::NotTaken;
    }
    const qint64 size = file.size();
    // The image data is at most about as large as the rows it inflates to.
    if (size < 8 || size > budget) {
        return size < 8 ? Status::Malformed : Status::NotTaken;
    }
    const Buffer data = largeBuffer(size_t(size));
    if (!data) {
        return Status::NotTaken;
    }
    // The header alone gives the rows' size: their fresh pages, which cost
    // the kernel a tenth of the inflating, are made while the rest is read.
    constexpr qint64 headerEnd = 8 + 8 + 13;
    qint64 done = 0;
    if (size > headerEnd) {
        if (file.read(reinterpret_cast<char *>(data.get()), headerEnd) != headerEnd) {
            return Status::NotTaken;
        }
        done = headerEnd;
        if (be32(data.get() + 8) == 13 && isType(data.get() + 12, "IHDR") && setHeader(data.get() + 16, budget) == Status::Read) {
            prepareRows();
        }
    }
    if (file.read(reinterpret_cast<char *>(data.get()) + done, size - done) != size - done) {
        return Status::NotTaken;
    }
    return readChunks(data.get(), qsizetype(size), budget);
}

WholePng::~WholePng()
{
    m_preparing.waitForFinished();
}

void WholePng::prepareRows()
{
    m_rowsSize = size_t(m_size.height()) * (m_rowBytes + 1) + 1;
    m_rows = largeBuffer(m_rowsSize);
    if (m_rows) {
        m_preparing = QtConcurrent::run([rows = m_rows.get(), size = m_rowsSize] {
            for (size_t at = 0; at < size; at += 4096) {
                rows[at] = 0;
            }
        });
    }
}

WholePng::Status WholePng::readChunks(uchar *data, qsizetype size, qint64 budget)
{
    static constexpr uchar signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (std::memcmp(data, signature, sizeof signature) != 0) {
        return Status::Malformed;
    }
    // The image data of all IDAT chunks is gathered at the start of the file's
    // buffer, behind what has been read, so that it inflates in one call.
    uchar *compressed = data;
    size_t compressedSize = 0;
    bool header = false;
    bool imageData = false;
    bool afterImageData = false;
    int paletteSize = -1;
    std::array<uchar, 768> palette{}; // 256 colours of three bytes
    std::array<uchar, 256> alphas{};
    int alphaCount = 0;
    bool transparency = false;
    qsizetype at = 8;
    while (at + 12 <= size) {
        const quint32 length = be32(data + at);
        const uchar *type = data + at + 4;
        const uchar *body = type + 4;
        if (length > 0x7fffffffU) {
            return Status::Malformed;
        }
        if (qint64(length) + 12 > size - at) {
            // What is cut off after the image data is never read for the pixels.
            if (!afterImageData) {
                return Status::Malformed;
            }
            break;
        }
        if (!std::all_of(type, type + 4, isLetter)) {
            return Status::Malformed;
        }
        if (libdeflate_crc32(0, type, length + 4) != be32(body + length)) {
            // libpng drops an ancillary chunk with a wrong checksum and fails at a critical one.
            if (critical(type)) {
                return Status::Malformed;
            }
            at += qsizetype(length) + 12;
            continue;
        }
        if (!header) {
            if (!isType(type, "IHDR") || length != 13) {
                return Status::NotTaken;
            }
            if (const Status status = setHeader(body, budget); status != Status::Read) {
                return status;
            }
            header = true;
        } else if (isType(type, "IDAT")) {
            if (afterImageData) {
                return Status::NotTaken;
            }
            std::memmove(compressed + compressedSize, body, length);
            compressedSize += length;
            imageData = true;
        } else if (isType(type, "IEND")) {
            break;
        } else if (imageData) {
            afterImageData = true;
            if (critical(type)) {
                return Status::NotTaken;
            }
        } else if (isType(type, "PLTE")) {
            // A grey or RGB picture's palette is only a suggestion.
            if (m_colorType == 3) {
                if (paletteSize >= 0 || length == 0 || length % 3 != 0 || length > palette.size() || transparency) {
                    return Status::NotTaken;
                }
                std::memcpy(palette.data(), body, length);
                paletteSize = int(length / 3);
            }
        } else if (isType(type, "tRNS")) {
            if (transparency || (m_colorType & 4) != 0) {
                return Status::NotTaken;
            }
            transparency = true;
            if (m_colorType == 3) {
                if (paletteSize < 0 || length == 0 || int(length) > paletteSize) {
                    return Status::NotTaken;
                }
                std::memcpy(alphas.data(), body, length);
                alphaCount = int(length);
            } else {
                const size_t samples = m_colorType == 0 ? 1 : 3;
                if (length != samples * 2) {
                    return Status::NotTaken;
                }
                const quint32 mask = m_depth == 16 ? 0xffff : (1U << m_depth) - 1;
                for (size_t i = 0; i < samples; ++i) {
                    m_key[i] = uint16_t(qFromBigEndian<quint16>(body + 2 * i) & mask);
                }
                m_keyed = true;
            }
        } else if (critical(type)) {
            return Status::NotTaken;
        }
        at += qsizetype(length) + 12;
    }
    if (!imageData) {
        return Status::Malformed;
    }
    if (m_colorType == 3) {
        if (paletteSize < 0) {
            return Status::NotTaken;
        }
        // An index past the palette is opaque black, as libpng gives it.
        for (int i = 0; i < 256; ++i) {
            const uchar *colour = palette.data() + 3 * size_t(i);
            const std::array<uchar, 4> rgba{colour[0], colour[1], colour[2], i < alphaCount ? alphas[size_t(i)] : uchar(255)};
            std::memcpy(&m_palette[size_t(i)], rgba.data(), 4);
        }
        m_hasPalette = true;
    }

    const size_t expected = size_t(m_size.height()) * (m_rowBytes + 1);
    m_preparing.waitForFinished();
    if (m_rowsSize != expected + 1) {
        m_rowsSize = expected + 1;
        m_rows = largeBuffer(m_rowsSize);
    }
    if (!m_rows) {
        return Status::NotTaken;
    }
    m_rows[expected] = 0;
    const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(libdeflate_alloc_decompressor(),
                                                                                                     &libdeflate_free_decompressor);
    if (!inflater) {
        return Status::NotTaken;
    }
    // Without a place for the actual size, libdeflate fails unless the data fills exactly what the rows take.
    if (libdeflate_zlib_decompress(inflater.get(), compressed, compressedSize, m_rows.get(), expected, nullptr) != LIBDEFLATE_SUCCESS) {
        m_rows.reset();
        return Status::Malformed;
    }
    return Status::Read;
}

WholePng::Status WholePng::setHeader(const uchar *header, qint64 budget)
{
    const quint32 width = be32(header);
    const quint32 height = be32(header + 4);
    m_depth = header[8];
    m_colorType = header[9];
    if (width == 0 || height == 0 || width > 0x7fffffffU || height > 0x7fffffffU) {
        return Status::Malformed;
    }
    // Compression, filter method and interlacing: only the plain kind here.
    if (width > s_sideLimit || height > s_sideLimit || header[10] != 0 || header[11] != 0 || header[12] != 0) {
        return Status::NotTaken;
    }
    const bool byteDepth = m_depth == 8 || m_depth == 16;
    const bool anyDepth = byteDepth || m_depth == 1 || m_depth == 2 || m_depth == 4;
    switch (m_colorType) {
    case 0:
        m_channels = anyDepth ? 1 : 0;
        break;
    case 2:
        m_channels = byteDepth ? 3 : 0;
        break;
    case 3:
        m_channels = anyDepth && m_depth != 16 ? 1 : 0;
        break;
    case 4:
        m_channels = byteDepth ? 2 : 0;
        break;
    case 6:
        m_channels = byteDepth ? 4 : 0;
        break;
    default:
        m_channels = 0;
    }
    if (m_channels == 0) {
        return Status::NotTaken;
    }
    const size_t bits = size_t(m_channels) * size_t(m_depth);
    m_rowBytes = (size_t(width) * bits + 7) / 8;
    m_pixelBytes = std::max<size_t>(1, bits / 8);
    // As a whole picture it is four samples a pixel.
    const qint64 rows = qint64(height) * qint64(m_rowBytes + 1);
    const qint64 pixels = qint64(width) * qint64(height) * 4 * sampleBytes();
    if (std::max(rows, pixels) > budget) {
        return Status::NotTaken;
    }
    m_size = QSize(int(width), int(height));
    return Status::Read;
}

bool WholePng::unfilterRow(int y)
{
    uchar *line = m_rows.get() + size_t(y) * (m_rowBytes + 1);
    const int filter = line[0];
    uchar *row = line + 1;
    if (filter == 0) {
        return true;
    }
    if (filter > 4) {
        return false;
    }
    // The row above the first is all zeros, which makes Up nothing and Paeth Sub.
    if (y == 0) {
        switch (filter) {
        case 2:
            return true;
        case 3:
            for (size_t i = m_pixelBytes; i < m_rowBytes; ++i) {
                row[i] = uchar(row[i] + (row[i - m_pixelBytes] >> 1));
            }
            return true;
        default:
            unfilterSub(row, m_rowBytes, m_pixelBytes);
            return true;
        }
    }
    const uchar *prior = row - (m_rowBytes + 1);
    if (filter == 2) {
        unfilterUp(row, prior, m_rowBytes);
        return true;
    }
#if defined(__SSE2__)
    if (m_depth == 8 && m_pixelBytes == 3) {
        return unfilterPixels<3>(filter, row, prior, m_rowBytes);
    }
    if (m_depth == 8 && m_pixelBytes == 4) {
        return unfilterPixels<4>(filter, row, prior, m_rowBytes);
    }
#endif
    switch (filter) {
    case 1:
        unfilterSub(row, m_rowBytes, m_pixelBytes);
        break;
    case 3:
        unfilterAverage(row, prior, m_rowBytes, m_pixelBytes);
        break;
    default:
        unfilterPaeth(row, prior, m_rowBytes, m_pixelBytes);
    }
    return true;
}

void WholePng::expandRow(int y, uchar *into) const
{
    const uchar *row = m_rows.get() + size_t(y) * (m_rowBytes + 1) + 1;
    const int width = m_size.width();
    if (m_depth == 16) {
        auto *out = reinterpret_cast<uint16_t *>(into);
        const auto sample = [row](size_t i) {
            return uint16_t(row[2 * i] << 8 | row[2 * i + 1]);
        };
        for (size_t x = 0; x < size_t(width); ++x) {
            uint16_t *pixel = out + 4 * x;
            switch (m_colorType) {
            case 0: {
                const uint16_t grey = sample(x);
                pixel[0] = pixel[1] = pixel[2] = grey;
                pixel[3] = m_keyed && grey == m_key[0] ? 0 : 0xffff;
                break;
            }
            case 2:
                pixel[0] = sample(3 * x);
                pixel[1] = sample(3 * x + 1);
                pixel[2] = sample(3 * x + 2);
                pixel[3] = m_keyed && pixel[0] == m_key[0] && pixel[1] == m_key[1] && pixel[2] == m_key[2] ? 0 : 0xffff;
                break;
            case 4:
                pixel[0] = pixel[1] = pixel[2] = sample(2 * x);
                pixel[3] = sample(2 * x + 1);
                break;
            default:
                for (size_t i = 0; i < 4; ++i) {
                    pixel[i] = sample(4 * x + i);
                }
            }
        }
        return;
    }
    if (m_depth < 8) {
        const int depth = m_depth;
        const int mask = (1 << depth) - 1;
        const int scale = 255 / mask;
        for (int x = 0; x < width; ++x) {
            const int bit = x * depth;
            const int value = (row[bit / 8] >> (8 - depth - bit % 8)) & mask;
            uchar *pixel = into + 4 * size_t(x);
            if (m_hasPalette) {
                std::memcpy(pixel, &m_palette[size_t(value)], 4);
            } else {
                pixel[0] = pixel[1] = pixel[2] = uchar(value * scale);
                pixel[3] = m_keyed && value == m_key[0] ? 0 : 255;
            }
        }
        return;
    }
    switch (m_colorType) {
    case 0:
        for (int x = 0; x < width; ++x) {
            uchar *pixel = into + 4 * size_t(x);
            pixel[0] = pixel[1] = pixel[2] = row[x];
            pixel[3] = m_keyed && row[x] == m_key[0] ? 0 : 255;
        }
        break;
    case 2:
        for (int x = 0; x < width; ++x) {
            const uchar *sample = row + 3 * size_t(x);
            uchar *pixel = into + 4 * size_t(x);
            pixel[0] = sample[0];
            pixel[1] = sample[1];
            pixel[2] = sample[2];
            pixel[3] = m_keyed && sample[0] == m_key[0] && sample[1] == m_key[1] && sample[2] == m_key[2] ? 0 : 255;
        }
        break;
    case 3:
        for (int x = 0; x < width; ++x) {
            std::memcpy(into + 4 * size_t(x), &m_palette[row[x]], 4);
        }
        break;
    case 4:
        for (int x = 0; x < width; ++x) {
            uchar *pixel = into + 4 * size_t(x);
            pixel[0] = pixel[1] = pixel[2] = row[2 * size_t(x)];
            pixel[3] = row[2 * size_t(x) + 1];
        }
        break;
    default:
        std::memcpy(into, row, m_rowBytes);
    }
}

}
