#pragma once
// Hand-made frame layers for the stage pose tests: a canvas-sized base with a two-colour photo
// (red above, green below) in its pane, a paper plate for the note page, a little note ink, a
// camera picture and floating strokes. Small, so a frame draws in a few milliseconds.

#include "render/scene/RenderCanvas.h"
#include "render/scene/RenderLayers.h"

#include <QPainter>

namespace glyphory::test {

inline QImage solid(int w, int h, QColor c)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(c);
    return image;
}

inline QRectF toPixels(const QRectF& r, double s)
{
    return QRectF(r.x() * s, r.y() * s, r.width() * s, r.height() * s);
}

// The pane layout of a 4:3 photo beside a 3:4 note page on a landscape canvas, or stacked on a
// portrait one.
inline PaneLayout paneLayout(double W, double H)
{
    PaneLayout l;
    if (W >= H) {
        l.photoPane = QRectF(0, 0, W * 0.62, H);
        l.notePane = QRectF(W * 0.62, 0, W * 0.38, H);
        const double ph = std::min(H - 80, (W * 0.62 - 80) * 0.75);
        l.photoRect = QRectF((W * 0.62 - ph / 0.75) / 2, (H - ph) / 2, ph / 0.75, ph);
        const double nh = std::min(H - 80, (W * 0.38 - 40) / 0.75);
        l.pageRect = QRectF(W * 0.62 + (W * 0.38 - nh * 0.75) / 2, (H - nh) / 2, nh * 0.75, nh);
    } else {
        l.photoPane = QRectF(0, 0, W, H * 0.5);
        l.notePane = QRectF(0, H * 0.5, W, H * 0.5);
        const double pw = W - 80;
        l.photoRect = QRectF(40, (H * 0.5 - pw * 0.75) / 2, pw, pw * 0.75);
        const double nh = H * 0.5 - 80;
        l.pageRect = QRectF((W - nh * 0.75) / 2, H * 0.5 + 40, nh * 0.75, nh);
    }
    l.notePageAspect = 0.75;
    return l;
}

struct LayerOptions {
    bool plate = true;
    bool selfie = true;
    int strokes = 0;
    bool floats = true;
};

inline RenderLayers handLayers(const RenderCanvas& canvas, const PaneLayout& layout, LayerOptions o = {})
{
    const double s = canvas.scale;
    const int pw = int(canvas.pixelWidth()), ph = int(canvas.pixelHeight());
    RenderLayers L;
    L.layout = layout;
    L.base = solid(pw, ph, Qt::transparent);
    if (layout.photoRect) {
        QPainter p(&L.base);
        const QRectF r = toPixels(*layout.photoRect, s);
        p.fillRect(QRectF(r.x(), r.y(), r.width(), r.height() / 2), QColor(220, 30, 30));
        p.fillRect(QRectF(r.x(), r.y() + r.height() / 2, r.width(), r.height() / 2), QColor(30, 200, 60));
    }
    if (o.plate) {
        QImage plate = solid(pw, ph, Qt::transparent);
        QPainter(&plate).fillRect(toPixels(layout.pageRect, s), QColor(250, 248, 240));
        L.notesBackgroundPlate = plate;
        L.notes = [plate] { return std::optional<QImage>(plate); };
    }
    L.noteInk = solid(pw, ph, Qt::transparent);
    {
        QPainter p(&L.noteInk);
        p.setPen(QPen(QColor(20, 40, 160), 4 * s));
        const QRectF page = toPixels(layout.pageRect, s);
        p.drawLine(page.topLeft() + QPointF(20 * s, 30 * s), page.center());
    }
    if (o.selfie) {
        QImage cam = solid(64, 48, QColor(240, 200, 40));
        QPainter(&cam).fillRect(0, 0, 32, 48, QColor(200, 60, 200)); // left half magenta: shows mirroring
        L.selfie = cam;
    }
    for (int i = 0; i < o.strokes && layout.photoRect; ++i) {
        StrokeLayer stroke;
        const QPointF mid = layout.photoRect->center();
        stroke.rect = QRectF(mid.x() - 60 + 40 * i, mid.y() - 10 + 12 * i, 40, 20);
        stroke.image = solid(int(40 * s) + 1, int(20 * s) + 1, QColor(10, 10, 10, 200));
        stroke.order = i;
        stroke.rise = 1;
        stroke.floats = o.floats;
        L.photoInkStrokes.push_back(stroke);
    }
    return L;
}

} // namespace glyphory::test
