// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <functional>
#include <memory>

#include <QQuickAsyncImageProvider>
#include <QThreadPool>

struct ThumbnailCache;

/// Row thumbnails, as `image://thumbnail/<version>/<file URL in Base64>`:
/// decoded at the size shown, or taken from a photo's own small copy in its
/// EXIF block where that is large enough, in a thread pool of its own, and
/// kept per file and size. Only regular files are ever opened; anything else, and what fails
/// to decode, gets a theme icon instead. The version lets a row ask again once
/// its file may have been rewritten; the cache tells files apart by size and
/// time.
class ThumbnailProvider : public QQuickAsyncImageProvider
{
public:
    /// @p cacheBytes bounds the decoded thumbnails kept for later requests.
    explicit ThumbnailProvider(qsizetype cacheBytes = qsizetype(32) * 1024 * 1024);
    ~ThumbnailProvider() override;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    /// Where the decoding runs.
    QThreadPool *threadPool();

    /// Called on a decoding thread once a decode holds its @p pixels of the
    /// budget of every provider, before it reads; for the tests.
    using DecodingHook = std::function<void(qint64 pixels)>;
    static void setDecodingHook(DecodingHook hook);
    /// The decodes that wait for room in that budget.
    static int decodesWaiting();

private:
    QThreadPool m_pool;
    std::shared_ptr<ThumbnailCache> m_cache;
};
