#include "render/driver/LessonComposer.h"

#include "render/driver/InterimLayers.h"
#include "render/scene/StageFitTimeline.h"
#include "render/stage/DepthCompositor.h"
#include "render/tall/TallComposer.h"
#include "render/video/PixelBufferPool.h"
#include "render/video/RenderError.h"
#include "render/video/RenderProfile.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace glyphory {

LessonDrawing interimDrawing(const ComposerSetup&)
{
    LessonDrawing d;
    d.layers = &InterimLayers::build;
    d.wide = [](const RenderLayers& layers, PixelBuffer& buffer, const RenderCanvas&, bool, double) {
        QImage image = buffer.image();
        InterimLayers::drawFlat(layers, image);
        return true;
    };
    return d;
}

LessonDrawing stageDrawing(LessonDrawing::LayerBuilder layers, std::shared_ptr<DepthCompositor> compositor)
{
    LessonDrawing d;
    d.layers = std::move(layers);
    d.wide
        = [compositor](const RenderLayers& l, PixelBuffer& buffer, const RenderCanvas& canvas, bool sharpen,
              double depth) { return compositor->render(l, buffer, canvas, sharpen, depth); };
    return d;
}

LessonComposer::LessonComposer(const ComposerSetup& setup, LessonDrawing drawing)
    : m_setup(setup)
    , m_drawing(std::move(drawing))
{
    if (!m_drawing.layers || !m_drawing.wide)
        throw RenderError::setup("frame composer without a drawing");
}

const RenderLayers& LessonComposer::layersFor(const FrameState& state, int64_t frame)
{
    if (m_layersFrame != frame) {
        const double start = RenderProfile::enabled() ? RenderProfile::now() : 0;
        m_layers = m_drawing.layers(state, m_setup.canvas);
        RenderProfile::record("flat layers", start);
        m_layersFrame = frame;
    }
    return m_layers;
}

FrameComposer::Composite LessonComposer::composite(const FrameState& state, int64_t frame, PixelBuffer& into)
{
    const RenderLayers& layers = layersFor(state, frame);
    const double start = RenderProfile::enabled() ? RenderProfile::now() : 0;
    bool drawn = false;
    if (state.tall) {
        QImage image = into.image();
        if (image.isNull())
            throw RenderError::buffer("cannot draw into the frame buffer");
        QPainter painter(&image);
        painter.scale(m_setup.canvas.scale, m_setup.canvas.scale);
        TallComposer::compose(
            layers, *state.tall, m_setup.canvas.width, m_setup.canvas.height, painter, m_setup.canvas.scale);
        drawn = true;
    } else {
        // The stage-fit timeline holds one depth per frame of the lesson's own rate.
        double depth = 1;
        if (const auto& fit = state.stageFitTimeline) {
            const double i = std::round((state.t - fit->startT) * double(fit->canvas.fps));
            if (i >= 0 && i < double(fit->fullDepth.size()))
                depth = fit->fullDepth[size_t(i)];
        }
        drawn = m_drawing.wide(layers, into, m_setup.canvas, m_setup.sharpen && !m_setup.fastPreview, depth);
    }
    RenderProfile::record("stage render", start);
    return { drawn, nullptr };
}

void LessonComposer::drawInk(const FrameState& state, int64_t frame, PixelBuffer& into)
{
    const RenderLayers& layers = layersFor(state, frame);
    QImage image = into.image();
    if (image.isNull())
        throw RenderError::buffer("cannot draw into the frame buffer");
    QPainter painter(&image);
    const double s = m_setup.canvas.scale;
    const QRectF frameRect(0, 0, double(m_setup.canvas.width), double(m_setup.canvas.height));
    painter.scale(s, s);
    if (state.tall) {
        // The ink lies on the card exactly as in the composite.
        const QRectF card = TallComposer::cardRect(layers, *state.tall);
        QPainterPath clip;
        clip.addRoundedRect(card, state.tall->corner, state.tall->corner);
        painter.setClipPath(clip);
        painter.translate(state.tall->content.topLeft());
    }
    if (!layers.noteInk.isNull())
        painter.drawImage(frameRect, layers.noteInk);
    if (layers.photoInk)
        if (auto ink = layers.photoInk())
            painter.drawImage(frameRect, *ink);
}

std::optional<QImage> LessonComposer::picture(const FrameState& state, int64_t frame)
{
    PixelBuffer buffer(int(m_setup.canvas.pixelWidth()), int(m_setup.canvas.pixelHeight()));
    buffer.clear();
    if (!composite(state, frame, buffer).drawn)
        return std::nullopt;
    return buffer.image().copy();
}

ComposerFactory LessonComposer::factory(LessonDrawingFactory drawing)
{
    return [drawing](const ComposerSetup& setup) -> std::unique_ptr<FrameComposer> {
        return std::make_unique<LessonComposer>(setup, drawing(setup));
    };
}

} // namespace glyphory
