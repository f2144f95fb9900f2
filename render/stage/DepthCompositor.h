#pragma once
// Renders the layers of every frame that is not in the tall layout (flat, open book, dolly)
// into a finished picture: the stage rig is posed for the frame, drawn by the CPU backend, and
// either returned as an image (previews, thumbnails, stills) or drawn straight into the video
// writer's pixel buffer (export frames), optionally with luminance sharpening.
//
// The effects the pose gives the rig's layers, and their memos, are the compositor's own
// StageEffects, handed to the pose with the rig.
//
// One compositor is used by one thread at a time and takes no lock; the kernels split their
// rows over the RowPool given at construction. Failures return no image (or false); nothing
// throws and nothing is written anywhere.

#include "render/scene/RenderCanvas.h"
#include "render/scene/RenderLayers.h"
#include "render/stage/StageEffects.h"
#include "render/stage/rig/CpuBackend.h"
#include "render/stage/rig/StageRig.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace glyphory {

class PixelBuffer;
class RowPool;

// Memory the compositor may draw a frame into, as its owner describes it.
struct FrameBufferView {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::int64_t bytesPerRow = 0;
    std::int64_t byteCount = 0; // bytes that may be written from `data`
    std::uint32_t pixelFormat = 0; // four-character code; only 'BGRA' is drawn into
    int bytesPerPixel = 0;

    static FrameBufferView of(PixelBuffer& buffer);
};

class DepthCompositor {
public:
    // Sets the rig's layers for one frame with the compositor's effects: the stage pose. Until
    // a pose is given the rig is drawn as it stands (which is how the rig demo and the tests
    // drive it).
    using Pose = std::function<void(
        StageEffects&, StageRig&, const RenderLayers&, const RenderCanvas&, double depth)>;

    explicit DepthCompositor(bool fastPreview, RowPool& pool, Pose pose = {});
    explicit DepthCompositor(bool fastPreview);
    ~DepthCompositor();
    DepthCompositor(const DepthCompositor&) = delete;
    DepthCompositor& operator=(const DepthCompositor&) = delete;

    // The frame as a premultiplied ARGB32 image of the rig's pixel size (a page swipe: the
    // canvas pixel size). None for a canvas under 1 point, a rig that cannot be made, or a
    // failed page.
    std::optional<QImage> render(const RenderLayers& layers, const RenderCanvas& canvas, double depth);

    // The frame drawn into `buffer`. True only when the buffer was written: it must be 32-bit
    // BGRA, 4 bytes per pixel, exactly the canvas pixel size, with rows long enough to hold a
    // row and all rows inside its memory; anything else is refused before a byte is written.
    bool render(const RenderLayers& layers, const FrameBufferView& buffer, const RenderCanvas& canvas,
        bool sharpen, double depth);
    bool render(const RenderLayers& layers, PixelBuffer& buffer, const RenderCanvas& canvas, bool sharpen,
        double depth);

    // Luminance sharpening of an export frame: amount 0.4 over a Gaussian of 1.5 px at a
    // 1080-pixel-high frame, proportionally more or less at other heights. In place.
    static void sharpen(QImage& image, int height, RowPool& pool);
    static QImage sharpened(const QImage& image, int height, RowPool& pool);

    // The current rig for a canvas size, scale and clean flag, rebuilt when any changes (the
    // rig of the other clean flag at the same size and scale is kept for when it comes back);
    // none when it cannot be made (the old rig is kept).
    StageRig* stageRig(double width, double height, double scale, bool clean);
    StageRig* currentRig() const { return m_rig.get(); }

    // The effects the pose draws with, and their memos.
    StageEffects& effects() { return m_effects; }
    RowPool& pool() const { return m_pool; }

private:
    std::optional<QImage> renderPage(const RenderLayers& layers, const RenderCanvas& canvas, double depth);
    StageRig* posedRig(const RenderLayers& layers, const RenderCanvas& canvas, double depth);

    RowPool& m_pool;
    Pose m_pose;
    std::unique_ptr<StageRig> m_rig;
    std::unique_ptr<StageRig> m_spareRig; // the same size and scale, the other clean flag
    CpuBackend m_backend;
    StageEffects m_effects;
};

// The frame index at which stage content is sampled: round(fps x time) (halves away from
// zero) stepped down to a multiple of 2 with a selfie, 3 without.
std::int64_t steppedFrameIndex(std::int64_t fps, bool hasSelfie, double time);

} // namespace glyphory
