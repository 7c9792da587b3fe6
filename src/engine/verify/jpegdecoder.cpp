// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "decoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <QFile>
#include <QtEndian>

#include <jpeglib.h>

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
            return fail(QString::fromLocal8Bit(strerror(errno)));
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
            && (read == 1 || fail(u"a row is missing"_s)) && clean();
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
    Coefficients readCoefficients(size_t budget)
    {
        m_file = fopen(QFile::encodeName(m_path).constData(), "rb");
        if (!m_file) {
            fail(QString::fromLocal8Bit(strerror(errno)));
            return Coefficients::Failed;
        }
        size_t bytes = 0;
        const auto readHeader = [this, &bytes] {
            jpeg_create_decompress(&m_info);
            m_created = true;
            jpeg_stdio_src(&m_info, m_file);
            jpeg_read_header(&m_info, TRUE);
            for (int component = 0; component < m_info.num_components; ++component) {
                bytes += size_t(m_info.comp_info[component].width_in_blocks) * m_info.comp_info[component].height_in_blocks * sizeof(JBLOCK);
            }
        };
        if (!guarded(readHeader) || !clean()) {
            return Coefficients::Failed;
        }
        if (bytes > budget) {
            return Coefficients::TooLarge;
        }
        // jpeg_read_coefficients reads up to the end of the image, warning about a cut as a decode does.
        return guarded([this] {
                   m_coefficients = jpeg_read_coefficients(&m_info);
               })
                && clean()
            ? Coefficients::Read
            : Coefficients::Failed;
    }

    /// Whether both files hold the same coefficients, quantisation and sampling,
    /// so that they decode to the same pixels; after readCoefficients() on both.
    bool sameCoefficients(JpegDecoder &other)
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
                || ca.height_in_blocks != cb.height_in_blocks || !ca.quant_table || !cb.quant_table
                || std::memcmp(ca.quant_table->quantval, cb.quant_table->quantval, sizeof(ca.quant_table->quantval)) != 0) {
                return false;
            }
            for (JDIMENSION row = 0; row < ca.height_in_blocks; ++row) {
                JBLOCKARRAY blocksA = nullptr;
                JBLOCKARRAY blocksB = nullptr;
                if (!guarded([&] {
                        blocksA = (*m_info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&m_info), m_coefficients[component], row, 1, FALSE);
                    })
                    || !other.guarded([&] {
                           blocksB = (*other.m_info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&other.m_info),
                                                                             other.m_coefficients[component],
                                                                             row,
                                                                             1,
                                                                             FALSE);
                       })
                    || std::memcmp(blocksA[0], blocksB[0], ca.width_in_blocks * sizeof(JBLOCK)) != 0) {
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
        errors->owner->fail(message(info));
        std::longjmp(errors->jump, 1);
    }

    static void emitMessage(j_common_ptr info, int level)
    {
        // Negative levels are warnings, such as "Premature end of JPEG file"
        // for a truncated file that libjpeg fills with grey; the rest is tracing.
        if (level < 0) {
            ++info->err->num_warnings;
            reinterpret_cast<ErrorManager *>(info->err)->owner->warn(message(info));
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

    QString m_path;
    FILE *m_file = nullptr;
    ErrorManager m_errors;
    jpeg_decompress_struct m_info{};
    bool m_created = false;
    jvirt_barray_ptr *m_coefficients = nullptr;
};
}

std::unique_ptr<Decoder> jpegDecoder(const QString &path, bool strict)
{
    return std::make_unique<JpegDecoder>(path, strict);
}

CoefficientMatch compareJpegCoefficients(const QString &source, const QString &result, size_t budget, QString *error)
{
    JpegDecoder resultCoefficients(result, true);
    const JpegDecoder::Coefficients read = resultCoefficients.readCoefficients(budget);
    if (read == JpegDecoder::Coefficients::Failed) {
        *error = resultCoefficients.error();
        return CoefficientMatch::ResultDamaged;
    }
    JpegDecoder sourceCoefficients(source, false);
    if (read == JpegDecoder::Coefficients::Read && sourceCoefficients.readCoefficients(budget) == JpegDecoder::Coefficients::Read
        && resultCoefficients.sameCoefficients(sourceCoefficients)) {
        return CoefficientMatch::Same;
    }
    return CoefficientMatch::Undecided;
}
