/*
 * Draws single pictures of a lesson, as full frames or as cheaper stills. Both entry points send
 * tall states through the tall composer and differ only for wide ones: frame() renders the layers
 * on the stage, while still() stacks them flat. The flat renderer supplies the layers in either
 * case, and a result is empty when it has none.
 */
#include "render/thumbs/FlatThumbnailDrawer.h"

#include "render/flat/FlatRenderer.h"
#include "render/scene/LessonScene.h"
#include "render/stage/DepthCompositor.h"
#include "render/stage/pose/StagePose.h"
#include "render/stage/rig/RowPool.h"
#include "render/tall/TallComposer.h"

#include <QPainter>

namespace glyphory {

namespace {

// A wide still without the stage: the layers stacked full frame over the stage colour.
void drawLayersFlat(const RenderLayers& layers, QImage& image)
{
    // Stands when no colour is chosen or the chosen text isn't a valid colour.
    QColor stage(28, 28, 32);
    if (layers.stageBackground) {
        const QColor chosen(QString::fromStdString(*layers.stageBackground));
        if (chosen.isValid())
            stage = chosen;
    }
    QPainter p(&image);
    // A new QImage holds undefined pixels, so the colour must replace them, not blend with them,
    // even if it is translucent. The layers then need SourceOver again to stack.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(image.rect(), stage);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The base holds a dark plate where the notes pane stands: the notes paper goes over it.
    const QRectF frame(image.rect());
    if (!layers.base.isNull())
        p.drawImage(frame, layers.base);
    if (layers.notesBackgroundPlate)
        p.drawImage(frame, *layers.notesBackgroundPlate);
    if (!layers.noteInk.isNull())
        p.drawImage(frame, layers.noteInk);
    // Both the function and the picture it returns may be absent.
    if (layers.photoInk)
        if (auto ink = layers.photoInk())
            p.drawImage(frame, *ink);
}

} // namespace

FlatThumbnailDrawer::FlatThumbnailDrawer()
    : m_flat(std::make_unique<FlatRenderer>())
{ }

// Defined here because std::unique_ptr needs the complete renderer types to delete them.
FlatThumbnailDrawer::~FlatThumbnailDrawer() = default;

// Needs state.tall to be set, as it is dereferenced without a check; both callers test it first.
std::optional<QImage> FlatThumbnailDrawer::tall(const FrameState& state, const RenderCanvas& canvas)
{
    const auto layers = m_flat->layers(state, canvas);
    if (!layers)
        return std::nullopt;
    QImage image(int(canvas.pixelWidth()), int(canvas.pixelHeight()), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    // compose() paints only width × height points, so this first gives every pixel of the image a
    // defined value.
    image.fill(TallComposer::background());
    QPainter painter(&image);
    painter.scale(canvas.scale, canvas.scale);
    TallComposer::compose(*layers, *state.tall, canvas.width, canvas.height, painter, canvas.scale);
    return image;
}

std::optional<QImage> FlatThumbnailDrawer::frame(const LessonScene& scene, const FrameState& state)
{
    const RenderCanvas& canvas = scene.canvas();
    if (state.tall)
        return tall(state, canvas);
    const auto layers = m_flat->layers(state, canvas);
    if (!layers)
        return std::nullopt;
    // Built at the first wide frame and kept for later ones; tall frames and stills never create
    // it.
    if (!m_stage)
        m_stage = std::make_unique<DepthCompositor>(false, RowPool::shared(), stagePose()); // full quality
    return m_stage->render(*layers, canvas, 1.0);
}

std::optional<QImage> FlatThumbnailDrawer::still(const LessonScene& scene, const FrameState& state)
{
    if (state.tall)
        return tall(state, scene.canvas());
    // Without the stage a wide still is drawn at one pixel per point.
    RenderCanvas points = scene.canvas();
    // Must be set before the layers are made, so that they match the image below: a 1920 × 1080
    // canvas at scale 2 gives a still of 1920 × 1080 pixels.
    points.scale = 1;
    const auto layers = m_flat->layers(state, points);
    if (!layers)
        return std::nullopt;
    QImage image(int(points.width), int(points.height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    drawLayersFlat(*layers, image);
    return image;
}

ThumbnailDrawerFactory FlatThumbnailDrawer::factory()
{
    // Each call makes a new drawer with its own renderers.
    return [] { return std::make_unique<FlatThumbnailDrawer>(); };
}

} // namespace glyphory
