// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#include "compareview.h"

#include <array>
#include <cmath>

#include <QDir>
#include <QImageReader>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QUrl>
#include <QtConcurrentRun>

#include <KLocalizedString>

#include "comparison.h"

namespace
{
// Screen pixels per picture pixel. setZoomAt() goes beyond it for a picture so small that fitting
// it takes more.
constexpr qreal s_largestZoom = 32;
/// Between the two pictures side by side, in logical pixels.
constexpr qreal s_gap = 2;
constexpr int s_checkerCell = 8;

// Takes a URL or a plain path. Anything that is not a local file gives an empty path, which
// reload() treats as nothing to show.
QString localPath(const QString &url)
{
    const QUrl parsed = QUrl::fromUserInput(url, QString(), QUrl::AssumeLocalFile);
    return parsed.isLocalFile() ? QDir::cleanPath(parsed.toLocalFile()) : QString();
}

// Vector pictures are never kept whole, may be previewed larger than their own size, and are drawn
// smoothed.
bool isVector(const QString &path)
{
    const QByteArray format = QImageReader(path).format();
    return format == "svg" || format == "svgz";
}

/// Decodes @p region of a picture, or cuts it from the whole picture when that is kept.
QImage decodeSource(const CompareView::Source &source, const QSize &originalSize, const QRect &region, const QSize &outSize, QString *error)
{
    if (source.whole.isValid()) {
        // Waits for a whole picture still being decoded. A null pointer means that decoding
        // failed; the region is then read from the file, which also reports the error.
        if (const std::shared_ptr<const QImage> whole = source.whole.result()) {
            return Comparison::regionOf(*whole, originalSize, region, outSize);
        }
    }
    return Comparison::decodeRegion(source.path, originalSize, region, outSize, error);
}

/// Decodes the region of both pictures at once, and their difference.
CompareView::Layer decodeLayer(const CompareView::Source &original,
                               const CompareView::Source &result,
                               const QSize &originalSize,
                               const QRect &region,
                               const QSize &outSize,
                               QString *error)
{
    CompareView::Layer layer;
    layer.region = region;
    // Decoded pixels per picture pixel: a region 1000 wide decoded to 500 gives 0.5. The region
    // must not be empty.
    layer.scale = qreal(outSize.width()) / region.width();
    QString resultError;
    // The task refers to local variables, so other.result() has to be waited for before they go
    // out of scope or resultError is read.
    QFuture<QImage> other = QtConcurrent::run([&] {
        return decodeSource(result, originalSize, region, outSize, &resultError);
    });
    layer.original = decodeSource(original, originalSize, region, outSize, error);
    layer.result = other.result();
    // The original's error comes first; the result's is reported when the original had none.
    if (error->isEmpty() && layer.result.isNull()) {
        *error = resultError;
    }
    layer.difference = Comparison::difference(layer.original, layer.result);
    return layer;
}

/// Kept whole when its decoder cannot read a part alone and it is no larger
/// than this, so that a pan at 100 % does not decode it whole again.
constexpr qint64 s_wholeLimit = 40'000'000;

/// Whether the whole of the picture at @p path is worth keeping decoded. Blocks.
bool keepsWhole(const QString &path, const QSize &size, bool vector)
{
    // The product is taken in 64 bits, as large sides would overflow an int. 8000 x 5000 is
    // exactly the limit and still kept.
    return !vector && qint64(size.width()) * size.height() <= s_wholeLimit && !Comparison::decodesParts(path);
}

/// The picture at @p path, with @p whole where it was decoded already, or
/// else decoding on the thread pool when @p keepWhole.
CompareView::Source sourceOf(const QString &path, const QSize &size, bool keepWhole, QImage whole)
{
    CompareView::Source source{path, {}};
    // Pixels at hand are wrapped in a future that is already finished, so decodeSource() need not
    // tell the cases apart. Without keepWhole the future stays invalid, and every region is read
    // from the file.
    if (keepWhole && !whole.isNull()) {
        source.whole = QtFuture::makeReadyValueFuture(std::make_shared<const QImage>(std::move(whole)));
    } else if (keepWhole) {
        source.whole = QtConcurrent::run([path, size] {
            QString error;
            QImage whole = Comparison::decodeRegion(path, size, QRect(QPoint(), size), size, &error);
            // The error text is dropped here; a null pointer makes decodeSource() try the file.
            // The shared pointer lets copies of a Source share the pixels.
            return whole.isNull() ? std::shared_ptr<const QImage>() : std::make_shared<const QImage>(std::move(whole));
        });
    }
    return source;
}

// What the background task in reload() hands to the view. When error is set, the preview and both
// sources are empty, though the sizes may be filled in.
struct Opened {
    QSize originalSize;
    QSize resultSize;
    bool vector = false;
    CompareView::Source original;
    CompareView::Source result;
    CompareView::Layer preview;
    QString error;
};

/// The scene's part of the view: it owns the textures of the layers shown.
class CompareNode : public QSGNode
{
public:
    ~CompareNode() override
    {
        clear();
        delete checkers;
    }
    // Leaves the checkers alone: they depend on the size of the view, not on the pictures.
    void clear()
    {
        for (QSGTexture *&texture : textures) {
            delete texture;
            // updatePaintNode() takes a null slot to mean that there is no such picture.
            texture = nullptr;
        }
    }
    // The preview's original, result and difference, then the tile's.
    std::array<QSGTexture *, 6> textures{};
    /// What shows through transparent pictures, as large as the view.
    QSGTexture *checkers = nullptr;
};

/// Cells of a light and a dark grey, so that both white and black show on them.
QImage checkerboard(const QSize &size)
{
    // At least one pixel, since a painter cannot work on an empty image.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(QColor(0x77, 0x77, 0x77));
    QPainter painter(&image);
    for (int y = 0; y < image.height(); y += s_checkerCell) {
        // Every other row starts one cell further in: light cells begin at 0, 16, 32 in the row at
        // y = 0, and at 8, 24, 40 at y = 8.
        for (int x = (y / s_checkerCell % 2) * s_checkerCell; x < image.width(); x += 2 * s_checkerCell) {
            painter.fillRect(x, y, s_checkerCell, s_checkerCell, QColor(0x99, 0x99, 0x99));
        }
    }
    return image;
}
}

CompareView::CompareView(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Without this flag the scene graph never calls updatePaintNode().
    setFlag(ItemHasContents);
    setClip(true);
    m_reload.setSingleShot(true);
    // Fires once control is back in the event loop, so that setting original and result together
    // opens the pictures once.
    m_reload.setInterval(0);
    connect(&m_reload, &QTimer::timeout, this, &CompareView::reload);
    // A pan is many small steps; a tile for each would only pile up.
    m_tileTimer.setSingleShot(true);
    // Each start() begins the wait again, so updateTile() runs when the view has rested for this
    // long.
    m_tileTimer.setInterval(40);
    connect(&m_tileTimer, &QTimer::timeout, this, &CompareView::updateTile);
}

CompareView::~CompareView() = default;

QString CompareView::original() const
{
    return m_original;
}

void CompareView::setOriginal(const QString &original)
{
    if (m_original != original) {
        m_original = original;
        Q_EMIT originalChanged();
        m_reload.start();
    }
}

QString CompareView::result() const
{
    return m_result;
}

void CompareView::setResult(const QString &result)
{
    if (m_result != result) {
        m_result = result;
        Q_EMIT resultChanged();
        m_reload.start();
    }
}

qreal CompareView::position() const
{
    return m_position;
}

void CompareView::setPosition(qreal position)
{
    position = std::clamp<qreal>(position, 0, 1);
    if (!qFuzzyCompare(m_position, position)) {
        m_position = position;
        Q_EMIT positionChanged();
        // The position moves the line where the two pictures are cut, so a repaint is enough;
        // nothing is decoded.
        update();
    }
}

CompareView::Mode CompareView::mode() const
{
    return m_mode;
}

void CompareView::setMode(Mode mode)
{
    if (m_mode != mode) {
        m_mode = mode;
        Q_EMIT modeChanged();
        // Panes side by side are narrower: for a picture 1000 wide in a view 1002 wide, the zoom
        // that fits its width falls from 1.002 to 0.5.
        if (m_fitted) {
            m_zoom = fitZoom();
        }
        // The size of the pane also sets how far the center may lie from the edges.
        clampCenter();
        Q_EMIT viewChanged();
        m_tileTimer.start();
        update();
    }
}

bool CompareView::showResult() const
{
    return m_showResult;
}

void CompareView::setShowResult(bool showResult)
{
    if (m_showResult != showResult) {
        m_showResult = showResult;
        Q_EMIT showResultChanged();
        // Takes effect in Flip mode, where panes() picks the picture by it.
        update();
    }
}

bool CompareView::difference() const
{
    return m_difference;
}

void CompareView::setDifference(bool difference)
{
    if (m_difference != difference) {
        m_difference = difference;
        Q_EMIT differenceChanged();
        // The difference was decoded and uploaded with its layer, so switching only repaints.
        update();
    }
}

qreal CompareView::zoom() const
{
    return m_zoom;
}

bool CompareView::fitted() const
{
    return m_fitted;
}

bool CompareView::loading() const
{
    return m_loading;
}

QString CompareView::error() const
{
    return m_error;
}

QSize CompareView::originalSize() const
{
    return m_originalSize;
}

QSize CompareView::resultSize() const
{
    return m_resultSize;
}

void CompareView::zoomIn()
{
    // Goes to the next power of two: 0.3 becomes 0.5, and 1 becomes 2. The small addition keeps a
    // zoom that rounding left just under a step, such as 0.9999999, from merely going to that
    // step.
    const qreal next = std::exp2(std::floor(std::log2(m_zoom) + 1e-6) + 1);
    setZoomAt(next, boundingRect().center());
}

void CompareView::zoomOut()
{
    // The mirror of zoomIn(): 0.3 becomes 0.25, and 1 becomes 0.5.
    const qreal next = std::exp2(std::ceil(std::log2(m_zoom) - 1e-6) - 1);
    // Below the fitted size there is nothing more to see. fit() also sets m_fitted, so the picture
    // follows the size of the view again.
    if (next <= fitZoom()) {
        fit();
    } else {
        setZoomAt(next, boundingRect().center());
    }
}

// Shows the whole picture in the middle. As long as m_fitted stays set, a new size or mode works
// the zoom out afresh.
void CompareView::fit()
{
    m_fitted = true;
    m_zoom = fitZoom();
    m_center = QPointF(m_originalSize.width() / 2.0, m_originalSize.height() / 2.0);
    Q_EMIT viewChanged();
    m_tileTimer.start();
    update();
}

void CompareView::zoomTo(qreal zoom, QPointF anchor)
{
    setZoomAt(zoom, anchor);
}

void CompareView::panBy(QPointF delta)
{
    if (m_zoom <= 0) {
        return;
    }
    // The picture follows the pointer, so the center moves the other way: at zoom 2, a drag of 10
    // to the right moves it 5 picture pixels to the left. At the fitted zoom clampCenter() centers
    // it again, which is why m_fitted can stay set.
    m_center -= delta / m_zoom;
    clampCenter();
    Q_EMIT viewChanged();
    m_tileTimer.start();
    update();
}

void CompareView::setZoomAt(qreal zoom, QPointF anchor)
{
    if (m_originalSize.isEmpty()) {
        return;
    }
    // The lower limit is the fitted zoom or 1, whichever is smaller, so that a small picture can
    // be seen at its own size. A fitted zoom of 0.25 allows 0.25 to 32, one of 4 allows 1 to 32,
    // and one of 40 allows 1 to 40.
    zoom = std::clamp(zoom, std::min<qreal>(fitZoom(), 1), std::max(s_largestZoom, fitZoom()));
    const QList<Pane> all = panes();
    // An anchor outside every pane, as in the gap between two, is measured from the first.
    QRectF pane = all.constFirst().rect;
    for (const Pane &candidate : all) {
        if (candidate.rect.contains(anchor)) {
            pane = candidate.rect;
        }
    }
    // The picture's point under the anchor stays there.
    const QPointF offset = anchor - pane.center();
    // Needs the old zoom, so m_zoom is set after it. With the anchor 100 right of the pane's
    // middle, center 1000 and zoom going from 1 to 2, the point is 1100 and the new center 1050;
    // the point is then (1100 - 1050) * 2 = 100 from the middle again.
    const QPointF point = m_center + offset / m_zoom;
    m_zoom = zoom;
    m_center = point - offset / m_zoom;
    m_fitted = false;
    // Near an edge this may move the point from under the anchor, rather than show space beyond
    // the picture.
    clampCenter();
    Q_EMIT viewChanged();
    m_tileTimer.start();
    update();
}

QRectF CompareView::paneArea(int index) const
{
    const QRectF all = boundingRect();
    if (m_mode != SideBySide) {
        return all;
    }
    // Both panes get the same size: a view 1002 wide gives two of 500, the second starting at 502.
    // Since they are equal, fitZoom(), visibleRegion() and clampCenter() need to look at pane 0
    // alone.
    const qreal half = (all.width() - s_gap) / 2;
    return index == 0 ? QRectF(all.left(), all.top(), half, all.height()) : QRectF(all.right() - half, all.top(), half, all.height());
}

// A pane's first rectangle says where its picture is placed, the second which part of that is
// drawn.
QList<CompareView::Pane> CompareView::panes() const
{
    const QRectF all = boundingRect();
    switch (m_mode) {
    case Split: {
        const Comparison::Split split = Comparison::splitAt(all, m_position);
        // Both halves are placed in the same rectangle, so the pictures line up across the cut.
        return {{all, split.original, false}, {all, split.result, true}};
    }
    case SideBySide:
        return {{paneArea(0), paneArea(0), false}, {paneArea(1), paneArea(1), true}};
    case Flip:
        break;
    }
    return {{all, all, m_showResult}};
}

qreal CompareView::fitZoom() const
{
    const QRectF pane = paneArea(0);
    // 1 stands in while there is nothing to measure, which keeps divisions by the zoom possible.
    if (m_originalSize.isEmpty() || pane.isEmpty()) {
        return 1;
    }
    // The tighter side decides: a picture of 4000 x 2000 in a pane of 800 x 600 gives the smaller
    // of 0.2 and 0.3.
    return std::min(pane.width() / m_originalSize.width(), pane.height() / m_originalSize.height());
}

QRectF CompareView::targetOf(const QRectF &pane, const QRect &region) const
{
    // m_center, in pixels of the original, is what lies in the middle of the pane. At zoom 2, a
    // region starting 50 pixels left of it is drawn from 100 left of the middle.
    const QPointF topLeft = pane.center() + (QPointF(region.topLeft()) - m_center) * m_zoom;
    return {topLeft, QSizeF(region.size()) * m_zoom};
}

QRectF CompareView::visibleRegion() const
{
    const QRectF pane = paneArea(0);
    // A pane 800 wide shows 400 picture pixels at zoom 2. The part outside the picture is cut off
    // below, which may leave nothing.
    const QRectF shown(m_center - QPointF(pane.width(), pane.height()) / (2 * m_zoom), pane.size() / m_zoom);
    return shown & QRectF(QPointF(), m_originalSize);
}

qreal CompareView::devicePixelRatio() const
{
    return window() ? window()->effectiveDevicePixelRatio() : 1;
}

void CompareView::clampCenter()
{
    const QRectF pane = paneArea(0);
    const auto clampAxis = [this](qreal center, qreal view, qreal image) {
        const qreal shown = view / m_zoom;
        // With 400 of 1000 pixels shown, the center may lie between 200 and 800. An axis that fits
        // entirely is centered; testing that first also keeps the bounds of std::clamp in order.
        return shown >= image ? image / 2 : std::clamp(center, shown / 2, image - shown / 2);
    };
    m_center = QPointF(clampAxis(m_center.x(), pane.width(), m_originalSize.width()), clampAxis(m_center.y(), pane.height(), m_originalSize.height()));
}

// Joins both kinds of background work into one flag. Call it after changing m_opening or m_tiling.
void CompareView::setLoading()
{
    const bool loading = m_opening || m_tiling;
    if (m_loading != loading) {
        m_loading = loading;
        Q_EMIT loadingChanged();
    }
}

void CompareView::reload()
{
    const QString original = localPath(m_original);
    const QString result = localPath(m_result);
    // Tasks already running cannot be called back. Raising both numbers makes their answers count
    // as outdated when they arrive.
    const int generation = ++m_openGeneration;
    ++m_tileGeneration;
    m_preview = {};
    m_tile = {};
    m_originalSource = {};
    m_resultSource = {};
    m_wantedRegion = {};
    m_texturesStale = true;
    m_tiling = false;
    // Nothing of the pictures before stays on show.
    if (!m_originalSize.isEmpty() || !m_error.isEmpty()) {
        m_originalSize = {};
        m_resultSize = {};
        m_error.clear();
        Q_EMIT loaded();
    }
    update();
    // A view without a size has nothing to decode for; geometryChange() starts the reload again
    // once it has one.
    if (original.isEmpty() || result.isEmpty() || width() <= 0 || height() <= 0) {
        m_opening = false;
        setLoading();
        return;
    }
    m_opening = true;
    setLoading();
    // In device pixels, so that the preview is sharp on a scaled screen.
    const QSize view = (size() * devicePixelRatio()).toSize();
    QtConcurrent::run([original, result, view] {
        Opened opened;
        opened.originalSize = Comparison::shownSize(original);
        opened.resultSize = Comparison::shownSize(result);
        opened.vector = isVector(original);
        if (opened.originalSize.isEmpty() || opened.resultSize.isEmpty()) {
            opened.error = i18nc("@info", "The picture cannot be read.");
            return opened;
        }
        // An original of 4000 x 2000 in a view of 1600 x 1200 gives 1600 x 800. One of 100 x 50
        // stays as it is, since enlarging pixels adds no detail, but a vector picture is drawn at
        // the larger size.
        QSize out = opened.originalSize.scaled(view, Qt::KeepAspectRatio);
        if (!opened.vector) {
            out = out.boundedTo(opened.originalSize);
        }
        // The short side of a long, thin picture can round down to 0.
        out = out.expandedTo(QSize(1, 1));
        // Both at once, each shrunk as it decodes, and kept whole from the same rows where that pays.
        const bool originalWhole = keepsWhole(original, opened.originalSize, opened.vector);
        const bool resultWhole = keepsWhole(result, opened.resultSize, opened.vector);
        QString error;
        QString resultError;
        QImage resultPixels;
        // Both previews are asked for at the same output size, so that they can be compared pixel
        // by pixel. The task writes to local variables, and other.result() is waited for before
        // any way out below.
        QFuture<QImage> other = QtConcurrent::run([&] {
            return Comparison::decodePreview(result, opened.originalSize, out, &resultError, resultWhole ? &resultPixels : nullptr);
        });
        QImage originalPixels;
        CompareView::Layer &preview = opened.preview;
        preview.region = QRect(QPoint(), opened.originalSize);
        preview.scale = qreal(out.width()) / preview.region.width();
        preview.original = Comparison::decodePreview(original, opened.originalSize, out, &error, originalWhole ? &originalPixels : nullptr);
        preview.result = other.result();
        if (error.isEmpty() && preview.result.isNull()) {
            error = resultError;
        }
        // A picture may fail without a message of its own; it then gets the general one.
        if (!error.isEmpty() || preview.original.isNull() || preview.result.isNull()) {
            opened.error = error.isEmpty() ? i18nc("@info", "The picture cannot be read.") : error;
            opened.preview = {};
            return opened;
        }
        preview.difference = Comparison::difference(preview.original, preview.result);
        // Started after both previews have succeeded, so that no whole picture is decoded for a
        // pair that will not be shown.
        opened.original = sourceOf(original, opened.originalSize, originalWhole, std::move(originalPixels));
        opened.result = sourceOf(result, opened.resultSize, resultWhole, std::move(resultPixels));
        return opened;
    }).then(this, [this, generation](const Opened &opened) {
        if (generation != m_openGeneration) {
            return;
        }
        m_opening = false;
        m_originalSize = opened.originalSize;
        m_resultSize = opened.resultSize;
        m_vector = opened.vector;
        m_error = opened.error;
        m_preview = opened.preview;
        m_originalSource = opened.original;
        m_resultSource = opened.result;
        m_texturesStale = true;
        // Needs m_originalSize from above. It also starts the tile timer and asks for a repaint.
        fit();
        Q_EMIT loaded();
        setLoading();
    });
}

void CompareView::updateTile()
{
    if (m_preview.original.isNull()) {
        return;
    }
    // How sharp the screen can show the picture at this zoom, in decoded pixels per picture pixel.
    const qreal scale = Comparison::decodeScale(m_zoom * devicePixelRatio(), m_vector);
    const QRectF visible = visibleRegion();
    // The margin keeps rounding from asking for a tile no sharper than the preview: at a preview
    // scale of 0.4, a tile is needed above 0.4004.
    if (scale <= m_preview.scale * 1.001 || visible.isEmpty()) {
        // The preview is as sharp as the screen.
        ++m_tileGeneration;
        m_wantedRegion = {};
        m_tiling = false;
        if (!m_tile.original.isNull()) {
            m_tile = {};
            m_texturesStale = true;
            update();
        }
        setLoading();
        return;
    }
    // The tile shown or on its way covers the view already. This also means that a tile that
    // failed is not tried again until the view leaves its region or the scale changes.
    if (qFuzzyCompare(scale, m_wantedScale) && m_wantedRegion.contains(visible.toAlignedRect())) {
        return;
    }
    const QRect region = Comparison::tileFor(m_originalSize, visible);
    // Rounded up, so that no part of a pixel is lost: 333 at scale 0.5 gives 167. A side is never
    // 0.
    const QSize out(std::max(1, int(std::ceil(region.width() * scale))), std::max(1, int(std::ceil(region.height() * scale))));
    m_wantedRegion = region;
    m_wantedScale = scale;
    const int generation = ++m_tileGeneration;
    m_tiling = true;
    setLoading();
    // The task works on copies, as a reload may replace the members meanwhile.
    const Source original = m_originalSource;
    const Source result = m_resultSource;
    const QSize originalSize = m_originalSize;
    QtConcurrent::run([original, result, originalSize, region, out] {
        QString error;
        Layer layer = decodeLayer(original, result, originalSize, region, out, &error);
        // An error in a tile is not shown to the user: the empty layer draws nothing and the
        // preview stays in sight.
        return error.isEmpty() ? layer : Layer();
    }).then(this, [this, generation](const Layer &layer) {
        if (generation != m_tileGeneration) {
            return;
        }
        m_tiling = false;
        // Until here the tile before remained on show; it carries its own region, so it was still
        // drawn in the right place.
        m_tile = layer;
        m_texturesStale = true;
        update();
        setLoading();
    });
}

void CompareView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() == oldGeometry.size()) {
        return;
    }
    // Either the view had no size until now or the pictures could not be opened, so they are tried
    // again. While an opening is under way its answer calls fit(), which uses the new size.
    if (m_preview.original.isNull() && !m_opening) {
        m_reload.start();
        return;
    }
    if (m_fitted) {
        m_zoom = fitZoom();
    }
    clampCenter();
    Q_EMIT viewChanged();
    m_tileTimer.start();
    update();
}

void CompareView::itemChange(ItemChange change, const ItemChangeData &value)
{
    // Textures belong to one window's scene.
    if (change == ItemSceneChange) {
        m_texturesStale = true;
    }
    QQuickItem::itemChange(change, value);
}

// Runs on the scene graph's render thread while the view's own thread is held, so the members can
// be read here.
QSGNode *CompareView::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *root = static_cast<CompareNode *>(oldNode);
    if (!root) {
        root = new CompareNode;
    }
    // The image nodes are made anew for each repaint, while the textures are kept. They go first,
    // so that none points to a texture deleted below.
    while (QSGNode *child = root->firstChild()) {
        root->removeChildNode(child);
        delete child;
    }
    if (m_texturesStale) {
        root->clear();
        // The order matters: the slot is found as layer * 3 + picture further down.
        const std::array<const QImage *, 6> images{&m_preview.original,
                                                   &m_preview.result,
                                                   &m_preview.difference,
                                                   &m_tile.original,
                                                   &m_tile.result,
                                                   &m_tile.difference};
        for (size_t i = 0; i < images.size(); ++i) {
            if (!images[i]->isNull()) {
                root->textures[i] = window()->createTextureFromImage(*images[i]);
            }
        }
        m_texturesStale = false;
    }
    // The same lower bound as in checkerboard(), or an empty view would get a new texture at every
    // repaint.
    if (!root->checkers || root->checkers->textureSize() != size().toSize().expandedTo(QSize(1, 1))) {
        delete root->checkers;
        root->checkers = window()->createTextureFromImage(checkerboard(size().toSize()));
    }
    const std::array<const Layer *, 2> layers{&m_preview, &m_tile};
    const QList<Pane> all = panes();
    for (const Pane &pane : all) {
        if (!m_preview.original.isNull()) {
            const QRectF picture = targetOf(pane.rect, QRect(QPoint(), m_originalSize)) & pane.clip;
            if (!picture.isEmpty()) {
                QSGImageNode *node = window()->createImageNode();
                node->setTexture(root->checkers);
                node->setOwnsTexture(false);
                node->setRect(picture);
                // The texture is as large as the view, so the same rectangle serves as source. The
                // checkers thus stand still while the picture moves over them.
                node->setSourceRect(picture);
                node->setFiltering(QSGTexture::Nearest);
                root->appendChildNode(node);
            }
        }
        // The preview comes first and the tile after it, so the sharper part lies on top.
        for (size_t layerIndex = 0; layerIndex < layers.size(); ++layerIndex) {
            const Layer &layer = *layers[layerIndex];
            // The original's pane is not affected by the difference. The tile's difference, for
            // example, is slot 1 * 3 + 2 = 5.
            const size_t picture = pane.result ? (m_difference ? 2 : 1) : 0;
            QSGTexture *texture = root->textures[layerIndex * 3 + picture];
            if (!texture) {
                continue;
            }
            // Cuts the target to the pane and the texture to match; there is no piece when nothing
            // of the layer is in sight.
            const std::optional<Comparison::Piece> piece =
                Comparison::clipped(targetOf(pane.rect, layer.region), QRectF(QPointF(), texture->textureSize()), pane.clip);
            if (!piece) {
                continue;
            }
            QSGImageNode *node = window()->createImageNode();
            node->setTexture(texture);
            // CompareNode deletes the textures; a node that owned its texture would take it along
            // at the next repaint.
            node->setOwnsTexture(false);
            node->setRect(piece->target);
            node->setSourceRect(piece->source);
            // Sharp pixels at full size and above, so that artefacts show.
            const bool sharp = !m_vector && layer.scale >= 1 && m_zoom >= 1;
            node->setFiltering(sharp ? QSGTexture::Nearest : QSGTexture::Linear);
            root->appendChildNode(node);
        }
    }
    return root;
}
