#pragma once
// The pane layout and content rectangles of every output frame of a lesson, sampled once by the
// lesson scene before any frame is rendered: plain values from which the stage derives its
// per-frame depth (StageFit). Frame i stands for lesson time startT + i / canvas.fps.
//
// Built on the loading thread and shared by reference with every frame state of the scene; all
// fields but the preview are constants after construction, so any thread may read them. The
// preview is guarded by the timeline's own lock.

#include "core/lesson/TimelineSamples.h"
#include "render/scene/PaneLayout.h"
#include "render/scene/RenderCanvas.h"

#include <QRectF>

#include <mutex>
#include <optional>
#include <vector>

namespace glyphory {

// One output frame as the stage compositor fits it.
struct FitSample {
    PaneLayout layout;
    QRectF full; // the photo's whole content on the canvas, or a 4:3 card without a photo
    QRectF visible; // the part of the content visible on screen, else `full`
    bool noteInkVisible = false;
    bool swiping = false; // within a page swipe after a source change

    bool operator==(const FitSample& o) const
    {
        return layout == o.layout && sameRect(full, o.full) && sameRect(visible, o.visible)
            && noteInkVisible == o.noteInkVisible && swiping == o.swiping;
    }
};

class StageFitTimeline final {
public:
    struct Preview {
        double amount = 0;
        std::vector<double> scales;
        bool operator==(const Preview&) const = default;
    };

    StageFitTimeline(std::vector<FitSample> samples, RenderCanvas canvas, double startT)
        : samples(std::move(samples))
        , canvas(canvas)
        , startT(startT)
    { }
    StageFitTimeline(const StageFitTimeline&) = delete;
    StageFitTimeline& operator=(const StageFitTimeline&) = delete;

    const std::vector<FitSample> samples;
    const RenderCanvas canvas;
    const double startT;

    std::optional<Preview> preview() const;
    void setPreview(std::optional<Preview> preview);

private:
    mutable std::mutex m_lock;
    std::optional<Preview> m_preview; // guarded by m_lock
};

namespace scene {

// Seconds a page swipe lasts after a source change; the first show of a lesson never swipes.
inline constexpr double swipeSeconds = 0.8;

// Whether t lies less than a swipe after a show that is not the lesson's first (shows sorted by t).
bool isSwiping(const std::vector<SourceShow>& timeline, double t);

// The rectangle the photo's whole content occupies on the canvas: the unit content rectangle
// mapped into the layout's photo rectangle when that is at least 1 × 1, the photo rectangle
// itself when smaller, and without one the largest 4:3 card centred in the photo pane inset by
// 40 points (the inset itself when that is empty).
QRectF fullContentRect(const PaneLayout& layout, const QRectF& photoContent);

} // namespace scene

} // namespace glyphory
