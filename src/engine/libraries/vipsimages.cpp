// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "libraries.h"

#include <mutex>
#include <utility>

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <vips/vips.h>

#include "fileattributes.h"

using namespace Qt::StringLiterals;

namespace
{
// Measures raster images, reads their metadata and writes resized or upright copies, all through
// libvips. Each public function starts the library first, then opens the file, wraps the
// descriptor in a source and builds an image from that. Two of them stop at the header, while
// prepareImage() goes on to decode the pixels and save them. Reasons for a failure come from errno
// or from the error buffer of libvips, and references are released when their holders leave scope.
void initVips()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VIPS_INIT("pixtrim");
        // A file that changed on disk must never come back from a cache.
        vips_cache_set_max(0);
    });
}

// libvips appends to its error buffer, so the text is taken and the buffer emptied; otherwise the
// next failure would repeat this one's words.
QString vipsError()
{
    const QString error = QString::fromUtf8(vips_error_buffer()).trimmed();
    vips_error_clear();
    return error.isEmpty() ? u"libvips failed"_s : error;
}

/// Owns one reference to a GObject of libvips.
template<typename T>
class Ref
{
public:
    explicit Ref(T *object = nullptr)
        : m_object(object)
    {
    }
    // The other Ref is left null, so that the reference is dropped only once.
    Ref(Ref &&other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref()
    {
        if (m_object) {
            g_object_unref(m_object);
        }
    }
    T *get() const
    {
        return m_object;
    }
    // For calls that hand back a new object through a pointer. The Ref must be empty, as an object
    // it held would be overwritten without being released.
    T **out()
    {
        return &m_object;
    }

private:
    T *m_object;
};

// On failure this gives -1 and leaves the reason in errno, where sourceOf() picks it up, so no
// call that changes errno may come between the two.
int openForReading(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

/// A source reading the open file: libvips would read options out of a
/// name with brackets, so it never sees the name.
Ref<VipsSource> sourceOf(const FileDescriptor &fd, QString *error)
{
    if (fd.get() < 0) {
        *error = qt_error_string(errno);
        return Ref<VipsSource>();
    }
    Ref<VipsSource> source(vips_source_new_from_descriptor(fd.get()));
    if (!source.get()) {
        *error = vipsError();
    }
    return source;
}

// The file has to exist already, since nothing here creates it, and a symbolic link as the last
// part of the path is refused. It is emptied on opening, so after a failure it may be empty or
// half written.
bool save(VipsImage *image, const QString &path, bool jpeg, const Preparation &preparation, QString *error)
{
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        *error = qt_error_string(errno);
        return false;
    }
    Ref<VipsTarget> target(vips_target_new_to_descriptor(fd.get()));
    // The colour profile stays either way, because the pixel values would show as other colours
    // without it.
    const int keep = preparation.keepMetadata ? VIPS_FOREIGN_KEEP_ALL : VIPS_FOREIGN_KEEP_ICC;
    const int failed = !target.get() ? -1
        : jpeg                       ? vips_jpegsave_target(image,
                                      target.get(),
                                      "Q",
                                      preparation.jpegQuality,
                                      "optimize_coding",
                                      TRUE,
                                      "interlace",
                                      preparation.progressive ? TRUE : FALSE,
                                      "keep",
                                      keep,
                                      nullptr)
               // Fast and lossless: the tools after it do the packing.
               : vips_pngsave_target(image, target.get(), "compression", 1, "keep", keep, nullptr);
    // A target that could not be made counts as -1, which keeps vips_target_end() from being
    // called on null. Ending the target writes out what is still buffered, so its result matters
    // as much as the saver's.
    if (failed != 0 || vips_target_end(target.get()) != 0) {
        *error = vipsError();
        return false;
    }
    // A write error that the system reports late still turns into a failure here.
    if (::fsync(fd.get()) != 0) {
        *error = qt_error_string(errno);
        return false;
    }
    return true;
}
}

ShownImage Libraries::inspectImage(const QString &path)
{
    initVips();
    ShownImage shown;
    const FileDescriptor fd(openForReading(path));
    const Ref<VipsSource> source = sourceOf(fd, &shown.error);
    if (!source.get()) {
        return shown;
    }
    // Opening reads the header; pixels would be decoded only on demand, and nothing here asks for
    // them.
    const Ref<VipsImage> image(vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!image.get()) {
        shown.error = vipsError();
        return shown;
    }
    int orientation = 1;
    if (vips_image_get_typeof(image.get(), VIPS_META_ORIENTATION) && vips_image_get_int(image.get(), VIPS_META_ORIENTATION, &orientation) == 0
        && orientation >= 1 && orientation <= 8) {
        shown.orientation = orientation;
    }
    const QSize stored(vips_image_get_width(image.get()), vips_image_get_height(image.get()));
    // Orientations 5 to 8 include a quarter turn: 4000×3000 stored with orientation 6 is shown as
    // 3000×4000.
    shown.size = shown.orientation >= 5 ? stored.transposed() : stored;
    shown.hasAlpha = vips_image_hasalpha(image.get());
    return shown;
}

// The size asked for is that of the upright image. error must point to a string, and both output
// files must exist before the call.
bool Libraries::prepareImage(const QString &source, const Preparation &preparation, const QString &reference, const QString &jpeg, QString *error)
{
    initVips();
    const FileDescriptor fd(openForReading(source));
    const Ref<VipsSource> input = sourceOf(fd, error);
    if (!input.get()) {
        return false;
    }
    Ref<VipsImage> loaded(vips_image_new_from_source(input.get(), "", nullptr));
    if (!loaded.get()) {
        *error = vipsError();
        return false;
    }
    const int orientation = vips_image_get_typeof(loaded.get(), VIPS_META_ORIENTATION) ? vips_image_get_orientation(loaded.get()) : 1;
    const QSize stored(vips_image_get_width(loaded.get()), vips_image_get_height(loaded.get()));
    const QSize shown = orientation >= 5 ? stored.transposed() : stored;
    // The thumbnail reads the file afresh, which lets it shrink a JPEG as it decodes.
    const FileDescriptor second(openForReading(source));
    const Ref<VipsSource> again = sourceOf(second, error);
    if (!again.get()) {
        return false;
    }
    Ref<VipsImage> made;
    int failed = 0;
    // With the size unchanged the pixels are only turned, not resampled. An image stored as
    // 4000×3000 with orientation 6 comes this way when 3000×4000 is asked for.
    if (preparation.size == shown) {
        failed = vips_autorot(loaded.get(), made.out(), nullptr);
    } else {
        // Turned upright first, so the box is met as the image is shown.
        failed =
            vips_thumbnail_source(again.get(), made.out(), preparation.size.width(), "height", preparation.size.height(), "size", VIPS_SIZE_FORCE, nullptr);
    }
    if (failed != 0) {
        *error = vipsError();
        return false;
    }
    // A forced size ignores the aspect ratio and should be met exactly; a difference ends the call
    // before either output is opened and emptied.
    if (QSize(vips_image_get_width(made.get()), vips_image_get_height(made.get())) != preparation.size) {
        *error = u"libvips made %1×%2 pixels, not %3×%4"_s.arg(vips_image_get_width(made.get()))
                     .arg(vips_image_get_height(made.get()))
                     .arg(preparation.size.width())
                     .arg(preparation.size.height());
        return false;
    }
    // Written once into memory, so that the PNG and the JPEG are of the same pixels.
    Ref<VipsImage> pixels(vips_image_copy_memory(made.get()));
    // The copy is what makes libvips run the steps set up so far, so an error in decoding may
    // first appear here.
    if (!pixels.get()) {
        *error = vipsError();
        return false;
    }
    // The pixels are upright by now, and a tag left in kept metadata would make viewers turn them
    // again.
    vips_image_remove(pixels.get(), VIPS_META_ORIENTATION);
    // An empty jpeg path means that only the PNG is wanted. When the JPEG fails, the finished PNG
    // stays behind although the result is false.
    return save(pixels.get(), reference, false, preparation, error) && (jpeg.isEmpty() || save(pixels.get(), jpeg, true, preparation, error));
}

// No value means that the file could not be opened as an image; an image without metadata gives
// empty blocks instead.
std::optional<MetadataBlocks> Libraries::metadataBlocksOf(const QString &path)
{
    initVips();
    QString error;
    const FileDescriptor fd(openForReading(path));
    const Ref<VipsSource> source = sourceOf(fd, &error);
    if (!source.get()) {
        return std::nullopt;
    }
    // Only the header is read.
    const Ref<VipsImage> image(vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!image.get()) {
        // The reason is dropped, but it must leave the buffer, or a later vipsError() would report
        // it.
        vips_error_clear();
        return std::nullopt;
    }
    // Copies the block, since the data belongs to the image, which is released on return. A block
    // that is missing or of another type comes back empty.
    const auto blob = [&image](const char *name) {
        const void *data = nullptr;
        size_t length = 0;
        if (!vips_image_get_typeof(image.get(), name) || vips_image_get_blob(image.get(), name, &data, &length) != 0) {
            return QByteArray();
        }
        return QByteArray(static_cast<const char *>(data), qsizetype(length));
    };
    MetadataBlocks blocks{blob(VIPS_META_EXIF_NAME), blob(VIPS_META_XMP_NAME), blob(VIPS_META_ICC_NAME)};
    // libvips keeps EXIF with the header of a JPEG's APP1 segment.
    if (blocks.exif.startsWith(QByteArrayView("Exif\0\0", 6))) {
        // The prefix is four letters and two zero bytes; without it the block starts at its TIFF
        // header, whichever format it came from.
        blocks.exif.remove(0, 6);
    }
    return blocks;
}
