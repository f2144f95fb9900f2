#include "tools/glyphoryctl/StillLayers.h"

#include "render/stage/DepthCompositor.h"
#include "render/stage/geometry/StageGeometry.h"

#include <QPainter>

namespace glyphory::ctl {

namespace {

// The paper colour of a note page; none for a transparent page.
std::optional<QColor> paperColour(const std::optional<NotesBackground>& background)
{
    if (!background)
        return QColor(250, 249, 244);
    return std::visit(
        [](const auto& b) -> std::optional<QColor> {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, NotesTransparent>)
                return std::nullopt;
            else if constexpr (std::is_same_v<T, NotesColor> || std::is_same_v<T, NotesPatternBackground>)
                return DepthCompositor::parseColour(b.hex).value_or(QColor(250, 249, 244));
            else if constexpr (std::is_same_v<T, NotesPresetBackground>) {
                switch (b.preset) {
                case NotesPreset::gridDark:
                    return QColor(38, 40, 46);
                case NotesPreset::kraft:
                    return QColor(205, 178, 138);
                case NotesPreset::blueGrid:
                    return QColor(232, 240, 252);
                case NotesPreset::gridLight:
                    break;
                }
                return QColor(250, 249, 244);
            } else
                return QColor(250, 249, 244);
        },
        *background);
}

QImage canvasImage(const RenderCanvas& canvas)
{
    QImage image(int(canvas.pixelWidth()), int(canvas.pixelHeight()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QRectF pixels(const QRectF& r, double scale)
{
    return QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale);
}

} // namespace

StillLayerSource stillLayerSource()
{
    return basicStillLayers;
}

RenderLayers basicStillLayers(const FrameState& s, const RenderCanvas& canvas)
{
    RenderLayers L;
    L.t = s.t;
    L.videoFrame = s.videoFrame;
    L.stageFitTimeline = s.stageFitTimeline;
    L.stageBackground = s.stageBackground;
    L.layout = s.layout;
    L.selfie = s.selfie;
    L.selfiePlacement = s.selfiePlacement;
    L.stageStyle = s.stageStyle;
    L.cardShadow = s.cardShadow;
    L.inkShadow = s.inkShadow;
    L.selfieShape = s.selfieShape;
    L.selfieSize = s.selfieSize;
    L.selfieMirrored = s.selfieMirrored;
    L.selfieUpsideDown = s.selfieUpsideDown;
    L.selfieCrop = s.selfieCrop;
    L.canvasCard = s.canvas;
    L.webCard = s.webWindow.has_value();

    const double scale = canvas.scale;
    L.base = canvasImage(canvas);
    {
        QPainter p(&L.base);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF pane = s.layout.photoPane;
        if (s.photo && !s.photo->isNull()) {
            const QRectF cut(s.photoContent.x() * s.photo->width(), s.photoContent.y() * s.photo->height(),
                s.photoContent.width() * s.photo->width(), s.photoContent.height() * s.photo->height());
            const QRectF place = s.layout.photoRect ? *s.layout.photoRect
                                                    : stage::aspectFit(cut.width() / std::max(cut.height(), 1.0), pane);
            p.drawImage(pixels(place, scale), *s.photo, cut);
        } else if (s.canvas && s.layout.photoRect) {
            p.fillRect(pixels(*s.layout.photoRect, scale), QColor(255, 255, 255));
        }
    }

    const QRectF page = s.layout.pageRect;
    const auto paper = paperColour(s.notesBackground);
    if (paper && page.width() > 1 && page.height() > 1) {
        QImage plate = canvasImage(canvas);
        QPainter(&plate).fillRect(pixels(page, scale), *paper);
        L.notesBackgroundPlate = plate;
        L.notes = [plate] { return std::optional<QImage>(plate); };
    }
    L.noteInk = canvasImage(canvas);
    return L;
}

} // namespace glyphory::ctl
