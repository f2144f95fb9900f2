#pragma once
// The preview's scene-level look editing: a change is rebuilt into a restyled copy of the scene
// off the main thread, installed in the render engine, published, drawn once and then saved into
// the bundle on the preview save worker; only then is the proxy movie started again, since it is
// rendered from the bundle. Also the narration settings, which make the narration again.
//
// Overlapping applies lose nothing: every apply lays its arguments over the pending change and
// every setter adds its field to the pending project fields; the restyle starts from the model's
// look fields (which the setters already set), and an apply dropped for a newer one leaves its
// pending work to it. An apply has its own generation (PendingLook::applies) beside the load's,
// so a look change never drops what a load is still making (its narration).
//
// Threads: main thread only.

#include "preview/look/LookContent.h"
#include "preview/model/PreviewState.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace glyphory::preview {

class PreviewFrameRequests;
class PreviewLoader;
class PreviewProcessedSound;
class PreviewTransport;

class PreviewLookEditor final {
public:
    PreviewLookEditor(PreviewState& state, PreviewFrameRequests& frames, PreviewTransport& transport,
        PreviewLoader& loader, PreviewProcessedSound& sound)
        : s(state)
        , m_frames(frames)
        , m_transport(transport)
        , m_loader(loader)
        , m_sound(sound)
    { }

    // Each ends when its change is installed and, with a save, saved (or was dropped for a newer
    // one, which then carries its fields and saves).
    QCoro::Task<void> applyContent(ContentChange change, QString setting, LookSave save);
    QCoro::Task<void> setStageStyle(StageStyle value);
    QCoro::Task<void> setAspect(LessonAspect value);
    QCoro::Task<void> setTallLayout(TallLayout value);
    QCoro::Task<void> setTallStyle(TallStyle value);
    QCoro::Task<void> setCardShadow(ShadowSettings value);
    QCoro::Task<void> setInkShadow(ShadowSettings value);
    QCoro::Task<void> applySavedContent(QString setting);
    QCoro::Task<void> setRemovePenTaps(bool value);
    QCoro::Task<void> setVideoSound();

private:
    QCoro::Task<void> runApply(ContentChange change, QString setting, bool saveAsked, LookSave save);
    template<typename T, typename Signal>
    QCoro::Task<void> setSceneLook(T PreviewState::*field, T value, Signal changed,
        std::optional<T> LookOverrides::*look, const char* section, QString setting);
    QCoro::Task<void> reloadNarration();

    PreviewState& s;
    PreviewFrameRequests& m_frames;
    PreviewTransport& m_transport;
    PreviewLoader& m_loader;
    PreviewProcessedSound& m_sound;
};

} // namespace glyphory::preview
