#pragma once
// Everything visible at one lesson time, as plain data: the lesson scene fills a FrameState,
// the flat renderer turns it into RenderLayers. Values are copied freely between threads; the
// images they hold are implicitly shared and never changed after creation.

#include "core/lesson/Ink.h"
#include "core/lesson/LookSettings.h"
#include "core/lesson/TimelineSamples.h"
#include "render/scene/PaneLayout.h"
#include "render/scene/TallGeometry.h"
#include "render/scene/Transitions.h"
#include "render/scene/VideoFrameKey.h"

#include <QImage>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace glyphory {

// The scene's stage-fit timeline, one object per scene shared by reference (the stage
// compositor defines it).
class StageFitTimeline;

struct VisibleStroke {
    Stroke stroke;
    double progress = 0; // share of the points drawn at the frame's time, 0…1
    double age = 0; // pointer strokes: seconds since the latest drawn point; else 0
    bool operator==(const VisibleStroke&) const = default;
};

struct WebWindow {
    double scrollY = 0; // top of the visible window, page units
    double pageHeight = 0;
    double viewportHeight = 0;
    bool operator==(const WebWindow&) const = default;
};

struct FrameState {
    double t = 0;
    std::shared_ptr<StageFitTimeline> stageFitTimeline;
    PaneLayout layout;
    std::optional<Uuid> sourceID; // absent when only notes are shown
    std::optional<QImage> photo;
    std::optional<VideoFrameKey> videoFrame;
    QRectF photoContent { 0, 0, 1, 1 }; // unit rectangle of the picture holding content
    std::optional<WebWindow> webWindow;
    bool canvas = false;
    std::optional<NotesBackground> canvasBackground;
    std::optional<double> canvasAspect;
    std::optional<ViewportSample> viewport;
    std::vector<ViewportSample> viewportMotion;
    std::optional<MagnifierSample> magnifier;
    std::vector<VisibleStroke> photoStrokes;
    std::vector<VisibleStroke> noteStrokes;
    std::optional<Uuid> notePageID;
    std::optional<ViewportSample> noteViewport;
    std::vector<ViewportSample> noteViewportMotion;
    std::optional<NotesBackground> notesBackground;
    std::optional<std::string> stageBackground; // hex colour; absent for the default
    std::optional<std::filesystem::path> bundleURL;
    std::optional<TransitionPhase> transition;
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
    std::optional<Swipe> swipe;
    std::vector<MagnifierSample> magnifierMotion;
    std::optional<TallGeometry> tall; // absent for wide output
};

// The frame a swipe leaves behind, held by reference so a FrameState can contain another.
struct SwipeSource {
    explicit SwipeSource(FrameState f)
        : frame(std::move(f))
    { }
    const FrameState frame;
};

} // namespace glyphory

template<> struct std::hash<glyphory::VisibleStroke> {
    std::size_t operator()(const glyphory::VisibleStroke& v) const noexcept
    {
        // Equal strokes share these; the full point list is left to equality.
        return glyphory::valuehash::of(
            v.stroke.id, v.stroke.tStart, v.stroke.tEnd, v.stroke.points.size(), v.progress, v.age);
    }
};

template<> struct std::hash<glyphory::WebWindow> {
    std::size_t operator()(const glyphory::WebWindow& v) const noexcept
    {
        return glyphory::valuehash::of(v.scrollY, v.pageHeight, v.viewportHeight);
    }
};
