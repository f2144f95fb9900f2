/*
 * Puts a changed webcam look on screen and into the lesson's bundle. The mirror, flip, size and
 * shape setters store the value in the shared state, copy it into the engine's overrides and hand
 * over to applySelfieLook, which asks for a frame and queues a save. The state has to be updated
 * first, because webcamLookSnapshot copies the fields to write from there. A crop takes a similar
 * route with an optional save, while a placement goes to the look editor as a content change.
 */
#include "preview/model/PreviewSelfieLook.h"

#include "core/lesson/ProjectBundle.h"
#include "core/support/Date.h"
#include "core/support/MainWork.h"
#include "preview/look/PreviewSaveQueue.h"
#include "preview/look/SelfieFraming.h"
#include "preview/model/LessonPreviewModel.h"
#include "preview/model/PreviewFrameRequests.h"
#include "preview/model/PreviewLookEditor.h"

#include <algorithm>
#include <variant>

namespace glyphory::preview {

void PreviewSelfieLook::applySelfieLook(const QString& setting)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.applySelfieLook");
    const double start = Date::now().unixSeconds();
    if (s.collaborators.proxy)
        s.collaborators.proxy->cancelProxy();
    m_frames.request(PreviewQuality::full, setting);
    s.logApply(setting, QStringLiteral("composited frame requested"), start);
    saveWebcamLook();
}

void PreviewSelfieLook::setSelfieMirrored(bool value)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setSelfieMirrored");
    // An unchanged value ends here, so it does not cancel the proxy and write the bundle for
    // nothing.
    if (!s.engine || !s.scene || value == s.selfieMirrored)
        return;
    s.assign(s.selfieMirrored, value, &LessonPreviewModel::selfieMirroredChanged);
    // Set before invalidate and before applySelfieLook's request, so the new frame is asked for
    // with the override already in place.
    s.engine->overrides.mirrored = value;
    s.engine->invalidate();
    applySelfieLook(QStringLiteral("webcam-mirror"));
}

void PreviewSelfieLook::setSelfieUpsideDown(bool value)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setSelfieUpsideDown");
    if (!s.engine || !s.scene || value == s.selfieUpsideDown)
        return;
    s.assign(s.selfieUpsideDown, value, &LessonPreviewModel::selfieUpsideDownChanged);
    s.engine->overrides.upsideDown = value;
    s.engine->invalidate();
    applySelfieLook(QStringLiteral("webcam-upside-down"));
}

void PreviewSelfieLook::setSelfieSize(SelfieSize value)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setSelfieSize");
    // A wide side panel has its own size.
    if ((isSidePanel(s.selfiePlacement) && s.aspect == LessonAspect::wide) || value == s.selfieSize)
        return;
    s.assign(s.selfieSize, value, &LessonPreviewModel::selfieSizeChanged);
    // Unlike mirror and flip, a size is accepted without an engine: the field still changes and
    // the save is still queued.
    if (s.engine) {
        s.engine->overrides.size = value;
        s.engine->invalidate();
    }
    applySelfieLook(QStringLiteral("webcam-size"));
}

void PreviewSelfieLook::setSelfieShape(SelfieShape value)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setSelfieShape");
    // A side panel refuses a shape at every aspect, but a size only on a wide lesson. An unset
    // shape differs from every value, so a first explicit choice counts as a change.
    if (isSidePanel(s.selfiePlacement) || s.selfieShape == value || !s.scene)
        return;
    // assign deduces one type from both field and value, so the plain shape is wrapped to match
    // the optional field.
    s.assign(s.selfieShape, std::optional<SelfieShape>(value), &LessonPreviewModel::selfieShapeChanged);
    if (s.engine) {
        s.engine->overrides.shape = value;
        s.engine->invalidate();
    }
    applySelfieLook(QStringLiteral("webcam-shape"));
}

QCoro::Task<void> PreviewSelfieLook::setSelfiePlacement(SelfiePlacement value)
{
    // Not const, because it is closed by hand below; otherwise it would live on in the coroutine's
    // frame while the await is suspended.
    MainWork::Scope section = MainWork::enter("LessonPreviewModel.setSelfiePlacement");
    if (value == s.selfiePlacement)
        co_return;
    s.assign(s.selfiePlacement, value, &LessonPreviewModel::selfiePlacementChanged);
    LookSave snapshot = webcamLookSnapshot(); // holds the new placement
    ContentChange change;
    change.look.placement = value;
    MainWork::leave(section);
    QCoro::Task<void> apply
        = m_look.applyContent(std::move(change), QStringLiteral("webcam-spot"), std::move(snapshot));
    co_await std::move(apply);
}

// The values are captured by copy, so the routine reads nothing from the state when it runs later
// on the worker. A change made after this call, or another scene loaded meanwhile, does not alter
// what it writes.
LookSave PreviewSelfieLook::webcamLookSnapshot() const
{
    // An empty routine, so callers can queue the result without checking for a scene.
    if (!s.scene)
        return [] {};
    // selfieFlipVertical and every other field stay as the lesson has them.
    return [bundle = s.scene->bundleURL(), placement = s.selfiePlacement, size = s.selfieSize,
               crop = s.selfieCrop, shape = s.selfieShape, mirrored = s.selfieMirrored,
               upsideDown = s.selfieUpsideDown] {
        // All six fields are written even if one changed, so a save does not rely on an earlier
        // one having succeeded.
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

void PreviewSelfieLook::saveWebcamLook()
{
    // Two quick changes may get generations 5 and 6. When save 5 finishes, the counter reads 6 and
    // its outcome is dropped, so the proxy is started once, after save 6.
    const std::uint64_t generation = ++s.saveGeneration;
    const double start = Date::now().unixSeconds();
    // Every save is written, in order; only the newest one's outcome reaches the model.
    queueLookSave(webcamLookSnapshot())
        .then(&s.model, [this, generation, start](std::optional<QString> failure) {
            if (s.saveGeneration != generation)
                return;
            if (failure) {
                s.assign(s.saveError, QStringLiteral("Could not save webcam settings: ") + *failure,
                    &LessonPreviewModel::saveErrorChanged);
                // No proxy is started after a failure, so the flag is cleared here. After a
                // success it is left to installProxyPlayer, which clears it when the proxy
                // arrives.
                s.assign(s.isApplying, false, &LessonPreviewModel::isApplyingChanged);
                return;
            }
            s.assign(s.saveError, QString(), &LessonPreviewModel::saveErrorChanged);
            s.logApply(QStringLiteral("webcam-look"), QStringLiteral("save to bundle"), start);
            if (s.collaborators.proxy)
                s.collaborators.proxy->startProxy();
        });
}

stage::SelfieSpots PreviewSelfieLook::selfieSpots(bool projected) const
{
    if (!s.scene || !s.frame)
        return {};
    const LessonSceneData& data = s.scene->data();
    auto onNotePage = [](const Stroke& stroke) { return std::holds_alternative<NotePane>(stroke.pane); };
    stage::SelfieSpotQuery q;
    // The stroke's own pane decides, not the list it is in, so both lists are searched.
    q.noteInk = std::any_of(data.photoAll.begin(), data.photoAll.end(), onNotePage)
        || std::any_of(data.noteAll.begin(), data.noteAll.end(), onNotePage);
    q.shape = s.selfieShape;
    q.size = s.selfieSize;
    // Without a photo in the frame the query keeps its default photoRect.
    if (s.frame->photo)
        q.photoRect = s.frame->layout.photoRect;
    q.projected = projected;
    q.width = double(s.scene->canvas().width);
    q.height = double(s.scene->canvas().height);
    q.photoPane = s.frame->layout.photoPane;
    q.pageRect = s.frame->layout.pageRect;
    q.fallbackAspect = s.frameAspect();
    return stage::selfieSpots(q);
}

QRectF PreviewSelfieLook::selfieBaseWindow() const
{
    const double c = s.frameAspect();
    // The flat spot gives the crop its aspect, whereas selfieRect asks for the projected one. A
    // placement without a spot passes an empty rectangle on to spotAspect.
    const QRectF spot = selfieSpots(false)[s.selfiePlacement].value_or(QRectF());
    return baseWindow(c, spotAspect(s.selfiePlacement, spot, s.selfieShape, c));
}

// There is no early return for an unchanged crop: the call that ends a drag often repeats the last
// crop and must still save it.
void PreviewSelfieLook::setSelfieCrop(SelfieCrop crop, bool save)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setSelfieCrop");
    if (!s.frame)
        return;
    // The framed crop, not the caller's, is what gets stored, shown and saved.
    const SelfieCrop framed = framedCrop(selfieBaseWindow(), crop);
    s.assign(s.selfieCrop, std::optional<SelfieCrop>(framed), &LessonPreviewModel::selfieCropChanged);
    // Each step of a drag cancels the proxy; it is started again after the save that ends the
    // drag.
    if (s.collaborators.proxy)
        s.collaborators.proxy->cancelProxy();
    if (s.engine) {
        s.engine->overrides.crop = framed;
        s.engine->invalidate();
    }
    m_frames.request(PreviewQuality::full, std::nullopt);
    if (save)
        saveWebcamLook();
}

std::optional<QRectF> PreviewSelfieLook::selfieRect(QSizeF view) const
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.selfieRect");
    const std::optional<QRectF> spot = selfieSpots(true)[s.selfiePlacement];
    if (!spot)
        return std::nullopt;
    return spotInView(*spot, s.canvasAspect(), view);
}

} // namespace glyphory::preview
