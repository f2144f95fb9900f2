#pragma once
// The preview's selfie look: mirror, upside-down, size, shape and crop change no scene; they go
// into the shown field and the render engine's override, one full-quality frame is asked for,
// and the whole webcam look is written on the preview save worker (only the newest save's
// outcome is shown). The placement changes the stage layout, so it is a content change with the
// webcam look as its save. Also the geometry the camera drag needs: the crop window at zoom 1
// and the selfie's rectangle in the view.
//
// Threads: main thread only.

#include "preview/look/LookContent.h"
#include "preview/model/PreviewState.h"
#include "render/stage/geometry/SelfieSpots.h"

#include <QCoroTask>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace glyphory::preview {

class PreviewFrameRequests;
class PreviewLookEditor;

class PreviewSelfieLook final {
public:
    PreviewSelfieLook(PreviewState& state, PreviewFrameRequests& frames, PreviewLookEditor& look)
        : s(state)
        , m_frames(frames)
        , m_look(look)
    { }

    void setSelfieMirrored(bool value);
    void setSelfieUpsideDown(bool value);
    void setSelfieSize(SelfieSize value);
    void setSelfieShape(SelfieShape value);
    QCoro::Task<void> setSelfiePlacement(SelfiePlacement value);
    // save false while a drag moves (the preview follows), true once when it ends.
    void setSelfieCrop(SelfieCrop crop, bool save);
    // The spot of every placement on the shown frame (projected: as drawn on the posed stage).
    stage::SelfieSpots selfieSpots(bool projected) const;
    // The part of the selfie picture (unit coordinates) that fills its spot at zoom 1.
    QRectF selfieBaseWindow() const;
    // The selfie's spot in a view of `view` points showing the canvas fitted and centred.
    std::optional<QRectF> selfieRect(QSizeF view) const;
    // A routine that writes the six webcam-look fields as they are now into the shown bundle.
    LookSave webcamLookSnapshot() const;
    void saveWebcamLook();

private:
    void applySelfieLook(const QString& setting);

    PreviewState& s;
    PreviewFrameRequests& m_frames;
    PreviewLookEditor& m_look;
};

} // namespace glyphory::preview
