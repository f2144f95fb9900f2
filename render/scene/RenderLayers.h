#pragma once
// One frame as rasterised layers and their placement, made by the flat renderer from a
// FrameState and drawn by the stage compositor, the tall composer and the previews. Plain
// values; the producers they carry must be callable from any thread.

#include "render/scene/FrameState.h"

#include <QPointF>

#include <functional>

namespace glyphory {

// One stroke rendered alone, drawn by the stage compositor as its own plane.
struct StrokeLayer {
    QImage image;
    QRectF rect; // where the image sits on the canvas, points
    std::int64_t order = 0;
    double rise = 0;
    bool floats = false;
};

struct StageSwipe {
    double progress = 0;
    double speed = 0;
    QImage from;
    QImage to;
    QRectF fromRect;
    QRectF toRect;
    std::vector<StrokeLayer> fromStrokes;
    bool fromCanvas = false;
};

struct PhotoViewport {
    double zoom = 1;
    QPointF centre;
    QRectF content;
    QPointF paneMid;
};

struct PageSwipe;

using ImageProducer = std::function<std::optional<QImage>()>;

struct RenderLayers {
    std::shared_ptr<const PageSwipe> pageSwipe;
    double t = 0;
    std::optional<VideoFrameKey> videoFrame;
    std::shared_ptr<StageFitTimeline> stageFitTimeline;
    std::optional<std::string> stageBackground;
    double stageFitTime = 0;
    PaneLayout layout;
    QImage base;
    ImageProducer photoInk;
    std::vector<StrokeLayer> photoInkStrokes;
    ImageProducer notes;
    QImage noteInk;
    std::optional<QImage> noteInkSettled;
    std::optional<QImage> notesBackgroundPlate;
    std::optional<QImage> loupe;
    QRectF loupeRect;
    std::optional<QImage> selfie;
    SelfiePlacement selfiePlacement = SelfiePlacement::edgeBottomLeft;
    StageStyle stageStyle = StageStyle::openBook;
    ShadowSettings cardShadow = ShadowSettings::standard;
    ShadowSettings inkShadow = ShadowSettings::standard;
    std::optional<SelfieShape> selfieShape;
    SelfieSize selfieSize = SelfieSize::medium;
    bool selfieMirrored = false;
    bool selfieUpsideDown = false;
    std::optional<SelfieCrop> selfieCrop;
    std::optional<StageSwipe> swipe;
    bool webCard = false;
    bool canvasCard = false;
    std::optional<QRectF> photoVisible;
    std::optional<QRectF> photoFull;
    std::optional<PhotoViewport> photoViewport;
    // Renders the media window for a rectangle on demand; empty when there is none.
    std::function<std::optional<QImage>(const QRectF&)> mediaWindowImage;
};

// The outgoing page of a page swipe, held by reference so RenderLayers can contain another.
struct PageSwipe {
    PageSwipe(RenderLayers f, double p)
        : from(std::move(f))
        , progress(p)
    { }
    const RenderLayers from;
    const double progress;
};

} // namespace glyphory
