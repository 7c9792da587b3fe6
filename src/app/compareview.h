// SPDX-FileCopyrightText: 2026 Pixtrim contributors
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <memory>

#include <QFuture>
#include <QImage>
#include <QQuickItem>
#include <QTimer>

/// An original and its result drawn in step: split by a divider, side by
/// side, or one at a time. Both decode off the GUI thread, at the shown size
/// when zoomed out and as the visible tile at full size when zoomed in.
class CompareView : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    /// The files to compare, as paths or URLs.
    Q_PROPERTY(QString original READ original WRITE setOriginal NOTIFY originalChanged)
    Q_PROPERTY(QString result READ result WRITE setResult NOTIFY resultChanged)
    /// Where the divider stands, from 0 (all result) to 1 (all original).
    Q_PROPERTY(qreal position READ position WRITE setPosition NOTIFY positionChanged)
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    /// In Flip mode, whether the result shows rather than the original.
    Q_PROPERTY(bool showResult READ showResult WRITE setShowResult NOTIFY showResultChanged)
    /// The amplified difference instead of the result.
    Q_PROPERTY(bool difference READ difference WRITE setDifference NOTIFY differenceChanged)
    /// Logical pixels per pixel of the original.
    Q_PROPERTY(qreal zoom READ zoom NOTIFY viewChanged)
    /// Whether the zoom follows the view's size.
    Q_PROPERTY(bool fitted READ fitted NOTIFY viewChanged)
    /// A decode is on its way.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    /// Why a picture could not be shown; empty when both could.
    Q_PROPERTY(QString error READ error NOTIFY loaded)
    Q_PROPERTY(QSize originalSize READ originalSize NOTIFY loaded)
    Q_PROPERTY(QSize resultSize READ resultSize NOTIFY loaded)

public:
    enum Mode {
        Split,
        SideBySide,
        Flip,
    };
    Q_ENUM(Mode)

    explicit CompareView(QQuickItem *parent = nullptr);
    ~CompareView() override;

    QString original() const;
    void setOriginal(const QString &original);
    QString result() const;
    void setResult(const QString &result);
    qreal position() const;
    void setPosition(qreal position);
    Mode mode() const;
    void setMode(Mode mode);
    bool showResult() const;
    void setShowResult(bool showResult);
    bool difference() const;
    void setDifference(bool difference);
    qreal zoom() const;
    bool fitted() const;
    bool loading() const;
    QString error() const;
    QSize originalSize() const;
    QSize resultSize() const;

    /// One step up or down the zoom levels, which double from 1.
    Q_INVOKABLE void zoomIn();
    Q_INVOKABLE void zoomOut();
    /// The whole picture in the view.
    Q_INVOKABLE void fit();
    /// @p zoom logical pixels per pixel, keeping the picture's point under @p anchor (in the item) in place.
    Q_INVOKABLE void zoomTo(qreal zoom, QPointF anchor);
    /// Moves the picture by @p delta logical pixels.
    Q_INVOKABLE void panBy(QPointF delta);

Q_SIGNALS:
    void originalChanged();
    void resultChanged();
    void positionChanged();
    void modeChanged();
    void showResultChanged();
    void differenceChanged();
    void viewChanged();
    void loadingChanged();
    void loaded();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

public:
    /// A picture compared, and the whole of it where it is kept decoded,
    /// which may still be on its way.
    struct Source {
        QString path;
        QFuture<std::shared_ptr<const QImage>> whole;
    };

    /// The original, the result and their difference, decoded over one region of the original.
    struct Layer {
        QImage original;
        QImage result;
        QImage difference;
        QRect region;
        qreal scale = 0;
    };

private:
    struct Pane {
        QRectF rect;
        QRectF clip;
        bool result = false;
    };
    QList<Pane> panes() const;
    QRectF paneArea(int index) const;
    qreal fitZoom() const;
    QRectF targetOf(const QRectF &pane, const QRect &region) const;
    QRectF visibleRegion() const;
    qreal devicePixelRatio() const;
    void setZoomAt(qreal zoom, QPointF anchor);
    void clampCenter();
    void reload();
    void updateTile();
    void setLoading();

    QString m_original;
    QString m_result;
    qreal m_position = 0.5;
    Mode m_mode = Split;
    bool m_showResult = false;
    bool m_difference = false;
    qreal m_zoom = 1;
    QPointF m_center;
    bool m_fitted = true;
    QString m_error;
    QSize m_originalSize;
    QSize m_resultSize;
    bool m_vector = false;
    Layer m_preview;
    Layer m_tile;
    Source m_originalSource;
    Source m_resultSource;
    /// The last tile asked for, which may still be on its way.
    QRect m_wantedRegion;
    qreal m_wantedScale = 0;
    int m_openGeneration = 0;
    int m_tileGeneration = 0;
    bool m_opening = false;
    bool m_tiling = false;
    bool m_loading = false;
    bool m_texturesStale = true;
    QTimer m_reload;
    QTimer m_tileTimer;
};
