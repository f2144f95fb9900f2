#pragma once
// A recorded lesson bundle loaded once into memory as render input. Loading reads the project,
// strokes and events, decodes every picture the lesson shows at the size the caller needs,
// sorts and groups every recorded timeline, resolves the look from the caller's overrides and
// the project, fixes the output canvas and, unless skipped, samples the whole lesson once for
// the stage-fit timeline. Afterwards the scene answers the complete visible state of any lesson
// time (frameState).
//
// Threads: the constructor runs on the calling thread. After it returns every loaded value is
// a constant, and any number of threads may ask for frame states at once. Two things are shared
// and locked: the web-crop cache (a lock around each single lookup and insert, never while
// drawing) and the store of per-thread video readers. The scene owns those readers: a thread's
// reader goes when the thread ends or when the last scene sharing the store goes, whichever
// comes first, so pool threads never leak decoders.
//
// Failure: a bundle whose documents cannot be read or decoded throws that same error and no
// scene exists. Nothing else fails the load; missing pictures and unmeasurable media only leave
// their entries out.

#include "core/lesson/Ink.h"
#include "core/lesson/LookSettings.h"
#include "core/lesson/Sources.h"
#include "core/lesson/TimelineSamples.h"
#include "core/webpage/WebPageTiles.h"
#include "render/media/VideoFrameSource.h"
#include "render/scene/FrameState.h"
#include "render/scene/LessonSceneProtocol.h"
#include "render/scene/RenderCanvas.h"
#include "render/scene/RenderImageCache.h"
#include "render/scene/RenderOptions.h"
#include "render/scene/SceneSampling.h"
#include "render/scene/StageFitTimeline.h"
#include "render/scene/VisibleStrokes.h"

#include <QImage>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace glyphory {

struct LessonSceneOptions {
    std::filesystem::path bundleURL;
    Swipe::Easing swipeEasing = Swipe::Easing::spring;
    std::int64_t outputHeight = 1080;
    RenderOptions::Orientation orientation = RenderOptions::Orientation::auto_;
    LookOverrides look; // laid over the project's look
    std::int64_t maxPhotoPixels = 4096; // longer side of decoded photos, stills and video frames
    bool fastPreview = false;
    bool skipStageFit = false;
};

// The look of one scene; a restyled copy changes these and nothing it loaded.
struct SceneLook {
    RenderOptions::Orientation orientation = RenderOptions::Orientation::auto_;
    SelfiePlacement selfiePlacement = SelfiePlacement::edgeBottomLeft;
    StageStyle stageStyle = StageStyle::openBook;
    ShadowSettings cardShadow = ShadowSettings::standard;
    ShadowSettings inkShadow = ShadowSettings::standard;
    std::optional<SelfieCrop> selfieCrop;
    LessonAspect aspect = LessonAspect::wide;
    TallLayout tallLayout = TallLayout::camTop;
    TallStyle tallStyle = TallStyle::flat;
    std::optional<SelfieShape> selfieShape;
    SelfieSize selfieSize = SelfieSize::medium;
    bool selfieMirrored = false;
    bool selfieUpsideDown = false;
    std::optional<NotesBackground> notesBackground;
    std::optional<std::string> stageBackground;
    bool operator==(const SceneLook&) const = default;
};

// One web window's crop in the cache: scroll and viewport height as whole page units.
struct CropKey {
    Uuid sourceID;
    std::int64_t scrollY = 0;
    std::int64_t viewportHeight = 0;
    bool operator==(const CropKey&) const = default;
};

struct CanvasSourceInfo {
    std::optional<NotesBackground> background;
    std::optional<double> aspect;
    bool operator==(const CanvasSourceInfo&) const = default;
};

// Everything loading produced; constant once the scene exists, shared by restyled copies.
struct LessonSceneData {
    std::filesystem::path bundleURL;
    Swipe::Easing swipeEasing = Swipe::Easing::spring;
    bool fastPreview = false;
    int maxPhotoPixels = 4096;
    int webCropMaxPixel = 1620; // 1.5 × the output height
    double outputScale = 1; // pixels per point

    std::optional<double> notePageAspect;
    bool notesOnly = false;

    std::unordered_map<Uuid, QImage> photos;
    std::unordered_map<Uuid, QRectF> photoContent; // unit rectangle of the picture's content
    std::unordered_map<Uuid, MediaSource> videos;
    std::unordered_map<Uuid, double> videoRates;
    std::unordered_map<Uuid, std::shared_ptr<const WebPageTiles>> webTiles;
    std::unordered_map<Uuid, QImage> webPages; // pages stored as one picture
    std::unordered_map<Uuid, std::pair<double, double>> webGeometry; // page width, height
    std::unordered_map<Uuid, CanvasSourceInfo> canvasSources;
    std::unordered_map<Uuid, std::vector<WebScrollSample>> webScrollBySource;
    std::unordered_map<Uuid, double> webStableViewportHeight;
    std::unordered_map<Uuid, std::vector<VideoPlaybackSample>> playback;
    std::optional<Uuid> firstSourceID;

    std::vector<LayoutSample> layouts;
    std::vector<SourceShow> timeline;
    std::vector<MagnifierSample> magnifiers;
    std::vector<Chapter> chapters;
    std::unordered_map<std::optional<Uuid>, std::vector<ViewportSample>> viewportsBySource;

    std::vector<Stroke> photoAll; // by tStart
    std::vector<Stroke> noteAll; // by tStart
    std::unordered_map<Uuid, std::vector<Stroke>> photoBySource;
    std::unordered_map<Uuid, std::vector<Stroke>> noteByPage;
    std::unordered_map<Uuid, scene::InkIntervals> noteInkIntervals; // note pages and canvas sources

    double startT = 0;
    double duration = 0;
    std::vector<AudioSegment> audioSegments;
    std::vector<CameraRotationSample> cameraRotation;
    std::optional<std::string> videoPath;

    std::shared_ptr<StageFitTimeline> stageFitTimeline; // absent when skipped
};

class LessonScene final : public LessonSceneProtocol {
public:
    // Web crops are kept up to this many bytes.
    static constexpr std::int64_t webCropBudget = 32 << 20;
    // The latest lesson end a scene accepts, in seconds after its start; a later end (a broken
    // or hostile time in a lesson file) is cut here with a warning, so nothing sized by the
    // duration can grow without bound.
    static constexpr double maxDuration = 4 * 3600;

    // Loads the bundle; throws what reading the bundle throws.
    explicit LessonScene(const LessonSceneOptions& options);

    // LessonSceneProtocol
    const RenderCanvas& canvas() const override { return m_canvas; }
    double startT() const override { return m_data->startT; }
    double duration() const override { return m_data->duration; }
    const std::filesystem::path& bundleURL() const override { return m_data->bundleURL; }
    const std::vector<AudioSegment>& audioSegments() const override { return m_data->audioSegments; }
    const std::optional<std::string>& videoPath() const override { return m_data->videoPath; }
    FrameState frame(double t) const override;

    const LessonSceneData& data() const { return *m_data; }
    const SceneLook& look() const { return m_look; }
    const std::optional<TallGeometry>& tallGeometry() const { return m_tallGeometry; }
    const std::shared_ptr<StageFitTimeline>& stageFitTimeline() const { return m_data->stageFitTimeline; }
    // Output frames of the whole lesson: duration × fps rounded up.
    std::int64_t frameCount() const;

    // The full frame state at t, with page swipes, decoding video frames on `worker` (none: the
    // movie's still is shown and no video frame is chosen).
    FrameState frameState(double t, media::VideoFrameWorker* worker) const;
    // withMotion: the page swipe and the motion bursts. geometryOnly: only what layout needs
    // (no video frame, no web crop picture, no strokes, no magnifier, no motion). Never fails.
    FrameState frameState(
        double t, bool withMotion, bool geometryOnly, media::VideoFrameWorker* worker) const;
    // The last note page at the end of the lesson, without pointer strokes, notes fully shown.
    FrameState finalNotesFrame() const;
    // Whether ink lies on a note page (or canvas) at t.
    bool hasNoteInk(const std::optional<Uuid>& pageID, double t) const;

    // A copy with another look that shares everything loaded (pictures, timelines, caches,
    // readers, stage-fit timeline); only the canvas and the tall geometry are recomputed.
    struct Restyle {
        std::optional<RenderOptions::Orientation> orientation;
        LookOverrides look; // laid over this scene's look
    };
    LessonScene restyled(const Restyle& change) const;

    // The web-crop cache, for callers that inspect what frames have cut.
    std::int64_t webCropBytes() const;
    // Threads that currently hold a video reader set of this scene (and its copies).
    std::size_t threadWorkerCount() const;

    struct Shared; // caches and readers shared by a scene and its restyled copies

private:
    LessonScene() = default;
    void fixCanvas(double scale);
    std::shared_ptr<StageFitTimeline> buildStageFitTimeline() const;
    scene::LayoutInputs layoutInputs() const;
    std::optional<QImage> webCrop(
        const Uuid& sourceID, const WebWindow& window, bool geometryOnly, std::optional<QSize>& size) const;
    media::VideoFrameWorker& threadWorker() const;

    std::shared_ptr<const LessonSceneData> m_data;
    std::shared_ptr<Shared> m_shared;
    SceneLook m_look;
    RenderCanvas m_canvas;
    std::optional<TallGeometry> m_tallGeometry;
};

} // namespace glyphory

template<> struct std::hash<glyphory::CropKey> {
    std::size_t operator()(const glyphory::CropKey& v) const noexcept
    {
        return glyphory::valuehash::of(v.sourceID, v.scrollY, v.viewportHeight);
    }
};
