// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "verifier.h"

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <QFile>
#include <QRect>
#include <QSvgRenderer>
#include <QThreadPool>
#include <QXmlStreamReader>
#include <QtConcurrentRun>
#include <QtEndian>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <zlib.h>

#include "pixtrimconfig.h"

using namespace Qt::StringLiterals;

namespace
{
// QThreadPool's default limit is one thread per core, which is the cap we want.
Q_GLOBAL_STATIC(QThreadPool, s_pool)

Verification rejected(const QString &reason)
{
    // A score of -1 means that no SSIM was measured. Rejections and checks that compare exactly or
    // by size alone carry it, so a reader of the score must test for it before treating it as a
    // similarity.
    return {false, reason, -1};
}

/// Where and how long a frame shows; a result must keep all of it.
struct FrameInfo {
    // Position and size on the canvas, in pixels. A JPEG and a still PNG have one frame at 0, 0
    // that covers the whole image.
    QRect rect;
    int durationMs = 0;
    // The file format's own number, not a shared enum: PNG gives the fcTL byte, WebP the libwebp
    // enum value. It may be compared only between two files of one format, which holds because
    // verifyResultNow builds both decoders from the same type.
    int dispose = 0;
    int blend = 0;
    bool operator==(const FrameInfo &) const = default;
};

/// What the four samples of a pixel are.
enum class Layout {
    // The fourth sample is alpha, where 0 is fully transparent. In the two CMYK layouts it is
    // black ink, so rules about invisible pixels must not be applied there.
    Rgba,
    Cmyk,
    InvertedCmyk, ///< as Adobe writes it: 255 is no ink
};

/// Decodes one file frame by frame and row by row, so that a source and its
/// result can be compared in step without holding either in memory.
class Decoder
{
public:
    // Decoders are owned and deleted through pointers to this base, and the derived destructors
    // release library handles and files.
    virtual ~Decoder() = default;
    // A copy would share the C library handles and free them twice. JpegDecoder also stores its
    // own address for the error callbacks, and a copy would keep pointing at the first object.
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
    // Can change from 1 to 2 when widen() is called, so row buffers must be sized after that
    // point.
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

protected:
    /// A decoder that is not strict lets warnings pass: a source is what it is.
    explicit Decoder(bool strict)
        : m_strict(strict)
    {
    }

    // Keeps the first reason, because later failures are usually consequences of it. It returns
    // false so that callers can write "return fail(...)" or "condition || fail(...)".
    bool fail(const QString &why)
    {
        if (m_error.isEmpty()) {
            m_error = why;
        }
        return false;
    }

    // Library callbacks call this in the middle of decoding, where a warning does not end the
    // call. The text is only stored; clean() turns it into a failure after the library has
    // returned.
    void warn(const QString &message)
    {
        if (m_warning.isEmpty()) {
            m_warning = message;
        }
    }

    /// False once a strict decoder has seen a warning.
    bool clean()
    {
        // The order of the tests matters: fail() runs only for a strict decoder that holds a
        // warning. For a truncated JPEG, the strict result decoder ends with "warning: Premature
        // end of JPEG file", while a source decoder returns true and carries on.
        return !m_strict || m_warning.isEmpty() || fail(u"warning: "_s + m_warning);
    }

    QSize m_size;
    // Formats without animation leave this at 1, so callers can loop over frames without a special
    // case for stills.
    int m_frames = 1;
    int m_sampleBytes = 1;
    Layout m_layout = Layout::Rgba;

private:
    const bool m_strict;
    QString m_error;
    QString m_warning;
};

// Works in one of two ways per object: open() followed by rows, or readCoefficients() followed by
// sameCoefficients(). Both entry points open the file and create the decompressor, so an object
// that has taken one path cannot take the other. Errors leave libjpeg by a long jump back into
// guarded().
class JpegDecoder final : public Decoder
{
public:
    JpegDecoder(const QString &path, bool strict)
        : Decoder(strict)
        , m_path(path)
    {
        // Fills the manager with libjpeg's defaults first; the two handlers must be replaced after
        // this call or it would overwrite them. The decompressor needs its error manager before it
        // is created, since creation can already fail.
        m_info.err = jpeg_std_error(&m_errors.manager);
        // The default handler ends the whole process on a damaged file.
        m_errors.manager.error_exit = errorExit;
        m_errors.manager.emit_message = emitMessage;
        m_errors.owner = this;
    }

    ~JpegDecoder() override
    {
        // If the constructor ran but the decompressor was not created, there is nothing for
        // libjpeg to release.
        if (m_created) {
            jpeg_destroy_decompress(&m_info);
        }
        // The stdio source reads from this file but does not own it, so it is closed here, after
        // the decompressor that uses it is gone.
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
            // Set inside the guarded call, right after creation: if reading the header then jumps
            // out, the destructor still knows that there is memory to release.
            m_created = true;
            jpeg_stdio_src(&m_info, m_file);
            // TRUE makes a file that holds only tables and no image an error.
            jpeg_read_header(&m_info, TRUE);
            // Raw samples: libjpeg cannot turn CMYK into RGB, and a comparison needs no colour management.
            const bool cmyk = m_info.jpeg_color_space == JCS_CMYK || m_info.jpeg_color_space == JCS_YCCK;
            // The extended RGBA output of libjpeg-turbo gives four samples for grey and colour
            // files alike, with alpha at 255. That matches the row format of the other decoders.
            // YCCK is converted to CMYK by the library itself.
            m_info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
            // Smoothing guesses missing coefficients, so a progressive file could decode
            // unlike its baseline twin while a scan is incomplete; never guess.
            m_info.do_block_smoothing = FALSE;
            // For a file with several scans libjpeg reads them all here, before the first row. A
            // cut in a progressive file can therefore show up as a warning in open() already,
            // which is why clean() is asked below.
            jpeg_start_decompress(&m_info);
        });
        if (!opened || !clean()) {
            return false;
        }
        if (m_info.out_color_space == JCS_CMYK) {
            // Raw CMYK samples look the same either way; the Adobe marker decides whether 255
            // means full ink or none. lumaOf() and the layout check in verifyRaster() depend on
            // this.
            m_layout = m_info.saw_Adobe_marker ? Layout::InvertedCmyk : Layout::Cmyk;
        }
        m_size = QSize(int(m_info.output_width), int(m_info.output_height));
        return true;
    }

    bool beginFrame(int, FrameInfo *frame) override
    {
        // Duration, dispose and blend stay at 0, so two JPEG files of one size always have equal
        // frame infos.
        frame->rect = QRect(QPoint(), m_size);
        return true;
    }

    bool readRow(uchar *row) override
    {
        JDIMENSION read = 0;
        JSAMPROW rows[1] = {row};
        // The three conditions run in order: first an error jump, then a call that returned
        // without a row, then a warning raised while decoding this row. The value of read is
        // looked at only if no jump took place.
        return guarded([this, &rows, &read] {
                   read = jpeg_read_scanlines(&m_info, rows, 1);
               })
            && (read == 1 || fail(u"a row is missing"_s)) && clean();
    }

    bool finish() override
    {
        // libjpeg raises an error here if rows are still unread, so this must follow the last row.
        // It also reads on to the end marker, which can bring up further warnings.
        return guarded([this] {
                   jpeg_finish_decompress(&m_info);
               })
            && clean();
    }

    // TooLarge is not a failure: no error is recorded, and the caller goes on to compare pixels.
    // Failed leaves the reason in error().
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
        if (!guarded([this, &bytes] {
                jpeg_create_decompress(&m_info);
                m_created = true;
                jpeg_stdio_src(&m_info, m_file);
                jpeg_read_header(&m_info, TRUE);
                for (int component = 0; component < m_info.num_components; ++component) {
                    // A block is 64 coefficients of two bytes, 128 bytes in all. A 4000×3000 photo
                    // with 4:2:0 sampling has 500×375 luma blocks and twice 250×188 chroma blocks:
                    // 281,500 blocks or 36,032,000 bytes, within the 64 MiB that verifyResultNow()
                    // allows. With 4:4:4 it needs 72,000,000 bytes and is too large. The cast
                    // keeps the product out of 32-bit arithmetic.
                    bytes += size_t(m_info.comp_info[component].width_in_blocks) * m_info.comp_info[component].height_in_blocks * sizeof(JBLOCK);
                }
            })
            || !clean()) {
            return Coefficients::Failed;
        }
        // Tested between the header and the coefficients, so an oversized image is turned away
        // before its memory is allocated.
        if (bytes > budget) {
            return Coefficients::TooLarge;
        }
        // jpeg_read_coefficients reads up to the end of the image, warning about a cut as a decode does.
        return guarded([this] {
                   // The arrays belong to the decompressor's memory pool and vanish with it. Both
                   // decoders must stay alive while sameCoefficients() runs.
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
        // These header values steer how equal coefficients become pixels. The colour space and the
        // Adobe marker count too, since the same numbers would otherwise be converted or read
        // differently.
        if (a.image_width != b.image_width || a.image_height != b.image_height || a.num_components != b.num_components
            || a.jpeg_color_space != b.jpeg_color_space || a.data_precision != b.data_precision || a.saw_Adobe_marker != b.saw_Adobe_marker) {
            return false;
        }
        for (int component = 0; component < a.num_components; ++component) {
            const jpeg_component_info &ca = a.comp_info[component];
            const jpeg_component_info &cb = b.comp_info[component];
            // A coefficient is multiplied by its table entry on decoding: 5 with a step of 2 gives
            // 10, with a step of 3 it gives 15. Equal coefficients therefore prove nothing without
            // equal tables. A component that has no table is treated as different.
            if (ca.h_samp_factor != cb.h_samp_factor || ca.v_samp_factor != cb.v_samp_factor || ca.width_in_blocks != cb.width_in_blocks
                || ca.height_in_blocks != cb.height_in_blocks || !ca.quant_table || !cb.quant_table
                || std::memcmp(ca.quant_table->quantval, cb.quant_table->quantval, sizeof(ca.quant_table->quantval)) != 0) {
                return false;
            }
            // One row of blocks is fetched at a time through libjpeg's access function, because
            // its virtual arrays may not be addressed directly. The last argument, FALSE, asks for
            // read access.
            for (JDIMENSION row = 0; row < ca.height_in_blocks; ++row) {
                JBLOCKARRAY blocksA = nullptr;
                JBLOCKARRAY blocksB = nullptr;
                // Each file is accessed through its own guarded(), since an error jumps to the
                // buffer of the decoder it arose in. The comparison comes last, when both pointers
                // are known to be set.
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
                    // False means "not proven equal", for a difference as well as for a failed
                    // access. verifyResultNow() then lets the decoded pixels decide.
                    return false;
                }
            }
        }
        return true;
    }

private:
    struct ErrorManager {
        // Must stay the first member: libjpeg hands the callbacks a pointer to this struct, and
        // they cast it to the enclosing ErrorManager.
        jpeg_error_mgr manager;
        JpegDecoder *owner = nullptr;
        std::jmp_buf jump;
    };

    // Uses libjpeg's own formatter, which fills in the parameters of the current message;
    // JMSG_LENGTH_MAX is the buffer size it expects.
    static QString message(j_common_ptr info)
    {
        char text[JMSG_LENGTH_MAX];
        (*info->err->format_message)(info, text);
        return QString::fromLocal8Bit(text);
    }

    // libjpeg relies on this handler not returning. The reason must be stored before the jump, and
    // the temporary string is destroyed at the end of its statement, so the jump skips no
    // destructor here.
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
            // This handler replaces the default one, which would keep the count, so the count is
            // kept up here for libjpeg.
            ++info->err->num_warnings;
            reinterpret_cast<ErrorManager *>(info->err)->owner->warn(message(info));
        }
    }

    /// Runs libjpeg calls that may end in errorExit; @p call must hold nothing that needs destroying.
    template<typename Call>
    bool guarded(const Call &call)
    {
        // setjmp returns 0 on the direct call and 1 when errorExit() jumps back. The buffer is
        // valid only while this function is running, so a libjpeg call that can raise an error
        // must be made through here and not directly.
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

/// An APNG frame: its fcTL chunk and the image data of its fdAT chunks.
struct ApngFrame {
    // Kept as read from the chunk, next to the rectangle in info, because framePng() writes them
    // into a header again.
    quint32 width = 0;
    quint32 height = 0;
    FrameInfo info;
    // The zlib stream joined from the pieces. It stays empty for a frame whose pixels are the
    // file's default image, since those are in IDAT.
    QByteArray data;
};

// Streams the default image from libpng row by row and gathers the animation chunks on the way. A
// later frame is wrapped as a small PNG by framePng() and read by a nested PngDecoder, to which
// readRow() and finish() are then passed on. Frames must be asked for in order, because the
// animation data comes after the default image in the file.
class PngDecoder final : public Decoder
{
public:
    PngDecoder(const QString &path, bool strict)
        : Decoder(strict)
        , m_path(path)
    {
    }

    /// Decodes an image held in memory: one frame of an animation, made up as a PNG.
    PngDecoder(const QByteArray &data, bool strict)
        : Decoder(strict)
        , m_data(data)
    {
    }

    ~PngDecoder() override
    {
        // Handles that were never created are null here, which libpng accepts, so a decoder that
        // was not opened can be destroyed as well.
        png_destroy_read_struct(&m_png, &m_info, nullptr);
        if (m_file) {
            fclose(m_file);
        }
    }

    bool open() override
    {
        // The decoder passes itself as the error pointer, which is how the static callbacks find
        // their object again.
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, pngError, pngWarning);
        m_info = m_png ? png_create_info_struct(m_png) : nullptr;
        // A missing read struct leaves m_info null as well, so this one test covers both
        // allocations.
        if (!m_info) {
            return fail(u"out of memory"_s);
        }
        // The path tells the two constructors apart: the one for data in memory leaves it unset,
        // and libpng then reads through readMemory().
        if (m_path.isEmpty()) {
            png_set_read_fn(m_png, this, readMemory);
        } else {
            m_file = fopen(QFile::encodeName(m_path).constData(), "rb");
            if (!m_file) {
                return fail(QString::fromLocal8Bit(strerror(errno)));
            }
            png_init_io(m_png, m_file);
        }
        // libpng does not know APNG; its chunks come to readChunk. Lift the
        // limits on unknown chunks, which long or large animations pass.
        png_set_read_user_chunk_fn(m_png, this, readChunk);
        png_set_chunk_cache_max(m_png, 0);
        // This is the greatest length a PNG chunk can have, so no valid chunk is refused for its
        // size.
        png_set_chunk_malloc_max(m_png, PNG_UINT_31_MAX);

        // Reads up to the image data. During this call readChunk() sees an acTL chunk and the fcTL
        // that may belong to the default image.
        if (!guarded([this] {
                png_read_info(m_png, m_info);
            })
            || !clean()) {
            return false;
        }
        // Must not be set before png_read_info() is done: readChunk() uses it to tell the fcTL of
        // the default image from those of later frames.
        m_inImage = true;
        // Kept in members because png_read_update_info() later makes m_info describe the converted
        // rows, while framePng() needs the values of the file's own header.
        png_get_IHDR(m_png, m_info, &m_width, &m_height, &m_bitDepth, &m_colorType, &m_interlace, nullptr, nullptr);
        m_size = QSize(int(m_width), int(m_height));
        // Depths of 1, 2 and 4 bits are expanded to 8, so 16 bits is the one case that takes two
        // bytes.
        m_sampleBytes = m_bitDepth == 16 ? 2 : 1;
        // With a count of 5 in acTL there are 5 frames if an fcTL came before the image data.
        // Without it there are 6: the still at index 0 and the animation at 1 to 5.
        if (m_animationFrames > 0) {
            // The default image may be a frame of its own or a still for viewers without APNG.
            m_frames = int(m_animationFrames) + (m_firstFrame ? 0 : 1);
        }

        // Every colour type as RGBA of the file's depth: the raw samples, no gamma or colour management.
        png_set_expand(m_png);
        png_set_gray_to_rgb(m_png);
        // A file with a tRNS chunk gets its alpha from png_set_expand(). Filler is added only
        // where neither source of alpha exists, and 0xffff is opaque at either depth.
        if (!(m_colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(m_png, m_info, PNG_INFO_tRNS)) {
            png_set_add_alpha(m_png, 0xffff, PNG_FILLER_AFTER);
        }
        // PNG stores 16-bit samples with the high byte first, while readRow() promises native
        // order. A sample widened from 8 bits has two equal bytes, such as 0x7f7f, so its order
        // makes no difference.
        if (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
            png_set_swap(m_png);
        }
        // Gives 1 for a plain image and 7 for an interlaced one. It has to be set before the row
        // layout is fixed in beginFrame().
        m_passes = png_set_interlace_handling(m_png);
        return true;
    }

    void widen() override
    {
        // Remembered because the frames after the default image have decoders of their own, which
        // do not exist yet and must be widened when they are opened.
        m_widen = true;
        png_set_expand_16(m_png);
        m_sampleBytes = 2;
    }

    bool beginFrame(int index, FrameInfo *frame) override
    {
        if (index == 0) {
            if (!guarded([this] {
                    // Fixes the chosen conversions; a call to widen() after this would come too
                    // late.
                    png_read_update_info(m_png, m_info);
                })) {
                return false;
            }
            m_rowBytes = png_get_rowbytes(m_png, m_info);
            // Callers size their buffer as width × 4 × sampleBytes(), so 100 pixels at 16 bits get
            // 800 bytes. Any other row length would make libpng write past that buffer or leave
            // part of it unset.
            if (m_rowBytes != size_t(m_width) * 4 * size_t(m_sampleBytes)) {
                return fail(u"unexpected row size"_s);
            }
            if (m_passes > 1 && !readInterlaced()) {
                return false;
            }
            *frame = m_firstFrame ? m_firstFrame->info : FrameInfo{QRect(QPoint(), m_size)};
            return true;
        }
        // The fcTL and fdAT chunks of the later frames follow the default image, so the rest of
        // the file is read once before the first of them. readEnd() also checks their number
        // against acTL, which keeps index - 1 within the list: for 6 frames with a separate still
        // it holds 5 entries, at 0 to 4.
        if (index == 1 && !readEnd()) {
            return false;
        }
        // The frames after the default image, in the order of their fcTL chunks.
        const ApngFrame &apng = m_apngFrames.at(index - 1);
        // Replacing the pointer frees the previous frame's decoder. The nested decoder is strict
        // even when this one reads a source.
        m_frame = std::make_unique<PngDecoder>(framePng(apng), true);
        m_frameIndex = index;
        const bool opened = m_frame->open();
        // The nested header has the file's bit depth, so the frame must be widened like the
        // default image, after open() and before its first row.
        if (opened && m_widen) {
            m_frame->widen();
        }
        FrameInfo ignored;
        if (!opened || !m_frame->beginFrame(0, &ignored)) {
            return fail(u"frame %1: %2"_s.arg(index + 1).arg(m_frame->error()));
        }
        if (m_frame->size() != QSize(int(apng.width), int(apng.height))) {
            return fail(u"frame %1 is not the size its fcTL chunk gives"_s.arg(index + 1));
        }
        *frame = apng.info;
        return true;
    }

    bool readRow(uchar *row) override
    {
        // From index 1 on the rows come from the nested decoder; its error is copied here with the
        // frame number, since callers ask only the outer decoder.
        if (m_frame) {
            return m_frame->readRow(row) || fail(u"frame %1: %2"_s.arg(m_frameIndex + 1).arg(m_frame->error()));
        }
        if (!m_interlaced.empty()) {
            // The image was decoded in full by beginFrame(), so this hands out one stored row per
            // call and moves on.
            std::memcpy(row, m_interlaced.data() + m_row++ * m_rowBytes, m_rowBytes);
            return true;
        }
        return guarded([this, row] {
                   png_read_row(m_png, row, nullptr);
               })
            && clean();
    }

    bool finish() override
    {
        // With a nested decoder, readEnd() of this file has already run in beginFrame(1), and what
        // remains is the end of the last frame's own PNG.
        if (m_frame) {
            return m_frame->finish() || fail(u"frame %1: %2"_s.arg(m_frameIndex + 1).arg(m_frame->error()));
        }
        return readEnd();
    }

private:
    // libpng requires this handler not to return. The jump leads to the guarded() call running on
    // the same png struct, so an error in a nested frame ends in the nested decoder.
    static void pngError(png_structp png, png_const_charp message)
    {
        static_cast<PngDecoder *>(png_get_error_ptr(png))->fail(QString::fromLatin1(message));
        png_longjmp(png, 1);
    }

    static void pngWarning(png_structp png, png_const_charp message)
    {
        // A malformed ancillary chunk is metadata, which a result may change: oxipng
        // 4.0.3 keeps a four-byte sBIT when it turns RGBA into grey. Whatever it
        // does to the samples, the comparison sees. A CRC error is damage.
        const QByteArrayView text(message);
        // libpng starts a message about a chunk with its name and a colon, and a lower-case first
        // letter marks an ancillary chunk. A message that begins with "sBIT: " is passed over, one
        // that begins with "IDAT: " is recorded, and "sBIT: CRC error" is recorded because of its
        // ending.
        const bool ancillary = text.size() > 6 && text.at(4) == ':' && std::islower(uchar(text.at(0)));
        if (!ancillary || text.endsWith("CRC error")) {
            static_cast<PngDecoder *>(png_get_error_ptr(png))->warn(QString::fromLatin1(message));
        }
    }

    static void readMemory(png_structp png, png_bytep data, size_t length)
    {
        auto *self = static_cast<PngDecoder *>(png_get_io_ptr(png));
        // png_error() does not return, so a request past the end of the data never reaches the
        // copy below.
        if (self->m_offset + qsizetype(length) > self->m_data.size()) {
            png_error(png, "unexpected end of data");
        }
        std::memcpy(data, self->m_data.constData() + self->m_offset, length);
        self->m_offset += qsizetype(length);
    }

    /// Takes the APNG chunks; 0 leaves any other unknown chunk to libpng, a negative value is an error.
    static int readChunk(png_structp png, png_unknown_chunkp chunk)
    {
        auto *self = static_cast<PngDecoder *>(png_get_user_chunk_ptr(png));
        const QByteArrayView name(reinterpret_cast<const char *>(chunk->name), 4);
        const uchar *data = chunk->data;
        if (name == "acTL") {
            // A late acTL is refused because open() has already worked out the frame count from
            // it.
            if (chunk->size != 8 || self->m_inImage) {
                return -1;
            }
            self->m_animationFrames = qFromBigEndian<quint32>(data);
        } else if (name == "fcTL") {
            // The layout is fixed: sequence number at 0, width at 4, height at 8, offsets at 12
            // and 16, delay at 20 and 22, dispose at 24 and blend at 25. The size test keeps these
            // reads inside the chunk.
            if (chunk->size != 26) {
                return -1;
            }
            ApngFrame frame;
            frame.width = qFromBigEndian<quint32>(data + 4);
            frame.height = qFromBigEndian<quint32>(data + 8);
            const int x = int(qFromBigEndian<quint32>(data + 12));
            const int y = int(qFromBigEndian<quint32>(data + 16));
            // The delay is a fraction of a second, turned into whole milliseconds: 1/30 gives 33,
            // and 10/0 counts as 10/100 and gives 100. The numerator has 16 bits, so the product
            // is at most 65,535,000 and fits an int.
            const int numerator = qFromBigEndian<quint16>(data + 20);
            const int denominator = qFromBigEndian<quint16>(data + 22);
            // A denominator of 0 means hundredths of a second.
            frame.info = {QRect(x, y, int(frame.width), int(frame.height)), numerator * 1000 / (denominator ? denominator : 100), data[24], data[25]};
            // An fcTL before the image data makes the default image the first frame; its pixels
            // come from IDAT, so it is kept apart from the list of frames built from fdAT.
            if (!self->m_inImage) {
                self->m_firstFrame = frame;
            } else {
                self->m_apngFrames.append(frame);
            }
        } else if (name == "fdAT") {
            // Image data needs an fcTL before it to belong to, and at least the four bytes of its
            // sequence number, which the subtraction below takes off.
            if (chunk->size < 4 || self->m_apngFrames.isEmpty()) {
                return -1;
            }
            // Each fdAT is a sequence number and a piece of the frame's zlib stream.
            self->m_apngFrames.last().data.append(reinterpret_cast<const char *>(data) + 4, qsizetype(chunk->size) - 4);
        } else {
            return 0;
        }
        return 1;
    }

    template<typename Call>
    bool guarded(const Call &call)
    {
        // Works like its counterpart for JPEG: libpng calls that may fail belong inside, and the
        // callable must own nothing, as a jump would skip its destructor.
        if (setjmp(png_jmpbuf(m_png)) != 0) {
            return false;
        }
        call();
        return true;
    }

    /// An interlaced image only comes whole, so it is the one case held in memory.
    bool readInterlaced()
    {
        m_interlaced.resize(m_rowBytes * m_height);
        // Declared outside the guarded call, so its memory is released even when the decoding
        // jumps out.
        std::vector<png_bytep> rows(m_height);
        for (png_uint_32 y = 0; y < m_height; ++y) {
            rows[y] = m_interlaced.data() + y * m_rowBytes;
        }
        // Interlaced passes scatter the pixels over the whole image, so libpng goes over the same
        // rows several times before any of them is complete.
        return guarded([this, &rows] {
                   png_read_image(m_png, rows.data());
               })
            && clean();
    }

    /// Reads the chunks after the image data, up to IEND, checking every CRC on the way.
    bool readEnd()
    {
        // While this runs, readChunk() receives the remaining fcTL and fdAT chunks; the checks
        // below need them complete.
        if (!guarded([this] {
                png_read_end(m_png, m_info);
            })
            || !clean()) {
            return false;
        }
        // Counts the fcTL chunks: one before the image data and two after it agree with an acTL
        // count of 3. A file without acTL has a count of 0 and skips the check.
        const qsizetype controls = m_apngFrames.size() + (m_firstFrame ? 1 : 0);
        if (m_animationFrames > 0 && controls != qsizetype(m_animationFrames)) {
            return fail(u"the acTL chunk gives %1 frames, the file holds %2"_s.arg(m_animationFrames).arg(controls));
        }
        for (const ApngFrame &frame : std::as_const(m_apngFrames)) {
            if (frame.data.isEmpty()) {
                return fail(u"a frame has no image data"_s);
            }
        }
        return true;
    }

    /// A PNG of its own for an APNG frame: the file's header at the frame's size, its palette and its data.
    QByteArray framePng(const ApngFrame &frame) const
    {
        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        // Writes one chunk in PNG form: the length covers the data alone, while the CRC covers the
        // name and the data. Both numbers are stored with the high byte first.
        const auto chunk = [&png](const char *name, const QByteArray &data) {
            uchar length[4];
            qToBigEndian(quint32(data.size()), length);
            png.append(reinterpret_cast<const char *>(length), 4);
            const QByteArray body = QByteArray(name, 4) + data;
            png.append(body);
            uchar crc[4];
            qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))), crc);
            png.append(reinterpret_cast<const char *>(crc), 4);
        };
        // Bytes 10 and 11, the compression and filter methods, stay 0, the one value PNG defines
        // for them. Depth, colour type and interlacing are those of the file, because the frame's
        // data was encoded with them.
        QByteArray header(13, '\0');
        qToBigEndian(frame.width, header.data());
        qToBigEndian(frame.height, header.data() + 4);
        header[8] = char(m_bitDepth);
        header[9] = char(m_colorType);
        header[12] = char(m_interlace);
        chunk("IHDR", header);

        png_colorp palette = nullptr;
        int colours = 0;
        // The palette goes before the transparency and the image data, in the order PNG demands.
        // An entry is three bytes: red, green and blue.
        if (png_get_PLTE(m_png, m_info, &palette, &colours) != 0) {
            chunk("PLTE", QByteArray(reinterpret_cast<const char *>(palette), colours * 3));
        }
        png_bytep alphas = nullptr;
        int count = 0;
        png_color_16p colour = nullptr;
        if (png_get_tRNS(m_png, m_info, &alphas, &count, &colour) != 0) {
            QByteArray transparency;
            if (m_colorType == PNG_COLOR_TYPE_PALETTE) {
                transparency = QByteArray(reinterpret_cast<const char *>(alphas), count);
            } else {
                // Grey needs one sample and RGB three, stored as two bytes each with the high byte
                // first whatever the bit depth: a sample of 0x0102 becomes 01 02.
                const QList<png_uint_16> samples =
                    m_colorType == PNG_COLOR_TYPE_GRAY ? QList<png_uint_16>{colour->gray} : QList<png_uint_16>{colour->red, colour->green, colour->blue};
                for (const png_uint_16 sample : samples) {
                    transparency.append(char(sample >> 8)).append(char(sample & 0xff));
                }
            }
            chunk("tRNS", transparency);
        }
        // A zlib stream may be split over chunks at any place, so the joined pieces can go into a
        // single IDAT.
        chunk("IDAT", frame.data);
        chunk("IEND", {});
        return png;
    }

    QString m_path;
    QByteArray m_data;
    qsizetype m_offset = 0;
    FILE *m_file = nullptr;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    png_uint_32 m_width = 0;
    png_uint_32 m_height = 0;
    int m_bitDepth = 0;
    int m_colorType = 0;
    int m_interlace = 0;
    int m_passes = 1;
    bool m_widen = false;
    size_t m_rowBytes = 0;
    std::vector<uchar> m_interlaced;
    // Next row to hand out from m_interlaced.
    png_uint_32 m_row = 0;
    bool m_inImage = false; ///< past the chunks before the image data
    // 0 as long as no acTL chunk was seen, which means the file is a still.
    quint32 m_animationFrames = 0;
    std::optional<ApngFrame> m_firstFrame; ///< the fcTL before the image data, which makes it a frame
    QList<ApngFrame> m_apngFrames;
    // Set from index 1 on; while it is null, rows come from this file's default image.
    std::unique_ptr<PngDecoder> m_frame;
    int m_frameIndex = 0;
};

// Holds the whole file in memory, lets the demuxer find the frames in it and decodes one frame at
// a time in beginFrame(); readRow() then merely copies. It records no warnings, so strict makes no
// difference here.
class WebpDecoder final : public Decoder
{
public:
    WebpDecoder(const QString &path, bool strict)
        : Decoder(strict)
        , m_path(path)
    {
        // Puts the configuration into a defined state, which the destructor and the first
        // beginFrame() rely on when they free the output buffer before anything was decoded.
        WebPInitDecoderConfig(&m_config);
    }

    ~WebpDecoder() override
    {
        WebPFreeDecBuffer(&m_config.output);
        // The iterator belongs to the demuxer, so it is released first. m_bytes outlives both, as
        // members are destroyed after this body.
        if (m_iterating) {
            WebPDemuxReleaseIterator(&m_iterator);
        }
        WebPDemuxDelete(m_demux);
    }

    bool open() override
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly)) {
            return fail(file.errorString());
        }
        // The demuxer keeps pointers into these bytes and makes no copy, so m_bytes must not
        // change while m_demux exists.
        m_bytes = file.readAll();
        if (m_bytes.size() < 12 || !m_bytes.startsWith("RIFF") || m_bytes.mid(8, 4) != "WEBP") {
            return fail(u"not a WebP file"_s);
        }
        // The RIFF header gives the whole length; a shorter file was cut off.
        if (qFromLittleEndian<quint32>(m_bytes.constData() + 4) + 8ull > quint64(m_bytes.size())) {
            // The length in the header leaves out its first 8 bytes. With 1000 in the header the
            // file needs 1008 bytes, so one of 900 is reported as ending 108 bytes early. The sum
            // is done in 64 bits, so a huge header value cannot wrap; extra bytes at the end are
            // accepted.
            return fail(u"the file ends %1 bytes early"_s.arg(qFromLittleEndian<quint32>(m_bytes.constData() + 4) + 8ll - m_bytes.size()));
        }
        const WebPData data{reinterpret_cast<const uint8_t *>(m_bytes.constData()), size_t(m_bytes.size())};
        m_demux = WebPDemux(&data);
        if (!m_demux) {
            return fail(u"the WebP container is damaged"_s);
        }
        // This is the canvas; a frame of an animation may be smaller and sit at an offset within
        // it.
        m_size = QSize(int(WebPDemuxGetI(m_demux, WEBP_FF_CANVAS_WIDTH)), int(WebPDemuxGetI(m_demux, WEBP_FF_CANVAS_HEIGHT)));
        m_frames = int(WebPDemuxGetI(m_demux, WEBP_FF_FRAME_COUNT));
        return true;
    }

    bool beginFrame(int index, FrameInfo *frame) override
    {
        // The iterator and the pixels of the previous frame are given back before both variables
        // are filled again, otherwise they would leak.
        if (m_iterating) {
            WebPDemuxReleaseIterator(&m_iterator);
        }
        WebPFreeDecBuffer(&m_config.output);
        // libwebp counts frames from 1 and takes 0 to mean the last one, hence the shift.
        m_iterating = WebPDemuxGetFrame(m_demux, index + 1, &m_iterator) != 0;
        if (!m_iterating) {
            return fail(u"frame %1 is missing"_s.arg(index + 1));
        }
        // libwebp decodes a frame only whole; this is what WebP costs in memory.
        m_config.output.colorspace = MODE_RGBA;
        const VP8StatusCode status = WebPDecode(m_iterator.fragment.bytes, m_iterator.fragment.size, &m_config);
        if (status != VP8_STATUS_OK) {
            return fail(u"frame %1 does not decode (%2)"_s.arg(index + 1).arg(statusName(status)));
        }
        // readRow() and its callers go by the size in the container. Decoded pixels of a smaller
        // size would make them read beyond the output buffer.
        if (m_config.output.width != m_iterator.width || m_config.output.height != m_iterator.height) {
            return fail(u"frame %1 is not the size its header gives"_s.arg(index + 1));
        }
        *frame = {QRect(m_iterator.x_offset, m_iterator.y_offset, m_iterator.width, m_iterator.height),
                  m_iterator.duration,
                  int(m_iterator.dispose_method),
                  int(m_iterator.blend_method)};
        m_row = 0;
        return true;
    }

    bool readRow(uchar *row) override
    {
        const WebPRGBABuffer &rgba = m_config.output.u.RGBA;
        // Rows lie stride bytes apart, which may be more than width × 4, so the position and the
        // length to copy are worked out separately.
        std::memcpy(row, rgba.rgba + size_t(m_row++) * size_t(rgba.stride), size_t(m_iterator.width) * 4);
        return true;
    }

    bool finish() override
    {
        // Nothing is left to read: open() checked the container's length and beginFrame() decoded
        // the last frame whole.
        return true;
    }

private:
    static QString statusName(VP8StatusCode status)
    {
        switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return u"OUT_OF_MEMORY"_s;
        case VP8_STATUS_INVALID_PARAM:
            return u"INVALID_PARAM"_s;
        case VP8_STATUS_BITSTREAM_ERROR:
            return u"BITSTREAM_ERROR"_s;
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return u"UNSUPPORTED_FEATURE"_s;
        case VP8_STATUS_SUSPENDED:
            return u"SUSPENDED"_s;
        case VP8_STATUS_USER_ABORT:
            return u"USER_ABORT"_s;
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return u"NOT_ENOUGH_DATA"_s;
        case VP8_STATUS_OK:
            break;
        }
        return u"OK"_s;
    }

    QString m_path;
    QByteArray m_bytes;
    WebPDemuxer *m_demux = nullptr;
    WebPIterator m_iterator{};
    bool m_iterating = false;
    WebPDecoderConfig m_config;
    int m_row = 0;
};

// Creates the decoder without touching the file, which open() does later. The result is null for
// SVG, which has a check of its own, and for unsupported types, so callers must test it.
std::unique_ptr<Decoder> decoderFor(ImageType type, const QString &path, bool strict)
{
    switch (type) {
    case ImageType::Jpeg:
        return std::make_unique<JpegDecoder>(path, strict);
    case ImageType::Png:
        return std::make_unique<PngDecoder>(path, strict);
    case ImageType::Webp:
        return std::make_unique<WebpDecoder>(path, strict);
    case ImageType::Svg:
    case ImageType::Unsupported:
        break;
    }
    return {};
}

/// The first pixel of two rows that differs, or -1; fully transparent pixels
/// are alike whatever their colour, since encoders may drop invisible colour.
qsizetype firstDifference(const uchar *a, const uchar *b, qsizetype width, int sampleBytes, Layout layout)
{
    const size_t pixelBytes = size_t(4 * sampleBytes);
    // Equal rows are the common case for a lossless result, so they are settled in one comparison
    // before any pixel is looked at.
    if (std::memcmp(a, b, size_t(width) * pixelBytes) == 0) {
        return -1;
    }
    const auto transparent = [sampleBytes](const uchar *pixel) {
        // Tests both bytes of a wide alpha sample. With one byte per sample both indices are 3;
        // with two they are 6 and 7.
        return pixel[3 * sampleBytes] == 0 && pixel[4 * sampleBytes - 1] == 0;
    };
    for (qsizetype x = 0; x < width; ++x) {
        const uchar *pa = a + size_t(x) * pixelBytes;
        const uchar *pb = b + size_t(x) * pixelBytes;
        // Red and black with alpha 0 count as alike, but with alpha 1 they differ. CMYK pixels get
        // no such exception, because their fourth sample is ink.
        if (std::memcmp(pa, pb, pixelBytes) != 0 && !(layout == Layout::Rgba && transparent(pa) && transparent(pb))) {
            return x;
        }
    }
    return -1;
}

/// BT.601 luma of a row on a 0–255 scale; transparency is shown over white.
void lumaOf(const uchar *row, qsizetype width, int sampleBytes, Layout layout, std::vector<double> *luma)
{
    // Brings both depths to one scale: 65535 / 257 is 255, and an 8-bit value v widened to v × 257
    // comes back as v. The two bytes are copied out because a byte buffer need not be aligned for
    // a 16-bit read.
    const auto sample = [row, sampleBytes](qsizetype index) -> double {
        if (sampleBytes == 1) {
            return row[index];
        }
        quint16 value;
        std::memcpy(&value, row + index * 2, 2);
        return value / 257.0;
    };
    for (qsizetype x = 0; x < width; ++x) {
        const double s0 = sample(4 * x), s1 = sample(4 * x + 1), s2 = sample(4 * x + 2), s3 = sample(4 * x + 3);
        double r = 0, g = 0, b = 0;
        switch (layout) {
        case Layout::Rgba: {
            // Black with an alpha of 51 is 20 % opaque and shows as 255 × 0.8 = 204.
            const double alpha = s3 / 255.0;
            r = s0 * alpha + 255.0 * (1 - alpha);
            g = s1 * alpha + 255.0 * (1 - alpha);
            b = s2 * alpha + 255.0 * (1 - alpha);
            break;
        }
        // Both CMYK cases give the same brightness for the same ink. Cyan ink of 55 without black
        // gives (255 - 55) × 255 / 255 = 200; the inverted layout stores that as 200 and 255, and
        // 200 × 255 / 255 is 200 too.
        case Layout::Cmyk:
            r = (255 - s0) * (255 - s3) / 255.0;
            g = (255 - s1) * (255 - s3) / 255.0;
            b = (255 - s2) * (255 - s3) / 255.0;
            break;
        case Layout::InvertedCmyk:
            r = s0 * s3 / 255.0;
            g = s1 * s3 / 255.0;
            b = s2 * s3 / 255.0;
            break;
        }
        (*luma)[size_t(x)] = 0.299 * r + 0.587 * g + 0.114 * b;
    }
}

/// Mean SSIM of two lumas over 8×8 windows set 4 pixels apart, fed a row at
/// a time: only two rows of 4×4 block sums are kept.
class Ssim
{
public:
    // Resets the block rows alone. The totals and the window count run on, so the score of an
    // animation is the mean over the windows of its frames together.
    void beginFrame(qsizetype width)
    {
        // Up to three columns at the right edge fill no block. At a width of 10 there are two
        // blocks, and columns 8 and 9 enter only the sums over the whole image.
        m_blocks = width / 4;
        m_previous.assign(size_t(m_blocks), {});
        m_current.assign(size_t(m_blocks), {});
        m_haveBlockRow = false;
        m_rowInBlock = 0;
    }

    void addRow(const std::vector<double> &a, const std::vector<double> &b)
    {
        for (size_t x = 0; x < a.size(); ++x) {
            const Sums pixel{a[x], b[x], a[x] * a[x], b[x] * b[x], a[x] * b[x]};
            m_whole += pixel;
            ++m_pixels;
            if (x / 4 < size_t(m_blocks)) {
                m_current[x / 4] += pixel;
            }
        }
        // A block row is complete after four rows; until then there is nothing to evaluate. Rows
        // left over at the bottom of a frame reach no window.
        if (++m_rowInBlock < 4) {
            return;
        }
        m_rowInBlock = 0;
        if (m_haveBlockRow) {
            // A window joins two neighbouring blocks of this block row with the two above them. A
            // width of 16 has four blocks and so three windows, at 0, 4 and 8. The index is
            // signed, so no blocks or a single one simply gives no window.
            for (qsizetype x = 0; x + 1 < m_blocks; ++x) {
                Sums window = m_previous[size_t(x)];
                window += m_previous[size_t(x + 1)];
                window += m_current[size_t(x)];
                window += m_current[size_t(x + 1)];
                // Four blocks of 16 pixels make 64.
                m_total += similarity(window, 64);
                ++m_windows;
            }
        }
        m_haveBlockRow = true;
        // The finished block row becomes the upper half of the next windows. Swapping reuses the
        // memory, and the new current row must then be cleared because sums are added to it.
        std::swap(m_previous, m_current);
        m_current.assign(size_t(m_blocks), {});
    }

    /// Images too small for one window are measured as a whole.
    double score() const
    {
        // No window fits when the frames are under 8 pixels wide or high. A 5×5 image is then
        // judged by the sums over its 25 pixels.
        return m_windows > 0 ? m_total / double(m_windows) : similarity(m_whole, double(m_pixels));
    }

private:
    struct Sums {
        double a = 0, b = 0, aa = 0, bb = 0, ab = 0;
        Sums &operator+=(const Sums &other)
        {
            a += other.a;
            b += other.b;
            aa += other.aa;
            bb += other.bb;
            ab += other.ab;
            return *this;
        }
    };

    static double similarity(const Sums &s, double n)
    {
        // Without pixels there is nothing to differ, and the divisions below would have no
        // meaning.
        if (n <= 0) {
            return 1;
        }
        // The usual SSIM constants for a range of 255, 6.5025 and 58.5225. They keep the
        // denominator above zero for flat or black areas.
        constexpr double c1 = (0.01 * 255) * (0.01 * 255);
        constexpr double c2 = (0.03 * 255) * (0.03 * 255);
        const double ma = s.a / n, mb = s.b / n;
        // Variance and covariance come from the sums alone, as the mean of the products less the
        // product of the means; that is why no pixels need to be kept. Two flat areas of 100 and
        // 110 have variance 0 and score 22006.5025 / 22106.5025, about 0.9955, while equal areas
        // score 1.
        const double va = s.aa / n - ma * ma, vb = s.bb / n - mb * mb, covariance = s.ab / n - ma * mb;
        return (2 * ma * mb + c1) * (2 * covariance + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
    }

    qsizetype m_blocks = 0;
    std::vector<Sums> m_previous;
    std::vector<Sums> m_current;
    bool m_haveBlockRow = false;
    int m_rowInBlock = 0;
    Sums m_whole;
    qint64 m_pixels = 0;
    double m_total = 0;
    qint64 m_windows = 0;
};

// Compares the cheap facts first (size, frame count, layout), then walks both files in step and
// stops at the first problem. The result is read ahead of the source at each step, so if both are
// damaged at the same point the result is blamed.
Verification verifyRaster(Decoder &source, Decoder &result, Fidelity fidelity, double perceptualFloor)
{
    const auto broken = [&result] {
        return rejected(u"the result does not decode completely: "_s + result.error());
    };
    if (!result.open()) {
        return broken();
    }
    if (!source.open()) {
        return rejected(u"the source does not decode, so the result cannot be checked: "_s + source.error());
    }
    if (result.size() != source.size()) {
        return rejected(u"the result is %1×%2 pixels, the source %3×%4"_s.arg(result.size().width())
                            .arg(result.size().height())
                            .arg(source.size().width())
                            .arg(source.size().height()));
    }
    if (result.frames() != source.frames()) {
        return rejected(u"the result has %1 frames, the source %2"_s.arg(result.frames()).arg(source.frames()));
    }
    const bool samePixels = fidelity == Fidelity::SamePixels;
    // Raw samples of different layouts cannot be compared byte by byte. The perceptual check goes
    // through lumaOf(), which knows the layout, and so can do without this.
    if (samePixels && result.layout() != source.layout()) {
        return rejected(u"the result stores its colours unlike the source"_s);
    }
    // If one PNG has 16 bits and the other 8, both are read as 16. An 8-bit 0x80 becomes 0x8080
    // and equals the other sample only if that one lost nothing in the reduction. This has to
    // happen before the first beginFrame().
    if (result.sampleBytes() != source.sampleBytes()) {
        result.widen();
        source.widen();
    }

    const bool perceptual = fidelity == Fidelity::Perceptual;
    Ssim ssim;
    for (int index = 0; index < source.frames(); ++index) {
        FrameInfo sourceFrame, resultFrame;
        if (!result.beginFrame(index, &resultFrame)) {
            return broken();
        }
        if (!source.beginFrame(index, &sourceFrame)) {
            return rejected(u"the source does not decode, so the result cannot be checked: "_s + source.error());
        }
        // Once this has passed, both frames have the same width and height, so the source's
        // rectangle can size the buffers and loops for both.
        if (resultFrame != sourceFrame) {
            return rejected(u"frame %1 differs from the source's in place, size or timing"_s.arg(index + 1));
        }
        const qsizetype width = sourceFrame.rect.width();
        std::vector<uchar> sourceRow(size_t(width) * 4 * size_t(source.sampleBytes()));
        std::vector<uchar> resultRow(sourceRow.size());
        std::vector<double> sourceLuma(perceptual ? size_t(width) : 0);
        std::vector<double> resultLuma(sourceLuma.size());
        ssim.beginFrame(width);
        // The rows are read even when only the dimensions must match, since reading them is what
        // shows that the result decodes.
        for (int y = 0; y < sourceFrame.rect.height(); ++y) {
            if (!result.readRow(resultRow.data())) {
                return broken();
            }
            if (!source.readRow(sourceRow.data())) {
                return rejected(u"the source does not decode, so the result cannot be checked: "_s + source.error());
            }
            if (samePixels) {
                // Both decoders have the same sample size and layout by now, so the source's
                // values serve for both rows. The place reported counts pixels from 0 within the
                // frame, and frames from 1.
                if (const qsizetype x = firstDifference(sourceRow.data(), resultRow.data(), width, source.sampleBytes(), source.layout()); x >= 0) {
                    return rejected(u"the pixel at %1, %2 of frame %3 differs from the source's"_s.arg(x).arg(y).arg(index + 1));
                }
            } else if (perceptual) {
                lumaOf(sourceRow.data(), width, source.sampleBytes(), source.layout(), &sourceLuma);
                lumaOf(resultRow.data(), width, result.sampleBytes(), result.layout(), &resultLuma);
                ssim.addRow(sourceLuma, resultLuma);
            }
        }
    }
    // Damage after the last row, such as a broken closing chunk of a PNG, comes to light only
    // here.
    if (!result.finish()) {
        return broken();
    }
    Verification verification{true, {}, -1};
    if (perceptual) {
        verification.score = ssim.score();
        // A score equal to the floor passes: with a floor of 0.95, 0.95 is accepted and 0.9499 is
        // not.
        if (verification.score < perceptualFloor) {
            verification.passed = false;
            verification.reason = u"the result's SSIM against the source is %1, below %2"_s.arg(verification.score, 0, 'f', 4).arg(perceptualFloor);
        }
    }
    return verification;
}

/// The size an SVG renders at, or an empty size with @p error set.
QSize svgSize(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    const QByteArray data = file.readAll();
    // QSvgRenderer draws what it parsed before a cut, so check the whole XML.
    // A compressed SVG is left to the renderer, which reads it whole.
    if (!data.startsWith("\x1f\x8b")) {
        QXmlStreamReader xml(data);
        // atEnd() is true after an error as well as at the end of the document, so the loop ends
        // either way and hasError() tells which it was.
        while (!xml.atEnd()) {
            xml.readNext();
        }
        if (xml.hasError()) {
            *error = u"line %1: %2"_s.arg(xml.lineNumber()).arg(xml.errorString());
            return {};
        }
    }
    const QSvgRenderer renderer(data);
    if (!renderer.isValid()) {
        *error = u"not a drawable SVG"_s;
        return {};
    }
    // Callers take an empty size as the sign of failure, so an SVG that really has none must come
    // with an error text as well.
    if (renderer.defaultSize().isEmpty()) {
        *error = u"it has no size"_s;
        return {};
    }
    return renderer.defaultSize();
}

// Checks that both files can be drawn and have the same default size; the drawn images themselves
// are not compared.
Verification verifySvg(const QString &source, const QString &result)
{
    QString error;
    const QSize resultSize = svgSize(result, &error);
    if (resultSize.isEmpty()) {
        return rejected(u"the result does not render: "_s + error);
    }
    const QSize sourceSize = svgSize(source, &error);
    if (sourceSize.isEmpty()) {
        return rejected(u"the source does not render, so the result cannot be checked: "_s + error);
    }
    if (resultSize != sourceSize) {
        return rejected(u"the result renders at %1×%2, the source at %3×%4"_s.arg(resultSize.width())
                            .arg(resultSize.height())
                            .arg(sourceSize.width())
                            .arg(sourceSize.height()));
    }
    return {true, {}, -1};
}
}

// Turns the user's lossless settings into the strictness of the check. Lossy PNG is held to a
// similarity floor, while lossy JPEG and WebP must decode and keep their dimensions and frames.
Fidelity fidelityFor(Config *settings, ImageType type)
{
    switch (type) {
    case ImageType::Jpeg:
        return settings->jpgLossless() ? Fidelity::SamePixels : Fidelity::SameDimensions;
    case ImageType::Png:
        return settings->pngLossless() ? Fidelity::SamePixels : Fidelity::Perceptual;
    case ImageType::Webp:
        return settings->webpLossless() ? Fidelity::SamePixels : Fidelity::SameDimensions;
    case ImageType::Svg:
    case ImageType::Unsupported:
        break;
    }
    // For SVG the value has no effect, as verifyResultNow() branches off before it looks at the
    // fidelity.
    return Fidelity::SameDimensions;
}

// Does the whole check in the calling thread and blocks until it is done; verifyResult() runs the
// same function on the pool.
Verification verifyResultNow(const QString &source, const QString &result, ImageType type, Fidelity fidelity, double perceptualFloor)
{
    if (type == ImageType::Svg) {
        return verifySvg(source, result);
    }
    if (type == ImageType::Jpeg && fidelity == Fidelity::SamePixels) {
        // A lossless transcode keeps every coefficient: comparing them skips
        // the inverse DCT, upsampling and colour conversion of both files.
        // They are held whole, so a large photo is compared row by row below,
        // as is anything whose coefficients differ: its pixels are the judge.
        constexpr size_t budget = 64 * 1024 * 1024;
        JpegDecoder resultCoefficients(result, true);
        const JpegDecoder::Coefficients read = resultCoefficients.readCoefficients(budget);
        // A result that cannot be read is rejected at once; the other outcomes short of a full
        // match fall through to the comparison of pixels.
        if (read == JpegDecoder::Coefficients::Failed) {
            return rejected(u"the result does not decode completely: "_s + resultCoefficients.error());
        }
        JpegDecoder sourceCoefficients(source, false);
        // The source is read only if the result's coefficients fitted the budget. A source that
        // fails here is not rejected yet: the pixel comparison reads it again and reports the
        // reason.
        if (read == JpegDecoder::Coefficients::Read && sourceCoefficients.readCoefficients(budget) == JpegDecoder::Coefficients::Read
            && resultCoefficients.sameCoefficients(sourceCoefficients)) {
            return {true, {}, -1};
        }
    }
    // New decoders are needed even for JPEG, because the ones above have already consumed their
    // files. The result is read strictly and the source leniently.
    const std::unique_ptr<Decoder> resultDecoder = decoderFor(type, result, true);
    const std::unique_ptr<Decoder> sourceDecoder = decoderFor(type, source, false);
    // Both decoders come from the same type, so if this one exists the other does too.
    if (!resultDecoder) {
        return rejected(u"not a format that can be verified"_s);
    }
    return verifyRaster(*sourceDecoder, *resultDecoder, fidelity, perceptualFloor);
}

// Decodes an image to its end without comparing it to anything, to learn whether it can serve as a
// source. It reads leniently, as verifyResultNow() does with a source.
QFuture<Verification> verifySource(const QString &path, ImageType type)
{
    // The lambda holds copies of its arguments, because it may run after the caller's own strings
    // are gone.
    return QtConcurrent::run(s_pool(), [path, type] {
        const std::unique_ptr<Decoder> decoder = decoderFor(type, path, false);
        if (!decoder) {
            return rejected(u"not a format that can be verified"_s);
        }
        const auto broken = [&decoder] {
            return rejected(u"the image does not decode completely: "_s + decoder->error());
        };
        if (!decoder->open()) {
            return broken();
        }
        std::vector<uchar> row;
        for (int index = 0; index < decoder->frames(); ++index) {
            FrameInfo frame;
            if (!decoder->beginFrame(index, &frame)) {
                return broken();
            }
            // Frames may differ in width, so the buffer is fitted to each one; its contents are
            // thrown away.
            row.resize(size_t(frame.rect.width()) * 4 * size_t(decoder->sampleBytes()));
            for (int y = 0; y < frame.rect.height(); ++y) {
                if (!decoder->readRow(row.data())) {
                    return broken();
                }
            }
        }
        // The file counts as whole only after what follows the last row has been read too.
        return decoder->finish() ? Verification{true, {}, -1} : broken();
    });
}

QFuture<Verification> verifyResult(const QString &source, const QString &result, ImageType type, Fidelity fidelity, double perceptualFloor)
{
    // Arguments are captured by value here too, since the function returns before the check has
    // run.
    return QtConcurrent::run(s_pool(), [source, result, type, fidelity, perceptualFloor] {
        return verifyResultNow(source, result, type, fidelity, perceptualFloor);
    });
}
