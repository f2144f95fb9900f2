#pragma once
// Loading a lesson into the preview, and stopping what was shown. The scene is built on a worker
// while the narration is made; every wait is followed by a generation check, so a newer load or
// stopAll drops an older load's results (a failed scene still lets its narration play).
//
// Threads: main thread only.

#include "preview/model/PreviewState.h"

#include <QCoroTask>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <memory>

namespace glyphory::preview {

class PreviewFrameRequests;
class PreviewProcessedSound;
class PreviewTransport;

class PreviewLoader final {
public:
    PreviewLoader(PreviewState& state, PreviewTransport& transport, PreviewFrameRequests& frames,
        PreviewProcessedSound& sound)
        : s(state)
        , m_transport(transport)
        , m_frames(frames)
        , m_sound(sound)
    { }

    QCoro::Task<void> load(
        std::filesystem::path lessonURL, RenderOptions::Orientation orientation, bool removePenTaps);
    void stopAll();
    // Makes the narration player of `bundle` (the raw narration with a sound, else the
    // narration builder's) and installs it, unless `cancelled` or the load generation moved on.
    QCoro::Task<void> narration(QPointer<QObject> self, std::uint64_t generation,
        std::filesystem::path bundle, bool removePenTaps, std::shared_ptr<bool> cancelled);

private:
    PreviewState& s;
    PreviewTransport& m_transport;
    PreviewFrameRequests& m_frames;
    PreviewProcessedSound& m_sound;
};

} // namespace glyphory::preview
