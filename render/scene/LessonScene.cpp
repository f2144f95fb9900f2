/*
 * Turns a loaded bundle into a scene with a canvas and a stage-fit timeline, and derives restyled
 * copies from it. The constructor takes data and look from the loader, fixes the canvas from both,
 * then runs frameState over the whole lesson to fill the timeline. restyled skips loading and
 * sampling: it shares the data and the locked cache, merges overrides into its own look and fixes
 * the canvas again. Frame count and sampling times use the canvas frame rate, so the canvas must
 * come first.
 */
#include "render/scene/LessonScene.h"

#include "render/media/Rounding.h"
#include "render/scene/ContentRects.h"
#include "render/scene/LessonSceneShared.h"
#include "render/scene/SceneLoading.h"
#include "render/scene/SceneTimelines.h"

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace {

// A two-level override: present wins, even when it is empty (which removes the value).
template<class T>
std::optional<T> either(const std::optional<std::optional<T>>& override, const std::optional<T>& project)
{
    return override ? *override : project;
}

} // namespace

LessonScene::LessonScene(const LessonSceneOptions& options)
{
    auto [d, look] = scene::loadScene(options);
    m_shared = std::make_shared<Shared>();
    m_look = look;
    // m_data is a read-only view of the object d still writes to below; it must be set before
    // fixCanvas and the sampling, which read through it.
    m_data = d;
    fixCanvas(d->outputScale);
    // The stage-fit timeline reads everything loaded.
    if (!options.skipStageFit)
        d->stageFitTimeline = buildStageFitTimeline();
}

void LessonScene::fixCanvas(double scale)
{
    bool portrait = m_look.orientation == RenderOptions::Orientation::portrait;
    // Automatic orientation follows the first recorded layout and stays landscape when there is
    // none.
    if (m_look.orientation == RenderOptions::Orientation::auto_ && !m_data->layouts.empty())
        portrait = m_data->layouts.front().portrait;
    const bool tall = m_look.aspect == LessonAspect::tall || portrait;
    constexpr auto longSide = RenderCanvas::lessonLongSide, shortSide = RenderCanvas::lessonShortSide;
    m_canvas = RenderCanvas { tall ? shortSide : longSide, tall ? longSide : shortSide, 30, scale };
    // Only the tall aspect has the tall composer's card; a portrait lesson of the wide look keeps
    // the stage, which stacks the card above the notes sheet on the upright canvas.
    tall::GeometryInputs in;
    in.aspect = m_look.aspect;
    in.layout = m_look.tallLayout;
    in.style = m_look.tallStyle;
    in.width = m_canvas.width;
    in.height = m_canvas.height;
    in.hasCamera = m_data->videoPath.has_value();
    in.sizeScale = glyphory::scale(m_look.selfieSize);
    in.placement = m_look.selfiePlacement;
    m_tallGeometry = tall::geometry(in);
}

std::int64_t LessonScene::frameCount() const
{
    // At 30 fps a lesson of 2.01 s gives ceil(60.3) = 61 frames; an empty one still gives 1.
    return std::max<std::int64_t>(1, roundedSaturating(std::ceil(m_data->duration * double(m_canvas.fps))));
}

LessonScene LessonScene::restyled(const Restyle& change) const
{
    LessonScene copy;
    copy.m_data = m_data;
    copy.m_shared = m_shared;
    copy.m_look = m_look;
    SceneLook& l = copy.m_look;
    if (change.orientation)
        l.orientation = *change.orientation;
    const LookOverrides& o = change.look;
    l.selfiePlacement = o.placement.value_or(l.selfiePlacement);
    l.stageStyle = o.stageStyle.value_or(l.stageStyle);
    l.aspect = o.aspect.value_or(l.aspect);
    l.tallLayout = o.tallLayout.value_or(l.tallLayout);
    l.tallStyle = o.tallStyle.value_or(l.tallStyle);
    l.cardShadow = o.cardShadow.value_or(l.cardShadow);
    l.inkShadow = o.inkShadow.value_or(l.inkShadow);
    l.notesBackground = either(o.notesBackground, l.notesBackground);
    l.stageBackground = either(o.stageBackground, l.stageBackground);
    l.selfieCrop = either(o.selfieCrop, l.selfieCrop);
    // Comes after the merge, since orientation, aspect and selfie settings all feed the canvas or
    // the tall geometry; the pixel scale is kept.
    copy.fixCanvas(m_canvas.scale);
    return copy;
}

std::shared_ptr<StageFitTimeline> LessonScene::buildStageFitTimeline() const
{
    const std::int64_t n = frameCount();
    std::vector<FitSample> samples;
    samples.reserve(std::size_t(n));
    const double fps = double(m_canvas.fps);
    for (std::int64_t i = 0; i < n; ++i) {
        // Samples count from the lesson's start, while t is lesson time: at 30 fps with startT 12,
        // sample 45 lies at 13.5.
        const double t = double(i) / fps + m_data->startT;
        // Geometry only, without motion or a worker, so that sampling a whole lesson decodes no
        // video.
        const FrameState f = frameState(t, false, true, nullptr);
        FitSample s;
        s.layout = f.layout;
        s.swiping = scene::isSwiping(m_data->timeline, t);
        // Ink decides only over a transparent background; with another background, or none set,
        // the notes count as visible without a lookup.
        s.noteInkVisible = !f.notesBackground || !std::holds_alternative<NotesTransparent>(*f.notesBackground)
            || hasNoteInk(f.notePageID, t);
        s.full = scene::fullContentRect(f.layout, f.photoContent);
        // The part of the content on screen under the viewport, as the flat renderer shows it.
        s.visible = scene::photoContentRect(f).value_or(s.full);
        samples.push_back(std::move(s));
    }
    return std::make_shared<StageFitTimeline>(std::move(samples), m_canvas, m_data->startT);
}

bool LessonScene::hasNoteInk(const std::optional<Uuid>& pageID, double t) const
{
    if (!pageID)
        return false;
    const auto it = m_data->noteInkIntervals.find(*pageID);
    return it != m_data->noteInkIntervals.end() && scene::hasInkAt(it->second, t);
}

std::int64_t LessonScene::webCropBytes() const
{
    std::lock_guard lock(m_shared->webLock);
    // Restyled copies share this cache, so the total includes the crops they have cut.
    return m_shared->webCrops.bytes();
}

} // namespace glyphory
