// The model's selfie look: mirror, upside-down, size, shape and crop change no scene; they go
// into the model's field and the render engine's override, one full-quality frame is asked for,
// and the whole webcam look is written on the preview save worker. The placement changes the
// stage layout, so it is a content change with the webcam look as its save. Also the geometry
// the camera drag needs: the crop window at zoom 1 and the selfie's rectangle in the view.

#include "core/lesson/ProjectBundle.h"
#include "core/support/Date.h"
#include "core/support/MainWork.h"
#include "preview/look/PreviewSaveQueue.h"
#include "preview/look/SelfieFraming.h"
#include "preview/model/LessonPreviewModel.h"

#include <algorithm>
#include <variant>

namespace glyphory::preview {

// The setters call this last: the save snapshot copies the fields as they stand now, so one
// assigned afterwards would be left out. The proxy cancelled here starts again once the newest
// save has succeeded.
void LessonPreviewModel::applySelfieLook(const QString& setting)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.applySelfieLook");
    const double start = Date::now().unixSeconds();
    if (m_collaborators.proxy)
        m_collaborators.proxy->cancelProxy();
    requestFrame(PreviewQuality::full, setting);
    logApply(setting, QStringLiteral("composited frame requested"), start);
    saveWebcamLook();
}

void LessonPreviewModel::setSelfieMirrored(bool value)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setSelfieMirrored");
    // An equal value returns too, so it costs no frame and no write.
    if (!m_engine || !m_scene || value == m_selfieMirrored)
        return;
    assign(m_selfieMirrored, value, &LessonPreviewModel::selfieMirroredChanged);
    m_engine->overrides.mirrored = value;
    m_engine->invalidate();
    applySelfieLook(QStringLiteral("webcam-mirror"));
}

void LessonPreviewModel::setSelfieUpsideDown(bool value)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setSelfieUpsideDown");
    if (!m_engine || !m_scene || value == m_selfieUpsideDown)
        return;
    assign(m_selfieUpsideDown, value, &LessonPreviewModel::selfieUpsideDownChanged);
    m_engine->overrides.upsideDown = value;
    m_engine->invalidate();
    applySelfieLook(QStringLiteral("webcam-upside-down"));
}

void LessonPreviewModel::setSelfieSize(SelfieSize value)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setSelfieSize");
    // A wide side panel has its own size.
    if ((isSidePanel(m_selfiePlacement) && m_aspect == LessonAspect::wide) || value == m_selfieSize)
        return;
    assign(m_selfieSize, value, &LessonPreviewModel::selfieSizeChanged);
    // The size may change without an engine or a scene; without a scene the queued save writes
    // nothing.
    if (m_engine) {
        m_engine->overrides.size = value;
        m_engine->invalidate();
    }
    applySelfieLook(QStringLiteral("webcam-size"));
}

void LessonPreviewModel::setSelfieShape(SelfieShape value)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setSelfieShape");
    // A side panel bars the shape in any lesson aspect, but the size only in a wide one. An unset
    // shape equals no value, so the first choice goes through.
    if (isSidePanel(m_selfiePlacement) || m_selfieShape == value || !m_scene)
        return;
    assign(m_selfieShape, std::optional<SelfieShape>(value), &LessonPreviewModel::selfieShapeChanged);
    if (m_engine) {
        m_engine->overrides.shape = value;
        m_engine->invalidate();
    }
    applySelfieLook(QStringLiteral("webcam-shape"));
}

QCoro::Task<void> LessonPreviewModel::setSelfiePlacement(SelfiePlacement value)
{
    MainWork::Scope section = MainWork::enter("LessonPreviewModel.setSelfiePlacement");
    if (value == m_selfiePlacement)
        co_return;
    assign(m_selfiePlacement, value, &LessonPreviewModel::selfiePlacementChanged);
    LookSave snapshot = webcamLookSnapshot(); // holds the new placement
    ContentChange change;
    change.look.placement = value;
    // Left by hand so that the section does not stay open across the co_await.
    MainWork::leave(section);
    QCoro::Task<void> apply
        = applyContent(std::move(change), QStringLiteral("webcam-spot"), std::move(snapshot));
    co_await std::move(apply);
}

// Copies the bundle path and the fields by value, so the routine can run on the save worker
// without touching the model, and later edits do not alter a save already queued. Without a scene
// it is an empty routine, which can be queued like any other.
LookSave LessonPreviewModel::webcamLookSnapshot() const
{
    if (!m_scene)
        return [] {};
    // selfieFlipVertical and every other field stay as the lesson has them.
    return [bundle = m_scene->bundleURL(), placement = m_selfiePlacement, size = m_selfieSize,
               crop = m_selfieCrop, shape = m_selfieShape, mirrored = m_selfieMirrored,
               upsideDown = m_selfieUpsideDown] {
        // All six are written even when one changed, so a newer save also carries what an older,
        // failed one held.
        ProjectBundle(bundle).updateProject([&](Project& p) {
            p.selfiePlacement = placement;
            p.selfieSize = size;
            p.selfieCrop = crop;
            p.selfieShape = shape;
            p.selfieMirrored = mirrored;
            p.selfieUpsideDown = upsideDown;
        });
    };
}

void LessonPreviewModel::saveWebcamLook()
{
    // If two quick changes take 4 and 5, the first save finds 5 when it ends and returns, so it
    // neither reports its outcome nor starts the proxy.
    const std::uint64_t generation = ++m_saveGeneration;
    const double start = Date::now().unixSeconds();
    // Every save is written, in order; only the newest one's outcome reaches the model.
    queueLookSave(webcamLookSnapshot()).then(this, [this, generation, start](std::optional<QString> failure) {
        if (m_saveGeneration != generation)
            return;
        if (failure) {
            assign(m_saveError, QStringLiteral("Could not save webcam settings: ") + *failure,
                &LessonPreviewModel::saveErrorChanged);
            // The fields keep the unsaved look. The applying state is ended here because a failed
            // save starts no proxy that would clear it.
            assign(m_isApplying, false, &LessonPreviewModel::isApplyingChanged);
            return;
        }
        assign(m_saveError, QString(), &LessonPreviewModel::saveErrorChanged);
        logApply(QStringLiteral("webcam-look"), QStringLiteral("save to bundle"), start);
        if (m_collaborators.proxy)
            m_collaborators.proxy->startProxy();
    });
}

stage::SelfieSpots LessonPreviewModel::selfieSpots(bool projected) const
{
    if (!m_scene || !m_frame)
        return {};
    const LessonSceneData& data = m_scene->data();
    // Asked of the scene's strokes, not the shown frame's, so the answer does not depend on the
    // playhead.
    auto onNotePage = [](const Stroke& s) { return std::holds_alternative<NotePane>(s.pane); };
    stage::SelfieSpotQuery q;
    q.noteInk = std::any_of(data.photoAll.begin(), data.photoAll.end(), onNotePage)
        || std::any_of(data.noteAll.begin(), data.noteAll.end(), onNotePage);
    // Shape and size come from the model, because the scene does not take up a change to them.
    q.shape = m_selfieShape;
    q.size = m_selfieSize;
    if (m_frame->photo)
        q.photoRect = m_frame->layout.photoRect;
    q.projected = projected;
    q.width = double(m_scene->canvas().width);
    q.height = double(m_scene->canvas().height);
    q.photoPane = m_frame->layout.photoPane;
    q.pageRect = m_frame->layout.pageRect;
    q.fallbackAspect = frameAspect();
    return stage::selfieSpots(q);
}

QRectF LessonPreviewModel::selfieBaseWindow() const
{
    const double c = frameAspect();
    // Without a spot the empty rectangle has height 0, so spotAspect falls back to the shape
    // instead of dividing by zero.
    const QRectF spot = selfieSpots(false)[m_selfiePlacement].value_or(QRectF());
    return baseWindow(c, spotAspect(m_selfiePlacement, spot, m_selfieShape, c));
}

void LessonPreviewModel::setSelfieCrop(SelfieCrop crop, bool save)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setSelfieCrop");
    // Without a frame the window would be built from the 16:9 fallback, not from the real picture.
    if (!m_frame)
        return;
    // With a window 0.5625 wide, zoom 1 and cx 0.9, the half width is 0.28125 and cx becomes
    // 0.71875. An unchanged crop does not return early: the last call of a drag may repeat the
    // position and still has to save it.
    const SelfieCrop framed = framedCrop(selfieBaseWindow(), crop);
    assign(m_selfieCrop, std::optional<SelfieCrop>(framed), &LessonPreviewModel::selfieCropChanged);
    if (m_collaborators.proxy)
        m_collaborators.proxy->cancelProxy();
    if (m_engine) {
        m_engine->overrides.crop = framed;
        m_engine->invalidate();
    }
    requestFrame(PreviewQuality::full);
    // Calls with save false leave the proxy cancelled, so a drag has to end with a saving one.
    if (save)
        saveWebcamLook();
}

std::optional<QRectF> LessonPreviewModel::selfieRect(QSizeF view) const
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.selfieRect");
    const std::optional<QRectF> spot = selfieSpots(true)[m_selfiePlacement];
    if (!spot)
        return std::nullopt;
    // Despite its name canvasAspect is a size in points. A 1600 × 900 canvas in an 800 × 600 view
    // is scaled by 0.5 with 75 points above it, so a spot at (100, 100) lands at (50, 125).
    return spotInView(*spot, canvasAspect(), view);
}

} // namespace glyphory::preview
