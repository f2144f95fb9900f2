#pragma once
// The making of one frame's RenderLayers by a flat renderer, one named step at a time: sizes,
// the settled-frame memo, the base raster, the ink and notes providers, the stage swipe, the
// note ink and its settled form, the notes plate, stroke planes, the loupe, base motion, the
// assembly and the memo store. A builder lives for one call of FlatRenderer::layers, on the
// calling thread; the steps share its working values and nothing else.

#include "render/flat/FlatRendererCore.h"
#include "render/flat/Loupe.h"

#include <memory>
#include <optional>
#include <vector>

namespace glyphory::flat {

class FrameLayersBuilder {
public:
    FrameLayersBuilder(const FlatRenderer& renderer, const std::shared_ptr<FlatRenderer::Core>& core,
        const FrameState& frame, const RenderCanvas& canvas);

    // The frame's layers; none when a raster the frame needs cannot be made. `memoHit` is set
    // when the whole frame came from the settled-frame memo.
    std::optional<RenderLayers> build(bool& memoHit);

private:
    bool measure();
    std::optional<RenderLayers> rememberedFrame();
    bool drawBase();
    void offerPhotoInk();
    void addStageSwipe();
    void offerNotes();
    bool drawNoteInk();
    void drawSettledInk();
    void drawNotesPlate();
    void addStrokePlanes();
    void drawLoupe();
    void moveBase();
    void assemble();
    void remember();

    std::optional<QImage> noteInkRaster(const FrameState& frame) const;

    const FlatRenderer& m_renderer;
    FlatRenderer::Core& m_core;
    const std::weak_ptr<FlatRenderer::Core> m_weak;
    const FrameState& F;
    const RenderCanvas& m_canvas;
    const bool m_timing;

    // Sizes: the canvas in points (W, H) and pixels, the full scale s, the capped scale c and
    // the base scale b (full for pages), with their pixel sides.
    double W = 0, H = 0, s = 0, c = 0, b = 0;
    int iw = 0, ih = 0;
    std::int64_t pixelW = 0, pixelH = 0;
    int bw = 0, bh = 0, cw = 0, ch = 0;
    std::optional<std::vector<double>> V, N;
    std::optional<std::vector<Uuid>> photoIDs, noteIDs;
    bool memoable = false;
    double stepped = 0;
    bool lighten = false;

    RasterKey baseKey;
    std::optional<QImage> base;
    std::optional<RasterKey> notesKey;
    std::optional<RasterKey> noteInkKey;
    std::optional<QImage> noteInk;
    std::optional<QImage> settled;
    std::optional<QImage> plateImage;
    QRectF loupeArea;
    RenderLayers L;
};

} // namespace glyphory::flat
