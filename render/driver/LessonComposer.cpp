/*
 * Turns frame states into finished pixels in a caller's buffer, using three drawing functions
 * handed in at construction. composite() builds the frame's layers and draws them wide or tall;
 * drawInk() needs the layers only for a tall frame, to find the card. Both get them from
 * layersFor(), which keeps those of the last frame asked for, so an ink pass after the composite
 * of the same frame builds nothing again. That cache has no lock, so a composer must not be used
 * from two threads at once.
 */
#include "render/driver/LessonComposer.h"

#include "render/flat/FlatRenderer.h"
#include "render/stage/DepthCompositor.h"
#include "render/stage/pose/StagePose.h"
#include "render/stage/rig/RowPool.h"
#include "render/tall/TallComposer.h"
#include "render/video/PixelBufferPool.h"
#include "render/video/RenderError.h"
#include "render/video/RenderProfile.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace glyphory {

namespace {

// What one producer draws with. The compositor refers to the row pool, so they live together.
struct FinishedParts {
    explicit FinishedParts(const ComposerSetup& setup)
        : flat(setup.cacheSourceInk)
        , compositor(setup.fastPreview, rows, stagePose())
    { }
    FlatRenderer flat;
    // Must stay declared above `compositor`: members are built in declaration order and destroyed
    // in reverse, so the pool exists for the compositor's whole life.
    RowPool rows { 1 };
    DepthCompositor compositor;
};

} // namespace

LessonDrawing finishedDrawing(const ComposerSetup& setup)
{
    // The three functions below share this one set of parts, which lives until the last of them is
    // gone. Copying the LessonDrawing therefore shares the caches and does not duplicate them.
    const auto parts = std::make_shared<FinishedParts>(setup);
    LessonDrawing d;
    d.layers = [parts](const FrameState& state, const RenderCanvas& canvas) {
        std::optional<RenderLayers> layers = parts->flat.layers(state, canvas);
        if (!layers)
            throw RenderError::failed("the frame at " + std::to_string(state.t)
                + " s could not be drawn: the picture is too large or memory is short");
        return std::move(*layers);
    };
    d.wide
        = [parts](const RenderLayers& layers, PixelBuffer& buffer, const RenderCanvas& canvas, bool sharpen,
              double depth) { return parts->compositor.render(layers, buffer, canvas, sharpen, depth); };
    d.ink = [parts](const FrameState& state, QPainter& painter, const RenderCanvas& canvas) {
        parts->flat.draw(state, painter, int(canvas.width), int(canvas.height), canvas.scale);
    };
    return d;
}

LessonComposer::LessonComposer(const ComposerSetup& setup, LessonDrawing drawing)
    : m_setup(setup)
    , m_drawing(std::move(drawing))
{
    // An empty std::function would throw only when first called, in the middle of a render;
    // checking here turns that into a setup failure.
    if (!m_drawing.layers || !m_drawing.wide || !m_drawing.ink)
        throw RenderError::setup("frame composer without a drawing");
}

const RenderLayers& LessonComposer::layersFor(const FrameState& state, int64_t frame)
{
    // The frame number is the whole key, so callers must pass the same state for the same number.
    // The key starts empty, so the first call builds. It is set only after the builder returns, so
    // a builder that throws leaves the old layers with their own number. The returned reference
    // shows other contents once another frame is asked for.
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
            throw RenderError::buffer("tall composite failed at frame " + std::to_string(frame));
        QPainter painter(&image);
        // From here on the painter takes canvas points: at scale 2, the point (10, 10) lands on
        // pixel (20, 20).
        painter.scale(m_setup.canvas.scale, m_setup.canvas.scale);
        TallComposer::compose(
            layers, *state.tall, m_setup.canvas.width, m_setup.canvas.height, painter, m_setup.canvas.scale);
        drawn = true;
    } else {
        // Always the full stage depth, as stills, thumbnails and the preview draw it: the
        // stage-fit timeline's running minimum would turn the walls less in the movie than in
        // any other picture of the same moment, and flatten the stage mid-video.
        constexpr double depth = 1;
        // Fast preview turns sharpening off even when the setup asks for it.
        drawn = m_drawing.wide(layers, into, m_setup.canvas, m_setup.sharpen && !m_setup.fastPreview, depth);
    }
    RenderProfile::record("stage render", start);
    return { drawn, nullptr };
}

void LessonComposer::drawInk(const FrameState& state, int64_t frame, PixelBuffer& into)
{
    QImage image = into.image();
    if (image.isNull())
        throw RenderError::buffer("context over ink buffer at frame " + std::to_string(frame));
    QPainter painter(&image);
    painter.scale(m_setup.canvas.scale, m_setup.canvas.scale);
    if (state.tall) {
        // The ink lies on the card exactly as in the composite: the flat drawing of the whole
        // canvas moved to the content's origin and clipped to the card's rounded rectangle.
        const QRectF card = TallComposer::cardRect(layersFor(state, frame), *state.tall);
        QPainterPath clip;
        clip.addRoundedRect(card, state.tall->corner, state.tall->corner);
        // The clip is set before the move, so the card rectangle is read in canvas coordinates and
        // only the ink shifts.
        painter.setClipPath(clip);
        painter.translate(state.tall->content.topLeft());
    }
    m_drawing.ink(state, painter, m_setup.canvas);
}

std::optional<QImage> LessonComposer::picture(const FrameState& state, int64_t frame)
{
    PixelBuffer buffer(int(m_setup.canvas.pixelWidth()), int(m_setup.canvas.pixelHeight()));
    buffer.clear();
    if (!composite(state, frame, buffer).drawn)
        return std::nullopt;
    // The buffer ends with this function, so the caller gets a deep copy that owns its pixels.
    return buffer.image().copy();
}

ComposerFactory LessonComposer::factory(const LessonDrawingFactory& drawing)
{
    // The drawing factory is captured by copy and called anew for each composer, so the returned
    // factory can outlive this call.
    return [drawing](const ComposerSetup& setup) -> std::unique_ptr<FrameComposer> {
        return std::make_unique<LessonComposer>(setup, drawing(setup));
    };
}

} // namespace glyphory
