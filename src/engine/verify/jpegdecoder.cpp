// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <QFile>
#include <QtEndian>

#include <jpeglib.h>

// After jpeglib.h, which it needs.
#include <jerror.h>

using namespace Qt::StringLiterals;

namespace
{
class JpegDecoder final : public Decoder
{
public:
    JpegDecoder(const QString &path, bool strict)
        : Decoder(strict)
        , m_path(path)
    {
        m_info.err = jpeg_std_error(&m_errors.manager);
        m_errors.manager.error_exit = errorExit;
        m_errors.manager.emit_message = emitMessage;
        m_errors.owner = this;
        m_arrays.reserve(MAX_COMPONENTS);
    }

    ~JpegDecoder() override
    {
        if (m_created) {
            jpeg_destroy_decompress(&m_info);
        }
        if (m_file) {
            fclose(m_file);
        }
    }

    bool open() override
    {
        m_file = fopen(QFile::encodeName(m_path).constData(), "rb");
        if (!m_file) {
            return fail(QString::fromLocal8Bit(strerror(errno)), Damage::None);
        }
        const bool opened = guarded([this] {
            jpeg_create_decompress(&m_info);
            m_created = true;
            jpeg_stdio_src(&m_info, m_file);
            jpeg_read_header(&m_info, TRUE);
            // Raw samples: libjpeg cannot turn CMYK into RGB, and a comparison needs no color management.
            const bool cmyk = m_info.jpeg_color_space == JCS_CMYK || m_info.jpeg_color_space == JCS_YCCK;
            m_info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
            // Smoothing guesses missing coefficients, so a progressive file could decode
            // unlike its baseline twin while a scan is incomplete; never guess.
            m_info.do_block_smoothing = FALSE;
            jpeg_start_decompress(&m_info);
        });
        if (!opened || !clean()) {
            return false;
        }
        if (m_info.out_color_space == JCS_CMYK) {
            m_layout = m_info.saw_Adobe_marker ? Layout::InvertedCmyk : Layout::Cmyk;
        }
        m_size = QSize(int(m_info.output_width), int(m_info.output_height));
        return true;
    }

    bool beginFrame(int, FrameInfo *frame) override
    {
        frame->rect = QRect(QPoint(), m_size);
        return true;
    }

    bool readRow(uchar *row) override
    {
        JDIMENSION read = 0;
        JSAMPROW rows[1] = {row};
        return guarded([this, &rows, &read] {
                   read = jpeg_read_scanlines(&m_info, rows, 1);
               })
            && (read == 1 || fail(u"a row is missing"_s, Damage::Truncated)) && clean();
    }

    bool finish() override
    {
        return guarded([this] {
                   jpeg_finish_decompress(&m_info);
               })
            && clean();
    }

    enum class Coefficients {
        Read,
        TooLarge,
        Failed,
    };

    /// Reads the whole file as DCT coefficients, without decoding pixels,
    /// unless they would take more than @p budget bytes; instead of open().
    /// With @p against, whose coefficients were read, a sequential file is
    /// compared with them row by row as it is decoded and never held whole;
    /// sameCoefficients() then tells the outcome.
    Coefficients readCoefficients(size_t budget, JpegDecoder *against = nullptr)
    {
        m_file = fopen(QFile::encodeName(m_path).constData(), "rb");
        if (!m_file) {
            fail(QString::fromLocal8Bit(strerror(errno)), Damage::None);
            return Coefficients::Failed;
        }
        size_t bytes = 0;
        const auto readHeader = [this, &bytes] {
            jpeg_create_decompress(&m_info);
            m_created = true;
            ownBlockArrays();
            jpeg_stdio_src(&m_info, m_file);
            jpeg_read_header(&m_info, TRUE);
            for (int component = 0; component < m_info.num_components; ++component) {
                bytes += size_t(m_info.comp_info[component].width_in_blocks) * m_info.comp_info[component].height_in_blocks * sizeof(JBLOCK);
            }
        };
        if (!guarded(readHeader) || !clean()) {
            return Coefficients::Failed;
        }
        // A progressive file's scans come back to every block, so it is held whole.
        m_against = against && !m_info.progressive_mode && sameLayout(*against) ? against : nullptr;
        if (bytes > budget && !m_against) {
            return Coefficients::TooLarge;
        }
        // jpeg_read_coefficients reads up to the end of the image, warning about a cut as a decode does.
        const bool read = guarded([this] {
            m_coefficients = jpeg_read_coefficients(&m_info);
        });
        if (m_against) {
            // A scan that never came leaves rows unwritten, and so uncompared.
            for (size_t component = 0; component < m_arrays.size(); ++component) {
                compareHeld(m_arrays[component]);
                m_differs =
                    m_differs || component >= size_t(m_info.num_components) || m_arrays[component].compared < m_info.comp_info[component].height_in_blocks;
            }
        }
        return read && clean() ? Coefficients::Read : Coefficients::Failed;
    }

    /// Whether both files hold the same coefficients, quantisation and sampling,
    /// so that they decode to the same pixels; after readCoefficients() of
    /// @p other, then of this one against it.
    bool sameCoefficients(JpegDecoder &other)
    {
        if (m_differs || !sameLayout(other) || !wholeArrays(other)) {
            return false;
        }
        const jpeg_decompress_struct &a = m_info;
        const jpeg_decompress_struct &b = other.m_info;
        for (int component = 0; component < a.num_components; ++component) {
            const jpeg_component_info &ca = a.comp_info[component];
            const jpeg_component_info &cb = b.comp_info[component];
            if (!ca.quant_table || !cb.quant_table || std::memcmp(ca.quant_table->quantval, cb.quant_table->quantval, sizeof(ca.quant_table->quantval)) != 0) {
                return false;
            }
        }
        if (m_against) {
            return true;
        }
        for (int component = 0; component < a.num_components; ++component) {
            const BlockArray &mine = m_arrays.at(size_t(component));
            const BlockArray &theirs = other.m_arrays.at(size_t(component));
            const size_t rowBytes = a.comp_info[component].width_in_blocks * sizeof(JBLOCK);
            for (JDIMENSION row = 0; row < a.comp_info[component].height_in_blocks; ++row) {
                if (std::memcmp(mine.rows.at(row), theirs.rows.at(row), rowBytes) != 0) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    struct ErrorManager {
        jpeg_error_mgr manager;
        JpegDecoder *owner = nullptr;
        std::jmp_buf jump;
    };

    static QString message(j_common_ptr info)
    {
        char text[JMSG_LENGTH_MAX];
        (*info->err->format_message)(info, text);
        return QString::fromLocal8Bit(text);
    }

    [[noreturn]] static void errorExit(j_common_ptr info)
    {
        auto *errors = reinterpret_cast<ErrorManager *>(info->err);
        errors->owner->fail(message(info), info->err->msg_code == JERR_INPUT_EOF ? Damage::Truncated : Damage::Corrupt);
        std::longjmp(errors->jump, 1);
    }

    static void emitMessage(j_common_ptr info, int level)
    {
        // Negative levels are warnings, such as "Premature end of JPEG file"
        // for a truncated file that libjpeg fills with grey; the rest is tracing.
        if (level < 0) {
            ++info->err->num_warnings;
            reinterpret_cast<ErrorManager *>(info->err)->owner->warn(message(info), damageOf(info->err->msg_code));
        }
    }

    static Damage damageOf(int warning)
    {
        switch (warning) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
            return Damage::Truncated;
        case JWRN_EXTRANEOUS_DATA:
            // Stray bytes between segments, which many cameras write: the
            // picture itself is whole.
            return Damage::None;
        default:
            return Damage::Corrupt;
        }
    }

    /// Runs libjpeg calls that may end in errorExit; @p call must hold nothing that needs destroying.
    template<typename Call>
    bool guarded(const Call &call)
    {
        if (setjmp(m_errors.jump) != 0) {
            return false;
        }
        call();
        return true;
    }

    /// What a jvirt_barray_ptr of ours points at: one component's blocks,
    /// all of them, or only the rows libjpeg writes at a time when they are
    /// compared as they come.
    struct BlockArray {
        JDIMENSION blocksPerRow = 0;
        JDIMENSION rowCount = 0;
        JDIMENSION window = 0;
        bool zeroed = false;
        std::unique_ptr<JBLOCK[], decltype(&std::free)> blocks{nullptr, &std::free};
        std::vector<JBLOCKROW> rows;
        /// Streamed: the first of the rows held, how many, and how many from the top were compared.
        JDIMENSION heldFrom = 0;
        JDIMENSION held = 0;
        JDIMENSION compared = 0;
    };

    static JpegDecoder *ownerOf(j_common_ptr info)
    {
        return static_cast<JpegDecoder *>(info->client_data);
    }

    /// libjpeg's own virtual arrays hold every block of both files, cleared
    /// and given back each time: a fifth of a check's processor time went to
    /// page faults. Ours hold only what the comparison needs.
    void ownBlockArrays()
    {
        m_info.client_data = this;
        m_realizeOthers = m_info.mem->realize_virt_arrays;
        m_info.mem->request_virt_barray = requestBlocks;
        m_info.mem->realize_virt_arrays = realizeArrays;
        m_info.mem->access_virt_barray = accessBlocks;
    }

    /// ERREXIT, as the analyser can follow it: our error_exit never returns.
    [[noreturn]] static void refuse(j_common_ptr info, int code)
    {
        info->err->msg_code = code;
        errorExit(info);
    }

    static jvirt_barray_ptr requestBlocks(j_common_ptr info, int, boolean preZero, JDIMENSION blocksPerRow, JDIMENSION rowCount, JDIMENSION window)
    {
        JpegDecoder *owner = ownerOf(info);
        // Reserved in full, so that no handle given out moves.
        if (owner->m_arrays.size() >= owner->m_arrays.capacity()) {
            refuse(info, JERR_BAD_VIRTUAL_ACCESS);
        }
        BlockArray &array = owner->m_arrays.emplace_back();
        array.blocksPerRow = blocksPerRow;
        array.rowCount = rowCount;
        array.window = window;
        array.zeroed = preZero;
        // libjpeg never looks inside.
        return reinterpret_cast<jvirt_barray_ptr>(&array);
    }

    /// The array of ours that @p handle names, or null.
    BlockArray *arrayOf(jvirt_barray_ptr handle)
    {
        for (BlockArray &array : m_arrays) {
            if (static_cast<const void *>(handle) == &array) {
                return &array;
            }
        }
        return nullptr;
    }

    static void realizeArrays(j_common_ptr info)
    {
        JpegDecoder *owner = ownerOf(info);
        owner->m_realizeOthers(info);
        for (BlockArray &array : owner->m_arrays) {
            if (array.rows.empty()) {
                const JDIMENSION rows = owner->m_against ? std::min(array.window, array.rowCount) : array.rowCount;
                // Zero, as libjpeg's pre-zeroed arrays start; fresh pages need no clearing.
                array.blocks.reset(static_cast<JBLOCK *>(std::calloc(std::max<size_t>(size_t(rows) * array.blocksPerRow, 1), sizeof(JBLOCK))));
                if (!array.blocks) {
                    info->err->msg_parm.i[0] = 4;
                    refuse(info, JERR_OUT_OF_MEMORY);
                }
                array.rows.resize(rows);
                for (JDIMENSION row = 0; row < rows; ++row) {
                    array.rows[row] = array.blocks.get() + size_t(row) * array.blocksPerRow;
                }
            }
        }
    }

    static JBLOCKARRAY accessBlocks(j_common_ptr info, jvirt_barray_ptr handle, JDIMENSION from, JDIMENSION count, boolean)
    {
        JpegDecoder *owner = ownerOf(info);
        BlockArray *array = owner->arrayOf(handle);
        if (!array || array->rows.empty() || size_t(from) + count > array->rowCount) {
            refuse(info, JERR_BAD_VIRTUAL_ACCESS);
        }
        if (!owner->m_against) {
            return array->rows.data() + from;
        }
        if (array->held > 0 && from == array->heldFrom && count <= array->rows.size()) {
            array->held = std::max(array->held, count);
            return array->rows.data();
        }
        // A sequential file writes each row once, from the top: the rows
        // held before are complete, and the next come right after them.
        owner->compareHeld(*array);
        if (from != array->compared || count > array->rows.size()) {
            owner->m_differs = true;
            refuse(info, JERR_BAD_VIRTUAL_ACCESS);
        }
        if (array->zeroed) {
            std::memset(array->blocks.get(), 0, sizeof(JBLOCK) * array->blocksPerRow * array->rows.size());
        }
        array->heldFrom = from;
        array->held = count;
        return array->rows.data();
    }

    /// Compares the rows @p array holds with the same rows of m_against's.
    void compareHeld(BlockArray &array)
    {
        if (array.held == 0) {
            return;
        }
        const auto component = size_t(&array - m_arrays.data());
        const JDIMENSION end = array.heldFrom + array.held;
        array.held = 0;
        array.compared = end;
        if (m_differs || component >= size_t(m_info.num_components) || !m_against->wholeArray(component)) {
            m_differs = true;
            return;
        }
        const size_t rowBytes = m_info.comp_info[component].width_in_blocks * sizeof(JBLOCK);
        const JDIMENSION last = std::min(end, m_info.comp_info[component].height_in_blocks);
        for (JDIMENSION row = array.heldFrom; row < last && !m_differs; ++row) {
            m_differs = std::memcmp(array.rows[row - array.heldFrom], m_against->m_arrays[component].rows[row], rowBytes) != 0;
        }
    }

    /// Whether both hold the same picture geometry, so that blocks compare one to one.
    bool sameLayout(const JpegDecoder &other) const
    {
        const jpeg_decompress_struct &a = m_info;
        const jpeg_decompress_struct &b = other.m_info;
        if (a.image_width != b.image_width || a.image_height != b.image_height || a.num_components != b.num_components
            || a.jpeg_color_space != b.jpeg_color_space || a.data_precision != b.data_precision || a.saw_Adobe_marker != b.saw_Adobe_marker) {
            return false;
        }
        for (int component = 0; component < a.num_components; ++component) {
            const jpeg_component_info &ca = a.comp_info[component];
            const jpeg_component_info &cb = b.comp_info[component];
            if (ca.h_samp_factor != cb.h_samp_factor || ca.v_samp_factor != cb.v_samp_factor || ca.width_in_blocks != cb.width_in_blocks
                || ca.height_in_blocks != cb.height_in_blocks) {
                return false;
            }
        }
        return true;
    }

    /// Whether @p component's blocks are all held, as libjpeg handed them back.
    bool wholeArray(size_t component) const
    {
        return m_coefficients && component < m_arrays.size() && static_cast<const void *>(m_coefficients[component]) == &m_arrays[component]
            && m_arrays[component].rows.size() >= m_info.comp_info[component].height_in_blocks;
    }

    /// Whether the arrays compared are those libjpeg read into, one for each component.
    bool wholeArrays(const JpegDecoder &other) const
    {
        if (m_arrays.size() != size_t(m_info.num_components)) {
            return false;
        }
        for (size_t component = 0; component < m_arrays.size(); ++component) {
            if (!other.wholeArray(component) || (!m_against && !wholeArray(component))) {
                return false;
            }
        }
        return true;
    }

    QString m_path;
    FILE *m_file = nullptr;
    ErrorManager m_errors;
    jpeg_decompress_struct m_info{};
    bool m_created = false;
    jvirt_barray_ptr *m_coefficients = nullptr;
    std::vector<BlockArray> m_arrays;
    void (*m_realizeOthers)(j_common_ptr) = nullptr;
    /// Read before, and compared with as this one is decoded.
    JpegDecoder *m_against = nullptr;
    bool m_differs = false;
};
}

std::unique_ptr<Decoder> jpegDecoder(const QString &path, bool strict)
{
    return std::make_unique<JpegDecoder>(path, strict);
}

CoefficientMatch compareJpegCoefficients(const QString &source, const QString &result, size_t budget, QString *error, Damage *damage)
{
    JpegDecoder resultCoefficients(result, true);
    const JpegDecoder::Coefficients read = resultCoefficients.readCoefficients(budget);
    if (read == JpegDecoder::Coefficients::Failed) {
        *error = resultCoefficients.error();
        return CoefficientMatch::ResultDamaged;
    }
    if (read != JpegDecoder::Coefficients::Read) {
        return CoefficientMatch::Undecided;
    }
    JpegDecoder sourceCoefficients(source, false);
    const JpegDecoder::Coefficients sourceRead = sourceCoefficients.readCoefficients(budget, &resultCoefficients);
    if (sourceCoefficients.damage() != Damage::None) {
        *error = sourceCoefficients.error();
        *damage = sourceCoefficients.damage();
        return CoefficientMatch::SourceDamaged;
    }
    if (sourceRead == JpegDecoder::Coefficients::Read && sourceCoefficients.sameCoefficients(resultCoefficients)) {
        return CoefficientMatch::Same;
    }
    return CoefficientMatch::Undecided;
}
