// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "thumbnailprovider.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>

#include <QBuffer>
#include <QCache>
#include <QFile>
#include <QFutureWatcher>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QMutex>
#include <QPromise>
#include <QSet>
#include <QTransform>
#include <QUrl>
#include <QWaitCondition>
#include <QtEndian>

#include "applogging.h"
#include "decoder.h"
#include "imageinfo.h"

using namespace Qt::StringLiterals;

namespace
{
/// A decoded picture, or the theme icons to show instead, best first.
struct Thumbnail {
    QImage image;
    QStringList iconNames;
};
}

struct ThumbnailCache {
    QMutex mutex;
    QCache<QString, Thumbnail> entries;
    QSet<QString> decoding;
    QWaitCondition decoded;
};

namespace
{
/// Without a size from the item, the largest icon size Kirigami uses.
QSize boundsOf(const QSize &requestedSize)
{
    return requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(128, 128);
}

/// The pixels being decoded at once, whatever the number of threads: four
/// PNGs of 24 Mpx at full size would hold 400 MB. One larger image goes alone.
class DecodingPixels
{
public:
    void take(qint64 pixels)
    {
        QMutexLocker locker(&m_mutex);
        ++m_waiting;
        while (m_used > 0 && m_used + pixels > s_capacity) {
            m_freed.wait(&m_mutex);
        }
        --m_waiting;
        m_used += pixels;
    }

    void give(qint64 pixels)
    {
        const QMutexLocker locker(&m_mutex);
        m_used -= pixels;
        m_freed.wakeAll();
    }

    int waiting()
    {
        const QMutexLocker locker(&m_mutex);
        return m_waiting;
    }

private:
    static constexpr qint64 s_capacity = 32'000'000;
    QMutex m_mutex;
    QWaitCondition m_freed;
    qint64 m_used = 0;
    int m_waiting = 0;
};
Q_GLOBAL_STATIC(DecodingPixels, s_decodingPixels)
Q_GLOBAL_STATIC(ThumbnailProvider::DecodingHook, s_decodingHook)

/// The pixels libjpeg holds for a sequential JPEG of @p stored decoded to
/// @p target: it scales by M/8 with the least M that keeps the picture at
/// least that large, and keeps only those rows.
qint64 scaledJpegPixels(const QSize &stored, const QSize &target)
{
    const double factor = std::min(double(stored.width()) / target.width(), double(stored.height()) / target.height());
    const qint64 eighths = std::clamp<qint64>(qint64(std::ceil(8 / factor)), 1, 8);
    return ((stored.width() * eighths + 7) / 8) * ((stored.height() * eighths + 7) / 8);
}

/// The JPEG a camera stores in the second directory of an EXIF block, or nothing.
QByteArray thumbnailInExif(QByteArrayView tiff)
{
    const bool little = tiff.startsWith("II");
    if (tiff.size() < 8 || (!little && !tiff.startsWith("MM"))) {
        return {};
    }
    // Every read is checked against the block's end before it is made.
    const auto u16 = [&](qsizetype at) -> quint32 {
        return little ? qFromLittleEndian<quint16>(tiff.data() + at) : qFromBigEndian<quint16>(tiff.data() + at);
    };
    const auto u32 = [&](qsizetype at) -> quint32 {
        return little ? qFromLittleEndian<quint32>(tiff.data() + at) : qFromBigEndian<quint32>(tiff.data() + at);
    };
    const qsizetype first = u32(4);
    if (first < 8 || first + 2 > tiff.size()) {
        return {};
    }
    const qsizetype link = first + 2 + 12 * qsizetype(u16(first));
    if (link + 4 > tiff.size()) {
        return {};
    }
    const qsizetype second = u32(link);
    if (second < 8 || second + 2 > tiff.size()) {
        return {};
    }
    qsizetype offset = 0;
    qsizetype length = 0;
    const qsizetype entries = u16(second);
    for (qsizetype i = 0; i < entries; ++i) {
        const qsizetype entry = second + 2 + 12 * i;
        if (entry + 12 > tiff.size()) {
            return {};
        }
        // JPEGInterchangeFormat and its length, a LONG or a SHORT.
        const quint32 tag = u16(entry);
        const quint32 value = u16(entry + 2) == 3 ? u16(entry + 8) : u32(entry + 8);
        if (tag == 0x0201) {
            offset = value;
        } else if (tag == 0x0202) {
            length = value;
        }
    }
    if (offset <= 0 || length <= 0 || offset > tiff.size() || length > tiff.size() - offset) {
        return {};
    }
    return tiff.sliced(offset, length).toByteArray();
}

/// The thumbnail stored in @p path's EXIF block at @p target, its picture's
/// stored size scaled into the bounds, turned by @p transformation: when it is
/// at least that large and of the picture's own shape (some cameras pad theirs
/// to 4:3). Decoding it takes a fraction of a millisecond; the picture, even at
/// an eighth of its size, tens of milliseconds for a photo of 24 Mpx.
QImage exifThumbnail(const QString &path, const QSize &stored, const QSize &target, QImageIOHandler::Transformations transformation)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // The EXIF block comes first, or after a JFIF one, and holds at most 64 kB.
    const QByteArray head = file.read(qint64(128) * 1024);
    const auto byte = [&head](qsizetype at) {
        return uchar(head.at(at));
    };
    if (head.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) {
        return {};
    }
    QByteArray data;
    for (qsizetype at = 2; at + 4 <= head.size() && byte(at) == 0xFF && data.isEmpty();) {
        const int marker = byte(at + 1);
        const qsizetype length = (qsizetype(byte(at + 2)) << 8) | byte(at + 3);
        // The image data starts: no EXIF block is left to come.
        if (marker == 0xDA || length < 2 || at + 2 + length > head.size()) {
            break;
        }
        if (marker == 0xE1 && length > 8 && QByteArrayView(head).sliced(at + 4, 6) == QByteArrayView("Exif\0\0", 6)) {
            data = thumbnailInExif(QByteArrayView(head).sliced(at + 10, length - 8));
        }
        at += 2 + length;
    }
    QBuffer buffer(&data);
    QImageReader reader(&buffer, "jpeg");
    // Judged by its header first: a small block can claim a huge picture.
    const QSize size = reader.size();
    const bool sameShape = size.isValid()
        && std::abs(qint64(size.width()) * stored.height() - qint64(size.height()) * stored.width()) <= qint64(size.height()) * stored.width() / 50;
    if (!sameShape || size.width() < target.width() || size.height() < target.height() || size.width() > 1024 || size.height() > 1024) {
        return {};
    }
    QImage thumbnail = reader.read();
    if (thumbnail.size() != size) {
        return {};
    }
    thumbnail = thumbnail.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // As Qt turns a picture it reads: mirrored or flipped first, then turned.
    thumbnail =
        thumbnail.mirrored(transformation.testFlag(QImageIOHandler::TransformationMirror), transformation.testFlag(QImageIOHandler::TransformationFlip));
    return transformation.testFlag(QImageIOHandler::TransformationRotate90) ? thumbnail.transformed(QTransform().rotate(90)) : thumbnail;
}

QImage decode(const QString &path, const QSize &bounds)
{
    QImageReader reader(path);
    // Phone photos are stored sideways with an EXIF note on how to turn them.
    reader.setAutoTransform(true);
    QSize target = reader.size();
    // What the decoder holds: the whole picture, or for a progressive JPEG its
    // coefficients, even when it hands back a fraction.
    qint64 pixels = target.isValid() ? qint64(target.width()) * target.height() : 0;
    if (target.isValid()) {
        // The reader scales before it turns the picture.
        const QSize box = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90) ? bounds.transposed() : bounds;
        const bool vector = reader.format() == "svg" || reader.format() == "svgz";
        if (vector || target.width() > box.width() || target.height() > box.height()) {
            const QSize stored = target;
            target = target.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            if (reader.format() == "jpeg") {
                if (QImage thumbnail = exifThumbnail(path, stored, target, reader.transformation()); !thumbnail.isNull()) {
                    return thumbnail;
                }
            }
            // JPEG decodes at a fraction of its size here, which is most of the gain.
            reader.setScaledSize(target);
            // Only a progressive one holds its whole picture's coefficients.
            // One whose frame cannot be told counts in full.
            if (reader.format() == "jpeg") {
                if (const ImageHeader header = readImageHeader(path, ImageType::Jpeg); header.size.isValid() && !header.progressive) {
                    pixels = scaledJpegPixels(stored, target);
                }
            }
        }
        if (vector) {
            pixels = qint64(target.width()) * target.height();
        }
    }
    s_decodingPixels->take(pixels);
    if (*s_decodingHook) {
        (*s_decodingHook)(pixels);
    }
    QImage image = reader.read();
    s_decodingPixels->give(pixels);
    if (image.isNull() && path.endsWith(u".avif"_s, Qt::CaseInsensitive)) {
        image = decodedAvif(path);
    }
    // A picture Qt can tell but not draw, as a missing image plugin leaves it.
    if (image.isNull() && reader.canRead()) {
        qCWarning(PIXTRIM_APP) << "cannot draw a thumbnail of" << path << ":" << reader.errorString();
    }
    if (!image.isNull() && (image.width() > bounds.width() || image.height() > bounds.height())) {
        // Formats that cannot say their size before decoding.
        image = image.scaled(bounds, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

QStringList mimeIconsOf(const QString &path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    return {type.iconName(), type.genericIconName()};
}
/// Runs in the pool: never opens what is not a regular file, since opening a
/// FIFO waits for a writer that may never come.
Thumbnail makeThumbnail(const QString &path, const QSize &bounds, ThumbnailCache &cache, const std::atomic_bool &cancelled)
{
    struct stat status;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return {{}, {u"unknown"_s}};
    }
    if (!S_ISREG(status.st_mode)) {
        return {{}, {S_ISDIR(status.st_mode) ? u"inode-directory"_s : u"unknown"_s}};
    }

    // A file rewritten in place or replaced by a rename has a new time or inode.
    const QString key = u"%1\n%2x%3\n%4\n%5.%6\n%7"_s.arg(path)
                            .arg(bounds.width())
                            .arg(bounds.height())
                            .arg(qint64(status.st_size))
                            .arg(qint64(status.st_mtim.tv_sec))
                            .arg(qint64(status.st_mtim.tv_nsec))
                            .arg(quint64(status.st_ino));
    {
        QMutexLocker locker(&cache.mutex);
        // A new row asks twice before the first answer is in; one decode serves both.
        while (cache.decoding.contains(key)) {
            cache.decoded.wait(&cache.mutex);
        }
        if (const Thumbnail *cached = cache.entries.object(key)) {
            return *cached;
        }
        if (cancelled) {
            return {};
        }
        cache.decoding.insert(key);
    }

    Thumbnail thumbnail{decode(path, bounds), {}};
    if (thumbnail.image.isNull()) {
        thumbnail.iconNames = mimeIconsOf(path);
    }
    const QMutexLocker locker(&cache.mutex);
    cache.entries.insert(key, new Thumbnail(thumbnail), std::max<qsizetype>(1, thumbnail.image.sizeInBytes()));
    cache.decoding.remove(key);
    cache.decoded.wakeAll();
    return thumbnail;
}

class ThumbnailResponse : public QQuickImageResponse
{
public:
    ThumbnailResponse(const QFuture<Thumbnail> &future, std::shared_ptr<std::atomic_bool> cancelled, const QSize &bounds)
        : m_cancelled(std::move(cancelled))
        , m_bounds(bounds)
    {
        connect(&m_watcher, &QFutureWatcherBase::finished, this, &ThumbnailResponse::deliver);
        m_watcher.setFuture(future);
    }

    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }

    void cancel() override
    {
        *m_cancelled = true;
    }

private:
    void deliver()
    {
        const QFuture<Thumbnail> future = m_watcher.future();
        // Nothing when the pool dropped the request on its way down.
        const Thumbnail thumbnail = future.isResultReadyAt(0) ? future.resultAt(0) : Thumbnail{};
        m_image = thumbnail.image;
        if (m_image.isNull() && !thumbnail.iconNames.isEmpty()) {
            // Theme icons are drawn here, in the thread that asked (the GUI
            // thread for Kirigami.Icon), since the icon loader is not thread-safe.
            const auto found = std::ranges::find_if(thumbnail.iconNames, [](const QString &name) {
                return !name.isEmpty() && QIcon::hasThemeIcon(name);
            });
            m_image = QIcon::fromTheme(found != thumbnail.iconNames.cend() ? *found : u"unknown"_s).pixmap(m_bounds, 1.0).toImage();
        }
        Q_EMIT finished();
    }

    QFutureWatcher<Thumbnail> m_watcher;
    std::shared_ptr<std::atomic_bool> m_cancelled;
    QSize m_bounds;
    QImage m_image;
};
}

ThumbnailProvider::ThumbnailProvider(qsizetype cacheBytes)
    : m_cache(std::make_shared<ThumbnailCache>())
{
    m_cache->entries.setMaxCost(cacheBytes);
    // A few threads fill the visible rows quickly and leave the cores to the
    // optimisers.
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 4, 1, 4));
}

ThumbnailProvider::~ThumbnailProvider()
{
    m_pool.clear();
    m_pool.waitForDone();
}

QQuickImageResponse *ThumbnailProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    const QByteArray encoded = id.section(u'/', 1).toLatin1();
    const QString path = QUrl(QString::fromUtf8(QByteArray::fromBase64(encoded))).toLocalFile();
    const QSize bounds = boundsOf(requestedSize);

    auto cancelled = std::make_shared<std::atomic_bool>(false);
    QPromise<Thumbnail> promise;
    const QFuture<Thumbnail> future = promise.future();
    promise.start();
    m_pool.start([promise = std::move(promise), path, bounds, cache = m_cache, cancelled]() mutable {
        promise.addResult(makeThumbnail(path, bounds, *cache, *cancelled));
        promise.finish();
    });
    return new ThumbnailResponse(future, std::move(cancelled), bounds);
}

QThreadPool *ThumbnailProvider::threadPool()
{
    return &m_pool;
}

void ThumbnailProvider::setDecodingHook(DecodingHook hook)
{
    *s_decodingHook = std::move(hook);
}

int ThumbnailProvider::decodesWaiting()
{
    return s_decodingPixels->waiting();
}
